// Whole-file reading and safe writing.
#pragma once

#include <cstdint>
#include "base/ByteBuffer.h"
#include "base/HException.h"
#include "base/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdio>
#include <ctime>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// The whole-file readers below read a regular file to its end. Anything else
// (a pipe, FIFO, terminal or device such as /dev/zero) has no length known up
// front and may never end: at most `streamLimit` bytes are taken from it, and
// a longer stream is an error (EFBIG) rather than a read until memory runs
// out. A regular file that keeps growing meets the same limit past its size.
inline constexpr size_t kMaxStreamRead = size_t(256) << 20;

// Reads a whole file; throws HException "cannot open <path>", "cannot read
// <path>" or "cannot read <path>: longer than <limit> bytes (not a regular
// file)".
std::vector<uint8_t> readFileBytes(const std::string& path, size_t streamLimit = kMaxStreamRead);
std::string readFileText(const std::string& path, size_t streamLimit = kMaxStreamRead);

// Reads a whole file into `out`; false (with errno set) when it cannot be
// opened or read.
bool tryReadFile(const std::string& path, std::vector<uint8_t>& out, size_t streamLimit = kMaxStreamRead);

// Reads a whole file into one buffer (its size is the file's). Files of
// tens of megabytes are read straight into it, without zero-filling it
// first.
bool tryReadFile(const std::string& path, ByteBuffer& out, size_t streamLimit = kMaxStreamRead);

// Reads the regular file open as `file` whole with one status and one read,
// for the many small files a build looks at; false when it is not a regular
// file, is larger than `limit` bytes or cannot be read whole. `status`
// receives the status the read was sized from.
bool readSmallRegularFile(const UniqueFd& file, std::string& out, size_t limit, struct stat& status);

// Reads one line from `in` into `line`, without its line feed; false at the
// end of the input. A line longer than `limit` bytes throws HException "line
// <number> is longer than <limit> bytes", `lineNumber` being the caller's
// count: a stream without line feeds must not grow one line without end.
inline constexpr size_t kMaxLineLength = size_t(16) << 20;
bool readBoundedLine(std::istream& in, std::string& line, uint64_t lineNumber, size_t limit = kMaxLineLength);

// Writes all of `length` bytes, retrying interrupted and partial writes.
// False (with errno set) when the descriptor refuses them.
bool writeAll(int fd, const void* data, size_t length);

// The process's file-creation mask, learned once (it is never changed
// after start-up).
mode_t fileCreationMask();

// The descriptor a path names directly: 1 for "-", /dev/stdout and
// /dev/fd/1, 2 for /dev/stderr, N for /dev/fd/N and /proc/self/fd/N;
// -1 for any other path.
int processDescriptorOf(const std::string& path);

// Failures of AtomicFileWriter: the message reads "cannot write <path>:
// <reason>"; `step` and `error` let callers with their own messages tell
// which part failed.
class FileWriteError : public HException {
public:
    enum class Step { Create, Write, SetMode, Replace, Exists };
    FileWriteError(Step step, int error, const std::string& path);
    Step step() const { return step_; }
    int error() const { return error_; }

private:
    Step step_;
    int error_;
};

// Writes the whole content of an output path as it really is:
// - "-" (and /dev/stdout, /dev/fd/N) is the process's own descriptor;
// - an existing character device, FIFO or socket is written directly;
// - anything else gets a temporary file (close-on-exec) in the directory of
//   the final target, renamed onto it on commit(), so a failure never leaves
//   a half-written file where a good one was. A symbolic link is written
//   through: the link stays and its final target gets the new content. The
//   new file keeps the permission bits of the one it replaces (a new one
//   gets 0666 & ~umask).
// If the object is destroyed without commit() the temporary file is removed,
// and so it is when SIGINT or SIGTERM ends the process meanwhile (once the
// program has called installTerminationCleanup). Throws FileWriteError.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path);
    // The file `name` in the directory open as `directoryFd` (borrowed; it
    // must outlive the writer). Whatever is at `name` is replaced, never
    // written through: for callers that walked to the directory themselves.
    // Messages name `shownPath`.
    AtomicFileWriter(int directoryFd, std::string name, std::string shownPath);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, size_t length);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // A stdio stream over the output, owned by the writer, for libraries that
    // write to a FILE*. Use either it or write(), not both.
    FILE* stream();

    // The output goes straight into a device, pipe, socket or an inherited
    // descriptor: there is nothing to rename and nothing to keep.
    bool isDirect() const { return direct_; }
    // Permission bits of the new file instead of the kept ones.
    void setMode(mode_t mode) { mode_ = mode & 07777; }
    // Access and modification time of the new file (seconds since 1970).
    void setModificationTime(int64_t seconds) { time_ = seconds; }
    // Skips the flush to disk on commit, for the many files of one operation
    // (an extraction) that a crash loses as a whole anyway.
    void skipSync() { sync_ = false; }
    // Puts the file in place. Without `replaceExisting`, a file that exists
    // by then is left alone and the commit fails with Step::Exists.
    void commit(bool replaceExisting = true);
    // Finishes the file as commit() does (mode, contents on disk, closed)
    // but leaves it under its temporary name; a later commit() only renames.
    // For outputs that must all be written before any replaces its old file.
    void finish();
    // Finishes the temporary file (mode, time, contents on disk, closed)
    // without putting it in place and hands its name, in the writer's
    // directory, to the caller, who then renames it (renameWithin) or removes
    // it. For callers that put many files in place together.
    std::string finishTemporary();
    const std::string& path() const { return path_; }

private:
    void finishFile();
    [[noreturn]] void fail(FileWriteError::Step step, int error);
    void discard();

    std::string path_;      // as given, for messages
    UniqueFd directory_;    // the target's directory, when opened here
    int directoryFd_ = -1;  // the directory the temporary file is in
    std::string name_;      // the target's name in that directory
    std::string temporary_;
    UniqueFd fd_;
    FILE* stream_ = nullptr;
    std::optional<mode_t> mode_;
    std::optional<int64_t> time_;
    bool sync_ = true;
    bool direct_ = false;
    bool finished_ = false;
    int tracked_ = -1;  // its slot in the list a termination signal cleans up
};

// Removes the temporary files of every AtomicFileWriter not yet committed or
// discarded. Async-signal-safe: for a handler of a signal that ends the
// process (see installTerminationCleanup in base/Process.h).
void removeUnfinishedTemporaries() noexcept;

// Renames `from` onto `to` in the directory open as `directoryFd`. Without
// `replaceExisting`, an existing `to` is kept and the call fails with EEXIST.
// False with errno set on failure.
bool renameWithin(int directoryFd, const std::string& from, const std::string& to, bool replaceExisting);

// writeFileAtomic: the whole of `data` through an AtomicFileWriter.
void writeFileAtomic(const std::string& path, std::string_view data);
void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data);
// The same without the flush to disk, for the intermediate files of a build
// step (lists, scripts, temporary objects) that the step makes again after
// a crash: still replaced whole, never half-written.
void writeIntermediateFile(const std::string& path, std::string_view data);
void writeIntermediateFile(const std::string& path, std::span<const uint8_t> data);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Modification time in nanoseconds since the epoch; -1 when the file is missing.
int64_t fileModificationTime(const std::string& path);
// The same from a status already read.
int64_t modificationTimeOf(const struct stat& status);
// Directory part of a path ("." when there is none) and the last component.
std::string directoryOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// Joins with "/" unless `name` is absolute.
std::string joinPath(const std::string& dir, const std::string& name);
// Removes "." components, resolves ".." against the preceding component and
// collapses repeated "/" without touching the file system ("a/./b/../c" ->
// "a/c"). Leading ".." of a relative path are kept.
std::string cleanPath(const std::string& path);
// Creates a directory and its parents; throws HException on failure.
void makeDirectories(const std::string& path);

}  // namespace orrin
