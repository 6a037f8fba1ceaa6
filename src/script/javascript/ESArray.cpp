/*
 * Stores array elements in two places. `dense_` is a vector of values in which holes are
 * Internal-tagged values, and `holes_` counts them. Indices far beyond it become sparse own
 * properties named by index, and `hasSparse_` records that any may exist. `length_` is kept on its
 * own and can exceed both. Writes that land near the dense end grow it and pull matching sparse
 * entries in. Any growth of vector capacity is reported to the heap as external allocation.
 */
#include "script/javascript/ESArray.h"

#include "script/javascript/ESContext.h"

#include <algorithm>

namespace orrin::js {

namespace {

// `isHole` checks only the tag, so any Internal value stored in `dense_` reads as a hole.
const Value kHole = Value::internal(nullptr);

inline bool isHole(const Value& v) {
    return v.tag() == Tag::Internal;
}

// Writes this far past the dense part still extend it; further ones are
// stored as sparse properties.
constexpr uint32_t kDenseSlack = 1024;

}  // namespace

ESArray::ESArray(ESClass* prototype) : ESClass(prototype, "Array", ObjectKind::Array) {
    setHasSpecialProperties();
}

void ESArray::growDense(ESContext& cx, size_t newSize) {
    size_t before = dense_.capacity();
    // All new slots start as holes, so growing from 3 to 10 adds 7 to `holes_`.
    holes_ += uint32_t(newSize - dense_.size());
    dense_.resize(newSize, kHole);
    if (dense_.capacity() > before)
        cx.heap().noteExternalAllocation((dense_.capacity() - before) * sizeof(Value));
}

Value ESArray::getIndex(ESContext& cx, uint32_t index) {
    if (index < dense_.size()) {
        const Value& v = dense_[index];
        if (!isHole(v)) return v;
    } else if (hasSparse_) {
        NameId name;
        if (cx.findIndexName(index, name))
            if (const Property* p = findOwn(name)) return p->value;
    }
    // Holes and missing indices continue up the prototype chain, ending in the default `Value`
    // when there is no prototype.
    return prototype() ? prototype()->getIndex(cx, index) : Value();
}

void ESArray::putIndex(ESContext& cx, uint32_t index, Value value) {
    if (index < dense_.size()) {
        Value& slot = dense_[index];
        if (isHole(slot)) --holes_;
        slot = value;
        return;
    }
    // 2^32-1 is the one uint32 that is not an array index, so it becomes a plain named property
    // and leaves `length_` alone.
    if (index == UINT32_MAX) {  // not an array index: an ordinary property
        ESClass::put(cx, cx.indexName(index), value);
        return;
    }
    size_t size = dense_.size();
    // The dense part grows when the write is at most 1024 past its end or when the index is below
    // twice its size. On an empty array, index 500 grows it to 501 with 500 holes. At size 2000,
    // index 3500 also grows it. On an empty array, index 5000 goes sparse.
    if (index - size <= kDenseSlack || index < size * 2) {
        growDense(cx, size_t(index) + 1);
        dense_[index] = value;
        // The slot just written was counted as a hole by `growDense`.
        --holes_;
        if (hasSparse_) absorbSparse(cx);
    } else {
        defineOwn(cx.indexName(index), value, 0);
        hasSparse_ = true;
    }
    if (index >= length_) length_ = index + 1;
}

// Sparse entries that now fall inside the dense part move into it.
void ESArray::absorbSparse(ESContext& cx) {
    // Names are collected first and removed afterwards, so the property list is not changed while
    // it is being iterated.
    std::vector<NameId> moved;
    for (const Property& p : ownProperties()) {
        uint32_t i;
        if (cx.nameToArrayIndex(p.name, i) && i < dense_.size()) {
            if (isHole(dense_[i])) --holes_;
            dense_[i] = p.value;
            moved.push_back(p.name);
        }
    }
    for (NameId name : moved) removeOwn(name);
}

bool ESArray::hasIndex(ESContext& cx, uint32_t index) {
    if (index < dense_.size()) return !isHole(dense_[index]);
    if (!hasSparse_) return false;
    NameId name;
    return cx.findIndexName(index, name) && findOwn(name);
}

bool ESArray::deleteIndex(ESContext& cx, uint32_t index) {
    if (index < dense_.size()) {
        if (!isHole(dense_[index])) {
            dense_[index] = kHole;
            ++holes_;
        }
        // Deleting inside the dense part never shrinks it; the slot only becomes a hole. Deleting
        // a missing index also reports success.
        return true;
    }
    NameId name;
    if (hasSparse_ && cx.findIndexName(index, name)) removeOwn(name);
    return true;
}

uint32_t ESArray::push(ESContext& cx, Value value) {
    // The fast path needs no sparse elements at or past `length_` and leaves room for the
    // incremented length to stay a valid length.
    if (length_ == dense_.size() && length_ < UINT32_MAX - 1) {
        size_t before = dense_.capacity();
        dense_.push_back(value);
        if (dense_.capacity() > before)
            cx.heap().noteExternalAllocation((dense_.capacity() - before) * sizeof(Value));
        return ++length_;
    }
    if (length_ == UINT32_MAX) cx.throwRangeError("bad length in array constructor");
    putIndex(cx, length_, value);
    return length_;
}

void ESArray::setLength(ESContext& cx, uint32_t length) {
    if (length < length_) {
        // Truncation drops the dense tail, first uncounting the holes in it, and removes sparse
        // entries at or past the new length. Raising the length adds no storage.
        if (length < dense_.size()) {
            for (size_t i = length; i < dense_.size(); ++i)
                if (isHole(dense_[i])) --holes_;
            dense_.resize(length);
        }
        if (hasSparse_) {
            removeOwnWhere([&](const Property& p) {
                uint32_t i;
                return cx.nameToArrayIndex(p.name, i) && i >= length;
            });
        }
    }
    length_ = length;
}

void ESArray::assign(ESContext& cx, std::vector<Value> values) {
    // Clearing the length first removes any sparse index properties, so none survive alongside the
    // new dense part.
    if (hasSparse_) {
        setLength(cx, 0);
        hasSparse_ = false;
    }
    size_t before = dense_.capacity();
    dense_ = std::move(values);
    if (dense_.capacity() > before)
        cx.heap().noteExternalAllocation((dense_.capacity() - before) * sizeof(Value));
    holes_ = 0;
    for (const Value& v : dense_)
        if (isHole(v)) ++holes_;
    // The result has no sparse part, so its length equals the vector size.
    length_ = uint32_t(dense_.size());
}

void ESArray::presentElements(ESContext& cx, uint32_t end,
                              std::vector<std::pair<uint32_t, Value>>& out) const {
    out.clear();
    // Dense entries come out in index order. Sparse ones all lie at or past the dense part and are
    // sorted afterwards, so the whole output ends up in ascending index order below `end`.
    uint32_t dense = uint32_t(std::min<size_t>(end, dense_.size()));
    for (uint32_t i = 0; i < dense; ++i)
        if (!isHole(dense_[i])) out.emplace_back(i, dense_[i]);
    if (!hasSparse_) return;
    size_t first = out.size();
    for (const Property& p : ownProperties()) {
        uint32_t i;
        if (cx.nameToArrayIndex(p.name, i) && i >= dense && i < end) out.emplace_back(i, p.value);
    }
    std::sort(out.begin() + std::ptrdiff_t(first), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

// True only when no prototype can supply an element: every array prototype has length 0, and every
// other prototype has no special properties and no index-named own properties.
bool ESArray::holesReadUndefined(ESContext& cx) const {
    for (const ESClass* o = prototype(); o; o = o->prototype()) {
        if (o->isArray()) {
            if (static_cast<const ESArray*>(o)->length() != 0) return false;
            continue;
        }
        if (o->hasSpecialProperties()) return false;
        for (const Property& p : o->ownProperties()) {
            uint32_t i;
            if (cx.nameToArrayIndex(p.name, i)) return false;
        }
    }
    return true;
}

void ESArray::replaceElements(ESContext& cx, const std::vector<std::pair<uint32_t, Value>>& elements,
                              uint32_t length) {
    setLength(cx, 0);
    hasSparse_ = false;
    // The leading elements that fill about one index in two go into a dense
    // part sized once; the rest, in index order, each lie beyond every
    // sparse one, so nothing needs absorbing.
    size_t denseCount = 0;
    for (size_t k = 0; k < elements.size(); ++k)
        if (elements[k].first <= 2 * k + kDenseSlack) denseCount = k + 1;
    if (denseCount > 0) growDense(cx, size_t(elements[denseCount - 1].first) + 1);
    for (size_t k = 0; k < elements.size(); ++k) {
        const auto& [index, value] = elements[k];
        if (k < denseCount) {
            dense_[index] = value;
            --holes_;
        } else {
            putIndex(cx, index, value);
        }
    }
    // The caller's length overrides whatever the writes left, and may lie past the last element.
    length_ = length;
}

Value ESArray::get(ESContext& cx, NameId name) {
    if (name == cx.common().length) return Value::number(length_);
    uint32_t index;
    if (cx.nameToArrayIndex(name, index)) return getIndex(cx, index);
    return ESClass::get(cx, name);
}

void ESArray::put(ESContext& cx, NameId name, Value value) {
    if (name == cx.common().length) {
        double d = cx.toNumber(value);
        uint32_t n = cx.toUint32(Value::number(d));
        // The value must convert to a uint32 unchanged: 3.5 gives 3 and -1 gives 4294967295, so
        // both throw a RangeError.
        if (double(n) != d) cx.throwRangeError("bad length in array constructor");
        setLength(cx, n);
        return;
    }
    uint32_t index;
    if (cx.nameToArrayIndex(name, index)) {
        putIndex(cx, index, value);
        return;
    }
    ESClass::put(cx, name, value);
}

bool ESArray::hasProperty(ESContext& cx, NameId name) {
    if (name == cx.common().length) return true;
    uint32_t index;
    if (cx.nameToArrayIndex(name, index) && hasIndex(cx, index)) return true;
    return ESClass::hasProperty(cx, name);
}

bool ESArray::deleteProperty(ESContext& cx, NameId name) {
    // `length` can never be deleted. Indices outside the dense part are deleted as ordinary
    // properties, which is where sparse entries live.
    if (name == cx.common().length) return false;
    uint32_t index;
    if (cx.nameToArrayIndex(name, index) && index < dense_.size()) return deleteIndex(cx, index);
    return ESClass::deleteProperty(cx, name);
}

void ESArray::ownEnumerableKeys(ESContext& cx, std::vector<Value>& keys) {
    // Dense indices come first as number strings, then the base class adds the other own keys,
    // sparse indices included.
    for (uint32_t i = 0; i < dense_.size(); ++i)
        if (!isHole(dense_[i])) keys.push_back(cx.numberToStringValue(i));
    ESClass::ownEnumerableKeys(cx, keys);
}

void ESArray::trace(Tracer& tracer) {
    ESClass::trace(tracer);
    // Holes are marked too; their tag is Internal with a null payload.
    for (const Value& v : dense_) tracer.mark(v);
}

size_t ESArray::externalBytes() const {
    return ESClass::externalBytes() + dense_.capacity() * sizeof(Value);
}

}  // namespace orrin::js
