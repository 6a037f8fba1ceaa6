// `WScript` for scripts: `WScript.Echo(s)` prints a line on the host's
// output, `WScript.Quit(code)` ends the script with that exit status, and
// `WScript.Arguments` holds the arguments the script was started with.
#pragma once

#include "script/javascript/ESContext.h"

#include <ostream>
#include <string>
#include <vector>

namespace orrin::hosts {

// Thrown by WScript.Quit: the script ends its run, which is no failure. It
// derives from no std::exception so that neither the machine nor a native's
// error handling turns it into a catchable script error; the host that ran
// the script catches it and exits with status().
class ScriptQuit {
public:
    explicit ScriptQuit(int status) : status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class WScriptESClass : public js::ESClass {
public:
    // `out` belongs to the context's host and outlives this object.
    WScriptESClass(js::ESClass* prototype, std::ostream& out)
        : ESClass(prototype, "WScript", js::ObjectKind::Host), out_(out) {}

    // Defines Echo, Quit and Arguments on this object and makes it the global `WScript`.
    void install(js::ESContext& cx, const std::vector<std::string>& arguments);
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;

    enum Method { Echo, Quit };

private:
    std::ostream& out_;
};

}  // namespace orrin::hosts
