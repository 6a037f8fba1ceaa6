// GNU ld scripts from a memory map (or a segment list) and a section
// placement: segments become MEMORY regions, the placement's sections become
// output sections in order, in the segment they load into and, with "runin",
// run in another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {
class MemoryMap;
}

namespace orrin::cc {

struct MemoryRegion {
    std::string name;        // as the memory map names it
    std::string attributes;  // ld attributes: "rx", "rwx"
    uint32_t start = 0;
    uint32_t size = 0;
};

// Every named segment with a size (nested segments are not separate regions).
std::vector<MemoryRegion> regionsFromMemoryMap(const MemoryMap& map);
// "NAME RWX 0xSTART 0xSIZE" entries separated by ";" or line ends. Throws
// CcError for an entry that does not read.
std::vector<MemoryRegion> regionsFromSegmentList(const std::string& text);

// The script text. `placementName` names the placement file in errors.
// Throws CcError when the placement names a segment that `regions` lacks or
// holds a section name, input-section list or fill that cannot be written
// into a script.
std::string writeLinkerScript(const std::vector<MemoryRegion>& regions, const MemoryMap& placement,
                              const std::string& placementName);

// The regions a placement puts sections into (load or run), in order.
std::vector<std::string> placementRegions(const MemoryMap& placement);

}  // namespace orrin::cc
