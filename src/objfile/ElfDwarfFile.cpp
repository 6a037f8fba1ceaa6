/*
 * Builds the sections a download writes from an ELF file, either one per loadable program header
 * or one per allocated section header, and owns the ElfFile and DwarfFile behind them. load()
 * replaces the ElfFile and drops the sections and DWARF data tied to the old one; readSections()
 * and dwarf() rebuild them from the current ElfFile.
 */
#include "objfile/ElfDwarfFile.h"

#include "base/HException.h"

namespace orrin {

ElfDwarfFile::ElfDwarfFile(std::string path, ElfDwarfOptions options)
    : path_(std::move(path)),
      options_(options),
      useSectionHeaders_(options.useSectionHeaders),
      elf_(std::make_unique<ElfFile>()) {}

void ElfDwarfFile::load() {
    // Sections hold pointers into the old ElfFile's bytes and the DwarfFile is bound to it, so
    // both are dropped before the file is replaced.
    sections_.clear();
    loaded_ = false;
    dwarf_.reset();
    // Loading into a local means a throw from load() leaves elf_ on the previous file.
    auto elf = createElfFile();
    elf->setDemangleNames(options_.demangleNames);
    elf->load(path_);
    elf_ = std::move(elf);
}

DwarfFile& ElfDwarfFile::dwarf() {
    // Built with the options and sink set at this moment, bound to the current elf_.
    if (!dwarf_) dwarf_ = createDwarfFile();
    return *dwarf_;
}

void ElfDwarfFile::setUseSectionHeaders(bool use) {
    // Keeps the sections already read when the mode does not change.
    if (use == useSectionHeaders_) return;
    useSectionHeaders_ = use;
    sections_.clear();
    loaded_ = false;
}

bool ElfDwarfFile::readSections() {
    sections_.clear();
    if (useSectionHeaders_)
        readSectionHeaderSections();
    else
        readProgramSections();
    // Always true; failures throw HException instead.
    return true;
}

void ElfDwarfFile::readProgramSections() {
    const ElfFile& elf = *elf_;
    for (const ElfProgram& program : elf.programs()) {
        // A segment with no file bytes, such as pure zero-fill, downloads nothing.
        if (program.type != ElfFile::PT_LOAD || program.filesz == 0) continue;
        std::string name;
        for (size_t i = 0; i < elf.sectionCount(); ++i) {
            const ElfSection& s = *elf.section(i);
            // A .text at 0x8000, 0x400 bytes long, names a PT_LOAD with p_paddr 0x8000 and
            // p_filesz 0x400; a segment holding several sections matches none and stays unnamed.
            if ((s.flags & ElfFile::SHF_ALLOC) != 0 && s.address == program.paddr &&
                s.size == program.filesz) {
                name = elf.sectionName(s);
                break;
            }
        }
        // A segment cut by the end of the file would download as a partial image.
        if (program.dataSize < program.filesz) throw HException("truncated ELF file: " + elf.path());
        sections_.push_back(std::make_unique<StandardLoadFileSection>(
            std::move(name), program.paddr, uint32_t(program.dataSize), program.data));
    }
}

void ElfDwarfFile::readSectionHeaderSections() {
    const ElfFile& elf = *elf_;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const ElfSection& s = *elf.section(i);
        // SHT_NOBITS sections take no bytes in the file.
        if ((s.flags & ElfFile::SHF_ALLOC) == 0 || s.size == 0 || s.type == ElfFile::SHT_NOBITS) continue;
        if (s.bytes().size() < s.size) throw HException("truncated ELF file: " + elf.path());
        uint32_t address = s.address;
        const ElfProgram* program = elf.programContainingOffset(s.offset);
        // With vaddr 0x20000000 and paddr 0x08004000, a section at 0x20000010 loads at 0x08004010.
        if (program != nullptr && program->paddr != program->vaddr)
            address = s.address + program->paddr - program->vaddr;
        sections_.push_back(std::make_unique<StandardLoadFileSection>(
            std::string(elf.sectionName(s)), address, uint32_t(s.bytes().size()), s.bytes().data()));
    }
}

}  // namespace orrin
