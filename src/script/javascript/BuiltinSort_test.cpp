/*
 * Tests mergeSort against std::stable_sort, checks its one-comparison shortcut on sorted input,
 * and checks its behaviour with comparators that throw or answer at random.
 */
#include "script/javascript/BuiltinSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

namespace orrin::js {
namespace {

using Item = std::pair<int, int>;  // key, original position

TEST(MergeSortTest, SortsStablyForEverySizeAroundRunBoundaries) {
    std::mt19937 random(7);
    // The sizes sit on and beside powers of two, where the last run of a pass is short or missing.
    for (size_t n : {0, 1, 2, 3, 7, 8, 9, 16, 17, 100, 1000}) {
        std::vector<Item> items, scratch;
        // Keys from 0 to 9 repeat often, and the second field records the original position, so an
        // unstable result would differ from stable_sort's.
        for (size_t i = 0; i < n; ++i) items.push_back({int(random() % 10), int(i)});
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.first < b.first; });
        mergeSort(items, scratch, [](const Item& a, const Item& b) { return a.first > b.first; });
        EXPECT_EQ(items, expected) << n;
    }
}

TEST(MergeSortTest, SortedInputTakesOneComparisonPerElement) {
    std::vector<int> values(1024), scratch;
    for (int i = 0; i < 1024; ++i) values[size_t(i)] = i;
    int comparisons = 0;
    mergeSort(values, scratch, [&](int a, int b) {
        ++comparisons;
        return a > b;
    });
    // With 1024 sorted values each merge costs one check, and there are 512 + 256 + ... + 1 = 1023
    // merges.
    EXPECT_EQ(comparisons, 1023);
}

TEST(MergeSortTest, ThrowingAndInconsistentComparatorsStayInBounds) {
    std::vector<int> values, scratch;
    for (int i = 0; i < 500; ++i) values.push_back(499 - i);
    int calls = 0;
    EXPECT_THROW(mergeSort(values, scratch,
                           [&](int a, int b) {
                               // Descending input makes each width-1 merge cost two calls, so call
                               // 300 comes during the first pass.
                               if (++calls == 300) throw std::runtime_error("comparator");
                               return a > b;
                           }),
                 std::runtime_error);

    // Random answers: any order may come out, but of the same values.
    std::mt19937 random(1);
    std::vector<int> sorted = values;
    mergeSort(values, scratch, [&](int, int) { return random() % 2 == 0; });
    std::sort(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted);
}

}  // namespace
}  // namespace orrin::js
