// The tool's output files, put in place together: each is written to a
// temporary file beside its target, and none replaces its old file until all
// are written, so a failure leaves every old output as it was.
#pragma once

#include "base/FileUtil.h"
#include "resolution/ChunkWriter.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::mkres {

class OutputFiles {
public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Writes `text` as the new content of `path`. Throws ResolutionError
    // "cannot access <path>\n" when it cannot be created or written.
    void add(const std::string& path, std::string_view text);
    // The same for a text that `write` produces piece by piece, handing
    // each piece to the sink it is given.
    void add(const std::string& path, const std::function<void(const TextSink&)>& write);
    // An optional output written as the run goes (the log): null when it
    // cannot be created. A later failure of it only drops it.
    std::FILE* addOptionalStream(const std::string& path);

    // Puts every output in place: a regular file is replaced (a symbolic link
    // keeps pointing at the file that gets the new content); a device or pipe
    // was written directly and "-" is standard output. Throws ResolutionError
    // "cannot access <path>\n" for the first output that cannot be.
    void commit();

private:
    std::vector<std::unique_ptr<AtomicFileWriter>> required_;
    std::unique_ptr<AtomicFileWriter> optional_;
};

}  // namespace orrin::mkres
