// The script object. Every object a script can see is an ESClass or a
// subclass: ordinary objects, arrays, functions, primitive wrappers, error
// objects, the global object and the native classes of the environment.
//
// Properties are entries {name, attributes, value} kept in insertion order
// (for-in order); past a few entries a hash index finds them, so lookup is
// not a linear scan. A native class overrides callMethod/construct and
// defines its methods in initClass (see MethodDescriptor.h and ESContext).
#pragma once

#include "script/javascript/Heap.h"
#include "script/javascript/MethodDescriptor.h"
#include "script/javascript/Value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orrin::js {

class ESContext;

// Attribute bits of a property.
enum PropertyAttribute : uint32_t {
    kReadOnly = 1,    // a put is silently ignored
    kDontEnum = 2,    // skipped by for-in
    kDontDelete = 4,  // delete answers false and leaves it
};

struct Property {
    NameId name;
    uint32_t attributes;
    Value value;
};

// What an object is, for fast checks in the machine and in natives; native
// classes of the environment are Host unless they say otherwise.
enum class ObjectKind : uint8_t {
    Ordinary,
    Array,
    ScriptFunction,
    NativeFunction,
    PrimitiveWrapper,  // Boolean, Number or String object
    Error,
    Date,
    Global,
    Activation,
    Host,
};

// The hint of toPrimitive / defaultValue.
enum class PreferredType : uint8_t { None, Number, String };

class ESClass : public GcCell {
public:
    // `className` must outlive the object (a string literal): it is what
    // Object.prototype.toString prints as "[object <className>]".
    explicit ESClass(ESClass* prototype, const char* className = "Object",
                     ObjectKind kind = ObjectKind::Ordinary);
    ~ESClass() override;

    ESClass* prototype() const { return prototype_; }
    void setPrototype(ESClass* prototype) { prototype_ = prototype; }
    const char* className() const { return className_; }
    ObjectKind kind() const { return kind_; }
    bool isArray() const { return kind_ == ObjectKind::Array; }
    bool isFunction() const {
        return kind_ == ObjectKind::ScriptFunction || kind_ == ObjectKind::NativeFunction;
    }

    // --- the virtual operations ------------------------------------------
    // Own property, then the prototype chain; undefined when missing.
    virtual Value get(ESContext& cx, NameId name);
    // Creates or sets an own property; ignored when the property (own or
    // inherited) is read-only.
    virtual void put(ESContext& cx, NameId name, Value value);
    // Own property or inherited.
    virtual bool hasProperty(ESContext& cx, NameId name);
    // False when the property exists and is DontDelete.
    virtual bool deleteProperty(ESContext& cx, NameId name);
    // Array-index access; ordinary objects use the index's decimal name.
    virtual Value getIndex(ESContext& cx, uint32_t index);
    virtual void putIndex(ESContext& cx, uint32_t index, Value value);
    // The [[DefaultValue]] of the object: valueOf then toString (toString
    // first for PreferredType::String). Throws TypeError "type error: no
    // default value" when neither yields a primitive.
    virtual Value defaultValue(ESContext& cx, PreferredType hint);
    // A native method of this class was called: `method.number` says which.
    // `thisValue` is the call's `this` (any value; check it), `args` the
    // arguments. Returns the result. Default: undefined.
    virtual Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                             const Arguments& args);
    // `new` on a native constructor of this class (method number 0, flags
    // kConstructorMethod). Returns the new object, with its prototype set.
    // Default: throws TypeError "bad signature in builtin construct".
    virtual ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args);
    // Called once by ESContext::defineClass with the class's new prototype
    // object: define the methods on it (ESContext::defineMethods).
    virtual void initClass(ESContext& cx, ESClass* prototype);
    // Own enumerable keys in for-in order (array indexes first, as numbers'
    // decimal names). Subclasses with special properties extend it.
    virtual void ownEnumerableKeys(ESContext& cx, std::vector<Value>& keys);

    void trace(Tracer& tracer) override;
    size_t externalBytes() const override;

    // --- own property table (no prototype chain, no specials) -----------
    Property* findOwn(NameId name);
    const Property* findOwn(NameId name) const;
    // Creates or replaces an own property with the given attributes,
    // ignoring read-only: for setting up objects from C++.
    void defineOwn(NameId name, Value value, uint32_t attributes = 0);
    bool removeOwn(NameId name);
    // Removes every own property `drop` picks, in one pass over the table.
    template <class Predicate>
    void removeOwnWhere(Predicate drop) {
        size_t before = properties_.size();
        std::erase_if(properties_, drop);
        if (properties_.size() != before) rebuildIndex();
    }
    const std::vector<Property>& ownProperties() const { return properties_; }

protected:
    // Subclasses whose properties are not all in the table (arrays' indexes
    // and length, strings' length, functions' length and prototype), and
    // any class that overrides get/put/hasProperty/deleteProperty, must call
    // this in their constructor so that the machine's fast path leaves them
    // to the virtuals.
    void setHasSpecialProperties() { specialProperties_ = true; }

public:
    // Plain objects: lookup needs no virtual call.
    bool hasSpecialProperties() const { return specialProperties_; }

private:
    void rebuildIndex();
    int64_t indexOf(NameId name) const;
    bool inheritsReadOnly(NameId name) const;

    ESClass* prototype_;
    const char* className_;
    ObjectKind kind_;
    bool specialProperties_ = false;
    std::vector<Property> properties_;
    // Open-addressed NameId -> position in properties_, built past a few
    // entries; empty slots hold UINT32_MAX.
    std::unique_ptr<uint32_t[]> index_;
    uint32_t indexCapacity_ = 0;
};

}  // namespace orrin::js
