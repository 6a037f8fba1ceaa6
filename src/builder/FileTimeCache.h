// The modification times a build pass has read in one folder, by name. A
// no-op build asks for tens of thousands of them, most only once or twice:
// the names live in one growing text and the table holds no node per entry,
// so filling, clearing and dropping it cost almost nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrin {

class FileTimeCache {
public:
    // The time stored for `path`, added (as 0) when missing, and whether it
    // was added; one probe either way. Valid until the next addition. Null
    // for a path the cache cannot hold (empty, or past 4 GiB).
    std::pair<int64_t*, bool> emplace(std::string_view path);
    void clear();
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t offset = 0;  // of the path in names_
        uint32_t length = 0;  // 0: free (no path is empty)
        int64_t time = 0;
    };
    static uint64_t hashOf(std::string_view path);
    size_t slotOf(std::string_view path, uint64_t hash) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::string names_;
    size_t count_ = 0;
};

}  // namespace orrin
