// The precedence-climbing parser of the C-like expression language. One
// object per parse; type names are resolved through the context.
#pragma once

#include "debug/expressions/CStyleLexer.h"
#include "debug/expressions/Expression.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class ExpressionParser;

class ExpressionGrammar {
public:
    explicit ExpressionGrammar(ExpressionParser& context) : context_(context) {}
    ExpressionPtr parse(std::string_view text);

    // Binary levels: -4 "," (lowest) up to 9 "*", "/", "%".
    static constexpr int kLowestLevel = -4;
    static constexpr int kHighestLevel = 9;

private:
    // A parenthesised start that turned out to be a name rather than a type
    // is handed down as the first operand ("seed").
    ExpressionPtr expression(int level, ExpressionPtr seed = nullptr);
    ExpressionPtr unary();
    ExpressionPtr primary();
    ExpressionPtr postfix(ExpressionPtr operand);
    ExpressionPtr afterLeftParen();
    ExpressionPtr identifierOrKeyword();
    ExpressionPtr sizeofExpression();
    ExpressionPtr addressofLine();
    ExpressionPtr binaryNode(int tokenCode, ExpressionPtr left, ExpressionPtr right);
    ExpressionPtr incrementOf(ExpressionPtr operand, bool increment);

    // After "(": either a type (returned), or a plain or scoped name that is
    // not a type (left in `names`), or neither (nothing consumed).
    std::shared_ptr<const BaseType> typeOrName(std::vector<std::string>& names);
    std::shared_ptr<const BaseType> typeSuffixes(std::shared_ptr<const BaseType> type);
    std::string templateArguments();
    std::vector<std::string> qualifiedName();

    ExpressionPtr checked(ExpressionPtr node);
    void expect(int tokenCode, const char* message);
    const Token& token() const { return lexer_.current(); }

    ExpressionParser& context_;
    CStyleLexer lexer_;
    int nesting_ = 0;
};

}  // namespace orrin
