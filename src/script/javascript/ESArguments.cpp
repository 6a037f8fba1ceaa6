/*
 * Ties `arguments` elements to call slots: a name that converts to an index below the mapped
 * count, and that is still marked mapped, reads and writes `activation_->slots` directly. Every
 * other name uses ordinary properties.
 */
#include "script/javascript/ESArguments.h"

#include "script/javascript/ESContext.h"

namespace orrin::js {

ESArguments::ESArguments(ESClass* prototype, ESActivation* activation, uint32_t mapped)
    : ESClass(prototype, "Object"), activation_(activation), mapped_(mapped, true) {
    setHasSpecialProperties();
}

Value* ESArguments::slotOf(ESContext& cx, NameId name) {
    uint32_t index;
    if (!cx.nameToArrayIndex(name, index) || index >= mapped_.size() || !mapped_[index]) return nullptr;
    // Arguments occupy the first activation slots, so element i is slot i.
    return &activation_->slots[index];
}

Value ESArguments::get(ESContext& cx, NameId name) {
    if (Value* slot = slotOf(cx, name)) return *slot;
    return ESClass::get(cx, name);
}

void ESArguments::put(ESContext& cx, NameId name, Value value) {
    if (Value* slot = slotOf(cx, name)) {
        *slot = value;
        return;
    }
    ESClass::put(cx, name, value);
}

bool ESArguments::deleteProperty(ESContext& cx, NameId name) {
    uint32_t index;
    bool deleted = ESClass::deleteProperty(cx, name);
    // The tie is cut only when the base class reports the delete succeeded.
    if (deleted && cx.nameToArrayIndex(name, index) && index < mapped_.size()) mapped_[index] = false;
    return deleted;
}

void ESArguments::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    // The activation is marked so the parameter slots stay valid for as long as this object is
    // reachable.
    tracer.mark(activation_);
}

}  // namespace orrin::js
