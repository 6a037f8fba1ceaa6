// Function objects. typeof gives "function" for both kinds. `length` is the
// declared argument count; script functions get their `prototype` object on
// first use.
#pragma once

#include "script/javascript/ESClass.h"
#include "script/javascript/FunctionCode.h"

#include <memory>

namespace orrin::js {

class ESActivation;
class PreparedCode;

// A function written in script: its code and the activation of the function
// it was created in (for the AM/LM closure forms), or none at top level.
class ESScriptFunction final : public ESClass {
public:
    // Made by the machine (CLOSURE, the Function constructor).
    ESScriptFunction(ESClass* functionPrototype, PreparedCode* code, ESActivation* scope);

    const FunctionCode& code() const;
    const std::shared_ptr<const FunctionCode>& sharedCode() const;
    ESActivation* scope() const { return scope_; }
    PreparedCode* prepared() const { return prepared_; }

    Value get(ESContext& cx, NameId name) override;
    void put(ESContext& cx, NameId name, Value value) override;
    bool hasProperty(ESContext& cx, NameId name) override;
    void trace(Tracer& tracer) override;

    // The `prototype` object, created on first request.
    ESClass* prototypeObject(ESContext& cx);

private:
    PreparedCode* prepared_;
    ESActivation* scope_;
    bool prototypeMade_ = false;
};

// A native method: calls owner->callMethod(descriptor, this, args), or
// owner->construct(descriptor, args) for `new`.
class ESNativeFunction final : public ESClass {
public:
    ESNativeFunction(ESClass* functionPrototype, ESClass* owner, MethodDescriptor descriptor);

    const MethodDescriptor& descriptor() const { return descriptor_; }
    ESClass* owner() const { return owner_; }
    bool isConstructor() const { return (descriptor_.flags & kConstructorMethod) != 0; }

    Value get(ESContext& cx, NameId name) override;
    void put(ESContext& cx, NameId name, Value value) override;
    bool hasProperty(ESContext& cx, NameId name) override;
    void trace(Tracer& tracer) override;

private:
    ESClass* owner_;
    MethodDescriptor descriptor_;
};

}  // namespace orrin::js
