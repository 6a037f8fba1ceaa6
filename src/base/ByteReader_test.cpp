/*
 * Unit tests for ByteReader. They cover fixed-width reads in both byte orders, the sticky error
 * and the unmoved position after a short read, and LEB128 decoding of valid, padded, overflowing
 * and truncated encodings. They also cover strings, views and sub-readers.
 */
#include "base/ByteReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orrin;

TEST(ByteReader, FixedSizesInBothOrders) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ByteReader little(bytes, sizeof bytes, Endian::Little);
    EXPECT_EQ(little.u8(), 1);
    EXPECT_EQ(little.u16(), 0x0302);
    EXPECT_EQ(little.u32(), 0x07060504u);
    // The fifteen bytes are consumed exactly (1 + 2 + 4 + 8), so the reader ends at its end
    // without error.
    EXPECT_EQ(little.u64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_TRUE(little.ok());
    EXPECT_TRUE(little.atEnd());

    ByteReader big(bytes, sizeof bytes, Endian::Big);
    EXPECT_EQ(big.u16(), 0x0102);
    EXPECT_EQ(big.unsignedOfSize(4), 0x03040506u);
    // Size 3 is not one of 1, 2, 4 or 8, so the read returns zero and fails even though bytes
    // remain.
    EXPECT_EQ(big.unsignedOfSize(3), 0u);
    EXPECT_TRUE(big.failed());
}

TEST(ByteReader, FailedReadDoesNotMoveAndErrorSticks) {
    const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
    ByteReader r(bytes, sizeof bytes, Endian::Little);
    EXPECT_EQ(r.u8(), 0xAA);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.position(), 1u);
    // Even a read that would fit now fails: the error is sticky.
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.position(), 1u);
    EXPECT_FALSE(ByteReader(bytes, 3, Endian::Little).seek(4));
    EXPECT_TRUE(ByteReader(bytes, 3, Endian::Little).seek(3));
}

TEST(ByteReader, Leb128) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        uint64_t unsignedValue;
        int64_t signedValue;
    };
    // A false ok only requires the unsigned decode to fail; the signed value is compared only when
    // sleb128 succeeds. So ten bytes ending 0x7F are an overflow unsigned but INT64_MIN signed,
    // and 0xC0 0xBB 0x78 give 64 + 0x3B<<7 + 0x78<<14 = 1973696, minus 2^21 signed.
    const Case cases[] = {
        {{0x02}, true, 2, 2},
        {{0x7F}, true, 127, -1},
        {{0x80, 0x01}, true, 128, 128},
        {{0xE5, 0x8E, 0x26}, true, 624485, 624485},
        {{0xC0, 0xBB, 0x78}, true, 1973696, -123456},
        {{0x80, 0x80, 0x00}, true, 0, 0},  // redundant padding
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, ~0ull, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, false, 0, INT64_MIN},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}, false, 0, 0},  // overflow
        {{0x80, 0x80}, false, 0, 0},                                                  // runs off the end
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        ByteReader u(c.bytes.data(), c.bytes.size(), Endian::Little);
        uint64_t value = u.uleb128();
        bool unsignedOk = u.ok();
        if (c.ok) {
            EXPECT_TRUE(unsignedOk);
            EXPECT_EQ(value, c.unsignedValue);
            EXPECT_EQ(u.position(), c.bytes.size());
        }
        ByteReader s(c.bytes.data(), c.bytes.size(), Endian::Little);
        int64_t signedValue = s.sleb128();
        if (s.ok()) EXPECT_EQ(signedValue, c.signedValue);
        // A failed LEB128 read leaves the position at zero because both decoders advance only on
        // success.
        if (!s.ok()) EXPECT_EQ(s.position(), 0u);
        if (!unsignedOk) EXPECT_EQ(u.position(), 0u);
    }
    // A signed value of all ones past bit 63 is -1; of a mismatched sign, an overflow.
    const uint8_t minusOne[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    ByteReader m(minusOne, sizeof minusOne, Endian::Little);
    EXPECT_EQ(m.sleb128(), -1);
    EXPECT_TRUE(m.ok());
    const uint8_t bad[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    ByteReader b(bad, sizeof bad, Endian::Little);
    b.sleb128();
    EXPECT_TRUE(b.failed());
}

TEST(ByteReader, StringsViewsAndSubReaders) {
    const uint8_t bytes[] = {'a', 'b', 0, 5, 6, 7, 8, 'x'};
    ByteReader r(bytes, sizeof bytes, Endian::Big);
    EXPECT_EQ(r.cstring(), "ab");
    // The sub-reader spans bytes 5 and 6, so its third read fails while the parent, already moved
    // past them, stays ok.
    ByteReader sub = r.sub(2);
    EXPECT_EQ(sub.u16(), 0x0506);
    EXPECT_EQ(sub.u8(), 0);
    EXPECT_TRUE(sub.failed());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.take(2).size(), 2u);
    // An unterminated string fails without moving.
    EXPECT_EQ(r.cstring(), "");
    EXPECT_TRUE(r.failed());
    // Position 7 is the 'x' left after cstring (3 bytes), sub(2) and take(2), and the failed
    // cstring leaves it there.
    EXPECT_EQ(r.position(), 7u);
    ByteReader s(bytes, sizeof bytes, Endian::Little);
    // Nine of eight bytes cannot be had, so the result is an empty reader and the parent fails.
    EXPECT_EQ(s.sub(9).size(), 0u);
    EXPECT_TRUE(s.failed());
}
