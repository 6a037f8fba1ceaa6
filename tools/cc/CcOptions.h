// The driver's command line: the options the build engine passes for
// compiles, assembles, links and archives, plus the tool-chain settings.
#pragma once

#include <string>
#include <vector>

namespace orrin::cc {

enum class Mode { Link, Compile, Archive };
enum class Language { Auto, C, Cpp, Assembly };

struct CcOptions {
    Mode mode = Mode::Link;
    Language language = Language::Auto;
    bool verbose = false;              // -v: show each tool command before it runs
    bool dryRun = false;               // -###: print the tool commands, run nothing
    bool warningsAsErrors = false;     // -we
    bool suppressWarnings = false;     // -w
    bool debugInfo = false;            // -g
    bool exceptions = false;           // -exceptions
    bool rtti = false;                 // -rtti
    bool noStandardLibraries = false;  // -l-
    bool mapFile = false;              // -M

    std::vector<std::string> defines;            // -D (text after -D)
    std::vector<std::string> undefines;          // -U
    std::vector<std::string> includeDirs;        // -I
    std::vector<std::string> systemIncludeDirs;  // -isystem
    std::string dependFile;                      // -depend FILE
    // Default sections: -Rc, -Rd, -Rz, -Rk (code, data, zeroed, const).
    std::string codeSection, dataSection, zeroedSection, constSection;
    std::vector<std::string> assemblerOptions;  // -Wa,
    std::vector<std::string> compilerOptions;   // -Wc,
    std::vector<std::string> linkerOptions;     // -Wl,

    std::string inputFilesList;                  // -inputfiles FILE
    std::string memoryMapFile, memoryMapMacros;  // -memorymap, -memorymapmacros
    std::string placementFile, placementMacros;  // -placement, -placementmacros
    std::string placementSegments;               // -placementsegments
    std::string linkerScript;                    // -T<script>
    std::string printfLevel, scanfLevel;         // -printf=, -scanf= (letters)
    bool hasPrintf = false, hasScanf = false;
    std::string outputFormat;                    // -F<format>
    std::vector<std::string> symbolDefinitions;  // -d
    std::vector<std::string> keepSymbols;        // -K
    std::string patchCommand;                    // -patch COMMAND
    std::string output;                          // -o FILE

    // Tool chain: prefix of the GNU programs, the directory holding them
    // (searched as DIR/bin, DIR, then PATH) and options for every tool run.
    std::string toolchainPrefix = "arm-none-eabi-";
    std::string toolchainDirectory;
    std::vector<std::string> targetOptions;

    std::vector<std::string> inputs;  // positional arguments, in order
    bool help = false;
};

// Parses the arguments after the program name. Throws CcError
// "unknown option <arg>" for an option it does not know (with the spelling
// to use for a gcc option, ccSpellingOf) and
// "missing argument to <option>" when an option's value is missing.
CcOptions parseCcArguments(const std::vector<std::string>& arguments);

// The driver's spelling of a gcc option it does not take as it is ("-O2"
// gives "-Wc,-O2"), or empty for an option gcc would not know either.
std::string ccSpellingOf(const std::string& arg);

// The usage text for -help.
const char* ccUsage();

}  // namespace orrin::cc
