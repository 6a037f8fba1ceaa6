// The atomic writer against what an output path really is: links, pipes,
// the process's own descriptors, and the mode of the file it replaces.
#include "base/FileUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <sstream>

namespace orrin {
namespace {

namespace fs = std::filesystem;

class AtomicWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/orrin-write-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Names in a directory, to show that no temporary file was left behind.
    static std::vector<std::string> listing(const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

TEST_F(AtomicWriterTest, SymbolicLinksAreWrittenThrough) {
    fs::create_directory(path("real"));
    writeFileAtomic(path("real/target.txt"), std::string("old"));
    struct Case {
        const char* link;
        const char* pointsTo;  // as stored in the link
        const char* target;    // the file that must get the content
    } cases[] = {
        {"relative", "real/target.txt", "real/target.txt"},
        {"chain", "relative", "real/target.txt"},  // a link to a link
        {"dangling", "real/new.txt", "real/new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.pointsTo, path(c.link));
        writeFileAtomic(path(c.link), std::string("new ") + c.link);
        EXPECT_TRUE(fs::is_symlink(path(c.link)));
        EXPECT_EQ(fs::read_symlink(path(c.link)), c.pointsTo);
        EXPECT_EQ(readFileText(path(c.target)), std::string("new ") + c.link);
    }
    // An absolute link, written through a stream as the archive writer does.
    fs::create_symlink(path("real/target.txt"), path("absolute"));
    AtomicFileWriter writer(path("absolute"));
    std::fputs("streamed", writer.stream());
    writer.commit();
    EXPECT_TRUE(fs::is_symlink(path("absolute")));
    EXPECT_EQ(readFileText(path("real/target.txt")), "streamed");
    EXPECT_EQ(listing(path("real")), (std::vector<std::string>{"new.txt", "target.txt"}));
}

TEST_F(AtomicWriterTest, KeepsPermissionBitsAndUsesTheUmaskForNewFiles) {
    writeFileAtomic(path("script.sh"), std::string("#!/bin/sh\n"));
    ASSERT_EQ(::chmod(path("script.sh").c_str(), 0750), 0);
    writeFileAtomic(path("script.sh"), std::string("#!/bin/sh\necho\n"));
    struct stat st {};
    ASSERT_EQ(::stat(path("script.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(fileCreationMask(), mask);
    writeFileAtomic(path("fresh.txt"), std::string("x"));
    ASSERT_EQ(::stat(path("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(AtomicWriterTest, TemporaryFileIsCloseOnExecAndRemovedWhenAbandoned) {
    writeFileAtomic(path("keep.txt"), std::string("good"));
    {
        AtomicFileWriter writer(path("keep.txt"));
        int fd = ::fileno(writer.stream());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        std::fputs("half", writer.stream());
    }
    EXPECT_EQ(readFileText(path("keep.txt")), "good");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"keep.txt"});
}

TEST_F(AtomicWriterTest, PipesAndSocketsAreWrittenDirectlyNeverReplaced) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // The reading end is opened first (without waiting for a writer), so the
    // writer's open does not block; the text fits in the pipe's buffer.
    UniqueFd reader(::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    writeFileAtomic(path("fifo"), std::string("through the pipe"));
    char buffer[64] = {};
    EXPECT_EQ(::read(reader.get(), buffer, sizeof buffer - 1), 16);
    EXPECT_STREQ(buffer, "through the pipe");
    struct stat st {};
    ASSERT_EQ(::lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"fifo"});

    // A listening local socket gets a connection.
    UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("socket").c_str());
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 1), 0);
    writeFileAtomic(path("socket"), std::string("to the socket"));
    UniqueFd peer(::accept(server.get(), nullptr, nullptr));
    char received[64] = {};
    EXPECT_EQ(::read(peer.get(), received, sizeof received - 1), 13);
    EXPECT_STREQ(received, "to the socket");
    ASSERT_EQ(::lstat(path("socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(AtomicWriterTest, DashAndDevStdoutAreTheProcessStandardOutput) {
    // Standard output is pointed at a file for the test; the writer must
    // write into that descriptor (sharing its offset), not replace anything.
    int file = ::open(path("captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    ::close(file);
    bool failed = false;
    try {
        writeFileAtomic("-", std::string("one "));
        writeFileAtomic("/dev/stdout", std::string("two "));
        writeFileAtomic("/dev/fd/1", std::string("three"));
    } catch (const HException&) {
        failed = true;
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_FALSE(failed);
    EXPECT_EQ(readFileText(path("captured")), "one two three");
}

TEST(ProcessDescriptor, NamesOfTheProcessOwnDescriptors) {
    struct Case {
        const char* path;
        int fd;
    } cases[] = {
        {"-", 1},         {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/7", 7}, {"/proc/self/fd/3", 3},
        {"/dev/fd/", -1}, {"/dev/fd/x", -1},  {"./-", -1},        {"out.bin", -1},  {"/dev/null", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(processDescriptorOf(c.path), c.fd) << c.path;
}

TEST_F(AtomicWriterTest, FailuresNameThePathAndTheStep) {
    try {
        writeFileAtomic(path("missing/dir/out.txt"), std::string("x"));
        FAIL() << "wrote into a missing directory";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(e.step(), FileWriteError::Step::Create);
        EXPECT_EQ(e.message(), "cannot write " + path("missing/dir/out.txt") + ": No such file or directory");
    }
    // Without replacing, an existing file is kept.
    writeFileAtomic(path("there"), std::string("kept"));
    int directory = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    {
        AtomicFileWriter writer(directory, "there", path("there"));
        writer.write(std::string_view("lost"));
        try {
            writer.commit(/*replaceExisting=*/false);
            FAIL() << "replaced an existing file";
        } catch (const FileWriteError& e) {
            EXPECT_EQ(e.step(), FileWriteError::Step::Exists);
        }
    }
    ::close(directory);
    EXPECT_EQ(readFileText(path("there")), "kept");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"there"});
}

// A stream that never ends (/dev/zero) is read up to a limit, then refused;
// regular files and short streams read whole.
TEST_F(AtomicWriterTest, WholeFileReadersCapStreamsThatNeverEnd) {
    try {
        readFileBytes("/dev/zero", 1 << 20);
        FAIL() << "read /dev/zero to its end";
    } catch (const HException& e) {
        EXPECT_EQ(e.message(), "cannot read /dev/zero: longer than 1048576 bytes (not a regular file)");
    }
    std::vector<uint8_t> bytes;
    errno = 0;
    EXPECT_FALSE(tryReadFile("/dev/zero", bytes, 4096));
    EXPECT_EQ(errno, EFBIG);
    ByteBuffer buffer;
    EXPECT_FALSE(tryReadFile("/dev/zero", buffer, 4096));
    // A regular file is read whole whatever the stream limit; /dev/null is
    // a stream that ends at once.
    writeFileAtomic(path("big"), std::string(10000, 'b'));
    EXPECT_EQ(readFileBytes(path("big"), 16).size(), 10000u);
    EXPECT_TRUE(readFileBytes("/dev/null", 16).empty());
}

TEST(BoundedLine, LinesAreReadUpToTheLimit) {
    std::istringstream in("one\r\n\nlast");
    std::string line;
    std::vector<std::string> lines;
    for (uint64_t n = 1; readBoundedLine(in, line, n, 8); ++n) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\r", "", "last"}));
    std::istringstream endless(std::string(9, 'x') + "\n");
    try {
        readBoundedLine(endless, line, 3, 8);
        FAIL() << "read a line past the limit";
    } catch (const HException& e) {
        EXPECT_EQ(e.message(), "line 3 is longer than 8 bytes");
    }
}

}  // namespace
}  // namespace orrin
