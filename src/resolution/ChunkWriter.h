// Text gathered in a buffer of its own and handed on a megabyte at a time:
// a million lines are written through a pointer, each with one check for
// room, rather than piece by piece into a growing string.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

namespace orrin::mkres {

// Receives an output's text piece by piece.
using TextSink = std::function<void(std::string_view)>;

class ChunkWriter {
public:
    // The buffer is not cleared: a short text touches only the pages it fills.
    explicit ChunkWriter(TextSink sink)
        : sink_(std::move(sink)),
          buffer_(std::make_unique_for_overwrite<char[]>(kSize)),
          next_(buffer_.get()) {}

    // A pointer to at least `length` free bytes (flushing first if need be),
    // or null when `length` exceeds the buffer (then write with put()).
    char* room(size_t length) {
        if (length > size_t(buffer_.get() + kSize - next_)) flush();
        return length <= kSize ? next_ : nullptr;
    }
    // Ends the bytes written after room() at `to`.
    void advance(char* to) { next_ = to; }
    // Most pieces (words, names, numbers) are short: up to 32 bytes are
    // moved in two fixed-size pieces that may overlap, not by a call.
    static char* copy(char* to, std::string_view text) {
        const char* from = text.data();
        const size_t n = text.size();
        if (n >= 16 && n <= 32) {
            move<16>(to, from);
            move<16>(to + n - 16, from + n - 16);
        } else if (n >= 8 && n < 16) {
            move<8>(to, from);
            move<8>(to + n - 8, from + n - 8);
        } else if (n >= 4 && n < 8) {
            move<4>(to, from);
            move<4>(to + n - 4, from + n - 4);
        } else if (n > 32) {
            std::memcpy(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
        return to + n;
    }

    void put(std::string_view text) {
        if (char* o = room(text.size())) {
            next_ = copy(o, text);
        } else {
            sink_(text);  // larger than the whole buffer: straight through
        }
    }
    // The pieces one after the other, with one check for room.
    void put(std::initializer_list<std::string_view> pieces) {
        size_t length = 0;
        for (std::string_view piece : pieces) length += piece.size();
        char* o = room(length);
        if (o == nullptr) {
            for (std::string_view piece : pieces) put(piece);
            return;
        }
        for (std::string_view piece : pieces) o = copy(o, piece);
        next_ = o;
    }

    void flush() {
        if (next_ != buffer_.get()) sink_(std::string_view(buffer_.get(), size_t(next_ - buffer_.get())));
        next_ = buffer_.get();
    }

private:
    // `size` bytes through a register-sized copy: loaded whole before stored.
    template <size_t size>
    static void move(char* to, const char* from) {
        char piece[size];
        std::memcpy(piece, from, size);
        std::memcpy(to, piece, size);
    }

    static constexpr size_t kSize = size_t(1) << 20;
    TextSink sink_;
    std::unique_ptr<char[]> buffer_;
    char* next_;
};

}  // namespace orrin::mkres
