/*
 * Turns expression text into an Expression tree by recursive descent over lexer_'s tokens. parse
 * drives expression(), which climbs binding levels from kLowestLevel to kHighestLevel using each
 * token's precedence. At the top, unary() handles prefix operators and postfix() adds indexing,
 * member access, ++/-- and calls on top of primary(). Parentheses and sizeof go through
 * typeOrName, which asks context_.isTypeName to tell a type from a name. Compound assignments and
 * ++/-- are rewritten into AssignExpression nodes. Built nodes pass checked() against
 * kMaxTreeDepth, and unary() recursion is bounded by NestingGuard against kMaxNesting.
 */
#include "debug/expressions/ExpressionGrammar.h"

#include "debug/expressions/ExpressionParser.h"
#include "debug/expressions/ParserException.h"

#include <cctype>
#include <charconv>

namespace orrin {

namespace {

// Words that may form a base-type phrase. They are appended to the phrase without asking the
// context.
bool isBaseTypeWord(std::string_view word) {
    static constexpr std::string_view words[] = {"unsigned", "signed", "const", "volatile", "char", "short",
                                                 "int",      "long",   "float", "double",   "void"};
    for (auto w : words)
        if (w == word) return true;
    return false;
}

// Identifiers that start a special form rather than a name, so they can never begin a type.
bool isKeyword(std::string_view word) {
    return word == "sizeof" || word == "addressof";
}

// Literals accepted where an integer is needed, such as array lengths and line numbers; floats are
// excluded.
bool isIntegerToken(int code) {
    return code == kTokDecimal || code == kTokHex || code == kTokBinary;
}

// Joins {"ns", "T"} into "ns::T", the form handed to isTypeName.
std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += "::";
        joined += names[i];
    }
    return joined;
}

// A single name gives an IdentifierExpression, which bind can reach. Two or more names, including
// a leading "::" kept as an empty first name, give a ScopedIdentifierExpression.
ExpressionPtr nameExpression(std::vector<std::string> names) {
    if (names.size() == 1) return std::make_unique<IdentifierExpression>(std::move(names.front()));
    return std::make_unique<ScopedIdentifierExpression>(std::move(names));
}

ExpressionPtr one() {
    return std::make_unique<IntegerConstantExpression>(1);
}

// Counts nested parse calls so that hostile input cannot exhaust the stack.
class NestingGuard {
public:
    // The counter is restored before throwing, because a constructor that throws never runs its
    // destructor.
    explicit NestingGuard(int& nesting) : nesting_(nesting) {
        if (++nesting_ > ExpressionParser::kMaxNesting) {
            --nesting_;
            throw ParserException("expression nested too deeply");
        }
    }
    // Undoes the increment on every exit from unary, including exits by exception.
    ~NestingGuard() { --nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& nesting_;
};

}  // namespace

ExpressionPtr ExpressionGrammar::parse(std::string_view text) {
    // reset makes the first token current. Every method below reads token() and advances past what
    // it uses.
    lexer_.reset(text);
    ExpressionPtr root = expression(kLowestLevel);
    // Any token left over after the whole expression is an error rather than being ignored.
    if (token().code != kTokEnd) throw ParserException("unexpected token: " + std::string(token().text));
    return root;
}

ExpressionPtr ExpressionGrammar::checked(ExpressionPtr node) {
    // Applied to each node as it is built, so a tree is refused as soon as it grows past
    // kMaxTreeDepth.
    if (node->depth() > ExpressionParser::kMaxTreeDepth)
        throw ParserException("expression nested too deeply");
    return node;
}

// Consumes the current token only if it has the given code. Otherwise nothing is consumed and
// message is thrown.
void ExpressionGrammar::expect(int tokenCode, const char* message) {
    if (token().code != tokenCode) throw ParserException(message);
    lexer_.advance();
}

ExpressionPtr ExpressionGrammar::expression(int level, ExpressionPtr seed) {
    // Each level first parses an operand of the next higher level. At kHighestLevel, a seed
    // already read by afterLeftParen or sizeofExpression gets its postfix operators instead of a
    // fresh unary being parsed.
    ExpressionPtr left = level == kHighestLevel ? (seed ? postfix(std::move(seed)) : unary())
                                                : expression(level + 1, std::move(seed));
    // Operators whose precedence equals level fold from left to right, so a - b - c becomes ((a -
    // b) - c).
    while (token().precedence == level) {
        int code = token().code;
        // These tokens lex with a precedence but have no tree node, so they are refused once they
        // are reached as operators.
        if (code == kTokComma || code == kTokQuestion || code == kTokShiftRightUnsigned ||
            code == kTokShiftRightUnsignedAssign)
            throw ParserException("operator not supported");
        lexer_.advance();
        // The right operand comes from the next level up, so only tighter operators can bind
        // inside it.
        ExpressionPtr right = level == kHighestLevel ? unary() : expression(level + 1);
        left = checked(binaryNode(code, std::move(left), std::move(right)));
    }
    return left;
}

ExpressionPtr ExpressionGrammar::binaryNode(int tokenCode, ExpressionPtr left, ExpressionPtr right) {
    auto make = [](int code, ExpressionPtr l, ExpressionPtr r) -> ExpressionPtr {
        switch (code) {
            case kTokStar:
            case kTokStarAssign:
                return std::make_unique<MultiplyExpression>(std::move(l), std::move(r));
            case kTokSlash:
            case kTokSlashAssign:
                return std::make_unique<DivideExpression>(std::move(l), std::move(r));
            case kTokPercent:
            case kTokPercentAssign:
                return std::make_unique<ModExpression>(std::move(l), std::move(r));
            case kTokPlus:
            case kTokPlusAssign:
                return std::make_unique<PlusExpression>(std::move(l), std::move(r));
            case kTokMinus:
            case kTokMinusAssign:
                return std::make_unique<MinusExpression>(std::move(l), std::move(r));
            case kTokShiftLeft:
            case kTokShiftLeftAssign:
                return std::make_unique<LshiftExpression>(std::move(l), std::move(r));
            case kTokShiftRight:
            case kTokShiftRightAssign:
                return std::make_unique<RshiftExpression>(std::move(l), std::move(r));
            case kTokLess:
                return std::make_unique<LtExpression>(std::move(l), std::move(r));
            case kTokLessEqual:
                return std::make_unique<LeExpression>(std::move(l), std::move(r));
            case kTokGreater:
                return std::make_unique<GtExpression>(std::move(l), std::move(r));
            case kTokGreaterEqual:
                return std::make_unique<GeExpression>(std::move(l), std::move(r));
            case kTokEqual:
                return std::make_unique<EqExpression>(std::move(l), std::move(r));
            case kTokNotEqual:
                return std::make_unique<NeExpression>(std::move(l), std::move(r));
            case kTokAmpersand:
            case kTokAmpersandAssign:
                return std::make_unique<BitAndExpression>(std::move(l), std::move(r));
            case kTokCaret:
            case kTokCaretAssign:
                return std::make_unique<BitXorExpression>(std::move(l), std::move(r));
            case kTokPipe:
            case kTokPipeAssign:
                return std::make_unique<BitOrExpression>(std::move(l), std::move(r));
            case kTokLogicalAnd:
                return std::make_unique<LogicalAndExpression>(std::move(l), std::move(r));
            case kTokLogicalOr:
                return std::make_unique<LogicalOrExpression>(std::move(l), std::move(r));
            case kTokAssign:
                return std::make_unique<AssignExpression>(std::move(l), std::move(r));
        }
        throw ParserException("operator not supported");
    };
    // The codes from kTokPlusAssign to kTokPipeAssign are exactly the compound assignments in the
    // token enumeration.
    bool compound = tokenCode >= kTokPlusAssign && tokenCode <= kTokPipeAssign;
    if (!compound) return make(tokenCode, std::move(left), std::move(right));
    // a op= b is a = (a op b): the target is a copy of a.
    ExpressionPtr target = left->clone();
    // Only the inner operation is checked here. The caller checks the assignment that wraps it.
    ExpressionPtr value = checked(make(tokenCode, std::move(left), std::move(right)));
    return std::make_unique<AssignExpression>(std::move(target), std::move(value));
}

ExpressionPtr ExpressionGrammar::incrementOf(ExpressionPtr operand, bool increment) {
    // ++x and x++ both build x = x + 1, so the postfix form also yields the updated value. The
    // operand must be copyable, as for a compound assignment.
    ExpressionPtr target = operand->clone();
    ExpressionPtr value = increment
                              ? ExpressionPtr(std::make_unique<PlusExpression>(std::move(operand), one()))
                              : ExpressionPtr(std::make_unique<MinusExpression>(std::move(operand), one()));
    return checked(std::make_unique<AssignExpression>(std::move(target), checked(std::move(value))));
}

ExpressionPtr ExpressionGrammar::unary() {
    // Prefix operators, parentheses, indexes and call arguments all recurse through here, so the
    // guard bounds recursion before the tree exists.
    NestingGuard guard(nesting_);
    int code = token().code;
    switch (code) {
        case kTokIncrement:
        case kTokDecrement:
            lexer_.advance();
            return incrementOf(unary(), code == kTokIncrement);
        case kTokTilde:
            lexer_.advance();
            return checked(std::make_unique<BitNotExpression>(unary()));
        case kTokNot:
            lexer_.advance();
            return checked(std::make_unique<LogicalNotExpression>(unary()));
        case kTokStar: {
            lexer_.advance();
            ExpressionPtr operand = unary();
            // *p has no node of its own. It becomes p[0] and is evaluated like indexing.
            return checked(std::make_unique<LeftSquareBracketExpression>(
                std::move(operand), std::make_unique<IntegerConstantExpression>(0)));
        }
        case kTokPlus:
            lexer_.advance();
            return unary();
        case kTokMinus:
            lexer_.advance();
            return checked(std::make_unique<NegateExpression>(unary()));
        case kTokAmpersand:
            lexer_.advance();
            return checked(std::make_unique<AddressofExpression>(unary()));
        default:
            return postfix(primary());
    }
}

ExpressionPtr ExpressionGrammar::primary() {
    const Token& t = token();
    switch (t.code) {
        case kTokDecimal:
        case kTokHex:
        case kTokBinary: {
            // Hex, binary and decimal spellings all pass through convertIntegerLiteral and are
            // stored as signed 64-bit values.
            auto value = static_cast<std::int64_t>(convertIntegerLiteral(t.text));
            lexer_.advance();
            return std::make_unique<IntegerConstantExpression>(value);
        }
        case kTokFloat: {
            double value = 0;
            // The float pattern guarantees digits, a dot and more digits, which from_chars reads
            // directly.
            std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
            lexer_.advance();
            return std::make_unique<FloatConstantExpression>(value);
        }
        case kTokString: {
            // Drops the surrounding quotes. The string pattern allows no escapes, so the content
            // is kept as it is.
            std::string text(t.text.substr(1, t.text.size() - 2));
            lexer_.advance();
            return std::make_unique<StringConstantExpression>(std::move(text));
        }
        case kTokIdentifier:
            return identifierOrKeyword();
        case kTokRegister: {
            std::string name(t.text.substr(1));
            // The register pattern also matches a bare "@", which leaves an empty name.
            if (name.empty()) throw ParserException("identifier expected");
            lexer_.advance();
            return std::make_unique<RegisterExpression>(std::move(name));
        }
        case kTokScope: {
            lexer_.advance();
            if (token().code != kTokIdentifier) throw ParserException("identifier expected");
            // A leading "::" is kept as an empty first name, so ::x becomes {"", "x"}, a scoped
            // identifier.
            std::vector<std::string> names{""};
            for (auto& name : qualifiedName()) names.push_back(std::move(name));
            return nameExpression(std::move(names));
        }
        case kTokLeftParen:
            lexer_.advance();
            // The opening parenthesis is consumed here, and afterLeftParen decides between a cast
            // and a grouped expression.
            return afterLeftParen();
        default:
            throw ParserException("expression expected");
    }
}

ExpressionPtr ExpressionGrammar::postfix(ExpressionPtr operand) {
    // Suffixes apply from left to right until a token that is none of them, so a.b[1]() is a call
    // of (a.b)[1].
    while (true) {
        switch (token().code) {
            case kTokLeftBracket: {
                lexer_.advance();
                ExpressionPtr index = expression(kLowestLevel);
                expect(kTokRightBracket, "expected ']'");
                operand = checked(
                    std::make_unique<LeftSquareBracketExpression>(std::move(operand), std::move(index)));
                break;
            }
            case kTokDot:
            case kTokArrow: {
                bool arrow = token().code == kTokArrow;
                lexer_.advance();
                // The member must be a plain identifier. It is stored as text and is not parsed as
                // an expression.
                if (token().code != kTokIdentifier) throw ParserException("identifier expected");
                std::string member(token().text);
                lexer_.advance();
                operand =
                    checked(std::make_unique<DotExpression>(std::move(operand), std::move(member), arrow));
                break;
            }
            case kTokIncrement:
            case kTokDecrement: {
                bool increment = token().code == kTokIncrement;
                lexer_.advance();
                operand = incrementOf(std::move(operand), increment);
                break;
            }
            case kTokLeftParen: {
                lexer_.advance();
                std::vector<ExpressionPtr> arguments;
                while (token().code != kTokRightParen) {
                    // Each argument is parsed as a unary, so a binary operation needs its own
                    // parentheses: f((a + b)) is accepted, while f(a + b) is rejected with "')'
                    // expected".
                    arguments.push_back(unary());
                    if (token().code == kTokComma)
                        lexer_.advance();
                    else if (token().code != kTokRightParen)
                        throw ParserException("')' expected");
                }
                lexer_.advance();
                operand = checked(std::make_unique<CallExpression>(std::move(operand), std::move(arguments)));
                break;
            }
            default:
                return operand;
        }
    }
}

ExpressionPtr ExpressionGrammar::afterLeftParen() {
    std::vector<std::string> names;
    // A type means a cast. The operand is a unary, so (int)a + b casts only a.
    if (auto type = typeOrName(names)) {
        expect(kTokRightParen, "')' expected");
        ExpressionPtr operand = unary();
        return checked(std::make_unique<CastExpression>(std::move(type), std::move(operand)));
    }
    ExpressionPtr inner =
        names.empty() ? expression(kLowestLevel) : expression(kLowestLevel, nameExpression(std::move(names)));
    expect(kTokRightParen, "')' expected");
    return inner;
}

std::vector<std::string> ExpressionGrammar::qualifiedName() {
    // Reads ns::inner::name into {"ns", "inner", "name"}. Each "::" must be followed by an
    // identifier.
    if (token().code != kTokIdentifier) throw ParserException("identifier expected");
    std::vector<std::string> names{std::string(token().text)};
    lexer_.advance();
    while (token().code == kTokScope) {
        lexer_.advance();
        if (token().code != kTokIdentifier) throw ParserException("identifier expected after '::'");
        names.emplace_back(token().text);
        lexer_.advance();
    }
    return names;
}

std::shared_ptr<const BaseType> ExpressionGrammar::typeOrName(std::vector<std::string>& names) {
    // Returns null with nothing consumed when the next token cannot start a type. Returns null
    // with names filled when it consumed a name that is not a type.
    if (token().code != kTokIdentifier || isKeyword(token().text)) return nullptr;
    std::string word(token().text);
    // struct and register take the next identifier as a tag without asking the context.
    if (word == "struct" || word == "register") {
        lexer_.advance();
        if (token().code != kTokIdentifier) throw ParserException("identifier expected");
        std::string name(token().text);
        lexer_.advance();
        if (word == "struct") return typeSuffixes(std::make_shared<StructType>(std::move(name)));
        return typeSuffixes(std::make_shared<RegisterType>(std::move(name)));
    }

    // A base-type phrase: C base words and at most one type name known to
    // the context, e.g. "unsigned long", "const ns::buffer_t".
    std::string phrase;
    bool hasUserName = false;
    // Example: (const node_t *) first gives the phrase "const". isTypeName("node_t") then adds the
    // name, making it "const node_t". The '*' is not an identifier, so it ends the loop, and
    // typeSuffixes builds a pointer named "const node_t*".
    while (token().code == kTokIdentifier && !isKeyword(token().text)) {
        std::string_view text = token().text;
        if (isBaseTypeWord(text)) {
            if (!phrase.empty()) phrase += ' ';
            phrase += text;
            lexer_.advance();
            continue;
        }
        // A second user name ends the phrase and leaves that token for the caller's expect.
        if (hasUserName) break;
        bool leading = phrase.empty();
        if (leading) {
            std::vector<std::string> qualified = qualifiedName();
            std::string joined = joinNames(qualified);
            // For a leading name the whole joined name is tested. If it is not a type, the
            // consumed parts go back to the caller through names.
            if (!context_.isTypeName(joined)) {
                names = std::move(qualified);  // an expression such as (x + 1)
                return nullptr;
            }
            phrase = joined;
        } else {
            // After base words, only the current token's text is tested. An unknown word ends the
            // phrase without being consumed.
            if (!context_.isTypeName(std::string(text))) break;
            phrase += ' ';
            phrase += joinNames(qualifiedName());
        }
        // A '<' right after a type name is always read as template arguments, never as a
        // comparison.
        if (token().code == kTokLess) phrase += templateArguments();
        while (token().code == kTokScope) {  // nested names after template arguments
            lexer_.advance();
            if (token().code != kTokIdentifier) throw ParserException("identifier expected after '::'");
            phrase += "::";
            phrase += token().text;
            lexer_.advance();
        }
        hasUserName = true;
    }
    if (phrase.empty()) return nullptr;
    // Any user name makes the whole phrase a UserType, so "const node_t" goes to the context as
    // one name. Base words alone give a SimpleType.
    if (hasUserName) return typeSuffixes(std::make_shared<UserType>(std::move(phrase)));
    return typeSuffixes(std::make_shared<SimpleType>(std::move(phrase)));
}

std::string ExpressionGrammar::templateArguments() {
    // Kept as text in the spelling compilers record: ", " between
    // arguments and "> >" for nested closings.
    std::string text;
    int depth = 0;
    // Starts on the '<' and stops right after the token that brings depth back to 0. For example,
    // list<pair<int, char*>> gives "<pair<int, char*> >", because ">>" closes two levels.
    do {
        const Token& t = token();
        switch (t.code) {
            case kTokLess:
                ++depth;
                text += '<';
                break;
            case kTokGreater:
                --depth;
                // A '>' right after another '>' gets a space, matching the "> >" spelling.
                text += text.back() == '>' ? " >" : ">";
                break;
            case kTokShiftRight:
                // The lexer reads ">>" as a single shift token, so it closes two levels at once.
                depth -= 2;
                text += text.back() == '>' ? " > >" : "> >";
                break;
            case kTokComma:
                text += ", ";
                break;
            case kTokEnd:
                throw ParserException("')' expected");
            case kTokIdentifier:
            case kTokDecimal:
            case kTokHex:
                // A space is inserted only between word characters, so "unsigned int" stays two
                // words while "ns::T" stays joined.
                if (!text.empty() &&
                    (std::isalnum(static_cast<unsigned char>(text.back())) || text.back() == '_'))
                    text += ' ';
                text += t.text;
                break;
            case kTokScope:
            case kTokStar:
            case kTokAmpersand:
            case kTokLeftBracket:
            case kTokRightBracket:
                text += t.text;
                break;
            default:
                throw ParserException("')' expected");
        }
        // A closing token with no open level is refused: in A<B>> the ">>" arrives at depth 1 and
        // leaves -1.
        if (depth < 0) throw ParserException("')' expected");
        lexer_.advance();
    } while (depth > 0);
    return text;
}

std::shared_ptr<const BaseType> ExpressionGrammar::typeSuffixes(std::shared_ptr<const BaseType> type) {
    // Suffixes wrap the type built so far, from left to right, so char*[4] is an array of 4
    // pointers to char, named "char*[4]".
    while (true) {
        if (token().code == kTokStar) {
            lexer_.advance();
            type = std::make_shared<PointerType>(std::move(type));
        } else if (token().code == kTokLeftBracket) {
            lexer_.advance();
            // Only an integer literal is allowed as a length, so an empty [] is refused.
            if (!isIntegerToken(token().code)) throw ParserException("int expected");
            std::uint64_t length = convertIntegerLiteral(token().text);
            lexer_.advance();
            expect(kTokRightBracket, "expected ']'");
            type = std::make_shared<ArrayType>(std::move(type), length);
        } else {
            return type;
        }
    }
}

ExpressionPtr ExpressionGrammar::identifierOrKeyword() {
    std::string_view word = token().text;
    if (word == "sizeof") return sizeofExpression();
    if (word == "addressof") return addressofLine();
    return nameExpression(qualifiedName());
}

ExpressionPtr ExpressionGrammar::sizeofExpression() {
    lexer_.advance();
    // Without a parenthesis the operand is a unary, as in sizeof x or sizeof *p.
    if (token().code != kTokLeftParen) return checked(std::make_unique<SizeofExpression>(unary()));
    lexer_.advance();
    std::vector<std::string> names;
    if (auto type = typeOrName(names)) {
        expect(kTokRightParen, "')' expected");
        return std::make_unique<SizeofExpression>(std::move(type));
    }
    ExpressionPtr inner =
        names.empty() ? expression(kLowestLevel) : expression(kLowestLevel, nameExpression(std::move(names)));
    expect(kTokRightParen, "')' expected");
    // Suffixes after the closing parenthesis apply to the operand, so sizeof(s).len sizes the
    // member.
    return checked(std::make_unique<SizeofExpression>(postfix(std::move(inner))));
}

ExpressionPtr ExpressionGrammar::addressofLine() {
    lexer_.advance();
    expect(kTokLeftParen, "'(' expected");
    if (token().code != kTokString) throw ParserException("string expected");
    // The file name is the string token without its quotes, and the line must be an integer
    // literal.
    std::string file(token().text.substr(1, token().text.size() - 2));
    lexer_.advance();
    expect(kTokComma, "',' expected");
    if (!isIntegerToken(token().code)) throw ParserException("int expected");
    auto line = static_cast<std::int64_t>(convertIntegerLiteral(token().text));
    lexer_.advance();
    expect(kTokRightParen, "')' expected");
    return std::make_unique<AddressofLineExpression>(std::move(file), line);
}

}  // namespace orrin
