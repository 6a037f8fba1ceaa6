// The engine side of host words: what a host may do with the interpreter.
#pragma once

#include <cstdint>
#include <string>

namespace orrin::forth {

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    // Creates a word whose execution calls the host with `id`.
    virtual void defineHostWord(const std::string& name, int32_t id) = 0;
    virtual void pushString(const std::string& text) = 0;
    virtual void pushInteger(int64_t value) = 0;
    virtual std::string popString() = 0;
    // The popped cell must be an integer.
    virtual int64_t popInteger() = 0;
    // Runs the host operation `id` as if its word had been executed.
    virtual void callHost(int32_t id) = 0;
};

}  // namespace orrin::forth
