#include "objfile/CodeBufferOutput.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace orrin {

// Collects output in pending_ and sends it to the file whenever it reaches 256 KiB, either through
// a file descriptor or an AtomicFileWriter. Only the first error is kept, and after it every write
// is dropped. close() flushes, commits an atomic file only if no error occurred, and returns the
// earlier result if called again.
CodeBufferOutput::CodeBufferOutput(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
    if (mode_ == Mode::Atomic) {
        try {
            atomic_ = std::make_unique<AtomicFileWriter>(path_);
        } catch (const HException& e) {
            // The writer's exception is stored instead of rethrown, which keeps the constructor
            // from throwing.
            fail(e.message());
        }
    } else {
        // The 0666 permissions are reduced by the process umask. O_TRUNC empties an existing file
        // at once, which is what Atomic mode avoids.
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd_) fail("cannot open " + path_ + ": " + std::strerror(errno));
    }
}

CodeBufferOutput::~CodeBufferOutput() {
    // Only Direct output closes here. An atomic writer that was never committed is dropped with
    // atomic_, so the target file is not replaced.
    if (mode_ == Mode::Direct) close();
}

void CodeBufferOutput::fail(const std::string& message) {
    // Later failures keep the first message, which usually names the root cause.
    if (error_.empty()) error_ = message;
}

void CodeBufferOutput::flush() {
    if (pending_.empty()) return;
    if (good() && !closed_) {
        if (atomic_) {
            try {
                atomic_->write(pending_);
            } catch (const HException& e) {
                fail(e.message());
            }
        } else if (!writeAll(fd_.get(), pending_.data(), pending_.size())) {
            fail("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }
    // The buffer is cleared even when nothing was written, so it cannot grow without bound after
    // an error.
    pending_.clear();
}

bool CodeBufferOutput::close() {
    // A second close neither flushes nor commits again; it reports the same state.
    if (closed_) return good();
    flush();
    closed_ = true;
    if (atomic_) {
        if (good()) {
            try {
                atomic_->commit();
            } catch (const HException& e) {
                fail(e.message());
            }
        }
        // The writer is released whether commit succeeded, failed or was skipped after an earlier
        // error.
        atomic_.reset();
    } else if (fd_ && !fd_.close()) {
        fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    return good();
}

}  // namespace orrin
