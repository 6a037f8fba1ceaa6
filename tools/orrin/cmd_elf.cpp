// `orrin elf`: reports on 32-bit ELF files (header, program headers, section
// headers, symbols, sizes), on the members of static libraries and on the IR
// symbols of LTO objects, as text or (--json) as one JSON document.
#include "Command.h"
#include "JsonWriter.h"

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

using orrin::cli::JsonWriter;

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

// The object's place in a listing: its file, and its member name in a library
// (null for a plain file).
void writeObjectName(JsonWriter& json, const std::string& file, const std::string& member) {
    json.key("file").value(file);
    json.key("member").value(member.empty() ? std::nullopt : std::optional<std::string>(member));
}

void writeSymbols(JsonWriter& json, const orrin::ElfFile& elf,
                  std::span<const orrin::ElfSymbol* const> symbols) {
    json.beginArray();
    for (const orrin::ElfSymbol* s : symbols) {
        const orrin::ElfSymbolRecord& r = s->record();
        uint32_t index = s->sectionIndex();
        // Undefined, absolute, common and the other reserved indices name no header.
        bool reserved = r.sectionIndex == 0 || (r.sectionIndex >= 0xFF00 && r.sectionIndex != 0xFFFF);
        const orrin::ElfSection* section = reserved ? nullptr : elf.section(index);
        json.beginObject();
        json.key("index").value(s->index());
        json.key("name").value(s->name());
        json.key("value").value(r.value);
        json.key("address").value(s->value());
        json.key("size").value(r.size);
        json.key("type").value(orrin::elfSymbolTypeName(r.type()));
        json.key("bind").value(orrin::elfSymbolBindName(r.binding()));
        json.key("section_index").value(index);
        json.key("section").value(section ? std::string(elf.sectionName(*section))
                                          : orrin::elfSymbolSectionText(index));
        json.key("kind").value(elf.isArm() ? std::optional<std::string>(orrin::elfSymbolKindName(*s))
                                           : std::nullopt);
        json.endObject();
    }
    json.endArray();
}

void writeLtoSymbols(JsonWriter& json, const orrin::LtoSymbolList& list) {
    json.key("ir_symbols").beginArray();
    for (const orrin::LtoSymbol& s : list.symbols) {
        json.beginObject();
        json.key("kind").value(orrin::ltoKindName(s.kind));
        json.key("visibility").value(orrin::ltoVisibilityName(s.visibility));
        json.key("size").value(s.size);
        json.key("slot").value(s.slot);
        json.key("name").value(s.name);
        json.key("comdat").value(s.comdat.empty() ? std::nullopt : std::optional<std::string_view>(s.comdat));
        json.endObject();
    }
    json.endArray();
    json.key("table_cut_short").value(list.cutShort);
}

void listSymbols(orrin::cli::CommandContext& ctx, const ElfOptions& options, const std::string& file,
                 const std::string& member, const orrin::ElfFile& elf, JsonWriter* json) {
    const std::string& name = member.empty() ? file : member;
    if (const orrin::ElfSection* lto = orrin::findLtoSymbolTable(elf)) {
        orrin::LtoSymbolList list = orrin::selectLtoSymbols(lto->bytes(), options.selection);
        if (list.cutShort)
            ctx.err() << "orrin: elf symbols: warning: " << name << ": the IR symbol table is cut short\n";
        if (json) return writeLtoSymbols(*json, list);
        ctx.status() << "IR symbols: " << list.symbols.size() << "\n";
        ctx.out() << orrin::ltoSymbolLines(list.symbols);
        return;
    }
    std::vector<const orrin::ElfSymbol*> chosen;
    if (selecting(options)) chosen = orrin::selectSymbols(elf, options.selection);
    if (json) {
        json->key("symbols");
        writeSymbols(*json, elf, selecting(options) ? chosen : elf.namedSymbols());
        if (options.all && !selecting(options)) {
            json->key("other_symbols");
            writeSymbols(*json, elf, elf.otherSymbols());
        }
        return;
    }
    if (!selecting(options)) {
        ctx.status() << elf.symbolCountLine();
        elf.writeSymbolReport(ctx.out(), options.all);
    } else {
        orrin::ElfFile::writeSymbolLines(ctx.out(), chosen);
    }
}

void writeProgram(JsonWriter& json, const orrin::ElfProgram& p) {
    json.beginObject();
    json.key("type").value(orrin::elfProgramTypeName(p.type));
    json.key("offset").value(p.offset);
    json.key("vaddr").value(p.vaddr);
    json.key("paddr").value(p.paddr);
    json.key("filesz").value(p.filesz);
    json.key("memsz").value(p.memsz);
    json.key("flags").value(p.flags);
    json.key("align").value(p.align);
    json.endObject();
}

void writeSize(JsonWriter& json, const orrin::ElfFile& elf, bool segments) {
    orrin::ElfSizes sizes = orrin::sectionSizes(elf);
    json.key("text").value(sizes.text);
    json.key("data").value(sizes.data);
    json.key("bss").value(sizes.bss);
    json.key("total").value(sizes.text + sizes.data + sizes.bss);
    if (!segments) return;
    json.key("segments").beginArray();
    for (const orrin::ElfProgram& p : elf.programs())
        if (p.type == orrin::ElfFile::PT_LOAD) writeProgram(json, p);
    json.endArray();
}

// The objects of every file (members of libraries one by one), for symbols and size.
void listObjects(orrin::cli::CommandContext& ctx, const ElfOptions& options, Report report) {
    std::optional<JsonWriter> json;
    if (options.json) {
        json.emplace(ctx.out());
        json->beginObject();
        json->key("files").beginArray();
    } else if (report == Report::Size) {
        ctx.out() << orrin::sizeHeaderLine();
    }
    for (const std::string& file : options.files) {
        forEachObject(file, options, [&](const std::string& member, orrin::ElfFile& elf) {
            if (json) {
                json->beginObject();
                writeObjectName(*json, file, member);
                if (report == Report::Size)
                    writeSize(*json, elf, options.segments);
                else
                    listSymbols(ctx, options, file, member, elf, &*json);
                json->endObject();
                return;
            }
            if (report == Report::Size) {
                ctx.out() << orrin::sizeLine(orrin::sectionSizes(elf),
                                             member.empty() ? file : member + " (ex " + file + ")");
                if (options.segments) ctx.out() << orrin::segmentReport(elf);
                return;
            }
            if (!member.empty() || options.files.size() > 1)
                ctx.out() << "\n" << (member.empty() ? file : member) << ":\n";
            listSymbols(ctx, options, file, member, elf, nullptr);
        });
    }
    if (json) {
        json->endArray();
        json->endObject();
        json->finish();
    }
}

void writeHeader(JsonWriter& json, const orrin::ElfFile& elf) {
    std::span<const uint8_t> image = elf.image();
    const orrin::ElfHeader& h = elf.header();
    uint8_t elfClass = image[4];
    uint8_t data = image[5];
    json.key("class").value(elfClass == 1 ? "ELFCLASS32" : elfClass == 2 ? "ELFCLASS64" : "ELFCLASSNONE");
    json.key("data").value(data == 1 ? "ELFDATA2LSB" : data == 2 ? "ELFDATA2MSB" : "ELFDATANONE");
    json.key("ident_version").value(image[6]);
    json.key("osabi").value(image[7]);
    json.key("abi_version").value(image[8]);
    json.key("type").value(h.type);
    json.key("machine").value(h.machine);
    json.key("version").value(h.version);
    json.key("entry").value(h.entry);
    json.key("phoff").value(h.phoff);
    json.key("shoff").value(h.shoff);
    json.key("flags").value(h.flags);
    json.key("ehsize").value(h.ehsize);
    json.key("phentsize").value(h.phentsize);
    json.key("phnum").value(h.phnum);
    json.key("shentsize").value(h.shentsize);
    json.key("shnum").value(h.shnum);
    json.key("shstrndx").value(h.shstrndx);
    if (elf.isArm()) json.key("arm_flags").value(orrin::armFlagsText(h.flags));
    if (h.machine == orrin::kMachineRiscv) json.key("riscv_flags").value(orrin::riscvFlagsText(h.flags));
}

void writePrograms(JsonWriter& json, const orrin::ElfFile& elf) {
    json.key("programs").beginArray();
    for (const orrin::ElfProgram& p : elf.programs()) writeProgram(json, p);
    json.endArray();
}

void writeSections(JsonWriter& json, const orrin::ElfFile& elf) {
    json.key("sections").beginArray();
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const orrin::ElfSection& s = *elf.section(i);
        json.beginObject();
        json.key("index").value(s.index);
        json.key("name").value(elf.sectionName(s));
        json.key("type").value(orrin::elfSectionTypeName(s.type));
        json.key("address").value(s.address);
        json.key("offset").value(s.offset);
        json.key("size").value(s.size);
        json.key("entry_size").value(s.entrySize);
        json.key("flags").value(s.flags);
        json.key("flag_letters").value(orrin::elfSectionFlagLetters(s.flags));
        json.key("link").value(s.link);
        json.key("info").value(s.info);
        json.key("alignment").value(s.addressAlign);
        json.endObject();
    }
    json.endArray();
}

void writeRelocations(JsonWriter& json, const orrin::ElfFile& elf) {
    json.key("machine").value(orrin::machineName(elf.header().machine));
    json.key("relocation_sections").beginArray();
    for (const orrin::ElfRelocationSection& s : orrin::relocationSections(elf)) {
        json.beginObject();
        json.key("name").value(s.name);
        json.key("applies_to").value(s.appliesTo);
        json.key("offset").value(s.offset);
        json.key("relocations").beginArray();
        for (const orrin::ElfRelocationEntry& e : s.entries) {
            json.beginObject();
            json.key("offset").value(e.offset);
            json.key("type").value(e.type);
            json.key("type_name")
                .value(e.typeName.empty() ? std::nullopt : std::optional<std::string>(e.typeName));
            json.key("symbol_index").value(e.symbolIndex);
            json.key("symbol").value(e.symbol);
            json.key("symbol_value").value(e.symbolValue);
            json.key("addend").value(s.withAddends ? std::optional<int64_t>(e.addend) : std::nullopt);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
}

void printReport(orrin::cli::CommandContext& ctx, ElfOptions& options, Report report) {
    auto& s = options.selection;
    s.order = options.sort == "address" ? orrin::ElfSymbolOrder::Address
              : options.sort == "size"  ? orrin::ElfSymbolOrder::Size
                                        : orrin::ElfSymbolOrder::Name;
    if (report == Report::Symbols || report == Report::Size) return listObjects(ctx, options, report);

    const std::string& file = options.files.front();
    orrin::ElfFile elf;
    elf.setDemangleNames(options.demangle);
    elf.setReadSymbols(false);
    elf.load(file);
    if (options.json) {
        JsonWriter json(ctx.out());
        json.beginObject();
        json.key("file").value(file);
        if (report == Report::Header)
            writeHeader(json, elf);
        else if (report == Report::Programs)
            writePrograms(json, elf);
        else if (report == Report::Relocations)
            writeRelocations(json, elf);
        else
            writeSections(json, elf);
        json.endObject();
        json.finish();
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
        default:
            break;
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
    cmd->add_flag("--json", options->json, "Write one JSON document (see README for its shape)");
    cmd->callback([&ctx, options, report] { printReport(ctx, *options, report); });
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* elf = app.add_subcommand("elf", "Show the headers, sections, symbols and sizes of ELF files");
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

orrin::cli::CommandRegistration registration(setup);

}  // namespace
