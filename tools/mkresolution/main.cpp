// mkresolution: writes the symbol-resolution file and input lists of an LTO
// link from the ordered list of the link's input files.
#include "base/Process.h"
#include "resolution/FilesList.h"
#include "resolution/OutputFiles.h"
#include "resolution/ResolutionError.h"
#include "resolution/ResolutionRun.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

using namespace orrin::mkres;

constexpr const char kUsage[] =
    "usage: mkresolution 'fileslistfile' 'resfilename' 'ldfileslistfile' 'ltofileslistsfile' 'logfile' "
    "'keep1' .. 'keepN'";

class FileLog : public ResolutionLog {
public:
    explicit FileLog(std::FILE* file) : file_(file) {}
    void write(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), file_); }

private:
    std::FILE* file_;
};

int run(int argc, char** argv) {
    const std::string filesList = argv[1];
    const std::string resolutionPath = argv[2];
    const std::string linkerListPath = argv[3];
    const std::string irListPath = argv[4];
    const std::string logPath = argv[5];

    std::vector<std::string> inputs = readFilesList(filesList);
    // Nothing replaces an old output, the log included, until every output
    // is written. A log that cannot be created only disables logging.
    OutputFiles outputs;
    std::FILE* logFile = outputs.addOptionalStream(logPath);
    FileLog log(logFile);

    ResolutionRun resolution(std::vector<std::string>(argv + 6, argv + argc), logFile ? &log : nullptr);
    for (const std::string& input : inputs) resolution.addInputFile(input);
    resolution.resolve();

    outputs.add(resolutionPath, resolution.resolutionText());
    outputs.add(linkerListPath, resolution.linkerListText());
    outputs.add(irListPath, resolution.irListText());
    outputs.commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Ctrl-C or SIGTERM leaves no half-written temporary outputs behind.
    orrin::installTerminationCleanup();
    try {
        return run(argc, argv);
    } catch (const ResolutionError& e) {
        std::fputs(e.what(), stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error %s\n", e.what());
    }
    return 1;
}
