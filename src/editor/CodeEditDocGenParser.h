// Documentation pages written in the markup of documentation comments (a
// ".dox" page): every line is documentation, so commands ("\page", "@param")
// are DocGen keywords, their arguments DocGen arguments, "\code" ...
// "\endcode" blocks and `inline code` verbatim, and the rest comment text,
// exactly as inside a "/*!" comment of C source. A "*/" on the page is
// written as comment and documentation resumes after it.
#pragma once

#include "editor/CodeEditStandardParser.h"

namespace orrin {

class CodeEditDocGenParser : public CodeEditStandardParser {
public:
    explicit CodeEditDocGenParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;
};

// Overview documents, a light markup of their own:
//   "= Title", "== Section"       headings (keyword style, whole line)
//   "@name argument text"         a directive at a line start: the name as a
//                                 DocGen keyword, its first word as argument
//   "----" ... "----"             a verbatim block (carried over lines)
//   `code`, <<reference>>         inline verbatim and cross references
//   "// remark"                   a comment line
class CodeEditOvDocParser : public CodeEditParser {
public:
    enum LineState { Text = 0, Verbatim = 1 };

    explicit CodeEditOvDocParser(std::shared_ptr<CodeEditEnvironment> environment = nullptr);
    char16_t* parse(const char16_t* line, char16_t* output, int& braceDepth) override;

private:
    void colourInline(const char16_t* p, const char16_t* end, StyledTextWriter& out);
};

}  // namespace orrin
