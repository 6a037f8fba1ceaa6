/*
 * Sets up the shared C-family scanner for several languages by choosing its Options and filling
 * its word tables. Each constructor hands an Options value to the CodeEditStandardParser base,
 * either defaults or one built by a small helper. The options cover the line-comment string, case
 * sensitivity and extra word characters. The body then loads words with addKeywords, addKeywords2
 * and, for C, addKeywords3. CodeEditXCParser builds on CodeEditCParser, so the XC words are added
 * after the whole C table is loaded. CodeEditBatchParser alone overrides parse: it colours a
 * leading REM word and the rest of its line itself, and passes every other line to the base.
 */
#include "editor/CodeEditStandardConfigurations.h"

#include "editor/CharClass.h"

namespace orrin {

// Delegates with default-constructed Options, so the public C parser and anything built on the
// protected constructor load exactly the same three word lists.
CodeEditCParser::CodeEditCParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditCParser(Options{}, std::move(environment)) {}

// Options are passed to the base before the body runs, so a subclass can change the lexical rules
// while keeping every C word added below.
CodeEditCParser::CodeEditCParser(const Options& options, std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(options, std::move(environment)) {
    // The first table mixes standard C and C++ keywords with compiler extension words and the
    // common typedefs size_t and ptrdiff_t. A word listed here is looked up as a whole token, so
    // "int" matches but "int32_t" does not; that one comes from the second table below.
    addKeywords({"_Alignas",
                 "_Alignof",
                 "_Atomic",
                 "_Bool",
                 "_Complex",
                 "_Imaginary",
                 "_Noreturn",
                 "_Static_assert",
                 "_Thread_local",
                 "alignas",
                 "alignof",
                 "and",
                 "and_eq",
                 "asm",
                 "auto",
                 "bitand",
                 "bitor",
                 "bool",
                 "break",
                 "case",
                 "catch",
                 "char",
                 "char16_t",
                 "char32_t",
                 "class",
                 "compl",
                 "const",
                 "constexpr",
                 "const_cast",
                 "continue",
                 "decltype",
                 "default",
                 "delete",
                 "do",
                 "double",
                 "dynamic_cast",
                 "else",
                 "enum",
                 "explicit",
                 "export",
                 "extern",
                 "false",
                 "float",
                 "for",
                 "friend",
                 "goto",
                 "if",
                 "inline",
                 "int",
                 "long",
                 "mutable",
                 "namespace",
                 "new",
                 "noexcept",
                 "noreturn",
                 "not",
                 "not_eq",
                 "nullptr",
                 "operator",
                 "or",
                 "or_eq",
                 "overload",
                 "private",
                 "protected",
                 "public",
                 "register",
                 "reinterpret_cast",
                 "restrict",
                 "return",
                 "short",
                 "signed",
                 "sizeof",
                 "static",
                 "static_assert",
                 "static_cast",
                 "struct",
                 "switch",
                 "template",
                 "this",
                 "thread_local",
                 "throw",
                 "true",
                 "try",
                 "typedef",
                 "typeid",
                 "typename",
                 "union",
                 "unsigned",
                 "using",
                 "virtual",
                 "void",
                 "volatile",
                 "wchar_t",
                 "while",
                 "xor",
                 "xor_eq",
                 "size_t",
                 "ptrdiff_t",
                 "sfrb",
                 "sfrw",
                 "__code",
                 "__monitor",
                 "__interrupt",
                 "__toplevel",
                 "__packed",
                 "__attribute__",
                 "__asm__",
                 "__inline__",
                 "__label__"});
    // Newer C and C++ keywords and the fixed-width types of <stdint.h>.
    addKeywords2({"char8_t",  "concept",  "consteval", "constinit", "co_await",  "co_return",    "co_yield",
                  "requires", "override", "final",     "_Generic",  "typeof",    "__volatile__", "__weak",
                  "int8_t",   "int16_t",  "int32_t",   "int64_t",   "uint8_t",   "uint16_t",     "uint32_t",
                  "uint64_t", "intptr_t", "uintptr_t", "intmax_t",  "uintmax_t", "ssize_t"});
    // The third table holds what only matters next to the preprocessor or inside functions: the
    // operators "defined" and "__has_include", the predefined macro names and
    // "__VA_ARGS__"/"__VA_OPT__".
    addKeywords3({"defined", "__has_include", "__FILE__", "__LINE__", "__DATE__", "__TIME__", "__func__",
                  "__COUNTER__", "__VA_ARGS__", "__VA_OPT__"});
}

CodeEditXCParser::CodeEditXCParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditCParser(std::move(environment)) {
    // Called after the CodeEditCParser constructor has finished, so these XC words go into the
    // second table next to the C words already loaded there, and every C keyword still applies.
    addKeywords2(
        {"chan",   "chanend",  "port",      "timer",  "clock",     "par",         "select",        "on",
         "when",   "buffered", "in",        "out",    "streaming", "transaction", "master",        "slave",
         "unsafe", "movable",  "interface", "client", "server",    "combinable",  "distributable", "core",
         "tile",   "service",  "ordered",   "isnull", "null",      "reference",   "alias"});
}

CodeEditJavaParser::CodeEditJavaParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(std::move(environment)) {
    // Java keywords, including the context words var, record, sealed, permits and yield. They are
    // placed in the first table along with the reserved words.
    addKeywords({"abstract", "assert", "boolean",    "break",     "byte",       "case",      "catch",
                 "char",     "class",  "const",      "continue",  "default",    "do",        "double",
                 "else",     "enum",   "extends",    "final",     "finally",    "float",     "for",
                 "goto",     "if",     "implements", "import",    "instanceof", "int",       "interface",
                 "long",     "native", "new",        "package",   "private",    "protected", "public",
                 "return",   "short",  "static",     "strictfp",  "super",      "switch",    "synchronized",
                 "this",     "throw",  "throws",     "transient", "try",        "void",      "volatile",
                 "while",    "var",    "record",     "sealed",    "permits",    "yield"});
    // The literal words go in the second table rather than with the keywords above.
    addKeywords2({"true", "false", "null"});
}

CodeEditJavaScriptParser::CodeEditJavaScriptParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(std::move(environment)) {
    // The first table takes JavaScript keywords together with the context words async, await, of,
    // static, get and set, so these are marked wherever they appear as whole words.
    addKeywords({"break",  "case",   "catch", "class",      "const",   "continue", "debugger", "default",
                 "delete", "do",     "else",  "export",     "extends", "finally",  "for",      "function",
                 "if",     "import", "in",    "instanceof", "let",     "new",      "return",   "super",
                 "switch", "this",   "throw", "try",        "typeof",  "var",      "void",     "while",
                 "with",   "yield",  "async", "await",      "of",      "static",   "get",      "set"});
    // Built-in literal values and the "arguments" name share the second table.
    addKeywords2({"true", "false", "null", "undefined", "NaN", "Infinity", "arguments"});
}

namespace {
// The base constructor needs Options in its initializer list, before any constructor body could
// set fields, so each language builds its options in a helper like this one. Fields not assigned
// keep their defaults.
CodeEditStandardParser::Options moduleDefinitionOptions() {
    CodeEditStandardParser::Options options;
    // ";" opens a comment to the end of the line. In the test line "EXPORTS init @1 NONAME ; entry
    // points" everything from ";" on is one comment run.
    options.lineComment = u";";
    return options;
}
}  // namespace

// Module-definition statements are listed in upper case, and the default case sensitivity is left
// as it is.
CodeEditMDParser::CodeEditMDParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(moduleDefinitionOptions(), std::move(environment)) {
    addKeywords({"NAME", "LIBRARY", "DESCRIPTION", "EXPORTS", "IMPORTS", "SECTIONS", "SEGMENTS", "STACKSIZE",
                 "HEAPSIZE", "VERSION", "STUB", "BASE", "CODE", "DATA"});
    // Attribute words of the EXPORTS and SECTIONS statements. The test shows NONAME getting the
    // same run style as EXPORTS.
    addKeywords2({"NONAME", "PRIVATE", "CONSTANT", "READ", "WRITE", "EXECUTE", "SHARED", "DISCARDABLE"});
}

namespace {
// STAPL keywords are matched in any case, so the lower-case lists below also match "IRSCAN" or
// "Drscan". "'" replaces the default line comment.
CodeEditStandardParser::Options staplOptions() {
    CodeEditStandardParser::Options options;
    options.caseSensitive = false;
    options.lineComment = u"'";
    return options;
}
}  // namespace

CodeEditSTAPLParser::CodeEditSTAPLParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(staplOptions(), std::move(environment)) {
    // STAPL statements, along with the words that only appear as their arguments: TAP states such
    // as idle, drpause and irpause, and the units cycles and usec.
    addKeywords({"action",      "boolean",  "call",    "crc",       "data",   "drscan",    "drstop",
                 "enddata",     "endproc",  "exit",    "export",    "for",    "goto",      "if",
                 "integer",     "irscan",   "irstop",  "let",       "next",   "note",      "pop",
                 "postdr",      "postir",   "predr",   "preir",     "print",  "procedure", "push",
                 "recommended", "optional", "state",   "step",      "then",   "to",        "uses",
                 "wait",        "cycles",   "usec",    "frequency", "vector", "vmap",      "trst",
                 "idle",        "reset",    "drpause", "irpause"});
    // Built-in functions and boolean literals go in the second table. "chr$" includes its "$", so
    // it matches only when the scanner takes "$" as part of the word.
    addKeywords2({"abs", "bin", "chr$", "comp", "hex", "int", "log2", "sqrt", "ceil", "floor", "len", "rle",
                  "aca", "compress", "expand", "true", "false"});
}

namespace {
// Only case sensitivity changes. The line comment keeps the base default, and REM lines are
// handled by the parse override instead.
CodeEditStandardParser::Options batchOptions() {
    CodeEditStandardParser::Options options;
    options.caseSensitive = false;
    return options;
}
}  // namespace

CodeEditBatchParser::CodeEditBatchParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(batchOptions(), std::move(environment)) {
    // Commands and control words are listed in lower case and matched in any case. They include
    // the comparison operators equ, neq, lss, leq, gtr and geq, and the device names nul and con.
    addKeywords({"echo",
                 "set",
                 "if",
                 "else",
                 "goto",
                 "call",
                 "exit",
                 "for",
                 "in",
                 "do",
                 "not",
                 "exist",
                 "defined",
                 "errorlevel",
                 "setlocal",
                 "endlocal",
                 "shift",
                 "pause",
                 "cls",
                 "cd",
                 "chdir",
                 "pushd",
                 "popd",
                 "start",
                 "equ",
                 "neq",
                 "lss",
                 "leq",
                 "gtr",
                 "geq",
                 "off",
                 "on",
                 "copy",
                 "del",
                 "erase",
                 "md",
                 "mkdir",
                 "rd",
                 "rmdir",
                 "move",
                 "ren",
                 "rename",
                 "type",
                 "title",
                 "choice",
                 "enabledelayedexpansion",
                 "enableextensions",
                 "nul",
                 "con"});
}

// Skips leading blanks and checks whether the first word is "rem" in any case. If so, the whole
// line becomes a single comment run. Otherwise the line goes unchanged to the C-family parser.
char16_t* CodeEditBatchParser::parse(const char16_t* line, char16_t* output, int& braceDepth) {
    // A null line goes straight to the base, so the base alone decides what happens then.
    if (!line) return CodeEditStandardParser::parse(line, output, braceDepth);
    // The REM check and the comment run both stop at the line end, not at the end of the buffer.
    const char16_t* end = lineEnd(line);
    const char16_t* p = line;
    while (p < end && chars::isBlank(*p)) ++p;
    // "REM" must be a word of its own: "REMOVE.EXE" is a command, not a remark.
    bool remark = chars::startsWithNoCase(p, end, "rem") && (p + 3 == end || !chars::isIdentifierChar(p[3]));
    // Example: "  REMOVE.EXE" has 'O' at p[3], an identifier character, so it is not a remark and
    // is parsed as code. "rem" alone meets p + 3 == end and is a remark.
    if (!remark) return CodeEditStandardParser::parse(line, output, braceDepth);
    // braceDepth is not touched on a remark line, so a "{" or "}" written after REM never changes
    // the nesting count carried to the next line.
    StyledTextWriter out(output);
    out.setStyle(style::Comment);
    // Starts at line rather than p, so the leading blanks fall inside the comment run too. The
    // whole line ends up as one run.
    out.put(line, end);
    return out.finish();
}

// Keywords for the linker configuration language. They are matched with the default case
// sensitivity, so they only match as written here in lower case.
CodeEditIARLinkScriptParser::CodeEditIARLinkScriptParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(std::move(environment)) {
    addKeywords({"define",   "symbol",    "exported",  "memory",    "region",     "block",
                 "with",     "size",      "alignment", "fixed",     "order",      "place",
                 "at",       "start",     "end",       "in",        "initialize", "by",
                 "copy",     "manually",  "packing",   "do",        "not",        "keep",
                 "readonly", "readwrite", "zeroinit",  "section",   "object",     "ro",
                 "rw",       "zi",        "code",      "data",      "first",      "last",
                 "export",   "if",        "else",      "include",   "mem",        "to",
                 "from",     "minimum",   "maximum",   "expanding", "static",     "alphabetical",
                 "overlay",  "noinit",    "no",        "use",       "default",    "isdefinedsymbol",
                 "except",   "rom",       "ram",       "inline",    "image",      "zero",
                 "entry",    "size",      "high",      "low",       "repeat"});
}

namespace {
// Making "." a word character keeps ".text", ".bss" and the location counter "." as single words.
// Otherwise they would split into an operator and a name.
CodeEditStandardParser::Options gnuLinkScriptOptions() {
    CodeEditStandardParser::Options options;
    options.extraWordChars = u".";
    return options;
}
}  // namespace

CodeEditGNULinkScriptParser::CodeEditGNULinkScriptParser(std::shared_ptr<CodeEditEnvironment> environment)
    : CodeEditStandardParser(gnuLinkScriptOptions(), std::move(environment)) {
    // Script commands and built-in functions are listed in upper case and matched with the default
    // case sensitivity.
    addKeywords({"SECTIONS",
                 "MEMORY",
                 "ENTRY",
                 "INCLUDE",
                 "INPUT",
                 "GROUP",
                 "AS_NEEDED",
                 "OUTPUT",
                 "OUTPUT_FORMAT",
                 "OUTPUT_ARCH",
                 "SEARCH_DIR",
                 "STARTUP",
                 "TARGET",
                 "INSERT",
                 "AFTER",
                 "BEFORE",
                 "KEEP",
                 "PROVIDE",
                 "PROVIDE_HIDDEN",
                 "HIDDEN",
                 "ASSERT",
                 "ALIGN",
                 "ALIGNOF",
                 "ADDR",
                 "LOADADDR",
                 "SIZEOF",
                 "SIZEOF_HEADERS",
                 "ORIGIN",
                 "LENGTH",
                 "ABSOLUTE",
                 "DEFINED",
                 "NEXT",
                 "MAX",
                 "MIN",
                 "BLOCK",
                 "SORT",
                 "SORT_BY_NAME",
                 "SORT_BY_ALIGNMENT",
                 "SORT_BY_INIT_PRIORITY",
                 "SORT_NONE",
                 "EXCLUDE_FILE",
                 "COMMON",
                 "NOLOAD",
                 "DSECT",
                 "COPY",
                 "INFO",
                 "OVERLAY",
                 "AT",
                 "PHDRS",
                 "FILEHDR",
                 "FLAGS",
                 "BYTE",
                 "SHORT",
                 "LONG",
                 "QUAD",
                 "SQUAD",
                 "FILL",
                 "CREATE_OBJECT_SYMBOLS",
                 "CONSTRUCTORS",
                 "REGION_ALIAS",
                 "NOCROSSREFS",
                 "EXTERN",
                 "FORCE_COMMON_ALLOCATION",
                 "INHIBIT_COMMON_ALLOCATION",
                 "ONLY_IF_RO",
                 "ONLY_IF_RW",
                 "SUBALIGN",
                 "DATA_SEGMENT_ALIGN",
                 "DATA_SEGMENT_END",
                 "DATA_SEGMENT_RELRO_END",
                 "CONSTANT",
                 "SEGMENT_START",
                 "LOG2CEIL",
                 "MAXPAGESIZE",
                 "COMMONPAGESIZE",
                 "/DISCARD/"});
}

}  // namespace orrin
