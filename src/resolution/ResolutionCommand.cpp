/*
 * Runs the resolution tool end to end and turns any failure into an exit status. resolve reads the
 * input list and builds a ResolutionRun that logs through FileLog into an optional output stream.
 * It feeds the run the inputs in order, resolves, then registers the three outputs and commits
 * them together. runResolution prints each exception kind in the tool's wording and returns 1.
 */
#include "resolution/ResolutionCommand.h"

#include "resolution/FilesList.h"
#include "resolution/OutputFiles.h"
#include "resolution/ResolutionError.h"
#include "resolution/ResolutionRun.h"

#include <cstdio>
#include <memory>
#include <new>

namespace orrin::mkres {
namespace {

class FileLog : public ResolutionLog {
public:
    explicit FileLog(std::FILE* file) : file_(file) {}
    void write(std::string_view lines) override { std::fwrite(lines.data(), 1, lines.size(), file_); }

private:
    std::FILE* file_;
};

void resolve(const ResolutionFiles& files, std::vector<std::string> keepSymbols, RunMemory memory) {
    std::vector<std::string> inputs = readFilesList(files.filesList);
    // Nothing replaces an old output, the log included, until every output
    // is written. A log that cannot be created only disables logging.
    OutputFiles outputs;
    // Opened before the run exists, because resolve() writes log lines while it works.
    std::FILE* logFile = outputs.addOptionalStream(files.log);
    FileLog log(logFile);

    // FileLog would hand a null stream to fwrite, so without a log file the run gets null instead.
    auto run = std::make_unique<ResolutionRun>(std::move(keepSymbols), logFile ? &log : nullptr);
    ResolutionRun& resolution = *run;
    for (const std::string& input : inputs) resolution.addInputFile(input);
    resolution.resolve();

    outputs.add(files.resolution, [&](const TextSink& sink) { resolution.writeResolution(sink); });
    outputs.add(files.linkerList, resolution.linkerListText());
    outputs.add(files.irList, resolution.irListText());
    outputs.commit();
    // An exception thrown before this point still frees the run through the unique_ptr.
    if (memory == RunMemory::LeftToExit) static_cast<void>(run.release());  // the process ends next
}

}  // namespace

int runResolution(const ResolutionFiles& files, std::vector<std::string> keepSymbols, std::ostream& errors,
                  RunMemory memory) {
    try {
        resolve(files, std::move(keepSymbols), memory);
        return 0;
    } catch (const ResolutionError& e) {
        // This text carries its own line end.
        errors << e.what();
    } catch (const std::bad_alloc&) {
        errors << "out of memory\n";
    } catch (const std::exception& e) {
        errors << "Error " << e.what() << '\n';
    }
    errors.flush();
    return 1;
}

}  // namespace orrin::mkres
