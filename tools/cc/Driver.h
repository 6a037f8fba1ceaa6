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
    // The linker's command line as the driver would run it (its first word
    // the driver's linker wrapper), and the folders the driver searches for
    // its programs (COMPILER_PATH).
    std::vector<std::string> linkerInvocation;
    std::vector<std::string> programDirectories;
};

// Stand-ins for the parts of a link that are decided after the compiler
// driver has been asked for its linker command line.
namespace link_marker {
inline constexpr const char* kStartFiles = "/orrin-cc-link/start-files";
inline constexpr const char* kInputs = "/orrin-cc-link/inputs";
inline constexpr const char* kEndFiles = "/orrin-cc-link/end-files";
inline constexpr const char* kOutput = "/orrin-cc-link/output";
}  // namespace link_marker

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
    // Runs a query of the tool chain and returns its output; a failure
    // throws CcError with the tool's own message.
    std::string askToolchain(const Command& command, const std::string& what);
    // What the tool chain's library folders hold for the target options;
    // nothing for a tool chain that cannot be found (a dry run).
    ToolchainLibraries toolchainLibraries();

    std::vector<std::string> linkInputs() const;
    std::string linkerScriptFor(const std::string& output);
    void startAndEndFiles(LinkPlan& plan);
    int ltoLink(LinkPlan& plan, const std::vector<std::string>& irInputs);
    int extractEarlyDebug(const std::string& irFile, const std::string& debugObject,
                          std::vector<std::string>& temporaries);
    // The C libraries, start-file folder and -u symbols of this link, and
    // the linker command line with the link_marker stand-ins (`shape` gives
    // the script, map file and output name).
    const LinkerLibraries& linkerLibraries(const LinkPlan& shape);
    // The final link: the linker itself when the driver's command line for
    // it is known, else through the compiler driver.
    Command finalLinkCommand(const LinkPlan& plan);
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
// The linker run that the driver's wrapper would make for `plan`: the
// invocation with its plug-in options dropped and the link_marker stand-ins
// replaced. Empty when the invocation or the linker cannot be found.
Command directLinkerCommand(const LinkerLibraries& libraries, const LinkPlan& plan);

// The early debug information of an IR object whose other sections have been
// dropped, as a plain object: ".gnu.debuglto_" section names lose their
// prefix and the slim-IR marker symbol no longer allocates anything.
std::vector<uint8_t> earlyDebugObject(const ElfFile& elf);

}  // namespace orrin::cc
