// mkresolution: writes the symbol-resolution file and input lists of an LTO
// link from the ordered list of the link's input files.
#include "base/Process.h"
#include "resolution/ResolutionCommand.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

constexpr const char kUsage[] =
    "usage: mkresolution 'fileslistfile' 'resfilename' 'ldfileslistfile' 'ltofileslistsfile' 'logfile' "
    "'keep1' .. 'keepN'";

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Ctrl-C or SIGTERM leaves no half-written temporary outputs behind.
    orrin::installTerminationCleanup();
    orrin::mkres::ResolutionFiles files{argv[1], argv[2], argv[3], argv[4], argv[5]};
    const int status = orrin::mkres::runResolution(files, std::vector<std::string>(argv + 6, argv + argc),
                                                   std::cerr, orrin::mkres::RunMemory::LeftToExit);
    // The outputs are closed and in place; the run's memory goes with the process.
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
