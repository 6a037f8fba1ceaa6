// Memory blocks over a host buffer and over target memory.
#pragma once

#include "debug/expressions/MemoryBlockInterface.h"
#include "debug/expressions/TargetMemoryAccessInterface.h"

#include <cstddef>
#include <cstdint>

namespace orrin {

// A block over a host buffer (not owned). Reads and writes that would leave
// the buffer are ignored.
class MemoryBlock : public MemoryBlockInterface {
public:
    MemoryBlock(std::uint8_t* base, std::size_t length) : base_(base), length_(length) {}
    std::size_t size() const override { return length_; }
    std::size_t position() const override { return cursor_; }
    void seek(std::size_t offset) override { cursor_ = offset; }
    void rewind() override { cursor_ = 0; }
    void skip(std::size_t count) override {
        cursor_ = count > SIZE_MAX - cursor_ ? SIZE_MAX : cursor_ + count;
    }
    bool read(std::size_t count, void* destination) override;
    bool write(std::size_t count, const void* source) override;
    bool readString(std::size_t capacity, char* destination) override;

private:
    bool fits(std::size_t count) const { return cursor_ <= length_ && count <= length_ - cursor_; }
    std::uint8_t* base_;
    std::size_t length_;
    std::size_t cursor_ = 0;
};

// A block over target memory from a base address: each read or write goes to
// the target at base + cursor and advances the cursor. Accesses beyond the
// block's size are ignored like those of MemoryBlock; a refused target access
// throws MemoryAccessException.
class LazyMemoryBlock : public MemoryBlockInterface {
public:
    enum class AccessMode {
        Bytes,  // readBytes / writeBytes
        Words,  // readUint32s / writeUint32s; offsets and counts must be multiples of 4
    };

    LazyMemoryBlock(TargetMemoryAccessInterface& target, std::uint32_t baseAddress, std::size_t size,
                    AccessMode mode = AccessMode::Bytes)
        : target_(target), baseAddress_(baseAddress), size_(size), mode_(mode) {}
    std::size_t size() const override { return size_; }
    std::size_t position() const override { return cursor_; }
    void seek(std::size_t offset) override { cursor_ = offset; }
    void rewind() override { cursor_ = 0; }
    void skip(std::size_t count) override {
        cursor_ = count > SIZE_MAX - cursor_ ? SIZE_MAX : cursor_ + count;
    }
    bool read(std::size_t count, void* destination) override;
    bool write(std::size_t count, const void* source) override;
    bool readString(std::size_t capacity, char* destination) override;
    AccessMode mode() const { return mode_; }

private:
    bool fits(std::size_t count) const { return cursor_ <= size_ && count <= size_ - cursor_; }
    std::uint32_t addressAtCursor(std::size_t count) const;
    void readAt(std::uint32_t address, std::size_t count, void* destination);
    TargetMemoryAccessInterface& target_;
    std::uint32_t baseAddress_;
    std::size_t size_;
    AccessMode mode_;
    std::size_t cursor_ = 0;
};

}  // namespace orrin
