// Compiles and runs arbitrary text as a script in a fresh context, with an
// instruction budget and a memory cap so that every input ends. Script
// exceptions, syntax errors and the machine's fatal errors are expected
// outcomes; a crash, a sanitizer report, a hang or any other exception is a
// finding.
#include "script/javascript/ESContext.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrin::js;
    if (size > 4096) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ESContext cx;
    cx.setInstructionBudget(200000);
    cx.setMemoryLimit(64u << 20);
    cx.setMaxCallDepth(2000);
    // Scripts must not touch the file system from here.
    cx.global()->removeOwn(cx.intern("load"));
    try {
        Value result = cx.evaluate(text, "fuzz.js");
        (void)cx.toStringUtf8(result);
    } catch (const ESException&) {
    } catch (const ESSyntaxError& e) {
        if (e.syntaxMessage().rfind("compiler error:", 0) == 0) std::abort();
    } catch (const ESFatalError& e) {
        if (e.fatalMessage().rfind("compiler error:", 0) == 0 || e.fatalMessage().rfind("bad opcode", 0) == 0)
            std::abort();
    }
    return 0;
}
