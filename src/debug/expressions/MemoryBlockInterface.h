// A cursor over bytes: the contents of an object the debugger is looking at,
// either copied to the host or still in target memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrin {

class MemoryBlockInterface {
public:
    virtual ~MemoryBlockInterface() = default;
    virtual std::size_t size() const = 0;
    virtual std::size_t position() const = 0;
    virtual void seek(std::size_t offset) = 0;
    virtual void rewind() = 0;
    virtual void skip(std::size_t count) = 0;
    // Each returns false, and changes nothing, when the access would leave
    // the block.
    virtual bool read(std::size_t count, void* destination) = 0;
    virtual bool write(std::size_t count, const void* source) = 0;
    // Reads a NUL-terminated string of at most capacity - 1 bytes into
    // destination, which is zero-filled first (so always terminated); the
    // cursor moves past the string and its terminator.
    virtual bool readString(std::size_t capacity, char* destination) = 0;
};

}  // namespace orrin
