#include "script/hosts/HostValues.h"

#include "script/hosts/HostLimits.h"

#include <cmath>

namespace orrin::hosts {

namespace {

double wholeNumber(js::ESContext& cx, const js::Value& value, double maximum, const char* what,
                   const char* kind) {
    double n = cx.toNumber(value);
    if (std::isnan(n) || n < 0 || n > maximum) {
        cx.throwRangeError(std::string(what) + ": " + cx.toStringUtf8(js::Value::number(n)) +
                           " is not a valid " + kind);
    }
    return std::trunc(n);
}

}  // namespace

uint64_t sizeArgument(js::ESContext& cx, const js::Value& value, const char* what) {
    return uint64_t(wholeNumber(cx, value, 9007199254740992.0, what, "offset or length"));
}

uint32_t addressArgument(js::ESContext& cx, const js::Value& value, const char* what) {
    return uint32_t(wholeNumber(cx, value, 4294967295.0, what, "address"));
}

bool flagArgument(const js::Value& value, bool otherwise) {
    return value.isUndefined() ? otherwise : js::ESContext::toBoolean(value);
}

uint8_t byteArgument(js::ESContext& cx, const js::Value& value) {
    return uint8_t(cx.toUint32(value) & 0xFF);
}

std::vector<uint8_t> byteArrayArgument(js::ESContext& cx, const js::Value& value) {
    if (!value.isObject() || !value.asObject()->isArray()) cx.throwTypeError("array argument expected");
    auto* array = static_cast<js::ESArray*>(value.asObject());
    uint32_t length = array->length();
    if (length > kMaxByteImageSize)
        cx.throwRangeError("byte array of " + std::to_string(length) + " elements exceeds the limit of " +
                           std::to_string(kMaxByteImageSize));
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    // A valueOf called by the conversion may shorten the array.
    for (uint32_t i = 0; i < length && i < array->length(); ++i)
        bytes.push_back(byteArgument(cx, array->getIndex(cx, i)));
    return bytes;
}

js::Value byteArrayValue(js::ESContext& cx, const std::vector<uint8_t>& bytes) {
    std::vector<js::Value> values;
    values.reserve(bytes.size());
    for (uint8_t b : bytes) values.push_back(js::Value::number(b));
    js::ESArray* array = cx.newArray();
    array->assign(cx, std::move(values));
    return js::Value::object(array);
}

}  // namespace orrin::hosts
