// One run of the resolution tool: classifies the link inputs, simulates how
// the link resolves every IR symbol, and renders the three outputs.
#pragma once

#include "objfile/ElfArchive.h"
#include "resolution/SymbolTable.h"
#include "resolution/Symbols.h"

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orrin::mkres {

// Receives the log lines, each with its line feed.
class ResolutionLog {
public:
    virtual ~ResolutionLog() = default;
    virtual void write(std::string_view line) = 0;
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
    IrFile& addIrFile(std::string path, std::string_view sectionName, std::span<const uint8_t> records);
    // Adds the object's global and weak symbols; undefined globals go to
    // `undefined` when given, else to the regular references.
    void collectRegularSymbols(const ElfFile& elf, std::string_view file,
                               std::vector<RegularSymbol*>* undefined);

    void phaseDefinitions();
    void phaseWeakDefinitions();
    bool phaseReferences();
    static bool definedAnywhere(const NameEntry& name);
    void appendRegularReference(RegularSymbol* symbol);
    bool archiveSearch(std::string_view name);
    // Brings a member into the link; returns its undefined globals.
    std::vector<RegularSymbol*> pullMember(ElfArchive& archive, const ArchiveMember& member);

    // Passes `found` through and notes it: a resolution changed next is
    // explained in the log by the latest lookup.
    template <class Symbol>
    Symbol* lookup(Symbol* found, std::string_view what);
    void setResolution(IrSymbol& symbol, int32_t resolution);

    struct LookupNote {
        std::string_view what;  // empty: the latest lookup found nothing
        std::string_view name;
        std::string_view file;
    };

    ResolutionLog* log_;
    std::vector<std::string> keepList_;
    LookupNote lastLookup_;
    std::string logLine_;

    // Owners of the bytes that symbol names point into.
    std::vector<std::unique_ptr<ElfFile>> objects_;
    std::vector<std::unique_ptr<ElfArchive>> archives_;
    std::unordered_set<const ArchiveMember*> loadedMembers_;
    std::deque<std::string> plainPaths_;
    std::deque<RegularSymbol> regularSymbols_;

    std::vector<std::unique_ptr<IrFile>> irFiles_;
    SymbolTable names_;
    // The lists the passes walk, in input order. Regular definitions and weak
    // symbols are only looked up, so their first entries in `names_` suffice.
    std::vector<IrSymbol*> irDefinitions_;
    std::vector<IrSymbol*> irWeakDefinitions_;
    std::vector<IrSymbol*> irReferences_;
    std::vector<RegularSymbol*> regularReferences_;
    std::vector<std::string> linkerInputs_;
};

}  // namespace orrin::mkres
