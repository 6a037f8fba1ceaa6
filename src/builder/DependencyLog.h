// What each dependency file of a folder named when it was last read, kept in
// one file in that folder. A build that finds a dependency file unchanged
// takes its prerequisites from the log: one status call instead of an open, a
// status, a read and a close, and no parsing. A no-op build of a large
// solution spends most of its time on exactly these files.
#pragma once

#include "base/StringHash.h"

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

class DependencyLog {
public:
    // The name of the log in each folder of dependency files.
    static constexpr std::string_view kFileName = ".orrin-deps";

    // Appends the logged prerequisites of the dependency file `path` to `out`
    // when the log holds it with the identity of `status`; false otherwise.
    bool find(const std::string& path, const struct stat& status, std::vector<std::string>& out);
    // Notes what the dependency file `path`, read with `status`, names.
    void record(const std::string& path, const struct stat& status, const std::string* first,
                const std::string* last);
    // Writes every log that gained entries. A log that cannot be written is
    // left as it was: the next build reads its dependency files again.
    void save();

private:
    // When all of these are unchanged, so is the file's content: a rewrite
    // changes the status-change time, which no user can set.
    struct Identity {
        int64_t modified = 0;
        int64_t changed = 0;
        uint64_t size = 0;
        uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const struct stat& status);

    struct Entry {
        Identity identity;
        uint32_t first = 0;  // into prerequisites_
        uint32_t count = 0;
    };
    struct FolderLog {
        std::string bytes;  // the log as read; names and prerequisites point into it
        std::unordered_map<std::string_view, Entry> entries;
        bool changed = false;
    };

    FolderLog& folderLog(std::string_view folder);
    static void load(const std::string& path, FolderLog& log, std::vector<std::string_view>& prerequisites);
    std::string serialized(const FolderLog& log) const;

    std::unordered_map<std::string, std::unique_ptr<FolderLog>, StringHash, std::equal_to<>> folders_;
    // The folder asked for last: found again without hashing its name.
    const std::string* lastName_ = nullptr;
    FolderLog* last_ = nullptr;
    std::vector<std::string_view> prerequisites_;
    std::deque<std::string> recordedText_;  // what record() adds, at stable addresses
};

}  // namespace orrin
