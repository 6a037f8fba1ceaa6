/*
 * Compiles a rule list into a shared matching table and runs a lexer over it. Each rule's pattern
 * is compiled twice. The anchored copy, JIT-compiled where possible, does the matching. An
 * unanchored copy is used only to find which bytes a match can start with, so each byte gets its
 * own list of candidate rules. Each Lexer holds the table, its own match data and a copy of the
 * input. advance tries the candidates for the current byte in rule order, takes the first match of
 * non-zero length, skips dropped rules, and leaves current_ as a view into the copied input.
 */
#include "debug/expressions/Lexer.h"

#include "debug/expressions/ParserException.h"

// This must be defined before the include so pcre2.h exposes the 8-bit function names used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdio>

namespace orrin {

namespace {

// The caller owns the returned code and must free it. A pattern that does not compile throws with
// PCRE2's own message.
pcre2_code* compilePattern(const std::string& pattern, uint32_t options) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errorCode, &errorOffset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(errorCode, buffer, sizeof buffer);
        throw ParserException("bad lexer rule \"" + pattern + "\": " + reinterpret_cast<char*>(buffer));
    }
    return code;
}

// The bytes a pattern's match can start with, from the start-of-match
// optimisation data of an unanchored compile. All bytes when PCRE2 cannot
// tell (or when the pattern can match the empty string).
std::array<bool, 256> possibleFirstBytes(const std::string& pattern) {
    std::array<bool, 256> result{};
    pcre2_code* code = compilePattern(pattern, 0);
    uint32_t minLength = 0, firstType = 0, firstUnit = 0;
    const uint8_t* bitmap = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &minLength);
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &firstType);
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap);
    // A minimum length of 0 means the pattern can match empty text, so no first byte can be known.
    // A first-code type of 1 means one fixed first code unit.
    if (minLength > 0 && firstType == 1) {
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &firstUnit);
        if (firstUnit < 256) result[firstUnit] = true;
    } else if (minLength > 0 && bitmap) {
        // The bitmap holds one bit per byte value, 8 per element. For example, byte 97 is bit 1 of
        // bitmap[12].
        for (unsigned b = 0; b < 256; ++b) result[b] = (bitmap[b / 8] >> (b % 8)) & 1;
    } else {
        result.fill(true);
    }
    pcre2_code_free(code);
    return result;
}

// The unmatched text for the error message: up to the next white space,
// at most 16 bytes, non-printable bytes escaped.
std::string describeUnrecognised(std::string_view text, std::size_t offset) {
    std::string shown;
    for (std::size_t i = offset; i < text.size() && i < offset + 16; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) break;
        if (std::isprint(c)) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace

struct LexerRuleTable::Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Compiled() { pcre2_code_free(code); }
};

LexerRuleTable::LexerRuleTable(std::vector<LexerRule> rules) : rules_(std::move(rules)) {
    // Rule indexes are stored as uint8_t in the first-byte lists, so the count is capped to keep
    // every index representable.
    if (rules_.size() > 255) throw ParserException("too many lexer rules");
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        auto compiled = std::make_unique<Compiled>();
        compiled->code = compilePattern(rules_[i].pattern, PCRE2_ANCHORED);
        // Without JIT support the interpreter is used, so a JIT failure only
        // costs speed.
        compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
        compiled_.push_back(std::move(compiled));

        auto firstBytes = possibleFirstBytes(rules_[i].pattern);
        for (unsigned b = 0; b < 256; ++b)
            if (firstBytes[b]) byFirstByte_[b].push_back(static_cast<std::uint8_t>(i));
    }
}

LexerRuleTable::~LexerRuleTable() = default;

void* LexerRuleTable::createScratch() const {
    // One offset pair is enough here, because only the end of the whole match is read.
    return pcre2_match_data_create(1, nullptr);
}

void LexerRuleTable::destroyScratch(void* scratch) {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(scratch));
}

std::size_t LexerRuleTable::matchAt(std::size_t index, std::string_view text, std::size_t offset,
                                    void* scratch) const {
    auto* matchData = static_cast<pcre2_match_data*>(scratch);
    const Compiled& rule = *compiled_[index];
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // The whole text is passed with a start offset rather than a suffix, so the pattern still sees
    // the text before offset. Anchoring comes from the compile options.
    int rc = rule.jit ? pcre2_jit_match(rule.code, subject, text.size(), offset, 0, matchData, nullptr)
                      : pcre2_match(rule.code, subject, text.size(), offset, 0, matchData, nullptr);
    if (rc <= 0) return 0;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
    // An empty match counts as no match. Without this, advance could accept a zero-length token
    // and never move forward.
    return ovector[1] > offset ? ovector[1] - offset : 0;
}

Lexer::Lexer(std::shared_ptr<const LexerRuleTable> table)
    : table_(std::move(table)), scratch_(table_->createScratch()) {
    // pcre2_match_data_create returns null on allocation failure; that is turned into bad_alloc so
    // scratch_ is never null afterwards.
    if (!scratch_) throw std::bad_alloc();
    current_.code = kEndOfInput;
    current_.precedence = kNoOperatorPrecedence;
}

Lexer::~Lexer() {
    LexerRuleTable::destroyScratch(scratch_);
}

void Lexer::reset(std::string_view text) {
    // Tokens view input_, so the previous token's text stops being valid after a reset.
    input_.assign(text);
    position_ = 0;
    advance();
}

void Lexer::advance() {
    const auto& rules = table_->rules();
    while (position_ < input_.size()) {
        // The byte is read as unsigned so values of 0x80 and above index entries 128 to 255 rather
        // than a negative slot.
        const auto& candidates = table_->candidatesFor(static_cast<unsigned char>(input_[position_]));
        std::size_t length = 0;
        std::size_t ruleIndex = 0;
        for (std::uint8_t candidate : candidates) {
            length = table_->matchAt(candidate, input_, position_, scratch_);
            if (length > 0) {
                ruleIndex = candidate;
                break;
            }
        }
        // position_ is left at the failing byte and current_ keeps the previous token.
        if (length == 0)
            throw ParserException("unrecognised token: " + describeUnrecognised(input_, position_));
        const LexerRule& rule = rules[ruleIndex];
        std::size_t start = position_;
        position_ += length;
        // A dropped match, such as white space, is consumed and the loop goes on to look for a
        // real token.
        if (rule.dropped) continue;
        current_.code = rule.code;
        current_.precedence = rule.precedence;
        current_.text = std::string_view(input_).substr(start, length);
        current_.offset = start;
        return;
    }
    // The end token has empty text and an offset equal to the input size.
    current_.code = kEndOfInput;
    current_.precedence = kNoOperatorPrecedence;
    current_.text = {};
    current_.offset = input_.size();
}

}  // namespace orrin
