// Decodes arbitrary bytes as the records of an LTO symbol table, inside an IR
// object, and runs the resolution passes over them.
#include "objfile/testdata/elf/ElfImageBuilder.h"
#include "resolution/ResolutionError.h"
#include "resolution/ResolutionRun.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrin::mkres;
    orrin::testing::ElfImageBuilder ir;
    ir.addSection(".gnu.lto_.symtab.f00d", 1, std::vector<uint8_t>(data, data + size));
    // A plain object and an archive whose member refers back to IR names.
    std::vector<uint8_t> plain = orrin::testing::plainObject({"main"}, {"helper", "SystemInit"}, {"weak"});
    orrin::testing::ArchiveBuilder archive;
    archive.addMember("system.o", orrin::testing::plainObject({"SystemInit"}, {"clock_config"}),
                      {"SystemInit"});
    try {
        ResolutionRun run({"keep"}, nullptr);
        run.addInput("ir.o", ir.build());
        run.addInput("plain.o", plain);
        run.addInput("lib.a", archive.build());
        run.resolve();
        (void)run.resolutionText();
    } catch (const ResolutionError&) {
    }
    return 0;
}
