// Conversions between script values and the plain C++ the host objects work
// on, with the checks every host method applies to what a script passes.
// The host operations themselves throw HException on failure; the machine
// hands that to the script as an Error with the same message.
#pragma once

#include "script/javascript/ESContext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orrin::hosts {

// An offset or length: a number from 0 to 2^53 (fractions are dropped).
// Throws RangeError "<what>: <text> is not a valid offset or length".
uint64_t sizeArgument(js::ESContext& cx, const js::Value& value, const char* what);
// A 32-bit target address: a number from 0 to 0xFFFFFFFF.
uint32_t addressArgument(js::ESContext& cx, const js::Value& value, const char* what);
// undefined gives `otherwise`; anything else its truth value.
bool flagArgument(const js::Value& value, bool otherwise);
// A byte: the low 8 bits of the number, as typed arrays store them.
uint8_t byteArgument(js::ESContext& cx, const js::Value& value);
// A byte array: a script array whose elements are taken as bytes. Throws
// TypeError "array argument expected" for anything else.
std::vector<uint8_t> byteArrayArgument(js::ESContext& cx, const js::Value& value);

js::Value byteArrayValue(js::ESContext& cx, const std::vector<uint8_t>& bytes);

// The method call of a host class whose instances are made with `new`: the
// constructor entry makes an instance, every other method runs on `this`,
// which must be an instance of that class ("bad signature in builtin call").
template <class HostClass>
js::Value callInstanceMethod(HostClass& owner, js::ESContext& cx, const js::MethodDescriptor& method,
                             js::Value thisValue, const js::Arguments& args) {
    if (method.flags & js::kConstructorMethod) return js::Value::object(owner.construct(cx, method, args));
    auto* self = thisValue.isObject() ? dynamic_cast<HostClass*>(thisValue.asObject()) : nullptr;
    if (self == nullptr) cx.throwBadSignature();
    return self->perform(cx, method.number, args);
}

}  // namespace orrin::hosts
