/*
 * Turns the driver's argument list into a CcOptions value and, for an option it rejects, supplies
 * the driver's spelling of the matching gcc option. Parsing tries argument kinds in a fixed order:
 * positional inputs, modes, languages, exact flags and separated values from tables, the
 * -I/-isystem/-T forms, the printf/scanf/target-options prefixes, then joined values and joined
 * lists. The first match wins. Member-pointer tables let one loop fill any field of a given type.
 * ccSpellingOf runs only after every kind has failed, and its text becomes part of the thrown
 * error.
 */
#include "CcOptions.h"

#include "CcError.h"
#include "base/Process.h"

#include <map>
#include <string_view>

namespace orrin::cc {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// An option with one text value: the next argument, or the rest of the
// argument after the option's prefix.
struct TextOption {
    const char* name;
    std::string CcOptions::*field;
};

// Matched exactly; the value is always the following argument, taken through next.
const TextOption kSeparateValues[] = {
    {"-depend", &CcOptions::dependFile},
    {"-inputfiles", &CcOptions::inputFilesList},
    {"-memorymap", &CcOptions::memoryMapFile},
    {"-memorymapmacros", &CcOptions::memoryMapMacros},
    {"-placement", &CcOptions::placementFile},
    {"-placementmacros", &CcOptions::placementMacros},
    {"-placementsegments", &CcOptions::placementSegments},
    {"-patch", &CcOptions::patchCommand},
    {"-o", &CcOptions::output},
};

struct Flag {
    const char* name;
    bool CcOptions::*field;
};

const Flag kFlags[] = {
    {"-v", &CcOptions::verbose},           {"-###", &CcOptions::dryRun},
    {"-we", &CcOptions::warningsAsErrors}, {"-w", &CcOptions::suppressWarnings},
    {"-g", &CcOptions::debugInfo},         {"-exceptions", &CcOptions::exceptions},
    {"-rtti", &CcOptions::rtti},           {"-l-", &CcOptions::noStandardLibraries},
    {"-M", &CcOptions::mapFile},           {"-help", &CcOptions::help},
    {"--help", &CcOptions::help},
};

// Options written as prefix + value in one argument, collected in a list.
struct JoinedList {
    const char* prefix;
    std::vector<std::string> CcOptions::*field;
};

// A bare prefix such as "-D" with nothing after it matches none of these, because the parser
// requires a non-empty value.
const JoinedList kJoinedLists[] = {
    {"-Wa,", &CcOptions::assemblerOptions}, {"-Wc,", &CcOptions::compilerOptions},
    {"-Wl,", &CcOptions::linkerOptions},    {"-D", &CcOptions::defines},
    {"-U", &CcOptions::undefines},          {"-d", &CcOptions::symbolDefinitions},
    {"-K", &CcOptions::keepSymbols},
};

// Any argument starting with a prefix matches, so "-Fhex" sets outputFormat to "hex" and "-F"
// alone sets it empty.
const TextOption kJoinedValues[] = {
    {"-Rc,", &CcOptions::codeSection},
    {"-Rd,", &CcOptions::dataSection},
    {"-Rz,", &CcOptions::zeroedSection},
    {"-Rk,", &CcOptions::constSection},
    {"-F", &CcOptions::outputFormat},
    {"-toolchain-prefix=", &CcOptions::toolchainPrefix},
    {"-toolchain-directory=", &CcOptions::toolchainDirectory},
};

const std::map<std::string_view, Language> kLanguages = {
    {"-xc", Language::C},
    {"-xc++", Language::Cpp},
    {"-xasm", Language::Assembly},
};

// Lets ccSpellingOf leave the driver's own -W prefixes alone: "-Wc," with no value fails parsing,
// and this check keeps it from being suggested as "-Wc,-Wc,".
bool isDriverPrefix(std::string_view arg) {
    for (const auto& l : kJoinedLists)
        if (startsWith(arg, l.prefix)) return true;
    return false;
}

}  // namespace

std::string ccSpellingOf(const std::string& arg) {
    // Checked before the general "-f" rule so that the hint explains link-time optimisation.
    if (arg == "-flto" || startsWith(arg, "-flto="))
        return "-Wc," + arg + " (the link of IR objects then runs link-time optimisation)";
    if (startsWith(arg, "-m") || startsWith(arg, "--specs=") || startsWith(arg, "-specs="))
        return "-target-options=\"... " + arg + "\" (every compile, assemble and link)";
    if (startsWith(arg, "-O") || startsWith(arg, "-std=") || startsWith(arg, "-f") ||
        startsWith(arg, "-pedantic") || arg == "-ansi" || startsWith(arg, "-g") || startsWith(arg, "-Wp,") ||
        (startsWith(arg, "-W") && !isDriverPrefix(arg)))
        return "-Wc," + arg;
    // Joined forms go through unchanged: "-L/lib" gives "-Wl,-L/lib"; the bare forms below get a
    // placeholder instead.
    if ((startsWith(arg, "-L") || startsWith(arg, "-l")) && arg.size() > 2) return "-Wl," + arg;
    if (arg == "-L" || arg == "-l") return "-Wl," + arg + "VALUE";
    if (arg == "-Xlinker") return "-Wl,OPTION";
    if (arg == "-nostdlib" || arg == "-nodefaultlibs") return "-l-";
    if (arg == "-nostartfiles") return "nothing (links never take the tool chain's start-up code)";
    if (arg == "-x") return "-xc, -xc++ or -xasm";
    if (arg == "-MD" || arg == "-MMD" || arg == "-MF") return "-depend FILE";
    if (arg == "-u") return "-KSYMBOL";
    // Empty means no hint; the caller then reports just "unknown option".
    return {};
}

CcOptions parseCcArguments(const std::vector<std::string>& arguments) {
    CcOptions options;
    // Throws when the option is the last argument, e.g. a trailing "-o" gives "missing argument to
    // -o".
    auto next = [&](size_t& i) -> const std::string& {
        if (i + 1 >= arguments.size()) throw CcError("missing argument to " + arguments[i]);
        return arguments[++i];
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument, one without a leading dash, or a lone "-" is an input, kept in order.
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "-c" || arg == "-ar") {
            options.mode = arg == "-c" ? Mode::Compile : Mode::Archive;
            continue;
        }
        if (auto language = kLanguages.find(arg); language != kLanguages.end()) {
            options.language = language->second;
            continue;
        }
        // Exact flags and separated values come first so that, for instance, "-o" is not taken as
        // a joined form.
        bool matched = false;
        for (const auto& f : kFlags)
            if (arg == f.name) {
                options.*f.field = true;
                matched = true;
            }
        for (const auto& s : kSeparateValues)
            if (!matched && arg == s.name) {
                options.*s.field = next(i);
                matched = true;
            }
        if (matched) continue;
        if (arg == "-I" || arg == "-isystem" || arg == "-T") {
            const std::string& value = next(i);
            if (arg == "-I")
                options.includeDirs.push_back(value);
            else if (arg == "-isystem")
                options.systemIncludeDirs.push_back(value);
            else
                options.linkerScript = value;
            continue;
        }
        // 8 is the length of "-isystem", so "-isystem/usr/inc" adds "/usr/inc".
        if (startsWith(arg, "-isystem")) {
            options.systemIncludeDirs.push_back(arg.substr(8));
            continue;
        }
        if (startsWith(arg, "-I")) {
            options.includeDirs.push_back(arg.substr(2));
            continue;
        }
        if (startsWith(arg, "-T")) {
            options.linkerScript = arg.substr(2);
            continue;
        }
        if (startsWith(arg, "-printf=")) {
            // hasPrintf is set even for an empty level, which selectLibrary reads as "printf
            // requested".
            options.printfLevel = arg.substr(8);
            options.hasPrintf = true;
            continue;
        }
        if (startsWith(arg, "-scanf=")) {
            options.scanfLevel = arg.substr(7);
            options.hasScanf = true;
            continue;
        }
        if (startsWith(arg, "-target-options=")) {
            // 16 is the length of "-target-options="; the words are appended, so repeated options
            // accumulate.
            for (auto& word : splitCommandWords(std::string_view(arg).substr(16)))
                options.targetOptions.push_back(std::move(word));
            continue;
        }
        // A joined value may be empty ("-toolchain-prefix=" for native tools).
        for (const auto& v : kJoinedValues)
            if (!matched && startsWith(arg, v.name)) {
                // Assigns the whole remainder, so a later occurrence of the same option replaces
                // an earlier one.
                options.*v.field = arg.substr(std::string_view(v.name).size());
                matched = true;
            }
        for (const auto& l : kJoinedLists)
            if (!matched && startsWith(arg, l.prefix) && arg.size() > std::string_view(l.prefix).size()) {
                (options.*l.field).push_back(arg.substr(std::string_view(l.prefix).size()));
                matched = true;
            }
        if (!matched) {
            std::string spelling = ccSpellingOf(arg);
            // Example: "-O2" gives "unknown option -O2: write -Wc,-O2".
            throw CcError("unknown option " + arg + (spelling.empty() ? "" : ": write " + spelling));
        }
    }
    return options;
}

const char* ccUsage() {
    return R"(Usage: cc [options] FILE...
Compiles, assembles, archives and links with a GNU tool chain (Arm, RISC-V).

Modes:   -c (compile or assemble one source)   -ar (make a static library)
         neither: link an executable
Compile: -xc -xc++ -xasm  -g  -DNAME[=VALUE] -UNAME -IDIR -isystem DIR
         -depend FILE  -Rc,SEC -Rd,SEC -Rz,SEC -Rk,SEC (default sections)
         -exceptions -rtti (C++)  -Wc,OPT (compiler) -Wa,OPT (assembler)
Link:    -inputfiles FILE  -memorymap FILE -memorymapmacros M
         -placement FILE -placementmacros M -placementsegments SEGS
         -TSCRIPT  -printf=LETTERS -scanf=LETTERS  -FFORMAT (hex lst srec
         bin txt tek)  -l- (no standard libraries)  -M (map file)
         -dNAME=VALUE  -KSYMBOL  -Wl,OPT  -patch COMMAND
Common:  -o FILE  -v (show commands)  -### (print commands, run nothing)
         -we (warnings are errors)  -w (no warnings)
Tools:   -toolchain-prefix=P (default arm-none-eabi-; riscv64-unknown-elf- ...)
         -toolchain-directory=DIR  -target-options="-mcpu=... -mthumb --specs=..."
gcc's own options go through -Wc, (compiler), -Wl, (ld itself) or
-target-options=; an unknown gcc option's message names the spelling.
Environment: DISTCC_HOSTS set: compiles and assembles run through distcc.
)";
}

}  // namespace orrin::cc
