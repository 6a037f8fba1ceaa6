// Reading and writing a 16 MiB image in every load-file format.
#include "objfile/BinaryLoadFile.h"
#include "objfile/HexLoadFile.h"
#include "objfile/IntelHexLoadFile.h"
#include "objfile/LoadFileConverter.h"
#include "objfile/SRecordLoadFile.h"
#include "objfile/TIHexLoadFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

// 16 << 20 = 16777216 bytes.
constexpr uint32_t kImageSize = 16u << 20;
constexpr uint32_t kFlashBase = 0x08000000;

// One section of pseudo-random bytes, the way a flash image looks to a writer.
class ImageLoadFile : public orrin::StandardLoadFile {
public:
    // The fixed seed gives every run and every format the same bytes, each taken as the low 8 bits
    // of one generator output.
    explicit ImageLoadFile(uint32_t base) : base_(base), bytes_(kImageSize) {
        std::mt19937 random(42);
        for (auto& b : bytes_) b = uint8_t(random());
    }
    bool hasAddressInformation() const override { return true; }
    // The load address is ignored, so the section always stays at the base passed to the
    // constructor.
    void setLoadAddress(uint32_t) override {}
    bool readSections() override {
        // The single unnamed section points into bytes_, so it is valid only while this object
        // lives.
        sections_.push_back(std::make_unique<orrin::StandardLoadFileSection>(
            "", base_, uint32_t(bytes_.size()), bytes_.data()));
        return true;
    }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

std::string benchDir() {
    const char* dir = std::getenv("BENCH_DIR");
    return dir ? dir : "/tmp";
}

// For example, kind "srec" with BENCH_DIR unset gives "/tmp/load_bench_image.srec".
std::string imagePath(const std::string& kind) {
    return benchDir() + "/load_bench_image." + kind;
}

// Raw binary output always starts at address 0, so that image sits there.
uint32_t baseFor(const std::string& kind) {
    return kind == "bin" ? 0 : kFlashBase;
}

// Creates the input file for BM_Read before timing; this function has no State to report failure
// to, so a failed close aborts the process.
void writeImage(const std::string& kind) {
    ImageLoadFile image(baseFor(kind));
    auto writer = orrin::createConversionWriter(kind, imagePath(kind), orrin::CodeBuffer::Mode::Direct);
    orrin::writeLoadFile(image, *writer);
    if (!writer->close()) std::abort();
}

void BM_Write(benchmark::State& state, std::string kind) {
    ImageLoadFile image(baseFor(kind));
    image.sections();
    // The same image is written on every iteration, overwriting the file at imagePath(kind) each
    // time; that file is left in place afterwards.
    for (auto _ : state) {
        auto writer = orrin::createConversionWriter(kind, imagePath(kind), orrin::CodeBuffer::Mode::Direct);
        orrin::writeLoadFile(image, *writer);
        if (!writer->close()) state.SkipWithError("write failed");
    }
    // Counts image bytes, not output file size, so formats with larger output are compared on the
    // same basis.
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
}

using Reader = std::function<std::unique_ptr<orrin::LoadFileInterface>(const std::string&)>;

// Each iteration opens the file with a fresh reader and counts its sections; the file is deleted
// once the run ends.
void BM_Read(benchmark::State& state, std::string kind, Reader read) {
    writeImage(kind);
    for (auto _ : state) {
        auto file = read(imagePath(kind));
        benchmark::DoNotOptimize(file->sections().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
    ::unlink(imagePath(kind).c_str());
}

template <typename T>
Reader reader() {
    // Wraps the path constructor of T in a Reader.
    return [](const std::string& path) { return std::make_unique<T>(path); };
}

}  // namespace

// The captured kind is both the writer format passed to createConversionWriter and the file
// extension, and each read benchmark pairs it with a reader class.
BENCHMARK_CAPTURE(BM_Read, ihex, "hex", reader<orrin::IntelHexLoadFile>())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, srec, "srec", reader<orrin::SRecordLoadFile>())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, listing, "lst", reader<orrin::HexLoadFile>())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tihex, "txt", reader<orrin::TIHexLoadFile>())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, bin, "bin", reader<orrin::BinaryLoadFile>())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ihex, "hex")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, srec, "srec")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, listing, "lst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, tihex, "txt")->Unit(benchmark::kMillisecond);
// "tek" has a write benchmark but no read benchmark.
BENCHMARK_CAPTURE(BM_Write, tek, "tek")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, bin, "bin")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
