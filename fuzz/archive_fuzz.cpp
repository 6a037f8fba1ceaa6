// Decodes arbitrary bytes as an ar archive, then pulls every member the index
// names into a resolution run.
#include "base/HException.h"
#include "objfile/ElfArchive.h"
#include "objfile/LtoSymbolTable.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"
#include "resolution/ResolutionError.h"
#include "resolution/ResolutionRun.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrin;
    using namespace orrin::mkres;
    std::vector<uint8_t> bytes(kArchiveMagic.begin(), kArchiveMagic.end());
    bytes.insert(bytes.end(), data, data + size);
    std::vector<testing::LtoRecord> references;
    try {
        ElfArchive archive("fuzz.a", bytes);
        for (const auto& entry : archive.symbolIndex()) {
            if (references.size() == 64) break;
            references.push_back({std::string(entry.first), 2});
        }
        for (const ArchiveMember& member : archive.members()) {
            try {
                const ElfFile* object = archive.object(member);
                if (object == nullptr) continue;
                if (const ElfSection* lto = findLtoSymbolTable(*object)) {
                    IrFile file;
                    file.path = "member";
                    decodeLtoSymbolTable(lto->bytes(), file);
                }
            } catch (const HException&) {
            }
        }
    } catch (const HException&) {
    }

    // The same bytes as a link input after an IR object that refers to the
    // indexed names, so that the passes pull members and read their symbols.
    try {
        ResolutionRun run({}, nullptr);
        run.addInput("ir.o", testing::irObject(references));
        run.addInput("fuzz.a", bytes);
        run.resolve();
        (void)run.resolutionText();
    } catch (const ResolutionError&) {
    }
    return 0;
}
