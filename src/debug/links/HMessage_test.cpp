/*
 * Google Test cases for HMessage. They cover byte order on a view of a caller's vector, a cursor
 * round trip of mixed fields and a string, and accesses past the end. A table of variable-length
 * integer decodings follows, then dispatch of derived forms through an overridden virtual offset
 * form.
 */
#include "debug/links/HMessage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orrin;

TEST(HMessage, Uint16BothOrders) {
    std::vector<uint8_t> bytes{0x12, 0x34};
    // Not owned: the vector keeps the memory, and the message never frees it.
    HMessage m(bytes.data(), bytes.size(), false);
    uint16_t value = 0;
    EXPECT_EQ(m.getUint16At(0, value, Endian::Little), 2u);
    // Little-endian takes the first byte as the low one: 0x12 | 0x34 << 8.
    EXPECT_EQ(value, 0x3412);
    EXPECT_EQ(m.getUint16At(0, value, Endian::Big), 2u);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(m.cursor(), 0u);
}

TEST(HMessage, CursorFormsRoundTrip) {
    HMessage m(32);
    EXPECT_EQ(m.putUint32(0xDEADBEEF, Endian::Big), 4u);
    EXPECT_EQ(m.putInt16(-2, Endian::Little), 2u);
    EXPECT_EQ(m.putInt8(-3), 1u);
    EXPECT_EQ(m.putString("abc"), 4u);
    // 4 + 2 + 1 + 4 ("abc" plus its NUL) = 11.
    EXPECT_EQ(m.cursor(), 11u);
    m.setDataLength(11);

    m.seek(0);
    uint32_t u32;
    int16_t i16;
    int8_t i8;
    std::string text;
    EXPECT_EQ(m.getUint32(u32, Endian::Big), 4u);
    EXPECT_EQ(m.getInt16(i16, Endian::Little), 2u);
    EXPECT_EQ(m.getInt8(i8), 1u);
    EXPECT_EQ(m.getString(text), 4u);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i8, -3);
    EXPECT_EQ(text, "abc");
    // Big-endian order puts the most significant byte first.
    EXPECT_EQ(m.buffer()[0], 0xDE);

    m.seek(-1);
    // seek(-1) goes to the data length set above, 11, not to the buffer size of 32.
    EXPECT_EQ(m.cursor(), 11u);
}

TEST(HMessage, AccessPastTheEndHandlesNothing) {
    HMessage m(3);
    uint32_t value = 7;
    // Three bytes cannot hold four, so nothing is written.
    EXPECT_EQ(m.putUint32At(0, 1, Endian::Little), 0u);
    EXPECT_EQ(m.getUint32At(0, value, Endian::Little), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(m.putString("abc"), 0u);
    // The failed cursor forms leave the cursor at 0, so the putBytes below writes from offset 0
    // and fills all three bytes.
    EXPECT_EQ(m.cursor(), 0u);
    uint8_t byte;
    // size_t(-1) lies past the end, and fits rejects it without wrapping.
    EXPECT_EQ(m.getUint8At(size_t(-1), byte), 0u);
    std::string text;
    m.putBytes(reinterpret_cast<const uint8_t*>("xyz"), 3);
    EXPECT_EQ(m.getStringAt(0, text), 0u) << "no NUL before the end";
}

TEST(HMessage, VariableLengthIntegers) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t length;
        uint32_t unsignedValue;
        int32_t signedValue;
    };
    // Worked cases: 0x40 is 64 unsigned, and bit 6 makes it 64 - 128 = -64 signed. In {0x80, 0x80,
    // 0x40}, 0x40 << 14 = 0x100000, sign-extended from 21 bits. The five-byte case stops after
    // four bytes, all with the continuation bit, and ignores the 0x01.
    const Case cases[] = {
        {{0x00}, 1, 0, 0},
        {{0x7F}, 1, 127, -1},
        {{0x3F}, 1, 63, 63},
        {{0x40}, 1, 64, -64},
        {{0x80, 0x01}, 2, 128, 128},
        {{0xFF, 0x7F}, 2, 16383, -1},
        {{0x80, 0x80, 0x40}, 3, 0x100000, 0x100000 - (1 << 21)},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 0x0FFFFFFF, -1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFF, 0x7FFFFFFF},
        {{0x80, 0x80, 0x80, 0x80, 0x01}, 4, 0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        HMessage m(bytes.data(), bytes.size(), false);
        uint32_t u;
        int32_t s;
        EXPECT_EQ(m.getVarUintAt(0, u), c.length);
        EXPECT_EQ(u, c.unsignedValue);
        EXPECT_EQ(m.getVarIntAt(0, s), c.length);
        EXPECT_EQ(s, c.signedValue);
    }
    std::vector<uint8_t> truncated{0x80};
    HMessage m(truncated.data(), truncated.size(), false);
    uint32_t u;
    EXPECT_EQ(m.getVarUint(u), 0u);
    // A truncated sequence handles nothing, so the cursor stays put.
    EXPECT_EQ(m.cursor(), 0u);
    EXPECT_EQ(m.putVarUint(5), 0u) << "writing is not supported";
}

// A subclass that changes one offset form changes the forms built on it.
TEST(HMessage, DerivedFormsGoThroughTheVirtualTable) {
    class Doubling : public HMessage {
    public:
        using HMessage::HMessage;
        size_t getUint32At(size_t offset, uint32_t& value, Endian order) override {
            size_t n = HMessage::getUint32At(offset, value, order);
            value *= 2;
            return n;
        }
    };
    Doubling m(8);
    m.putUint32At(0, 21, Endian::Little);
    int32_t value;
    // getInt32 goes through getInt32At to getSignedAt, which calls getUint32At through a member
    // pointer that dispatches to the override: 21 doubled is 42.
    EXPECT_EQ(m.getInt32(value, Endian::Little), 4u);
    EXPECT_EQ(value, 42);
}
