/*
 * Turns a files list into entries: readFilesList loads the whole file and hands its bytes to
 * splitFilesList, which cuts them the way a fixed 32,768-byte line reader would.
 */
#include "resolution/FilesList.h"

#include "base/FileUtil.h"
#include "resolution/ResolutionError.h"

#include <algorithm>
#include <cstdint>

namespace orrin::mkres {
namespace {

constexpr size_t kLineBuffer = 32768;

}  // namespace

std::vector<std::string> splitFilesList(std::string_view text) {
    std::vector<std::string> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        // One byte of the buffer is kept for the terminating NUL, so a read takes at most 32,767
        // bytes; e.g. a 40,000-byte line gives an entry of 32,767 bytes and then one of 7,233.
        size_t room = std::min(kLineBuffer - 1, text.size() - pos);
        std::string_view read = text.substr(pos, room);
        size_t lineFeed = read.find('\n');
        if (lineFeed != std::string_view::npos) read = read.substr(0, lineFeed + 1);
        pos += read.size();
        // The read is a C string: it ends at a NUL byte.
        read = read.substr(0, read.find('\0'));
        if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
        std::string entry;
        entry.reserve(read.size());
        for (char c : read) {
            if (c != '"') entry += c;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> readFilesList(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!tryReadFile(path, bytes)) throw ResolutionError("cannot access " + path + "\n");
    return splitFilesList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orrin::mkres
