/*
 * Adds function behaviour on top of ESClass property storage: both kinds override get, put and
 * hasProperty so `length` is computed, never stored and never writable. Script functions create
 * their `prototype` lazily, behind a flag that any write to `prototype` also sets. trace marks
 * references kept outside the property table.
 */
#include "script/javascript/ESFunction.h"

#include "script/javascript/ESActivation.h"
#include "script/javascript/ESContext.h"

namespace orrin::js {

// --- script functions -------------------------------------------------------

ESScriptFunction::ESScriptFunction(ESClass* functionPrototype, PreparedCode* code, ESActivation* scope)
    : ESClass(functionPrototype, "Function", ObjectKind::ScriptFunction), prepared_(code), scope_(scope) {
    setHasSpecialProperties();
}

const FunctionCode& ESScriptFunction::code() const {
    return prepared_->code();
}

const std::shared_ptr<const FunctionCode>& ESScriptFunction::sharedCode() const {
    return prepared_->sharedCode();
}

// Every script function may be a constructor, but few are: the prototype
// object is made when first asked for.
ESClass* ESScriptFunction::prototypeObject(ESContext& cx) {
    // The flag is set first so the prototype is built at most once; an own `prototype` already
    // present is left as is.
    if (!prototypeMade_) {
        prototypeMade_ = true;
        if (!findOwn(cx.common().prototype)) {
            ESClass* proto = cx.newObject();
            proto->defineOwn(cx.common().constructor, Value::object(this), kDontEnum);
            defineOwn(cx.common().prototype, Value::object(proto), kDontEnum | kDontDelete);
        }
    }
    // Null when the own `prototype` was deleted or replaced by a non-object.
    const Property* p = findOwn(cx.common().prototype);
    return p && p->value.isObject() ? p->value.asObject() : nullptr;
}

Value ESScriptFunction::get(ESContext& cx, NameId name) {
    // Answered from the parameter count on each read, which is why put drops writes to `length`.
    if (name == cx.common().length) return Value::number(prepared_->parameterCount());
    // Build the lazy prototype before the ordinary lookup so the first read already finds it.
    if (name == cx.common().prototype && !prototypeMade_) prototypeObject(cx);
    return ESClass::get(cx, name);
}

void ESScriptFunction::put(ESContext& cx, NameId name, Value value) {
    if (name == cx.common().length) return;
    // A script-assigned `prototype` wins: setting the flag stops prototypeObject from adding its
    // own object later.
    if (name == cx.common().prototype) prototypeMade_ = true;
    ESClass::put(cx, name, value);
}

bool ESScriptFunction::hasProperty(ESContext& cx, NameId name) {
    // Both count as present even before the lazy prototype exists.
    if (name == cx.common().length || name == cx.common().prototype) return true;
    return ESClass::hasProperty(cx, name);
}

void ESScriptFunction::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    // The code and the closure's scope are not properties, so without these marks the collector
    // could free them while the function lives.
    tracer.mark(prepared_);
    tracer.mark(scope_);
}

// --- native functions -------------------------------------------------------

ESNativeFunction::ESNativeFunction(ESClass* functionPrototype, ESClass* owner, MethodDescriptor descriptor)
    : ESClass(functionPrototype, "Function", ObjectKind::NativeFunction),
      owner_(owner),
      descriptor_(std::move(descriptor)) {
    setHasSpecialProperties();
}

Value ESNativeFunction::get(ESContext& cx, NameId name) {
    // Same rule as script functions, but from the descriptor's argument count.
    if (name == cx.common().length) return Value::number(descriptor_.argumentCount);
    return ESClass::get(cx, name);
}

void ESNativeFunction::put(ESContext& cx, NameId name, Value value) {
    if (name == cx.common().length) return;
    ESClass::put(cx, name, value);
}

bool ESNativeFunction::hasProperty(ESContext& cx, NameId name) {
    if (name == cx.common().length) return true;
    return ESClass::hasProperty(cx, name);
}

void ESNativeFunction::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    // The owner receives the calls, so it must stay alive as long as the function does.
    tracer.mark(owner_);
}

}  // namespace orrin::js
