/*
 * Maps language keys to parser factories and file names to language keys. create lowercases the
 * key and searches a static table of key and factory pairs; several keys share one parser class.
 * keyForFileName takes the last path component, lowercases it, and maps its final extension
 * through a second table. CMakeLists.txt is handled before any extension lookup. The extension
 * table must yield only keys that the language table holds; the tests check this.
 */
#include "editor/CodeEditParserRegistry.h"

#include "editor/CodeEditAssemblyParser.h"
#include "editor/CodeEditCMakeParser.h"
#include "editor/CodeEditCoreBASICParser.h"
#include "editor/CodeEditDTSParser.h"
#include "editor/CodeEditDocGenParser.h"
#include "editor/CodeEditForthParser.h"
#include "editor/CodeEditMarkdownParser.h"
#include "editor/CodeEditSVFParser.h"
#include "editor/CodeEditStandardConfigurations.h"
#include "editor/CodeEditVHDLParser.h"
#include "editor/CodeEditXMLParser.h"
#include "editor/CodeEditYAMLParser.h"
#include "editor/DisassemblyCodeEditParser.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace orrin {

namespace {

using Factory = std::function<std::unique_ptr<CodeEditParser>(std::shared_ptr<CodeEditEnvironment>)>;

// Wraps a parser class in a factory that forwards the environment to its constructor.
template <typename Parser>
Factory make() {
    return [](std::shared_ptr<CodeEditEnvironment> environment) {
        return std::make_unique<Parser>(std::move(environment));
    };
}

// Captures the BASIC dialect by value, so the "basic" and "classic-basic" keys build the same
// class in different modes.
Factory makeBasic(CodeEditCoreBASICParser::Dialect dialect) {
    return [dialect](std::shared_ptr<CodeEditEnvironment> environment) {
        return std::make_unique<CodeEditCoreBASICParser>(std::move(environment), dialect);
    };
}

struct Language {
    const char* key;
    Factory factory;
};

// A function-local static, built once on the first call and then shared by create and keys.
const std::vector<Language>& languages() {
    static const std::vector<Language> table = {
        {"c", make<CodeEditCParser>()},
        {"cpp", make<CodeEditCParser>()},
        {"c++", make<CodeEditCParser>()},
        {"xc", make<CodeEditXCParser>()},
        {"java", make<CodeEditJavaParser>()},
        {"javascript", make<CodeEditJavaScriptParser>()},
        {"js", make<CodeEditJavaScriptParser>()},
        {"stapl", make<CodeEditSTAPLParser>()},
        {"batch", make<CodeEditBatchParser>()},
        {"bat", make<CodeEditBatchParser>()},
        {"icf", make<CodeEditIARLinkScriptParser>()},
        {"ld", make<CodeEditGNULinkScriptParser>()},
        {"xml", make<CodeEditXMLParser>()},
        {"asm", make<CodeEditAssemblyParser>()},
        {"cmake", make<CodeEditCMakeParser>()},
        {"dts", make<CodeEditDTSParser>()},
        {"md", make<CodeEditMarkdownParser>()},
        {"markdown", make<CodeEditMarkdownParser>()},
        {"yaml", make<CodeEditYAMLParser>()},
        {"forth", make<CodeEditForthParser>()},
        {"basic", makeBasic(CodeEditCoreBASICParser::Dialect::Structured)},
        {"classic-basic", makeBasic(CodeEditCoreBASICParser::Dialect::Classic)},
        {"vhdl", make<CodeEditVHDLParser>()},
        {"svf", make<CodeEditSVFParser>()},
        {"disassembly", make<DisassemblyCodeEditParser>()},
        {"docgen", make<CodeEditDocGenParser>()},
        {"ovdoc", make<CodeEditOvDocParser>()},
        {"module-definition", make<CodeEditMDParser>()},
        {"text", make<CodeEditPlainTextParser>()},
    };
    return table;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

struct Extension {
    const char* extension;
    const char* key;
};

// File-name extensions, compared in lower case (".S" is assembly too).
const Extension kExtensions[] = {
    {"c", "c"},         {"h", "c"},         {"cpp", "c"},           {"cc", "c"},
    {"cxx", "c"},       {"c++", "c"},       {"hpp", "c"},           {"hh", "c"},
    {"hxx", "c"},       {"inl", "c"},       {"ino", "c"},           {"xc", "xc"},
    {"java", "java"},   {"js", "js"},       {"mjs", "js"},          {"cjs", "js"},
    {"stp", "stapl"},   {"stapl", "stapl"}, {"bat", "batch"},       {"cmd", "batch"},
    {"icf", "icf"},     {"ld", "ld"},       {"lds", "ld"},          {"xml", "xml"},
    {"xsd", "xml"},     {"xsl", "xml"},     {"svd", "xml"},         {"svg", "xml"},
    {"xhtml", "xml"},   {"html", "xml"},    {"htm", "xml"},         {"s", "asm"},
    {"asm", "asm"},     {"cmake", "cmake"}, {"dts", "dts"},         {"dtsi", "dts"},
    {"overlay", "dts"}, {"md", "md"},       {"markdown", "md"},     {"yml", "yaml"},
    {"yaml", "yaml"},   {"fs", "forth"},    {"fth", "forth"},       {"4th", "forth"},
    {"forth", "forth"}, {"bas", "basic"},   {"bi", "basic"},        {"vhd", "vhdl"},
    {"vhdl", "vhdl"},   {"svf", "svf"},     {"dis", "disassembly"}, {"dasm", "disassembly"},
    {"dox", "docgen"},  {"ovd", "ovdoc"},   {"txt", "text"},        {"jam", "stapl"},
};

}  // namespace

// A linear search with exact, lowercased matching, so "C" and "XML" find their entries. A null
// environment reaches the base constructor, which supplies a default one.
std::unique_ptr<CodeEditParser> CodeEditParserRegistry::create(
    std::string_view key, std::shared_ptr<CodeEditEnvironment> environment) {
    std::string lower = lowerCase(key);
    for (const Language& language : languages()) {
        if (lower == language.key) return language.factory(std::move(environment));
    }
    return nullptr;
}

std::string CodeEditParserRegistry::keyForFileName(std::string_view fileName) {
    // Only "/" separates directories here, so "dir.d/file" is judged by "file" alone.
    size_t slash = fileName.find_last_of('/');
    std::string name = lowerCase(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    // Checked before the extension, which would otherwise map this name to "text".
    if (name == "cmakelists.txt") return "cmake";
    size_t dot = name.find_last_of('.');
    // A name with no dot ("makefile") or only a leading dot (".hidden") has no extension and is
    // treated as text.
    if (dot == std::string::npos || dot == 0) return "text";
    // Only the last extension counts, so "a.tar.gz" is looked up as "gz".
    std::string extension = name.substr(dot + 1);
    for (const Extension& entry : kExtensions) {
        if (extension == entry.extension) return entry.key;
    }
    return "text";
}

std::vector<std::string> CodeEditParserRegistry::keys() {
    std::vector<std::string> result;
    for (const Language& language : languages()) result.emplace_back(language.key);
    // Sorted copies of the table keys, so the order of the table does not show in the result.
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace orrin
