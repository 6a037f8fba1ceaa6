// A scratch directory per test and a helper that captures HException texts.
#pragma once

#include "base/HException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace orrin::hosts::testing {

// Makes a unique directory under the system temp directory and deletes it with all its contents on
// destruction; file joins a relative name to it with a slash.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orrin-hosts-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the created path; on failure
        // path_ stays empty and the test is marked failed.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // Removal errors are ignored so the destructor never throws.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Only HException is caught; any other exception propagates, and a call that returns normally
// yields "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HException& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace orrin::hosts::testing
