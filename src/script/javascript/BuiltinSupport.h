// Small helpers shared by the built-in classes' method implementations.
#pragma once

#include "script/javascript/ESContext.h"

namespace orrin::js {

// Argument `i` as a number (ToNumber), without a call for plain numbers.
inline double numberArgument(ESContext& cx, const Arguments& args, uint32_t i) {
    Value v = args[i];
    return v.isNumber() ? v.asNumber() : cx.toNumber(v);
}

// Argument `i` as an integer (ToInteger).
inline double integerArgument(ESContext& cx, const Arguments& args, uint32_t i) {
    Value v = args[i];
    return cx.toInteger(v);
}

// The `length` of an array or array-like object.
inline uint32_t lengthOf(ESContext& cx, ESClass* object) {
    if (object->isArray()) return static_cast<ESArray*>(object)->length();
    return cx.toUint32(object->get(cx, cx.common().length));
}

// Element `index` of an array or array-like object; packed arrays are read
// directly.
inline Value elementAt(ESContext& cx, ESClass* object, uint32_t index) {
    if (object->isArray()) {
        auto* array = static_cast<ESArray*>(object);
        if (array->isPacked() && index < array->length()) return array->elements()[index];
    }
    return object->getIndex(cx, index);
}

}  // namespace orrin::js
