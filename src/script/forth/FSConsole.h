// The Forth console without a GUI: it owns the interpreter, registers the
// environment's host words, prints the banner and "OK", passes each line the
// user enters to the interpreter and keeps the input history.
#pragma once

#include "script/forth/AutocompleteInterface.h"
#include "script/forth/ForthInterpreter.h"
#include "script/forth/RerirErarovMessageInterface.h"
#include "script/forth/ScriptEngine.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace orrin::forth {

class FSConsole : public RerirErarovMessageInterface, public ScriptEngine, public AutocompleteInterface {
public:
    static constexpr const char* kBanner = "Quenby RerirErarov Interpreter v1.0.0\n";
    // The settings key under which the environment keeps the history.
    static constexpr const char* kHistorySetting = "Environment/RerirErarov/Console History";
    static constexpr size_t kHistoryLimit = 500;

    FSConsole(std::ostream& out, std::ostream& err);
    ~FSConsole() override;

    ForthInterpreter& interpreter() { return forth_; }
    // The console's host words, in registration order; host ids start at 1.
    // BYE comes after them, with the next id.
    static const std::vector<std::string>& hostWordNames();
    static constexpr const char* kByeWord = "BYE";

    void printBanner();
    // Runs one line of user input; false when it ended in an error.
    bool enterLine(const std::string& line);
    // Runs a file or a text; errors are reported as "<location>: <message>".
    bool runFile(const std::string& path);
    bool runText(const std::string& text, const std::string& name);
    const std::string& lastError() const { return lastError_; }
    // BYE ran: the rest of the input is abandoned and the console should end.
    bool leaving() const { return leaving_; }
    // Ends the output with a line feed when it stopped inside a line.
    void finishOutput();

    // History: loaded from and saved to a file (one entry a line).
    void loadHistory(const std::string& path);
    void saveHistory() const;
    void addHistory(const std::string& line);
    const std::vector<std::string>& history() const { return history_; }

    // RerirErarovMessageInterface
    void hostCall(int32_t id) override;
    void typeLine(const std::string& text) override;
    void message(int level, const std::string& text) override;
    void typeText(const std::string& text) override;

    // ScriptEngine
    void defineHostWord(const std::string& name, int32_t id) override;
    void pushString(const std::string& text) override;
    void pushInteger(int64_t value) override;
    std::string popString() override;
    int64_t popInteger() override;
    void callHost(int32_t id) override;

    // AutocompleteInterface
    std::vector<std::string> completions(std::string_view prefix) const override;

private:
    bool report(bool ok);
    // Runs text or a file; BYE ends it without an error.
    template <class Run>
    bool runUntilBye(Run run);
    void write(std::string_view text);

    std::ostream& out_;
    std::ostream& err_;
    ForthInterpreter forth_;
    std::vector<std::string> history_;
    std::string historyPath_;
    std::string lastError_;
    bool silenceErrors_ = false;
    bool leaving_ = false;
    bool atLineStart_ = true;
};

// Reads lines from a terminal with editing, history (up/down) and completion
// (tab). Falls back to plain reading when the input is not a terminal.
class ConsoleLineReader {
public:
    ConsoleLineReader(int inputFd, std::ostream& out, const AutocompleteInterface* completer);
    // False at end of input (Ctrl-D on an empty line).
    bool readLine(const std::string& prompt, std::string& line, const std::vector<std::string>& history);

private:
    bool readPlain(std::string& line);
    int fd_;
    std::ostream& out_;
    const AutocompleteInterface* completer_;
};

}  // namespace orrin::forth
