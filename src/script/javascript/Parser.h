// Recursive-descent parser for the scripting dialect: statements, function
// declarations and expressions with the first edition's precedence, plus
// ===, !==, switch, do-while, throw and try. It also checks what the grammar
// alone cannot: break/continue targets, labels and return placement.
#pragma once

#include "script/javascript/Node.h"
#include "script/javascript/Scanner.h"

#include <string>
#include <vector>

namespace orrin::js {

class Parser {
public:
    Parser(std::u16string_view source, std::string scriptName, NameTable& names, NodeArena& arena);

    // The whole script as a function node without a name (kind Function,
    // b = first statement).
    Node* parseProgram();

    // Deepest nesting of statements and expressions accepted; deeper input is
    // refused rather than risking the native stack.
    static constexpr int kMaxNesting = 300;

private:
    struct Jump {
        enum Kind { Loop, Switch, Label } kind;
        NameId label = 0;
        bool labelsLoop = false;  // a label directly in front of a loop
    };

    Node* parseSourceElements(int endToken);
    Node* parseStatement();
    Node* parseFunction(bool declaration);
    Node* parseBlock();
    Node* parseVarStatement();
    Node* parseVarDeclarations(bool noIn);
    Node* parseIf();
    Node* parseWhile();
    Node* parseDo();
    Node* parseFor();
    Node* parseBreakContinue(int kind);
    Node* parseReturn();
    Node* parseWith();
    Node* parseSwitch();
    Node* parseTry();
    Node* parseThrow();
    Node* parseLabelled();
    void markLoopLabels(int count);

    Node* parseExpression(bool noIn = false);
    Node* parseAssignment(bool noIn);
    Node* parseConditional(bool noIn);
    Node* parseBinary(int minPrecedence, bool noIn);
    Node* parseUnary();
    Node* parsePostfix();
    Node* parseMember(bool allowCall);
    Node* parsePrimary();
    Node* parseArguments();
    Node* parseArrayInitialiser();
    Node* parseObjectInitialiser();

    int token() const { return scanner_.current().code; }
    int line() const { return scanner_.current().line; }
    void advance() { scanner_.next(); }
    void expect(int code);
    NameId expectIdentifier();
    void endStatement();
    [[noreturn]] void failExpected(const std::string& what);
    std::string describeCurrent() const;
    void checkLeftHandSide(Node* n);
    Node* make(int kind, int line) { return arena_.make(kind, line); }

    // Counts recursion so that hostile nesting gives an error, not a crash.
    struct Nest {
        explicit Nest(Parser& p);
        ~Nest() { --p.nesting_; }
        Parser& p;
    };

    Scanner scanner_;
    NodeArena& arena_;
    NameTable& names_;
    int nesting_ = 0;
    int functionDepth_ = 0;
    std::vector<Jump> jumps_;
    // How many labels stand directly in front of the statement being parsed.
    int pendingLabels_ = 0;
};

}  // namespace orrin::js
