// The STAPL scanner: turns a program's text into tokens, with the literals
// decoded (decimal numbers, binary "#", hexadecimal "$" and compressed "@"
// bit vectors, strings), and the file CRC that a CRC statement checks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::stapl {

enum class Tok : uint8_t {
#define ORRIN_STAPL_TOKEN(name, code, description) name = code,
#define ORRIN_STAPL_KEYWORD(name, code, text) name = code,
#include "script/stapl/STAPLTokens.def"
};

// How messages name a token kind: "identifier", "';'", "'ENDPROC'".
std::string tokenDescription(Tok kind);
// The keyword of an upper-case word, or nullopt.
std::optional<Tok> keywordCode(std::string_view upperWord);
bool isStateToken(Tok kind);

// Bit vectors hold one byte (0 or 1) per bit; bit 0 is the rightmost digit of
// a binary or hexadecimal literal and the first bit of a compressed one.
using BitVector = std::vector<uint8_t>;

struct Token {
    Tok kind = Tok::EndOfFile;
    uint32_t line = 1;
    uint32_t offset = 0;  // byte offset in the file
    std::string text;     // identifiers upper-cased; string contents; CRC digits
    int64_t number = 0;
    BitVector bits;
};

// Longest bit vector a literal may hold (and an array may have).
constexpr uint32_t kMaxBits = 1u << 24;

// Decodes a compressed array literal (the text after "@", whitespace already
// removed) into bytes. nullopt with `error` set when the text is malformed,
// claims more than `maxBytes`, or ends before the data it claims.
std::optional<std::vector<uint8_t>> decompressArray(std::string_view text, size_t maxBytes,
                                                    std::string& error);
// The CRC of a STAPL file's bytes (CRC-16, CCITT polynomial, reflected,
// initial value and final complement 0xFFFF).
uint16_t staplCrc(std::string_view bytes);

// Tokenises `text`; each scanning error goes to `error(line, message)` and
// the scan goes on after the bad character.
std::vector<Token> scanSTAPL(std::string_view text,
                             const std::function<void(uint32_t, const std::string&)>& error);

}  // namespace orrin::stapl
