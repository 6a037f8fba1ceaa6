// Command texts with $(...) references (pre/post-build commands, external
// tool chains, GDB server command lines) made into programs to run, without
// ever letting what a macro holds become code: a file name, a folder name or
// a property value is data wherever it lands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// Expands the references of a text (a whole reference, or a run of text).
using MacroExpander = std::function<std::string(std::string_view text)>;

// Whether the text, apart from its macro references, uses shell syntax
// (pipes, redirections, ";", "&", backquotes, "$", globs, the shell's own
// quotes, comments, leading assignments).
bool commandNeedsShell(std::string_view text);

// The text for "/bin/sh -c" with each reference replaced by its value as
// data: inside the text's double quotes with the shell's specials escaped,
// inside its single quotes with the quote closed around an escaped quote,
// and elsewhere as words (split as valueWords does) each quoted for the
// shell when it needs it. "$$" is one "$".
std::string expandForShell(std::string_view text, const MacroExpander& expand);

// An argument vector: a text that needs a shell becomes "/bin/sh", "-c" and
// expandForShell; any other text is split into words first and each word
// expanded on its own: a part in double quotes stays one argument whatever
// its value holds, an unquoted part is split as valueWords does (so a macro
// holding several options gives several arguments).
std::vector<std::string> macroCommandWords(std::string_view text, const MacroExpander& expand);

// Splits a value at blanks; a part in double quotes is one word, inside
// which \" and \\ stand for " and \.
std::vector<std::string> valueWords(std::string_view value);
// The inverse: words joined by blanks, each word that holds a blank, a tab
// or a double quote enclosed in double quotes with " and \ escaped.
std::string joinValueWords(const std::vector<std::string>& words);

// A word quoted for the shell when it needs it (single quotes).
std::string shellWord(std::string_view word);

}  // namespace orrin
