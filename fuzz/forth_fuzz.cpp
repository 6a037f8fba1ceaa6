// Feeds arbitrary text to the Forth interpreter with an instruction budget, so
// endless loops end with an error instead of a time-out.
#include "script/forth/ForthInterpreter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class QuietHost : public orrin::forth::RerirErarovMessageInterface {
public:
    void hostCall(int32_t) override { throw orrin::forth::ForthException(-265); }
    void typeLine(const std::string&) override {}
    void message(int, const std::string&) override {}
    void typeText(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    // File words would touch the real file system; keep the run in memory.
    for (const char* word : {"INCLUDE", "FILE", "INCLUDED", "QUERY"})
        if (text.find(word) != std::string::npos) return 0;
    QuietHost host;
    orrin::forth::ForthInterpreter forth(&host);
    forth.setInstructionBudget(200000);
    forth.defineHostWord("PING", 1);
    forth.evaluate(text, "fuzz");
    forth.evaluate("1 2 + . CR", "fuzz");  // the interpreter must still work afterwards
    return 0;
}
