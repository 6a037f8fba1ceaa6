// `orrin elf`: reports on 32-bit ELF files (header, program headers, section
// headers, symbols, sizes), on the members of static libraries and on the IR
// symbols of LTO objects.
#include "Command.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/ElfArchive.h"
#include "objfile/ElfFile.h"
#include "objfile/ElfListing.h"
#include "objfile/LtoSymbolTable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ElfOptions {
    std::vector<std::string> files;
    bool demangle = false;
    bool all = false;
    bool segments = false;
    std::string sort = "name";
    orrin::ElfSymbolSelection selection;
};

enum class Report { Header, Programs, Sections, Symbols, Size };

bool hasElfMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// Calls `visit` with each object of `path`: the file itself, or every ELF
// member of a static library with its name ("" for a plain file).
void forEachObject(const std::string& path, const ElfOptions& options,
                   const std::function<void(const std::string& member, orrin::ElfFile&)>& visit) {
    std::vector<uint8_t> bytes = orrin::readFileBytes(path);
    if (orrin::isArchive(bytes)) {
        orrin::ElfArchive archive(path, std::move(bytes));
        for (const orrin::ArchiveMember& member : archive.members()) {
            std::span<const uint8_t> data = archive.data(member);
            if (!hasElfMagic(data)) continue;
            orrin::ElfFile elf;
            elf.setDemangleNames(options.demangle);
            elf.parse(std::vector<uint8_t>(data.begin(), data.end()), member.name);
            visit(member.name, elf);
        }
        return;
    }
    if (!hasElfMagic(bytes)) throw orrin::HException("invalid ELF file: " + path);
    orrin::ElfFile elf;
    elf.setDemangleNames(options.demangle);
    elf.parse(std::move(bytes), path);
    visit("", elf);
}

bool selecting(const ElfOptions& o) {
    const orrin::ElfSymbolSelection& s = o.selection;
    return o.sort != "name" || s.definedOnly || s.undefinedOnly || s.globalOnly || !s.namePattern.empty();
}

std::string symbolsOf(const orrin::ElfFile& elf, const ElfOptions& options) {
    if (const orrin::ElfSection* lto = orrin::findLtoSymbolTable(elf))
        return orrin::ltoSymbolReport(lto->bytes(), options.selection);
    if (!selecting(options)) return elf.symbolReport(options.all);
    return orrin::ElfFile::symbolLines(orrin::selectSymbols(elf, options.selection));
}

void printReport(orrin::cli::CommandContext& ctx, ElfOptions& options, Report report) {
    auto& s = options.selection;
    s.order = options.sort == "address" ? orrin::ElfSymbolOrder::Address
              : options.sort == "size"  ? orrin::ElfSymbolOrder::Size
                                        : orrin::ElfSymbolOrder::Name;
    if (report == Report::Size) ctx.out() << orrin::sizeHeaderLine();
    for (const std::string& file : options.files) {
        if (report == Report::Symbols || report == Report::Size) {
            forEachObject(file, options, [&](const std::string& member, orrin::ElfFile& elf) {
                if (report == Report::Size) {
                    ctx.out() << orrin::sizeLine(orrin::sectionSizes(elf),
                                                 member.empty() ? file : member + " (ex " + file + ")");
                    if (options.segments) ctx.out() << orrin::segmentReport(elf);
                    return;
                }
                if (!member.empty() || options.files.size() > 1)
                    ctx.out() << "\n" << (member.empty() ? file : member) << ":\n";
                ctx.out() << symbolsOf(elf, options);
            });
            continue;
        }
        orrin::ElfFile elf;
        elf.setDemangleNames(options.demangle);
        elf.setReadSymbols(false);
        elf.load(file);
        switch (report) {
            case Report::Header:
                ctx.out() << elf.headerReport();
                if (elf.isArm())
                    ctx.out() << "Arm flags   : " << orrin::armFlagsText(elf.header().flags) << "\n";
                break;
            case Report::Programs:
                ctx.out() << elf.programReport();
                break;
            case Report::Sections:
                ctx.out() << elf.sectionReport();
                break;
            default:
                break;
        }
    }
}

void addReport(CLI::App* elf, orrin::cli::CommandContext& ctx, const char* name, const char* description,
               Report report) {
    auto options = std::make_shared<ElfOptions>();
    auto* cmd = elf->add_subcommand(name, description);
    bool many = report == Report::Symbols || report == Report::Size;
    if (many)
        cmd->add_option("FILE", options->files, "ELF files or static libraries (.a)")->required();
    else
        cmd->add_option("FILE", options->files, "ELF file (executable or relocatable object)")
            ->required()
            ->expected(1);
    if (report == Report::Symbols) {
        cmd->add_flag("--demangle", options->demangle, "Demangle C++ symbol names");
        cmd->add_flag("--all", options->all,
                      "Also list the unnamed, mapping ($a, $t, $d) and local-label symbols, in table order");
        cmd->add_option("--sort", options->sort, "Order: name (default), address or size")
            ->check(CLI::IsMember({"name", "address", "size"}));
        auto* defined =
            cmd->add_flag("--defined", options->selection.definedOnly, "Only symbols defined in the file");
        cmd->add_flag("--undefined", options->selection.undefinedOnly, "Only undefined symbols")
            ->excludes(defined);
        cmd->add_flag("--global", options->selection.globalOnly, "Only global and weak symbols");
        cmd->add_option("--name", options->selection.namePattern,
                        "Only names matching a shell pattern (* ? [...])");
    } else if (report == Report::Size) {
        cmd->add_flag("--segments", options->segments,
                      "Also list each loaded segment: load and run address, file and memory size");
    } else {
        cmd->add_flag("--demangle", options->demangle, "Demangle C++ symbol names");
    }
    cmd->callback([&ctx, options, report] { printReport(ctx, *options, report); });
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* elf = app.add_subcommand("elf", "Show the headers, sections, symbols and sizes of ELF files");
    elf->require_subcommand(1);
    addReport(elf, ctx, "header", "Show the ELF file header (and the Arm flags in words)", Report::Header);
    addReport(elf, ctx, "programs", "Show the program headers (segments)", Report::Programs);
    addReport(elf, ctx, "sections", "Show the section headers", Report::Sections);
    addReport(elf, ctx, "symbols",
              "Show the named symbols sorted by name: value, address (Thumb bit cleared), size, type, "
              "binding, section, ARM/Thumb/Data kind; IR symbols of LTO objects; library members one by one",
              Report::Symbols);
    addReport(elf, ctx, "size", "Show text, data and bss sizes per file (library members one by one)",
              Report::Size);
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
