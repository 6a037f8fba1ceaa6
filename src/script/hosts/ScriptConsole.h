// The line-by-line script console: each line (or group of lines, while a
// statement is still open) is compiled and run in one persistent context;
// the value of an expression is printed, errors are printed and the console
// carries on.
#pragma once

#include "script/javascript/ESContext.h"

#include <ostream>
#include <string>

namespace orrin::hosts {

class ScriptConsole {
public:
    ScriptConsole(js::ESContext& cx, std::ostream& out, std::ostream& err) : cx_(cx), out_(out), err_(err) {}

    // Takes one line of input. Returns false while the text so far is an
    // unfinished statement that needs more lines (a continuation prompt).
    bool enterLine(const std::string& line);
    // Input ended: runs what is pending, so an unfinished statement reports its error.
    void finish();

    const char* prompt() const { return pending_.empty() ? "> " : "... "; }
    int errorCount() const { return errors_; }

private:
    void runPending(bool atEnd);
    void printValue(const js::Value& value);

    js::ESContext& cx_;
    std::ostream& out_;
    std::ostream& err_;
    std::string pending_;
    int lineNumber_ = 0;
    int firstLine_ = 1;
    int errors_ = 0;
};

}  // namespace orrin::hosts
