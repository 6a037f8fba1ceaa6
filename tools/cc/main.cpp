// cc: the compiler driver the build engine runs for every compile, assemble,
// archive and link.
#include "CcError.h"
#include "CcOptions.h"
#include "Driver.h"
#include "HelperTools.h"
#include "base/FileUtil.h"
#include "base/Process.h"

#include <unistd.h>
#include <iostream>

namespace {

std::string programDirectory(const char* argv0) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return orrin::directoryOf(std::string(buffer, size_t(n)));
    return orrin::directoryOf(argv0);
}

}  // namespace

int main(int argc, char** argv) {
    // The engine's helper names are links to this program.
    std::string name = orrin::fileNameOf(argc > 0 ? argv[0] : "cc");
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (name == "xmlcp") return orrin::cc::runXmlcp(arguments, std::cerr);
    if (name == "mkhdr") return orrin::cc::runMkhdr(arguments, std::cerr);
    // Ctrl-C or SIGTERM leaves no half-written intermediate file behind.
    orrin::installTerminationCleanup();
    try {
        auto options = orrin::cc::parseCcArguments(arguments);
        if (options.help) {
            std::cout << orrin::cc::ccUsage();
            return 0;
        }
        orrin::cc::Driver driver(std::move(options), std::cout, std::cerr, programDirectory(argv[0]));
        return driver.run() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "cc: " << e.what() << '\n';
        return 1;
    }
}
