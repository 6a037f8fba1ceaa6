// The machine's own cells: the prepared form of a compiled function, the
// activation record of a call whose variables outlive it, and the state of a
// for-in enumeration. Natives never see these.
#pragma once

#include "script/javascript/ESClass.h"
#include "script/javascript/FunctionCode.h"

#include <memory>
#include <vector>

namespace orrin::js {

class ESScriptFunction;

// A FunctionCode with its constants turned into values once, so that NUM and
// STR push a ready value and CLOSURE finds the inner function prepared. A
// cell, so that code compiled at run time (eval, Function) is freed with the
// last function that uses it.
class PreparedCode final : public GcCell {
public:
    explicit PreparedCode(std::shared_ptr<const FunctionCode> code);

    const FunctionCode& code() const { return *code_; }
    const std::shared_ptr<const FunctionCode>& sharedCode() const { return code_; }
    // Slots a frame needs on the value stack beyond its arguments.
    uint32_t localCount() const { return localCount_; }
    uint32_t parameterCount() const { return parameterCount_; }
    uint32_t maxStack() const { return maxStack_; }

    std::vector<Value> constants;         // Function constants: Tag::Internal, see children
    std::vector<PreparedCode*> children;  // by constant index, made on first CLOSURE
    std::string scriptName;

    void trace(Tracer& tracer) override;

private:
    std::shared_ptr<const FunctionCode> code_;
    uint32_t parameterCount_;
    uint32_t localCount_;
    uint32_t maxStack_;
};

// The variables of a call that closures (or `with`/eval name lookups) can
// reach: arguments first, then locals. `parent` is the activation of the
// lexically enclosing function.
class ESActivation final : public ESClass {
public:
    ESActivation(ESActivation* parent, PreparedCode* code, uint32_t slotCount)
        : ESClass(nullptr, "activation", ObjectKind::Activation),
          parent(parent),
          code(code),
          slots(slotCount) {}

    ESActivation* parent;
    PreparedCode* code;  // null for a link-only activation
    std::vector<Value> slots;

    // Finds `name` among the function's parameters and locals.
    Value* findVariable(NameId name);

    void trace(Tracer& tracer) override;
    size_t externalBytes() const override {
        return ESClass::externalBytes() + slots.capacity() * sizeof(Value);
    }
};

// A for-in enumeration: the keys collected when it started, and the object
// (keys deleted meanwhile are skipped).
class ESEnumerator final : public GcCell {
public:
    explicit ESEnumerator(ESClass* object) : object(object) {}
    ESClass* object;
    std::vector<Value> keys;
    size_t next = 0;
    void trace(Tracer& tracer) override;
    size_t externalBytes() const override { return keys.capacity() * sizeof(Value); }
};

}  // namespace orrin::js
