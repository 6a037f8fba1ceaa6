/*
 * Turns load files or one address range into a DownloadPlan that lists every section, the
 * memory-map range holding it and the exact bytes each erase clears. It throws HException for
 * anything refused before the target is touched. OpenedLoadFiles opens and checks files by path
 * and hands TargetLoadFile entries to forFiles. forFiles and forRange fill sections_ through
 * addSection and then call planErases, which must run last because it walks sections_ in order and
 * trims each erase against what earlier sections clear. eraseRegions and summary only read the
 * finished plan.
 */
#include "debug/target/DownloadPlan.h"

#include "base/HException.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/LoadFileList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace orrin {
namespace {

// Why a file cannot be read at all, said before its type is guessed: a
// missing or unreadable file is not a question of its name.
void requireReadable(const std::string& path) {
    // stat tells a missing path or a directory apart first; open then tests read permission, and
    // its descriptor is closed at once because the factory opens the file itself later.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw HException("cannot open " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw HException("cannot open " + path + ": it is a directory");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HException("cannot open " + path + ": " + std::strerror(errno));
    ::close(fd);
}

// The name must be longer than the suffix, so a file called just ".elf" does not count; used only
// to sharpen the message when the factory finds no type.
bool hasElfName(const std::string& path) {
    for (const char* suffix : {".elf", ".ELF", ".axf", ".AXF", ".out"})
        if (path.size() > std::strlen(suffix) && path.ends_with(suffix)) return true;
    return false;
}

// At least eight uppercase hex digits: 0x1000 gives "0x00001000".
std::string hexAddress(uint64_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

std::string rangeText(uint32_t address, uint32_t length) {
    // The end shown is inclusive and computed in 64 bits: 0x20000000 with length 0x100 gives
    // "0x20000000-0x200000FF"; length 0 shows the address at both ends.
    return hexAddress(address) + "-" + hexAddress(length == 0 ? address : uint64_t(address) + length - 1);
}

bool isLoadable(const LoadFileSectionInterface& section) {
    // A section of size 0 or with null data is still planned, but marked skipped.
    return section.size() != 0 && section.data(true) != nullptr;
}

const TargetMemoryRange* rangeAt(const TargetMemoryInterface* memory, uint32_t address) {
    // A null memory interface means no map; callers then fall back to the name "memory".
    return memory ? memory->memoryRangeAt(address) : nullptr;
}

}  // namespace

OpenedLoadFiles::OpenedLoadFiles(const std::vector<std::string>& paths)
    : factory_(makeStandardLoadFileFactory()) {
    // Per file the checks run in this order: readable, type known from the name, carries
    // addresses. On a throw, files opened so far are released by the member destructors, handles_
    // before factory_.
    for (const auto& path : paths) {
        requireReadable(path);
        auto key = factory_->typeFromFileName(path);
        if (!key && hasElfName(path)) throw HException(path + " is not an ELF file");
        if (!key)
            throw HException("cannot tell the type of " + path +
                             " from its name (use .elf, .hex, .srec, ...)");
        handles_.push_back(factory_->open(path, *key));
        if (!handles_.back()->hasAddressInformation())
            throw HException(path + " carries no addresses; convert it with orrin load convert first");
        files_.push_back({handles_.back().get(), path});
    }
}

OpenedLoadFiles::~OpenedLoadFiles() {
    // Releasing the handles in the body, before any member is destroyed, keeps the factory alive
    // while they give their files back.
    handles_.clear();
}

DownloadPlan DownloadPlan::forFiles(Operation operation, const std::vector<TargetLoadFile>& files,
                                    const TargetMemoryInterface* memory, bool eraseFirst) {
    DownloadPlan plan;
    plan.operation_ = operation;
    plan.files_ = files;
    // eraseFirst is ignored for every operation but Download.
    plan.eraseFirst_ = operation == Operation::Download && eraseFirst;
    // Reading the sections may fail (a broken file): that, too, before the target is touched.
    for (const auto& f : files) f.loadFile->sections();
    if (operation == Operation::Download) {
        std::vector<LoadFileEntry> entries;
        for (const auto& f : files) entries.push_back({f.loadFile, f.name, false});
        // Overlap is refused only for Download; verify and erase plans accept overlapping files.
        if (loadFilesOverlap(entries))
            throw HException("cannot download multiple load files because they overlap");
    }
    for (size_t i = 0; i < files.size(); ++i)
        for (const auto& section : files[i].loadFile->sections()) plan.addSection(i, *section, memory);
    plan.planErases(memory);
    return plan;
}

void DownloadPlan::addSection(size_t file, const LoadFileSectionInterface& section,
                              const TargetMemoryInterface* memory) {
    PlannedSection planned;
    planned.file = file;
    planned.name = section.name();
    planned.address = section.address();
    planned.size = section.size();
    planned.skipped = !isLoadable(section);
    if (!planned.skipped) {
        // Refused when address plus size runs past the 32-bit address space; the memory-map check
        // follows only when a non-empty map exists.
        TargetMemoryInterface::requireWithinAddressSpace(planned.address, planned.size);
        if (memory && !memory->memoryMap().empty() && !memory->isInMemoryMap(planned.address, planned.size))
            throw HException("section " + (planned.name.empty() ? std::string("(unnamed)") : planned.name) +
                             " of " + files_[file].name + " at " + rangeText(planned.address, planned.size) +
                             " lies outside the target's memory map");
        planned.data = section.data(true);
        loadedBytes_ += planned.size;
    }
    // Skipped sections still get a memory name so that every section can be shown.
    const TargetMemoryRange* range = rangeAt(memory, planned.address);
    planned.memory = range ? range->name : "memory";
    sections_.push_back(std::move(planned));
}

// Each section clears the whole erase blocks it touches; a block that an
// earlier section clears already is left out at either end, so that two
// sections sharing a block do not erase it twice.
void DownloadPlan::planErases(const TargetMemoryInterface* memory) {
    // Verify never erases, and Download erases only when eraseFirst_ is set.
    bool erases = operation_ == Operation::EraseFiles || operation_ == Operation::EraseRange || eraseFirst_;
    if (!erases) return;
    bool haveMap = memory && !memory->memoryMap().empty();
    std::map<uint64_t, uint64_t> cleared;  // start -> end of what earlier sections clear
    // Finds the cleared interval holding `at`: upper_bound gives the first start beyond it, and
    // the one before is the last start at or below it, which holds `at` only if its end lies past
    // it.
    auto clearedAt = [&](uint64_t at) -> const std::pair<const uint64_t, uint64_t>* {
        auto it = cleared.upper_bound(at);
        if (it == cleared.begin()) return nullptr;
        --it;
        return at < it->second ? &*it : nullptr;
    };
    for (PlannedSection& s : sections_) {
        if (s.skipped || s.size == 0) continue;
        const TargetMemoryRange* range = rangeAt(memory, s.address);
        // Before a download only flash needs clearing; an erase the user
        // asks for clears what the files cover and leaves the rest to the memory.
        if (eraseFirst_ && haveMap && !(range && range->erasable)) continue;
        uint64_t start = s.address, end = uint64_t(s.address) + s.size;
        // EraseRange erases exactly the bytes asked for; the other erases round out to whole
        // blocks of the range, capped at its end. Example, range at 0x08000000 with block 0x800: a
        // section at 0x08000100 of size 0x200 clears 0x08000000-0x08000800; a second at 0x08000600
        // of size 0x400 rounds to 0x08000000-0x08001000, and the trim below leaves start
        // 0x08000800, length 0x800.
        if (operation_ != Operation::EraseRange && range && range->eraseBlock > 1) {
            uint64_t block = range->eraseBlock;
            start = range->start + (start - range->start) / block * block;
            end = std::min<uint64_t>(range->end(),
                                     range->start + (end - range->start + block - 1) / block * block);
        }
        // Set even when the trim leaves nothing, since an earlier erase still clears this section.
        s.erase = true;
        uint64_t from = start, to = end;
        if (auto* earlier = clearedAt(from)) from = earlier->second;
        if (from < to)
            if (auto* earlier = clearedAt(to - 1)) to = std::max(from, earlier->first);
        if (from < to) {
            s.eraseStart = uint32_t(from);
            s.eraseLength = uint32_t(to - from);
            eraseBytes_ += to - from;
        }
        // Keep the union of what is cleared, merged with its neighbours.
        auto next = cleared.lower_bound(start);
        // A neighbour ending at or past start, touching included, is joined; then every interval
        // beginning at or before end is absorbed. The untrimmed start and end are used, so the map
        // holds everything cleared.
        if (next != cleared.begin() && std::prev(next)->second >= start) {
            --next;
            start = next->first;
        }
        while (next != cleared.end() && next->first <= end) {
            end = std::max(end, next->second);
            next = cleared.erase(next);
        }
        cleared[start] = end;
    }
}

DownloadPlan DownloadPlan::forRange(uint32_t address, uint32_t length, const TargetMemoryInterface* memory) {
    TargetMemoryInterface::requireWithinAddressSpace(address, length);
    if (memory && !memory->memoryMap().empty() && !memory->coveredByMemoryMap(address, length))
        throw HException("the range " + rangeText(address, length) + " lies outside the target's memory map");
    DownloadPlan plan;
    plan.operation_ = Operation::EraseRange;
    // The single section has no data and no file, and planErases clears it byte for byte.
    PlannedSection s;
    s.address = address;
    s.size = length;
    const TargetMemoryRange* range = rangeAt(memory, address);
    s.memory = range ? range->name : "memory";
    plan.sections_.push_back(std::move(s));
    plan.planErases(memory);
    return plan;
}

std::vector<TargetMemoryRange> DownloadPlan::eraseRegions() const {
    std::vector<TargetMemoryRange> regions;
    for (const PlannedSection& s : sections_)
        if (s.eraseLength) regions.push_back({s.eraseStart, s.eraseLength, s.memory, true, 0});
    std::sort(regions.begin(), regions.end(),
              [](const TargetMemoryRange& a, const TargetMemoryRange& b) { return a.start < b.start; });
    std::vector<TargetMemoryRange> merged;
    for (TargetMemoryRange& r : regions) {
        // Only touching or overlapping regions with the same memory name merge, so regions in
        // differently named memories stay apart.
        if (!merged.empty() && merged.back().end() >= r.start && merged.back().name == r.name) {
            uint64_t end = std::max(merged.back().end(), r.end());
            merged.back().length = uint32_t(end - merged.back().start);
        } else {
            merged.push_back(std::move(r));
        }
    }
    return merged;
}

std::string DownloadPlan::summary() const {
    size_t used = 0;
    // Skipped sections are not counted.
    for (const PlannedSection& s : sections_) used += s.skipped ? 0 : 1;
    std::string sections = std::to_string(used) + (used == 1 ? " section, " : " sections, ");
    switch (operation_) {
        case Operation::Download:
            return sections + std::to_string(loadedBytes_) + " bytes to write" +
                   (eraseFirst_ ? "; " + std::to_string(eraseBytes_) + " bytes to erase first" : "");
        case Operation::Verify:
            return sections + std::to_string(loadedBytes_) + " bytes to verify";
        case Operation::EraseFiles:
            return sections + std::to_string(eraseBytes_) + " bytes to erase";
        case Operation::EraseRange:
            break;
    }
    // EraseRange reports bytes only, with no section count.
    return std::to_string(eraseBytes_) + " bytes to erase";
}

}  // namespace orrin
