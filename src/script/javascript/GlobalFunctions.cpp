// The global object's functions: eval, parseInt, parseFloat, isNaN,
// isFinite and load.
#include "base/FileUtil.h"
#include "script/javascript/CoreBuiltins.h"
#include "script/javascript/ESContext.h"
#include "script/javascript/Machine.h"
#include "script/javascript/NumberText.h"

#include <cmath>

namespace orrin::js {

namespace {

enum GlobalMethod { kEval = 1, kParseInt, kParseFloat, kIsNaN, kIsFinite, kLoad };

bool isSpace(char16_t c) {
    return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32 || c == 0xA0 || c == 0x2028 ||
           c == 0x2029 || c == 0xFEFF;
}

std::u16string_view skipLeadingSpace(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

double parseIntText(std::u16string_view text, int radix) {
    std::u16string_view s = skipLeadingSpace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s.remove_prefix(1);
    }
    bool hexPrefix = s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X');
    if (radix == 0) {
        radix = hexPrefix ? 16 : 10;
    } else if (radix < 2 || radix > 36) {
        return NAN;
    }
    if (radix == 16 && hexPrefix) s.remove_prefix(2);
    size_t n = 0;
    while (n < s.size() && digitValue(s[n]) >= 0 && digitValue(s[n]) < radix) ++n;
    if (n == 0) return NAN;
    double value = digitsToNumber(s.substr(0, n), radix);
    return negative ? -value : value;
}

double parseFloatText(std::u16string_view text) {
    std::u16string_view s = skipLeadingSpace(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    if (s.substr(i).starts_with(u"Infinity")) return negative ? -INFINITY : INFINITY;
    // The longest prefix that is a decimal literal.
    size_t start = i, digits = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++digits;
    }
    if (digits == 0) return NAN;
    size_t end = i;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) ++j;
        size_t expStart = j;
        while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') ++j;
        if (j > expStart) end = j;
    }
    std::u16string_view literal = s.substr(start, end - start);
    if (literal.back() == u'.') literal.remove_suffix(1);
    double value = 0;
    if (!literal.empty() && literal[0] == u'.') {
        std::u16string withZero = u"0" + std::u16string(literal);
        parseDecimal(withZero, value);
    } else {
        parseDecimal(literal, value);
    }
    return negative ? -value : value;
}

class GlobalMethods final : public ESClass {
public:
    explicit GlobalMethods(ESClass* proto) : ESClass(proto, "Object") {}

    Value callMethod(ESContext& cx, const MethodDescriptor& m, Value, const Arguments& args) override {
        switch (m.number) {
            case kEval: {
                if (!args[0].isString()) return args[0];
                CompiledScript script = cx.compile(cx.stringView(args[0]), "eval");
                return cx.machine().runEval(script);
            }
            case kParseInt: {
                std::u16string text = cx.toString(args[0]);
                int radix = args[1].isUndefined() ? 0 : cx.toInt32(args[1]);
                return Value::number(parseIntText(text, radix));
            }
            case kParseFloat:
                return Value::number(parseFloatText(cx.toString(args[0])));
            case kIsNaN:
                return Value::boolean(std::isnan(cx.toNumber(args[0])));
            case kIsFinite:
                return Value::boolean(std::isfinite(cx.toNumber(args[0])));
            case kLoad:
                return load(cx, cx.toStringUtf8(args[0]));
            default:
                cx.throwBadSignature();
        }
    }

private:
    // Reading and running the named script is what load is for; relative
    // names are taken from the context's load directory when it has one.
    static Value load(ESContext& cx, const std::string& name) {
        std::string path = name;
        if (!path.empty() && path[0] != '/' && !cx.loadDirectory().empty())
            path = joinPath(cx.loadDirectory(), path);
        std::string text;
        try {
            text = readFileText(path);
        } catch (const std::exception&) {
            cx.throwError(ErrorKind::Error, "cannot read script file '" + name + "'");
        }
        CompiledScript script = cx.compileUtf8(text, path);
        return cx.machine().runScript(script);
    }
};

}  // namespace

void installGlobalFunctions(ESContext& cx) {
    auto* owner = cx.make<GlobalMethods>(cx.objectPrototype());
    cx.defineMethods(cx.global(), owner, "",
                     {{"eval", 1, kEval},
                      {"parseInt", 2, kParseInt},
                      {"parseFloat", 1, kParseFloat},
                      {"isNaN", 1, kIsNaN},
                      {"isFinite", 1, kIsFinite},
                      {"load", 1, kLoad}});
}

}  // namespace orrin::js
