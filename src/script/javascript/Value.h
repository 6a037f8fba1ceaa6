// A script value: a type tag and an 8-byte payload, 16 bytes in all, passed
// by value everywhere. Strings and objects are garbage-collected cells (see
// Heap.h); a Value holding one does not keep it alive by itself.
#pragma once

#include "script/javascript/NameTable.h"

#include <cstdint>
#include <cstring>

namespace orrin::js {

class GcCell;
class ESString;
class ESClass;

enum class Tag : uint32_t {
    Undefined = 0,
    Null = 1,
    Boolean = 2,
    Number = 3,
    String = 4,    // an ESString
    Object = 5,    // an ESClass (or subclass)
    Internal = 6,  // machine-only cells (enumerators, activations); never seen by natives
    Name = 7,      // a string held as an interned name (NameId)
};

class Value {
public:
    constexpr Value() = default;
    // Copied as two whole words (see tagWord_).
    constexpr Value(const Value& other) noexcept : tagWord_(other.tagWord_), payload_{other.payload_.bits} {}
    constexpr Value& operator=(const Value& other) noexcept {
        tagWord_ = other.tagWord_;
        payload_.bits = other.payload_.bits;
        return *this;
    }

    static constexpr Value undefined() { return Value(); }
    static constexpr Value null() { return Value(Tag::Null); }
    static Value boolean(bool b) {
        Value v(Tag::Boolean);
        v.payload_.bits = b ? 1 : 0;
        return v;
    }
    static Value number(double d) {
        Value v(Tag::Number);
        v.payload_.number = d;
        return v;
    }
    static Value string(ESString* s) {
        Value v(Tag::String);
        v.payload_.string = s;
        return v;
    }
    static Value name(NameId id) {
        Value v(Tag::Name);
        v.payload_.bits = id;
        return v;
    }
    static Value object(ESClass* o) {
        Value v(Tag::Object);
        v.payload_.object = o;
        return v;
    }
    static Value internal(GcCell* cell) {
        Value v(Tag::Internal);
        v.payload_.cell = cell;
        return v;
    }

    Tag tag() const { return Tag(tagWord_); }
    bool isUndefined() const { return tag() == Tag::Undefined; }
    bool isNull() const { return tag() == Tag::Null; }
    bool isNullish() const { return tag() == Tag::Undefined || tag() == Tag::Null; }
    bool isBoolean() const { return tag() == Tag::Boolean; }
    bool isNumber() const { return tag() == Tag::Number; }
    // True for both string representations: ESString and interned name.
    bool isString() const { return tag() == Tag::String || tag() == Tag::Name; }
    bool isStringCell() const { return tag() == Tag::String; }
    bool isName() const { return tag() == Tag::Name; }
    bool isObject() const { return tag() == Tag::Object; }
    bool isPrimitive() const { return tag() != Tag::Object; }
    // Strings and objects: the payload is a collectable cell.
    bool isCell() const { return tag() == Tag::String || tag() == Tag::Object || tag() == Tag::Internal; }

    bool asBoolean() const { return payload_.bits != 0; }
    double asNumber() const { return payload_.number; }
    ESString* asStringCell() const { return payload_.string; }
    NameId asName() const { return NameId(payload_.bits); }
    ESClass* asObject() const { return payload_.object; }
    GcCell* asCell() const { return payload_.cell; }

    // Same tag and same payload bits (not JavaScript equality).
    bool sameBits(const Value& other) const {
        return tagWord_ == other.tagWord_ && payload_.bits == other.payload_.bits;
    }

private:
    constexpr explicit Value(Tag tag) : tagWord_(uint64_t(tag)) {}

    // The 32-bit tag kept in a full word: values are written and read as
    // two whole words, which the processor forwards from store to load.
    uint64_t tagWord_ = uint64_t(Tag::Undefined);
    union Payload {
        uint64_t bits;
        bool boolean;
        double number;
        ESString* string;
        ESClass* object;
        GcCell* cell;
        NameId name;
    } payload_{0};
};

static_assert(sizeof(Value) == 16);

}  // namespace orrin::js
