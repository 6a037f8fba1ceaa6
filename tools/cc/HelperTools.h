// The small helper programs the build engine calls by name from the studio's
// bin folder ("xmlcp", "mkhdr"); they are the driver's program under another
// name.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orrin {
class MemoryMap;
}

namespace orrin::cc {

// xmlcp [-DNAME=VALUE]... SOURCE DEST: copies an XML file with its template
// directives resolved against the macros (attributes expanded too). DEST is
// replaced only once it is complete.
int runXmlcp(const std::vector<std::string>& arguments, std::ostream& err);

// mkhdr [-DNAME=VALUE]... MEMORYMAP HEADER: writes a C header with the
// addresses of a memory map's segments, registers, bit fields and values.
int runMkhdr(const std::vector<std::string>& arguments, std::ostream& err);

// The header text for a loaded memory map; `guard` names the include guard.
std::string memoryMapHeader(const MemoryMap& map, const std::string& guard);

}  // namespace orrin::cc
