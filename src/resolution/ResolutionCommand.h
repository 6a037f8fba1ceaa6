// The resolution tool's whole run over the files its command line names:
// reads the ordered input list, resolves, and puts the resolution file, the
// two lists and the log in place together. The mkresolution program is this
// and its usage check; the compiler driver runs it in its own process.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orrin::mkres {

struct ResolutionFiles {
    std::string filesList;   // input: the link's inputs in order
    std::string resolution;  // output: the resolution file
    std::string linkerList;  // output: the inputs the final link reads
    std::string irList;      // output: the IR objects the LTO back end reads
    std::string log;         // output, optional: how each symbol was resolved
};

// What a successful run does with its memory (the inputs' mappings and
// tables of every symbol): frees it, or leaves it to the end of the process,
// which must then follow at once without freeing (std::_Exit): the program
// saves the time of freeing a million symbols piece by piece.
enum class RunMemory : uint8_t { Freed, LeftToExit };

// Runs the resolution; a failure is written to `errors` as the tool words it
// ("Error … processing …", "cannot open …", "out of memory"). The tool's
// exit status: 0 when every output is in place, 1 otherwise (the old outputs
// then stay as they were).
int runResolution(const ResolutionFiles& files, std::vector<std::string> keepSymbols, std::ostream& errors,
                  RunMemory memory = RunMemory::Freed);

}  // namespace orrin::mkres
