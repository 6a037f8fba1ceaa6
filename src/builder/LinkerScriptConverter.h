// Converts an imported GNU ld script into the environment's own linker
// configuration (".icf" text): MEMORY regions become region definitions,
// top-level symbol assignments become symbol definitions, and output
// sections become placement directives. It also works out the link
// properties an imported project needs (stack and heap sizes, memory
// segments, simulator memory, the vector table symbol).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrin {

class ProjectElement;

struct LinkerScriptRegion {
    std::string name;
    std::string attributes;  // the letters between the parentheses
    uint32_t origin = 0;
    uint32_t length = 0;
    // "w" among the attributes (before a "!", which negates what follows).
    bool writable() const;
};

struct LinkerScriptSection {
    std::string name;
    std::string region;      // after ">"
    std::string loadRegion;  // after "AT" ">"
    std::string address;     // a start address given before the ":"
    std::vector<std::string> inputPatterns;
    std::vector<std::string> keptPatterns;  // the input section patterns inside KEEP(...)
    bool kept = false;                      // some input is inside KEEP(...)
    int line = 0;                           // where the section starts in the script
};

struct LinkerScriptSymbol {
    std::string name;
    std::string value;      // the expression as converted; empty when it could not be
    bool topLevel = false;  // outside every output section (a symbol definition is written)
};

struct LinkerScriptConversion {
    std::string icfText;
    std::vector<LinkerScriptRegion> regions;
    std::vector<LinkerScriptSection> sections;
    std::vector<LinkerScriptSymbol> symbols;
    std::optional<uint64_t> stackSize;
    std::optional<uint64_t> heapSize;
    std::string vectorTableSymbol;
    // What was read but could not be converted, for the user to check.
    std::vector<std::string> warnings;
    // Whether the text had a MEMORY or a SECTIONS command at all: without
    // either it is not a linker script.
    bool hasMemoryOrSections = false;
};

class LinkerScriptConverter {
public:
    // Reads an INCLUDEd file by the name the script gives; false when it
    // cannot. Without a reader, INCLUDE is skipped with a warning.
    using IncludeReader = std::function<bool(const std::string& name, std::string& text)>;

    // Limits that keep a hostile script from running away.
    static constexpr size_t kMaxScriptBytes = 2u << 20;  // the script and its includes together
    static constexpr int kMaxIncludes = 64;
    static constexpr int kMaxExpressionDepth = 64;

    explicit LinkerScriptConverter(IncludeReader includeReader = {})
        : includeReader_(std::move(includeReader)) {}

    LinkerScriptConversion convert(std::string_view script);

private:
    struct Impl;
    IncludeReader includeReader_;
};

// The ".icf" file written for a script: the same directory and base name.
std::string icfPathForScript(const std::string& scriptPath);

// The link properties for the project's "Common" configuration, in the order
// they are set. `linker_additional_options` holds only the option to add.
std::vector<std::pair<std::string, std::string>> linkerScriptProperties(
    const LinkerScriptConversion& conversion, const std::string& icfPath);

// Reads the script (INCLUDE names are looked up next to it), writes the
// ".icf" file beside it (atomically) and returns the conversion. Throws
// HException "Cannot open <path> for reading" or "... for writing", and
// refuses a text without MEMORY and SECTIONS and a script whose ".icf" path
// is the script itself, before writing anything.
LinkerScriptConversion convertLinkerScriptFile(const std::string& scriptPath);

// Sets the link properties on the project's "Common" configuration; the
// option is added to "linker_additional_options" unless already there.
void applyLinkerScriptProperties(ProjectElement& project, const LinkerScriptConversion& conversion,
                                 const std::string& icfPath);

// Converts the script, writes the ".icf" file and sets the properties on the
// project. False on failure, with the message in `error` when given.
bool convertLinkerScript(ProjectElement& project, const std::string& scriptPath,
                         std::string* error = nullptr);

}  // namespace orrin
