// One run of the resolution tool: classifies the link inputs, simulates how
// the link resolves every IR symbol, and renders the three outputs.
#pragma once

#include "base/MappedFile.h"
#include "objfile/ElfArchive.h"
#include "resolution/ChunkWriter.h"
#include "resolution/PageArena.h"
#include "resolution/SymbolTable.h"
#include "resolution/Symbols.h"

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orrin::mkres {

// Receives the log text in pieces of whole lines (about a megabyte each).
class ResolutionLog {
public:
    virtual ~ResolutionLog() = default;
    virtual void write(std::string_view lines) = 0;
};

class ResolutionRun {
public:
    // `log` may be null (no log); it must outlive the run.
    ResolutionRun(std::vector<std::string> keepList, ResolutionLog* log);
    ~ResolutionRun();
    ResolutionRun(const ResolutionRun&) = delete;
    ResolutionRun& operator=(const ResolutionRun&) = delete;

    // Reads one input (its path with quotes already removed) and classifies
    // it. Throws ResolutionError "cannot open %s\n", "Error %s processing %s\n"
    // and the archive name errors.
    void addInputFile(const std::string& path);
    // Classifies an input already in memory: an ELF object (IR or plain), an
    // archive, or anything else, which is ignored.
    void addInput(const std::string& path, std::vector<uint8_t> bytes);

    // Runs the resolution phases until no archive member is pulled. Throws
    // ResolutionError when a pulled member cannot be decoded.
    void resolve();

    // The resolution file, handed to `sink` in pieces of about a megabyte.
    void writeResolution(const TextSink& sink) const;
    std::string resolutionText() const;
    std::string linkerListText() const;
    std::string irListText() const;

    const std::vector<std::unique_ptr<IrFile>>& irFiles() const { return irFiles_; }
    const std::vector<std::string>& linkerInputs() const { return linkerInputs_; }

private:
    // Runs `work` over the input `path`, turning reader errors into the
    // resolution's messages.
    template <class Work>
    void reportingErrorsOf(const std::string& path, Work&& work);
    // Decodes an ELF object with `parse` (which fills the ElfFile it is
    // given) and adds its symbols, IR or regular.
    template <class Parse>
    void addObject(const std::string& path, Parse&& parse);
    // Decodes an IR file's symbols; their names join the symbol table at
    // internIrFiles(), which resolve() calls first.
    IrFile& addIrFile(std::string path, std::string_view sectionName, std::span<const uint8_t> records);
    void internIrFiles();
    void internIrFile(IrFile& file, uint32_t source);
    // Adds the object's global and weak symbols; undefined globals go to
    // `undefined` when given, else to the regular references.
    void collectRegularSymbols(const ElfFile& elf, std::string_view file,
                               std::vector<RegularSymbol*>* undefined);
    // The number by which name entries note a file as the source of a symbol.
    uint32_t addSource(std::string_view file);

    // Calls `visit` for every IR symbol in input order, files pulled meanwhile
    // included, that is due for a decision; `decidedFiles` counts the files
    // that the phase's walk has decided before, and is updated.
    template <class Visit>
    void forEachIrSymbol(size_t& decidedFiles, Visit&& visit);
    // A symbol is decided again only when its name's entry changed since: a
    // decision depends on nothing else, and a search of the archives for its
    // name, once made, pulls every member that defines it.
    bool dueForDecision(const IrSymbol& symbol, bool decidedBefore) const;
    void phaseDefinitions();
    void phaseWeakDefinitions();
    bool phaseReferences();
    static bool definedAnywhere(const NameEntry& name);
    void appendRegularReference(RegularSymbol* symbol);
    bool archiveSearch(std::string_view name);
    // Brings a member into the link; returns its undefined globals.
    std::vector<RegularSymbol*> pullMember(ElfArchive& archive, const ArchiveMember& member);

    // Passes `source` (the first file of a list that has `name`, or 0) through
    // and notes it: a resolution changed next is explained in the log by the
    // latest lookup.
    uint32_t lookup(uint32_t source, const NameEntry& name, std::string_view what) {
        lastLookup_ = LookupNote{what, &name, source};
        return source;
    }
    void setResolution(IrSymbol& symbol, int32_t resolution);
    // Explains the change the latest lookup led to.
    void logChange(int32_t from, int32_t to);
    // "change resolution from <from> to <to>\n", made once per pair.
    const std::string& changeText(int32_t from, int32_t to);
    void flushLog();

    struct LookupNote {
        std::string_view what;  // the log line's opening, up to the quote before the name
        const NameEntry* name = nullptr;
        uint32_t source = 0;  // 0: the latest lookup found nothing
    };

    std::vector<std::string> keepList_;
    LookupNote lastLookup_;
    std::optional<ChunkWriter> logWriter_;  // gathers the lines for the log, when there is one

    // Owners of the bytes that symbol names point into. A mapped input cut
    // short by another process meanwhile faults the run (SIGBUS), as in every
    // tool that maps its inputs; links replace their objects, never cut them.
    std::vector<MappedFile> mappings_;
    std::vector<std::unique_ptr<ElfFile>> objects_;
    std::vector<std::unique_ptr<ElfArchive>> archives_;
    std::unordered_set<const ArchiveMember*> loadedMembers_;
    std::deque<std::string> plainPaths_;
    std::deque<RegularSymbol> regularSymbols_;
    PageArena arena_;  // the IrSymbols of every IrFile

    std::vector<std::unique_ptr<IrFile>> irFiles_;
    std::vector<uint32_t> irSources_;        // the source number of each IR file
    size_t internedIrFiles_ = 0;             // the IR files whose names are in `names_`
    std::vector<std::string_view> sources_;  // by source number - 1
    // The log's "' in '<file>' " of each source (empty until first used), and its change texts.
    std::vector<std::string> foundInTexts_;
    std::array<std::string, 11 * 11> changeTexts_;
    SymbolTable names_;
    NameChanges changes_;
    // How far each phase decided in its latest pass.
    size_t definitionsDecided_ = 0;
    size_t weakDefinitionsDecided_ = 0;
    size_t referencesDecided_ = 0;
    // The lists the passes walk, in input order. IR definitions and references
    // are most IR symbols, so their phases walk the IR files' symbols
    // (forEachIrSymbol); weak definitions are few and listed. Regular
    // definitions and weak symbols are only looked up, so their first entries
    // in `names_` suffice.
    std::vector<IrSymbol*> irWeakDefinitions_;
    std::vector<RegularSymbol*> regularReferences_;
    std::vector<std::string> linkerInputs_;

    // Scratch of addIrFile and collectRegularSymbols, kept for the next file.
    std::vector<std::string_view> batchNames_;
    std::vector<uint32_t> batchNumbers_;
    std::vector<ElfSymbolRecord> batchRecords_;
};

}  // namespace orrin::mkres
