/*
 * Breaks the tokenizer's words into atoms, reads one expression from a run of tokens, and then
 * either evaluates it to a 64-bit constant or writes it back as text for a symbol definition.
 * LinkerScriptAtomCursor::load atomizes one token at a time. readLinkerScriptExpression pulls
 * atoms through the cursor until the expression cannot continue and collects them in a vector.
 * That vector goes to evaluateLinkerScriptExpression, which runs a recursive-descent
 * ConstantEvaluator against the region and symbol tables, or to renderLinkerScriptExpression,
 * which rewrites ORIGIN/LENGTH as numbers. Nesting depth and number size are both bounded, so deep
 * or huge input fails instead of recursing or wrapping.
 */
#include "builder/LinkerScriptExpression.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

namespace orrin {

using Atom = LinkerScriptAtom;

namespace {

// '.' and '$' may start a name, so section names such as ".text" and the location counter "."
// atomize as names.
bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}
bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// A digit starts a number that runs over every following letter and digit, so "0x1000" and "4K"
// stay whole and are checked later by parseLinkerScriptNumber. For example, "0x1000+4K" gives
// Number "0x1000", Op "+", Number "4K". Any other character is a one-character Op, except "==" and
// "!=".
void atomizeWord(std::string_view word, std::vector<Atom>& out) {
    size_t i = 0;
    while (i < word.size()) {
        const char c = word[i];
        size_t j = i + 1;
        Atom::Kind kind = Atom::Op;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (j < word.size() && std::isalnum(static_cast<unsigned char>(word[j]))) ++j;
            kind = Atom::Number;
        } else if (isNameStart(c)) {
            while (j < word.size() && isNameChar(word[j])) ++j;
            kind = Atom::Name;
        } else if ((c == '=' || c == '!') && j < word.size() && word[j] == '=') {
            ++j;
        }
        out.push_back({kind, std::string(word.substr(i, j - i))});
        i = j;
    }
}

bool isUnaryOp(const Atom& a) {
    return a.kind == Atom::Op && (a.text == "-" || a.text == "+" || a.text == "~" || a.text == "!");
}

// "?" and ":" count as binary here so that the reader continues across a conditional. They have no
// entry in precedence(), and the evaluator handles them in ternary() instead.
bool isBinaryOp(const Atom& a) {
    static const std::unordered_set<std::string> ops = {
        "+",  "-",  "*",  "/",  "%", "<<", ">>", "&",  "|", "^",
        "&&", "||", "==", "!=", "<", ">",  "<=", ">=", "?", ":"};
    return a.kind == Atom::Op && ops.count(a.text);
}

// Evaluates a constant expression: numbers, ORIGIN/LENGTH of known regions,
// symbols with known values, DEFINED, ABSOLUTE, MIN/MAX and C operators.
class ConstantEvaluator {
public:
    ConstantEvaluator(const std::vector<Atom>& atoms, const LinkerScriptRegionTable& regions,
                      const LinkerScriptSymbolValues& symbols)
        : atoms_(atoms), regions_(regions), symbols_(symbols) {}

    // Succeeds only when no step failed and every atom was consumed, so trailing atoms such as the
    // "2" in "1 2" make the result false.
    bool evaluate(uint64_t& value) {
        value = ternary();
        return ok_ && at_ == atoms_.size();
    }

private:
    const Atom* peek() const { return at_ < atoms_.size() ? &atoms_[at_] : nullptr; }
    bool peekOp(std::string_view op) const {
        const Atom* a = peek();
        return a && a->kind == Atom::Op && a->text == op;
    }
    bool expect(Atom::Kind kind) {
        if (!peek() || peek()->kind != kind) return fail();
        ++at_;
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    // One level of nesting passes through more than one of ternary, binary and unary, each calling
    // enter(). The limit is therefore a multiple of the reader's limit, so an expression the
    // reader accepted is not refused here for depth alone.
    bool enter() {
        if (++depth_ > 3 * LinkerScriptConverter::kMaxExpressionDepth) return fail();
        return true;
    }

    // Parses "c ? a : b" right-associatively and parses both branches so that at_ moves past them.
    // Inside the branch not taken, skipping_ is positive, and unknown names, zero divisors and
    // overflow yield 0 instead of failing. For example, "DEFINED(__x) ? __x : 0x400" with __x
    // unknown gives condition 0, reads "__x" as 0 while skipping, and returns 0x400.
    uint64_t ternary() {
        if (!enter()) return 0;
        uint64_t c = binary(0);
        if (ok_ && peekOp("?")) {
            // Only the chosen branch must evaluate ("DEFINED(x) ? x : 0x400").
            ++at_;
            const bool first = c != 0;
            skipping_ += !first;
            uint64_t a = ternary();
            skipping_ -= !first;
            if (!peekOp(":")) return fail();
            ++at_;
            skipping_ += first;
            uint64_t b = ternary();
            skipping_ -= first;
            c = first ? a : b;
        }
        --depth_;
        return c;
    }

    // A higher number binds tighter. An operator missing from the table, including "?" and ":",
    // gives -1 and ends the binary chain so that ternary() can see it.
    static int precedence(const std::string& op) {
        static const std::unordered_map<std::string, int> table = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
        auto it = table.find(op);
        return it == table.end() ? -1 : it->second;
    }

    // This is precedence climbing. The right operand is read with p + 1, so operators of equal
    // precedence group to the left: "8 - 2 - 1" is (8 - 2) - 1 = 5, not 8 - (2 - 1).
    uint64_t binary(int minPrecedence) {
        uint64_t lhs = unary();
        while (ok_) {
            const Atom* a = peek();
            if (!a || a->kind != Atom::Op) break;
            const int p = precedence(a->text);
            if (p < 0 || p < minPrecedence) break;
            const std::string op = a->text;
            ++at_;
            if (!enter()) return 0;
            uint64_t rhs = binary(p + 1);
            --depth_;
            lhs = apply(op, lhs, rhs);
        }
        return lhs;
    }

    // A result past 64 bits is no constant: wrapping would turn a runaway
    // chain of doublings into a plausible small number (a stack of 0).
    uint64_t overflowed() { return skipping_ ? 0 : fail(); }

    // Both operands are already evaluated, so "&&" and "||" do not short-circuit; they, like the
    // comparisons, yield 0 or 1. Only "+", "*" and "<<" check for 64-bit overflow, and only "/"
    // and "%" check for a zero divisor.
    uint64_t apply(const std::string& op, uint64_t a, uint64_t b) {
        uint64_t r = 0;
        if (op == "+") return __builtin_add_overflow(a, b, &r) ? overflowed() : r;
        if (op == "-") return a - b;
        if (op == "*") return __builtin_mul_overflow(a, b, &r) ? overflowed() : r;
        if (op == "/" || op == "%") {
            if (b == 0) return skipping_ ? 0 : fail();
            return op == "/" ? a / b : a % b;
        }
        if (op == "<<") {
            if (a == 0) return 0;
            // a >> (63 - b) keeps every bit that the shift would push past bit 63, together with
            // the top bit that survives. A result above 1 therefore means a set bit is lost. For
            // example, with a = 4 and b = 62, 4 >> 1 = 2, so 4 << 62 (which is 2^64) fails, while
            // 3 << 62 passes.
            return b >= 64 || (a >> (63 - b)) > 1 ? overflowed() : a << b;
        }
        // A shift count of 64 or more would be undefined in C++, so it is answered with 0
        // directly.
        if (op == ">>") return b >= 64 ? 0 : a >> b;
        if (op == "&") return a & b;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "&&") return a && b;
        if (op == "||") return a || b;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        if (op == "<=") return a <= b;
        return a >= b;
    }

    // Prefix operators recurse and apply from right to left. For example, "-~0" is 0 - (~0) = 1 in
    // 64-bit unsigned arithmetic.
    uint64_t unary() {
        const Atom* a = peek();
        if (!a) return fail();
        if (!enter()) return 0;
        uint64_t v = 0;
        if (isUnaryOp(*a)) {
            const char op = a->text[0];
            ++at_;
            v = unary();
            v = op == '-' ? 0 - v : op == '~' ? ~v : op == '!' ? !v : v;
        } else if (a->kind == Atom::Open) {
            ++at_;
            v = ternary();
            // A missing ")" fails through expect(); the value already computed is still returned,
            // but ok_ is now false.
            expect(Atom::Close);
        } else if (a->kind == Atom::Number) {
            if (!parseLinkerScriptNumber(a->text, v)) fail();
            ++at_;
        } else if (a->kind == Atom::Name) {
            v = name();
        } else {
            fail();
        }
        --depth_;
        return v;
    }

    // A bare name takes its value from symbols_. A name followed by "(" must be one of the listed
    // functions. DEFINED is 1 for any name present in symbols_. ORIGIN and LENGTH need the region
    // in regions_, and an unknown region fails even inside a skipped branch.
    uint64_t name() {
        const std::string n = atoms_[at_++].text;
        if (!peek() || peek()->kind != Atom::Open) {
            auto it = symbols_.find(n);
            if (it != symbols_.end()) return it->second;
            return skipping_ ? 0 : fail();
        }
        ++at_;
        uint64_t v = 0;
        if (n == "ORIGIN" || n == "LENGTH" || n == "DEFINED") {
            const Atom* arg = peek();
            if (!arg || arg->kind != Atom::Name) return fail();
            ++at_;
            if (n == "DEFINED") {
                v = symbols_.count(arg->text) ? 1 : 0;
            } else {
                auto it = regions_.find(arg->text);
                if (it == regions_.end()) return fail();
                v = n == "ORIGIN" ? it->second.origin : it->second.length;
            }
        } else if (n == "ABSOLUTE") {
            v = ternary();
        } else if (n == "MIN" || n == "MAX") {
            // MIN and MAX take exactly two arguments separated by one comma; a third argument
            // leaves atoms that make expect(Close) fail.
            uint64_t a = ternary();
            if (!expect(Atom::Comma)) return 0;
            uint64_t b = ternary();
            v = n == "MIN" ? std::min(a, b) : std::max(a, b);
        } else {
            return fail();  // ALIGN, SIZEOF, ADDR ... depend on the layout
        }
        expect(Atom::Close);
        return v;
    }

    const std::vector<Atom>& atoms_;
    const LinkerScriptRegionTable& regions_;
    const LinkerScriptSymbolValues& symbols_;
    // Index of the next unread atom in atoms_.
    size_t at_ = 0;
    int depth_ = 0;
    // Counts nested untaken branches rather than being a flag, so leaving an inner branch does not
    // end the outer skip.
    int skipping_ = 0;  // inside a branch that is not taken
    bool ok_ = true;
};

}  // namespace

// Atomizes the token at index_ into atoms_. A word gives all of its atoms. A punctuation character
// gives one atom, which may be joined with the next token when the two characters are adjacent in
// the script text, as in "<<", "&&" or "<=". span_ becomes 2 when that next token is exactly the
// joined character, so take() steps past both tokens.
void LinkerScriptAtomCursor::load() {
    atoms_.clear();
    next_ = 0;
    span_ = 1;
    loaded_ = true;
    if (index_ >= tokens_.size()) return;
    const LinkerScriptToken& t = tokens_[index_];
    if (t.isWord()) {
        atomizeWord(t.text, atoms_);
        return;
    }
    const char c = t.text[0];
    Atom atom{c == '('   ? Atom::Open
              : c == ')' ? Atom::Close
              : c == ',' ? Atom::Comma
                         : Atom::Op,
              std::string(1, c)};
    // "<<", ">>", "&&", "||", "<=", ">=" arrive as adjacent characters.
    if (index_ + 1 < tokens_.size() && (c == '<' || c == '>' || c == '&' || c == '|')) {
        const LinkerScriptToken& n = tokens_[index_ + 1];
        // Adjacency is checked by comparing string_view pointers into the script, so "< <" written
        // with a blank between stays two separate atoms.
        if (n.text.data() == t.text.data() + 1 && !n.text.empty() &&
            (n.text[0] == c || (n.text[0] == '=' && (c == '<' || c == '>')))) {
            atom.text += n.text[0];
            if (n.text.size() == 1) span_ = 2;
        }
    }
    // The character ends the statement or block: not part of any expression.
    if (c == ';' || c == '{' || c == '}') return;
    // Only here does a punctuation atom enter atoms_. For ";", "{" and "}", atoms_ stays empty,
    // which is how peek() reports the end of an expression.
    atoms_.push_back(std::move(atom));
}

// Reads one expression greedily: operands joined by binary operators, with
// parentheses and function calls. False when it is malformed or nests too deep.
bool readLinkerScriptExpression(LinkerScriptAtomCursor& cursor, std::vector<LinkerScriptAtom>& out) {
    // depth counts open parentheses, including those of function calls. A ")" at depth 0 ends the
    // expression and is left for the caller: in "PROVIDE(x = 1)", reading from "1" stops before
    // the closing ")".
    int depth = 0;
    for (;;) {
        const Atom* a = cursor.peek();
        // Any run of prefix operators, such as "-~" in "-~x", is copied before its operand.
        while (a && isUnaryOp(*a)) {
            out.push_back(*a);
            cursor.take();
            a = cursor.peek();
        }
        if (!a) return false;
        if (a->kind == Atom::Open) {
            if (++depth > LinkerScriptConverter::kMaxExpressionDepth) return false;
            out.push_back(*a);
            cursor.take();
            continue;
        }
        // After prefix operators only "(" or an operand may follow. An operator, ",", ")" or the
        // end of the tokens here makes the expression malformed.
        if (a->kind != Atom::Number && a->kind != Atom::Name) return false;
        const bool isName = a->kind == Atom::Name;
        out.push_back(*a);
        cursor.take();
        a = cursor.peek();
        if (isName && a && a->kind == Atom::Open) {
            if (++depth > LinkerScriptConverter::kMaxExpressionDepth) return false;
            out.push_back(*a);
            cursor.take();
            continue;
        }
        while (a && a->kind == Atom::Close && depth > 0) {
            out.push_back(*a);
            cursor.take();
            --depth;
            a = cursor.peek();
        }
        // A comma continues the expression only inside parentheses, as between MIN's arguments. At
        // depth 0 it ends the expression, as before ", LENGTH" in a MEMORY entry.
        if (a && (isBinaryOp(*a) || (a->kind == Atom::Comma && depth > 0))) {
            out.push_back(*a);
            cursor.take();
            continue;
        }
        // Reached at an atom that cannot continue the expression. The result is false while
        // parentheses remain open: "(1" followed by ";" fails.
        return depth == 0;
    }
}

// A number as ld scripts write them: decimal or "0x" hexadecimal, with an
// optional "K" (x 1024) or "M" (x 1024 x 1024) suffix.
bool parseLinkerScriptNumber(std::string_view text, uint64_t& value) {
    // Both the running value and the scaled result are capped at 2^40. value * 16 + d therefore
    // stays below 2^45, and the largest scale of 2^20 stays below 2^61, so nothing overflows 64
    // bits.
    constexpr uint64_t kLimit = 1ull << 40;
    uint64_t scale = 1;
    // Only the last character is checked, so "0x1K" is 1 * 1024 = 0x400 and "2m" is 0x200000. K
    // and M are not hexadecimal digits, so they cannot be confused with digits.
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) scale = 1ull << 10;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) scale = 1ull << 20;
    if (scale != 1) text.remove_suffix(1);
    int radix = 10;
    // The size check requires at least one digit after the prefix. "0x" alone stays decimal and
    // then fails at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : radix == 16 && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0) return false;
        value = value * radix + d;
        if (value > kLimit) return false;
    }
    value *= scale;
    return value <= kLimit;
}

std::string linkerScriptHex(uint64_t value) {
    // "0x", up to 16 hexadecimal digits and the terminator need at most 19 bytes.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

bool evaluateLinkerScriptExpression(const std::vector<LinkerScriptAtom>& atoms,
                                    const LinkerScriptRegionTable& regions,
                                    const LinkerScriptSymbolValues& symbols, uint64_t& value) {
    // value is written even when the result is false, so callers must check the return value
    // before using it.
    return ConstantEvaluator(atoms, regions, symbols).evaluate(value);
}

// Writes an expression for a symbol definition: ORIGIN(region) and
// LENGTH(region) become the region's numbers, K/M numbers are written in
// hexadecimal, ABSOLUTE(x) is x. False when it uses anything the
// configuration cannot express (the location counter, layout functions,
// conditions).
bool renderLinkerScriptExpression(const std::vector<LinkerScriptAtom>& atoms,
                                  const LinkerScriptRegionTable& regions, std::string& out) {
    // "~" is the only purely unary operator in this set. "!", comparisons, "&&", "||", "?" and ":"
    // are absent, so any condition makes rendering return false.
    static const std::unordered_set<std::string> ops = {"+",  "-", "*", "/", "%", "<<",
                                                        ">>", "&", "|", "~", "^"};
    std::vector<std::string> parts;
    // Starts true, so an operator at the very beginning, as in "-(0x10)", is read as unary.
    bool unaryPosition = true;  // the next operator would be unary
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& a = atoms[i];
        const bool call = a.kind == Atom::Name && i + 1 < atoms.size() && atoms[i + 1].kind == Atom::Open;
        // The name, "(", the region name and ")" become a single part. With RAM at 0x20000000 and
        // size 0x2000, "ORIGIN(RAM) + LENGTH(RAM)" renders as "0x20000000 + 0x2000".
        if (call && (a.text == "ORIGIN" || a.text == "LENGTH")) {
            if (i + 3 >= atoms.size() || atoms[i + 2].kind != Atom::Name || atoms[i + 3].kind != Atom::Close)
                return false;
            auto it = regions.find(atoms[i + 2].text);
            if (it == regions.end()) return false;
            parts.push_back(linkerScriptHex(a.text == "ORIGIN" ? it->second.origin : it->second.length));
            i += 3;
            unaryPosition = false;
        } else if (call && a.text == "ABSOLUTE") {
            continue;
        } else if (call || (a.kind == Atom::Name && a.text == ".")) {
            return false;
        } else if (a.kind == Atom::Name) {
            parts.push_back(a.text);
            unaryPosition = false;
        } else if (a.kind == Atom::Number) {
            uint64_t v = 0;
            if (!parseLinkerScriptNumber(a.text, v)) return false;
            const char last = a.text.back();
            const bool scaled = last == 'K' || last == 'k' || last == 'M' || last == 'm';
            // An unscaled number keeps its written form, while a scaled one is rewritten: "2K"
            // becomes "0x800".
            parts.push_back(scaled ? linkerScriptHex(v) : a.text);
            unaryPosition = false;
        } else if (a.kind == Atom::Open || a.kind == Atom::Close) {
            parts.push_back(a.text);
            unaryPosition = a.kind == Atom::Open;
        } else if (a.kind == Atom::Op && ops.count(a.text)) {
            // The appended \x01 tells the joining pass below not to put a blank after a unary
            // operator. No name, number or parenthesis part ends in \x01.
            parts.push_back(unaryPosition ? a.text + "\x01" : a.text);  // marks a unary operator
            unaryPosition = true;
        } else {
            return false;
        }
    }
    out.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        const bool unary = !part.empty() && part.back() == '\x01';
        if (unary) part.pop_back();
        // A blank goes between parts except at the start, after "(", before ")" and after a unary
        // operator. So "-(0x10)" keeps its form, and "1<<4" becomes "1 << 4".
        const bool glue = i == 0 || parts[i - 1] == "(" || part == ")" || parts[i - 1].back() == '\x01';
        if (!glue) out += ' ';
        out += part;
    }
    // An empty atom list produces an empty string and returns false.
    return !out.empty();
}

}  // namespace orrin
