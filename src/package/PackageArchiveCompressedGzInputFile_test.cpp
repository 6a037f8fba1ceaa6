#include "package/PackageArchiveCompressedGzInputFile.h"

#include "base/HException.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orrin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t size) {
    Bytes bytes(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeats among noise: both literals and matches in the stream.
        bytes[i] = (i / 64) % 3 == 0 ? uint8_t(i / 64) : uint8_t(x >> 24);
    }
    return bytes;
}

Bytes compressed(const Bytes& data) {
    uLongf length = compressBound(data.size());
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), data.size(), 6), Z_OK);
    out.resize(length);
    return out;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary file holding `prefix`, `stream` and `trailing`, positioned at
// the stream.
File fileWith(const Bytes& prefix, const Bytes& stream, const char* trailing = "") {
    File file(std::tmpfile());
    if (!prefix.empty()) std::fwrite(prefix.data(), 1, prefix.size(), file.get());
    std::fwrite(stream.data(), 1, stream.size(), file.get());
    std::fputs(trailing, file.get());
    std::fflush(file.get());
    std::fseek(file.get(), long(prefix.size()), SEEK_SET);
    return file;
}

Bytes readAll(PackageArchiveIOFileInterface& input, size_t piece = 65536) {
    Bytes all, buffer(piece);
    while (size_t got = input.read(buffer.data(), piece))
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    return all;
}

// A stream about to be read through is decompressed in one call when the
// announced size holds it; afterwards reads, seeks (back to the start too)
// and the end check behave exactly as the piecewise reader's.
TEST(PackageArchiveCompressedGzInputFileTest, WholeStreamReadsAsThePiecewiseOne) {
    const Bytes data = pattern(300000);
    File file = fileWith(Bytes(7, 0xAA), compressed(data), "bytes after the stream are no part of it");
    PackageArchiveCompressedGzInputFile input(file.get());
    Bytes head(1000);
    ASSERT_EQ(input.read(head.data(), head.size()), head.size());
    input.expectWholeRead(data.size());
    ASSERT_TRUE(input.isWhole());
    Bytes all = head, rest = readAll(input);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, data);
    input.seek(10);
    Bytes again(50);
    ASSERT_EQ(input.read(again.data(), again.size()), again.size());
    EXPECT_EQ(again, Bytes(data.begin() + 10, data.begin() + 60));
    // Bytes held whole are handed out in place, never past the end.
    const uint8_t* inPlace = input.readInPlace(100);
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(Bytes(inPlace, inPlace + 100), Bytes(data.begin() + 60, data.begin() + 160));
    EXPECT_EQ(input.position(), 160u);
    EXPECT_EQ(input.readInPlace(data.size()), nullptr);
    EXPECT_EQ(input.position(), 160u);
    EXPECT_NO_THROW(input.verifyToEnd());
    EXPECT_EQ(input.position(), data.size());
}

// Wherever the whole stream cannot be had, the piecewise reader carries on
// from where it was and reports as it always did.
TEST(PackageArchiveCompressedGzInputFileTest, FallsBackToThePiecewiseReader) {
    const Bytes data = pattern(200000);
    const Bytes good = compressed(data);
    Bytes badCheck = good;
    badCheck.back() ^= 0x01;  // the Adler-32 of the data
    Bytes cut(good.begin(), good.end() - 100);
    struct Case {
        std::string name;
        Bytes stream;
        uint64_t announced;
        std::string error;  // empty: every byte is delivered
    };
    const std::vector<Case> cases = {
        {"announced too small", good, data.size() - 1, ""},
        {"announced beyond the limit", good, PackageArchiveCompressedGzInputFile::kWholeStreamLimit + 1, ""},
        {"damaged check value", badCheck, data.size(), "error decompressing stream"},
        {"stream cut short", cut, data.size(), "error reading stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File file = fileWith({}, c.stream);
        PackageArchiveCompressedGzInputFile input(file.get());
        input.expectWholeRead(c.announced);
        EXPECT_FALSE(input.isWhole());
        EXPECT_EQ(input.readInPlace(1), nullptr);
        if (c.error.empty()) {
            EXPECT_EQ(readAll(input), data);
            continue;
        }
        try {
            readAll(input);
            ADD_FAILURE() << "no error";
        } catch (const HException& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }

    // A pipe has no size to read ahead by.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (size_t done = 0; done < good.size();) {
            ssize_t n = ::write(fds[1], good.data() + done, good.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fds[1]);
    });
    File pipe(::fdopen(fds[0], "rb"));
    PackageArchiveCompressedGzInputFile input(pipe.get());
    input.expectWholeRead(data.size());
    EXPECT_FALSE(input.isWhole());
    EXPECT_EQ(readAll(input), data);
    writer.join();
}

}  // namespace
}  // namespace orrin
