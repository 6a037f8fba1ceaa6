// The GNU command lines for a driver run, built without running anything so
// that a dry run and the tests see exactly what a real run starts.
#pragma once

#include "CcOptions.h"
#include "Toolchain.h"

#include <string>
#include <utility>
#include <vector>

namespace orrin::cc {

using Command = std::vector<std::string>;

// The C library a link uses, from -printf= and -scanf=.
struct LibrarySelection {
    bool nano = false;         // newlib's small formatted I/O
    bool printfFloat = false;  // pull in floating-point printf (nano only)
    bool scanfFloat = false;
    bool integerOnly = false;  // formatted I/O asked for, without floating point
};
// Throws CcError for letters that are not a valid level.
LibrarySelection selectLibrary(const CcOptions& options);

// The compile or assemble of one source. `distcc` puts the distcc client in
// front of the compiler.
Command compileCommand(const CcOptions& options, const Toolchain& toolchain, const std::string& source,
                       const std::string& object, bool distcc);
// The default sections asked for (-Rc, -Rd, -Rz, -Rk) as (GNU section, new name).
std::vector<std::pair<std::string, std::string>> sectionRenames(const CcOptions& options);
// The objcopy run that renames `sections` (old, new) in `object`.
Command renameCommand(const Toolchain& toolchain,
                      const std::vector<std::pair<std::string, std::string>>& sections,
                      const std::string& object);

// Static library: members replace an archive written under `temporary`.
Command archiveCommand(const Toolchain& toolchain, bool irMembers, const std::string& temporary,
                       const std::vector<std::string>& members);

// Whether a program refers to formatted output or input; true where the
// inputs could not be read.
struct FormattedIoUse {
    bool printf = true;
    bool scanf = true;
};

struct LinkPlan {
    // The options that decide the libraries and start files the compiler
    // driver adds (librarySelectionOptions).
    std::vector<std::string> libraryOptions;
    std::string script;                   // linker script (-T)
    std::string mapFile;                  // empty: none
    std::vector<std::string> startFiles;  // before the inputs (crti.o, crtbegin.o)
    std::vector<std::string> inputs;      // objects and libraries in link order
    std::vector<std::string> endFiles;    // after the inputs (crtend.o, crtn.o)
    std::string output;
    // False for the final link of an LTO link: every IR object has been
    // compiled by then, so ld need not load the LTO plug-in and offer it
    // every input.
    bool linkerPlugin = true;
};
Command linkCommand(const CcOptions& options, const Toolchain& toolchain, const LinkPlan& plan);

// The options of a link that decide which libraries and start files the
// compiler driver adds: the target options, then the C library's specs and
// the formatted I/O it links. Specs the target options name win; the driver
// adds a specs file only where the tool chain has it.
std::vector<std::string> librarySelectionOptions(const CcOptions& options,
                                                 const ToolchainLibraries& available,
                                                 const FormattedIoUse& use);

// The specs files (their file names) that the target options name.
std::vector<std::string> namedSpecs(const std::vector<std::string>& targetOptions);

// The LTO back end over the IR objects, with the resolution file written by
// the resolution tool. `irOptions` are the compile options recorded in the
// IR objects (optimisation level and code generation).
Command ltoCommand(const CcOptions& options, const Toolchain& toolchain,
                   const std::vector<std::string>& irOptions, const std::string& resolutionFile,
                   const std::vector<std::string>& irFiles, const std::string& object);

// -dNAME=VALUE as the linker's symbol definition (a bare name is defined as 1).
std::string symbolDefinition(const std::string& definition);

// A command as a shell would need it typed: words with blanks or shell
// characters in single quotes.
std::string commandText(const Command& command);

// `path` with its extension (after the last "." of the file name) replaced.
std::string replaceExtension(const std::string& path, const std::string& extension);

}  // namespace orrin::cc
