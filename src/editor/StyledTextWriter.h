// Writes styled text into a caller's buffer.
//
// Styles are applied lazily: setStyle() only records the wanted style, and the
// change is written just before the next character, so a parser can switch
// styles freely without leaving empty runs or repeated changes behind.
#pragma once

#include "editor/CodeEditStyles.h"

#include <cstddef>

namespace orrin {

class StyledTextWriter {
public:
    explicit StyledTextWriter(char16_t* output) : out_(output) {}

    void setStyle(int style) { wanted_ = style; }
    // The style of the text written next.
    int style() const { return wanted_; }
    // The style of the text written last.
    int writtenStyle() const { return written_; }

    void put(char16_t c) {
        flushStyle();
        *out_++ = c;
    }
    void put(const char16_t* begin, const char16_t* end) {
        if (begin == end) return;
        flushStyle();
        while (begin != end) *out_++ = *begin++;
    }
    // Writes a style change even when the style is unchanged (a line that
    // starts in a carried state states its style explicitly).
    void writeStyleNow(int style) {
        *out_++ = kStyleChange;
        *out_++ = static_cast<char16_t>(style);
        written_ = wanted_ = style;
    }
    void beginMisspelled() {
        flushStyle();
        *out_++ = kStyleChange;
        *out_++ = kMisspelledStart;
    }
    void endMisspelled() {
        *out_++ = kStyleChange;
        *out_++ = kMisspelledEnd;
    }

    char16_t* position() const { return out_; }

    // Gives the text written from `at` on the style `style`: a style change
    // written exactly at `at` is rewritten, otherwise one is inserted there.
    // The caller guarantees that no other change was written after `at`.
    void restyleFrom(char16_t* at, int style) {
        if (at + 1 < out_ && at[0] == kStyleChange) {
            at[1] = static_cast<char16_t>(style);
        } else {
            for (std::ptrdiff_t i = out_ - at; i-- > 0;) at[i + 2] = at[i];
            at[0] = kStyleChange;
            at[1] = static_cast<char16_t>(style);
            out_ += 2;
        }
        written_ = wanted_ = style;
    }

    char16_t* finish() {
        *out_++ = 0;
        return out_;
    }

private:
    void flushStyle() {
        if (wanted_ == written_) return;
        *out_++ = kStyleChange;
        *out_++ = static_cast<char16_t>(wanted_);
        written_ = wanted_;
    }

    char16_t* out_;
    int wanted_ = 0;
    int written_ = 0;
};

}  // namespace orrin
