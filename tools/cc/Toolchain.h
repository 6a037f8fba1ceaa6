// Where the GNU programs of a tool chain are and how they are named.
#pragma once

#include <string>
#include <vector>

namespace orrin::cc {

class Toolchain {
public:
    // `prefix` is put before every program name ("arm-none-eabi-" + "gcc");
    // `directory`, when not empty, is searched as DIR/bin and DIR before PATH.
    Toolchain(std::string prefix, std::string directory);

    // The path (or PATH name) to run for a program of the tool chain.
    std::string program(const std::string& name) const;
    // Whether the C compiler can be found at all.
    bool available() const;
    // Throws CcError "<prefix>gcc not found: ..." when it cannot.
    void requireCompiler() const;

    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;
    std::string directory_;
};

// What a tool chain offers for a link, as found in its library folders for
// the target options.
struct ToolchainLibraries {
    bool nanoSpecs = false;      // newlib's small library (nano.specs)
    bool nosysSpecs = false;     // newlib's system-call stubs (nosys.specs)
    bool picolibcSpecs = false;  // picolibc (picolibc.specs)
    bool libc = false;           // a C library that links without specs (libc.a)
};

// The library folders in the output of "gcc -print-search-dirs".
std::vector<std::string> librarySearchDirectories(const std::string& printSearchDirsOutput);
// What those folders hold.
ToolchainLibraries librariesIn(const std::vector<std::string>& directories);

// The tool's own message in the merged output of a failed query: its lines
// without the report of the programs it would run ("-###", "-v").
std::string toolMessage(const std::string& output);

// The directory of PATH holding an executable `name`, or empty.
std::string findInPath(const std::string& name);

}  // namespace orrin::cc
