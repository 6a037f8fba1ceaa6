// Load files named by path, and the debugging operations that only some
// target interfaces have.
#include "debug/target/TargetInterface.h"

#include "base/HException.h"

namespace orrin {
namespace {

[[noreturn]] void notPossible(const char* operation) {
    throw HException(std::string(operation) + " is not possible on this target interface");
}

}  // namespace

bool TargetInterface::downloadFiles(const std::vector<std::string>& paths) {
    // Every file is opened and the whole download planned before the
    // target is touched: a refused download leaves the program on the
    // target as it was.
    OpenedLoadFiles opened(paths);
    return planThenCarryOut([&] { return planDownload(opened.files()); });
}

bool TargetInterface::verifyFiles(const std::vector<std::string>& paths) {
    OpenedLoadFiles opened(paths);
    return verify(opened.files());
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
