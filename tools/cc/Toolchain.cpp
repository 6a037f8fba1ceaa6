#include "Toolchain.h"

#include "CcError.h"

#include <unistd.h>
#include <cstdlib>

namespace orrin::cc {
namespace {

bool isExecutable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (isExecutable(dir + "/" + name)) return dir;
        start = end + 1;
    }
    return {};
}

Toolchain::Toolchain(std::string prefix, std::string directory)
    : prefix_(std::move(prefix)), directory_(std::move(directory)) {
    while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

std::string Toolchain::program(const std::string& name) const {
    std::string file = prefix_ + name;
    if (!directory_.empty()) {
        // The default directory is the studio's own, which need not hold a
        // tool chain: fall back to PATH when neither place has the program.
        for (const std::string& dir : {directory_ + "/bin", directory_})
            if (isExecutable(dir + "/" + file)) return dir + "/" + file;
    }
    return file;
}

bool Toolchain::available() const {
    std::string gcc = program("gcc");
    return gcc.find('/') != std::string::npos ? isExecutable(gcc) : !findInPath(gcc).empty();
}

void Toolchain::requireCompiler() const {
    if (!available())
        throw CcError(prefix_ +
                      "gcc not found: install the GNU Arm tool chain or set build_toolchain_directory "
                      "(cc -toolchain-directory=DIR)");
}

}  // namespace orrin::cc
