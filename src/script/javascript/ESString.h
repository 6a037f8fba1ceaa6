// An immutable string of 16-bit code units, allocated on the heap with its
// characters stored inline. Make one with ESContext::newString.
#pragma once

#include "script/javascript/Heap.h"

#include <cstdint>
#include <string_view>

namespace orrin::js {

class ESString final : public GcCell {
public:
    std::u16string_view view() const { return {data(), length_}; }
    uint32_t length() const { return length_; }
    char16_t at(uint32_t i) const { return data()[i]; }
    const char16_t* data() const { return reinterpret_cast<const char16_t*>(this + 1); }
    // Cached hash of the characters (computed on first use).
    size_t hash() const;

    // Allocates a string cell in `heap`; use ESContext::newString instead.
    static ESString* create(Heap& heap, std::u16string_view text);

private:
    explicit ESString(uint32_t length) : length_(length) {}
    uint32_t length_;
    mutable uint32_t hash_ = 0;
    mutable bool hashed_ = false;
    // The characters follow the object in the same allocation.
};

}  // namespace orrin::js
