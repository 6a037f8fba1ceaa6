/*
 * Converts script values into checked C++ offsets, addresses, flags and bytes, and byte vectors
 * back into script arrays. Numeric arguments go through wholeNumber, which raises a RangeError in
 * the script context for NaN or out-of-range values and then drops fractions. Byte arrays are
 * bounded by kMaxByteImageSize before any element is converted.
 */
#include "script/hosts/HostValues.h"

#include "script/hosts/HostLimits.h"
#include "script/javascript/ScriptArrays.h"

#include <cmath>

namespace orrin::hosts {

namespace {

double wholeNumber(js::ESContext& cx, const js::Value& value, double maximum, const char* what,
                   const char* kind) {
    double n = cx.toNumber(value);
    // The range test runs before truncation, so -0.5 is rejected as negative while 3.9 gives 3;
    // NaN needs its own test because every comparison with it is false.
    if (std::isnan(n) || n < 0 || n > maximum) {
        cx.throwRangeError(std::string(what) + ": " + cx.toStringUtf8(js::Value::number(n)) +
                           " is not a valid " + kind);
    }
    return std::trunc(n);
}

}  // namespace

uint64_t sizeArgument(js::ESContext& cx, const js::Value& value, const char* what) {
    // 2^53, the end of the range where every whole double is exact, so the cast to uint64_t loses
    // nothing.
    return uint64_t(wholeNumber(cx, value, 9007199254740992.0, what, "offset or length"));
}

uint32_t addressArgument(js::ESContext& cx, const js::Value& value, const char* what) {
    // The maximum is 2^32 - 1, so 4294967296 is rejected and the cast never wraps.
    return uint32_t(wholeNumber(cx, value, 4294967295.0, what, "address"));
}

bool flagArgument(const js::Value& value, bool otherwise) {
    return value.isUndefined() ? otherwise : js::ESContext::toBoolean(value);
}

uint8_t byteArgument(js::ESContext& cx, const js::Value& value) {
    // toUint32 reduces modulo 2^32 first, so 263 gives 7 and -1 gives 255.
    return uint8_t(cx.toUint32(value) & 0xFF);
}

std::vector<uint8_t> byteArrayArgument(js::ESContext& cx, const js::Value& value) {
    js::ESArray& array = js::arrayArgument(cx, value);
    // The length is checked before any element is read, so an array with a huge length fails at
    // once instead of being expanded.
    if (array.length() > kMaxByteImageSize)
        cx.throwRangeError("byte array of " + std::to_string(array.length()) +
                           " elements exceeds the limit of " + std::to_string(kMaxByteImageSize));
    return js::arrayElements<uint8_t>(cx, array, [&](const js::Value& v) { return byteArgument(cx, v); });
}

js::Value byteArrayValue(js::ESContext& cx, const std::vector<uint8_t>& bytes) {
    return js::numberArrayValue(cx, bytes);
}

}  // namespace orrin::hosts
