/*
 * Orders the load files of one download and checks whether any two of them put bytes at the same
 * address. The overlap check feeds each file's non-empty sections into a RangeSet, a map from
 * range start to range end that merges ranges as they arrive. Both operations call sections(), so
 * they may read files that were not read yet.
 */
#include "objfile/LoadFileList.h"

#include <algorithm>
#include <map>

namespace orrin {
namespace {

uint32_t firstSectionAddress(LoadFileInterface* loadFile) {
    auto& sections = loadFile->sections();
    // sortLoadFiles sorts each file's sections first, so the front one has the lowest address
    // there.
    return sections.empty() ? 0 : sections.front()->address();
}

// Disjoint half-open ranges [start, end), merged as they are added.
class RangeSet {
public:
    bool intersects(uint64_t start, uint64_t end) const {
        auto next = ranges_.upper_bound(start);
        // A range starting inside [start, end) intersects; otherwise only the range starting at or
        // before start can, if it ends past start.
        if (next != ranges_.end() && next->first < end) return true;
        if (next == ranges_.begin()) return false;
        return std::prev(next)->second > start;
    }

    void add(uint64_t start, uint64_t end) {
        auto it = ranges_.upper_bound(start);
        // Touching ranges merge: adding [0x10, 0x20) beside [0x0, 0x10) leaves one range [0x0,
        // 0x20).
        if (it != ranges_.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
            end = std::max(end, it->second);
        }
        // Swallows every later range that starts at or before the new end, widening the end as it
        // goes.
        while (it != ranges_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = ranges_.erase(it);
        }
        ranges_[start] = end;
    }

private:
    std::map<uint64_t, uint64_t> ranges_;
};

}  // namespace

void sortLoadFiles(std::vector<LoadFileEntry>& entries) {
    for (auto& entry : entries) entry.loadFile->sortSections();
    std::sort(entries.begin(), entries.end(), [](const LoadFileEntry& a, const LoadFileEntry& b) {
        return firstSectionAddress(a.loadFile) < firstSectionAddress(b.loadFile);
    });
}

bool loadFilesOverlap(std::vector<LoadFileEntry>& entries) {
    if (entries.size() < 2) return false;
    // Empty sections cover no address, so they never overlap anything.
    RangeSet earlier;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& sections = entries[i].loadFile->sections();
        // Each entry is checked only against earlier entries, and its own sections are added only
        // after the check, so overlaps inside one file are not reported.
        if (i > 0) {
            for (const auto& section : sections) {
                uint64_t start = section->address();
                if (section->size() != 0 && earlier.intersects(start, start + section->size())) return true;
            }
        }
        for (const auto& section : sections) {
            uint64_t start = section->address();
            if (section->size() != 0) earlier.add(start, start + section->size());
        }
    }
    return false;
}

}  // namespace orrin
