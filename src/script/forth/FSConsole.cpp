/*
 * Runs a Forth system behind a text console and reads its input lines. FSConsole owns the
 * interpreter, registers the named host words with ids 1 to N in list order plus BYE as N+1, then
 * feeds it typed lines, files or text and routes output, messages and host calls back to two
 * streams. hostCall answers the few words a console can serve, throws ByeRequest for BYE and error
 * -265 for the rest; runUntilBye turns ByeRequest into success and sets leaving_. Writes track
 * whether the last text ended a line, so errors and final output start on a fresh line.
 * ConsoleLineReader reads plain bytes from a non-terminal, otherwise runs a key-by-key editor with
 * cursor movement, history and tab completion.
 */
#include "script/forth/FSConsole.h"

#include "base/FileUtil.h"
#include "base/TerminalMode.h"

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <ostream>

namespace orrin::forth {

namespace {

// Each id is a position in hostWordNames counted from 1: DEBUGGING? is the 27th name, HELP-ABOUT
// the 39th, HELP-HELP the 40th. Reordering the list without these breaks the switch in hostCall.
enum HostWord : int32_t {
    DebuggingQuery = 27,
    HelpAbout = 39,
    HelpHelp = 40,
};

// Thrown by BYE: not a Forth error, so no CATCH stops it on its way out.
struct ByeRequest {};

// With 43 names BYE gets 44, one past the last named word, so it cannot collide with them.
int32_t byeHostId() {
    return int32_t(FSConsole::hostWordNames().size() + 1);
}

}  // namespace

const std::vector<std::string>& FSConsole::hostWordNames() {
    static const std::vector<std::string> names = {
        "EDIT-SCROLL-UP",
        "EDIT-SCROLL-DOWN",
        "EDIT-CHAR-LEFT",
        "EDIT-CHAR-LEFT-EXTEND",
        "EDIT-CHAR-RIGHT",
        "EDIT-CHAR-RIGHT-EXTEND",
        "EDIT-WORD-LEFT",
        "EDIT-WORD-LEFT-EXTEND",
        "EDIT-WORD-RIGHT",
        "EDIT-WORD-RIGHT-EXTEND",
        "EDIT-LINE-START-TOGGLE",
        "EDIT-LINE-START-TOGGLE-EXTEND",
        "EDIT-LINE-END",
        "EDIT-LINE-END-EXTEND",
        "EDIT-PAGE-UP",
        "EDIT-PAGE-UP-EXTEND",
        "EDIT-PAGE-DOWN",
        "EDIT-PAGE-DOWN-EXTEND",
        "EDIT-UNDO",
        "EDIT-REDO",
        "EDIT-UNDO-ALL",
        "EDIT-REDO-ALL",
        "EDIT-CUT",
        "EDIT-COPY",
        "EDIT-PASTE",
        "EDIT-INSERT",
        "DEBUGGING?",
        "EDIT-FIND-INCREMENTAL",
        "EDIT-FIND-DIALOG",
        "DEBUG-GO",
        "DEBUG-BREAK",
        "DEBUG-STOP",
        "DEBUG-STEP-OVER",
        "DEBUG-STEP-INTO",
        "DEBUG-STEP-OUT",
        "DEBUG-FRAME-UP",
        "DEBUG-FRAME-DOWN",
        "DEBUG-SHOW-NEXT",
        "HELP-ABOUT",
        "HELP-HELP",
        "HELP-FAQ",
        ".LOCALS",
        "LAUNCH-BROWSER",
    };
    return names;
}

FSConsole::FSConsole(std::ostream& out, std::ostream& err) : out_(out), err_(err), forth_(this) {
    const auto& names = hostWordNames();
    // Names get i + 1 so ids start at 1 and match HostWord; BYE is registered after all of them.
    for (size_t i = 0; i < names.size(); ++i) defineHostWord(names[i], int32_t(i + 1));
    defineHostWord(kByeWord, byeHostId());
}

FSConsole::~FSConsole() = default;

void FSConsole::write(std::string_view text) {
    if (text.empty()) return;
    out_ << text;
    // Empty writes return early and leave atLineStart_ as it was.
    atLineStart_ = text.back() == '\n';
}

void FSConsole::printBanner() {
    write(kBanner);
    write("OK\n");
    out_.flush();
}

bool FSConsole::report(bool ok) {
    forth_.flushOutput();
    out_.flush();
    return ok;
}

template <class Run>
bool FSConsole::runUntilBye(Run run) {
    try {
        // Only ByeRequest is caught here; any other exception goes on to the caller. After BYE,
        // pending output is flushed and leaving_ is set so enterLine prints no OK.
        return run();
    } catch (const ByeRequest&) {
        forth_.flushOutput();
        leaving_ = true;
        return true;
    }
}

void FSConsole::finishOutput() {
    forth_.flushOutput();
    // A newline is added only if the last written text did not end with one, so whatever follows
    // starts on its own line.
    if (!atLineStart_) write("\n");
    out_.flush();
}

bool FSConsole::enterLine(const std::string& line) {
    addHistory(line);
    // Interactive errors are printed as they happen, not just stored in lastError_.
    silenceErrors_ = false;
    bool ok = runUntilBye([&] { return forth_.evaluate(line, "console"); });
    forth_.flushOutput();
    // OK follows only a successful line that did not end the session and left no definition open.
    if (ok && !leaving_ && !forth_.compiling()) write("OK\n");
    out_.flush();
    return ok;
}

bool FSConsole::runFile(const std::string& path) {
    // While set, error messages are stored in lastError_ with their location and not printed; the
    // caller reads them.
    silenceErrors_ = true;
    bool ok = runUntilBye([&] { return forth_.evaluateFile(path); });
    silenceErrors_ = false;
    return report(ok);
}

bool FSConsole::runText(const std::string& text, const std::string& name) {
    silenceErrors_ = true;
    bool ok = runUntilBye([&] { return forth_.evaluate(text, name); });
    silenceErrors_ = false;
    return report(ok);
}

void FSConsole::loadHistory(const std::string& path) {
    historyPath_ = path;
    history_.clear();
    std::vector<uint8_t> bytes;
    // A missing or unreadable file leaves the history empty, but historyPath_ is already set, so
    // saveHistory still writes there.
    if (!tryReadFile(path, bytes)) return;
    std::string line;
    // Lines split on '\n' only; empty lines are dropped, a last line without newline is kept, and
    // a '\r' stays part of its line.
    for (uint8_t byte : bytes) {
        if (byte == '\n') {
            if (!line.empty()) history_.push_back(line);
            line.clear();
        } else {
            line.push_back(char(byte));
        }
    }
    if (!line.empty()) history_.push_back(line);
    // Only the newest kHistoryLimit lines are kept, the oldest erased in one step.
    if (history_.size() > kHistoryLimit) history_.erase(history_.begin(), history_.end() - kHistoryLimit);
}

void FSConsole::saveHistory() const {
    if (historyPath_.empty()) return;
    std::string text;
    for (const auto& line : history_) text += line + "\n";
    // The directory is created first so the write has somewhere to go.
    makeDirectories(directoryOf(historyPath_));
    writeFileAtomic(historyPath_, text);
}

void FSConsole::addHistory(const std::string& line) {
    // Blank lines of spaces and tabs and an immediate repeat of the last entry are not recorded.
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    if (!history_.empty() && history_.back() == line) return;
    history_.push_back(line);
    // Past the limit exactly one entry, the oldest, is dropped, since each call adds at most one.
    if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
}

void FSConsole::hostCall(int32_t id) {
    // Only what a console without an editor or debugger can honour is
    // supported; the rest reports that the host cannot execute the word.
    switch (id) {
        case DebuggingQuery:
            // Pushes 0 as false: this console has no debugger.
            forth_.push(Cell::integer(0));
            return;
        case HelpAbout:
            // Drops the banner's last character and lets CR supply the line end.
            forth_.type(std::string(kBanner, std::char_traits<char>::length(kBanner) - 1));
            forth_.cr();
            return;
        case HelpHelp:
            forth_.type(
                "WORDS lists the words; ORDER shows the search order; INCLUDE file runs a file; BYE leaves.");
            forth_.cr();
            return;
        default:
            break;
    }
    // BYE is tested after the switch because its id is computed, not a constant; ByeRequest
    // unwinds through the interpreter to runUntilBye.
    if (id == byeHostId()) throw ByeRequest{};
    const auto& names = hostWordNames();
    // Ids from 1 to N are reported by their word name, any other id by its number.
    std::string name = id >= 1 && size_t(id) <= names.size() ? names[size_t(id - 1)] : std::to_string(id);
    throw ForthException(-265, name);
}

void FSConsole::typeLine(const std::string& text) {
    write(text);
    write("\n");
}

void FSConsole::message(int level, const std::string& text) {
    // Standard output is flushed first so it appears before the message on the error stream.
    out_.flush();
    if (level >= 2) {
        const std::string& where = forth_.errorLocation();
        // Level 2 and above are errors. lastError_ gets the location prefix, as where + ": " +
        // text, only when errors are silenced and a location is known.
        lastError_ = where.empty() || !silenceErrors_ ? text : where + ": " + text;
        if (silenceErrors_) return;      // the caller reports it
        if (!atLineStart_) write("\n");  // the error on a line of its own
        out_.flush();
        err_ << "Error: " << text << '\n';
    } else {
        // Levels below 2 go to the error stream as they are, even while errors are silenced.
        err_ << text << '\n';
    }
    err_.flush();
}

void FSConsole::typeText(const std::string& text) {
    write(text);
}

void FSConsole::defineHostWord(const std::string& name, int32_t id) {
    forth_.defineHostWord(name, id);
}
void FSConsole::pushString(const std::string& text) {
    forth_.push(Cell::string(text));
}
void FSConsole::pushInteger(int64_t value) {
    forth_.push(Cell::integer(value));
}
std::string FSConsole::popString() {
    return forth_.pop().asString();
}
int64_t FSConsole::popInteger() {
    return forth_.popInteger();
}
void FSConsole::callHost(int32_t id) {
    hostCall(id);
}

std::vector<std::string> FSConsole::completions(std::string_view prefix) const {
    return forth_.completions(prefix);
}

// ---- line reader ----------------------------------------------------------------

ConsoleLineReader::ConsoleLineReader(int inputFd, std::ostream& out, const AutocompleteInterface* completer)
    : fd_(inputFd), out_(out), completer_(completer) {}

// Reads one byte per call so nothing past the newline is taken from the descriptor; the newline is
// not stored. At end of input a partial last line still counts as read, and false means nothing
// was read.
bool ConsoleLineReader::readPlain(std::string& line) {
    line.clear();
    char c;
    ssize_t got;
    while ((got = ::read(fd_, &c, 1)) == 1) {
        if (c == '\n') return true;
        line.push_back(c);
    }
    return !line.empty();
}

namespace {

// Key by key without echo, for the line editor; signals still work.
void editorKeys(termios& settings) {
    // Turns off line buffering and echo; VMIN 1 with VTIME 0 makes each read block until one byte
    // arrives.
    settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

// Shortens the candidate prefix against each word: DUP and DUMP give DU; an empty list gives an
// empty string.
std::string commonPrefix(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    std::string prefix = words.front();
    for (const auto& word : words) {
        size_t n = 0;
        while (n < prefix.size() && n < word.size() && prefix[n] == word[n]) ++n;
        prefix.resize(n);
    }
    return prefix;
}

}  // namespace

bool ConsoleLineReader::readLine(const std::string& prompt, std::string& line,
                                 const std::vector<std::string>& history) {
    // Input that is not a terminal, or a terminal whose mode cannot be changed, is read as plain
    // bytes instead.
    if (!::isatty(fd_)) return readPlain(line);
    TerminalModeGuard raw(fd_, editorKeys, TCSADRAIN);  // keep what was typed ahead
    if (!raw.active()) return readPlain(line);

    line.clear();
    size_t cursor = 0;
    // historyIndex equal to the history size means not browsing; edited saves the line typed
    // before the first Up, so Down past the newest entry brings it back.
    size_t historyIndex = history.size();
    std::string edited;  // the line being typed while browsing history
    auto redraw = [&] {
        // Returns to column 0, clears the line, reprints prompt and text, then moves left over the
        // characters after the cursor: length 10 with cursor 7 sends ESC[3D.
        out_ << "\r\x1b[K" << prompt << line;
        if (cursor < line.size()) out_ << "\x1b[" << (line.size() - cursor) << 'D';
        out_.flush();
    };
    redraw();
    for (;;) {
        char c;
        // A failed read or end of input ends the line like Ctrl-D on an empty line.
        if (::read(fd_, &c, 1) != 1) return false;
        if (c == '\r' || c == '\n') {
            out_ << "\n";
            out_.flush();
            return true;
        }
        // Ctrl-D on an empty line ends input; on a non-empty line it deletes the character under
        // the cursor.
        if (c == 4) {  // Ctrl-D
            if (line.empty()) {
                out_ << "\n";
                return false;
            }
            if (cursor < line.size()) line.erase(cursor, 1);
        } else if (c == 3) {  // Ctrl-C abandons the line
            line.clear();
            cursor = 0;
            out_ << "^C\n";
        } else if (c == 127 || c == 8) {
            if (cursor > 0) line.erase(--cursor, 1);
        } else if (c == 1) {
            cursor = 0;
        } else if (c == 5) {
            cursor = line.size();
        } else if (c == 21) {  // Ctrl-U
            line.erase(0, cursor);
            cursor = 0;
        } else if (c == '\t' && completer_) {
            // The word to complete runs from just after the last space before the cursor to the
            // cursor: in "1 2 DU" with cursor 6, rfind from 5 finds the space at 3, so start is 4
            // and prefix is "DU".
            size_t start = line.rfind(' ', cursor == 0 ? 0 : cursor - 1);
            start = start == std::string::npos ? 0 : start + 1;
            std::string prefix = line.substr(start, cursor - start);
            auto candidates = completer_->completions(prefix);
            std::string common = commonPrefix(candidates);
            // The prefix is replaced only when the candidates share more characters; otherwise
            // several candidates are listed below and redraw reprints the line.
            if (common.size() > prefix.size()) {
                line.replace(start, cursor - start, common);
                cursor = start + common.size();
            } else if (candidates.size() > 1) {
                out_ << "\n";
                for (const auto& word : candidates) out_ << word << ' ';
                out_ << "\n";
            }
        } else if (c == 27) {  // escape sequences: arrows, Home, End, Delete
            char seq[2];
            // Two more bytes are read after ESC; if either read fails or the sequence is neither
            // ESC [ nor ESC O, the key is ignored.
            if (::read(fd_, &seq[0], 1) != 1 || ::read(fd_, &seq[1], 1) != 1) continue;
            if (seq[0] != '[' && seq[0] != 'O') continue;
            switch (seq[1]) {
                // A and B step to older and newer history, C and D move right and left, H and F go
                // to start and end.
                case 'A':
                    if (historyIndex > 0) {
                        if (historyIndex == history.size()) edited = line;
                        line = history[--historyIndex];
                        cursor = line.size();
                    }
                    break;
                case 'B':
                    if (historyIndex < history.size()) {
                        ++historyIndex;
                        line = historyIndex == history.size() ? edited : history[historyIndex];
                        cursor = line.size();
                    }
                    break;
                case 'C':
                    if (cursor < line.size()) ++cursor;
                    break;
                case 'D':
                    if (cursor > 0) --cursor;
                    break;
                case 'H':
                    cursor = 0;
                    break;
                case 'F':
                    cursor = line.size();
                    break;
                // Delete arrives as ESC [ 3 ~, so the tilde is read and discarded before the
                // character under the cursor is erased.
                case '3': {
                    char tilde;
                    if (::read(fd_, &tilde, 1) == 1 && cursor < line.size()) line.erase(cursor, 1);
                    break;
                }
                default:
                    break;
            }
        } else if (static_cast<unsigned char>(c) >= 32) {
            line.insert(cursor++, 1, c);
        }
        redraw();
    }
}

}  // namespace orrin::forth
