// `orrin elf`: reports on 32-bit ELF files (header, program headers, section
// headers, symbols, sizes), on the members of static libraries and on the IR
// symbols of LTO objects, as text or (--json) as one JSON document.
#include "Command.h"
#include "Json.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/ElfArchive.h"
#include "objfile/ElfFile.h"
#include "objfile/ElfFileRelocations.h"
#include "objfile/ElfListing.h"
#include "objfile/LtoSymbolTable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using orrin::cli::Json;

struct ElfOptions {
    std::vector<std::string> files;
    bool demangle = false;
    bool all = false;
    bool segments = false;
    bool json = false;
    std::string sort = "name";
    orrin::ElfSymbolSelection selection;
};

enum class Report { Header, Programs, Sections, Relocations, Symbols, Size };

bool hasElfMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// Calls `visit` with each object of `path`: the file itself, or every ELF
// member of a static library with its name ("" for a plain file).
void forEachObject(const std::string& path, const ElfOptions& options,
                   const std::function<void(const std::string& member, orrin::ElfFile&)>& visit) {
    // The whole file is read into memory once; an archive takes ownership of those bytes, and a
    // plain file hands them straight to the parser.
    std::vector<uint8_t> bytes = orrin::readFileBytes(path);
    if (orrin::isArchive(bytes)) {
        orrin::ElfArchive archive(path, std::move(bytes));
        for (const orrin::ArchiveMember& member : archive.members()) {
            std::span<const uint8_t> data = archive.data(member);
            // Library members without the four ELF magic bytes are skipped without a message. A
            // plain file without them raises an exception instead.
            if (!hasElfMagic(data)) continue;
            orrin::ElfFile elf;
            elf.setDemangleNames(options.demangle);
            // Each member is parsed from its own copy of its bytes, and the member name is used as
            // the object's name. A fresh ElfFile is made for every member, so no state carries
            // from one member to the next.
            elf.parse(std::vector<uint8_t>(data.begin(), data.end()), member.name);
            visit(member.name, elf);
        }
        return;
    }
    // Because of this throw, one bad path stops the whole listing. In text mode, the output for
    // earlier files has already been written; in JSON mode, nothing is printed.
    if (!hasElfMagic(bytes)) throw orrin::HException("invalid ELF file: " + path);
    orrin::ElfFile elf;
    elf.setDemangleNames(options.demangle);
    elf.parse(std::move(bytes), path);
    visit("", elf);
}

// The symbols report takes the filtered, sorted path whenever the sort is not "name" or any filter
// is set. For example, `--sort address` alone is enough. On that path, `--all` has no effect.
bool selecting(const ElfOptions& o) {
    const orrin::ElfSymbolSelection& s = o.selection;
    return o.sort != "name" || s.definedOnly || s.undefinedOnly || s.globalOnly || !s.namePattern.empty();
}

// The object's place in a listing: its file, and its member name in a library
// (null for a plain file).
Json objectJson(const std::string& file, const std::string& member) {
    // In the JSON output, an empty member name becomes null, so a plain file and an archive member
    // can be told apart.
    return Json{{"file", file}, {"member", member.empty() ? Json(nullptr) : Json(member)}};
}

Json symbolsJson(const orrin::ElfFile& elf, std::span<const orrin::ElfSymbol* const> symbols) {
    Json list = Json::array();
    for (const orrin::ElfSymbol* s : symbols) {
        const orrin::ElfSymbolRecord& r = s->record();
        uint32_t index = s->sectionIndex();
        // Undefined, absolute, common and the other reserved indices name no header.
        bool reserved = r.sectionIndex == 0 || (r.sectionIndex >= 0xFF00 && r.sectionIndex != 0xFFFF);
        // A reserved index gets no section pointer, and the "section" field then falls back to
        // elfSymbolSectionText. For example, index 0 yields the text for undefined.
        const orrin::ElfSection* section = reserved ? nullptr : elf.section(index);
        // "value" is the raw value from the record, and "address" is the symbol's value() as
        // computed by ElfSymbol. The two can differ.
        list.push_back({{"index", s->index()},
                        {"name", s->name()},
                        {"value", r.value},
                        {"address", s->value()},
                        {"size", r.size},
                        {"type", orrin::elfSymbolTypeName(r.type())},
                        {"bind", orrin::elfSymbolBindName(r.binding())},
                        {"section_index", index},
                        {"section", section ? std::string(elf.sectionName(*section))
                                            : std::string(orrin::elfSymbolSectionText(index))},
                        {"kind", elf.isArm() ? Json(orrin::elfSymbolKindName(*s)) : Json(nullptr)}});
    }
    return list;
}

void addLtoSymbols(Json& object, const orrin::LtoSymbolList& list) {
    Json symbols = Json::array();
    for (const orrin::LtoSymbol& s : list.symbols) {
        symbols.push_back({{"kind", orrin::ltoKindName(s.kind)},
                           {"visibility", orrin::ltoVisibilityName(s.visibility)},
                           {"size", s.size},
                           {"slot", s.slot},
                           {"name", s.name},
                           {"comdat", s.comdat.empty() ? Json(nullptr) : Json(s.comdat)}});
    }
    object["ir_symbols"] = std::move(symbols);
    // Even when the table is cut short, the symbols that were read are still listed, and this flag
    // is set to mark the list as partial.
    object["table_cut_short"] = list.cutShort;
}

// Lists the symbols of one object as text, or adds them to `json`.
void listSymbols(orrin::cli::CommandContext& ctx, const ElfOptions& options, const std::string& file,
                 const std::string& member, const orrin::ElfFile& elf, Json* json) {
    // The member name labels the warning for library members; a plain file is labelled by its
    // path.
    const std::string& name = member.empty() ? file : member;
    // If the object has an LTO symbol table, it takes priority over the ELF symbol table. In that
    // case the IR symbols are the only symbols reported, with the same selection applied to them.
    if (const orrin::ElfSection* lto = orrin::findLtoSymbolTable(elf)) {
        orrin::LtoSymbolList list = orrin::selectLtoSymbols(lto->bytes(), options.selection);
        if (list.cutShort)
            ctx.err() << "orrin: elf symbols: warning: " << name << ": the IR symbol table is cut short\n";
        // addLtoSymbols returns void, so this `return` both adds the IR symbols and ends the
        // function.
        if (json) return addLtoSymbols(*json, list);
        ctx.status() << "IR symbols: " << list.symbols.size() << "\n";
        ctx.out() << orrin::ltoSymbolLines(list.symbols);
        return;
    }
    std::vector<const orrin::ElfSymbol*> chosen;
    // `chosen` is only filled when selecting. selecting() depends only on options, so the later
    // calls give the same answer.
    if (selecting(options)) chosen = orrin::selectSymbols(elf, options.selection);
    if (json) {
        (*json)["symbols"] = symbolsJson(elf, selecting(options) ? chosen : elf.namedSymbols());
        // "other_symbols" is only added with `--all` on the default, unfiltered path, matching
        // what the text report shows.
        if (options.all && !selecting(options))
            (*json)["other_symbols"] = symbolsJson(elf, elf.otherSymbols());
        return;
    }
    if (!selecting(options)) {
        ctx.status() << elf.symbolCountLine();
        elf.writeSymbolReport(ctx.out(), options.all);
    } else {
        orrin::ElfFile::writeSymbolLines(ctx.out(), chosen);
    }
}

Json programJson(const orrin::ElfProgram& p) {
    return Json{{"type", orrin::elfProgramTypeName(p.type)},
                {"offset", p.offset},
                {"vaddr", p.vaddr},
                {"paddr", p.paddr},
                {"filesz", p.filesz},
                {"memsz", p.memsz},
                {"flags", p.flags},
                {"align", p.align}};
}

void addSize(Json& object, const orrin::ElfFile& elf, bool segments) {
    orrin::ElfSizes sizes = orrin::sectionSizes(elf);
    object["text"] = sizes.text;
    object["data"] = sizes.data;
    object["bss"] = sizes.bss;
    // The total is the sum of the three sizes; for example, text 100, data 20 and bss 8 give a
    // total of 128.
    object["total"] = sizes.text + sizes.data + sizes.bss;
    if (!segments) return;
    Json list = Json::array();
    for (const orrin::ElfProgram& p : elf.programs())
        if (p.type == orrin::ElfFile::PT_LOAD) list.push_back(programJson(p));
    object["segments"] = std::move(list);
}

// The objects of every file (members of libraries one by one), for symbols and size.
void listObjects(orrin::cli::CommandContext& ctx, const ElfOptions& options, Report report) {
    Json objects = Json::array();
    // In text mode, the size report prints its column header once, before any file is read.
    if (!options.json && report == Report::Size) ctx.out() << orrin::sizeHeaderLine();
    for (const std::string& file : options.files) {
        forEachObject(file, options, [&](const std::string& member, orrin::ElfFile& elf) {
            if (options.json) {
                Json object = objectJson(file, member);
                // In JSON mode, each object becomes one entry of the "files" array, carrying
                // either its sizes or its symbols. Nothing is written until every file has been
                // visited.
                if (report == Report::Size)
                    addSize(object, elf, options.segments);
                else
                    listSymbols(ctx, options, file, member, elf, &object);
                objects.push_back(std::move(object));
                return;
            }
            if (report == Report::Size) {
                ctx.out() << orrin::sizeLine(orrin::sectionSizes(elf),
                                             member.empty() ? file : member + " (ex " + file + ")");
                if (options.segments) ctx.out() << orrin::segmentReport(elf);
                return;
            }
            // A heading is printed for every library member, and for each file when several are
            // given. For example, `symbols a.o` prints no heading, while `symbols a.o b.o` prints
            // one heading per file.
            if (!member.empty() || options.files.size() > 1)
                ctx.out() << "\n" << (member.empty() ? file : member) << ":\n";
            listSymbols(ctx, options, file, member, elf, nullptr);
        });
    }
    if (options.json) orrin::cli::printJson(ctx.out(), {{"files", std::move(objects)}});
}

void addHeader(Json& object, const orrin::ElfFile& elf) {
    std::span<const uint8_t> image = elf.image();
    const orrin::ElfHeader& h = elf.header();
    // These are the e_ident bytes of the ELF standard (class, data encoding, ident version, OS
    // ABI, ABI version). They are read straight from the image rather than from the parsed header.
    uint8_t elfClass = image[4];
    uint8_t data = image[5];
    object["class"] = elfClass == 1 ? "ELFCLASS32" : elfClass == 2 ? "ELFCLASS64" : "ELFCLASSNONE";
    object["data"] = data == 1 ? "ELFDATA2LSB" : data == 2 ? "ELFDATA2MSB" : "ELFDATANONE";
    object["ident_version"] = image[6];
    object["osabi"] = image[7];
    object["abi_version"] = image[8];
    object["type"] = h.type;
    object["machine"] = h.machine;
    object["version"] = h.version;
    object["entry"] = h.entry;
    object["phoff"] = h.phoff;
    object["shoff"] = h.shoff;
    object["flags"] = h.flags;
    object["ehsize"] = h.ehsize;
    object["phentsize"] = h.phentsize;
    object["phnum"] = h.phnum;
    object["shentsize"] = h.shentsize;
    object["shnum"] = h.shnum;
    object["shstrndx"] = h.shstrndx;
    // The flags word is also decoded into words for Arm and RISC-V. Other machines keep only the
    // numeric value.
    if (elf.isArm()) object["arm_flags"] = orrin::armFlagsText(h.flags);
    if (h.machine == orrin::kMachineRiscv) object["riscv_flags"] = orrin::riscvFlagsText(h.flags);
}

Json programsJson(const orrin::ElfFile& elf) {
    Json list = Json::array();
    for (const orrin::ElfProgram& p : elf.programs()) list.push_back(programJson(p));
    return list;
}

Json sectionsJson(const orrin::ElfFile& elf) {
    Json list = Json::array();
    // Every section-header entry is listed, from index 0 up to sectionCount() - 1.
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const orrin::ElfSection& s = *elf.section(i);
        list.push_back({{"index", s.index},
                        {"name", elf.sectionName(s)},
                        {"type", orrin::elfSectionTypeName(s.type)},
                        {"address", s.address},
                        {"offset", s.offset},
                        {"size", s.size},
                        {"entry_size", s.entrySize},
                        {"flags", s.flags},
                        {"flag_letters", orrin::elfSectionFlagLetters(s.flags)},
                        {"link", s.link},
                        {"info", s.info},
                        {"alignment", s.addressAlign}});
    }
    return list;
}

void addRelocations(Json& object, const orrin::ElfFile& elf) {
    object["machine"] = orrin::machineName(elf.header().machine);
    Json sections = Json::array();
    for (const orrin::ElfRelocationSection& s : orrin::relocationSections(elf)) {
        Json relocations = Json::array();
        for (const orrin::ElfRelocationEntry& e : s.entries) {
            relocations.push_back({{"offset", e.offset},
                                   {"type", e.type},
                                   {"type_name", e.typeName.empty() ? Json(nullptr) : Json(e.typeName)},
                                   {"symbol_index", e.symbolIndex},
                                   {"symbol", e.symbol},
                                   {"symbol_value", e.symbolValue},
                                   {"addend", s.withAddends ? Json(e.addend) : Json(nullptr)}});
        }
        sections.push_back({{"name", s.name},
                            {"applies_to", s.appliesTo},
                            {"offset", s.offset},
                            {"relocations", std::move(relocations)}});
    }
    object["relocation_sections"] = std::move(sections);
}

void printReport(orrin::cli::CommandContext& ctx, ElfOptions& options, Report report) {
    auto& s = options.selection;
    // Any sort other than "address" or "size" maps to the name order. CLI11 has already limited
    // the values to these three.
    s.order = options.sort == "address" ? orrin::ElfSymbolOrder::Address
              : options.sort == "size"  ? orrin::ElfSymbolOrder::Size
                                        : orrin::ElfSymbolOrder::Name;
    // The symbols and size reports can walk several files and library members. Every other report
    // loads exactly one file.
    if (report == Report::Symbols || report == Report::Size) return listObjects(ctx, options, report);

    // front() is safe here because these reports require exactly one FILE.
    const std::string& file = options.files.front();
    orrin::ElfFile elf;
    elf.setDemangleNames(options.demangle);
    // For these reports, load is told not to read symbols.
    elf.setReadSymbols(false);
    elf.load(file);
    if (options.json) {
        Json document{{"file", file}};
        if (report == Report::Header)
            addHeader(document, elf);
        else if (report == Report::Programs)
            document["programs"] = programsJson(elf);
        else if (report == Report::Relocations)
            addRelocations(document, elf);
        else
            document["sections"] = sectionsJson(elf);
        orrin::cli::printJson(ctx.out(), std::move(document));
        return;
    }
    switch (report) {
        case Report::Header:
            ctx.out() << elf.headerReport();
            if (elf.isArm()) ctx.out() << "Arm flags   : " << orrin::armFlagsText(elf.header().flags) << "\n";
            if (elf.header().machine == orrin::kMachineRiscv)
                ctx.out() << "RISC-V flags: " << orrin::riscvFlagsText(elf.header().flags) << "\n";
            break;
        case Report::Relocations:
            ctx.out() << orrin::relocationReport(orrin::relocationSections(elf));
            break;
        case Report::Programs:
            ctx.out() << elf.programReport();
            break;
        case Report::Sections:
            ctx.out() << elf.sectionReport();
            break;
        // Symbols and Size were handled before the switch and never reach it.
        default:
            break;
    }
}

void addReport(CLI::App* elf, orrin::cli::CommandContext& ctx, const char* name, const char* description,
               Report report) {
    // The options live in a shared_ptr that the callback captures. This keeps the fields that
    // CLI11 writes to alive after addReport returns.
    auto options = std::make_shared<ElfOptions>();
    auto* cmd = elf->add_subcommand(name, description);
    // The symbols and size reports accept several files, while the other reports take exactly one.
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
    cmd->add_flag("--json", options->json, "Write one JSON document (see README for its shape)");
    // ctx is captured by reference, so it must outlive parsing of the command line. The report
    // runs only when this subcommand is chosen.
    cmd->callback([&ctx, options, report] { printReport(ctx, *options, report); });
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* elf = app.add_subcommand("elf", "Show the headers, sections, symbols and sizes of ELF files");
    // Exactly one report subcommand must be given after `elf`.
    elf->require_subcommand(1);
    addReport(elf, ctx, "header", "Show the ELF file header (and the Arm or RISC-V flags in words)",
              Report::Header);
    addReport(elf, ctx, "programs", "Show the program headers (segments)", Report::Programs);
    addReport(elf, ctx, "sections", "Show the section headers", Report::Sections);
    addReport(elf, ctx, "relocations",
              "Show the relocation records, their kinds named for the file's machine (Arm, RISC-V)",
              Report::Relocations);
    addReport(elf, ctx, "symbols",
              "Show the named symbols sorted by name: value, address (Thumb bit cleared), size, type, "
              "binding, section, ARM/Thumb/Data kind; IR symbols of LTO objects; library members one by one",
              Report::Symbols);
    addReport(elf, ctx, "size", "Show text, data and bss sizes per file (library members one by one)",
              Report::Size);
}

// This namespace-scope object hands setup to the command registry during static initialization.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
