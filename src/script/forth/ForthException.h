// The error of the Forth interpreter: a THROW code and the text shown to the user.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orrin::forth {

class ForthException : public std::runtime_error {
public:
    // `message` is the specific text (a word's name for -13, a region error for
    // -9 ...); empty means the standard text of the code.
    ForthException(int32_t code, const std::string& message = std::string());

    int32_t code() const { return code_; }
    const std::string& message() const { return message_; }

    // The standard text of a THROW code ("stack underflow", "%ld THROW undefined" ...).
    static std::string codeMessage(int32_t code);

private:
    int32_t code_;
    std::string message_;
};

}  // namespace orrin::forth
