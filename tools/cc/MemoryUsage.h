// The memory-use summary after a link, read from the table the GNU linker
// prints with --print-memory-usage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::cc {

struct RegionUsage {
    std::string name;
    uint64_t used = 0;
    uint64_t size = 0;
};

// Splits the linker's standard output into the usage table's rows and the
// other lines (returned in `rest`, each ending in "\n").
std::vector<RegionUsage> parseMemoryUsage(std::string_view output, std::string& rest);

// "12.3 KiB", "256 KiB", "100 B", "1.5 MiB".
std::string formatBytes(uint64_t bytes);
// "FLASH: 12.3 KiB of 256 KiB (4.8%)".
std::string formatUsage(const RegionUsage& usage);

// The rows to show: those named in `wanted` (in the table's order) when it is
// not empty, else those with something in them.
std::vector<RegionUsage> selectUsage(const std::vector<RegionUsage>& rows,
                                     const std::vector<std::string>& wanted);

}  // namespace orrin::cc
