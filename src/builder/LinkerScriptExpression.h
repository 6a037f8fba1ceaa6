// Expressions in GNU ld scripts: the words of a script split into numbers,
// names and operators ("ORIGIN(RAM)+LENGTH(RAM)" is one word to the
// tokenizer), read greedily up to where an expression must end, evaluated as
// constants, or written out for a symbol definition.
#pragma once

#include "builder/LinkerScriptConverter.h"
#include "builder/LinkerScriptTokenizer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

struct LinkerScriptAtom {
    enum Kind { Number, Name, Op, Open, Close, Comma };
    Kind kind = Op;
    std::string text;
};

// Walks the atoms of a run of tokens. An expression ends at the first atom
// that cannot continue it; reading then resumes at the token that atom starts
// (or after the word it was cut from).
class LinkerScriptAtomCursor {
public:
    LinkerScriptAtomCursor(const std::vector<LinkerScriptToken>& tokens, size_t index)
        : tokens_(tokens), index_(index) {}

    // Null at the end of the tokens or at ";", "{" or "}".
    const LinkerScriptAtom* peek() {
        if (!loaded_) load();
        return next_ < atoms_.size() ? &atoms_[next_] : nullptr;
    }
    void take() {
        if (++next_ >= atoms_.size()) {
            index_ += span_;
            loaded_ = false;
        }
    }
    size_t resumeIndex() const { return loaded_ && next_ > 0 ? index_ + span_ : index_; }

private:
    void load();

    const std::vector<LinkerScriptToken>& tokens_;
    size_t index_;
    std::vector<LinkerScriptAtom> atoms_;
    size_t next_ = 0;
    size_t span_ = 1;  // tokens behind the current atoms ("<<" is two)
    bool loaded_ = false;
};

using LinkerScriptRegionTable = std::unordered_map<std::string, LinkerScriptRegion>;
using LinkerScriptSymbolValues = std::unordered_map<std::string, uint64_t>;

// Reads one expression: operands joined by binary operators, with
// parentheses and function calls. False when it is malformed or nests deeper
// than LinkerScriptConverter::kMaxExpressionDepth.
bool readLinkerScriptExpression(LinkerScriptAtomCursor& cursor, std::vector<LinkerScriptAtom>& out);

// Decimal or "0x" hexadecimal, with an optional "K" (x 1024) or "M"
// (x 1024 x 1024) suffix; values above 2^40 are refused.
bool parseLinkerScriptNumber(std::string_view text, uint64_t& value);
// "0x" and lower-case hexadecimal digits.
std::string linkerScriptHex(uint64_t value);

// Evaluates a constant expression: numbers, ORIGIN/LENGTH of known regions,
// symbols with known values, DEFINED, ABSOLUTE, MIN/MAX, C operators and
// "?:" (only the chosen branch must evaluate).
bool evaluateLinkerScriptExpression(const std::vector<LinkerScriptAtom>& atoms,
                                    const LinkerScriptRegionTable& regions,
                                    const LinkerScriptSymbolValues& symbols, uint64_t& value);

// Writes an expression for a symbol definition: ORIGIN(region) and
// LENGTH(region) become the region's numbers, K/M numbers are written in
// hexadecimal, ABSOLUTE(x) is x. False when it uses anything the
// configuration cannot express (the location counter, layout functions,
// conditions).
bool renderLinkerScriptExpression(const std::vector<LinkerScriptAtom>& atoms,
                                  const LinkerScriptRegionTable& regions, std::string& out);

}  // namespace orrin
