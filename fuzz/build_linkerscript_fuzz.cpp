// Linker-script conversion of arbitrary text: every INCLUDE reads the input
// again, so include handling and its limits are exercised too.
#include "builder/LinkerScriptConverter.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > orrin::LinkerScriptConverter::kMaxScriptBytes) return 0;
    const std::string script(reinterpret_cast<const char*>(data), size);
    orrin::LinkerScriptConverter converter([&script](const std::string&, std::string& text) {
        text = script;
        return true;
    });
    orrin::LinkerScriptConversion result = converter.convert(script);
    auto properties = orrin::linkerScriptProperties(result, "out.icf");
    // The output grows with the input, never beyond it by much.
    if (result.icfText.size() > 64 * (size + 1) * (orrin::LinkerScriptConverter::kMaxIncludes + 1) + 4096)
        __builtin_trap();
    return properties.empty() ? 1 : 0;
}
