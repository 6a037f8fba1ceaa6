// An immutable string of 16-bit code units, allocated on the heap. Make one
// with ESContext::newString.
//
// Most strings keep their characters inline, in the same allocation. A long
// string made by concatenation instead shares an append buffer: when the
// left operand ends exactly where its buffer's written part ends and the
// buffer has room, the right operand is copied behind it and the result is a
// new header over the longer prefix. Nobody else can see characters past a
// string's own length, so every string still reads as immutable, and `s += x`
// in a loop costs amortised constant time per character appended.
#pragma once

#include "script/javascript/Heap.h"

#include <cstdint>
#include <string_view>

namespace orrin::js {

class ESString final : public GcCell {
public:
    std::u16string_view view() const { return {chars_, length_}; }
    uint32_t length() const { return length_; }
    char16_t at(uint32_t i) const { return chars_[i]; }
    const char16_t* data() const { return chars_; }
    // Cached hash of the characters (computed on first use).
    size_t hash() const;

    // The longest string, in code units.
    static constexpr size_t kMaxLength = size_t(1) << 30;

    // Allocates a string cell in `heap`; use ESContext::newString instead.
    static ESString* create(Heap& heap, std::u16string_view text);
    // `left` + `right` through an append buffer (see above): `leftCell` is
    // the string cell `left` views, or null when `left` is not one. The
    // result must not exceed kMaxLength.
    static ESString* concat(Heap& heap, ESString* leftCell, std::u16string_view left,
                            std::u16string_view right);

    void trace(Tracer& tracer) override;

private:
    class Buffer;
    ESString(const char16_t* chars, uint32_t length, Buffer* buffer)
        : chars_(chars), length_(length), buffer_(buffer) {}
    const char16_t* chars_;  // inline after the object, or the buffer's
    uint32_t length_;
    mutable uint32_t hash_ = 0;
    mutable bool hashed_ = false;
    Buffer* buffer_;  // the shared append buffer, or null
};

}  // namespace orrin::js
