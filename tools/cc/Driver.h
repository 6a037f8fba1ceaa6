// One run of the driver: the tool runs a compile, assemble, archive or link
// needs, in order, stopping at the first that fails.
#pragma once

#include "CcOptions.h"
#include "CommandPlan.h"
#include "Toolchain.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orrin {
class ElfFile;
}

namespace orrin::cc {

// The -L directories, -l libraries and -u symbols of a compiler driver's
// "-###" output for a link, libraries resolved to files in search order.
struct LinkerLibraries {
    std::vector<std::string> searchDirectories;
    std::vector<std::string> libraries;
    std::vector<std::string> undefinedSymbols;
};

class Driver {
public:
    // `programDir` is the folder of the running program, where the
    // resolution tool is looked for first.
    Driver(CcOptions options, std::ostream& out, std::ostream& err, std::string programDir);

    // Returns the exit status; failures of the driver itself throw CcError.
    int run();

private:
    int compile();
    int archive();
    int link();

    // Runs (or, in a dry run, prints) a command; the exit status.
    int execute(const Command& command);
    // Runs the command in place of this process (its exit status becomes
    // ours); returns only by throwing CcError when it cannot be started.
    [[noreturn]] void replaceWith(const Command& command);
    // Runs a command whose standard output is wanted; its standard error
    // goes to ours.
    int executeCapturing(const Command& command, std::string& output);
    void note(const std::string& text);

    std::vector<std::string> linkInputs() const;
    std::string linkerScriptFor(const std::string& output);
    void startAndEndFiles(LinkPlan& plan);
    int ltoLink(LinkPlan& plan, const std::vector<std::string>& irInputs);
    int extractEarlyDebug(const std::string& irFile, const std::string& debugObject,
                          std::vector<std::string>& temporaries);
    // The C libraries, start-file folder and -u symbols of this link.
    const LinkerLibraries& linkerLibraries();
    void writeLoadFile(const std::string& image);
    void printUsage(const std::string& linkerOutput);

    CcOptions options_;
    Toolchain toolchain_;
    std::ostream& out_;
    std::ostream& err_;
    std::string programDir_;
    std::vector<std::string> summaryRegions_;
    std::optional<LinkerLibraries> linkerLibraries_;
};

// The writer kind and file extension for a -F format name; empty for an
// unknown one.
std::string loadFileKind(const std::string& format);

// Whether `path` is a GCC IR object, or an archive holding one.
bool isIrInput(const std::string& path);
// The compile options recorded in an IR object that the LTO back end must
// see again (optimisation, code generation, debug information).
std::vector<std::string> irCompileOptions(const std::string& path);
LinkerLibraries parseLinkerInvocation(const std::string& dryRunOutput);

// The early debug information of an IR object whose other sections have been
// dropped, as a plain object: ".gnu.debuglto_" section names lose their
// prefix and the slim-IR marker symbol no longer allocates anything.
std::vector<uint8_t> earlyDebugObject(const ElfFile& elf);

}  // namespace orrin::cc
