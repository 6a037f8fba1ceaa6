// Compiles arbitrary text as a script. Syntax errors are expected; anything
// else (another exception, an internal compiler error, a crash, a hang) is a
// finding. Compiled code is listed too, so the disassembler sees every shape
// of output.
#include "script/javascript/Compiler.h"
#include "script/javascript/Disassembler.h"
#include "script/javascript/ESSyntaxError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrin::js;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CompiledScript script = Compiler::compileUtf8(text, "fuzz.js");
        std::string listing = Disassembler(*script.names).script(script);
        if (listing.empty()) std::abort();
    } catch (const ESSyntaxError& e) {
        if (e.syntaxMessage().rfind("compiler error:", 0) == 0) std::abort();
    }
    return 0;
}
