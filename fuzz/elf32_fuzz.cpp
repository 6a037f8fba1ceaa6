// Parses arbitrary bytes as an ELF32 image and walks everything the reader
// offers: sections, strings, symbols (demangled), lookups, reads in both
// modes, the reports and the load sections in both modes.
#include "base/HException.h"
#include "objfile/ElfFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Calls every accessor and sums the results, so none of them can be optimised away.
size_t walk(const orrin::ElfFile& elf) {
    size_t total = 0;
    for (const orrin::ElfProgram& p : elf.programs()) total += p.dataSize;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
        const orrin::ElfSection* s = elf.section(i);
        // Catches per section, so one malformed section does not stop the rest from being walked.
        try {
            total += elf.sectionName(*s).size() + s->bytes().size();
            total += elf.stringAt(*s, 1).size();
        } catch (const orrin::HException&) {
        }
    }
    for (size_t i = 0; i < elf.symbolRecordCount(); ++i) total += elf.symbolRecord(i).value;
    for (const orrin::ElfSymbol* s : elf.addressedSymbols()) {
        total += s->value();
        // Every addressed symbol must be found again by its own name.
        if (elf.symbolByName(s->name()) == nullptr) __builtin_trap();
    }
    total += elf.otherSymbols().size();

    // Reads around the first program header and section, in every mode.
    std::vector<uint8_t> buffer(64);
    // The XOR mixes two input-controlled addresses into one probe address.
    uint32_t address = elf.programs().empty() ? 0 : elf.programs()[0].vaddr;
    if (elf.sectionCount() > 1) address ^= elf.section(1)->address;
    // Bit 0 of mode picks the address kind and bit 1 picks the read source, covering all four
    // combinations.
    for (int mode = 0; mode < 4; ++mode) {
        auto kind = mode & 1 ? orrin::ElfAddressKind::Virtual : orrin::ElfAddressKind::Physical;
        auto source = mode & 2 ? orrin::ElfReadSource::Programs : orrin::ElfReadSource::Sections;
        if (const uint8_t* p = elf.read(address, 16, kind, nullptr, 0, source)) total += p[0] + p[15];
        // For addresses below 8, address - 8 wraps around to the top of the 32-bit range.
        elf.read(address - 8, uint32_t(buffer.size()), kind, buffer.data(), 0xA5, source);
        total += buffer[0] + buffer[63];
    }
    total += elf.sectionContaining(address, 4) != nullptr;
    total += elf.programContainingAddress(address) != nullptr;
    total += elf.programContainingOffset(address) != nullptr;
    total += elf.headerReport().size() + elf.programReport().size() + elf.sectionReport().size();
    total += elf.symbolReport(true).size();
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orrin::ElfFile elf;
    // The low bit of the last byte decides demangling, so the fuzzer reaches both settings.
    elf.setDemangleNames(size > 0 && (data[size - 1] & 1) != 0);
    try {
        elf.parse(std::vector<uint8_t>(data, data + size), "fuzz.o");
    } catch (const orrin::HException&) {
        // Inputs that fail to parse end here, so walk runs only on parsed images.
        return 0;
    }
    return walk(elf) == SIZE_MAX;
}
