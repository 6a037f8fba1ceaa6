// The commands of a GDB-server target on top of the common target commands:
// registers, stepping, breakpoints, continue with the stop reported as a
// place in the program, remote commands, expressions over the program's
// names, detach. A program file (ELF with DWARF) gives names to addresses.
#pragma once

#include "debug/gdb/GdbServerTargetInterface.h"
#include "debug/target/TargetCommandRunner.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orrin {
class ElfDwarfFile;
}

namespace orrin::gdb {

class GdbCommandRunner {
public:
    // `elfPath` may be empty: then locations are addresses only.
    GdbCommandRunner(GdbServerTargetInterface& target, std::ostream& out, TargetCommandRunner& common,
                     std::string elfPath);
    ~GdbCommandRunner();

    // Polled while the target runs; true sends the interrupt byte (Ctrl-C).
    void setInterruptCheck(std::function<bool()> check) { interrupted_ = std::move(check); }

    // Runs one line; throws HException on failure.
    void run(const std::string& line);
    static const std::vector<std::string>& commandSummary();

    // An address, a symbol, or FILE:LINE of the program file.
    uint64_t resolveLocation(const std::string& location);
    // "0x00000120 in main (main.c:12)".
    std::string describeAddress(uint64_t address);

private:
    ElfDwarfFile& elf(const char* what);
    void download(const std::string& line, const std::vector<std::string>& words);
    void printRegisters();
    void registerCommand(const std::vector<std::string>& words);
    void continueCommand(const std::vector<std::string>& words);
    void reportStop();
    void printExpression(const std::string& text);

    GdbServerTargetInterface& target_;
    std::ostream& out_;
    TargetCommandRunner& common_;
    std::string elfPath_;
    std::unique_ptr<ElfDwarfFile> elf_;
    std::function<bool()> interrupted_;
};

}  // namespace orrin::gdb
