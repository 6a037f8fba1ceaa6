// The file a CodeBuffer writes: buffered, and either written in place or
// through a temporary file that is renamed over the target on close.
#pragma once

#include "base/UniqueFd.h"

#include <memory>
#include <string>
#include <string_view>

namespace orrin {

class AtomicFileWriter;

class CodeBufferOutput {
public:
    enum class Mode {
        Direct,  // open the path itself, truncating it
        Atomic,  // write a temporary file; close() renames it into place
    };

    // Never throws: a failure to open is kept and reported by good()/error().
    CodeBufferOutput(std::string path, Mode mode);
    // Direct output is flushed and closed; atomic output that was not closed
    // is discarded, leaving any existing file untouched.
    ~CodeBufferOutput();
    CodeBufferOutput(const CodeBufferOutput&) = delete;
    CodeBufferOutput& operator=(const CodeBufferOutput&) = delete;

    void write(std::string_view text) {
        pending_.append(text);
        if (pending_.size() >= kFlushSize) flush();
    }
    // Flushes and closes (renaming an atomic output into place); false on failure.
    bool close();

    bool good() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    static constexpr size_t kFlushSize = 256 * 1024;
    void flush();
    void fail(const std::string& message);

    std::string path_;
    Mode mode_;
    UniqueFd fd_;
    std::unique_ptr<AtomicFileWriter> atomic_;
    std::string pending_;
    std::string error_;
    bool closed_ = false;
};

}  // namespace orrin
