// The sort behind Array.prototype.sort: a stable top-down merge sort that
// calls a comparator which may be a script function. The comparator may
// throw (the exception passes through with every value still in `values` or
// `scratch`), and may be inconsistent (every index stays in range whatever
// it answers; the order is then merely unspecified).
#pragma once

#include <cstddef>
#include <vector>

namespace orrin::js {

// `comesAfter(a, b)` is true when a must be placed after b (a comparator
// result above zero). `scratch` is working storage the caller owns, so that
// it can keep the values in it alive while a script comparator runs.
template <class T, class ComesAfter>
void mergeSort(std::vector<T>& values, std::vector<T>& scratch, ComesAfter comesAfter) {
    size_t n = values.size();
    if (n < 2) return;
    scratch.assign(values.begin(), values.end());
    // Bottom-up over run widths keeps the recursion out of the native stack.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo + width < n; lo += 2 * width) {
            size_t mid = lo + width;
            size_t hi = mid + width < n ? mid + width : n;
            // Runs already in order need one comparison only.
            if (!comesAfter(values[mid - 1], values[mid])) continue;
            for (size_t i = lo; i < hi; ++i) scratch[i] = values[i];
            size_t left = lo, right = mid, out = lo;
            while (left < mid && right < hi) {
                // Take from the right only when strictly after: equal keys
                // keep their order.
                if (comesAfter(scratch[left], scratch[right])) {
                    values[out++] = scratch[right++];
                } else {
                    values[out++] = scratch[left++];
                }
            }
            while (left < mid) values[out++] = scratch[left++];
            while (right < hi) values[out++] = scratch[right++];
        }
    }
}

}  // namespace orrin::js
