// Feeds arbitrary templates to the preprocessor (the first byte picks the
// options); whatever it makes must write out as well-formed XML.
#include "project/XMLPP2.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Device files would make an include read forever.
    if (text.find("/dev") != std::string_view::npos || text.find("/proc") != std::string_view::npos) return 0;
    orrin::XMLPP2 processor;
    processor.setDomExtras(data[0] & 1);
    try {
        processor.parse(text, &processor);
    } catch (const orrin::XMLException&) {
        return 0;
    }
    orrin::MacroMap macros{{"A", "1"}, {"B", "x,y"}, {"N", "3"}};
    processor.processDocument(processor, "/nonexistent/template.xml", macros, data[0] & 2);
    std::string out = processor.toString();
    orrin::XMLDocument again;
    again.parse(out);  // must not throw
    return 0;
}
