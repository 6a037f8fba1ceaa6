// What the interpreter needs from its host: host words, and output.
#pragma once

#include <cstdint>
#include <string>

namespace orrin::forth {

class RerirErarovMessageInterface {
public:
    virtual ~RerirErarovMessageInterface() = default;
    // Called with the id when a host word runs; a host that does not support
    // the word throws ForthException(-265).
    virtual void hostCall(int32_t id) = 0;
    // Writes the text followed by "\n".
    virtual void typeLine(const std::string& text) = 0;
    // Writes a diagnostic (0 information, 1 warning, 2 error) followed by "\n".
    virtual void message(int level, const std::string& text) = 0;
    // Writes output that does not end a line (a partial line flushed before the
    // interpreter returns, or a very long line without CR).
    virtual void typeText(const std::string& text) = 0;
};

}  // namespace orrin::forth
