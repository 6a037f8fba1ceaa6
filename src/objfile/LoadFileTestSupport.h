// Scratch files for the load-file and writer tests.
#pragma once

#include "base/FileUtil.h"

#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace orrin::testing {

// A directory removed with its files when the object goes away.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/orrin-load-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "/tmp";
    }
    ~ScratchDir() {
        for (const auto& file : files_) ::unlink(file.c_str());
        ::rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = file(name);
        writeFileAtomic(path, content);
        return path;
    }
    std::string read(const std::string& path) const { return readFileText(path); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace orrin::testing
