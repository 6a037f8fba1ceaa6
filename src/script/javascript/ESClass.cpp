/*
 * Implements the script object's own property table and the default behaviour of its virtual
 * operations. Properties sit in a vector in insertion order; past eight entries an open-addressed,
 * linear-probed index maps each NameId to its position in that vector, and the index is rebuilt
 * whenever positions shift or it would become more than half full. get and hasProperty walk the
 * prototype chain through these tables directly, handing off to an ancestor's virtual as soon as
 * that ancestor has special properties. Index access reuses decimal names that the context has
 * already interned.
 */
#include "script/javascript/ESClass.h"

#include "script/javascript/ESContext.h"

#include <algorithm>

namespace orrin::js {

namespace {

// Up to this many properties a lookup scans the vector; the hash index exists only above it.
constexpr size_t kLinearLookupLimit = 8;
constexpr uint32_t kEmptySlot = UINT32_MAX;

// The mask is capacity minus one with a power-of-two capacity, so the slot always falls in [0,
// capacity).
inline uint32_t slotFor(NameId name, uint32_t mask) {
    return (name * 2654435761u) & mask;
}

}  // namespace

ESClass::ESClass(ESClass* prototype, const char* className, ObjectKind kind)
    : prototype_(prototype), className_(className), kind_(kind) {}

ESClass::~ESClass() = default;

// --- own property table ----------------------------------------------------

int64_t ESClass::indexOf(NameId name) const {
    if (!index_) {
        for (size_t i = 0, n = properties_.size(); i < n; ++i)
            if (properties_[i].name == name) return int64_t(i);
        return -1;
    }
    uint32_t mask = indexCapacity_ - 1;
    // Probing always ends, because capacity is kept at least twice the entry count, which leaves
    // an empty slot to stop on.
    for (uint32_t slot = slotFor(name, mask);; slot = (slot + 1) & mask) {
        uint32_t at = index_[slot];
        if (at == kEmptySlot) return -1;
        // Slots can collide, so the stored position is confirmed by comparing names.
        if (properties_[at].name == name) return at;
    }
}

Property* ESClass::findOwn(NameId name) {
    int64_t i = indexOf(name);
    return i < 0 ? nullptr : &properties_[size_t(i)];
}

const Property* ESClass::findOwn(NameId name) const {
    int64_t i = indexOf(name);
    return i < 0 ? nullptr : &properties_[size_t(i)];
}

void ESClass::rebuildIndex() {
    // Shrinking back to eight or fewer entries drops the index, and lookups go linear again.
    if (properties_.size() <= kLinearLookupLimit) {
        index_.reset();
        indexCapacity_ = 0;
        return;
    }
    // Example: 9 properties need at least 18 slots, so capacity doubles from 16 to 32.
    uint32_t capacity = 16;
    while (capacity < properties_.size() * 2) capacity *= 2;
    index_ = std::make_unique<uint32_t[]>(capacity);
    std::fill_n(index_.get(), capacity, kEmptySlot);
    indexCapacity_ = capacity;
    uint32_t mask = capacity - 1;
    for (uint32_t i = 0; i < properties_.size(); ++i) {
        uint32_t slot = slotFor(properties_[i].name, mask);
        while (index_[slot] != kEmptySlot) slot = (slot + 1) & mask;
        index_[slot] = i;
    }
}

void ESClass::defineOwn(NameId name, Value value, uint32_t attributes) {
    // Replacing in place keeps the property's original for-in position.
    if (Property* p = findOwn(name)) {
        p->value = value;
        p->attributes = attributes;
        return;
    }
    properties_.push_back({name, attributes, value});
    if (properties_.size() <= kLinearLookupLimit) return;
    // The ninth property builds the index; with 32 slots, the seventeenth (17*2 > 32) rebuilds it
    // at 64.
    if (!index_ || properties_.size() * 2 > indexCapacity_) {
        rebuildIndex();
        return;
    }
    // There is room for one more entry, so the new position is probed in without a rebuild.
    uint32_t mask = indexCapacity_ - 1;
    uint32_t slot = slotFor(name, mask);
    while (index_[slot] != kEmptySlot) slot = (slot + 1) & mask;
    index_[slot] = uint32_t(properties_.size() - 1);
}

bool ESClass::removeOwn(NameId name) {
    int64_t i = indexOf(name);
    if (i < 0) return false;
    // Erasing shifts every later position down by one, so the whole index has to be rebuilt.
    properties_.erase(properties_.begin() + i);
    rebuildIndex();
    return true;
}

// Counts vector capacity rather than size, because that is what is actually allocated.
size_t ESClass::externalBytes() const {
    return properties_.capacity() * sizeof(Property) + indexCapacity_ * sizeof(uint32_t);
}

// --- the virtual operations ------------------------------------------------

Value ESClass::get(ESContext& cx, NameId name) {
    // Starts at this object's own table; an ancestor with special properties answers through its
    // own virtual get, so its special properties are not skipped. A missing name ends as
    // undefined.
    for (ESClass* o = this;;) {
        if (const Property* p = o->findOwn(name)) return p->value;
        o = o->prototype_;
        if (!o) return Value();
        if (o->specialProperties_) return o->get(cx, name);
    }
}

bool ESClass::hasProperty(ESContext& cx, NameId name) {
    for (ESClass* o = this;;) {
        if (o->findOwn(name)) return true;
        o = o->prototype_;
        if (!o) return false;
        if (o->specialProperties_) return o->hasProperty(cx, name);
    }
}

// Only the nearest inherited property with this name decides, so a writable one shadows a
// read-only one further up.
bool ESClass::inheritsReadOnly(NameId name) const {
    for (const ESClass* o = prototype_; o; o = o->prototype_)
        if (const Property* p = o->findOwn(name)) return (p->attributes & kReadOnly) != 0;
    return false;
}

void ESClass::put(ESContext& cx, NameId name, Value value) {
    (void)cx;
    if (Property* p = findOwn(name)) {
        if (!(p->attributes & kReadOnly)) p->value = value;
        return;
    }
    // A read-only inherited property also blocks creating an own property that would shadow it.
    if (prototype_ && inheritsReadOnly(name)) return;
    defineOwn(name, value, 0);
}

bool ESClass::deleteProperty(ESContext& cx, NameId name) {
    (void)cx;
    const Property* p = findOwn(name);
    // Deleting an absent property counts as success.
    if (!p) return true;
    if (p->attributes & kDontDelete) return false;
    removeOwn(name);
    return true;
}

Value ESClass::getIndex(ESContext& cx, uint32_t index) {
    NameId name;
    // findIndexName only finds names that already exist, so it never interns anything.
    if (cx.findIndexName(index, name)) return get(cx, name);
    // No object has a property of a name never made: only arrays and
    // special objects on the chain can answer. Reading the holes of a huge
    // array must not intern a name for every index.
    for (ESClass* o = this; o; o = o->prototype_) {
        // The receiver itself is skipped here, since an array receiver answers through its own
        // override.
        if (o != this && o->isArray()) return o->getIndex(cx, index);
        if (o->specialProperties_) return o->get(cx, cx.indexName(index));
    }
    return Value();
}

void ESClass::putIndex(ESContext& cx, uint32_t index, Value value) {
    // Unlike reads, a write interns the decimal name.
    put(cx, cx.indexName(index), value);
}

Value ESClass::defaultValue(ESContext& cx, PreferredType hint) {
    NameId first = cx.common().valueOf, second = cx.common().toString;
    // For a String hint toString is tried first. A non-callable member, or a call that returns an
    // object, moves on to the next method.
    if (hint == PreferredType::String) std::swap(first, second);
    for (NameId method : {first, second}) {
        Value f = get(cx, method);
        if (!ESContext::isCallable(f)) continue;
        Value result = cx.call(f, Value::object(this), std::span<const Value>());
        if (result.isPrimitive()) return result;
    }
    cx.throwTypeError("type error: no default value");
}

Value ESClass::callMethod(ESContext&, const MethodDescriptor&, Value, const Arguments&) {
    return Value();
}

ESClass* ESClass::construct(ESContext& cx, const MethodDescriptor&, const Arguments&) {
    cx.throwTypeError("bad signature in builtin construct");
}

void ESClass::initClass(ESContext&, ESClass*) {}

void ESClass::ownEnumerableKeys(ESContext&, std::vector<Value>& keys) {
    // Keys follow insertion order.
    for (const Property& p : properties_)
        if (!(p.attributes & kDontEnum)) keys.push_back(Value::name(p.name));
}

void ESClass::trace(Tracer& tracer) {
    // Names are not marked here; only the prototype and the values are.
    tracer.mark(prototype_);
    for (const Property& p : properties_) tracer.mark(p.value);
}

}  // namespace orrin::js
