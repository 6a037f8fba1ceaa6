/*
 * Recursive-descent parser that turns the scanner's tokens into a tree of Nodes allocated from the
 * arena. Children go in the a, b, c and d fields, and sibling lists are linked through next. Each
 * node's kind is either a token code or a node kind. Statements enter through parseStatement;
 * expressions descend from assignment through conditional, binary precedence climbing, unary,
 * postfix and member access down to primary. jumps_ and functionDepth_ let break, continue and
 * return be checked while parsing. Nest and the chain counters bound recursion depth by
 * kMaxNesting.
 */
#include "script/javascript/Parser.h"

#include "script/javascript/Token.h"

#include <cmath>
#include <cstdio>

namespace orrin::js {

namespace {

// A higher value binds tighter, and 0 means "not a binary operator". With noIn set, 'in' also gets
// 0, so a for-loop initialiser stops in front of it. In a + b * c, '+' is 9 and '*' is 10, so b *
// c becomes the right operand.
int binaryPrecedence(int code, bool noIn) {
    switch (code) {
        case tok::LogOr:
            return 1;
        case tok::LogAnd:
            return 2;
        case '|':
            return 3;
        case '^':
            return 4;
        case '&':
            return 5;
        case tok::Eq:
        case tok::Ne:
        case tok::StrictEq:
        case tok::StrictNe:
            return 6;
        case tok::In:
            return noIn ? 0 : 7;
        case '<':
        case '>':
        case tok::Le:
        case tok::Ge:
            return 7;
        case tok::Shl:
        case tok::Shr:
        case tok::UShr:
            return 8;
        case '+':
        case '-':
            return 9;
        case '*':
        case '/':
        case '%':
            return 10;
        default:
            return 0;
    }
}

// Relies on the compound-assignment codes AndAssign through ModAssign being contiguous in tok.
bool isAssignmentOperator(int code) {
    return code == '=' || (code >= tok::AndAssign && code <= tok::ModAssign);
}

// Words that describe a kind of token are shown as they are; operators and
// keywords are quoted.
std::string quotedTokenText(int code) {
    std::string text = tokenText(code);
    if (code == tok::EndOfInput || code == tok::Number || code == tok::Identifier || code == tok::String)
        return text;
    return "'" + text + "'";
}

// The property name that a number key of an object initialiser stands for.
std::u16string numberKey(double value) {
    // Integers below 1e21 in magnitude print with no fraction, and -0 is passed as 0.0 so it
    // prints "0". Other values use %.17g, so 1.5 gives "1.5" and 1e21 gives "1e+21".
    char buffer[32];
    if (value == std::floor(value) && std::fabs(value) < 1e21)
        std::snprintf(buffer, sizeof buffer, "%.0f", value == 0 ? 0.0 : value);
    else
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
    std::string ascii(buffer);
    // Widening each byte to one UTF-16 unit is exact, because snprintf produces only ASCII here.
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

Parser::Nest::Nest(Parser& parser) : p(parser) {
    // Counts one level of parse recursion and stops the parse with an error once the count exceeds
    // kMaxNesting.
    if (++p.nesting_ > kMaxNesting) p.scanner_.fail("statement or expression nested too deeply");
}

Parser::Parser(std::u16string_view source, std::string scriptName, NameTable& names, NodeArena& arena)
    : scanner_(source, std::move(scriptName), names), arena_(arena), names_(names) {}

void Parser::failExpected(const std::string& what) {
    scanner_.fail("expected " + what + ", found " + describeCurrent());
}

std::string Parser::describeCurrent() const {
    return quotedTokenText(token());
}

void Parser::expect(int code) {
    // The message names both tokens; for a missing ')' before ';' it reads "expected ')', found
    // ';'".
    if (token() != code) failExpected(quotedTokenText(code));
    advance();
}

NameId Parser::expectIdentifier() {
    if (token() != tok::Identifier) failExpected(tokenText(tok::Identifier));
    NameId name = scanner_.current().name;
    advance();
    return name;
}

// A statement ends at ';', or without one before '}', at the end of input or
// at a token that starts a new line.
void Parser::endStatement() {
    if (token() == ';') {
        advance();
        return;
    }
    // The '}' and the end of input are left unconsumed, because the enclosing block or program
    // needs to see them.
    if (token() == '}' || token() == tok::EndOfInput || scanner_.current().lineBreakBefore) return;
    failExpected("';'");
}

void Parser::checkLeftHandSide(Node* n) {
    // Only identifiers, o.name and o[key] can be assigned or incremented. The error is reported at
    // the operand's line, not at the current token.
    if (n->kind != tok::Identifier && n->kind != node::Member && n->kind != node::Index)
        scanner_.failAt("only left-hand-side expressions allowed", n->line);
}

Node* Parser::parseProgram() {
    // Loads the first token. The whole script becomes a Function node whose statement list sits in
    // b, the same shape as a function body.
    advance();
    Node* script = make(tok::Function, line());
    script->b = parseSourceElements(tok::EndOfInput);
    return script;
}

Node* Parser::parseSourceElements(int endToken) {
    Node* first = nullptr;
    Node** tail = &first;
    // Statements are appended through a tail pointer, so source order is kept and an empty list
    // returns null. endToken itself is left for the caller to consume.
    while (token() != endToken) {
        if (token() == tok::EndOfInput) failExpected(quotedTokenText(endToken));
        Node* statement = parseStatement();
        *tail = statement;
        tail = &statement->next;
    }
    return first;
}

Node* Parser::parseStatement() {
    Nest nest(*this);
    // A label needs one token of lookahead: an identifier followed by ':'.
    if (token() == tok::Identifier && scanner_.peek().code == ':') return parseLabelled();
    // Labels written directly in front of this statement were counted by parseLabelled. Resetting
    // the count here means only the statement they label sees them: in "a: b: while (x) ..." the
    // loop receives 2.
    int labelsInFront = pendingLabels_;
    pendingLabels_ = 0;
    switch (token()) {
        case '{':
            return parseBlock();
        case tok::Var:
            return parseVarStatement();
        case ';': {
            Node* empty = make(node::ExprStmt, line());
            advance();
            return empty;
        }
        case tok::If:
            return parseIf();
        case tok::While:
        case tok::Do:
        case tok::For: {
            markLoopLabels(labelsInFront);
            // This Loop entry is what unlabelled break and continue inside the body find. It is
            // popped once the loop is parsed.
            jumps_.push_back({Jump::Loop});
            Node* loop = token() == tok::While ? parseWhile() : token() == tok::Do ? parseDo() : parseFor();
            jumps_.pop_back();
            return loop;
        }
        case tok::Break:
        case tok::Continue:
            return parseBreakContinue(token());
        case tok::Return:
            return parseReturn();
        case tok::With:
            return parseWith();
        case tok::Switch:
            return parseSwitch();
        case tok::Try:
            return parseTry();
        case tok::Throw:
            return parseThrow();
        case tok::Function:
            return parseFunction(true);
        default: {
            Node* statement = make(node::ExprStmt, line());
            statement->a = parseExpression();
            endStatement();
            return statement;
        }
    }
}

void Parser::markLoopLabels(int count) {
    // The labels in front of the loop are the topmost count entries of jumps_, because
    // parseLabelled pushed them just before. Flagging them allows a labelled continue to name
    // them.
    for (size_t i = jumps_.size(); count > 0 && i > 0; --i, --count) jumps_[i - 1].labelsLoop = true;
}

Node* Parser::parseLabelled() {
    Node* labelled = make(node::Label, line());
    labelled->name = scanner_.current().name;
    labelled->hasName = true;
    advance();  // the label
    advance();  // ':'
    // While the labelled statement is parsed, a break or continue naming this label can find it.
    jumps_.push_back({Jump::Label, labelled->name});
    ++pendingLabels_;
    labelled->a = parseStatement();
    jumps_.pop_back();
    return labelled;
}

Node* Parser::parseBlock() {
    Node* block = make(node::Block, line());
    expect('{');
    block->a = parseSourceElements('}');
    advance();
    return block;
}

// noIn reaches each initialiser, so "for (var x = a in b)" stops before 'in' and parseFor can
// detect the for-in form. Returns the declarations linked through next.
Node* Parser::parseVarDeclarations(bool noIn) {
    Node* first = nullptr;
    Node** tail = &first;
    for (;;) {
        Node* declaration = make(tok::Identifier, line());
        declaration->name = expectIdentifier();
        if (token() == '=') {
            advance();
            declaration->a = parseAssignment(noIn);
        }
        *tail = declaration;
        tail = &declaration->next;
        if (token() != ',') return first;
        advance();
    }
}

Node* Parser::parseVarStatement() {
    Node* statement = make(tok::Var, line());
    advance();
    statement->a = parseVarDeclarations(false);
    endStatement();
    return statement;
}

Node* Parser::parseIf() {
    Node* statement = make(tok::If, line());
    advance();
    expect('(');
    statement->a = parseExpression();
    expect(')');
    statement->b = parseStatement();
    if (token() == tok::Else) {
        advance();
        statement->c = parseStatement();
    }
    return statement;
}

Node* Parser::parseWhile() {
    Node* loop = make(tok::While, line());
    advance();
    expect('(');
    loop->a = parseExpression();
    expect(')');
    loop->b = parseStatement();
    return loop;
}

Node* Parser::parseDo() {
    Node* loop = make(tok::Do, line());
    advance();
    loop->a = parseStatement();
    expect(tok::While);
    expect('(');
    loop->b = parseExpression();
    expect(')');
    endStatement();
    return loop;
}

Node* Parser::parseFor() {
    // Four shapes are built: ForVarIn, ForVar, ForIn and For. a holds the declarations or
    // initialiser, b the condition or enumerated object, c the update and d the body.
    int forLine = line();
    advance();
    expect('(');
    Node* loop;
    if (token() == tok::Var) {
        advance();
        Node* declarations = parseVarDeclarations(true);
        if (token() == tok::In) {
            // A for-var-in takes exactly one declared variable.
            if (declarations->next) scanner_.fail("too many variables in for-in expression");
            loop = make(tok::ForVarIn, forLine);
            loop->a = declarations;
            advance();
            loop->b = parseExpression();
            expect(')');
            loop->d = parseStatement();
            return loop;
        }
        loop = make(tok::ForVar, forLine);
        // The declarations are wrapped in a Var node, the same shape a var statement has.
        loop->a = make(tok::Var, forLine);
        loop->a->a = declarations;
    } else {
        // noIn leaves 'in' for the check that follows. An empty initialiser stays null.
        Node* init = token() == ';' ? nullptr : parseExpression(true);
        if (init && token() == tok::In) {
            checkLeftHandSide(init);
            loop = make(tok::ForIn, forLine);
            loop->a = init;
            advance();
            loop->b = parseExpression();
            expect(')');
            loop->d = parseStatement();
            return loop;
        }
        loop = make(tok::For, forLine);
        loop->a = init;
    }
    expect(';');
    if (token() != ';') loop->b = parseExpression();
    expect(';');
    if (token() != ')') loop->c = parseExpression();
    expect(')');
    loop->d = parseStatement();
    return loop;
}

Node* Parser::parseBreakContinue(int kind) {
    Node* statement = make(kind, line());
    advance();
    // A label counts only on the same line as the keyword. Otherwise the identifier starts a new
    // statement.
    if (token() == tok::Identifier && !scanner_.current().lineBreakBefore) {
        statement->name = scanner_.current().name;
        statement->hasName = true;
        const Jump* target = nullptr;
        // The search runs from the innermost entry outwards. It cannot cross a function boundary,
        // because parseFunction empties jumps_ for the body.
        for (size_t i = jumps_.size(); i > 0 && !target; --i)
            if (jumps_[i - 1].kind == Jump::Label && jumps_[i - 1].label == statement->name)
                target = &jumps_[i - 1];
        if (!target) scanner_.fail("can't find label");
        if (kind == tok::Continue && !target->labelsLoop)
            scanner_.fail("labeled 'continue' doesn't mark a loop");
        advance();
    } else {
        bool found = false;
        // Without a label, any enclosing loop is enough, and break also accepts an enclosing
        // switch.
        for (const Jump& jump : jumps_)
            if (jump.kind == Jump::Loop || (kind == tok::Break && jump.kind == Jump::Switch)) found = true;
        if (!found)
            scanner_.failAt(kind == tok::Break ? "'break' not in a 'for' or 'while' loop"
                                               : "'continue' not in a 'for' or 'while' loop",
                            statement->line);
    }
    endStatement();
    return statement;
}

Node* Parser::parseReturn() {
    Node* statement = make(tok::Return, line());
    // Fails for return at the top level of the script, where functionDepth_ is 0.
    if (functionDepth_ == 0) scanner_.fail("not in a function");
    advance();
    // The value is omitted at ';', '}', the end of input or a line break, so "return\nx" returns
    // nothing and x becomes the next statement.
    bool hasValue =
        token() != ';' && token() != '}' && token() != tok::EndOfInput && !scanner_.current().lineBreakBefore;
    if (hasValue) statement->a = parseExpression();
    endStatement();
    return statement;
}

Node* Parser::parseWith() {
    Node* statement = make(tok::With, line());
    advance();
    expect('(');
    statement->a = parseExpression();
    expect(')');
    statement->b = parseStatement();
    return statement;
}

Node* Parser::parseSwitch() {
    Node* statement = make(tok::Switch, line());
    advance();
    expect('(');
    statement->a = parseExpression();
    expect(')');
    expect('{');
    // The Switch entry lets an unlabelled break inside the clauses find a target. continue ignores
    // it.
    jumps_.push_back({Jump::Switch});
    Node** tail = &statement->b;
    bool haveDefault = false;
    while (token() != '}') {
        // The clause takes its kind (Case or Default) from the token code. Its test goes in a and
        // its statement list in b, and the clauses are chained from the switch's b.
        Node* clause = make(token(), line());
        if (token() == tok::Case) {
            advance();
            clause->a = parseExpression();
        } else if (token() == tok::Default) {
            if (haveDefault) scanner_.fail("default case already defined");
            haveDefault = true;
            advance();
        } else {
            scanner_.fail("expected 'case' or 'default' but found '" + tokenText(token()) + "'");
        }
        expect(':');
        Node** body = &clause->b;
        while (token() != tok::Case && token() != tok::Default && token() != '}') {
            if (token() == tok::EndOfInput) failExpected("'}'");
            *body = parseStatement();
            body = &(*body)->next;
        }
        *tail = clause;
        tail = &clause->next;
    }
    advance();
    jumps_.pop_back();
    return statement;
}

Node* Parser::parseTry() {
    Node* statement = make(tok::Try, line());
    advance();
    statement->a = parseBlock();
    if (token() == tok::Catch) {
        advance();
        expect('(');
        // The catch variable's name is kept on the try node itself.
        statement->name = expectIdentifier();
        statement->hasName = true;
        expect(')');
        statement->b = parseBlock();
    }
    if (token() == tok::Finally) {
        advance();
        statement->c = parseBlock();
    }
    if (!statement->b && !statement->c) scanner_.fail("'catch' or 'finally' clause expected after 'try'");
    // The kind is rewritten by which blocks exist: a catch only gives TryCatch, a finally only
    // gives TryFinally, and both give TryCatchFinally.
    statement->kind = !statement->c ? tok::TryCatch : !statement->b ? tok::TryFinally : tok::TryCatchFinally;
    return statement;
}

Node* Parser::parseThrow() {
    Node* statement = make(tok::Throw, line());
    advance();
    statement->a = parseExpression();
    endStatement();
    return statement;
}

Node* Parser::parseFunction(bool declaration) {
    Node* function = make(tok::Function, line());
    function->isDeclaration = declaration;
    advance();
    // A declaration must have a name. An unnamed expression is given the name "anonymous" but
    // keeps hasName false.
    if (declaration || token() == tok::Identifier) {
        function->name = expectIdentifier();
        function->hasName = true;
    } else {
        function->name = names_.intern(u"anonymous");
    }
    expect('(');
    Node** tail = &function->a;
    if (token() != ')') {
        for (;;) {
            Node* parameter = make(tok::Identifier, line());
            parameter->name = expectIdentifier();
            *tail = parameter;
            tail = &parameter->next;
            if (token() != ',') break;
            advance();
        }
    }
    expect(')');
    expect('{');
    // Jump targets and labels do not reach into a function body.
    std::vector<Jump> outerJumps;
    // Swapping out jumps_ and pendingLabels_ makes the body start with none. Restoring them
    // afterwards means a break inside a function can never target a loop outside it.
    outerJumps.swap(jumps_);
    int outerLabels = pendingLabels_;
    pendingLabels_ = 0;
    // Marks the body as being inside a function, so return is accepted there.
    ++functionDepth_;
    function->b = parseSourceElements('}');
    --functionDepth_;
    pendingLabels_ = outerLabels;
    jumps_.swap(outerJumps);
    advance();
    return function;
}

Node* Parser::parseExpression(bool noIn) {
    Node* left = parseAssignment(noIn);
    int chained = 0;
    while (token() == ',') {
        // The comma chain is built leftwards, so "a, b, c" becomes ((a, b), c). Each link adds to
        // the depth the compiler will recurse through.
        if (++chained + nesting_ > kMaxNesting) scanner_.fail("statement or expression nested too deeply");
        Node* comma = make(',', line());
        advance();
        comma->a = left;
        comma->b = parseAssignment(noIn);
        left = comma;
    }
    return left;
}

Node* Parser::parseAssignment(bool noIn) {
    Nest nest(*this);
    Node* left = parseConditional(noIn);
    if (!isAssignmentOperator(token())) return left;
    checkLeftHandSide(left);
    Node* assignment = make(token(), line());
    advance();
    assignment->a = left;
    // Right recursion groups a = b = c as a = (b = c). The target is checked only after it has
    // been parsed as a conditional, because it cannot be told apart earlier.
    assignment->b = parseAssignment(noIn);
    return assignment;
}

Node* Parser::parseConditional(bool noIn) {
    Node* test = parseBinary(1, noIn);
    if (token() != '?') return test;
    Nest nest(*this);
    Node* conditional = make(node::Conditional, line());
    advance();
    conditional->a = test;
    // The middle operand, bracketed by '?' and ':', may contain 'in'. The last operand inherits
    // noIn.
    conditional->b = parseAssignment(false);
    expect(':');
    conditional->c = parseAssignment(noIn);
    return conditional;
}

// Precedence climbing: left-associative chains are built in a loop; each
// link counts towards the nesting limit because the compiler walks it
// recursively.
Node* Parser::parseBinary(int minPrecedence, bool noIn) {
    Nest nest(*this);
    Node* left = parseUnary();
    int chained = 0;
    for (;;) {
        int op = token();
        int precedence = binaryPrecedence(op, noIn);
        if (precedence == 0 || precedence < minPrecedence) break;
        if (++chained + nesting_ > kMaxNesting) scanner_.fail("statement or expression nested too deeply");
        Node* binary = make(op, line());
        advance();
        binary->a = left;
        // Raising the minimum by one lets the right operand take only tighter operators, which
        // makes equal operators left-associative. In a - b - c, b is parsed with a minimum of 10
        // and stops at the second '-', so the loop builds (a - b) - c.
        binary->b = parseBinary(precedence + 1, noIn);
        left = binary;
    }
    return left;
}

Node* Parser::parseUnary() {
    int op = token();
    switch (op) {
        case tok::Delete:
        case tok::Void:
        case tok::Typeof:
        case '~':
        case '!':
        case '+':
        case '-':
        case tok::PreInc:
        case tok::PreDec: {
            Nest nest(*this);
            // Unary '+' and '-' get their own kinds, Plus and Negate, so they are not confused
            // with the binary operators.
            int kind = op == '+' ? tok::Plus : op == '-' ? tok::Negate : op;
            Node* unary = make(kind, line());
            advance();
            unary->a = parseUnary();
            if (op == tok::PreInc || op == tok::PreDec) checkLeftHandSide(unary->a);
            return unary;
        }
        default:
            return parsePostfix();
    }
}

Node* Parser::parsePostfix() {
    Node* operand = parseMember(true);
    int op = token();
    // The scanner reports both prefix and postfix ++ and -- as PreInc or PreDec. A same-line token
    // after an operand is turned into PostInc or PostDec here, and a line break leaves it for the
    // next statement.
    if ((op == tok::PreInc || op == tok::PreDec) && !scanner_.current().lineBreakBefore) {
        checkLeftHandSide(operand);
        Node* postfix = make(op == tok::PreInc ? tok::PostInc : tok::PostDec, line());
        advance();
        postfix->a = operand;
        return postfix;
    }
    return operand;
}

Node* Parser::parseMember(bool allowCall) {
    Nest nest(*this);
    Node* n;
    if (token() == tok::New) {
        int newLine = line();
        advance();
        // allowCall is false here, so "new a.b(c)" takes (c) as the constructor's arguments (a
        // NewCall) rather than as a call of a.b. Without parentheses the node is a plain New.
        Node* constructor = parseMember(false);
        if (token() == '(') {
            n = make(tok::NewCall, newLine);
            n->a = constructor;
            n->b = parseArguments();
        } else {
            n = make(tok::New, newLine);
            n->a = constructor;
        }
    } else {
        n = parsePrimary();
    }
    int chained = 0;
    for (;;) {
        int op = token();
        // Member access, indexing and calls chain in a loop, so a.b[c](d) nests left to right,
        // with each link counted towards the depth limit.
        if (op != '.' && op != '[' && !(op == '(' && allowCall)) return n;
        if (++chained + nesting_ > kMaxNesting) scanner_.fail("statement or expression nested too deeply");
        Node* outer = make(op == '(' ? tok::Call : op, line());
        outer->a = n;
        if (op == '.') {
            advance();
            outer->name = expectIdentifier();
        } else if (op == '[') {
            advance();
            outer->b = parseExpression();
            expect(']');
            // o["name"] is o.name: the named form is the faster one.
            if (outer->b->kind == tok::String) {
                outer->kind = node::Member;
                outer->name = names_.intern(outer->b->text);
                outer->b = nullptr;
            }
        } else {
            outer->b = parseArguments();
        }
        n = outer;
    }
}

// '(' arguments ')': the first argument, linked through `next`.
Node* Parser::parseArguments() {
    expect('(');
    Node* first = nullptr;
    Node** tail = &first;
    if (token() != ')') {
        for (;;) {
            Node* argument = parseAssignment(false);
            *tail = argument;
            tail = &argument->next;
            if (token() != ',') break;
            advance();
        }
    }
    expect(')');
    return first;
}

Node* Parser::parsePrimary() {
    // Cases that return early have already consumed their tokens. The others fall through to the
    // shared advance.
    const Token& t = scanner_.current();
    Node* n;
    switch (t.code) {
        case tok::This:
        case tok::True:
        case tok::False:
        case tok::Null:
            n = make(t.code, t.line);
            break;
        case tok::Identifier:
            n = make(tok::Identifier, t.line);
            n->name = t.name;
            break;
        case tok::Number: {
            double v = t.number;
            bool small = v == 0 || v == 1 || v == 2 || v == 3;
            // 0, 1, 2 and 3 get the dedicated kinds Int0 + v: 2 becomes Int0 + 2, while 2.5 stays
            // a Number. The value is stored either way.
            n = make(small ? tok::Int0 + int(v) : tok::Number, t.line);
            n->number = v;
            break;
        }
        case tok::String:
            n = make(tok::String, t.line);
            n->text = t.text;
            break;
        case '(': {
            advance();
            Node* inner = parseExpression();
            expect(')');
            // Parentheses leave no node of their own, so (a) = 1 passes checkLeftHandSide like a =
            // 1.
            return inner;
        }
        case '[':
            return parseArrayInitialiser();
        case '{':
            return parseObjectInitialiser();
        case tok::Function:
            return parseFunction(false);
        default:
            scanner_.fail("expected an expression, found " + describeCurrent());
    }
    advance();
    return n;
}

Node* Parser::parseArrayInitialiser() {
    Node* array = make(tok::ArrayInit, line());
    advance();
    Node** tail = &array->a;
    for (;;) {
        if (token() == ']') break;
        Node* element;
        // A ',' with no element before it becomes an Elision node. A comma after an element is
        // only a separator, so [1,,2] gives 1, Elision, 2 and [1,] gives one element.
        if (token() == ',') {
            element = make(node::Elision, line());
            advance();
        } else {
            element = parseAssignment(false);
            if (token() == ',')
                advance();
            else if (token() != ']')
                scanner_.fail("']' or ',' expected, found " + describeCurrent());
        }
        *tail = element;
        tail = &element->next;
    }
    advance();
    return array;
}

Node* Parser::parseObjectInitialiser() {
    Node* object = make(tok::ObjectInit, line());
    advance();
    Node** tail = &object->a;
    if (token() != '}') {
        for (;;) {
            const Token& key = scanner_.current();
            Node* property = make(node::Label, key.line);
            // Each property becomes a Label node with the key as its name and the value in a.
            // Number keys are converted through numberKey, so {1: x} and {"1": x} get the same
            // name.
            if (key.code == tok::Identifier)
                property->name = key.name;
            else if (key.code == tok::String)
                property->name = names_.intern(key.text);
            else if (key.code == tok::Number)
                property->name = names_.intern(numberKey(key.number));
            else
                scanner_.fail("number, string, or identifier expected in object initialiser");
            advance();
            expect(':');
            property->a = parseAssignment(false);
            *tail = property;
            tail = &property->next;
            if (token() != ',') break;
            advance();
        }
    }
    expect('}');
    return object;
}

}  // namespace orrin::js
