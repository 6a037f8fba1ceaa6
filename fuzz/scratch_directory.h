// The scratch directory of a fuzz target that needs its input as a file:
// made once per process under $TMPDIR (else /tmp) and removed with
// everything in it when the process exits, so replays in the test run and
// long fuzzing sessions leave nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orrin::fuzz {

class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orrin-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The path of `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process's one scratch directory.
inline const ScratchDirectory& scratchDirectory() {
    static const ScratchDirectory directory;
    return directory;
}

}  // namespace orrin::fuzz
