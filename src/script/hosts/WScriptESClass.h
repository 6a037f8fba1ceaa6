// `WScript` for scripts: `WScript.Echo(s)` prints a line on the host's
// output, and `WScript.Arguments` holds the arguments the script was started
// with.
#pragma once

#include "script/javascript/ESContext.h"

#include <ostream>
#include <string>
#include <vector>

namespace orrin::hosts {

class WScriptESClass : public js::ESClass {
public:
    // `out` belongs to the context's host and outlives this object.
    WScriptESClass(js::ESClass* prototype, std::ostream& out)
        : ESClass(prototype, "WScript", js::ObjectKind::Host), out_(out) {}

    // Defines Echo and Arguments on this object and makes it the global `WScript`.
    void install(js::ESContext& cx, const std::vector<std::string>& arguments);
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;

    enum Method { Echo };

private:
    std::ostream& out_;
};

}  // namespace orrin::hosts
