// The language's type conversions and comparisons, as members of ESContext.
#include "script/javascript/ESContext.h"
#include "script/javascript/NumberFormat.h"
#include "script/javascript/NumberText.h"
#include "script/javascript/Utf16.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orrin::js {

namespace {

bool isWhiteSpace(char16_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::u16string_view trimmed(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhiteSpace(s[b])) ++b;
    while (e > b && isWhiteSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

double ESContext::stringToNumber(std::u16string_view text) {
    std::u16string_view s = trimmed(text);
    if (s.empty()) return 0;
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        std::u16string_view digits = s.substr(2);
        for (char16_t c : digits)
            if (digitValue(c) < 0 || digitValue(c) >= 16) return NAN;
        return digitsToNumber(digits, 16);
    }
    bool negative = false;
    std::u16string_view body = s;
    if (body[0] == u'+' || body[0] == u'-') {
        negative = body[0] == u'-';
        body.remove_prefix(1);
    }
    double value;
    if (body == u"Infinity")
        value = INFINITY;
    else if (!parseDecimal(body, value))
        return NAN;
    return negative ? -value : value;
}

// --- number to string -------------------------------------------------------

std::u16string ESContext::numberToString(double d) {
    return js::numberToString(d);
}

Value ESContext::numberToStringValue(double d) {
    if (d >= 0 && d < kSmallIntegerNames && d == std::trunc(d)) return Value::name(indexName(uint32_t(d)));
    return newString(numberToString(d));
}

// --- conversions --------------------------------------------------------------

bool ESContext::toBoolean(const Value& v) {
    switch (v.tag()) {
        case Tag::Undefined:
        case Tag::Null:
            return false;
        case Tag::Boolean:
            return v.asBoolean();
        case Tag::Number:
            return !(v.asNumber() == 0 || std::isnan(v.asNumber()));
        case Tag::String:
            return v.asStringCell()->length() != 0;
        case Tag::Object:
            return true;
        case Tag::Name:
            return v.asName() != kEmptyName;
        case Tag::Internal:
            break;
    }
    throw ESFatalError("bad type in toBoolean", "", 0);
}

double ESContext::toNumber(const Value& v) {
    switch (v.tag()) {
        case Tag::Number:
            return v.asNumber();
        case Tag::Undefined:
            return NAN;
        case Tag::Null:
            return 0;
        case Tag::Boolean:
            return v.asBoolean() ? 1 : 0;
        case Tag::String:
        case Tag::Name:
            return stringToNumber(stringView(v));
        case Tag::Object:
            return toNumber(toPrimitive(v, PreferredType::Number));
        case Tag::Internal:
            break;
    }
    throwTypeError("bad type in toNumber");
}

double ESContext::toInteger(const Value& v) {
    double d = toNumber(v);
    if (std::isnan(d)) return 0;
    return std::trunc(d);
}

namespace {

uint32_t doubleToUint32(double d) {
    if (d >= 0 && d < 4294967296.0) return uint32_t(d);
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return uint32_t(m);
}

}  // namespace

int32_t ESContext::toInt32(const Value& v) {
    double d = v.isNumber() ? v.asNumber() : toNumber(v);
    if (d >= -2147483648.0 && d <= 2147483647.0) return int32_t(d);
    return int32_t(doubleToUint32(d));
}

uint32_t ESContext::toUint32(const Value& v) {
    return doubleToUint32(v.isNumber() ? v.asNumber() : toNumber(v));
}

uint16_t ESContext::toUint16(const Value& v) {
    return uint16_t(toUint32(v));
}

Value ESContext::toStringValue(const Value& v) {
    switch (v.tag()) {
        case Tag::String:
        case Tag::Name:
            return v;
        case Tag::Undefined:
            return Value::name(common_.undefined);
        case Tag::Null:
            return Value::name(nullName_);
        case Tag::Boolean:
            return Value::name(v.asBoolean() ? trueName_ : falseName_);
        case Tag::Number:
            return numberToStringValue(v.asNumber());
        case Tag::Object:
            return toStringValue(toPrimitive(v, PreferredType::String));
        case Tag::Internal:
            break;
    }
    throwTypeError("unknown type in toString");
}

std::u16string ESContext::toString(const Value& v) {
    return std::u16string(stringView(toStringValue(v)));
}

std::string ESContext::toStringUtf8(const Value& v) {
    return utf16ToUtf8(stringView(toStringValue(v)));
}

Value ESContext::toPrimitive(const Value& v, PreferredType hint) {
    switch (v.tag()) {
        case Tag::Object: {
            Value result = v.asObject()->defaultValue(*this, hint);
            if (!result.isPrimitive()) throwTypeError("type error: no default value");
            return result;
        }
        case Tag::Internal:
            throwTypeError("bad type in toPrimitive");
        default:
            return v;
    }
}

ESClass* ESContext::toObject(const Value& v) {
    switch (v.tag()) {
        case Tag::Object:
            return v.asObject();
        case Tag::Undefined:
            throwTypeError("can't convert undefined to an object");
        case Tag::Null:
            throwTypeError("can't convert null to an object");
        case Tag::Boolean:
            return make<ESPrimitiveWrapper>(booleanPrototype(), v);
        case Tag::Number:
            return make<ESPrimitiveWrapper>(numberPrototype(), v);
        case Tag::String:
        case Tag::Name:
            return make<ESPrimitiveWrapper>(stringPrototype(), v);
        case Tag::Internal:
            break;
    }
    throwTypeError("unknown type in toObject");
}

const char* ESContext::typeOf(const Value& v) {
    switch (v.tag()) {
        case Tag::Undefined:
            return "undefined";
        case Tag::Null:
            return "object";
        case Tag::Boolean:
            return "boolean";
        case Tag::Number:
            return "number";
        case Tag::String:
        case Tag::Name:
            return "string";
        case Tag::Object:
            return v.asObject()->isFunction() ? "function" : "object";
        case Tag::Internal:
            break;
    }
    return "??";
}

bool ESContext::strictEquals(const Value& a, const Value& b) const {
    if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
    if (a.isString() && b.isString()) {
        if (a.isName() && b.isName()) return a.asName() == b.asName();
        return stringView(a) == stringView(b);
    }
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
        case Tag::Undefined:
        case Tag::Null:
            return true;
        case Tag::Boolean:
            return a.asBoolean() == b.asBoolean();
        default:
            return a.asCell() == b.asCell();
    }
}

bool ESContext::looseEquals(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
    if ((a.isString() && b.isString()) || a.tag() == b.tag()) return strictEquals(a, b);
    if (a.isNullish() && b.isNullish()) return true;
    if (a.isNullish() || b.isNullish()) return false;
    if (a.isNumber() && b.isString()) return a.asNumber() == toNumber(b);
    if (a.isString() && b.isNumber()) return toNumber(a) == b.asNumber();
    if (a.isBoolean()) return looseEquals(Value::number(a.asBoolean() ? 1 : 0), b);
    if (b.isBoolean()) return looseEquals(a, Value::number(b.asBoolean() ? 1 : 0));
    if (b.isObject() && (a.isNumber() || a.isString())) {
        Rooted keep(*this, a);
        return looseEquals(a, toPrimitive(b));
    }
    if (a.isObject() && (b.isNumber() || b.isString())) {
        Rooted keep(*this, b);
        return looseEquals(toPrimitive(a), b);
    }
    return false;
}

// --- property names -------------------------------------------------------

bool ESContext::parseArrayIndex(std::u16string_view text, uint32_t& index) {
    if (text.empty() || text.size() > 10) return false;
    if (text[0] == u'0') {
        if (text.size() != 1) return false;
        index = 0;
        return true;
    }
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
    }
    if (value >= UINT32_MAX) return false;
    index = uint32_t(value);
    return true;
}

bool ESContext::toArrayIndex(const Value& key, uint32_t& index) const {
    if (key.isNumber()) {
        double d = key.asNumber();
        if (!(d >= 0 && d < 4294967295.0)) return false;
        auto i = uint32_t(d);
        if (double(i) != d) return false;
        index = i;
        return true;
    }
    if (key.isName()) return nameToArrayIndex(key.asName(), index);
    if (key.isStringCell()) return parseArrayIndex(key.asStringCell()->view(), index);
    return false;
}

bool ESContext::nameToArrayIndex(NameId name, uint32_t& index) const {
    const std::u16string& text = names_->text(name);
    if (text.empty() || text[0] < u'0' || text[0] > u'9') return false;
    return parseArrayIndex(text, index);
}

NameId ESContext::indexName(uint32_t index) {
    if (index < kSmallIntegerNames) {
        if (smallIntegerNames_.size() <= index) smallIntegerNames_.resize(index + 1, UINT32_MAX);
        NameId& cached = smallIntegerNames_[index];
        if (cached == UINT32_MAX) cached = intern(numberToString(index));
        return cached;
    }
    return intern(numberToString(index));
}

bool ESContext::findIndexName(uint32_t index, NameId& name) const {
    if (index < smallIntegerNames_.size() && smallIntegerNames_[index] != UINT32_MAX) {
        name = smallIntegerNames_[index];
        return true;
    }
    int64_t found = names_->find(numberToString(index));
    if (found < 0) return false;
    name = NameId(found);
    return true;
}

NameId ESContext::toPropertyName(const Value& key) {
    switch (key.tag()) {
        case Tag::Name:
            return key.asName();
        case Tag::String:
            return intern(key.asStringCell()->view());
        case Tag::Number: {
            double d = key.asNumber();
            if (d >= 0 && d < 4294967295.0 && d == std::trunc(d)) return indexName(uint32_t(d));
            return intern(numberToString(d));
        }
        default: {
            Value s = toStringValue(key);
            return s.isName() ? s.asName() : intern(s.asStringCell()->view());
        }
    }
}

}  // namespace orrin::js
