#include "OutputFile.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <sys/stat.h>
#include <cstdio>

namespace orrin::mkres {
namespace {

bool isExistingNonRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool writeDirectly(const std::string& path, std::string_view text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool writeOutputFile(const std::string& path, std::string_view text) {
    if (isExistingNonRegularFile(path)) return writeDirectly(path, text);
    try {
        writeFileAtomic(path, text);
        return true;
    } catch (const HException&) {
        return false;
    }
}

}  // namespace orrin::mkres
