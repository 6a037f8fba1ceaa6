// The Array object: dense element storage plus `length` with the ECMA length
// rules (writing index >= length raises it; setting length lower deletes the
// elements past it). Indexes far past the dense part (sparse writes) are kept
// as ordinary properties named by their decimal text, so `a[4000000000] = 1`
// does not allocate 4 billion slots.
#pragma once

#include "script/javascript/ESClass.h"

#include <utility>
#include <vector>

namespace orrin::js {

class ESArray final : public ESClass {
public:
    // Use ESContext::newArray, which supplies Array.prototype.
    explicit ESArray(ESClass* prototype);

    uint32_t length() const { return length_; }
    // Sets `length`, deleting elements at and past the new length.
    void setLength(ESContext& cx, uint32_t length);

    // Element access with holes and sparse indexes handled: a missing
    // element reads as undefined (through the prototype chain, as ECMA says).
    Value getIndex(ESContext& cx, uint32_t index) override;
    void putIndex(ESContext& cx, uint32_t index, Value value) override;
    bool hasIndex(ESContext& cx, uint32_t index);
    bool deleteIndex(ESContext& cx, uint32_t index);

    // Appends at `length` (Array.prototype.push); returns the new length.
    uint32_t push(ESContext& cx, Value value);

    // Fast path: element i of the dense part (i < denseSize()), or nullptr
    // for a hole. Valid until the array is next modified.
    uint32_t denseSize() const { return uint32_t(dense_.size()); }
    const Value* denseAt(uint32_t i) const {
        const Value& v = dense_[i];
        return v.tag() == Tag::Internal ? nullptr : &v;
    }
    // True when every index below length is a present dense element: the
    // built-ins may then work on elements() directly.
    bool isPacked() const { return holes_ == 0 && dense_.size() == length_; }
    const std::vector<Value>& elements() const { return dense_; }
    // Replaces all elements (length becomes values.size()); for sort, slice,
    // concat and reverse building their result in C++.
    void assign(ESContext& cx, std::vector<Value> values);

    // The present own elements below `end` in index order, read from the
    // dense part and the sparse indexes: costs what the array holds, not
    // its length.
    void presentElements(ESContext& cx, uint32_t end, std::vector<std::pair<uint32_t, Value>>& out) const;
    // Far more indexes below `length` than present elements: walk those
    // (presentElements) rather than every index.
    bool isSparse() const { return length_ > dense_.size() + kSparseWalk; }
    // True when a hole reads as undefined: no object on the prototype chain
    // has an element (or could compute one).
    bool holesReadUndefined(ESContext& cx) const;
    // Replaces every element by `elements` (index order, all below
    // `length`) and sets the length; for methods that move elements.
    void replaceElements(ESContext& cx, const std::vector<std::pair<uint32_t, Value>>& elements,
                         uint32_t length);

    Value get(ESContext& cx, NameId name) override;
    void put(ESContext& cx, NameId name, Value value) override;
    bool hasProperty(ESContext& cx, NameId name) override;
    bool deleteProperty(ESContext& cx, NameId name) override;
    void ownEnumerableKeys(ESContext& cx, std::vector<Value>& keys) override;
    void trace(Tracer& tracer) override;
    size_t externalBytes() const override;

private:
    friend class Machine;
    static constexpr uint32_t kSparseWalk = 4096;
    void growDense(ESContext& cx, size_t newSize);
    void absorbSparse(ESContext& cx);

    std::vector<Value> dense_;  // holes are Tag::Internal with a null cell
    uint32_t length_ = 0;
    uint32_t holes_ = 0;
    bool hasSparse_ = false;  // some indexes live in the property table
};

}  // namespace orrin::js
