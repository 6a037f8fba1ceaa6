// How native methods are described and how they receive their arguments.
#pragma once

#include "script/javascript/NameTable.h"
#include "script/javascript/Value.h"

#include <cstdint>
#include <string>

namespace orrin::js {

class ESClass;

// Flags of a method descriptor.
enum MethodFlag : uint32_t {
    kConstructorMethod = 1,  // the class's constructor entry (number 0)
};

// One native method: what the function object created for it calls.
struct MethodDescriptor {
    NameId name = 0;
    std::string qualifiedName;  // "Math.floor", "TargetInterface.prototype.peekByte"
    int argumentCount = 0;      // the function's `length`
    uint32_t flags = 0;
    int number = 0;    // passed back to callMethod / construct
    std::string help;  // optional HTML help text
};

// A row of a method table, as written in initClass / installers.
struct MethodSpec {
    const char* name;
    int argumentCount;
    int number;
    uint32_t flags = 0;
    const char* help = nullptr;
};

// The arguments of a native call. They live on the machine's value stack,
// so they stay reachable for the whole call.
class Arguments {
public:
    Arguments(const Value* values, uint32_t count, ESClass* callee)
        : values_(values), count_(count), callee_(callee) {}

    uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Missing arguments read as undefined.
    Value operator[](uint32_t i) const { return i < count_ ? values_[i] : Value(); }
    const Value* begin() const { return values_; }
    const Value* end() const { return values_ + count_; }
    // The function object being called (its `prototype` property gives the
    // prototype of objects made by `new`).
    ESClass* callee() const { return callee_; }

private:
    const Value* values_;
    uint32_t count_;
    ESClass* callee_;
};

}  // namespace orrin::js
