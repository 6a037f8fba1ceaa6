/*
 * Converts a GNU ld linker script into a linker configuration of "define region", "define symbol"
 * and "place" lines, and into project properties. convert tokenizes the script, parseTopLevel
 * walks the tokens with one shared cursor, expanding INCLUDE in place and collecting MEMORY
 * regions, assignments and output sections in source order, chooseVectorTableSymbol picks the
 * symbol to keep, and write emits the configuration in that order, evaluating symbols as it goes
 * and warning about what it cannot express. convertLinkerScriptFile reads a script under a size
 * limit and writes the result beside it with an .icf extension, and applyLinkerScriptProperties
 * stores the derived properties in the project's Common configuration.
 */
#include "builder/LinkerScriptConverter.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "builder/LinkerScriptExpression.h"
#include "builder/LinkerScriptTokenizer.h"
#include "project/ProjectElement.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

namespace orrin {
namespace {

using Token = LinkerScriptToken;
using Atom = LinkerScriptAtom;
using RegionTable = LinkerScriptRegionTable;
using SymbolValues = LinkerScriptSymbolValues;

std::string hex(uint64_t value) {
    return linkerScriptHex(value);
}

// Sizes under these names become the stack and heap size properties instead of symbols.
bool isStackSizeName(std::string_view n) {
    return n == "STACK_SIZE" || n == "_Min_Stack_Size";
}
bool isHeapSizeName(std::string_view n) {
    return n == "HEAP_SIZE" || n == "_Min_Heap_Size";
}
bool isProvide(std::string_view w) {
    return w == "PROVIDE" || w == "PROVIDE_HIDDEN" || w == "HIDDEN";
}
// Assignment operators come from the tokenizer as word tokens, not punctuation.
bool isAssignOp(const Token& t) {
    return t.isWord() && (t.is("=") || t.is("+=") || t.is("-=") || t.is("*=") || t.is("/="));
}

// Functions inside an output section whose parentheses hold no input patterns.
bool isSectionCommand(std::string_view w) {
    static const std::unordered_set<std::string_view> words = {"FILL",
                                                               "BYTE",
                                                               "SHORT",
                                                               "LONG",
                                                               "QUAD",
                                                               "SQUAD",
                                                               "ASSERT",
                                                               "ALIGN",
                                                               "INPUT_SECTION_FLAGS",
                                                               "CREATE_OBJECT_SYMBOLS",
                                                               "CONSTRUCTORS",
                                                               "SORT_NONE",
                                                               "ENTRY"};
    return words.count(w) > 0;
}
bool isSortWord(std::string_view w) {
    // Any word starting with "SORT" counts, so every SORT_BY_... variant is covered.
    return w.substr(0, 4) == "SORT" || w == "REVERSE";
}

// Sections that reserve heap or stack space by moving the location counter;
// the configuration sizes its heap and stack blocks from properties instead.
bool isHeapOrStackSection(std::string_view name) {
    // Case-insensitive substring match: ".heap", "._user_heap_stack" and "STACK" all count.
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("heap") != std::string::npos || lower.find("stack") != std::string::npos;
}

// "ALIGN(...)" and nothing else: a location-counter assignment that only
// aligns, which the configuration's own placement takes care of.
bool isAlignOnly(const std::vector<LinkerScriptAtom>& atoms) {
    // At least "ALIGN", "(" and one more atom are required.
    if (atoms.size() < 3 || atoms[0].kind != LinkerScriptAtom::Name || atoms[0].text != "ALIGN" ||
        atoms[1].kind != LinkerScriptAtom::Open)
        return false;
    int depth = 0;
    for (size_t i = 1; i < atoms.size(); ++i) {
        if (atoms[i].kind == LinkerScriptAtom::Open) ++depth;
        // The group opened after ALIGN must close at the last atom: "ALIGN(8)" only aligns, while
        // "ALIGN(8) + 4" does not.
        if (atoms[i].kind == LinkerScriptAtom::Close && --depth == 0) return i + 1 == atoms.size();
    }
    return false;
}

bool usesLoadAddress(const std::vector<LinkerScriptAtom>& atoms) {
    return std::any_of(atoms.begin(), atoms.end(), [](const LinkerScriptAtom& a) {
        return a.kind == LinkerScriptAtom::Name && a.text == "LOADADDR";
    });
}

// The input list of a "place in" line; empty for sections the lists of
// others already cover (no line is written for them).
std::string inputListFor(const std::string& name) {
    static const std::unordered_map<std::string, std::string> lists = {
        {".text",
         "section .init, section .init.*, section .text, section *.text.*, section .rodata, section "
         ".rodata.*, "
         "section .kovalt.*, block exidx, block ctors, block dtors"},
        {".data", "section .data, section .data.*, section .RamFunc*"},
        {".bss", "section .bss, section .bss.*"},
        {"._user_heap_stack", "block heap, block tls, section .non_init, section .fast"},
        {".stack", "block stack, block heap, block tls, section .non_init, section .fast"},
        {".interrupts", "section .isr_vector"},
        {".flash_config", "section .FlashConfig"},
        {".privileged_functions", "section privileged_functions"},
        {".pbss", "section privileged_data"},
        {".pdata", "section privileged_initialized_data"},
        {"ROarraySection", "section .ROarraySection"},
        {".ROM_While1_region", "section .ROM_While1_section"},
        {".memory_vdata_protected_code", "section .vdata_protected_code"},
        {".memory_vdata_protected_data", "section .vdata_protected_data"},
        {".memory_nvdata_protected_code", "section .nvdata_protected_code"},
        {".memory_nvdata_protected_data", "section .nvdata_protected_data"},
    };
    static const std::unordered_set<std::string> covered = {
        ".heap", ".rodata", ".preinit_array", ".init_array", ".fini_array", ".ctors", ".dtors"};
    // Names in `covered`, and any starting with ".ARM", get no line; a name missing from both
    // tables, such as ".foo", gets "section .foo".
    if (covered.count(name) || name.rfind(".ARM", 0) == 0) return {};
    auto it = lists.find(name);
    return it == lists.end() ? "section " + name : it->second;
}

}  // namespace

bool LinkerScriptRegion::writable() const {
    // Attributes are read left to right: "rx" is not writable and "xrw" is, while a '!' ends the
    // scan, so "!w" is not writable.
    for (char c : attributes) {
        if (c == '!') return false;
        if (c == 'w' || c == 'W') return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

struct LinkerScriptConverter::Impl {
    // Where an assignment stands: outside SECTIONS, directly inside it, or
    // inside an output section (where it depends on the layout).
    enum class Level { File, Sections, OutputSection };
    struct Assignment {
        std::string name;
        std::string op;
        std::vector<Atom> atoms;
        // Whether the expression could be read; a line that was not read is still recorded so that
        // write can warn about it.
        bool readable = false;
        Level level = Level::File;
        int line = 0;
        std::string section;  // the output section it stands in, if any
    };
    // Remembers the source order of regions and assignments as an index into result.regions or
    // into assignments.
    struct Item {
        bool isRegion;
        size_t index;
    };

    const IncludeReader& includeReader;
    // A deque leaves its strings in place as more are added, so the token views into earlier texts
    // stay valid.
    std::deque<std::string> includedTexts;  // the tokens point into these
    std::vector<Token> tokens;
    size_t pos = 0;
    // Bytes of the script plus every included file, held against kMaxScriptBytes.
    size_t totalBytes = 0;
    int includes = 0;
    LinkerScriptConversion result;
    RegionTable regions;
    std::vector<Assignment> assignments;
    std::vector<Item> items;
    std::unordered_map<std::string, std::string> regionAliases;
    // Points at the local section of parseOutputSection while its body is read, so that record can
    // tag assignments and recognise heap or stack sections.
    const LinkerScriptSection* currentSection = nullptr;  // while its body is read

    explicit Impl(const IncludeReader& reader) : includeReader(reader) {}

    size_t size() const { return tokens.size(); }
    bool atPunct(char c, size_t at) const { return at < size() && tokens[at].isPunct(c); }
    bool atWord(std::string_view w, size_t at) const {
        return at < size() && tokens[at].isWord() && tokens[at].is(w);
    }
    void warn(const Token& at, const std::string& text) {
        addWarning("line " + std::to_string(at.line) + ": " + text);
    }
    void addWarning(std::string text) {
        // At most 100 warnings are kept, then one line saying more were left out, and nothing
        // after that.
        constexpr size_t kMaxWarnings = 100;
        if (result.warnings.size() < kMaxWarnings)
            result.warnings.push_back(std::move(text));
        else if (result.warnings.size() == kMaxWarnings)
            result.warnings.push_back("further warnings left out");
    }

    // Skips a parenthesised group starting at pos ("(" ... ")").
    void skipGroup() {
        // Without a "(" at pos nothing moves; a group that never closes leaves pos at the end.
        if (!atPunct('(', pos)) return;
        int depth = 0;
        for (; pos < size(); ++pos) {
            if (tokens[pos].isPunct('(')) ++depth;
            if (tokens[pos].isPunct(')') && --depth == 0) {
                ++pos;
                return;
            }
        }
    }

    // Replaces "INCLUDE name" by the tokens of the named file.
    void expandInclude() {
        // Copied because the erase and insert below would invalidate a reference into tokens.
        const Token keyword = tokens[pos];
        // "INCLUDE" without a following word is skipped on its own.
        if (pos + 1 >= size() || !tokens[pos + 1].isWord()) {
            ++pos;
            return;
        }
        const std::string name(tokens[pos + 1].text);
        // A skipped INCLUDE is stepped over, not erased, so that many of them
        // cost no more than reading them.
        pos += 2;
        if (includes >= kMaxIncludes) {
            warn(keyword, "INCLUDE " + name + " skipped: too many included files");
            return;
        }
        std::string text;
        if (!includeReader || !includeReader(name, text)) {
            warn(keyword, "INCLUDE " + name + " not found; skipped");
            return;
        }
        if (totalBytes + text.size() > kMaxScriptBytes) {
            warn(keyword, "INCLUDE " + name + " skipped: included files too large");
            return;
        }
        ++includes;
        totalBytes += text.size();
        includedTexts.push_back(std::move(text));
        std::vector<Token> included = LinkerScriptTokenizer::tokenize(includedTexts.back());
        // On success pos returns to "INCLUDE" and both tokens are replaced by the file's tokens,
        // which the calling loop reads next; an INCLUDE inside them is expanded in turn, and
        // kMaxIncludes ends even a file that includes itself.
        pos -= 2;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(pos),
                     tokens.begin() + static_cast<std::ptrdiff_t>(pos) + 2);
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(pos), included.begin(), included.end());
    }

    // Reads an expression at pos; pos moves past it.
    bool readExpressionAt(std::vector<Atom>& atoms) {
        LinkerScriptAtomCursor cursor(tokens, pos);
        bool ok = readLinkerScriptExpression(cursor, atoms);
        // pos never moves backwards, so a failed read cannot leave the caller on the same token
        // for ever.
        pos = std::max(cursor.resumeIndex(), pos);
        return ok;
    }

    // name = expression ;   (pos at the name)
    void parseAssignment(Level level) {
        // Callers have checked that pos + 1 holds an assignment operator.
        Assignment a;
        a.name = std::string(tokens[pos].text);
        a.op = std::string(tokens[pos + 1].text);
        a.level = level;
        a.line = tokens[pos].line;
        pos += 2;
        a.readable = readExpressionAt(a.atoms);
        record(std::move(a));
        // Whatever follows the expression, up to the ';' or a closing brace, is stepped over.
        skipToStatementEnd();
    }

    // PROVIDE(name = expression)   (pos at the keyword)
    void parseProvide(Level level) {
        // pos moves past the keyword, and open is where the "(" should stand; when the form is not
        // understood, or its expression cannot be read, pos returns there and the whole group is
        // skipped without being recorded.
        const size_t open = ++pos;
        if (atPunct('(', pos) && pos + 2 < size() && tokens[pos + 1].isWord() &&
            isAssignOp(tokens[pos + 2])) {
            Assignment a;
            a.name = std::string(tokens[pos + 1].text);
            a.op = std::string(tokens[pos + 2].text);
            a.level = level;
            a.line = tokens[pos + 1].line;
            pos += 3;
            // Readable only when the closing parenthesis directly follows the expression.
            a.readable = readExpressionAt(a.atoms) && atPunct(')', pos);
            if (a.readable) {
                ++pos;
                record(std::move(a));
                return;
            }
        }
        pos = open;
        skipGroup();
    }

    void record(Assignment a) {
        if (currentSection) a.section = currentSection->name;
        // Assignments to the location counter are never kept.
        if (a.name == ".") {
            // Moving the location counter has no counterpart in the
            // configuration; alignment is its placement's own business, and a
            // heap or stack section gets a warning of its own.
            const bool reservation = currentSection && isHeapOrStackSection(currentSection->name);
            // No warning for "= ALIGN(...)" or for a heap or stack section, which write warns
            // about as a whole.
            if (!(a.readable && a.op == "=" && isAlignOnly(a.atoms)) && !reservation)
                addWarning("line " + std::to_string(a.line) + ": assignment to the location counter ('" +
                           a.op + "') not converted");
            return;
        }
        items.push_back({false, assignments.size()});
        assignments.push_back(std::move(a));
    }

    void skipToStatementEnd() {
        // Counting parentheses keeps a ';' inside them from ending the statement; a '}' is left
        // unconsumed so that the enclosing block sees its end.
        int depth = 0;
        for (; pos < size(); ++pos) {
            const Token& t = tokens[pos];
            if (t.isPunct('(')) ++depth;
            if (t.isPunct(')')) --depth;
            if (t.isPunct('}') && depth <= 0) return;
            if (t.isPunct(';') && depth <= 0) {
                ++pos;
                return;
            }
        }
    }

    void parseTopLevel() {
        while (pos < size()) {
            const Token& t = tokens[pos];
            if (!t.isWord()) {
                ++pos;
            } else if (t.is("INCLUDE")) {
                expandInclude();
            } else if (t.is("MEMORY")) {
                ++pos;
                result.hasMemoryOrSections = true;
                parseMemory();
            } else if (t.is("SECTIONS")) {
                ++pos;
                result.hasMemoryOrSections = true;
                parseSections();
            } else if (t.is("REGION_ALIAS")) {
                parseRegionAlias();
            } else if (isProvide(t.text)) {
                parseProvide(Level::File);
            } else if (pos + 1 < size() && isAssignOp(tokens[pos + 1])) {
                parseAssignment(Level::File);
            } else {
                ++pos;
                // Any other word is skipped with a parenthesised group that may follow it.
                skipGroup();  // ENTRY(...), OUTPUT_FORMAT(...), ASSERT(...), GROUP(...)
            }
        }
    }

    // REGION_ALIAS(alias, region): sections may name a region by its alias.
    void parseRegionAlias() {
        ++pos;
        // Exactly "( alias , region )" is accepted; anything else is skipped as a group.
        if (atPunct('(', pos) && pos + 4 < size() && tokens[pos + 1].isWord() && atPunct(',', pos + 2) &&
            tokens[pos + 3].isWord() && atPunct(')', pos + 4)) {
            // regionOf looks an alias up once, so an alias naming another alias is not followed
            // further.
            regionAliases[std::string(tokens[pos + 1].text)] = std::string(tokens[pos + 3].text);
            pos += 5;
            return;
        }
        skipGroup();
    }

    bool isKey(std::string_view w, bool origin) const {
        return origin ? (w == "ORIGIN" || w == "org" || w == "o") : (w == "LENGTH" || w == "len" || w == "l");
    }

    // NAME (attributes) : ORIGIN = value, LENGTH = value   ... }
    void parseMemory() {
        // MEMORY without a following "{" reads nothing.
        if (!atPunct('{', pos)) return;
        ++pos;
        while (pos < size() && !tokens[pos].isPunct('}')) {
            const Token& t = tokens[pos];
            if (!t.isWord()) {
                ++pos;
                continue;
            }
            if (t.is("INCLUDE")) {
                expandInclude();
                continue;
            }
            const Token nameToken = t;
            LinkerScriptRegion region;
            region.name = std::string(t.text);
            ++pos;
            if (atPunct('(', pos)) {
                // The token texts inside the parentheses are joined without spaces.
                for (++pos; pos < size() && !tokens[pos].isPunct(')') && !tokens[pos].isPunct('}'); ++pos)
                    region.attributes += tokens[pos].text;
                if (atPunct(')', pos)) ++pos;
            }
            // ":" arrives as a word token.
            if (!atWord(":", pos)) {
                warn(nameToken, "MEMORY entry " + region.name + " not understood; skipped");
                // Entries stand one to a line: go on with the next line.
                while (pos < size() && tokens[pos].line == nameToken.line && !tokens[pos].isPunct('}')) ++pos;
                continue;
            }
            ++pos;
            std::vector<Atom> origin, length;
            bool haveOrigin = false, haveLength = false;
            // ORIGIN and LENGTH may come in either order; a repeated key replaces the earlier
            // expression.
            while (pos + 1 < size() && tokens[pos].isWord() && atWord("=", pos + 1) &&
                   (isKey(tokens[pos].text, true) || isKey(tokens[pos].text, false))) {
                const bool isOrigin = isKey(tokens[pos].text, true);
                pos += 2;
                std::vector<Atom>& into = isOrigin ? origin : length;
                into.clear();
                (isOrigin ? haveOrigin : haveLength) = readExpressionAt(into);
                if (atPunct(',', pos)) ++pos;
            }
            addRegion(nameToken, std::move(region), haveOrigin ? &origin : nullptr,
                      haveLength ? &length : nullptr);
        }
        if (pos < size()) ++pos;
    }

    void addRegion(const Token& at, LinkerScriptRegion region, const std::vector<Atom>* origin,
                   const std::vector<Atom>* length) {
        uint64_t o = 0, l = 0;
        SymbolValues none;
        // Both expressions are evaluated with the regions defined so far and no symbol values; an
        // origin above 32 bits skips the region.
        if (!origin || !length || !evaluateLinkerScriptExpression(*origin, regions, none, o) ||
            !evaluateLinkerScriptExpression(*length, regions, none, l) || o > 0xFFFFFFFFull) {
            warn(at, "MEMORY region " + region.name + " has no constant origin and length; skipped");
            return;
        }
        // A region cannot reach past the 4 GB address space.
        const uint64_t room = std::min<uint64_t>((1ull << 32) - o, 0xFFFFFFFFull);
        if (l > room) {
            warn(at, "MEMORY region " + region.name + " reaches past 4G; its length is cut to fit");
            l = room;
        }
        region.origin = static_cast<uint32_t>(o);
        region.length = static_cast<uint32_t>(l);
        // A later region of the same name replaces the table entry, while both stay in
        // result.regions.
        regions[region.name] = region;
        items.push_back({true, result.regions.size()});
        result.regions.push_back(std::move(region));
    }

    void parseSections() {
        if (!atPunct('{', pos)) return;
        ++pos;
        while (pos < size() && !tokens[pos].isPunct('}')) {
            const Token& t = tokens[pos];
            if (!t.isWord()) {
                ++pos;
            } else if (t.is("INCLUDE")) {
                expandInclude();
            } else if (isProvide(t.text)) {
                parseProvide(Level::Sections);
            } else if (pos + 1 < size() && isAssignOp(tokens[pos + 1])) {
                parseAssignment(Level::Sections);
            } else if (atPunct('(', pos + 1) && !startsOutputSection()) {
                ++pos;
                skipGroup();  // ASSERT(...), ENTRY(...)
            } else if (t.is("OVERLAY")) {
                warn(t, "OVERLAY not converted");
                skipOverlay();
            } else {
                parseOutputSection();
            }
        }
        if (pos < size()) ++pos;
    }

    // At "name (": an output section with a type ("(NOLOAD) :") rather
    // than a command such as ASSERT(...).
    bool startsOutputSection() const {
        // A type is a few words ("(NOLOAD)", "(TYPE = SHT_PROGBITS)"); looking
        // no further keeps the scan linear.
        constexpr size_t kMaxTypeTokens = 8;
        // At most 8 tokens after the "(" are looked at: "(NOLOAD) :" starts a section, while a
        // nested "(" or a ")" without ":" after it means a command.
        for (size_t at = pos + 2; at < size() && at <= pos + 2 + kMaxTypeTokens; ++at) {
            if (tokens[at].isPunct('(')) return false;
            if (tokens[at].isPunct(')')) return atWord(":", at + 1);
        }
        return false;
    }

    void skipOverlay() {
        while (pos < size() && !tokens[pos].isPunct('{')) ++pos;
        // The OVERLAY body and its trailer are consumed without a section to fill.
        skipBlock();
        parseTrailer(nullptr);
    }

    // Skips a "{ ... }" block starting at pos.
    void skipBlock() {
        int depth = 0;
        for (; pos < size(); ++pos) {
            if (tokens[pos].isPunct('{')) ++depth;
            if (tokens[pos].isPunct('}') && --depth <= 0) {
                ++pos;
                return;
            }
        }
    }

    void parseOutputSection() {
        LinkerScriptSection section;
        section.name = std::string(tokens[pos].text);
        section.line = tokens[pos].line;
        ++pos;
        // Header: an optional address and type before the ":".
        for (bool first = true; pos < size() && !atWord(":", pos) && !atPunct('{', pos) && !atPunct('}', pos);
             first = false) {
            if (atPunct('(', pos)) {
                skipGroup();
                continue;
            }
            if (first && tokens[pos].isWord() && tokens[pos].text.rfind("0x", 0) == 0)
                section.address = std::string(tokens[pos].text);
            ++pos;
        }
        if (atWord(":", pos)) ++pos;
        // AT(...), ALIGN(...), SUBALIGN(...) and constraints before the body.
        while (pos < size() && !atPunct('{', pos) && !atPunct('}', pos)) {
            ++pos;
            skipGroup();
        }
        // A section without a body is dropped.
        if (!atPunct('{', pos)) return;
        currentSection = &section;
        parseSectionBody(section);
        // Cleared before the section is moved into the result, because it points at the local.
        currentSection = nullptr;
        parseTrailer(&section);
        result.sections.push_back(std::move(section));
    }

    void parseSectionBody(LinkerScriptSection& section) {
        int depth = 0;
        while (pos < size()) {
            const Token& t = tokens[pos];
            if (t.isPunct('{')) ++depth;
            // Starting at "{" makes depth 1, so the body ends at the matching "}".
            if (t.isPunct('}') && --depth <= 0) {
                ++pos;
                return;
            }
            if (!t.isWord()) {
                ++pos;
            } else if (t.is("KEEP")) {
                // Marks the whole section; the "(" after KEEP is then passed over as punctuation,
                // and readInputPatterns recognises from the tokens behind it that its patterns are
                // kept.
                section.kept = true;
                ++pos;
            } else if (isProvide(t.text)) {
                parseProvide(Level::OutputSection);
            } else if (pos + 1 < size() && isAssignOp(tokens[pos + 1])) {
                parseAssignment(Level::OutputSection);
            } else if (atPunct('(', pos + 1) && isSectionCommand(t.text)) {
                ++pos;
                skipGroup();
            } else if (atPunct('(', pos + 1) && !isSortWord(t.text)) {
                pos += 1;
                readInputPatterns(section);
            } else {
                ++pos;
            }
        }
    }

    // file-pattern ( section-patterns )   (pos at the "(")
    void readInputPatterns(LinkerScriptSection& section) {
        // KEEP ( file-pattern ( ...
        const bool kept = pos >= 3 && tokens[pos - 2].isPunct('(') && atWord("KEEP", pos - 3);
        int depth = 0;
        for (; pos < size(); ++pos) {
            const Token& t = tokens[pos];
            // A brace ends the patterns without being consumed, so the body loop still sees it.
            if (t.isPunct('{') || t.isPunct('}')) return;
            if (t.isPunct('(')) ++depth;
            if (t.isPunct(')') && --depth == 0) {
                ++pos;
                return;
            }
            if (t.isWord() && t.is("EXCLUDE_FILE")) {
                ++pos;
                skipGroup();
                // Steps back one because the loop's increment follows.
                --pos;
            } else if (t.isWord() && !isSortWord(t.text) && !t.is("KEEP")) {
                section.inputPatterns.emplace_back(t.text);
                if (kept) section.keptPatterns.emplace_back(t.text);
            }
        }
    }

    // > region  AT > region  AT(...)  :phdr  = fill
    void parseTrailer(LinkerScriptSection* section) {
        while (pos < size()) {
            if (atPunct('>', pos) && pos + 1 < size() && tokens[pos + 1].isWord()) {
                // Only the first "> region" counts.
                if (section && section->region.empty()) section->region = std::string(tokens[pos + 1].text);
                pos += 2;
            } else if (atWord("AT", pos) && atPunct('>', pos + 1) && pos + 2 < size() &&
                       tokens[pos + 2].isWord()) {
                if (section) section->loadRegion = std::string(tokens[pos + 2].text);
                pos += 3;
            } else if (atWord("AT", pos) && atPunct('(', pos + 1)) {
                ++pos;
                skipGroup();
            } else if (atWord(":", pos) && pos + 1 < size() && tokens[pos + 1].isWord()) {
                pos += 2;
            } else if (atWord("=", pos)) {
                ++pos;
                std::vector<Atom> fill;
                // The fill expression is read only to get past it.
                readExpressionAt(fill);
            } else {
                return;
            }
        }
    }

    // -----------------------------------------------------------------------
    // Writing

    void write() {
        std::string& out = result.icfText;
        out = "define memory with size = 4G;\n\n";
        // Values of the symbols assigned so far in source order, which later expressions may use.
        SymbolValues values;
        std::unordered_set<std::string> written;
        for (const Item& item : items) {
            if (item.isRegion) {
                const LinkerScriptRegion& r = result.regions[item.index];
                out += "define region " + r.name + " = [" + hex(r.origin) + " size " + hex(r.length) + "];\n";
                continue;
            }
            const Assignment& a = assignments[item.index];
            uint64_t value = 0;
            // Only a readable "=" assignment can be constant; "+=" and the other operators never
            // are.
            const bool constant =
                a.readable && a.op == "=" && evaluateLinkerScriptExpression(a.atoms, regions, values, value);
            // A symbol whose new value is unknown has no value any more: its
            // old one would turn later expressions into wrong constants.
            if (constant)
                values[a.name] = value;
            else
                values.erase(a.name);
            // The last assignment to a stack or heap size name decides the property, and no symbol
            // is written for it.
            if (isStackSizeName(a.name) || isHeapSizeName(a.name)) {
                const bool stack = isStackSizeName(a.name);
                std::optional<uint64_t>& size = stack ? result.stackSize : result.heapSize;
                if (constant && value <= 0xFFFFFFFFull) {
                    size = value;
                } else {
                    size.reset();  // a later assignment overrides an earlier size
                    addWarning("line " + std::to_string(a.line) + ": " + a.name +
                               " is not a constant of at most 32 bits; " +
                               (stack ? "arm_linker_stack_size" : "arm_linker_heap_size") + " is not set");
                }
                continue;
            }
            LinkerScriptSymbol symbol{a.name, {}, a.level != Level::OutputSection};
            // The expression's own text is used when it can be rendered; otherwise a constant is
            // written as its value in hex.
            if (a.readable && a.op == "=" && !renderLinkerScriptExpression(a.atoms, regions, symbol.value) &&
                constant)
                symbol.value = hex(value);
            // Only symbols outside output sections that have a value become "define symbol" lines,
            // and written keeps their names for __stack_end__.
            if (symbol.topLevel && !symbol.value.empty()) {
                out += "define symbol " + a.name + " = " + symbol.value + ";\n";
                written.insert(a.name);
            } else {
                warnNotConverted(a);
            }
            result.symbols.push_back(std::move(symbol));
        }
        // A pending section warning is written before the warnings about sections.
        flushSectionSymbolWarning();
        for (const LinkerScriptSection& s : result.sections) {
            if (isHeapOrStackSection(s.name))
                addWarning("line " + std::to_string(s.line) + ": section " + s.name +
                           " reserves heap or stack space; its statements are not converted (the heap and "
                           "stack blocks are sized by arm_linker_heap_size and arm_linker_stack_size)");
            writePlacement(s, out);
        }
        // _estack is preferred to __StackTop; with neither written, __stack_end__ is left
        // undefined.
        if (written.count("_estack")) {
            out += "define symbol __stack_end__ = _estack;\n";
        } else if (written.count("__StackTop")) {
            out += "define symbol __stack_end__ = __StackTop;\n";
        } else {
            addWarning("no _estack symbol; __stack_end__ is not defined");
        }
    }

    // Symbols that take the layout (the location counter, LOADADDR, SIZEOF...)
    // are not written. Those of one output section share a warning.
    std::string pendingSection;
    int pendingLine = 0;
    std::vector<std::string> pendingSymbols;

    void warnNotConverted(const Assignment& a) {
        const std::string at = "line " + std::to_string(a.line) + ": ";
        // A pending group ends when a symbol of another section, or one outside any output
        // section, comes next.
        if (a.level != Level::OutputSection || a.section != pendingSection) flushSectionSymbolWarning();
        if (a.readable && usesLoadAddress(a.atoms)) {
            addWarning(at + "symbol " + a.name + " takes a load address (LOADADDR); not converted");
        } else if (a.level != Level::OutputSection) {
            addWarning(at + "symbol " + a.name + " is not a constant expression; not converted");
        } else if (!isHeapOrStackSection(a.section)) {
            if (pendingSymbols.empty()) pendingLine = a.line;
            pendingSection = a.section;
            pendingSymbols.push_back(a.name);
        }
    }

    void flushSectionSymbolWarning() {
        if (pendingSymbols.empty()) return;
        std::string names;
        for (const auto& n : pendingSymbols) names += (names.empty() ? "" : ", ") + n;
        // Two pending symbols _sdata and _edata in .data give "symbols _sdata, _edata in section
        // .data depend on the layout; not converted".
        addWarning("line " + std::to_string(pendingLine) + ": symbol" +
                   (pendingSymbols.size() > 1 ? "s " : " ") + names + " in section " + pendingSection +
                   " depend" + (pendingSymbols.size() > 1 ? "" : "s") + " on the layout; not converted");
        pendingSymbols.clear();
    }

    void writePlacement(const LinkerScriptSection& s, std::string& out) {
        const std::string list = inputListFor(s.name);
        if (list.empty()) return;
        const std::string region = regionOf(s);
        // The region, after its alias is applied, must be one MEMORY defined; otherwise only a hex
        // address can place the section.
        if (!region.empty() && regions.count(region)) {
            out += "place in " + region + " { " + list + " };\n";
            if (s.kept && s.name != ".text" && s.name != ".data") {
                // Keep what was placed when that is one section of another name.
                const bool single = list.rfind("section ", 0) == 0 && list.find(',') == std::string::npos;
                out += "keep { " + (single ? list : "section " + s.name) + " };\n";
            }
            return;
        }
        const std::string& target = s.region.empty() ? s.address : s.region;
        // ".x 0x1000 : { ... }" without a region gives "place at address 0x1000 { section .x };";
        // a section with neither gets no line.
        if (target.rfind("0x", 0) == 0)
            out += "place at address " + target + " { section " + s.name + " };\n";
    }

    std::string regionOf(const LinkerScriptSection& s) const {
        auto alias = regionAliases.find(s.region);
        return alias == regionAliases.end() ? s.region : alias->second;
    }

    // The vector table's symbol is one of the two names startup code gives
    // it, never a section name: the one the script keeps or defines (a kept
    // one first, else the first named); without either, the one of the
    // script's naming family, whose startup code puts the table under that
    // name in section .isr_vector.
    void chooseVectorTableSymbol() {
        static constexpr std::string_view kNames[] = {"g_pfnVectors", "__isr_vector"};
        auto vectorName = [](std::string_view text) -> std::string_view {
            for (std::string_view name : kNames)
                if (text == name) return name;
            return {};
        };
        std::string_view kept, named;
        bool keepsIsrVector = false;
        for (const LinkerScriptSection& s : result.sections) {
            for (std::string pattern : s.keptPatterns) {
                // Trailing '*' and '.' are stripped, so ".isr_vector*" and ".isr_vector.*" both
                // compare equal to ".isr_vector".
                while (!pattern.empty() && (pattern.back() == '*' || pattern.back() == '.'))
                    pattern.pop_back();
                keepsIsrVector |= pattern == ".isr_vector";
                if (kept.empty()) kept = vectorName(pattern);
            }
        }
        bool stm32Names = false;
        // The tokens include those of every included file, since they were inserted in place.
        for (const Token& t : tokens) {
            if (!t.isWord()) continue;
            if (named.empty()) named = vectorName(t.text);
            stm32Names |= t.is("_Min_Stack_Size") || t.is("_Min_Heap_Size");
        }
        if (!kept.empty() || !named.empty()) {
            result.vectorTableSymbol = std::string(kept.empty() ? named : kept);
            return;
        }
        // A script using _Min_Stack_Size or _Min_Heap_Size gets g_pfnVectors and any other gets
        // __isr_vector.
        result.vectorTableSymbol = stm32Names ? "g_pfnVectors" : "__isr_vector";
        // The guess is warned about unless .isr_vector is kept or the script has no output
        // sections.
        if (!keepsIsrVector && !result.sections.empty())
            addWarning(
                "no vector table (section .isr_vector, g_pfnVectors or __isr_vector) in the script; "
                "linker_keep_symbols guessed as " +
                result.vectorTableSymbol);
    }
};

LinkerScriptConversion LinkerScriptConverter::convert(std::string_view script) {
    Impl impl(includeReader_);
    // totalBytes starts at the script's size, so included files draw on the same byte budget.
    if (script.size() > kMaxScriptBytes) throw HException("linker script too large");
    impl.totalBytes = script.size();
    impl.tokens = LinkerScriptTokenizer::tokenize(script);
    // The order is required: choosing the vector table symbol reads the parsed sections and
    // tokens, and write uses everything parsed.
    impl.parseTopLevel();
    impl.chooseVectorTableSymbol();
    impl.write();
    return std::move(impl.result);
}

std::string icfPathForScript(const std::string& scriptPath) {
    const size_t slash = scriptPath.find_last_of('/');
    const size_t dot = scriptPath.find_last_of('.');
    // An extension needs a dot after the last slash that is not the name's first character:
    // "a/board.ld" gives "a/board.icf", "a/.hidden" gives "a/.hidden.icf" and "x.d/script" gives
    // "x.d/script.icf".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? scriptPath.substr(0, dot) : scriptPath) + ".icf";
}

std::vector<std::pair<std::string, std::string>> linkerScriptProperties(
    const LinkerScriptConversion& conversion, const std::string& icfPath) {
    std::vector<std::pair<std::string, std::string>> properties;
    // Stack and heap sizes are added only when the script set them.
    if (conversion.stackSize)
        properties.emplace_back("arm_linker_stack_size", std::to_string(*conversion.stackSize));
    if (conversion.heapSize)
        properties.emplace_back("arm_linker_heap_size", std::to_string(*conversion.heapSize));
    properties.emplace_back("link_linker_script_file", icfPath);
    properties.emplace_back("linker_keep_symbols", conversion.vectorTableSymbol);
    properties.emplace_back("linker_supply_memory_segments", "No");
    properties.emplace_back("linker_printf_width_precision_supported", "Yes");
    properties.emplace_back("linker_output_format", "hex");
    std::string segments, simulator;
    for (const LinkerScriptRegion& r : conversion.regions) {
        if (!segments.empty()) {
            segments += ";";
            simulator += ";";
        }
        const bool writable = r.writable();
        // Each region is written as its name, "RWX" or "RX", origin and length; regions are joined
        // by ';' in both lists, and the simulator list adds a fill pattern that depends on
        // writability.
        segments += r.name + (writable ? " RWX" : " RX") + " " + hex(r.origin) + " " + hex(r.length);
        simulator += std::string(writable ? "RWX" : "RX") + "," + hex(r.origin) + "," + hex(r.length) +
                     (writable ? ",CDCDCDCD" : ",FFFFFFFF");
    }
    properties.emplace_back("linker_section_placements_segments", segments);
    properties.emplace_back("arm_simulator_memory_simulation_parameter", simulator);
    properties.emplace_back("linker_additional_options", "--no-auto-es-region-symbols");
    return properties;
}

namespace {

// Reads a file of at most `limit` bytes; the size is checked before reading.
enum class ReadResult { Ok, Unreadable, TooLarge };
ReadResult readLimited(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    struct stat info {};
    // Anything but a regular file, such as a directory, counts as unreadable before any read.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadResult::Unreadable;
    if (static_cast<uint64_t>(info.st_size) > limit) return ReadResult::TooLarge;
    if (!tryReadFile(path, out)) return ReadResult::Unreadable;
    // The size is checked again after reading, since the file may have grown after stat.
    return out.size() > limit ? ReadResult::TooLarge : ReadResult::Ok;
}

// Both names lead to one file (the same name, or a link to it).
bool sameFile(const std::string& a, const std::string& b) {
    // The same path after cleaning, or the same device and inode as reported by stat, which
    // follows symbolic links.
    if (cleanPath(a) == cleanPath(b)) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

LinkerScriptConversion convertLinkerScriptFile(const std::string& scriptPath) {
    constexpr size_t kLimit = LinkerScriptConverter::kMaxScriptBytes;
    std::vector<uint8_t> bytes;
    switch (readLimited(scriptPath, kLimit, bytes)) {
        case ReadResult::Ok:
            break;
        case ReadResult::Unreadable:
            throw HException("Cannot open " + scriptPath + " for reading");
        case ReadResult::TooLarge:
            throw HException(scriptPath + ": linker script larger than " + std::to_string(kLimit >> 20) +
                             " MB");
    }
    // A script named like its output (board.icf) would be overwritten by it.
    const std::string icfPath = icfPathForScript(scriptPath);
    if (sameFile(scriptPath, icfPath))
        throw HException(scriptPath + ": the configuration would be written over the script itself (" +
                         icfPath + "); rename the script");
    const std::string directory = directoryOf(scriptPath);
    // Included names are read relative to the script's folder under the same size limit; an empty
    // name fails.
    LinkerScriptConverter converter([&directory](const std::string& name, std::string& text) {
        std::vector<uint8_t> included;
        if (name.empty() || readLimited(joinPath(directory, name), kLimit, included) != ReadResult::Ok)
            return false;
        text.assign(included.begin(), included.end());
        return true;
    });
    LinkerScriptConversion conversion =
        converter.convert(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Nothing is written for a text without MEMORY or SECTIONS.
    if (!conversion.hasMemoryOrSections)
        throw HException(scriptPath + ": no MEMORY or SECTIONS command; not a GNU ld linker script");
    try {
        writeFileAtomic(icfPath, conversion.icfText);
    } catch (const HException&) {
        // Any failure to write is reported with one uniform message.
        throw HException("Cannot open " + icfPath + " for writing");
    }
    return conversion;
}

void applyLinkerScriptProperties(ProjectElement& project, const LinkerScriptConversion& conversion,
                                 const std::string& icfPath) {
    for (auto& [name, value] : linkerScriptProperties(conversion, icfPath)) {
        // linker_additional_options is appended to the Common configuration's existing list unless
        // it is already there; every other property replaces its value.
        if (name == "linker_additional_options") {
            const ProjectElement* common = project.configuration("Common");
            const std::string existing = common ? std::string(common->propertyValue(name)) : std::string();
            const std::vector<std::string> entries = splitList(existing);
            if (std::find(entries.begin(), entries.end(), value) != entries.end()) continue;
            if (!existing.empty()) value = existing + ";" + value;
        }
        project.setPropertyInConfiguration("Common", name, value);
    }
    project.setModified(true);
}

bool convertLinkerScript(ProjectElement& project, const std::string& scriptPath, std::string* error) {
    try {
        LinkerScriptConversion conversion = convertLinkerScriptFile(scriptPath);
        applyLinkerScriptProperties(project, conversion, icfPathForScript(scriptPath));
        return true;
    } catch (const HException& e) {
        // Any HException becomes false, with its text stored only when the caller asked for it.
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace orrin
