/*
 * Drives the GNU cross tools in one of three modes (compile, archive, link) and either runs their
 * commands or, in a dry run, prints them with "# " notes instead. The link path builds a LinkPlan
 * from the inputs, a given or generated linker script, library options and start and end files. It
 * asks the compiler driver once, with -###, for the real linker command line and caches the parsed
 * result, then runs that linker directly when its markers can be filled in, falling back to the
 * compiler driver otherwise. Inputs carrying an LTO symbol table switch to ltoLink, which runs the
 * symbol resolution in this process, then the LTO back end, then a final link with extracted early
 * debug objects. Memory usage rows from the linker output are filtered to the placement's regions,
 * and an optional patch command and load file conversion run last.
 */
#include "Driver.h"

#include "CcError.h"
#include "FormattedIo.h"
#include "LinkerScriptWriter.h"
#include "MemoryUsage.h"
#include "base/FileUtil.h"
#include "base/MappedFile.h"
#include "base/Process.h"
#include "builder/MemoryMap.h"
#include "objfile/ElfArchive.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/ElfFile.h"
#include "objfile/LoadFileConverter.h"
#include "objfile/LtoSymbolTable.h"
#include "resolution/FilesList.h"
#include "resolution/ResolutionCommand.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace orrin::cc {
namespace {

// distcc is used only when DISTCC_HOSTS is set to a non-empty value; an empty variable counts as
// unset.
bool distccWanted() {
    const char* hosts = std::getenv("DISTCC_HOSTS");
    return hosts && *hosts;
}

// One double-quoted path per line, the list format handed to the resolution: {"a.o", "libc.a"}
// gives "\"a.o\"\n\"libc.a\"\n".
std::string quotedLines(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += "\"" + p + "\"\n";
    return text;
}

// Errors are ignored, so removing a file that does not exist does nothing.
void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace

// Case is folded first, then common aliases map to writer kinds: "IHEX" becomes "hex" and "S19"
// becomes "srec". Any other name is accepted only if it is itself a conversion writer kind; the
// empty result is what link() reports as an unknown output format.
std::string loadFileKind(const std::string& format) {
    std::string f;
    for (char c : format) f += char(std::tolower(static_cast<unsigned char>(c)));
    if (f == "ihex" || f == "intelhex") return "hex";
    if (f == "s19" || f == "srecord" || f == "motorola") return "srec";
    if (f == "binary") return "bin";
    if (f == "tihex" || f == "ti-txt" || f == "titxt") return "txt";
    if (f == "tektronix") return "tek";
    if (f == "listing") return "lst";
    const auto& kinds = conversionWriterKinds();
    return std::find(kinds.begin(), kinds.end(), f) != kinds.end() ? f : std::string();
}

// True when a plain ELF object, or any object member of an archive, has an LTO symbol table.
// Unreadable files, non-ELF data and parse errors all give false, leaving the error to the linker.
bool isIrInput(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!tryReadFile(path, bytes)) return false;
    try {
        if (isArchive(bytes)) {
            ElfArchive archive(path, std::move(bytes));
            for (const ArchiveMember& member : archive.members()) {
                const ElfFile* object = archive.object(member);
                if (object && findLtoSymbolTable(*object)) return true;
            }
            return false;
        }
        // The ELF magic is checked before parsing, so linker scripts and other non-ELF inputs are
        // turned away without an exception.
        if (bytes.size() < 4 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
            return false;
        ElfFile elf;
        // Only the section table is needed to find the LTO symbol table.
        elf.setReadSymbols(false);
        elf.parse(std::move(bytes), path);
        return findLtoSymbolTable(elf) != nullptr;
    } catch (const std::exception&) {
        return false;  // not an object the LTO path cares about; the linker reports it
    }
}

// Reads the compile options recorded in an IR object so the LTO back end can reuse them. Only -O,
// -g, -m and -f words survive, minus the -flto and -fno-lto forms: "'-O2' '-flto=auto' '-mthumb'
// '-c'" gives -O2 and -mthumb. An unreadable file or a missing options section gives an empty
// list.
std::vector<std::string> irCompileOptions(const std::string& path) {
    std::vector<std::string> options;
    ElfFile elf;
    elf.setReadSymbols(false);
    try {
        elf.load(path);
    } catch (const std::exception&) {
        return options;
    }
    const ElfSection* section = elf.sectionByName(".gnu.lto_.opts");
    if (!section) return options;
    auto bytes = section->bytes();
    // The options are single-quoted words separated by blanks.
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while ((at = text.find('\'', at)) != std::string::npos) {
        size_t end = text.find('\'', at + 1);
        // An unpaired quote ends the scan; words found before it are kept.
        if (end == std::string::npos) break;
        std::string option = text.substr(at + 1, end - at - 1);
        at = end + 1;
        bool wanted =
            option.starts_with("-O") || option.starts_with("-g") || option.starts_with("-m") ||
            (option.starts_with("-f") && !option.starts_with("-flto") && !option.starts_with("-fno-lto"));
        if (wanted) options.push_back(option);
    }
    return options;
}

// Reads the output of a -### run. A COMPILER_PATH= line gives the wrapper's program folders; the
// last line whose first word is collect2 or ends in "ld" is taken as the linker command, and its
// -L folders, -l libraries and -u symbols are collected while plug-in words are skipped.
LinkerLibraries parseLinkerInvocation(const std::string& dryRunOutput) {
    LinkerLibraries result;
    std::string line;
    size_t start = 0;
    while (start < dryRunOutput.size()) {
        size_t end = dryRunOutput.find('\n', start);
        if (end == std::string::npos) end = dryRunOutput.size();
        std::string candidate = dryRunOutput.substr(start, end - start);
        start = end + 1;
        if (candidate.starts_with("COMPILER_PATH=")) {
            // 14 is the length of "COMPILER_PATH="; the bound includes size() so the last segment
            // is taken. "COMPILER_PATH=/a::/b" gives /a and /b, the empty segment dropped.
            for (size_t at = 14; at <= candidate.size();) {
                size_t colon = std::min(candidate.find(':', at), candidate.size());
                if (colon > at) result.programDirectories.push_back(candidate.substr(at, colon - at));
                at = colon + 1;
            }
            continue;
        }
        auto w = splitCommandWords(candidate);
        // A later matching line replaces an earlier one, so the last linker line wins.
        if (!w.empty() && (fileNameOf(w[0]) == "collect2" || fileNameOf(w[0]).ends_with("ld")))
            line = candidate;
    }
    std::vector<std::string> dirs, libs;
    auto argv = splitCommandWords(line);
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // "-plugin PATH" takes the next word as its argument; joined forms such as
        // "-plugin-opt=..." are single words.
        if (a.starts_with("-plugin")) {
            if (a == "-plugin") ++i;
        } else if (a.starts_with("-L") && a.size() > 2) {
            dirs.push_back(a.substr(2));
        } else if (a.starts_with("-l") && a.size() > 2) {
            libs.push_back(a.substr(2));
        } else if (a == "-u" && i + 1 < argv.size()) {
            result.undefinedSymbols.push_back(argv[++i]);
        }
    }
    // The whole argument list is kept, markers included, for directLinkerCommand.
    result.linkerInvocation = std::move(argv);
    for (const auto& dir : dirs) result.searchDirectories.push_back(cleanPath(dir));
    // Each library once, at its first place: the repeated groups of the
    // tool chain's specs would only make the resolution read them again.
    std::set<std::string> seen;
    // Each -l name resolves to lib<name>.a in the first -L folder that has it, so -lc with folders
    // /x and /y picks /x/libc.a when it exists. Names with no static archive in any folder are
    // left out.
    for (const auto& lib : libs)
        for (const auto& dir : dirs) {
            std::string file = dir + "/lib" + lib + ".a";
            if (fileExists(file)) {
                if (seen.insert(cleanPath(file)).second) result.libraries.push_back(cleanPath(file));
                break;
            }
        }
    return result;
}

namespace {

// The linker that the driver's wrapper runs: the first of its names found in
// the driver's program folders, as the wrapper looks for it. Empty when
// there is none (the wrapper would then search PATH; so do we, through it).
std::string wrappedLinker(const LinkerLibraries& libraries) {
    // Names are the outer loop, so a real-ld in any folder beats a collect-ld in an earlier one.
    for (const char* name : {"real-ld", "collect-ld", "ld"})
        for (const auto& dir : libraries.programDirectories) {
            std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;
            // Only a file this process may execute counts.
            if (::access(path.c_str(), X_OK) == 0) return cleanPath(path);
        }
    return {};
}

}  // namespace

// Turns the cached -### linker line into a runnable command: collect2 becomes the linker it wraps,
// plug-in options are dropped, and each marker is replaced by the plan's files or output. An empty
// result tells finalLinkCommand to link through the compiler driver instead.
Command directLinkerCommand(const LinkerLibraries& libraries, const LinkPlan& plan) {
    const Command& invocation = libraries.linkerInvocation;
    if (invocation.empty()) return {};
    std::string linker = invocation[0];
    if (fileNameOf(linker) == "collect2") {
        // When the wrapped linker cannot be found, the compiler driver path is used.
        linker = wrappedLinker(libraries);
        if (linker.empty()) return {};
    }
    Command command{linker};
    bool markersSeen = false;
    for (size_t i = 1; i < invocation.size(); ++i) {
        const std::string& word = invocation[i];
        // The plug-in path is the following word and is skipped with it.
        if (word == "-plugin") {
            ++i;
        } else if (word.starts_with("-plugin-opt")) {
        } else if (word.starts_with("-f") || word.starts_with("-debug")) {
            // The wrapper's own options (linker choice, LTO without the
            // plug-in): only the wrapper knows what they ask of it.
            return {};
        } else if (word == link_marker::kStartFiles) {
            command.insert(command.end(), plan.startFiles.begin(), plan.startFiles.end());
        } else if (word == link_marker::kInputs) {
            command.insert(command.end(), plan.inputs.begin(), plan.inputs.end());
            markersSeen = true;
        } else if (word == link_marker::kEndFiles) {
            command.insert(command.end(), plan.endFiles.begin(), plan.endFiles.end());
        } else if (word == link_marker::kOutput) {
            command.push_back(plan.output);
        } else {
            command.push_back(word);
        }
    }
    // Without the inputs marker the line would link none of the objects, so it is not used.
    return markersSeen ? command : Command{};
}

// Copies an object holding only ".gnu.debuglto_" sections and makes it linkable as debug
// information: section names are pointed past the prefix, SHF_EXCLUDE is cleared, and the
// __gnu_lto_slim marker becomes a symbol that takes no space. Offsets follow the ELF32 layout of
// section headers and 16-byte symbol records.
std::vector<uint8_t> earlyDebugObject(const ElfFile& elf) {
    std::vector<uint8_t> image(elf.image().begin(), elf.image().end());
    bool big = elf.swapBytes();
    // Writes `size` bytes of `value` at `offset` in the object's byte order: 0x0102 as two bytes
    // is 02 01 little-endian and 01 02 big-endian. A write past the image throws.
    auto put = [&](uint64_t offset, uint32_t value, int size) {
        if (offset + size > image.size()) throw CcError("truncated object " + elf.path());
        for (int i = 0; i < size; ++i) image[offset + (big ? size - 1 - i : i)] = uint8_t(value >> (8 * i));
    };
    const ElfHeader& header = elf.header();
    constexpr std::string_view kPrefix = ".gnu.debuglto_";
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection& section = *elf.section(i);
        // ".gnu.debuglto_.debug_info" ends in ".debug_info": point the name
        // into its own tail, and let the linker keep the section.
        if (!elf.sectionName(section).starts_with(std::string(kPrefix) + ".")) continue;
        // sh_name is at offset 0 of the section header and sh_flags at offset 8.
        uint64_t at = uint64_t(header.shoff) + uint64_t(i) * header.shentsize;
        // kPrefix is 14 characters, so a name at string offset N becomes the one at N + 14, which
        // reads ".debug_info".
        put(at, section.nameOffset + uint32_t(kPrefix.size()), 4);
        put(at + 8, section.flags & ~0x80000000u, 4);  // SHF_EXCLUDE
    }
    // The marker of a slim IR object is a common symbol; as a weak, hidden
    // absolute symbol it takes no space and claims nothing.
    const ElfSection* symtab = elf.symbolTable();
    const ElfSection* strtab = elf.stringTable();
    if (symtab && strtab)
        for (size_t i = 0; i < elf.symbolRecordCount(); ++i) {
            ElfSymbolRecord record = elf.symbolRecord(i);
            if (elf.stringAt(*strtab, record.nameOffset) != "__gnu_lto_slim") continue;
            // st_name, st_value, st_size, st_info, st_other and st_shndx sit at 0, 4, 8, 12, 13
            // and 14 of each record; value and size are zeroed and the section index set to
            // SHN_ABS.
            uint64_t at = uint64_t(symtab->offset) + i * 16;
            put(at + 4, 0, 4);                            // st_value
            put(at + 8, 0, 4);                            // st_size
            put(at + 12, (2u << 4) | 0u | (2u << 8), 2);  // st_info weak/notype, st_other hidden
            put(at + 14, 0xFFF1, 2);                      // SHN_ABS
        }
    return image;
}

// The tool chain is located from the prefix and folder options; programDir is the folder of the
// mkresolution program shown in dry runs.
Driver::Driver(CcOptions options, std::ostream& out, std::ostream& err, std::string programDir)
    : options_(std::move(options)),
      toolchain_(options_.toolchainPrefix, options_.toolchainDirectory),
      out_(out),
      err_(err),
      programDir_(std::move(programDir)) {}

// A dry run needs no compiler, so it can show the commands on a machine without the tool chain.
int Driver::run() {
    if (!options_.dryRun) toolchain_.requireCompiler();
    switch (options_.mode) {
        case Mode::Compile:
            return compile();
        case Mode::Archive:
            return archive();
        case Mode::Link:
            return link();
    }
    // Reached only for a mode value outside the enum.
    return 1;
}

// Notes appear only in dry runs, as shell comments beside the printed commands.
void Driver::note(const std::string& text) {
    if (options_.dryRun) out_ << "# " << text << '\n';
}

// Returns the child's exit status, or 0 in a dry run where nothing starts; a program that cannot
// start becomes a CcError.
int Driver::execute(const Command& command) {
    if (options_.dryRun || options_.verbose) out_ << commandText(command) << std::endl;
    if (options_.dryRun) return 0;
    ProcessOptions process;
    process.arguments = command;
    try {
        return Process::run(process);
    } catch (const ProcessStartError& e) {
        throw CcError("cannot run " + command[0] + ": " + e.message());
    }
}

// Replaces this process with `command` through execvp, which searches PATH. Both streams are
// flushed first because exec discards anything still buffered. It returns only by throwing, when
// exec fails.
void Driver::replaceWith(const Command& command) {
    if (options_.verbose) out_ << commandText(command) << '\n';
    out_.flush();
    err_.flush();
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    int error = errno;
    throw CcError("cannot run " + command[0] + ": " + std::strerror(error));
}

// Like execute, but the child's standard output is captured (up to 64 MiB) for the memory usage
// summary, and its error output is passed on to err_ once it has finished.
int Driver::executeCapturing(const Command& command, std::string& output) {
    if (options_.dryRun || options_.verbose) out_ << commandText(command) << std::endl;
    if (options_.dryRun) return 0;
    ProcessOptions process;
    process.arguments = command;
    process.output = ProcessOptions::Output::Capture;
    process.outputLimit = size_t(64) << 20;
    std::string errors;
    int status;
    try {
        Process p;
        p.start(process);
        status = p.wait(&output, &errors);
    } catch (const ProcessStartError& e) {
        throw CcError("cannot run " + command[0] + ": " + e.message());
    }
    err_ << errors << std::flush;
    return status;
}

// Each source becomes an object in the current folder named after it, so src/main.c gives main.o,
// unless -o names the single object.
int Driver::compile() {
    if (options_.inputs.empty()) throw CcError("no input file");
    if (options_.inputs.size() > 1 && !options_.output.empty())
        throw CcError("-o with more than one input file");
    bool distcc = distccWanted();
    // In a dry run a missing distcc client is not an error, since nothing runs.
    if (distcc && !options_.dryRun && findInPath("distcc").empty())
        throw CcError("distcc not found: install it or unset DISTCC_HOSTS");
    auto renames = sectionRenames(options_);
    // One compile with nothing to do afterwards: the compiler takes over this
    // process, which saves a fork and a wait per file. Its diagnostics and
    // dependency file are the same either way.
    if (options_.inputs.size() == 1 && renames.empty() && !options_.dryRun) {
        const std::string& source = options_.inputs.front();
        std::string object =
            options_.output.empty() ? replaceExtension(fileNameOf(source), ".o") : options_.output;
        // Never returns: either the compiler replaces the process or CcError is thrown, so the
        // loop below does not repeat this compile.
        replaceWith(compileCommand(options_, toolchain_, source, object, distcc));
    }
    for (const auto& source : options_.inputs) {
        std::string object =
            options_.output.empty() ? replaceExtension(fileNameOf(source), ".o") : options_.output;
        if (int status = execute(compileCommand(options_, toolchain_, source, object, distcc))) return status;
        if (renames.empty()) continue;
        // The object does not exist in a dry run, so the rename shows only the default section
        // names.
        if (options_.dryRun) {
            execute(renameCommand(toolchain_, renames, object));
            continue;
        }
        // Each default section is renamed with the numbered variants
        // -ffunction-sections and string merging make of it.
        ElfFile elf;
        elf.setReadSymbols(false);
        elf.load(object);
        std::vector<std::pair<std::string, std::string>> actual;
        for (size_t i = 0; i < elf.sectionCount(); ++i) {
            std::string name(elf.sectionName(*elf.section(i)));
            // A default section mapped to a new name also takes its numbered variants: with
            // ".text" mapped to "N", ".text.main" becomes "N.main".
            for (const auto& [from, to] : renames)
                if (name == from || name.starts_with(from + "."))
                    actual.emplace_back(name, to + name.substr(from.size()));
        }
        // An object with none of the sections gets no objcopy run.
        if (!actual.empty())
            if (int status = execute(renameCommand(toolchain_, actual, object))) return status;
    }
    return 0;
}

// Builds a static library through a temporary archive. IR members are detected only outside dry
// runs, since the files may not exist yet.
int Driver::archive() {
    if (options_.output.empty()) throw CcError("-ar needs -o LIBRARY");
    bool ir = false;
    for (const auto& member : options_.inputs)
        if (!options_.dryRun && isIrInput(member)) ir = true;
    // A fresh archive under a temporary name, renamed over the old one only
    // when complete: no stale members, no half-written library.
    std::string temporary = options_.output + ".tmp";
    // Removing a leftover makes ar create a new archive instead of adding to stale members.
    if (!options_.dryRun) removeFile(temporary);
    int status = execute(archiveCommand(toolchain_, ir, temporary, options_.inputs));
    if (options_.dryRun) return status;
    if (status != 0) {
        removeFile(temporary);
        return status;
    }
    // rename replaces the old library in one step; on failure the old one stays and the temporary
    // is removed.
    if (std::rename(temporary.c_str(), options_.output.c_str()) != 0) {
        removeFile(temporary);
        throw CcError("cannot write " + options_.output);
    }
    return 0;
}

// Entries from the input file list come first, then the command-line inputs, which fixes the link
// order.
std::vector<std::string> Driver::linkInputs() const {
    std::vector<std::string> inputs;
    if (!options_.inputFilesList.empty()) {
        try {
            inputs = mkres::readFilesList(options_.inputFilesList);
        } catch (const std::exception& e) {
            throw CcError("cannot read input file list " + options_.inputFilesList + ": " + e.what());
        }
    }
    inputs.insert(inputs.end(), options_.inputs.begin(), options_.inputs.end());
    return inputs;
}

// An explicit -T script is used as given. Otherwise the memory regions come from the memory map,
// or else from the segment list, and the placement file decides where sections go; the script is
// written next to the output with a .ld extension (app.elf gives app.ld). The placement's regions
// are kept for the usage summary.
std::string Driver::linkerScriptFor(const std::string& output) {
    if (!options_.linkerScript.empty()) return options_.linkerScript;
    if (options_.placementFile.empty())
        throw CcError(
            "no section placement: give -placement FILE (with -memorymap or -placementsegments) or -T "
            "SCRIPT");
    std::vector<MemoryRegion> regions;
    if (!options_.memoryMapFile.empty()) {
        MemoryMap map;
        if (!map.load(options_.memoryMapFile, options_.memoryMapMacros))
            throw CcError("cannot load memory map " + options_.memoryMapFile + ": " + map.errorMessage());
        regions = regionsFromMemoryMap(map);
    } else if (!options_.placementSegments.empty()) {
        regions = regionsFromSegmentList(options_.placementSegments);
    } else {
        throw CcError("no memory segments: give -memorymap FILE or -placementsegments SEGMENTS");
    }
    MemoryMap placement;
    if (!placement.load(options_.placementFile, options_.placementMacros))
        throw CcError("cannot load section placement " + options_.placementFile + ": " +
                      placement.errorMessage());
    std::string script = writeLinkerScript(regions, placement, options_.placementFile);
    summaryRegions_ = placementRegions(placement);
    std::string path = replaceExtension(output, ".ld");
    note("linker script " + path);
    // A dry run names the script but writes nothing.
    if (!options_.dryRun) writeIntermediateFile(path, script);
    return path;
}

// Asks the compiler driver once, with -###, for the linker command line the plan's shape produces,
// and caches the parsed result for the rest of the run. The first caller's plan decides it; later
// calls return the cache whatever plan they pass. Without a tool chain the cache stays empty.
const LinkerLibraries& Driver::linkerLibraries(const LinkPlan& shape) {
    if (linkerLibraries_) return *linkerLibraries_;
    linkerLibraries_.emplace();
    if (!toolchain_.available()) return *linkerLibraries_;
    // The link itself, asked to show the linker's command line: its search
    // folders and libraries as the target options select them, and the
    // command line the final link can run without the driver and its
    // wrapper, the parts not known yet standing in as markers.
    LinkPlan query = shape;
    // Markers stand in for the parts that change later (start files, inputs, end files, output),
    // so directLinkerCommand can fill them in.
    query.startFiles = {link_marker::kStartFiles};
    query.inputs = {link_marker::kInputs};
    query.endFiles = {link_marker::kEndFiles};
    query.output = link_marker::kOutput;
    query.linkerPlugin = false;
    Command command = linkCommand(options_, toolchain_, query);
    // -### makes the driver print the commands it would run without running them, so this query
    // also runs in a dry run.
    command.push_back("-###");
    std::string output = askToolchain(command, "its libraries");
    *linkerLibraries_ = parseLinkerInvocation(output);
    return *linkerLibraries_;
}

// Runs a query even in a dry run, capturing up to 16 MiB of output; a non-zero status becomes a
// CcError quoting the tool's message, with `what` naming what was asked.
std::string Driver::askToolchain(const Command& command, const std::string& what) {
    ProcessOptions process;
    process.arguments = command;
    process.outputLimit = size_t(16) << 20;
    std::string output;
    int status;
    try {
        status = Process::run(process, &output);
    } catch (const ProcessStartError& e) {
        throw CcError("cannot run " + command[0] + ": " + e.message());
    }
    if (status != 0) throw CcError("cannot ask " + command[0] + " for " + what + ":\n" + toolMessage(output));
    return output;
}

ToolchainLibraries Driver::toolchainLibraries() {
    if (!toolchain_.available()) return {};
    // The target options select the multilib folders that -print-search-dirs reports.
    Command command{toolchain_.program("gcc")};
    command.insert(command.end(), options_.targetOptions.begin(), options_.targetOptions.end());
    command.push_back("-print-search-dirs");
    return librariesIn(librarySearchDirectories(askToolchain(command, "its library folders")));
}

// Prefers running the linker directly; when standard libraries are off, or the -### line cannot be
// used, the compiler driver links instead.
Command Driver::finalLinkCommand(const LinkPlan& plan) {
    if (!options_.noStandardLibraries) {
        Command direct = directLinkerCommand(linkerLibraries(plan), plan);
        if (!direct.empty()) return direct;
    }
    return linkCommand(options_, toolchain_, plan);
}

// Adds crti.o and crtbegin.o before the inputs and crtend.o and crtn.o after them, from the first
// search folder holding crti.o. Nothing is added when standard libraries are off.
void Driver::startAndEndFiles(LinkPlan& plan) {
    if (options_.noStandardLibraries) return;
    // The init/fini frame of the tool chain, from the first search folder
    // that has it (the multilib folder of libgcc).
    const LinkerLibraries& libraries = linkerLibraries(plan);
    std::string dir;
    for (const auto& candidate : libraries.searchDirectories)
        if (fileExists(candidate + "/crti.o")) {
            dir = candidate + "/";
            break;
        }
    // A tool chain without the frame objects (its start-up code runs the
    // constructors itself) gets none; an unknown one, in a dry run, shows them.
    if (dir.empty() && !libraries.linkerInvocation.empty()) return;
    for (const char* f : {"crti.o", "crtbegin.o"}) plan.startFiles.push_back(dir + f);
    for (const char* f : {"crtend.o", "crtn.o"}) plan.endFiles.push_back(dir + f);
}

// Links IR inputs: writes every file the final link sees to a list, runs the symbol resolution in
// this process, compiles the IR objects with the LTO back end into one object, extracts their
// early debug information, then runs the final link without the plug-in. Scratch files are named
// after the output without its extension: app.elf gives app.lto.files, app.res, app.lto.o and so
// on.
int Driver::ltoLink(LinkPlan& plan, const std::vector<std::string>& irInputs) {
    std::string base = replaceExtension(plan.output, "");
    // linkerLibraries caches its result, so the second call reuses the query of the first.
    const std::vector<std::string>& systemLibs = linkerLibraries(plan).libraries;
    const std::vector<std::string>& undefined = linkerLibraries(plan).undefinedSymbols;

    // Everything the final link will see, in its order, so that symbols the
    // libraries take from IR code stay visible.
    std::vector<std::string> files = plan.startFiles;
    files.insert(files.end(), plan.inputs.begin(), plan.inputs.end());
    files.insert(files.end(), systemLibs.begin(), systemLibs.end());
    files.insert(files.end(), plan.endFiles.begin(), plan.endFiles.end());
    std::string filesList = base + ".lto.files", resolution = base + ".res", ldList = base + ".lto.ldfiles",
                irList = base + ".lto.irfiles", log = base + ".lto.log", object = base + ".lto.o";
    note("input list " + filesList);
    if (!options_.dryRun) writeIntermediateFile(filesList, quotedLines(files));

    // Reset_Handler is always kept first; then come -keep names, the linker's -u symbols and the
    // names of symbol definitions, sorted without duplicates: a definition "STACK=0x400" adds
    // STACK.
    std::vector<std::string> keep{"Reset_Handler"};
    std::set<std::string> named;
    for (const auto& k : options_.keepSymbols) named.insert(k);
    for (const auto& u : undefined) named.insert(u);
    for (const auto& d : options_.symbolDefinitions) named.insert(d.substr(0, d.find('=')));
    keep.insert(keep.end(), named.begin(), named.end());
    // The resolution runs in this process, as the mkresolution program
    // would run it (the command shown is that program's, to run by hand).
    if (options_.dryRun || options_.verbose) {
        Command resolve{programDir_ + "/mkresolution", filesList, resolution, ldList, irList, log};
        resolve.insert(resolve.end(), keep.begin(), keep.end());
        out_ << commandText(resolve) << std::endl;
    }
    // A failed resolution stops the link before any back-end run; link() has already removed the
    // old image.
    if (!options_.dryRun &&
        mkres::runResolution({filesList, resolution, ldList, irList, log}, keep, err_) != 0) {
        err_ << "cc: symbol resolution failed; " << plan.output << " not written\n";
        return 1;
    }

    // In a dry run no lists exist, so the IR inputs stand for the back end's files and no plain
    // file is known to be kept.
    std::vector<std::string> irFiles = irInputs, ldFiles;
    if (!options_.dryRun) {
        irFiles = mkres::readFilesList(irList);
        ldFiles = mkres::readFilesList(ldList);
    }
    // The optimised object and the debug objects go whatever happens next.
    struct Temporaries {
        std::vector<std::string> files;
        ~Temporaries() {
            for (const auto& file : files) removeFile(file);
        }
    } scratch;
    if (!options_.dryRun) scratch.files.push_back(object);
    // The back end reuses the recorded options of the first IR input only.
    if (int status = execute(ltoCommand(options_, toolchain_, irCompileOptions(irInputs.front()), resolution,
                                        irFiles, object)))
        return status;

    // The final link: the optimised object and the IR objects' early debug
    // information, then the plain inputs the resolution kept, in their
    // order; start files and libraries as usual.
    std::vector<std::string> inputs{object};
    if (!options_.dryRun)
        for (size_t i = 0; i < irFiles.size(); ++i) {
            // One debug object per IR file, numbered by position: app.lto.debug0.o,
            // app.lto.debug1.o.
            std::string debugObject = base + ".lto.debug" + std::to_string(i) + ".o";
            if (int status = extractEarlyDebug(irFiles[i], debugObject, scratch.files)) return status;
            // An IR file without early debug information produces no debug object.
            if (fileExists(debugObject)) inputs.push_back(debugObject);
        }
    std::set<std::string> kept(ldFiles.begin(), ldFiles.end());
    // In a real link only inputs named verbatim in the resolution's ld list remain; a dry run
    // keeps every input that is not IR.
    for (const auto& input : plan.inputs)
        if (options_.dryRun ? std::find(irInputs.begin(), irInputs.end(), input) == irInputs.end()
                            : kept.count(input) > 0)
            inputs.push_back(input);
    plan.inputs = inputs;
    // Every IR object has been compiled by now, so the plug-in has nothing left to do.
    plan.linkerPlugin = false;
    std::string linkerOutput;
    int status = executeCapturing(finalLinkCommand(plan), linkerOutput);
    printUsage(linkerOutput);
    return status;
}

// An archive member is named as the archive path, "@0x" and its hex offset, so "lib.a@0x1F4" is
// the member at 0x1F4, read only when no file has that name; its bytes go to a ".in" file listed
// as a temporary. Inputs without early debug information, or that cannot be read, return 0 with
// nothing written.
int Driver::extractEarlyDebug(const std::string& irFile, const std::string& debugObject,
                              std::vector<std::string>& temporaries) {
    // An IR object compiled with -g carries the early debug information in
    // ".gnu.debuglto_" sections that the optimised object refers to; they
    // become an object of their own with the usual section names. A member
    // of an archive is named "archive.a@0xOFFSET".
    std::unique_ptr<ElfFile> elf = std::make_unique<ElfFile>();
    elf->setReadSymbols(false);
    std::string source = irFile;
    size_t at = irFile.rfind("@0x");
    try {
        if (at != std::string::npos && !fileExists(irFile)) {
            uint32_t offset = uint32_t(std::stoul(irFile.substr(at + 3), nullptr, 16));
            std::string archivePath = irFile.substr(0, at);
            std::optional<MappedFile> mapped = MappedFile::open(archivePath);
            if (!mapped) return 0;
            ElfArchive archive(archivePath, std::move(*mapped));
            const ArchiveMember* found = archive.memberAt(offset);
            if (!found || !archive.object(*found)) return 0;
            source = debugObject + ".in";
            writeIntermediateFile(source, archive.data(*found));
            temporaries.push_back(source);
        }
        elf->load(source);
    } catch (const std::exception&) {
        return 0;  // no early debug information to carry over
    }
    bool hasEarlyDebug = false;
    for (size_t i = 0; i < elf->sectionCount(); ++i)
        if (elf->sectionName(*elf->section(i)).starts_with(".gnu.debuglto_.")) hasEarlyDebug = true;
    if (!hasEarlyDebug) return 0;
    // objcopy keeps the sections but renames nothing in an IR object; the
    // names are changed in the copy afterwards.
    std::string copied = debugObject + ".copy";
    // Listed before objcopy runs, so both files are removed even when it fails.
    temporaries.push_back(copied);
    temporaries.push_back(debugObject);
    if (int status =
            execute({toolchain_.program("objcopy"), "--only-section=.gnu.debuglto_*", source, copied}))
        return status;
    ElfFile copy;
    copy.setReadSymbols(false);
    copy.load(copied);
    std::vector<uint8_t> image = earlyDebugObject(copy);
    writeIntermediateFile(debugObject, image);
    return 0;
}

// The usage rows are split from the rest of the linker output; the rest is printed unchanged, then
// only the rows selected for the placement's regions, one formatted line each.
void Driver::printUsage(const std::string& linkerOutput) {
    std::string rest;
    auto rows = parseMemoryUsage(linkerOutput, rest);
    out_ << rest;
    for (const auto& row : selectUsage(rows, summaryRegions_)) out_ << formatUsage(row) << '\n';
    out_ << std::flush;
}

// The load file sits beside the image with the kind as extension: app.elf with "ihex" gives
// app.hex. The writer is atomic, and a failed close throws with the writer's message.
void Driver::writeLoadFile(const std::string& image) {
    std::string kind = loadFileKind(options_.outputFormat);
    std::string path = replaceExtension(image, "." + kind);
    note("load file " + path + " (" + kind + ")");
    if (options_.dryRun) return;
    auto factory = makeStandardLoadFileFactory();
    auto file = factory->open(image, "elf");
    auto writer = createConversionWriter(kind, path, CodeBuffer::Mode::Atomic);
    if (!file || !writer) throw CcError("cannot write " + path);
    orrin::writeLoadFile(*file, *writer);
    if (!writer->close()) throw CcError(writer->error());
}

// Validates the output format and -printf=/-scanf= letters before any file is touched, builds the
// plan, removes the old image and links with or without LTO. After a successful link the patch
// command runs on the result and the load file is written.
int Driver::link() {
    if (options_.output.empty()) options_.output = "a.out";
    if (!options_.outputFormat.empty() && loadFileKind(options_.outputFormat).empty())
        throw CcError("unknown output format '" + options_.outputFormat +
                      "' (hex, lst, srec, bin, txt, tek)");
    selectLibrary(options_);  // reject bad -printf=/-scanf= letters before any work

    LinkPlan plan;
    plan.output = options_.output;
    plan.inputs = linkInputs();
    if (plan.inputs.empty()) throw CcError("no input files to link");
    plan.script = linkerScriptFor(plan.output);
    if (options_.mapFile) plan.mapFile = replaceExtension(plan.output, ".map");
    // With standard libraries, the libraries found in the tool chain and the formatted I/O the
    // inputs use pick the C library; without them, an empty set and the default FormattedIoUse
    // (both true) are passed.
    if (!options_.noStandardLibraries)
        plan.libraryOptions =
            librarySelectionOptions(options_, toolchainLibraries(), formattedIoUse(plan.inputs));
    else
        plan.libraryOptions = librarySelectionOptions(options_, {}, {});
    startAndEndFiles(plan);

    // A failed link must not leave an older image that looks current.
    if (!options_.dryRun) removeFile(plan.output);
    std::vector<std::string> irInputs;
    // A file that cannot be read counts as not IR and goes to the plain link.
    for (const auto& input : plan.inputs)
        if (isIrInput(input)) irInputs.push_back(input);

    int status;
    if (!irInputs.empty()) {
        status = ltoLink(plan, irInputs);
    } else {
        std::string linkerOutput;
        status = executeCapturing(finalLinkCommand(plan), linkerOutput);
        printUsage(linkerOutput);
    }
    if (status != 0) return status;

    if (!options_.patchCommand.empty()) {
        // Run as words, without a shell, so that names in the command cannot
        // turn into further commands.
        Command patch = splitCommandWords(options_.patchCommand);
        // A patch command that splits into no words is skipped.
        if (!patch.empty())
            if (int patchStatus = execute(patch)) {
                // A failed patch leaves no half-patched image behind.
                if (!options_.dryRun) removeFile(plan.output);
                err_ << "cc: patch command failed; " << plan.output << " removed\n";
                return patchStatus;
            }
    }
    // Written only after the link and any patch succeeded.
    if (!options_.outputFormat.empty()) writeLoadFile(plan.output);
    return 0;
}

}  // namespace orrin::cc
