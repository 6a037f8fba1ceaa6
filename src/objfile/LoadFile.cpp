/*
 * Formats addresses for messages and gives every load file its shared section handling. sections()
 * reads lazily through the subclass's readSections(), and makeContiguous() and sortSections() go
 * through sections(), so they trigger that read when needed. makeContiguous() leaves one section
 * whose bytes the interface itself owns.
 */
#include "objfile/LoadFile.h"

#include "base/HException.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace orrin {

std::string formatLoadAddress(uint64_t address) {
    char text[24];
    // For 0x1000 this gives "0x00001000"; for 1 << 32 it gives "0x100000000".
    std::snprintf(text, sizeof text, "0x%08" PRIX64, address);
    return text;
}

std::string formatLoadRange(uint64_t start, uint64_t end) {
    // The end is exclusive, so (0x1000, 0x1010) prints "0x00001000-0x0000100F".
    return formatLoadAddress(start) + "-" + formatLoadAddress(end - 1);
}

LoadFileSections& LoadFileInterface::sections() {
    // With on-demand reading off, the list is returned as it stands and loaded_ stays unchanged.
    if (!loaded_ && readOnDemand_) {
        if (!readSections()) throw HException("cannot read sections from load file");
        loaded_ = true;
    }
    return sections_;
}

void LoadFileInterface::makeContiguous(uint8_t fill) {
    LoadFileSections& all = sections();
    if (all.empty()) return;
    // 64-bit ends, so a section that reaches the top of the address space
    // is not taken for one ending at 0.
    uint32_t lowest = UINT32_MAX;
    uint64_t end = 0;
    for (const auto& section : all) {
        lowest = std::min(lowest, section->address());
        end = std::max(end, uint64_t(section->address()) + section->size());
    }
    // Zero only when every section sits at address 0 with no bytes.
    if (end == 0) return;
    if (end - lowest > UINT32_MAX) throw HException("load file sections span more than 4 GiB");

    std::vector<uint8_t> bytes(size_t(end - lowest), fill);
    for (const auto& section : all) {
        // Copies the initial bytes; a section's modified copy is not carried into the result.
        const uint8_t* data = section->data(false);
        if (section->size() != 0 && data)
            std::memcpy(bytes.data() + (section->address() - lowest), data, section->size());
    }
    // Old sections are dropped and contiguousBytes_ replaced only after the copy, so a second call
    // can still read the section the first call made.
    all.clear();
    contiguousBytes_ = std::move(bytes);
    all.push_back(std::make_unique<StandardLoadFileSection>(
        "Contiguous section", lowest, uint32_t(contiguousBytes_.size()), contiguousBytes_.data()));
}

void LoadFileInterface::sortSections() {
    LoadFileSections& all = sections();
    // std::sort is not stable, so sections at the same address end in no set order.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a->address() < b->address(); });
}

}  // namespace orrin
