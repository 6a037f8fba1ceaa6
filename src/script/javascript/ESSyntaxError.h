// A script that does not compile: the message, the script's name and the line
// of the token where the fault was found.
#pragma once

#include "base/HException.h"

#include <string>

namespace orrin::js {

class ESSyntaxError : public HException {
public:
    ESSyntaxError(std::string message, std::string scriptName, int line)
        : HException(scriptName + ":" + std::to_string(line) + ": " + message),
          message_(std::move(message)),
          scriptName_(std::move(scriptName)),
          line_(line) {}

    // The bare message, without the script name and line.
    const std::string& syntaxMessage() const { return message_; }
    const std::string& scriptName() const { return scriptName_; }
    int line() const { return line_; }

private:
    std::string message_;
    std::string scriptName_;
    int line_;
};

}  // namespace orrin::js
