/*
 * Exercises PackageSourceCollector on a scratch tree that is built afresh for each test. The tests
 * cover entry naming against a base directory, sorted order, exclusion and de-duplication, the
 * skip report for links, special files and empty directories, and the refusal of paths outside the
 * base.
 */
#include "package/PackageSourceCollector.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace orrin {
namespace {

namespace fs = std::filesystem;

class PackageSourceCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/orrin-collect-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        for (const char* name : {"tree/b.txt", "tree/a/z.c", "tree/a/y.h", "other.txt"}) {
            fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
            writeFileAtomic(dir_ + "/" + name, std::string(name));
        }
        // The loop link points back at tree, so following links during the walk would never end;
        // lstat sees it as a link and it is reported instead. The fifo is a special file and gives
        // the second skipped line.
        fs::create_directory_symlink(dir_ + "/tree", dir_ + "/tree/a/loop");
        ::mkfifo((dir_ + "/tree/fifo").c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<std::string> names(const PackageSourceCollector& collector) {
        std::vector<std::string> result;
        for (auto& source : collector.sources()) result.push_back(source.entryName);
        return result;
    }

    std::string dir_;
};

TEST_F(PackageSourceCollectorTest, NamesFilesRelativeToTheBaseInSortedOrder) {
    PackageSourceCollector collector(dir_);
    collector.exclude(dir_ + "/tree/b.txt");  // as if it were the archive being written
    // The trailing slash is normalised away, so entries are named tree/... and the base check
    // still passes.
    collector.add(dir_ + "/tree/");
    collector.add(dir_ + "/./other.txt");
    collector.add(dir_ + "/tree/a/z.c");  // already collected: kept once
    // tree is walked in sorted order (a before b.txt). other.txt comes last because sources keep
    // the order of add calls, and the repeated z.c adds nothing.
    EXPECT_EQ(names(collector), (std::vector<std::string>{"tree/a/y.h", "tree/a/z.c", "other.txt"}));
    EXPECT_EQ(collector.sources()[0].diskPath, dir_ + "/tree/a/y.h");
    ASSERT_EQ(collector.skipped().size(), 2u);  // the fifo and the link to a directory

    // With tree itself as the base, adding the base is allowed and names lose the tree/ prefix;
    // b.txt appears because this collector excludes nothing.
    PackageSourceCollector fromTree(dir_ + "/tree");
    fromTree.add(dir_ + "/tree");
    EXPECT_EQ(names(fromTree), (std::vector<std::string>{"a/y.h", "a/z.c", "b.txt"}));
}

TEST_F(PackageSourceCollectorTest, LinksAndEmptyDirectoriesAreReportedNeverCopied) {
    fs::create_directories(dir_ + "/pkg/empty");
    fs::create_directories(dir_ + "/pkg/only-links");
    writeFileAtomic(dir_ + "/pkg/real.txt", std::string("real"));
    fs::create_symlink("real.txt", dir_ + "/pkg/inside-link.txt");
    fs::create_symlink(dir_ + "/other.txt", dir_ + "/pkg/only-links/outside-link.txt");
    fs::create_symlink("/nowhere", dir_ + "/pkg/broken");

    PackageSourceCollector collector(dir_ + "/pkg");
    collector.add(dir_ + "/pkg");
    collector.add(dir_ + "/pkg/inside-link.txt");  // named explicitly: still a link
    EXPECT_EQ(names(collector), std::vector<std::string>{"real.txt"});
    std::string report;
    for (const auto& line : collector.skipped()) report += line + "\n";
    const std::string link = ": symbolic link not stored (archives hold regular files only)\n";
    const std::string noFiles = ": directory not stored: it holds no regular files\n";
    // Lines follow the sorted walk: broken, empty, inside-link.txt, then only-links, whose own
    // line comes after its link's because it is written once its children are done. pkg gets no
    // line because real.txt was stored. The last line comes from the explicit add.
    EXPECT_EQ(report, dir_ + "/pkg/broken" + link + dir_ + "/pkg/empty" + noFiles + dir_ +
                          "/pkg/inside-link.txt" + link + dir_ + "/pkg/only-links/outside-link.txt" + link +
                          dir_ + "/pkg/only-links" + noFiles + dir_ + "/pkg/inside-link.txt" + link);
}

TEST_F(PackageSourceCollectorTest, RefusesPathsOutsideTheBase) {
    PackageSourceCollector collector(dir_ + "/tree");
    EXPECT_THROW(collector.add(dir_ + "/other.txt"), HException);
    // The ".." is resolved lexically before the base check, so this path lands outside tree and
    // throws even though the file exists. missing throws at the stat, before any naming.
    EXPECT_THROW(collector.add(dir_ + "/tree/../other.txt"), HException);
    EXPECT_THROW(collector.add(dir_ + "/missing"), HException);
    EXPECT_TRUE(collector.sources().empty());
}

}  // namespace
}  // namespace orrin
