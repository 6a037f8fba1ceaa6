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
    static char* copy(char* to, std::string_view text) {
        if (!text.empty()) std::memcpy(to, text.data(), text.size());
        return to + text.size();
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
    static constexpr size_t kSize = size_t(1) << 20;
    TextSink sink_;
    std::unique_ptr<char[]> buffer_;
    char* next_;
};

}  // namespace orrin::mkres
