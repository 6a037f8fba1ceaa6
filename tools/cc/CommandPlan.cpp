#include "CommandPlan.h"

#include "CcError.h"

#include <algorithm>
#include <string_view>

namespace orrin::cc {
namespace {

void append(Command& command, const std::vector<std::string>& words) {
    command.insert(command.end(), words.begin(), words.end());
}

// Reads an integer level ("i", "l", "ll") or a floating-point level ("d",
// "dll", "f", "fll") from the front of `letters`.
struct Level {
    bool floating = false;
    bool longLong = false;
};
Level readLevel(std::string_view& letters, bool allowFloatF) {
    Level level;
    auto take = [&](std::string_view token) {
        if (letters.substr(0, token.size()) != token) return false;
        letters.remove_prefix(token.size());
        return true;
    };
    if (take("dll") || (allowFloatF && take("fll"))) {
        level.floating = level.longLong = true;
    } else if (take("d") || (allowFloatF && take("f"))) {
        level.floating = true;
    } else if (take("ll")) {
        level.longLong = true;
    } else if (!take("l")) {
        take("i");  // the int level; an engine without a level setting passes none
    }
    return level;
}

}  // namespace

LibrarySelection selectLibrary(const CcOptions& options) {
    LibrarySelection selection;
    if (!options.hasPrintf && !options.hasScanf) return selection;  // the full library, as gcc links it
    bool full = false, wideCharacters = false;
    if (options.hasPrintf) {
        std::string_view letters = options.printfLevel;
        Level level = readLevel(letters, true);
        bool widthPrecision = false;
        if (!level.floating && letters.substr(0, 1) == "p") {
            widthPrecision = true;
            letters.remove_prefix(1);
        }
        if (letters == "w") {
            wideCharacters = true;
            letters = {};
        }
        if (!letters.empty()) throw CcError("invalid -printf= level '" + options.printfLevel + "'");
        (void)widthPrecision;  // the small printf handles width and precision too
        // The small library has no long long and no wide characters.
        full = full || level.longLong || wideCharacters;
        selection.printfFloat = level.floating;
    }
    if (options.hasScanf) {
        std::string_view letters = options.scanfLevel;
        Level level = readLevel(letters, false);
        if (letters == "c") letters = {};  // the small scanf matches [...] groups too
        if (!letters.empty()) throw CcError("invalid -scanf= level '" + options.scanfLevel + "'");
        full = full || level.longLong;
        selection.scanfFloat = level.floating;
    }
    selection.nano = !full;
    selection.integerOnly = !selection.printfFloat && !selection.scanfFloat && !wideCharacters;
    if (!selection.nano) selection.printfFloat = selection.scanfFloat = false;  // always in the full library
    return selection;
}

Command compileCommand(const CcOptions& options, const Toolchain& toolchain, const std::string& source,
                       const std::string& object, bool distcc) {
    Command command;
    if (distcc) command.push_back("distcc");
    command.push_back(toolchain.program(options.language == Language::Cpp ? "g++" : "gcc"));
    append(command, options.targetOptions);
    command.push_back("-c");
    switch (options.language) {
        case Language::C:
            append(command, {"-x", "c"});
            break;
        case Language::Cpp:
            append(command, {"-x", "c++"});
            break;
        case Language::Assembly:
            append(command, {"-x", "assembler-with-cpp"});
            break;
        case Language::Auto:
            break;
    }
    if (options.debugInfo) command.push_back("-g");
    if (options.warningsAsErrors) command.push_back("-Werror");
    if (options.suppressWarnings) command.push_back("-w");
    for (const auto& d : options.defines) command.push_back("-D" + d);
    for (const auto& u : options.undefines) command.push_back("-U" + u);
    for (const auto& dir : options.includeDirs) command.push_back("-I" + dir);
    for (const auto& dir : options.systemIncludeDirs) append(command, {"-isystem", dir});
    if (options.language == Language::Cpp) {
        if (!options.exceptions) command.push_back("-fno-exceptions");
        if (!options.rtti) command.push_back("-fno-rtti");
    }
    if (!options.dependFile.empty()) append(command, {"-MD", "-MF", options.dependFile, "-MT", object});
    append(command, options.compilerOptions);
    for (const auto& a : options.assemblerOptions) command.push_back("-Wa," + a);
    append(command, {source, "-o", object});
    return command;
}

std::vector<std::pair<std::string, std::string>> sectionRenames(const CcOptions& options) {
    std::vector<std::pair<std::string, std::string>> renames;
    if (!options.codeSection.empty()) renames.emplace_back(".text", options.codeSection);
    if (!options.dataSection.empty()) renames.emplace_back(".data", options.dataSection);
    if (!options.zeroedSection.empty()) renames.emplace_back(".bss", options.zeroedSection);
    if (!options.constSection.empty()) renames.emplace_back(".rodata", options.constSection);
    return renames;
}

Command renameCommand(const Toolchain& toolchain,
                      const std::vector<std::pair<std::string, std::string>>& sections,
                      const std::string& object) {
    Command command{toolchain.program("objcopy")};
    for (const auto& [from, to] : sections) append(command, {"--rename-section", from + "=" + to});
    command.push_back(object);
    return command;
}

Command archiveCommand(const Toolchain& toolchain, bool irMembers, const std::string& temporary,
                       const std::vector<std::string>& members) {
    // gcc-ar loads the LTO plug-in so that the index lists the IR symbols.
    Command command{toolchain.program(irMembers ? "gcc-ar" : "ar"), "rcs", temporary};
    append(command, members);
    return command;
}

std::vector<std::string> namedSpecs(const std::vector<std::string>& targetOptions) {
    std::vector<std::string> names;
    for (const auto& word : targetOptions)
        for (std::string_view prefix : {"--specs=", "-specs="})
            if (word.starts_with(prefix)) {
                std::string file = word.substr(prefix.size());
                names.push_back(file.substr(file.rfind('/') + 1));
            }
    return names;
}

namespace {

// Specs files that choose the C library itself; the others (nosys.specs,
// rdimon.specs, ...) choose only the system layer beneath it.
bool choosesCLibrary(const std::string& specs) {
    return specs == "nano.specs" || specs.find("libc") != std::string::npos;
}

bool hasWordStarting(const std::vector<std::string>& words, std::string_view prefix) {
    for (const auto& word : words)
        if (word.starts_with(prefix)) return true;
    return false;
}

}  // namespace

std::vector<std::string> librarySelectionOptions(const CcOptions& options,
                                                 const ToolchainLibraries& available,
                                                 const FormattedIoUse& use) {
    std::vector<std::string> words = options.targetOptions;
    if (options.noStandardLibraries) {
        words.push_back("-nostdlib");
        return words;
    }
    LibrarySelection library = selectLibrary(options);
    std::vector<std::string> named = namedSpecs(options.targetOptions);
    bool libraryNamed = false;
    for (const auto& specs : named) libraryNamed = libraryNamed || choosesCLibrary(specs);
    bool nano = std::find(named.begin(), named.end(), "nano.specs") != named.end();
    bool picolibc = false;
    for (const auto& specs : named) picolibc = picolibc || specs.starts_with("picolibc");
    if (!libraryNamed) {
        if (library.nano && available.nanoSpecs) {
            words.push_back("--specs=nano.specs");
            nano = true;
        } else if (!available.libc && available.picolibcSpecs) {
            // A tool chain without a C library of its own, picolibc beside it.
            words.push_back("--specs=picolibc.specs");
            picolibc = true;
        }
    }
    // Without a system layer chosen, newlib's stubs let a program that uses
    // formatted I/O link; picolibc links its system layer with --oslib=.
    if (named.empty() && !picolibc && available.nosysSpecs) words.push_back("--specs=nosys.specs");
    // The small newlib's floating-point conversions are pulled in by name,
    // and only for a program that has formatted I/O at all.
    if (nano && library.printfFloat && use.printf) words.insert(words.end(), {"-u", "_printf_float"});
    if (nano && library.scanfFloat && use.scanf) words.insert(words.end(), {"-u", "_scanf_float"});
    // picolibc chooses its conversions by a link-time macro; its default
    // has floating point, the integer variant is the small one.
    if (picolibc && library.integerOnly && !hasWordStarting(options.targetOptions, "-DPICOLIBC_"))
        words.push_back("-DPICOLIBC_INTEGER_PRINTF_SCANF");
    // The project brings its own start-up code; the driver adds only the
    // tool chain's init/fini frame objects (see LinkPlan).
    words.push_back("-nostartfiles");
    return words;
}

std::string symbolDefinition(const std::string& definition) {
    return definition.find('=') == std::string::npos ? definition + "=1" : definition;
}

Command linkCommand(const CcOptions& options, const Toolchain& toolchain, const LinkPlan& plan) {
    // A C++ link (the engine passes -exceptions or -rtti) goes through g++
    // for the C++ run-time libraries.
    Command command{toolchain.program(options.exceptions || options.rtti ? "g++" : "gcc")};
    append(command, plan.libraryOptions);
    if (!plan.script.empty()) append(command, {"-T", plan.script});
    if (!plan.mapFile.empty()) command.push_back("-Wl,-Map=" + plan.mapFile);
    for (const auto& d : options.symbolDefinitions) command.push_back("-Wl,--defsym=" + symbolDefinition(d));
    for (const auto& k : options.keepSymbols) command.push_back("-Wl,--undefined=" + k);
    if (options.warningsAsErrors) command.push_back("-Wl,--fatal-warnings");
    if (options.suppressWarnings) command.push_back("-w");
    command.push_back("-Wl,--print-memory-usage");
    if (!plan.linkerPlugin) command.push_back("-fno-use-linker-plugin");
    append(command, plan.startFiles);
    append(command, plan.inputs);
    for (const auto& l : options.linkerOptions) command.push_back("-Wl," + l);
    // The maths library is one of the standard libraries of C.
    if (!options.noStandardLibraries) command.push_back("-lm");
    append(command, plan.endFiles);
    append(command, {"-o", plan.output});
    return command;
}

Command ltoCommand(const CcOptions& options, const Toolchain& toolchain,
                   const std::vector<std::string>& irOptions, const std::string& resolutionFile,
                   const std::vector<std::string>& irFiles, const std::string& object) {
    Command command{toolchain.program("gcc")};
    append(command, options.targetOptions);
    append(command, irOptions);
    append(command,
           {"-xlto", "-c", "-flto-partition=none", "-flinker-output=exec", "-fresolution=" + resolutionFile});
    append(command, irFiles);
    append(command, {"-o", object});
    return command;
}

std::string commandText(const Command& command) {
    std::string text;
    for (const auto& word : command) {
        if (!text.empty()) text += ' ';
        bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_=+/.,:@%") == std::string::npos;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        for (char c : word) {
            if (c == '\'')
                text += "'\\''";
            else
                text += c;
        }
        text += '\'';
    }
    return text;
}

std::string replaceExtension(const std::string& path, const std::string& extension) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + extension;
    return path.substr(0, dot) + extension;
}

}  // namespace orrin::cc
