// The exceptions of the runtime.
//
// ESException carries a thrown script value. Natives throw it (through
// ESContext::throwError and friends) to raise a script exception; the machine
// catches it and unwinds to the innermost try. When it leaves the script, the
// host receives it with the error's name and message and the line.
//
// ESFatalError ends the run: the script cannot catch it (instruction budget
// exhausted, out of memory, virtual machine stack too small, internal
// errors).
#pragma once

#include "base/HException.h"
#include "script/javascript/Value.h"

#include <string>

namespace orrin::js {

class ESException : public HException {
public:
    // The report fields are filled by the context when the exception leaves
    // the script (or when it is constructed from C++ with a description).
    ESException(Value value, std::string description)
        : HException(description), value_(value), description_(std::move(description)) {}

    // The thrown value. It stays reachable until the next run in the same
    // context starts (the context keeps the last uncaught value as a root).
    Value value() const { return value_; }

    // For error objects their `name` and `message`; for other values the
    // value's string form as name and an empty message.
    const std::string& errorName() const { return errorName_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const std::string& scriptName() const { return scriptName_; }
    int line() const { return line_; }  // 0 when unknown
    // "<name>: <message>" (or just the name when there is no message).
    const std::string& description() const { return description_; }
    // The uncaught-exception report: "<script>:<line>: <name>: <message>"
    // (the script and line parts left out when unknown).
    std::string report() const;

    void setReport(std::string errorName, std::string errorMessage, std::string scriptName, int line);

private:
    Value value_;
    std::string description_;
    std::string errorName_;
    std::string errorMessage_;
    std::string scriptName_;
    int line_ = 0;
};

class ESFatalError : public HException {
public:
    ESFatalError(std::string message, std::string scriptName, int line)
        : HException(scriptName.empty() ? message : scriptName + ":" + std::to_string(line) + ": " + message),
          message_(std::move(message)),
          scriptName_(std::move(scriptName)),
          line_(line) {}
    const std::string& fatalMessage() const { return message_; }
    const std::string& scriptName() const { return scriptName_; }
    int line() const { return line_; }

private:
    std::string message_;
    std::string scriptName_;
    int line_;
};

}  // namespace orrin::js
