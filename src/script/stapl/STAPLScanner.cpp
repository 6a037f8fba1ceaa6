/*
 * Turns STAPL source text into tokens and decodes the literals in it. A table built from the token
 * definitions gives each token code its keyword text or its description, and both keyword lookup
 * and message naming read that table. scanSTAPL makes one pass over the text, skipping blanks and
 * ' comments, and emits identifiers, numbers, strings, operators and bit vectors. It converts
 * binary and hexadecimal digits directly and hands '@' literals to decompressArray, which reads
 * LSB-first bit fields through PackedBits. Errors go to the caller's callback and scanning
 * continues, so the token list always ends with an end-of-file token.
 */
#include "script/stapl/STAPLScanner.h"

#include <array>
#include <cctype>

namespace orrin::stapl {
namespace {

struct TokenInfo {
    // Each entry fills exactly one of the two fields: text for keywords, description for other
    // tokens; codes the definitions never mention keep both null.
    const char* text;  // keyword text, or nullptr
    const char* description;
};

// Built at compile time from the same definitions file as the Tok enum, so the token code indexes
// the entry directly.
constexpr std::array<TokenInfo, 107> kTokens = [] {
    std::array<TokenInfo, 107> t{};
    for (auto& e : t) e = {nullptr, nullptr};
#define ORRIN_STAPL_TOKEN(name, code, description) t[code] = {nullptr, description};
#define ORRIN_STAPL_KEYWORD(name, code, text) t[code] = {text, nullptr};
#include "script/stapl/STAPLTokens.def"
    return t;
}();

bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Returns -1 for a non-hex character, which isDigitOf uses as its test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Maps the 64-character compressed alphabet to 0..63 in the order digits, upper case, lower case,
// '_', '@'; for example 'a' gives 36 and '@' gives 63.
int compressedValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '_') return 62;
    if (c == '@') return 63;
    return -1;
}

// '#' takes only 0 and 1, '$' takes hex digits, and any other kind ('@') takes the compressed
// alphabet.
bool isDigitOf(char kind, char c) {
    switch (kind) {
        case '#':
            return c == '0' || c == '1';
        case '$':
            return hexValue(c) >= 0;
        default:
            return compressedValue(c) >= 0;
    }
}

// Reads little-endian fields from the 6-bit characters of a compressed array.
class PackedBits {
public:
    explicit PackedBits(std::string_view text) : text_(text) {}
    // Reads `count` bits, with the first bit read becoming bit 0 of `value`; bit position p comes
    // from character p/6, bit p%6. The first 32-bit read therefore spans characters 0 to 5, using
    // the low two bits of the sixth. Fails without consuming anything when fewer than `count` bits
    // remain.
    bool read(unsigned count, uint32_t& value) {
        if (position_ + count > uint64_t(text_.size()) * 6) return false;
        value = 0;
        for (unsigned i = 0; i < count; ++i, ++position_) {
            // Every character was checked by decompressArray before any read, so this is never -1
            // here.
            int sextet = compressedValue(text_[position_ / 6]);
            value |= uint32_t((sextet >> (position_ % 6)) & 1) << i;
        }
        return true;
    }

private:
    std::string_view text_;
    uint64_t position_ = 0;
};

// Width of the back-reference offset field: the bits needed to write n, at least 1. For n = 3 the
// loop stops at 2, and for n = 0 it stays at 1.
unsigned bitsRequired(uint32_t n) {
    unsigned bits = 1;
    while (bits < 32 && (n >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

// Keywords come back quoted, as "'ENDPROC'"; codes past the table or without an entry fall back to
// "token".
std::string tokenDescription(Tok kind) {
    size_t code = size_t(kind);
    if (code >= kTokens.size()) return "token";
    if (kTokens[code].text) return std::string("'") + kTokens[code].text + "'";
    return kTokens[code].description ? kTokens[code].description : "token";
}

// Linear search from code 36 through the rest of the table, comparing only entries that carry
// keyword text.
std::optional<Tok> keywordCode(std::string_view upperWord) {
    for (size_t code = 36; code < kTokens.size(); ++code)
        if (kTokens[code].text && upperWord == kTokens[code].text) return Tok(code);
    return std::nullopt;
}

// Relies on the state keywords having consecutive codes from RESET to IRUPDATE in the definitions
// file.
bool isStateToken(Tok kind) {
    return kind >= Tok::RESET && kind <= Tok::IRUPDATE;
}

std::optional<std::vector<uint8_t>> decompressArray(std::string_view text, size_t maxBytes,
                                                    std::string& error) {
    // Checking the whole alphabet first lets PackedBits decode each character without any error
    // handling.
    for (char c : text) {
        if (compressedValue(c) < 0) {
            error = std::string("bad character '") + c + "' in compressed array";
            return std::nullopt;
        }
    }
    // Back-references reach at most this far (the format's window).
    constexpr uint32_t kWindow = 8191;
    PackedBits in(text);
    uint32_t length = 0;
    // The first 32 bits give the decoded length; anything under six characters cannot hold them.
    if (!in.read(32, length)) {
        error = "compressed array too short";
        return std::nullopt;
    }
    // The claimed length is checked before reserve so that a huge claim is never allocated.
    if (length > maxBytes) {
        error = "compressed array claims " + std::to_string(length) + " bytes, more than the " +
                std::to_string(maxBytes) + " it may hold";
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(length);
    // Each step reads a 1-bit flag: 0 is followed by up to three 8-bit literal bytes, 1 by an
    // offset and an 8-bit count.
    while (out.size() < length) {
        uint32_t flag = 0;
        // Running out of bits ends the loop, and the length check below then reports the short
        // output.
        if (!in.read(1, flag)) break;
        if (flag == 0) {
            for (int j = 0; j < 3 && out.size() < length; ++j) {
                uint32_t byte = 0;
                if (!in.read(8, byte)) break;
                out.push_back(uint8_t(byte));
            }
            continue;
        }
        uint32_t offset = 0, count = 0;
        // The offset field only widens as output grows, up to the window: 3 bytes decoded gives a
        // 2-bit field, and from 8191 bytes on it is always 13 bits.
        uint32_t reach = uint32_t(out.size()) > kWindow ? kWindow : uint32_t(out.size());
        if (!in.read(bitsRequired(reach), offset) || !in.read(8, count)) break;
        // Offset 0, or one reaching before the first byte (as when the output is still empty),
        // cannot be copied from.
        if (offset == 0 || offset > out.size()) {
            error = "bad back-reference in compressed array";
            return std::nullopt;
        }
        // Copies one byte at a time, so an offset smaller than the count repeats the last `offset`
        // bytes; with offset 1 and count 4, "A" becomes "AAAAA".
        for (uint32_t j = 0; j < count && out.size() < length; ++j) out.push_back(out[out.size() - offset]);
    }
    if (out.size() < length) {
        error = "compressed array ends after " + std::to_string(out.size()) + " of the " +
                std::to_string(length) + " bytes it claims";
        return std::nullopt;
    }
    return out;
}

// Bitwise CRC with the reflected form of the polynomial the header names: the register shifts
// right and the feedback is the low bit of register XOR data.
uint16_t staplCrc(std::string_view bytes) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : bytes) {
        unsigned data = c;
        for (int i = 0; i < 8; ++i) {
            bool feedback = (crc ^ data) & 1;
            crc >>= 1;
            if (feedback) crc ^= 0x8408;
            data >>= 1;
        }
    }
    // The final complement; the test checks the result for "123456789".
    return uint16_t(~crc);
}

// Tokens carry the line and byte offset where they start, taken after blank space and comments are
// skipped.
std::vector<Token> scanSTAPL(std::string_view text,
                             const std::function<void(uint32_t, const std::string&)>& error) {
    std::vector<Token> tokens;
    size_t i = 0, n = text.size();
    uint32_t line = 1;
    // Set by the CRC keyword so that the following run of letters and digits is kept as text
    // instead of being scanned as a number or an identifier.
    bool crcValueNext = false;
    // Literals expand (a compressed one by far): bound what a file may hold.
    constexpr uint64_t kMaxLiteralBits = uint64_t(1) << 28;
    // Total bits of all literal tokens so far, checked against kMaxLiteralBits before each new
    // literal is decoded.
    uint64_t literalBits = 0;
    // Counts newlines here, because a comment runs up to the newline and leaves it for this loop.
    auto skipSpace = [&] {
        while (i < n) {
            char c = text[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i;
            } else if (c == '\'') {  // comment to end of line
                while (i < n && text[i] != '\n') ++i;
            } else {
                break;
            }
        }
    };
    while (true) {
        skipSpace();
        Token t;
        t.line = line;
        t.offset = uint32_t(i);
        // The end-of-file token is always appended, even after errors, so the parser always finds
        // an end.
        if (i >= n) {
            tokens.push_back(std::move(t));
            return tokens;
        }
        char c = text[i];
        // CRC digits such as "0A3F" keep their case and are not split into a number and an
        // identifier; if nothing follows, scanning goes on normally.
        if (crcValueNext) {
            crcValueNext = false;
            size_t start = i;
            while (i < n && isIdentChar(text[i])) ++i;
            if (i > start) {
                t.kind = Tok::CrcValue;
                t.text = std::string(text.substr(start, i - start));
                tokens.push_back(std::move(t));
                continue;
            }
        }
        // Identifiers are upper-cased, which makes keywords and names case-insensitive.
        if (isIdentStart(c)) {
            size_t start = i;
            while (i < n && isIdentChar(text[i])) ++i;
            std::string word(text.substr(start, i - start));
            for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            // The '$' belongs to CHR only when it follows directly, so "CHR$" is one word while
            // "X$1" remains an identifier followed by a hex literal.
            if (word == "CHR" && i < n && text[i] == '$') {
                ++i;
                word += '$';
            }
            if (auto code = keywordCode(word)) {
                t.kind = *code;
                // Arms the CRC-value rule for the next token.
                crcValueNext = *code == Tok::CRC;
            } else {
                t.kind = Tok::Identifier;
            }
            t.text = std::move(word);
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            uint64_t value = 0;
            bool tooLarge = false;
            while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
                value = value * 10 + uint64_t(text[i] - '0');
                // Saturates at 2^31 and reports once after the digits, so the token still holds a
                // number and scanning resumes after the whole digit run.
                if (value > 0x80000000ull) tooLarge = true, value = 0x80000000ull;
                ++i;
            }
            if (tooLarge) error(line, "number too large");
            t.kind = Tok::Number;
            t.number = int64_t(value);
        } else if (c == '#' || c == '$' || c == '@') {
            // A long literal may continue on the following lines.
            ++i;
            // Holds the digits of every line of the literal joined together, with the whitespace
            // between lines removed.
            std::string digits;
            while (true) {
                while (i < n && isDigitOf(c, text[i])) digits += text[i++];
                // A literal continues only when the gap contains a newline, the next line starts
                // with digits of the same kind, and those digits end at ';', ',', whitespace or
                // the end of the text; otherwise a following identifier such as DRSCAN is left
                // alone.
                size_t j = i;
                uint32_t lines = 0;
                while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) lines += text[j++] == '\n';
                size_t k = j;
                while (k < n && isDigitOf(c, text[k])) ++k;
                bool ends = k == n || text[k] == ';' || text[k] == ',' ||
                            std::isspace(static_cast<unsigned char>(text[k]));
                // For example "$12\n34;" yields the digits "1234", while "$12 34" on one line
                // stops after "12".
                if (lines == 0 || k == j || !ends) break;
                i = j;
                line += lines;
            }
            t.kind = Tok::BitVector;
            // Each digit is counted as 8 bits here; the actual decoded sizes are what accumulate
            // in literalBits.
            if (uint64_t(digits.size()) * 8 + literalBits > kMaxLiteralBits) {
                error(t.line, "bit vector literals too large in total");
            } else if (digits.empty()) {
                error(line, "empty bit vector");
            } else if (c == '@') {
                std::string message;
                // The byte limit is the longest vector divided by 8, so a compressed array decodes
                // to at most kMaxBits bits.
                if (auto bytes = decompressArray(digits, kMaxBits / 8, message)) {
                    t.bits.resize(bytes->size() * 8);
                    // Bit b is bit b%8 of byte b/8, so the first byte fills bits 0 to 7, least
                    // significant first.
                    for (size_t b = 0; b < t.bits.size(); ++b) t.bits[b] = ((*bytes)[b / 8] >> (b % 8)) & 1;
                } else {
                    error(t.line, message);
                }
            } else {
                // Each hex digit supplies 4 bits and each binary digit supplies 1.
                unsigned width = c == '$' ? 4 : 1;
                if (uint64_t(digits.size()) * width > kMaxBits) {
                    error(t.line, "bit vector too long");
                } else {
                    t.bits.resize(digits.size() * width);
                    size_t b = 0;
                    // Digits are read from the right, each contributing its bits low first: "$A5"
                    // gives 1,0,1,0 from '5' and then 0,1,0,1 from 'A'.
                    for (size_t d = digits.size(); d-- > 0;) {
                        int v = c == '$' ? hexValue(digits[d]) : digits[d] - '0';
                        for (unsigned k = 0; k < width; ++k) t.bits[b++] = (v >> k) & 1;
                    }
                }
            }
        } else if (c == '"') {
            // Strings have no escapes and cannot span lines; the contents exclude the quotes.
            size_t start = ++i;
            while (i < n && text[i] != '"' && text[i] != '\n') ++i;
            t.kind = Tok::String;
            t.text = std::string(text.substr(start, i - start));
            // An unterminated string keeps the text up to the newline, and the newline is left for
            // skipSpace to count.
            if (i < n && text[i] == '"')
                ++i;
            else
                error(line, "unterminated string");
        } else {
            auto two = [&](char second) { return i + 1 < n && text[i + 1] == second; };
            Tok kind = Tok::EndOfFile;
            size_t width = 2;
            // Two-character operators are matched first so that "<=" is not read as '<' followed
            // by '='.
            if (c == '=' && two('='))
                kind = Tok::Eq;
            else if (c == '!' && two('='))
                kind = Tok::Ne;
            else if (c == '<' && two('='))
                kind = Tok::Le;
            else if (c == '>' && two('='))
                kind = Tok::Ge;
            else if (c == '&' && two('&'))
                kind = Tok::AndAnd;
            else if (c == '|' && two('|'))
                kind = Tok::OrOr;
            else if (c == '<' && two('<'))
                kind = Tok::Shl;
            else if (c == '>' && two('>'))
                kind = Tok::Shr;
            else if (c == '.' && two('.'))
                kind = Tok::DotDot;
            else {
                width = 1;
                // Positions in this string match kSingleKinds entry by entry; '.' alone is not
                // here, so only ".." is accepted.
                static constexpr std::string_view kSingles = "()[],;:=+-*/%&|^~!<>";
                static constexpr Tok kSingleKinds[] = {
                    Tok::LParen,    Tok::RParen, Tok::LBracket, Tok::RBracket, Tok::Comma,
                    Tok::Semicolon, Tok::Colon,  Tok::Assign,   Tok::Plus,     Tok::Minus,
                    Tok::Star,      Tok::Slash,  Tok::Percent,  Tok::Amp,      Tok::Pipe,
                    Tok::Caret,     Tok::Tilde,  Tok::Bang,     Tok::Less,     Tok::Greater};
                size_t at = kSingles.find(c);
                if (at == std::string_view::npos) {
                    // Non-printable characters are shown as \x with two hex digits taken from the
                    // character's own value.
                    std::string shown = std::isprint(static_cast<unsigned char>(c))
                                            ? std::string(1, c)
                                            : "\\x" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) +
                                                  "0123456789ABCDEF"[c & 15];
                    error(line, "illegal character '" + shown + "'");
                    // The bad character is skipped without a token, and scanning continues.
                    ++i;
                    continue;
                }
                kind = kSingleKinds[at];
            }
            t.kind = kind;
            i += width;
        }
        // Adds nothing for tokens other than bit vectors.
        literalBits += t.bits.size();
        tokens.push_back(std::move(t));
    }
}

}  // namespace orrin::stapl
