// Writes archive entries below a destination directory without ever writing
// outside it: entry names that are absolute or climb with "..", and paths
// that would pass through a symbolic link leading out of the destination,
// are refused. Each file is written to a temporary name and renamed into
// place, so a failed extraction never destroys the file it would replace.
#pragma once

#include "base/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orrin {

class ExtractionDirectory {
public:
    // Creates the destination (and its parents) when it does not exist.
    explicit ExtractionDirectory(std::string destination);
    ~ExtractionDirectory();
    ExtractionDirectory(const ExtractionDirectory&) = delete;
    ExtractionDirectory& operator=(const ExtractionDirectory&) = delete;

    // Writes `bytes` to destination/name with the given mode bits (mask
    // 0xe1ff) and modification time (seconds since 1970). Throws HException.
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t mode,
                   int64_t modificationTime, bool overwrite);
    // The same in two steps, for many files that appear together: each is
    // written under a temporary name beside its destination, and commit()
    // renames them all into place in the order staged. Destroyed before a
    // successful commit() (a later entry failed, the archive proved damaged),
    // the object removes the staged files and the directories it created.
    void stageFile(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t mode,
                   int64_t modificationTime, bool overwrite);
    void commit();
    // Provides the next `count` bytes of the file being staged, or throws:
    // fills all of them at `buffer` and returns it, or returns where they
    // already are in memory (valid until the next call).
    using Source = std::function<const uint8_t*(uint8_t* buffer, size_t count)>;
    // Stages a file of `size` bytes drawn from `source` piece by piece, so
    // that a large entry never sits in memory whole.
    void stageFile(const std::string& name, uint64_t size, const Source& source, uint32_t mode,
                   int64_t modificationTime, bool overwrite);

    // The components of a safe entry name, or an HException for a name that
    // could escape the destination or names no file.
    static std::vector<std::string> splitEntryName(const std::string& name);

private:
    // An open descriptor of the directory holding the entry, creating the
    // missing directories on the way.
    int openParent(const std::string& name, const std::vector<std::string>& parts, const std::string& target);
    // Opens (creating it when missing) the directory `parts[level]` in the
    // open directory `directoryFd`, whose real path is `realSoFar`, which it
    // advances. Returns the new descriptor.
    int openLevel(int directoryFd, const std::vector<std::string>& parts, size_t level,
                  std::string& realSoFar, const std::string& name, const std::string& target);
    bool isInsideDestination(const std::string& path) const;

    std::string destination_;
    std::string realDestination_;
    UniqueFd destinationFd_;
    // The directories of the previous entry's path, open from the
    // destination down: the next entry opens only the levels where its path
    // differs (entries come in tree order, so that is usually none or one).
    // Only the upper levels are kept, so a deep name costs few descriptors;
    // below them the previous entry's parent alone is kept.
    struct OpenDirectory {
        std::string name;
        std::string realPath;
        UniqueFd fd;
    };
    static constexpr size_t kKeptLevels = 32;
    std::vector<OpenDirectory> openPath_;
    std::string deepParent_;  // its components joined with "/", or empty
    UniqueFd deepParentFd_;

    struct Staged {
        std::string name;
        std::vector<std::string> parts;
        std::string target;     // for messages
        std::string temporary;  // in the parent directory
        bool overwrite;
    };
    std::vector<Staged> staged_;
    std::vector<uint8_t> piece_;  // reused between files
    size_t committed_ = 0;        // staged files already renamed into place
    // Taken back when the extraction fails.
    std::vector<std::string> createdDirectories_;  // relative to the destination
    bool createdDestination_ = false;
    bool complete_ = false;  // until commit() succeeds
};

}  // namespace orrin
