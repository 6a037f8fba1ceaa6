// Test support: runs small scripts in a fresh context and renders the
// result (or the uncaught error) as text, so that built-in behaviour can be
// checked as tables of (script, expected text).
#pragma once

#include "script/javascript/ESContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace orrin::js {

struct ScriptCase {
    const char* script;
    const char* expected;  // the value's string form, or "<ErrorName>: <message>"
};

inline std::string scriptResult(ESContext& cx, const char* script) {
    try {
        Value v = cx.evaluate(script, "case.js");
        return cx.toStringUtf8(v);
    } catch (const ESException& e) {
        return e.description();
    } catch (const std::exception& e) {
        return std::string("fatal: ") + e.what();
    }
}

inline void expectScripts(std::span<const ScriptCase> cases) {
    for (const ScriptCase& c : cases) {
        ESContext cx;
        EXPECT_EQ(scriptResult(cx, c.script), c.expected) << c.script;
    }
}

// Switches the process to a time zone while in scope (create contexts after
// it, so their Date objects see the zone).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace orrin::js
