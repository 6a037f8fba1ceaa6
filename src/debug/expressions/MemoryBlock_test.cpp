/*
 * Tests MemoryBlock and LazyMemoryBlock with GoogleTest. FakeTarget models target memory as a
 * 4096-byte host array at 0x20000000. It logs each access as its name, offset from base and length
 * or word count, and refuses accesses outside the array. Tests can therefore check both the data
 * moved and exactly which target calls a block makes. The cases cover bounds handling, string
 * reading, chunking, word-mode transfers and which failures throw MemoryAccessException.
 */
#include "debug/expressions/MemoryBlock.h"
#include "debug/expressions/MemoryAccessException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orrin {
namespace {

TEST(MemoryBlockTest, ReadsAndWritesInsideTheBufferOnly) {
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryBlock block(bytes, sizeof bytes);
    std::uint8_t out[4] = {};
    // Offsets 2..4 hold 3, 4 and 5, and the cursor ends at 5.
    block.seek(2);
    ASSERT_TRUE(block.read(3, out));
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(block.position(), 5u);

    // The cursor is at 5, and 5 plus 4 exceeds the 8-byte buffer; the position check that follows
    // shows the cursor did not move.
    EXPECT_FALSE(block.read(4, out));  // would leave the buffer: ignored
    EXPECT_EQ(block.position(), 5u);
    const std::uint8_t patch[3] = {0xA, 0xB, 0xC};
    // This writes offsets 5..7 and moves the cursor to 8, the end, so even a one-byte write then
    // fails.
    EXPECT_TRUE(block.write(3, patch));
    EXPECT_FALSE(block.write(1, patch));
    EXPECT_EQ(bytes[7], 0xC);

    block.rewind();
    block.skip(SIZE_MAX);  // a huge skip must not wrap back into the buffer
    EXPECT_FALSE(block.read(1, out));
    // A cursor past the end fails the first condition of fits().
    block.seek(100);
    EXPECT_FALSE(block.write(1, patch));
}

TEST(MemoryBlockTest, ReadStringZeroFillsAndStopsAtTerminatorOrEnd) {
    char text[] = "ab\0cdef";  // 8 bytes with the final NUL
    // The length of 7 leaves out the final NUL, so the third string ends at the block's end with
    // no terminator.
    MemoryBlock block(reinterpret_cast<std::uint8_t*>(text), 7);
    char out[6];
    std::memset(out, 'x', sizeof out);
    // Capacity 6 allows five bytes, but the NUL at offset 2 ends the string first.
    ASSERT_TRUE(block.readString(sizeof out, out));
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(block.position(), 3u);  // past the terminator
    // From offset 3 only two bytes fit, so the string is read unterminated and the cursor stops at
    // 5.
    ASSERT_TRUE(block.readString(3, out));
    EXPECT_STREQ(out, "cd");  // capacity 3 leaves room for the terminator
    ASSERT_TRUE(block.readString(sizeof out, out));
    EXPECT_STREQ(out, "ef");  // unterminated at the end of the buffer
    // The cursor is at 7, the end, so the call fails but still zero-fills out first.
    EXPECT_FALSE(block.readString(sizeof out, out));
    EXPECT_EQ(out[0], '\0');
}

// Target memory as a host array at a base address; records the accesses and
// refuses any beyond its extent.
class FakeTarget : public TargetMemoryAccessInterface {
public:
    std::uint32_t base = 0x20000000;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(4096);
    std::vector<std::string> calls;

    // The length is 64-bit, so a word count times 4 cannot overflow. An address below base fails
    // on the first test.
    bool inside(std::uint32_t address, std::uint64_t length) const {
        return address >= base && address - base + length <= memory.size();
    }
    bool writeBytes(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) override {
        calls.push_back("writeBytes " + std::to_string(address - base) + " " + std::to_string(length));
        if (!inside(address, length)) return false;
        std::memcpy(&memory[address - base], data, length);
        return true;
    }
    bool readBytes(std::uint32_t address, std::uint32_t length, std::uint8_t* data) override {
        calls.push_back("readBytes " + std::to_string(address - base) + " " + std::to_string(length));
        if (!inside(address, length)) return false;
        std::memcpy(data, &memory[address - base], length);
        return true;
    }
    bool writeUint32s(std::uint32_t address, std::uint32_t count, const std::uint32_t* values) override {
        calls.push_back("writeUint32s " + std::to_string(address - base) + " " + std::to_string(count));
        if (!inside(address, 4ull * count)) return false;
        std::memcpy(&memory[address - base], values, 4ull * count);
        return true;
    }
    bool readUint32s(std::uint32_t address, std::uint32_t count, std::uint32_t* values) override {
        calls.push_back("readUint32s " + std::to_string(address - base) + " " + std::to_string(count));
        if (!inside(address, 4ull * count)) return false;
        std::memcpy(values, &memory[address - base], 4ull * count);
        return true;
    }
};

TEST(LazyMemoryBlockTest, EachAccessGoesToTheTargetAtBasePlusCursor) {
    FakeTarget target;
    // Each byte holds its own offset modulo 256, so every value read shows where it came from.
    for (std::size_t i = 0; i < target.memory.size(); ++i) target.memory[i] = static_cast<std::uint8_t>(i);
    // The block starts 16 bytes into the fake memory, and skip(2) makes the first access offset
    // 18.
    LazyMemoryBlock bytes(target, target.base + 16, 64);
    std::uint8_t out[4];
    bytes.skip(2);
    ASSERT_TRUE(bytes.read(2, out));
    EXPECT_EQ(out[0], 18);
    ASSERT_TRUE(bytes.write(2, out));
    EXPECT_EQ(bytes.position(), 6u);
    // The cursor is at 6 with 58 bytes left. fits() rejects this before any target call, as the
    // recorded call list confirms.
    EXPECT_FALSE(bytes.read(64, out));  // beyond the block: ignored, no target access

    LazyMemoryBlock words(target, target.base + 32, 16, LazyMemoryBlock::AccessMode::Words);
    std::uint32_t word = 0;
    // Offset 4 into a block at base + 32 is target offset 36, which is word aligned.
    words.seek(4);
    ASSERT_TRUE(words.read(4, &word));
    EXPECT_EQ(word, 0x27262524u);  // host-order word of bytes 36..39
    ASSERT_TRUE(words.write(4, &word));

    EXPECT_EQ(target.calls, (std::vector<std::string>{"readBytes 18 2", "writeBytes 20 2", "readUint32s 36 1",
                                                      "writeUint32s 40 1"}));
    // The word read from offsets 36..39 was written back at 40. Byte order is kept both ways, so
    // byte 40 now holds 0x24, the old value of byte 36.
    EXPECT_EQ(target.memory[40], 0x24);
}

TEST(LazyMemoryBlockTest, LargeTransfersGoInPiecesAndWordModeBouncesThroughWords) {
    FakeTarget target;
    std::vector<std::uint8_t> data(3000);
    // Multiplying by 7 makes neighbouring bytes differ, so a chunk copied to the wrong place would
    // show up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    LazyMemoryBlock words(target, target.base, 3000, LazyMemoryBlock::AccessMode::Words);
    // The 3000 bytes go as whole words in chunks of 1024, 1024 and 952 bytes, that is 256, 256 and
    // 238 words.
    ASSERT_TRUE(words.write(data.size(), data.data()));
    std::vector<std::uint8_t> back(data.size());
    words.rewind();
    ASSERT_TRUE(words.read(back.size(), back.data()));
    EXPECT_EQ(back, data);
    EXPECT_EQ(target.calls.size(), 6u);  // 1024 + 1024 + 952 bytes each way
}

TEST(LazyMemoryBlockTest, FailuresAreMemoryAccessExceptions) {
    FakeTarget target;
    std::uint8_t out[8];
    // The block starts 6 bytes before the end of FakeTarget's memory, so an 8-byte access passes
    // the block check but is refused by the target.
    LazyMemoryBlock outside(target, target.base + 4090, 16);
    try {
        outside.read(8, out);
        ADD_FAILURE();
    } catch (const MemoryAccessException& e) {
        // The message holds the absolute address, 0x20000000 + 4090.
        EXPECT_STREQ(e.what(), "cannot read target memory at 0x20000FFA");
    }
    EXPECT_THROW(outside.write(8, out), MemoryAccessException);

    LazyMemoryBlock words(target, target.base + 2, 16, LazyMemoryBlock::AccessMode::Words);
    // This is rejected in addressAtCursor before any target call is made.
    EXPECT_THROW(words.read(4, out), MemoryAccessException);  // unaligned address
    LazyMemoryBlock aligned(target, target.base, 16, LazyMemoryBlock::AccessMode::Words);
    EXPECT_THROW(aligned.read(3, out), MemoryAccessException);  // not whole words

    LazyMemoryBlock top(target, 0xFFFFFFFC, 16);
    // 0xFFFFFFFC + 8 exceeds 2^32, so this throws before the target is asked.
    EXPECT_THROW(top.read(8, out), MemoryAccessException);  // past the 32-bit address space
    EXPECT_TRUE(target.calls.size() == 2);                  // the two refused byte accesses only
}

TEST(LazyMemoryBlockTest, ReadStringStopsAtTheTerminator) {
    FakeTarget target;
    std::memcpy(&target.memory[100], "hello\0world", 12);
    // Block size 2000 and capacity 300 give a limit of 299, but the first 64-byte piece already
    // holds the terminator.
    LazyMemoryBlock block(target, target.base + 100, 2000);
    char out[300];
    ASSERT_TRUE(block.readString(sizeof out, out));
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(block.position(), 6u);
    // After the 64-byte read, out[6] onward held the bytes of the second word; they are cleared
    // from the terminator on.
    EXPECT_EQ(out[7], '\0');  // bytes read past the terminator are cleared
    EXPECT_EQ(target.calls, (std::vector<std::string>{"readBytes 100 64"}));
}

}  // namespace
}  // namespace orrin
