// What a download, verify or erase will do, worked out in full before the
// target is touched: the sections of each load file, the memory that holds
// each, the whole erase blocks that clear them, and what is refused (load
// files that overlap, a section outside the memory map, a range that runs
// past 0xFFFFFFFF). A refusal is found while planning, so a refused
// operation leaves the target as it was; a target interface then carries
// the plan out step by step.
#pragma once

#include "debug/target/TargetMemoryInterface.h"
#include "objfile/LoadFile.h"
#include "objfile/LoadFileFactory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

// One load file of a download, verify or erase, with the name shown in
// the operation's messages.
struct TargetLoadFile {
    LoadFileInterface* loadFile = nullptr;
    std::string name;
};

// Load files opened by path, each checked before any is used: a file that
// cannot be read, is not of a type its name says, or carries no addresses
// throws HException with the reason.
class OpenedLoadFiles {
public:
    explicit OpenedLoadFiles(const std::vector<std::string>& paths);
    ~OpenedLoadFiles();
    OpenedLoadFiles(const OpenedLoadFiles&) = delete;
    OpenedLoadFiles& operator=(const OpenedLoadFiles&) = delete;

    const std::vector<TargetLoadFile>& files() const { return files_; }

private:
    // The handles give their files back to the factory: it goes last.
    std::unique_ptr<LoadFileFactory> factory_;
    std::vector<LoadFileFactory::Handle> handles_;
    std::vector<TargetLoadFile> files_;
};

// One section as the plan carries it out.
struct PlannedSection {
    size_t file = 0;   // index into DownloadPlan::files()
    std::string name;  // "" for a section without a name
    uint32_t address = 0;
    uint32_t size = 0;
    const uint8_t* data = nullptr;  // the bytes to write or compare; null for an erase
    bool skipped = false;           // not loaded: empty, or without bytes
    std::string memory;             // the memory-map range holding it, "memory" without one
    // Cleared by the plan's erase. What the erase of this section clears:
    // whole erase blocks of its memory, less the blocks an earlier section
    // of the plan clears (length 0: those cover it).
    bool erase = false;
    uint32_t eraseStart = 0;
    uint32_t eraseLength = 0;
};

class DownloadPlan {
public:
    enum class Operation { Download, Verify, EraseFiles, EraseRange };

    // Plans an operation on load files. `eraseFirst` (download only) clears
    // the flash the files cover before they are written. `memory` may be
    // null (no memory map to check against). Throws HException naming what
    // is refused.
    static DownloadPlan forFiles(Operation operation, const std::vector<TargetLoadFile>& files,
                                 const TargetMemoryInterface* memory, bool eraseFirst = false);
    // Plans the erase of an address range; refused when it runs past
    // 0xFFFFFFFF or, with a memory map, leaves it.
    static DownloadPlan forRange(uint32_t address, uint32_t length, const TargetMemoryInterface* memory);

    Operation operation() const { return operation_; }
    const std::vector<TargetLoadFile>& files() const { return files_; }
    // Every section of every file, in file order, loaded or not.
    const std::vector<PlannedSection>& sections() const { return sections_; }
    bool erasesFirst() const { return eraseFirst_; }
    // Bytes written or compared, and bytes cleared by erases.
    uint64_t loadedBytes() const { return loadedBytes_; }
    uint64_t eraseBytes() const { return eraseBytes_; }
    // The distinct ranges the erases clear, ascending and merged.
    std::vector<TargetMemoryRange> eraseRegions() const;
    // "2 files, 3 sections, 1536 bytes; erase 2048 bytes of FLASH first".
    std::string summary() const;

private:
    void addSection(size_t file, const LoadFileSectionInterface& section,
                    const TargetMemoryInterface* memory);
    void planErases(const TargetMemoryInterface* memory);

    Operation operation_ = Operation::Download;
    std::vector<TargetLoadFile> files_;
    std::vector<PlannedSection> sections_;
    bool eraseFirst_ = false;
    uint64_t loadedBytes_ = 0;
    uint64_t eraseBytes_ = 0;
};

}  // namespace orrin
