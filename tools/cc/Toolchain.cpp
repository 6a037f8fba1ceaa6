/*
 * Locates the programs of a GNU tool chain and reads what gcc reports about itself. A Toolchain
 * puts its prefix before each program name and looks for the result in DIR/bin, then in DIR.
 * Otherwise it leaves a bare name, which available() resolves through findInPath.
 * librarySearchDirectories pulls the library folders from -print-search-dirs output, and
 * librariesIn checks those folders for spec files and libc.a. toolMessage strips the driver's
 * report lines from a failed query's output.
 */
#include "Toolchain.h"

#include "CcError.h"
#include "base/FileUtil.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orrin::cc {
namespace {

bool isExecutable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin and /bin are searched.
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The `<=` test lets a trailing colon yield one last empty entry, and empty entries mean the
    // current directory. For example, "/a::/b" checks /a, then ., then /b.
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

std::vector<std::string> librarySearchDirectories(const std::string& printSearchDirsOutput) {
    std::vector<std::string> directories;
    std::string_view text = printSearchDirsOutput;
    constexpr std::string_view kLibraries = "libraries: ";
    // The libraries line is found at the start of the text or right after a newline. For example,
    // "libraries: =/t/gcc/:/t/lib/" yields /t/gcc/ and /t/lib/.
    size_t at = text.starts_with(kLibraries) ? 0 : text.find("\n" + std::string(kLibraries));
    if (at == std::string_view::npos) return directories;
    // Finds the colon that ends "libraries" and steps past it and the space after it.
    at = text.find(':', at + 1) + 2;
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view list = text.substr(at, end - at);
    if (list.starts_with('=')) list.remove_prefix(1);  // relative to the system root
    while (!list.empty()) {
        size_t colon = std::min(list.find(':'), list.size());
        // Empty pieces from doubled or trailing colons are skipped.
        if (colon > 0) directories.emplace_back(list.substr(0, colon));
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return directories;
}

ToolchainLibraries librariesIn(const std::vector<std::string>& directories) {
    ToolchainLibraries found;
    for (const auto& dir : directories) {
        std::string base = dir + (dir.ends_with('/') ? "" : "/");
        // Flags accumulate with ||, so a file in any one folder sets its flag.
        found.nanoSpecs = found.nanoSpecs || fileExists(base + "nano.specs");
        found.nosysSpecs = found.nosysSpecs || fileExists(base + "nosys.specs");
        found.picolibcSpecs = found.picolibcSpecs || fileExists(base + "picolibc.specs");
        found.libc = found.libc || fileExists(base + "libc.a");
    }
    return found;
}

std::string toolMessage(const std::string& output) {
    static constexpr std::string_view kReport[] = {
        "Using built-in specs", "COLLECT_",      "COMPILER_PATH=", "LIBRARY_PATH=", "Target:",
        "Configured with:",     "Thread model:", "Supported LTO",  "gcc version",   "OFFLOAD_"};
    std::string message, last;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = std::min(output.find('\n', start), output.size());
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        last = line;
        // Lines starting with a space are the quoted commands that the driver reports it would
        // run.
        bool report = line[0] == ' ';
        for (std::string_view prefix : kReport) report = report || line.starts_with(prefix);
        if (!report) message += (message.empty() ? "" : "\n") + line;
    }
    // When every line was report, the last non-empty line still serves as the message.
    if (message.empty()) message = last.empty() ? "no message" : last;
    return message;
}

// Trailing slashes are removed, but a directory of just "/" is kept.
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
    // A result holding '/' came from the directory search and is checked directly. A bare name is
    // looked up in PATH.
    return gcc.find('/') != std::string::npos ? isExecutable(gcc) : !findInPath(gcc).empty();
}

void Toolchain::requireCompiler() const {
    if (!available())
        throw CcError(prefix_ +
                      "gcc not found: install the GNU tool chain or set build_toolchain_directory "
                      "(cc -toolchain-directory=DIR)");
}

}  // namespace orrin::cc
