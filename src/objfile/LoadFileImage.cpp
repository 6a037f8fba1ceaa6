/*
 * Keeps an image as disjoint runs of bytes keyed by start address, each tagged with the input it
 * came from, so conflicts can name both sides. Every edit goes through removeRange or insertRun,
 * or adds runs directly in fill, and then calls changed(), because the sections handed out point
 * into the runs' byte vectors. Sections are rebuilt from the runs on the next sections() call.
 */
#include "objfile/LoadFileImage.h"

#include "base/Crc32.h"
#include "base/HException.h"

#include <algorithm>

namespace orrin {

size_t LoadFileImage::originIndex(const std::string& name) {
    auto it = std::find(origins_.begin(), origins_.end(), name);
    // Names are only ever appended, so an index stays valid; the same name always gets the same
    // index.
    if (it != origins_.end()) return size_t(it - origins_.begin());
    origins_.push_back(name);
    return origins_.size() - 1;
}

LoadFileImage::Runs::iterator LoadFileImage::firstReaching(uint64_t address) {
    // upper_bound finds the first run starting above the address; the run before it may still
    // cover the address.
    auto it = runs_.upper_bound(address);
    if (it != runs_.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.bytes.size() > address) return before;
    }
    return it;
}

LoadFileImage::Runs::const_iterator LoadFileImage::firstReaching(uint64_t address) const {
    return const_cast<LoadFileImage*>(this)->firstReaching(address);
}

void LoadFileImage::changed() {
    // Clearing loaded_ makes the next sections() call rebuild the list through readSections(), as
    // long as on-demand reading is on.
    sections_.clear();
    loaded_ = false;
}

bool LoadFileImage::readSections() {
    sections_.clear();
    for (const auto& [address, run] : runs_)
        sections_.push_back(std::make_unique<StandardLoadFileSection>(
            "", uint32_t(address), uint32_t(run.bytes.size()), run.bytes.data()));
    return true;
}

void LoadFileImage::removeRange(uint64_t start, uint64_t end) {
    if (start >= end) return;
    auto it = firstReaching(start);
    std::vector<std::pair<uint64_t, Run>> kept;
    while (it != runs_.end() && it->first < end) {
        const uint64_t runStart = it->first;
        Run& run = it->second;
        const uint64_t runEnd = runStart + run.bytes.size();
        // Example: a run at 0x100 of 0x20 bytes and removeRange(0x108, 0x110) keep a tail at 0x110
        // of 0x10 bytes here, and the run itself is cut to 8 bytes below.
        if (runEnd > end)
            kept.push_back({end, Run{std::vector<uint8_t>(run.bytes.begin() + ptrdiff_t(end - runStart),
                                                          run.bytes.end()),
                                     run.origin}});
        if (runStart < start) {
            run.bytes.resize(size_t(start - runStart));
            ++it;
        } else {
            it = runs_.erase(it);
        }
    }
    // The tails go back in only after the walk over the runs is done.
    for (auto& [address, run] : kept) runs_.emplace(address, std::move(run));
    changed();
}

void LoadFileImage::insertRun(uint64_t address, const uint8_t* data, size_t size, size_t origin) {
    if (size == 0) return;
    const uint64_t end = address + size;
    for (auto it = firstReaching(address); it != runs_.end() && it->first < end; ++it) {
        // Bytes of the same input may overlap: removeRange below drops the older ones. A run of
        // another input throws before anything changes.
        if (it->second.origin == origin) continue;
        const uint64_t from = std::max(address, it->first);
        const uint64_t to = std::min(end, it->first + it->second.bytes.size());
        throw HException(origins_[it->second.origin] + " and " + origins_[origin] + " overlap at " +
                         formatLoadRange(from, to));
    }
    removeRange(address, end);
    runs_.emplace(address, Run{std::vector<uint8_t>(data, data + size), origin});
    changed();
}

void LoadFileImage::add(LoadFileInterface& file, const std::string& name, int64_t offset) {
    const size_t origin = originIndex(name);
    for (const auto& section : file.sections()) {
        const int64_t address = int64_t(section->address()) + offset;
        // Example: a section at 0x10 moved by -0x20 lands at -0x10 and throws.
        if (address < 0 || uint64_t(address) + section->size() > kAddressSpaceEnd)
            throw HException(name + ": the " + std::to_string(section->size()) + " bytes at " +
                             formatLoadAddress(section->address()) + " moved by " + std::to_string(offset) +
                             " leave the 32-bit address space");
        insertRun(uint64_t(address), section->data(true), section->size(), origin);
    }
    // Once an entry point is set, later inputs can no longer change it.
    if (file.hasEntryPoint() && !hasEntryPoint())
        setEntryPoint(uint32_t(int64_t(file.entryPoint()) + offset));
}

void LoadFileImage::crop(uint64_t start, uint64_t end) {
    removeRange(0, std::min(start, kAddressSpaceEnd));
    // When end is below start, max makes the second removal begin at start, so the two removals
    // leave nothing.
    removeRange(std::max(end, start), kAddressSpaceEnd);
}

void LoadFileImage::fill(uint8_t value, uint64_t start, uint64_t end, uint64_t maxBytes) {
    end = std::min(end, kAddressSpaceEnd);
    if (start >= end) return;
    // The holes first, so that a fill too large changes nothing.
    std::vector<std::pair<uint64_t, uint64_t>> holes;
    uint64_t total = 0;
    uint64_t covered = start;
    // Example: runs 0x20-0x40 and 0x80-0x90 with a fill of [0x10, 0xA0) give holes 0x10-0x20,
    // 0x40-0x80 and 0x90-0xA0, 0x60 bytes in all.
    for (auto it = firstReaching(start); covered < end; ++it) {
        const uint64_t next = it == runs_.end() ? end : std::min(end, it->first);
        if (next > covered) {
            holes.push_back({covered, next});
            total += next - covered;
        }
        if (it == runs_.end()) break;
        covered = std::max(covered, it->first + it->second.bytes.size());
    }
    if (total > maxBytes)
        throw HException("filling " + formatLoadRange(start, end) + " would add " + std::to_string(total) +
                         " bytes (limit " + std::to_string(maxBytes) + ")");
    const size_t origin = originIndex("the fill");
    for (const auto& [from, to] : holes)
        runs_.emplace(from, Run{std::vector<uint8_t>(size_t(to - from), value), origin});
    changed();
}

uint32_t LoadFileImage::crc32(uint64_t start, uint64_t end) const {
    Crc32Bzip2 crc;
    for (auto it = firstReaching(start); it != runs_.end() && it->first < end; ++it) {
        const uint64_t from = std::max(start, it->first);
        const uint64_t to = std::min(end, it->first + it->second.bytes.size());
        // Only the part of each run inside [start, end) is fed, in key order.
        crc.update(it->second.bytes.data() + (from - it->first), size_t(to - from));
    }
    return crc.value();
}

void LoadFileImage::insertWord(uint64_t address, uint32_t value, bool bigEndian, const std::string& what) {
    if (address + 4 > kAddressSpaceEnd)
        throw HException(what + " at " + formatLoadAddress(address) + " would run past address 0xFFFFFFFF");
    auto it = firstReaching(address);
    // Any byte already in the four addresses is refused, even one of the same origin, which
    // insertRun would replace.
    if (it != runs_.end() && it->first < address + 4)
        throw HException(what + " at " + formatLoadRange(address, address + 4) +
                         " would overwrite bytes of " + origins_[it->second.origin]);
    uint8_t bytes[4];
    // Example: 0x11223344 gives bytes 44 33 22 11 little-endian and 11 22 33 44 big-endian.
    for (int i = 0; i < 4; ++i) bytes[bigEndian ? 3 - i : i] = uint8_t(value >> (8 * i));
    insertRun(address, bytes, 4, originIndex(what));
}

uint64_t LoadFileImage::lowestAddress() const {
    return runs_.empty() ? 0 : runs_.begin()->first;
}

uint64_t LoadFileImage::endAddress() const {
    if (runs_.empty()) return 0;
    const auto& last = *runs_.rbegin();
    // Runs are disjoint, so the run with the highest key also ends highest.
    return last.first + last.second.bytes.size();
}

}  // namespace orrin
