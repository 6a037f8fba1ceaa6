#include "resolution/ResolutionRun.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "base/MappedFile.h"
#include "resolution/ResolutionError.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace orrin::mkres {
namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

bool startsWith(const std::vector<uint8_t>& bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

[[noreturn]] void throwProcessingError(const std::string& message, const std::string& path) {
    throw ResolutionError("Error " + message + " processing " + path + "\n");
}

// The name GCC's LTO back end accepts for an object inside an archive.
std::string archiveMemberIrPath(const std::string& archivePath, uint32_t dataOffset) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "@0x%x", dataOffset);
    return archivePath + offset;
}

[[noreturn]] void throwTableCut(std::string_view table, size_t offset) {
    throw HException(std::string(table) + " cut short at offset " + std::to_string(offset));
}

constexpr std::string_view kLtoTable = "LTO symbol table";

// The bytes of a table section, which must lie whole in its file: a table cut
// by the end of the file would silently lose the symbols (or names) after the cut.
std::span<const uint8_t> wholeTable(const ElfSection& section, std::string_view table) {
    std::span<const uint8_t> bytes = section.bytes();
    if (section.type != ElfFile::SHT_NOBITS && bytes.size() < section.size)
        throwTableCut(table, bytes.size());
    return bytes;
}

std::span<const uint8_t> ltoRecords(const ElfSection& section) {
    return wholeTable(section, kLtoTable);
}

void appendQuotedLine(std::string& out, std::string_view path) {
    out += '"';
    out += path;
    out += "\"\n";
}

}  // namespace

namespace {

// The words with their lengths, for the writers of a million lines.
std::string_view resolutionWordView(int32_t resolution) {
    static constexpr std::string_view words[] = {"UNKNOWN",        "UNDEF",
                                                 "PREVAILING_DEF", "PREVAILING_DEF_IRONLY",
                                                 "PREEMPTED_REG",  "PREEMPTED_IR",
                                                 "RESOLVED_IR",    "RESOLVED_EXEC",
                                                 "RESOLVED_DYN",   "PREVAILING_DEF_IRONLY_EXP"};
    return resolution >= 0 && resolution <= 9 ? words[resolution] : "???";
}

}  // namespace

void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file) {
    LtoSymbolReader reader(bytes);
    IrSymbol symbol;
    symbol.file = file.path;
    while (reader.next(symbol)) file.symbols.push_back(symbol);
    // A cut table would silently lose the symbols after the cut.
    if (reader.cutShort()) throwTableCut(kLtoTable, reader.offset());
}

const char* resolutionWord(int32_t resolution) {
    return resolutionWordView(resolution).data();
}

ResolutionRun::ResolutionRun(std::vector<std::string> keepList, ResolutionLog* log)
    : log_(log), keepList_(std::move(keepList)) {
    for (const std::string& name : keepList_) names_.entry(name).kept = true;
}

ResolutionRun::~ResolutionRun() = default;

void ResolutionRun::addInputFile(const std::string& path) {
    // Libraries are mapped: the run reads their index and the members it
    // pulls, a small part of libc and libgcc.
    if (std::optional<MappedFile> mapped = MappedFile::open(path); mapped && isArchive(mapped->bytes())) {
        reportingErrorsOf(
            path, [&] { archives_.push_back(std::make_unique<ElfArchive>(path, std::move(*mapped))); });
        linkerInputs_.push_back(path);
        return;
    }
    std::vector<uint8_t> bytes;
    if (!tryReadFile(path, bytes)) throw ResolutionError("cannot open " + path + "\n");
    addInput(path, std::move(bytes));
}

template <class Work>
void ResolutionRun::reportingErrorsOf(const std::string& path, Work&& work) {
    try {
        work();
    } catch (const ArchiveNameError& e) {
        throw ResolutionError(e.message() + "\n");
    } catch (const HException& e) {
        throwProcessingError(e.message(), path);
    }
}

void ResolutionRun::addInput(const std::string& path, std::vector<uint8_t> bytes) {
    reportingErrorsOf(path, [&] {
        if (startsWith(bytes, kElfMagic)) {
            auto elf = std::make_unique<ElfFile>();
            elf->setReadSymbols(false);
            elf->parse(std::move(bytes), path);
            if (const ElfSection* lto = findLtoSymbolTable(*elf)) {
                addIrFile(path, elf->sectionName(*lto), ltoRecords(*lto));
            } else {
                collectRegularSymbols(*elf, plainPaths_.emplace_back(path), nullptr);
                linkerInputs_.push_back(path);
            }
            objects_.push_back(std::move(elf));
        } else if (isArchive(bytes)) {
            archives_.push_back(std::make_unique<ElfArchive>(path, std::move(bytes)));
            linkerInputs_.push_back(path);
        }
    });
}

IrFile& ResolutionRun::addIrFile(std::string path, std::string_view sectionName,
                                 std::span<const uint8_t> records) {
    // Symbols refer to the file's path, so the IrFile is placed before decoding and never moves.
    IrFile& file = *irFiles_.emplace_back(std::make_unique<IrFile>());
    file.path = std::move(path);
    file.id = std::string(sectionName.substr(kLtoSymtabPrefix.size()));
    decodeLtoSymbolTable(records, file);
    for (IrSymbol& symbol : file.symbols) {
        if (symbol.kind != kLtoDefinition && symbol.kind != kLtoCommon && symbol.kind != kLtoWeakDefinition &&
            symbol.kind != kLtoUndefined)
            continue;  // weak undefined and unknown kinds take part in no decision
        NameEntry& entry = names_.entry(symbol.name);
        symbol.entry = &entry;
        if (symbol.kind == kLtoUndefined) {
            irReferences_.push_back(&symbol);
        } else if (symbol.kind == kLtoWeakDefinition) {
            symbol.resolution = kPrevailingDefIronly;
            irWeakDefinitions_.push_back(&symbol);
            keepFirst(entry.irWeakDefinition, &symbol);
        } else {
            symbol.resolution = kPrevailingDefIronly;
            irDefinitions_.push_back(&symbol);
            keepFirst(entry.irDefinition, &symbol);
        }
    }
    return file;
}

void ResolutionRun::collectRegularSymbols(const ElfFile& elf, std::string_view file,
                                          std::vector<RegularSymbol*>* undefined) {
    // Without a string table the symbols have no names to match: the object contributes none.
    const ElfSection* strings = elf.stringTable();
    if (strings == nullptr) return;
    if (const ElfSection* symbols = elf.symbolTable()) wholeTable(*symbols, "symbol table");
    wholeTable(*strings, "string table");
    for (size_t i = 0, n = elf.symbolRecordCount(); i < n; ++i) {
        ElfSymbolRecord record = elf.symbolRecord(i);
        uint8_t binding = record.binding();
        if (binding != ElfFile::STB_GLOBAL && binding != ElfFile::STB_WEAK) continue;
        RegularSymbol& symbol = regularSymbols_.emplace_back();
        symbol.name = elf.stringAt(*strings, record.nameOffset);
        symbol.file = file;
        NameEntry& entry = names_.entry(symbol.name);
        symbol.entry = &entry;
        if (binding == ElfFile::STB_WEAK) {
            keepFirst(entry.regularWeakSymbol, &symbol);
            if (record.sectionIndex != 0) entry.regularWeakDefined = true;
        } else if (record.sectionIndex != 0) {
            keepFirst(entry.regularDefinition, &symbol);
        } else if (undefined != nullptr) {
            undefined->push_back(&symbol);
        } else {
            appendRegularReference(&symbol);
        }
    }
}

void ResolutionRun::appendRegularReference(RegularSymbol* symbol) {
    regularReferences_.push_back(symbol);
    keepFirst(symbol->entry->regularReference, symbol);
}

template <class Symbol>
Symbol* ResolutionRun::lookup(Symbol* found, std::string_view what) {
    // Only remembered: most lookups change nothing, so the explanation is
    // written out only when a resolution changes.
    lastLookup_ = found != nullptr ? LookupNote{what, found->name, found->file} : LookupNote{};
    return found;
}

void ResolutionRun::setResolution(IrSymbol& symbol, int32_t resolution) {
    if (symbol.resolution == resolution) return;
    if (log_ != nullptr) {
        logLine_.clear();
        if (!lastLookup_.what.empty()) {
            logLine_.append(lastLookup_.what)
                .append(" '")
                .append(lastLookup_.name)
                .append("' in '")
                .append(lastLookup_.file)
                .append("'");
        }
        logLine_.append(" change resolution from ")
            .append(resolutionWordView(symbol.resolution))
            .append(" to ")
            .append(resolutionWordView(resolution))
            .append("\n");
        log_->write(logLine_);
    }
    symbol.resolution = resolution;
}

void ResolutionRun::resolve() {
    bool pulled = true;
    while (pulled) {
        phaseDefinitions();
        phaseWeakDefinitions();
        pulled = phaseReferences();
    }
}

void ResolutionRun::phaseDefinitions() {
    for (size_t i = 0; i < irDefinitions_.size(); ++i) {
        IrSymbol& symbol = *irDefinitions_[i];
        const NameEntry& name = *symbol.entry;
        if (lookup(name.regularWeakSymbol, "Found EXEC weak") ||
            lookup(name.regularReference, "Found EXEC undefined")) {
            setResolution(symbol, kPrevailingDef);
        } else if (name.kept) {
            setResolution(symbol, kPrevailingDefIronlyExp);
        }
    }
}

void ResolutionRun::phaseWeakDefinitions() {
    for (size_t i = 0; i < irWeakDefinitions_.size(); ++i) {
        IrSymbol& symbol = *irWeakDefinitions_[i];
        const NameEntry& name = *symbol.entry;
        if (lookup(name.irDefinition, "Found IR strong")) {
            setResolution(symbol, kPreemptedIr);
        } else if (lookup(name.regularDefinition, "Found EXEC strong")) {
            setResolution(symbol, kPreemptedReg);
        } else if (lookup(name.regularWeakSymbol, "Found EXEC weak") ||
                   lookup(name.regularReference, "Found EXEC undefined")) {
            setResolution(symbol, kPrevailingDef);
        } else {
            setResolution(symbol, kPrevailingDefIronly);
        }
    }
}

bool ResolutionRun::phaseReferences() {
    bool pulled = false;
    // Pulled IR members append references: the loops take them in as they come.
    for (size_t i = 0; i < irReferences_.size(); ++i) {
        IrSymbol& symbol = *irReferences_[i];
        const NameEntry& name = *symbol.entry;
        if (lookup(name.irDefinition, "Found IR strong") || lookup(name.irWeakDefinition, "Found IR weak")) {
            setResolution(symbol, kResolvedIr);
        } else if (lookup(name.regularDefinition, "Found EXEC strong") ||
                   lookup(name.regularWeakSymbol, "Found EXEC weak")) {
            setResolution(symbol, kResolvedExec);
        } else if (archiveSearch(symbol.name)) {
            pulled = true;
        }
    }
    // A regular object's reference pulls archive members in the final link too
    // (a vendor SystemInit, say); their references to IR code must count.
    for (size_t i = 0; i < regularReferences_.size(); ++i) {
        const RegularSymbol& reference = *regularReferences_[i];
        if (!definedAnywhere(*reference.entry) && archiveSearch(reference.name)) pulled = true;
    }
    return pulled;
}

bool ResolutionRun::definedAnywhere(const NameEntry& name) {
    return name.irDefinition || name.irWeakDefinition || name.regularDefinition || name.regularWeakDefined;
}

bool ResolutionRun::archiveSearch(std::string_view name) {
    // Depth first, as a recursion would go, but on an explicit stack: chains of
    // members can be far deeper than the call stack allows.
    struct Frame {
        std::string_view name;                  // a search: the name wanted
        std::vector<RegularSymbol*> undefined;  // a pulled member: its undefined globals
        size_t next = 0;
        bool isSearch = true;
    };
    bool pulled = false;
    std::vector<Frame> stack;
    stack.push_back(Frame{name, {}, 0, true});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.isSearch) {
            if (frame.next == archives_.size()) {
                stack.pop_back();
                continue;
            }
            ElfArchive& archive = *archives_[frame.next++];
            const ArchiveMember* member = archive.memberForSymbol(frame.name);
            if (member == nullptr || !loadedMembers_.insert(member).second) continue;
            pulled = true;
            std::vector<RegularSymbol*> undefined = pullMember(archive, *member);
            stack.push_back(Frame{{}, std::move(undefined), 0, false});
        } else {
            if (frame.next == frame.undefined.size()) {
                stack.pop_back();
                continue;
            }
            RegularSymbol* reference = frame.undefined[frame.next++];
            appendRegularReference(reference);
            if (reference->entry->irDefinition == nullptr)
                stack.push_back(Frame{reference->name, {}, 0, true});
        }
    }
    return pulled;
}

std::vector<RegularSymbol*> ResolutionRun::pullMember(ElfArchive& archive, const ArchiveMember& member) {
    std::vector<RegularSymbol*> undefined;
    try {
        const ElfFile* object = archive.object(member);
        if (object == nullptr) return undefined;
        // A slim IR member goes to the LTO compilation under the name the back end opens.
        if (const ElfSection* lto = findLtoSymbolTable(*object)) {
            addIrFile(archiveMemberIrPath(archive.path(), member.dataOffset), object->sectionName(*lto),
                      ltoRecords(*lto));
        } else {
            collectRegularSymbols(*object, member.name, &undefined);
        }
    } catch (const HException& e) {
        throwProcessingError(e.message(), archive.path() + "(" + member.name + ")");
    }
    return undefined;
}

std::string ResolutionRun::resolutionText() const {
    // One pass sizes the text (exactly, but for the slot numbers' widths), a
    // second writes it through a pointer: a million lines cost no per-line
    // growth checks.
    size_t size = 24;
    for (const auto& file : irFiles_) {
        size += file->path.size() + 22;
        for (const IrSymbol& symbol : file->symbols)
            size += 11 + 1 + file->id.size() + 1 + resolutionWordView(symbol.resolution).size() + 1 +
                    symbol.name.size() + 1;
    }
    std::string out(size, '\0');
    char* o = out.data();
    auto put = [&](std::string_view text) {
        std::memcpy(o, text.data(), text.size());
        o += text.size();
    };
    auto putNumber = [&](auto value) { o = std::to_chars(o, out.data() + out.size(), value).ptr; };
    putNumber(irFiles_.size());
    *o++ = '\n';
    for (const auto& file : irFiles_) {
        put(file->path);
        *o++ = ' ';
        putNumber(file->symbols.size());
        *o++ = '\n';
        for (const IrSymbol& symbol : file->symbols) {
            putNumber(int32_t(symbol.slot));
            *o++ = ' ';
            put(file->id);
            *o++ = ' ';
            put(resolutionWordView(symbol.resolution));
            *o++ = ' ';
            put(symbol.name);
            *o++ = '\n';
        }
    }
    out.resize(size_t(o - out.data()));
    return out;
}

std::string ResolutionRun::linkerListText() const {
    std::string out;
    for (const std::string& path : linkerInputs_) appendQuotedLine(out, path);
    return out;
}

std::string ResolutionRun::irListText() const {
    std::string out;
    for (const auto& file : irFiles_) appendQuotedLine(out, file->path);
    return out;
}

}  // namespace orrin::mkres
