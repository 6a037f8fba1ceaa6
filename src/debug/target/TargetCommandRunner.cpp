/*
 * Runs text commands against one TargetInterface. run splits a line into words, picks the command
 * by the first word and checks the argument count. Whole-file and whole-memory work goes to the
 * target's own operations, which log and record lastError(). peek, poke and crc32 call its memory
 * interface directly. Failures always come back as HException, and output goes to the given
 * stream.
 */
#include "debug/target/TargetCommandRunner.h"

#include "base/HException.h"
#include "debug/target/TargetNumbers.h"
#include "debug/target/UploadLoadFileSection.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/LoadFileConverter.h"

#include <cstdio>

namespace orrin {
namespace {

void expectArguments(const std::vector<std::string>& words, size_t least, size_t most, const char* usage) {
    // n counts only the arguments, without the command word; "crc32 0 16" gives 2.
    size_t n = words.size() - 1;
    if (n < least || n > most) throw HException(std::string("usage: ") + usage);
}

}  // namespace

const std::vector<std::string>& TargetCommandRunner::commandSummary() {
    // A function-local static, built once on first use and shared by every runner.
    static const std::vector<std::string> summary = {
        "info                        describe the target and its memory map",
        "download FILE...            erase what the files cover (flash), then program them",
        "verify FILE...              compare target memory with the files",
        "upload ADDRESS LENGTH FILE  read target memory into a load file (format from its name)",
        "erase [ADDRESS LENGTH]      erase all memories, or the range widened to whole blocks",
        "peek ADDRESS [COUNT]        print COUNT bytes (default 16)",
        "poke ADDRESS BYTE...        write bytes",
        "crc32 ADDRESS LENGTH        CRC-32/BZIP2 of target memory",
        "reset | go | stop           run control",
        "script FILE.js              run a script with the global TargetInterface",
    };
    return summary;
}

std::vector<std::string> TargetCommandRunner::splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // A quote also starts a word, so "" gives an empty word; quotes inside a word join its parts,
    // so ab"c d"e gives the single word abc de.
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An open quote at the end of the line is refused instead of taking the rest of the line as
    // one word.
    if (quoted) throw HException("unbalanced quote in: " + line);
    if (inWord) words.push_back(word);
    return words;
}

uint64_t TargetCommandRunner::parseNumber(const std::string& text, const char* what, uint64_t max) {
    if (auto value = parseTargetNumber(text, max)) return *value;
    throw HException(std::string("invalid ") + what + ": " + text);
}

void TargetCommandRunner::fail() {
    // Reuses the message the target recorded for its failed operation, with a generic text when
    // none was recorded.
    throw HException(target_.lastError().empty() ? "operation failed" : target_.lastError());
}

void TargetCommandRunner::run(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    // Blank lines and comment lines do nothing; a word made only of "" has an empty first
    // character here, so it does not count as a comment.
    if (words.empty() || words[0][0] == '#') return;
    const std::string& command = words[0];
    // The parsers run only when a branch asks for that word, so a bad number is reported only
    // after the word count has been checked.
    auto address = [&](size_t i) { return uint32_t(parseNumber(words[i], "address", 0xFFFFFFFFu)); };
    auto length = [&](size_t i) { return uint32_t(parseNumber(words[i], "length", 0xFFFFFFFFu)); };

    if (command == "info") {
        expectArguments(words, 0, 0, "info");
        for (const auto& l : target_.description()) out_ << l << '\n';
    } else if (command == "download" || command == "verify") {
        loadFileCommand(command, words);
    } else if (command == "upload") {
        upload(words);
    } else if (command == "erase") {
        if (words.size() != 1 && words.size() != 3) throw HException("usage: erase [ADDRESS LENGTH]");
        // Without arguments every memory is erased; with an address and length the target widens
        // the range to whole blocks through its erase plan.
        bool ok = words.size() == 1 ? target_.eraseAll() : target_.eraseRange(address(1), length(2));
        if (!ok) fail();
    } else if (command == "peek") {
        peek(words);
    } else if (command == "poke") {
        if (words.size() < 3) throw HException("usage: poke ADDRESS BYTE...");
        std::vector<uint8_t> bytes;
        // Each byte must fit 0..0xFF; every byte is parsed before the connection is checked, so a
        // bad byte is reported first.
        for (size_t i = 2; i < words.size(); ++i)
            bytes.push_back(uint8_t(parseNumber(words[i], "byte", 0xFF)));
        TargetMemoryInterface* memory = target_.getTargetMemoryInterface();
        if (!memory || !target_.isConnected()) throw HException("target is not connected");
        // All bytes go in one writeBytes call starting at ADDRESS, and the interface may split it
        // into blocks.
        if (!memory->writeBytes(address(1), uint32_t(bytes.size()), bytes.data()))
            throw HException("memory write failed at " + TargetInterface::formatAddress(address(1)));
    } else if (command == "crc32") {
        expectArguments(words, 2, 2, "crc32 ADDRESS LENGTH");
        TargetMemoryInterface* memory = target_.getTargetMemoryInterface();
        if (!memory || !target_.isConnected()) throw HException("target is not connected");
        char text[16];
        // The CRC is printed as eight uppercase hex digits with a 0x prefix.
        std::snprintf(text, sizeof text, "0x%08X", memory->crc32(address(1), length(2)));
        out_ << text << '\n';
    } else if (command == "reset" || command == "go" || command == "stop") {
        expectArguments(words, 0, 0, command.c_str());
        // These reach the target's run control; a target without run control can accept them and
        // do nothing.
        if (command == "reset") target_.reset();
        if (command == "go") target_.go();
        if (command == "stop") target_.stop();
    } else if (command == "script") {
        expectArguments(words, 1, 1, "script FILE.js");
        // A runner built without a ScriptRunner cannot run scripts and says so.
        if (!scripts_) throw HException("scripts are not available here");
        scripts_(target_, words[1]);
    } else {
        throw HException("unknown command '" + command +
                         "' (info, download, verify, upload, erase, peek, poke, " +
                         "crc32, reset, go, stop, script)");
    }
}

void TargetCommandRunner::loadFileCommand(const std::string& command, const std::vector<std::string>& words) {
    if (words.size() < 2) throw HException("usage: " + command + " FILE...");
    std::vector<std::string> paths(words.begin() + 1, words.end());
    // verifyFiles and downloadFiles return false after logging; fail() turns that into an
    // exception with the recorded message.
    if (!(command == "verify" ? target_.verifyFiles(paths) : target_.downloadFiles(paths))) fail();
}

void TargetCommandRunner::upload(const std::vector<std::string>& words) {
    expectArguments(words, 3, 3, "upload ADDRESS LENGTH FILE");
    uint32_t address = uint32_t(parseNumber(words[1], "address", 0xFFFFFFFFu));
    uint32_t length = uint32_t(parseNumber(words[2], "length", 0xFFFFFFFFu));
    const std::string& path = words[3];
    // The output format is settled before anything is read from the target, so a bad name costs no
    // transfer.
    auto kind = writerKindFromFileName(path);
    if (!kind)
        throw HException("cannot tell the output format of " + path +
                         " from its name (use .bin, .hex, .srec, ...)");
    // 256u << 20 is 256 MiB; the limit keeps one upload's buffer bounded.
    if (length > (256u << 20)) throw HException("upload of more than 256 MiB refused");
    UploadLoadFile file;
    file.addRange(address, length);
    // The target reads memory into the range added above; only after that succeeds is the output
    // file created.
    if (!target_.upload(file, path)) fail();
    // Atomic mode writes through the close() call, which can still fail and is checked below.
    auto writer = createConversionWriter(*kind, path, CodeBuffer::Mode::Atomic);
    if (!writer) throw HException("cannot write " + path);
    writeLoadFile(file, *writer);
    if (!writer->close()) throw HException(writer->error());
    out_ << "Upload complete: " << length << " bytes from " << TargetInterface::formatAddress(address)
         << " to " << path << '\n';
}

void TargetCommandRunner::peek(const std::vector<std::string>& words) {
    expectArguments(words, 1, 2, "peek ADDRESS [COUNT]");
    uint32_t address = uint32_t(parseNumber(words[1], "address", 0xFFFFFFFFu));
    // COUNT is capped at kMaxPeek (1 MiB) and defaults to 16.
    uint32_t count = words.size() == 3 ? uint32_t(parseNumber(words[2], "count", kMaxPeek)) : 16;
    TargetMemoryInterface* memory = target_.getTargetMemoryInterface();
    if (!memory || !target_.isConnected()) throw HException("target is not connected");
    std::vector<uint8_t> bytes(count);
    // A count of 0 skips the read and prints nothing.
    if (count && !memory->readBytes(address, count, bytes.data()))
        throw HException("memory read failed at " + TargetInterface::formatAddress(address));
    // Sixteen bytes per line: a count of 40 prints lines at +0, +16 and +32 holding 16, 16 and 8
    // bytes.
    for (uint32_t row = 0; row < count; row += 16) {
        char text[8];
        out_ << TargetInterface::formatAddress(uint32_t(address + row)) << ':';
        for (uint32_t i = row; i < count && i < row + 16; ++i) {
            std::snprintf(text, sizeof text, " %02X", bytes[i]);
            out_ << text;
        }
        out_ << '\n';
    }
}

}  // namespace orrin
