// Keeping values alive across safe points from C++.
//
// A value held only in a C++ variable is not a root. Between two safe
// points nothing is collected, so natives may hold raw values freely as long
// as they do not call back into script. Anything that may run script code
// (ESContext::call / construct / run / evaluate, and the conversions
// toPrimitive, toNumber, toString, toObject... on an OBJECT, which may call
// its valueOf/toString) is a safe point: values that must survive it and are
// not reachable otherwise (not in an object, not an argument of the current
// native call) must be held in a Rooted or RootedValues.
//
// Roots are scoped: destroy them in reverse order of creation (ordinary C++
// locals do that).
#pragma once

#include "script/javascript/Value.h"

#include <vector>

namespace orrin::js {

class ESContext;
class Tracer;

class RootBase {
public:
    RootBase(const RootBase&) = delete;
    RootBase& operator=(const RootBase&) = delete;

protected:
    explicit RootBase(ESContext& cx);
    ~RootBase();
    virtual void traceRoot(Tracer& tracer) const = 0;

private:
    friend class ESContext;
    ESContext& cx_;
    RootBase* previous_;
};

// One value kept alive while in scope.
class Rooted final : public RootBase {
public:
    explicit Rooted(ESContext& cx, Value value = Value()) : RootBase(cx), value_(value) {}
    ~Rooted() = default;
    Value get() const { return value_; }
    void set(Value value) { value_ = value; }
    Rooted& operator=(Value value) {
        value_ = value;
        return *this;
    }
    operator Value() const { return value_; }

private:
    void traceRoot(Tracer& tracer) const override;
    Value value_;
};

// A vector of values kept alive while in scope (e.g. a copy of an array's
// elements being sorted with a script comparator).
class RootedValues final : public RootBase {
public:
    explicit RootedValues(ESContext& cx) : RootBase(cx) {}
    ~RootedValues() = default;
    std::vector<Value>& values() { return values_; }
    const std::vector<Value>& values() const { return values_; }

private:
    void traceRoot(Tracer& tracer) const override;
    std::vector<Value> values_;
};

}  // namespace orrin::js

namespace orrin::js {

// A value kept alive until this handle is destroyed, in any order: for hosts
// that hold script values between runs (callbacks, results). Must not outlive
// its context.
class Persistent final {
public:
    Persistent(ESContext& cx, Value value = Value());
    ~Persistent();
    Persistent(const Persistent&) = delete;
    Persistent& operator=(const Persistent&) = delete;
    Value get() const { return value_; }
    void set(Value value) { value_ = value; }

private:
    friend class ESContext;
    ESContext& cx_;
    Value value_;
    Persistent* previous_ = nullptr;
    Persistent* next_ = nullptr;
};

}  // namespace orrin::js
