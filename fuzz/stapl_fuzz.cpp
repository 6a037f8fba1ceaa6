// Parses, checks and runs arbitrary STAPL text on a simulated two-device
// JTAG chain with a step budget, so endless loops end with an error.
#include "debug/target/JTAGChainSimulator.h"
#include "script/stapl/STAPLPlayer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    orrin::stapl::STAPLRunOptions options;
    options.maxSteps = 200000;
    options.delay = [](uint64_t) {};
    options.defines = {{"DO_PROGRAM", 1}};
    orrin::stapl::STAPLPlayer player(options);
    if (!player.compile("fuzz.stp", text)) return 0;
    orrin::JTAGChainSimulator chain(orrin::parseJTAGChain("memory=4K;idcode=none,irlen=5,memory=0"));
    for (const auto& action : player.tree().actions) {
        auto* p = &player;
        (void)p->execute(chain, action.name);
    }
    return 0;
}
