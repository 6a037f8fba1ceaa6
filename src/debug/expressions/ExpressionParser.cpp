/*
 * Connects parsing and evaluation and provides the fallback context. parse builds a fresh
 * ExpressionGrammar over this parser for each call. evaluate hands a tree back to this object as
 * its context. Each context operation here either throws a ParserException with a fixed message or
 * answers false, so subclasses override only the operations they can actually perform.
 */
#include "debug/expressions/ExpressionParser.h"

#include "debug/expressions/ExpressionGrammar.h"
#include "debug/expressions/ParserException.h"

namespace orrin {

// Each call gets a new grammar holding its own lexer and nesting count, so successive parses on
// one parser share no parse state.
ExpressionPtr ExpressionParser::parse(std::string_view text) {
    ExpressionGrammar grammar(*this);
    return grammar.parse(text);
}

ExpressionValue ExpressionParser::evaluate(const Expression& expression) {
    return expression.evaluate(*this);
}

// The parsed tree lives only until this call returns, and errors from either parsing or evaluation
// surface as ParserException.
ExpressionValue ExpressionParser::evaluate(std::string_view text) {
    return evaluate(*parse(text));
}

// The parts are joined with "::" only to name the symbol in the message: {"", "g"} reports "::g
// symbol not found" and {"a", "b"} reports "a::b symbol not found".
ExpressionValue ExpressionParser::lookupScopedSymbol(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += "::";
        joined += names[i];
    }
    throw ParserException(joined + " symbol not found");
}

ExpressionValue ExpressionParser::lookupSymbol(const std::string& name) {
    throw ParserException(name + " symbol not found");
}

ExpressionValue ExpressionParser::lookupRegister(const std::string& name) {
    // The register name is placed directly before the text, so "@r5" reports exactly "r5unknown
    // register", as the tests expect.
    throw ParserException(name + "unknown register");
}

bool ExpressionParser::isTypeName(const std::string&) {
    return false;
}

ExpressionValue ExpressionParser::cast(const ExpressionValue&, const BaseType&) {
    throw ParserException("cannot cast");
}

bool ExpressionParser::isPointer(const ExpressionValue&) {
    return false;
}

bool ExpressionParser::isArray(const ExpressionValue&) {
    return false;
}

ExpressionValue ExpressionParser::dereference(const ExpressionValue&, const ExpressionValue&) {
    throw ParserException("cannot dereference");
}

ExpressionValue ExpressionParser::member(const ExpressionValue&, const std::string&) {
    throw ParserException("cannot dereference");
}

ExpressionValue ExpressionParser::load(const ExpressionValue&) {
    throw ParserException("cannot dereference");
}

ExpressionValue ExpressionParser::assign(const ExpressionValue&, const ExpressionValue&) {
    throw ParserException("cannot assign");
}

ExpressionValue ExpressionParser::addressOf(const ExpressionValue&) {
    throw ParserException("addressof not implemented");
}

ExpressionValue ExpressionParser::sizeOf(const ExpressionValue&) {
    throw ParserException("sizeof expression not implemented");
}

ExpressionValue ExpressionParser::sizeOfType(const BaseType&) {
    throw ParserException("sizeof(typename) not implemented");
}

ExpressionValue ExpressionParser::addressOfLine(const std::string&, std::int64_t) {
    throw ParserException("addressof not implemented");
}

ExpressionValue ExpressionParser::call(const ExpressionValue&, const std::vector<ExpressionValue>&) {
    throw ParserException("function calling not implemented");
}

ExpressionValue ExpressionParser::pointerAdd(const ExpressionValue&, std::int64_t) {
    throw ParserException("addressof not implemented");
}

}  // namespace orrin
