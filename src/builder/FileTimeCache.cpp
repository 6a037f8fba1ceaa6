/*
 * Stores one folder's modification times by name, keeping the names in one growing string and
 * finding entries through a NameIndex by entry number.
 */
#include "builder/FileTimeCache.h"

namespace orrin {

std::pair<int64_t*, bool> FileTimeCache::emplace(std::string_view name) {
    // Offsets are 32 bits: past 4 GiB of names the cache starts again.
    if (name.empty() || name.size() > UINT32_MAX) return {nullptr, false};
    if (names_.size() + name.size() > UINT32_MAX) clear();
    const auto next = uint32_t(entries_.size() + 1);
    const uint32_t number = index_.findOrAdd(
        name, NameIndex::hashOf(name), [this](uint32_t n) { return nameOf(n); }, next);
    // Numbers start at 1: any number other than `next` names an existing entry, otherwise the name
    // was new and its entry is appended.
    if (number != next) return {&entries_[number - 1].time, false};
    entries_.push_back(Entry{uint32_t(names_.size()), uint32_t(name.size()), 0});
    names_.append(name);
    return {&entries_.back().time, true};
}

void FileTimeCache::clear() {
    index_.clear();
    entries_.clear();
    names_.clear();
}

}  // namespace orrin
