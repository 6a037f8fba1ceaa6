// Load files named by path, and the debugging operations that only some
// target interfaces have.
#include "debug/target/TargetInterface.h"

#include "base/HException.h"
#include "objfile/ElfDwarfLoadFileFactory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orrin {
namespace {

// Opens every file first, so that a bad name touches nothing on the target.
struct OpenedFiles {
    // The handles give their files back to the factory: it goes last.
    std::unique_ptr<LoadFileFactory> factory = makeStandardLoadFileFactory();
    std::vector<LoadFileFactory::Handle> handles;
    std::vector<TargetLoadFile> files;
};

// Why a file cannot be read at all, said before its type is guessed: a
// missing or unreadable file is not a question of its name.
void requireReadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw HException("cannot open " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw HException("cannot open " + path + ": it is a directory");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HException("cannot open " + path + ": " + std::strerror(errno));
    ::close(fd);
}

bool hasElfName(const std::string& path) {
    for (const char* suffix : {".elf", ".ELF", ".axf", ".AXF", ".out"})
        if (path.size() > std::strlen(suffix) && path.ends_with(suffix)) return true;
    return false;
}

OpenedFiles openFiles(const std::vector<std::string>& paths) {
    OpenedFiles opened;
    LoadFileFactory* factory = opened.factory.get();
    for (const auto& path : paths) {
        requireReadable(path);
        auto key = factory->typeFromFileName(path);
        if (!key && hasElfName(path)) throw HException(path + " is not an ELF file");
        if (!key)
            throw HException("cannot tell the type of " + path +
                             " from its name (use .elf, .hex, .srec, ...)");
        opened.handles.push_back(factory->open(path, *key));
        if (!opened.handles.back()->hasAddressInformation())
            throw HException(path + " carries no addresses; convert it with orrin load convert first");
        opened.files.push_back({opened.handles.back().get(), path});
    }
    return opened;
}

[[noreturn]] void notPossible(const char* operation) {
    throw HException(std::string(operation) + " is not possible on this target interface");
}

}  // namespace

bool TargetInterface::downloadFiles(const std::vector<std::string>& paths) {
    OpenedFiles opened = openFiles(paths);
    // Every refusal comes before the erase: a refused download leaves the
    // program on the target as it was.
    if (refuseDownload(opened.files)) return false;
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    // Flash has to be erased before it takes new bytes; erase only what the
    // files cover (widened to whole blocks by the memory).
    if (memory && memory->needsErase() && !eraseLoadFiles(opened.files)) return false;
    return download(opened.files);
}

bool TargetInterface::verifyFiles(const std::vector<std::string>& paths) {
    OpenedFiles opened = openFiles(paths);
    return verify(opened.files);
}

void TargetInterface::step() {
    notPossible("Stepping");
}

void TargetInterface::setBreakpoint(uint64_t) {
    notPossible("Setting a breakpoint");
}

void TargetInterface::clearBreakpoint(uint64_t) {
    notPossible("Clearing a breakpoint");
}

bool TargetInterface::waitForStop(uint32_t) {
    notPossible("Waiting for a stop");
}

uint64_t TargetInterface::registerValue(const std::string&) {
    notPossible("Reading a register");
}

void TargetInterface::setRegisterValue(const std::string&, uint64_t) {
    notPossible("Writing a register");
}

}  // namespace orrin
