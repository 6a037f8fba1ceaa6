// An ELF executable as a load file: the bytes a download writes to the
// target, taken from its program headers or its section headers.
#pragma once

#include "objfile/DwarfFile.h"
#include "objfile/ElfFile.h"
#include "objfile/LoadFile.h"

#include <memory>
#include <string>

namespace orrin {

// How an ELF file is opened. Two opens of the same file share one loaded
// object only when their options are equal.
struct ElfDwarfOptions {
    // Demangle C++ symbol names.
    bool demangleNames = false;
    // Build the load sections from the section headers instead of the
    // program headers.
    bool useSectionHeaders = false;

    bool operator==(const ElfDwarfOptions&) const = default;
};

class ElfDwarfFile : public LoadFileInterface {
public:
    explicit ElfDwarfFile(std::string path, ElfDwarfOptions options = {});

    // Reads and parses the file; throws HException with the reader's messages.
    void load();

    bool hasEntryPoint() const override { return true; }
    // The entry point is the file's e_entry; a load address cannot be imposed.
    void setEntryPoint(uint32_t) override {}
    uint32_t entryPoint() const override { return elf_->header().entry; }
    bool hasAddressInformation() const override { return true; }
    void setLoadAddress(uint32_t) override {}
    bool isElfFile() const override { return true; }

    // Program-header mode: one section per PT_LOAD header with file bytes, at
    // its load address p_paddr, p_filesz bytes long (the zero-filled rest of
    // p_memsz is not downloaded), named after an allocated section header
    // with exactly that address and size, else unnamed.
    // Section-header mode: one section per allocated section with file bytes,
    // at sh_addr moved to the load address of the PT_LOAD that holds its
    // file offset.
    bool readSections() override;

    bool useSectionHeaders() const { return useSectionHeaders_; }
    // Switching modes discards the sections read so far.
    void setUseSectionHeaders(bool use);

    const std::string& path() const { return path_; }
    const ElfDwarfOptions& options() const { return options_; }
    const ElfFile& elf() const { return *elf_; }
    ElfFile& elf() { return *elf_; }

    // The DWARF debugging information, read on first use and kept until the
    // next load. Reports go to the sink set here (none by default); it must
    // outlive this object.
    DwarfFile& dwarf();
    void setDwarfSink(DwarfDiagnosticSink* sink) { dwarfSink_ = sink; }
    // What the DWARF reader reads (".debug_aranges", ".debug_frame"); takes
    // effect when the information is next read.
    void setDwarfOptions(DwarfOptions options) { dwarfOptions_ = options; }

protected:
    // Makes the empty ElfFile that load() fills; a target-specific file can
    // supply one that translates symbol addresses.
    virtual std::unique_ptr<ElfFile> createElfFile() const { return std::make_unique<ElfFile>(); }
    // Makes the DwarfFile bound to the loaded ElfFile.
    virtual std::unique_ptr<DwarfFile> createDwarfFile() const {
        return std::make_unique<DwarfFile>(*elf_, dwarfOptions_, dwarfSink_);
    }

private:
    void readProgramSections();
    void readSectionHeaderSections();

    std::string path_;
    ElfDwarfOptions options_;
    bool useSectionHeaders_;
    std::unique_ptr<ElfFile> elf_;
    DwarfDiagnosticSink* dwarfSink_ = nullptr;
    DwarfOptions dwarfOptions_;
    std::unique_ptr<DwarfFile> dwarf_;
};

}  // namespace orrin
