// mkresolution: writes the symbol-resolution file and input lists of an LTO
// link from the ordered list of the link's input files.
#include "FilesList.h"
#include "OutputFile.h"
#include "ResolutionError.h"
#include "ResolutionRun.h"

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

void writeOutput(const std::string& path, const std::string& text) {
    if (!writeOutputFile(path, text)) throw ResolutionError("cannot access " + path + "\n");
}

int run(int argc, char** argv) {
    const std::string filesList = argv[1];
    const std::string resolutionPath = argv[2];
    const std::string linkerListPath = argv[3];
    const std::string irListPath = argv[4];
    const std::string logPath = argv[5];

    std::vector<std::string> inputs = readFilesList(filesList);
    // A log that cannot be created only disables logging.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(std::fopen(logPath.c_str(), "w"), &std::fclose);
    FileLog log(logFile.get());

    ResolutionRun resolution(std::vector<std::string>(argv + 6, argv + argc), logFile ? &log : nullptr);
    for (const std::string& input : inputs) resolution.addInputFile(input);
    resolution.resolve();

    logFile.reset();
    writeOutput(resolutionPath, resolution.resolutionText());
    writeOutput(linkerListPath, resolution.linkerListText());
    writeOutput(irListPath, resolution.irListText());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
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
