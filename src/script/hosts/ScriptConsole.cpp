#include "script/hosts/ScriptConsole.h"

#include <algorithm>

namespace orrin::hosts {

namespace {

// The compiler reports a statement cut off by the end of its text as
// found "end of input", and a comment still open at the end as "end of file
// in comment": more lines may complete either.
bool needsMoreInput(const js::ESSyntaxError& e) {
    const std::string& message = e.syntaxMessage();
    return message.find("end of input") != std::string::npos || message == "end of file in comment";
}

}  // namespace

bool ScriptConsole::enterLine(const std::string& line) {
    ++lineNumber_;
    if (pending_.empty()) firstLine_ = lineNumber_;
    pending_ += line;
    pending_ += '\n';
    runPending(false);
    return pending_.empty();
}

void ScriptConsole::finish() {
    if (!pending_.empty()) runPending(true);
}

void ScriptConsole::runPending(bool atEnd) {
    std::string name = "line " + std::to_string(firstLine_);
    js::CompiledScript script;
    try {
        script = cx_.compileUtf8(pending_, name);
    } catch (const js::ESSyntaxError& e) {
        if (!atEnd && needsMoreInput(e)) return;
        pending_.clear();
        ++errors_;
        // A statement cut off by the end of input is reported at its last line.
        int line = std::min(firstLine_ + std::max(e.line(), 1) - 1, lineNumber_);
        err_ << "line " << line << ": SyntaxError: " << e.syntaxMessage() << std::endl;
        return;
    }
    pending_.clear();
    try {
        printValue(cx_.run(script));
    } catch (const js::ESException& e) {
        ++errors_;
        err_ << "line " << (firstLine_ + std::max(e.line(), 1) - 1) << ": " << e.description() << std::endl;
    } catch (const js::ESFatalError& e) {
        ++errors_;
        err_ << "line " << (firstLine_ + std::max(e.line(), 1) - 1) << ": " << e.fatalMessage() << std::endl;
    }
}

void ScriptConsole::printValue(const js::Value& value) {
    if (value.isUndefined()) return;
    // Converting an object may run its toString, which may throw: the
    // caller reports that like any other script error.
    out_ << cx_.toStringUtf8(value) << std::endl;
}

}  // namespace orrin::hosts
