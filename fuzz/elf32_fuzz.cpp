// Parses arbitrary bytes as an ELF32 image and walks everything the reader offers.
#include "base/HException.h"
#include "objfile/ElfFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orrin::ElfFile elf;
    try {
        elf.parse(std::vector<uint8_t>(data, data + size), "fuzz.o");
    } catch (const orrin::HException&) {
        return 0;
    }
    size_t total = 0;
    for (const orrin::ElfProgram& p : elf.programs()) total += p.dataSize;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const orrin::ElfSection* s = elf.section(i);
        try {
            total += elf.sectionName(*s).size() + s->bytes().size();
            total += elf.stringAt(*s, 1).size();
        } catch (const orrin::HException&) {
        }
    }
    for (size_t i = 0; i < elf.symbolRecordCount(); ++i) {
        orrin::ElfSymbolRecord r = elf.symbolRecord(i);
        if (elf.stringTable() != nullptr) {
            try {
                total += elf.stringAt(*elf.stringTable(), r.nameOffset).size();
            } catch (const orrin::HException&) {
            }
        }
    }
    return total == SIZE_MAX;
}
