// Fuzzes the TIHexLoadFile reader; accepted images must round-trip through the writer.
#include "load_fuzz_support.h"
#include "objfile/TIHexLoadFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orrin::fuzz::runReader<orrin::TIHexLoadFile>(data, size, "txt");
}
