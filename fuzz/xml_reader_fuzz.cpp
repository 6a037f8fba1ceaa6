// Feeds arbitrary bytes to the XML reader; whatever parses must write and
// read back to the same text.
#include "xml/XMLDocument.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orrin::XMLDocument document;
    try {
        document.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const orrin::XMLException&) {
        return 0;
    }
    document.setMaxLineWidth(75);
    std::string text = document.toString();
    orrin::XMLDocument again;
    again.parse(text);  // must not throw: the writer's output is always well formed
    again.setMaxLineWidth(75);
    if (again.toString() != text) std::abort();
    return 0;
}
