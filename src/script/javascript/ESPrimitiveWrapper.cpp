/*
 * Wraps a boolean, number or string in an object; only string wrappers change property access,
 * exposing a `length` derived from the characters that cannot be written or deleted, while all
 * other names go to ESClass.
 */
#include "script/javascript/ESPrimitiveWrapper.h"

#include "script/javascript/ESContext.h"

namespace orrin::js {

namespace {

const char* wrapperClassName(const Value& v) {
    if (v.isBoolean()) return "Boolean";
    if (v.isNumber()) return "Number";
    // Anything neither boolean nor number gets "String"; the constructor's precondition limits
    // that to strings.
    return "String";
}

}  // namespace

ESPrimitiveWrapper::ESPrimitiveWrapper(ESClass* prototype, Value primitive)
    : ESClass(prototype, wrapperClassName(primitive), ObjectKind::PrimitiveWrapper), primitive_(primitive) {
    if (primitive_.isString()) setHasSpecialProperties();
}

Value ESPrimitiveWrapper::get(ESContext& cx, NameId name) {
    if (primitive_.isString() && name == cx.common().length)
        return Value::number(double(cx.stringView(primitive_).size()));
    return ESClass::get(cx, name);
}

void ESPrimitiveWrapper::put(ESContext& cx, NameId name, Value value) {
    if (primitive_.isString() && name == cx.common().length) return;  // read-only
    ESClass::put(cx, name, value);
}

bool ESPrimitiveWrapper::hasProperty(ESContext& cx, NameId name) {
    if (primitive_.isString() && name == cx.common().length) return true;
    return ESClass::hasProperty(cx, name);
}

bool ESPrimitiveWrapper::deleteProperty(ESContext& cx, NameId name) {
    // false tells the caller the delete failed, since `length` cannot be removed.
    if (primitive_.isString() && name == cx.common().length) return false;
    return ESClass::deleteProperty(cx, name);
}

void ESPrimitiveWrapper::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    // Marks the held primitive so the string it may refer to stays reachable.
    tracer.mark(primitive_);
}

}  // namespace orrin::js
