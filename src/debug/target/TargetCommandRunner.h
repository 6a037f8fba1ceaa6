// The command language of `orrin target`: one line per command, run in
// order on one connected target.
//   info                       download FILE...     verify FILE...
//   upload ADDRESS LENGTH FILE erase [ADDRESS LENGTH]
//   peek ADDRESS [COUNT]       poke ADDRESS BYTE... crc32 ADDRESS LENGTH
//   reset  go  stop            script FILE.js
#pragma once

#include "debug/target/TargetInterface.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orrin {

class TargetCommandRunner {
public:
    // Runs a script file against the target (the script host lives above
    // this module, so the caller supplies it).
    using ScriptRunner = std::function<void(TargetInterface& target, const std::string& file)>;
    // Largest peek a command prints.
    static constexpr uint32_t kMaxPeek = 1u << 20;

    TargetCommandRunner(TargetInterface& target, std::ostream& out, ScriptRunner scripts = {})
        : target_(target), out_(out), scripts_(std::move(scripts)) {}

    // Runs one command line; blank lines and lines starting with '#' do
    // nothing. Throws HException with the operation's message on failure.
    void run(const std::string& line);
    static const std::vector<std::string>& commandSummary();
    // Splits at white space; double quotes group words.
    static std::vector<std::string> splitWords(const std::string& line);
    // Decimal, 0x hex or 0 octal, the whole word; throws HException
    // "invalid <what>: <text>".
    static uint64_t parseNumber(const std::string& text, const char* what, uint64_t max);

private:
    void loadFileCommand(const std::string& command, const std::vector<std::string>& words);
    void upload(const std::vector<std::string>& words);
    void peek(const std::vector<std::string>& words);
    void fail();

    TargetInterface& target_;
    std::ostream& out_;
    ScriptRunner scripts_;
};

}  // namespace orrin
