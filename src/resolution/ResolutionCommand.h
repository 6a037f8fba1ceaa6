// The resolution tool's whole run over the files its command line names:
// reads the ordered input list, resolves, and puts the resolution file, the
// two lists and the log in place together. The mkresolution program is this
// and its usage check; the compiler driver runs it in its own process.
#pragma once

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

// Runs the resolution; a failure is written to `errors` as the tool words it
// ("Error … processing …", "cannot open …", "out of memory"). The tool's
// exit status: 0 when every output is in place, 1 otherwise (the old outputs
// then stay as they were).
int runResolution(const ResolutionFiles& files, std::vector<std::string> keepSymbols, std::ostream& errors);

}  // namespace orrin::mkres
