// The C-family parser configured for each language that shares its lexical
// shape: C and C++, XC, Java, JavaScript, STAPL, Windows batch files,
// module-definition files and the two linker-script languages.
#pragma once

#include "editor/CodeEditStandardParser.h"

namespace orrin {

class CodeEditCParser : public CodeEditStandardParser {
public:
    explicit CodeEditCParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);

protected:
    CodeEditCParser(const Options& options, std::shared_ptr<CodeEditEnvironment> environment);
};

// C with the channel, port and parallel-statement extensions of XC.
class CodeEditXCParser : public CodeEditCParser {
public:
    explicit CodeEditXCParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

class CodeEditJavaParser : public CodeEditStandardParser {
public:
    explicit CodeEditJavaParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

class CodeEditJavaScriptParser : public CodeEditStandardParser {
public:
    explicit CodeEditJavaScriptParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

// Module-definition files (".def" for linkers and librarians): statements
// in upper case, ";" starts a comment, "@ordinal" numbers.
class CodeEditMDParser : public CodeEditStandardParser {
public:
    explicit CodeEditMDParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

// JTAG programming scripts: keywords in any case, "'" starts a comment.
class CodeEditSTAPLParser : public CodeEditStandardParser {
public:
    explicit CodeEditSTAPLParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

// Batch files: a line starting with the word "REM" (in any case) is a
// comment; other lines follow the C-family rules with case-insensitive keywords.
class CodeEditBatchParser : public CodeEditStandardParser {
public:
    explicit CodeEditBatchParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;
};

// The system's own linker configuration (".icf").
class CodeEditIARLinkScriptParser : public CodeEditStandardParser {
public:
    explicit CodeEditIARLinkScriptParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

// GNU ld linker scripts; "." belongs to words, so section names (".text")
// and the location counter are single words.
class CodeEditGNULinkScriptParser : public CodeEditStandardParser {
public:
    explicit CodeEditGNULinkScriptParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
};

}  // namespace orrin
