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

bool startsWith(std::span<const uint8_t> bytes, std::string_view magic) {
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

void decodeLtoSymbolTable(std::span<const uint8_t> bytes, IrFile& file, PageArena* arena) {
    // Room for the most records the bytes can hold; the arena takes back
    // what is left over, and pages never written cost nothing meanwhile.
    constexpr size_t kShortestRecord = 2 + 1 + 1 + 8 + 4;  // two empty names and the fixed fields
    const size_t room = bytes.size() / kShortestRecord;
    IrSymbol* symbols = nullptr;
    if (arena != nullptr) {
        symbols = arena->allocateArray<IrSymbol>(room);
    } else {
        file.ownSymbols.resize(room);
        symbols = file.ownSymbols.data();
    }
    size_t count = 0;
    LtoSymbolReader reader(bytes);
    // The arena's pages are given memory a stretch at a time, ahead of the writes.
    constexpr size_t kPopulateSymbols = 4096;
    for (LtoSymbol record; reader.next(record); ++count) {
        if (arena != nullptr && count % kPopulateSymbols == 0)
            populatePages(symbols + count, std::min(kPopulateSymbols, room - count) * sizeof(IrSymbol));
        IrSymbol& symbol = symbols[count];
        symbol.nameData = record.name.data();
        symbol.nameSize = uint32_t(record.name.size());
        symbol.entry = 0;
        symbol.resolution = kUnknown;
        symbol.kind = uint8_t(record.kind);
        symbol.visibility = uint8_t(record.visibility);
    }
    if (arena != nullptr) {
        arena->shrinkLast(symbols, count * sizeof(IrSymbol));
    } else {
        file.ownSymbols.resize(count);
    }
    file.symbols = std::span<IrSymbol>(symbols, count);
    // A cut table would silently lose the symbols after the cut.
    if (reader.cutShort()) throwTableCut(kLtoTable, reader.offset());
}

const char* resolutionWord(int32_t resolution) {
    return resolutionWordView(resolution).data();
}

ResolutionRun::ResolutionRun(std::vector<std::string> keepList, ResolutionLog* log)
    : keepList_(std::move(keepList)) {
    for (const std::string& name : keepList_) names_.entry(name).kept = true;  // the names live in keepList_
    if (log != nullptr) logWriter_.emplace([log](std::string_view lines) { log->write(lines); });
}

ResolutionRun::~ResolutionRun() = default;

void ResolutionRun::addInputFile(const std::string& path) {
    // Inputs are mapped, not read: of a library the run reads the index and
    // the members it pulls (a small part of libc and libgcc), and an object
    // is decoded in place, its symbol names pointing into the mapping.
    if (std::optional<MappedFile> mapped = MappedFile::open(path)) {
        const std::span<const uint8_t> bytes = mapped->bytes();
        if (isArchive(bytes)) {
            reportingErrorsOf(
                path, [&] { archives_.push_back(std::make_unique<ElfArchive>(path, std::move(*mapped))); });
            linkerInputs_.push_back(path);
        } else if (startsWith(bytes, kElfMagic)) {
            mappings_.push_back(std::move(*mapped));
            addObject(path, [&](ElfFile& elf) { elf.parseView(bytes, path); });
        }
        return;
    }
    // Not a regular file (a pipe, say), or one that cannot be mapped.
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
    if (startsWith(bytes, kElfMagic)) {
        addObject(path, [&](ElfFile& elf) { elf.parse(std::move(bytes), path); });
    } else if (isArchive(bytes)) {
        reportingErrorsOf(path,
                          [&] { archives_.push_back(std::make_unique<ElfArchive>(path, std::move(bytes))); });
        linkerInputs_.push_back(path);
    }
}

template <class Parse>
void ResolutionRun::addObject(const std::string& path, Parse&& parse) {
    reportingErrorsOf(path, [&] {
        auto elf = std::make_unique<ElfFile>();
        elf->setReadSymbols(false);
        parse(*elf);
        if (const ElfSection* lto = findLtoSymbolTable(*elf)) {
            addIrFile(path, elf->sectionName(*lto), ltoRecords(*lto));
        } else {
            collectRegularSymbols(*elf, plainPaths_.emplace_back(path), nullptr);
            linkerInputs_.push_back(path);
        }
        objects_.push_back(std::move(elf));
    });
}

uint32_t ResolutionRun::addSource(std::string_view file) {
    sources_.push_back(file);
    foundInTexts_.emplace_back();
    return uint32_t(sources_.size());
}

namespace {

bool takesPart(uint8_t kind) {
    // Weak undefined and unknown kinds take part in no decision.
    return kind == kLtoDefinition || kind == kLtoCommon || kind == kLtoWeakDefinition ||
           kind == kLtoUndefined;
}

}  // namespace

IrFile& ResolutionRun::addIrFile(std::string path, std::string_view sectionName,
                                 std::span<const uint8_t> records) {
    // Lookups report the file's path, so the IrFile is placed first and never moves.
    IrFile& file = *irFiles_.emplace_back(std::make_unique<IrFile>());
    file.path = std::move(path);
    file.id = std::string(sectionName.substr(kLtoSymtabPrefix.size()));
    irSources_.push_back(addSource(file.path));
    decodeLtoSymbolTable(records, file, &arena_);
    // Definitions prevail, IR only, until the phases find otherwise.
    for (IrSymbol& symbol : file.symbols) {
        if (takesPart(symbol.kind) && symbol.kind != kLtoUndefined) symbol.resolution = kPrevailingDefIronly;
    }
    return file;
}

void ResolutionRun::internIrFiles() {
    // The names of every file read so far are interned together: the table
    // is sized once for all of them, where growing it file by file would
    // move every slot again at each doubling.
    size_t symbols = 0;
    for (size_t i = internedIrFiles_; i < irFiles_.size(); ++i) symbols += irFiles_[i]->symbols.size();
    names_.reserve(names_.size() + symbols);
    for (; internedIrFiles_ < irFiles_.size(); ++internedIrFiles_)
        internIrFile(*irFiles_[internedIrFiles_], irSources_[internedIrFiles_]);
}

void ResolutionRun::internIrFile(IrFile& file, uint32_t source) {
    // The names of the whole file are interned in one call, which overlaps
    // the table's cache misses.
    batchNames_.clear();
    for (const IrSymbol& symbol : file.symbols) {
        if (takesPart(symbol.kind)) batchNames_.push_back(symbol.name());
    }
    batchNumbers_.resize(batchNames_.size());
    names_.intern(batchNames_, batchNumbers_.data());

    const uint32_t* number = batchNumbers_.data();
    for (IrSymbol& symbol : file.symbols) {
        if (!takesPart(symbol.kind)) continue;
        symbol.entry = *number++;
        if (symbol.kind == kLtoUndefined) continue;
        NameEntry& entry = names_.at(symbol.entry);
        const bool changed = symbol.kind == kLtoWeakDefinition ? keepFirst(entry.irWeakDefinition, source)
                                                               : keepFirst(entry.irDefinition, source);
        if (changed) changes_.mark(symbol.entry);
        if (symbol.kind == kLtoWeakDefinition) irWeakDefinitions_.push_back(&symbol);
    }
}

void ResolutionRun::collectRegularSymbols(const ElfFile& elf, std::string_view file,
                                          std::vector<RegularSymbol*>* undefined) {
    // Without a string table the symbols have no names to match: the object contributes none.
    const ElfSection* strings = elf.stringTable();
    if (strings == nullptr) return;
    if (const ElfSection* symbols = elf.symbolTable()) wholeTable(*symbols, "symbol table");
    wholeTable(*strings, "string table");
    const uint32_t source = addSource(file);
    // The global and weak symbols first, so that their names are interned in one call.
    batchNames_.clear();
    batchRecords_.clear();
    for (size_t i = 0, n = elf.symbolRecordCount(); i < n; ++i) {
        ElfSymbolRecord record = elf.symbolRecord(i);
        uint8_t binding = record.binding();
        if (binding != ElfFile::STB_GLOBAL && binding != ElfFile::STB_WEAK) continue;
        batchNames_.push_back(elf.stringAt(*strings, record.nameOffset));
        batchRecords_.push_back(record);
    }
    batchNumbers_.resize(batchNames_.size());
    names_.intern(batchNames_, batchNumbers_.data());

    for (size_t i = 0; i < batchRecords_.size(); ++i) {
        const ElfSymbolRecord& record = batchRecords_[i];
        const uint32_t number = batchNumbers_[i];
        NameEntry& entry = names_.at(number);
        // Whether a weak symbol is defined decides nothing for IR symbols:
        // only the first entries of the lists are marked as changes.
        if (record.binding() == ElfFile::STB_WEAK) {
            if (keepFirst(entry.regularWeakSymbol, source)) changes_.mark(number);
            if (record.sectionIndex != 0) entry.regularWeakDefined = true;
        } else if (record.sectionIndex != 0) {
            if (keepFirst(entry.regularDefinition, source)) changes_.mark(number);
        } else {
            RegularSymbol& symbol =
                regularSymbols_.emplace_back(RegularSymbol{batchNames_[i], number, source});
            if (undefined != nullptr) {
                undefined->push_back(&symbol);
            } else {
                appendRegularReference(&symbol);
            }
        }
    }
}

void ResolutionRun::appendRegularReference(RegularSymbol* symbol) {
    regularReferences_.push_back(symbol);
    if (keepFirst(names_.at(symbol->entry).regularReference, symbol->source)) changes_.mark(symbol->entry);
}

void ResolutionRun::setResolution(IrSymbol& symbol, int32_t resolution) {
    if (symbol.resolution == resolution) return;
    if (logWriter_) logChange(symbol.resolution, resolution);
    symbol.resolution = resolution;
}

void ResolutionRun::logChange(int32_t from, int32_t to) {
    // A log line is made of four pieces, two of them kept from earlier lines:
    // "<what> '<name>' in '<file>' change resolution from <from> to <to>".
    const std::string& change = changeText(from, to);
    if (lastLookup_.source == 0) {
        logWriter_->put({" ", change});
        return;
    }
    std::string& foundIn = foundInTexts_[lastLookup_.source - 1];
    if (foundIn.empty()) foundIn = "' in '" + std::string(sources_[lastLookup_.source - 1]) + "' ";
    logWriter_->put({lastLookup_.what, lastLookup_.name->name(), foundIn, change});
}

const std::string& ResolutionRun::changeText(int32_t from, int32_t to) {
    // Values outside the table share one word, and so one text.
    auto index = [](int32_t resolution) {
        return resolution >= 0 && resolution <= 9 ? size_t(resolution) : 10;
    };
    std::string& text = changeTexts_[index(from) * 11 + index(to)];
    if (text.empty()) {
        text = "change resolution from " + std::string(resolutionWordView(from)) + " to " +
               std::string(resolutionWordView(to)) + "\n";
    }
    return text;
}

void ResolutionRun::flushLog() {
    if (logWriter_) logWriter_->flush();
}

void ResolutionRun::resolve() {
    internIrFiles();
    bool pulled = true;
    while (pulled) {
        changes_.startPass();
        phaseDefinitions();
        phaseWeakDefinitions();
        pulled = phaseReferences();
    }
    flushLog();
}

bool ResolutionRun::dueForDecision(const IrSymbol& symbol, bool decidedBefore) const {
    return !decidedBefore || changes_.changedLately(symbol.entry);
}

template <class Visit>
void ResolutionRun::forEachIrSymbol(size_t& decidedFiles, Visit&& visit) {
    // The IR lists in order are the IR files' symbols in order, and a file
    // that a phase pulls in is appended, so it is visited in the same walk.
    // Each symbol's name entry, far away in a large table, is fetched a few
    // symbols ahead.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < irFiles_.size(); ++i) {
        const std::span<IrSymbol> symbols = irFiles_[i]->symbols;
        const bool decidedBefore = i < decidedFiles;
        for (size_t j = 0; j < symbols.size(); ++j) {
            if (j + kAhead < symbols.size()) {
                const IrSymbol& ahead = symbols[j + kAhead];
                if (ahead.entry != 0 && dueForDecision(ahead, decidedBefore))
                    __builtin_prefetch(&names_.at(ahead.entry));
            }
            if (dueForDecision(symbols[j], decidedBefore)) visit(symbols[j]);
        }
    }
    decidedFiles = irFiles_.size();
}

void ResolutionRun::phaseDefinitions() {
    forEachIrSymbol(definitionsDecided_, [&](IrSymbol& symbol) {
        if (symbol.kind != kLtoDefinition && symbol.kind != kLtoCommon) return;
        const NameEntry& name = names_.at(symbol.entry);
        if (lookup(name.regularWeakSymbol, name, "Found EXEC weak '") ||
            lookup(name.regularReference, name, "Found EXEC undefined '")) {
            setResolution(symbol, kPrevailingDef);
        } else if (name.kept) {
            setResolution(symbol, kPrevailingDefIronlyExp);
        }
    });
}

void ResolutionRun::phaseWeakDefinitions() {
    for (size_t i = 0; i < irWeakDefinitions_.size(); ++i) {
        IrSymbol& symbol = *irWeakDefinitions_[i];
        if (!dueForDecision(symbol, i < weakDefinitionsDecided_)) continue;
        const NameEntry& name = names_.at(symbol.entry);
        if (lookup(name.irDefinition, name, "Found IR strong '")) {
            setResolution(symbol, kPreemptedIr);
        } else if (lookup(name.regularDefinition, name, "Found EXEC strong '")) {
            setResolution(symbol, kPreemptedReg);
        } else if (lookup(name.regularWeakSymbol, name, "Found EXEC weak '") ||
                   lookup(name.regularReference, name, "Found EXEC undefined '")) {
            setResolution(symbol, kPrevailingDef);
        } else {
            setResolution(symbol, kPrevailingDefIronly);
        }
    }
    weakDefinitionsDecided_ = irWeakDefinitions_.size();
}

bool ResolutionRun::phaseReferences() {
    bool pulled = false;
    // Pulled IR members append references: the loops take them in as they come.
    forEachIrSymbol(referencesDecided_, [&](IrSymbol& symbol) {
        if (symbol.kind != kLtoUndefined) return;
        const NameEntry& name = names_.at(symbol.entry);
        if (lookup(name.irDefinition, name, "Found IR strong '") ||
            lookup(name.irWeakDefinition, name, "Found IR weak '")) {
            setResolution(symbol, kResolvedIr);
        } else if (lookup(name.regularDefinition, name, "Found EXEC strong '") ||
                   lookup(name.regularWeakSymbol, name, "Found EXEC weak '")) {
            setResolution(symbol, kResolvedExec);
        } else if (archiveSearch(symbol.name())) {
            pulled = true;
        }
    });
    // A regular object's reference pulls archive members in the final link too
    // (a vendor SystemInit, say); their references to IR code must count.
    for (size_t i = 0; i < regularReferences_.size(); ++i) {
        const RegularSymbol& reference = *regularReferences_[i];
        if (!definedAnywhere(names_.at(reference.entry)) && archiveSearch(reference.name)) pulled = true;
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
            if (names_.at(reference->entry).irDefinition == 0)
                stack.push_back(Frame{reference->name, {}, 0, true});
        }
    }
    return pulled;
}

std::vector<RegularSymbol*> ResolutionRun::pullMember(ElfArchive& archive, const ArchiveMember& member) {
    std::vector<RegularSymbol*> undefined;
    try {
        if (archive.isObject64(member)) throw HException("unsupported 64-bit ELF file: " + member.name);
        const ElfFile* object = archive.object(member);
        if (object == nullptr) return undefined;
        // A slim IR member goes to the LTO compilation under the name the back end opens.
        if (const ElfSection* lto = findLtoSymbolTable(*object)) {
            addIrFile(archiveMemberIrPath(archive.path(), member.dataOffset), object->sectionName(*lto),
                      ltoRecords(*lto));
            internIrFiles();  // the walk under way visits its symbols next
        } else {
            // Member names are copied: lookups report them for the rest of the run.
            collectRegularSymbols(*object, plainPaths_.emplace_back(member.name), &undefined);
        }
    } catch (const HException& e) {
        throwProcessingError(e.message(), archive.path() + "(" + member.name + ")");
    }
    return undefined;
}

namespace {

constexpr size_t kMaxNumberWidth = 11;  // "-2147483648"

}  // namespace

void ResolutionRun::writeResolution(const TextSink& sink) const {
    ChunkWriter out(sink);
    auto putNumber = [&](auto value) {
        char* o = out.room(24);
        out.advance(std::to_chars(o, o + 24, value).ptr);
    };
    putNumber(irFiles_.size());
    out.put("\n");
    for (const auto& file : irFiles_) {
        out.put(file->path);
        out.put(" ");
        putNumber(file->symbols.size());
        out.put("\n");
        const std::string_view id = file->id;
        for (const IrSymbol& symbol : file->symbols) {
            const std::string_view word = resolutionWordView(symbol.resolution);
            const std::string_view name = symbol.name();
            const size_t length = kMaxNumberWidth + 1 + id.size() + 1 + word.size() + 1 + name.size() + 1;
            char* o = out.room(length);
            if (o == nullptr) {
                // A line longer than the buffer: piece by piece.
                putNumber(int32_t(symbol.slot()));
                out.put({" ", id, " ", word, " ", name, "\n"});
                continue;
            }
            o = std::to_chars(o, o + kMaxNumberWidth, int32_t(symbol.slot())).ptr;
            *o++ = ' ';
            o = ChunkWriter::copy(o, id);
            *o++ = ' ';
            o = ChunkWriter::copy(o, word);
            *o++ = ' ';
            o = ChunkWriter::copy(o, name);
            *o++ = '\n';
            out.advance(o);
        }
    }
    out.flush();
}

std::string ResolutionRun::resolutionText() const {
    std::string text;
    writeResolution([&](std::string_view piece) { text.append(piece); });
    return text;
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
