/*
 * Implements the two cursor-based memory blocks. MemoryBlock copies to and from a host buffer, and
 * LazyMemoryBlock forwards every access to a TargetMemoryAccessInterface at base address plus
 * cursor. Both check fits() first, so an access that would leave the block returns false with no
 * copy, no target call and no cursor move. LazyMemoryBlock then builds and checks the 32-bit
 * target address in addressAtCursor. It transfers in chunks of at most kChunkBytes and turns a
 * refused target access, an unaligned word access or an address past 2^32 into
 * MemoryAccessException. In read and write the cursor advances only after the whole transfer
 * succeeds.
 */
#include "debug/expressions/MemoryBlock.h"

#include "debug/expressions/MemoryAccessException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace orrin {

namespace {

// Uppercase hex padded to at least eight digits, as in messages such as 0x20000FFA. The buffer has
// room for sixteen digits, the prefix and the terminator.
std::string hexAddress(std::uint64_t address) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%08llX", static_cast<unsigned long long>(address));
    return buffer;
}

// Large transfers go to the target in pieces so that a word-mode copy needs
// only a small bounce buffer.
constexpr std::size_t kChunkBytes = 1024;

}  // namespace

bool MemoryBlock::read(std::size_t count, void* destination) {
    if (!fits(count)) return false;
    // A zero-length read succeeds without touching either pointer and leaves the cursor where it
    // is.
    if (count) std::memcpy(destination, base_ + cursor_, count);
    cursor_ += count;
    return true;
}

bool MemoryBlock::write(std::size_t count, const void* source) {
    if (!fits(count)) return false;
    if (count) std::memcpy(base_ + cursor_, source, count);
    cursor_ += count;
    return true;
}

bool MemoryBlock::readString(std::size_t capacity, char* destination) {
    if (capacity == 0) return false;
    std::memset(destination, 0, capacity);
    if (cursor_ >= length_) return false;
    // One byte of capacity is kept for the terminator. For example, capacity 3 with 4 bytes left
    // in the block copies at most 2.
    std::size_t available = std::min(capacity - 1, length_ - cursor_);
    const std::uint8_t* start = base_ + cursor_;
    const void* terminator = std::memchr(start, 0, available);
    std::size_t length = terminator ? static_cast<const std::uint8_t*>(terminator) - start : available;
    std::memcpy(destination, start, length);
    // The terminator is consumed but not copied. A string cut off at the limit leaves the cursor
    // right after its last copied byte, so the next call continues from there.
    cursor_ += terminator ? length + 1 : length;
    return true;
}

std::uint32_t LazyMemoryBlock::addressAtCursor(std::size_t count) const {
    // The sum is done in 64 bits so that a base near the top plus the cursor cannot wrap. An
    // access may end exactly at 2^32: base 0xFFFFFFFC passes with count 4, but count 8 throws.
    std::uint64_t address = std::uint64_t{baseAddress_} + cursor_;
    if (address + count > (std::uint64_t{1} << 32))
        throw MemoryAccessException("memory access beyond the address space at " + hexAddress(address));
    if (mode_ == AccessMode::Words && (address % 4 != 0 || count % 4 != 0))
        throw MemoryAccessException("unaligned word access at " + hexAddress(address));
    return static_cast<std::uint32_t>(address);
}

void LazyMemoryBlock::readAt(std::uint32_t address, std::size_t count, void* destination) {
    auto* out = static_cast<std::uint8_t*>(destination);
    // This is the word-mode bounce buffer, one chunk of 256 words. In word mode every piece is a
    // multiple of 4, because addressAtCursor rejected any other count and kChunkBytes is one.
    std::uint32_t words[kChunkBytes / 4];
    for (std::size_t done = 0; done < count;) {
        std::size_t piece = std::min(kChunkBytes, count - done);
        auto at = static_cast<std::uint32_t>(address + done);
        // Byte mode reads straight into the destination; word mode reads whole words into the
        // bounce buffer and copies them out afterwards.
        bool ok = mode_ == AccessMode::Bytes
                      ? target_.readBytes(at, static_cast<std::uint32_t>(piece), out + done)
                      : target_.readUint32s(at, static_cast<std::uint32_t>(piece / 4), words);
        // Chunks before the refused one are already in the destination when this throws.
        if (!ok) throw MemoryAccessException("cannot read target memory at " + hexAddress(at));
        if (mode_ == AccessMode::Words) std::memcpy(out + done, words, piece);
        done += piece;
    }
}

bool LazyMemoryBlock::read(std::size_t count, void* destination) {
    if (!fits(count)) return false;
    // fits() runs before addressAtCursor, so an out-of-block read returns false instead of
    // throwing, even when its address would also be invalid.
    readAt(addressAtCursor(count), count, destination);
    cursor_ += count;
    return true;
}

bool LazyMemoryBlock::write(std::size_t count, const void* source) {
    if (!fits(count)) return false;
    std::uint32_t address = addressAtCursor(count);
    const auto* in = static_cast<const std::uint8_t*>(source);
    std::uint32_t words[kChunkBytes / 4];
    for (std::size_t done = 0; done < count;) {
        std::size_t piece = std::min(kChunkBytes, count - done);
        auto at = static_cast<std::uint32_t>(address + done);
        bool ok;
        if (mode_ == AccessMode::Bytes) {
            ok = target_.writeBytes(at, static_cast<std::uint32_t>(piece), in + done);
        } else {
            // The bytes are copied into the word buffer, so the source needs no 4-byte alignment
            // to be passed as uint32_t values.
            std::memcpy(words, in + done, piece);
            ok = target_.writeUint32s(at, static_cast<std::uint32_t>(piece / 4), words);
        }
        // Chunks before the refused one have already been written to the target, and the cursor
        // stays where it was.
        if (!ok) throw MemoryAccessException("cannot write target memory at " + hexAddress(at));
        done += piece;
    }
    cursor_ += count;
    return true;
}

bool LazyMemoryBlock::readString(std::size_t capacity, char* destination) {
    if (capacity == 0) return false;
    std::memset(destination, 0, capacity);
    if (cursor_ >= size_) return false;
    // Read in small pieces and stop at the terminator, so a short string in
    // a large block costs one small target access.
    std::size_t limit = std::min(capacity - 1, size_ - cursor_);
    std::size_t length = 0;
    constexpr std::size_t kPiece = 64;
    while (length < limit) {
        std::size_t piece = std::min(kPiece, limit - length);
        // Word mode rounds each piece down to whole words, and with fewer than 4 bytes left under
        // the limit the loop stops. For example, capacity 10 gives limit 9: one piece of 8, then a
        // stop.
        if (mode_ == AccessMode::Words) piece &= ~std::size_t{3};
        if (piece == 0) break;
        std::uint32_t address = addressAtCursor(piece);
        readAt(address, piece, destination + length);
        const void* terminator = std::memchr(destination + length, 0, piece);
        if (terminator) {
            std::size_t inPiece = static_cast<const char*>(terminator) - (destination + length);
            // readAt overwrote the earlier zero fill here, so the bytes after the terminator in
            // this piece are cleared again.
            std::memset(destination + length + inPiece, 0, piece - inPiece);  // bytes read past the end
            length += inPiece;
            // The cursor moves past the terminator, as it does in MemoryBlock::readString.
            cursor_ += inPiece + 1;
            return true;
        }
        length += piece;
        cursor_ += piece;
    }
    // Reached when limit bytes held no terminator; the destination's last byte is still zero from
    // the fill.
    return true;
}

}  // namespace orrin
