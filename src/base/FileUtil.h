// Whole-file reading and safe writing.
#pragma once

#include <cstdint>
#include "base/ByteBuffer.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// Reads a whole file; throws HException "cannot open <path>" or
// "cannot read <path>".
std::vector<uint8_t> readFileBytes(const std::string& path);
std::string readFileText(const std::string& path);

// Reads a whole file into `out`; false when it cannot be opened or read.
bool tryReadFile(const std::string& path, std::vector<uint8_t>& out);

// Reads a whole file into one buffer (its size is the file's). Files of
// tens of megabytes are read straight into it, without zero-filling it
// first.
bool tryReadFile(const std::string& path, ByteBuffer& out);

// Writes `data` to a temporary file in the same directory and renames it over
// `path`, so a failure never leaves a half-written file where a good one was.
// Throws HException "cannot write <path>: <reason>" on failure.
void writeFileAtomic(const std::string& path, std::string_view data);
void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data);

// Collects output for a file and renames it into place on commit(); if the
// object is destroyed without commit() the temporary file is removed.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, size_t length);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void commit();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
};

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Modification time in nanoseconds since the epoch; -1 when the file is missing.
int64_t fileModificationTime(const std::string& path);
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
