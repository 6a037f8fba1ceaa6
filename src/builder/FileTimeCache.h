// The modification times a build pass has read in one folder, by name. A
// no-op build asks for tens of thousands of them, most only once or twice:
// the names live in one growing text and the table holds no node per entry,
// so filling, clearing and dropping it cost almost nothing.
#pragma once

#include "base/NameIndex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrin {

class FileTimeCache {
public:
    // The time stored for `name`, added (as 0) when missing, and whether it
    // was added; one probe either way. Valid until the next addition. Null
    // for a name the cache cannot hold (empty, or past 4 GiB of names).
    std::pair<int64_t*, bool> emplace(std::string_view name);
    void clear();

private:
    struct Entry {
        uint32_t offset;  // of the name in names_
        uint32_t length;
        int64_t time;
    };
    std::string_view nameOf(uint32_t number) const {
        const Entry& entry = entries_[number - 1];
        return std::string_view(names_).substr(entry.offset, entry.length);
    }

    NameIndex index_;
    std::vector<Entry> entries_;
    std::string names_;
};

}  // namespace orrin
