/*
 * Tests the host file operations inside a scratch directory. One test chains writes, appends,
 * copies, renames and removals and reads each result back. The other checks that each failing
 * operation throws a message beginning with the operation, the path and the system's reason.
 */
#include "script/hosts/HostFiles.h"

#include "base/FileUtil.h"
#include "script/hosts/HostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orrin::hosts {
namespace {

using testing::errorOf;
using testing::ScratchDirectory;

TEST(HostFiles, TextAndBytesRoundTripThroughFiles) {
    ScratchDirectory dir;
    std::string log = dir.file("out/log.txt");
    makeDirectory(dir.file("out"));
    makeDirectory(dir.file("out"));  // existing is fine
    writeStringToFile(log, "gr\xC3\xBC\xC3\x9F\n");
    appendStringToFile(log, "second\n");
    // Appending to a file that does not exist yet creates it, through O_CREAT.
    appendStringToFile(dir.file("out/new.txt"), "created");
    EXPECT_EQ(readStringFromFile(log), "gr\xC3\xBC\xC3\x9F\nsecond\n");
    EXPECT_EQ(readStringFromFile(dir.file("out/new.txt")), "created");
    // "gr" is 2 bytes, ü and ß 2 each, the newline 1, giving 7, plus 7 for "second\n": 14, so
    // sizes count UTF-8 bytes, not characters.
    EXPECT_EQ(fileSize(log), 14u);

    writeBytesToFile(dir.file("b.bin"), {0, 255, 7});
    copyFile(dir.file("b.bin"), dir.file("c.bin"));
    renameFile(dir.file("c.bin"), dir.file("d.bin"));
    // After the rename the old name must be gone, not merely the new one present.
    EXPECT_FALSE(fileExists(dir.file("c.bin")));
    EXPECT_EQ(readBytesFromFile(dir.file("d.bin")), (std::vector<uint8_t>{0, 255, 7}));
    removeFile(dir.file("d.bin"));
    EXPECT_FALSE(fileExists(dir.file("d.bin")));
}

TEST(HostFiles, FailuresNameTheOperationThePathAndTheReason) {
    ScratchDirectory dir;
    makeDirectory(dir.file("full"));
    writeStringToFile(dir.file("full/x"), "x");
    std::string missing = dir.file("missing");
    struct Case {
        std::function<void()> operation;
        std::string message;
    } cases[] = {
        {[&] { removeFile(missing); }, "cannot remove " + missing + ": No such file or directory"},
        {[&] { removeFile(dir.file("full")); }, "cannot remove " + dir.file("full") + ": Is a directory"},
        {[&] { removeDirectory(dir.file("full")); },
         "cannot remove directory " + dir.file("full") + ": Directory not empty"},
        {[&] { fileSize(dir.file("full")); },
         "cannot get the size of " + dir.file("full") + ": Is a directory"},
        {[&] { renameFile(missing, dir.file("y")); },
         "cannot rename " + missing + " to " + dir.file("y") + ": No such"},
        {[&] { copyFile(missing, dir.file("y")); }, "cannot copy " + missing + ": No such file or directory"},
        {[&] { readStringFromFile(missing); }, "cannot read " + missing + ": No such file or directory"},
        {[&] { writeStringToFile(dir.file("no/such/dir/f"), "x"); },
         "cannot write " + dir.file("no/such/dir/f")},
        {[&] { appendStringToFile(dir.file("full"), "x"); },
         "cannot append to " + dir.file("full") + ": Is a directory"},
    };
    // StartsWith, because the rename and write cases give only a prefix of their reason, whose
    // wording comes from the system or from writeFileAtomic.
    for (const Case& c : cases) EXPECT_THAT(errorOf(c.operation), ::testing::StartsWith(c.message));
    // Neither the failed rename nor the failed copy may leave a destination file behind.
    EXPECT_FALSE(fileExists(dir.file("y")));
    // The refused removals of "full" left its contents untouched.
    EXPECT_EQ(readStringFromFile(dir.file("full/x")), "x");
}

}  // namespace
}  // namespace orrin::hosts
