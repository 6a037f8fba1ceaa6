#include "objfile/CodeBufferOutput.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orrin {

CodeBufferOutput::CodeBufferOutput(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
    if (mode_ == Mode::Atomic) {
        try {
            atomic_ = std::make_unique<AtomicFileWriter>(path_);
        } catch (const HException& e) {
            fail(e.message());
        }
    } else {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("cannot open " + path_ + ": " + std::strerror(errno));
    }
}

CodeBufferOutput::~CodeBufferOutput() {
    if (mode_ == Mode::Direct) close();
}

void CodeBufferOutput::fail(const std::string& message) {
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
        } else {
            const char* p = pending_.data();
            size_t left = pending_.size();
            while (left > 0) {
                ssize_t n = ::write(fd_, p, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail("cannot write " + path_ + ": " + std::strerror(errno));
                    break;
                }
                p += n;
                left -= size_t(n);
            }
        }
    }
    pending_.clear();
}

bool CodeBufferOutput::close() {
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
        atomic_.reset();
    } else if (fd_ >= 0) {
        if (::close(fd_) != 0) fail("cannot write " + path_ + ": " + std::strerror(errno));
        fd_ = -1;
    }
    return good();
}

}  // namespace orrin
