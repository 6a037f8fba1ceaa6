// The syntax tree. A node's kind is a token code (see Token.h); children are
// up to four fixed links plus a sibling link for lists (statements,
// arguments, elements, declarations). Nodes live in a NodeArena for the time
// of one compilation.
#pragma once

#include "script/javascript/NameTable.h"

#include <deque>
#include <string>

namespace orrin::js {

// Node kinds that no token stands for.
namespace node {
inline constexpr int Elision = 0;     // a hole in an array initialiser: [1,,2]
inline constexpr int Block = '{';     // a = first statement
inline constexpr int ExprStmt = ';';  // a = expression, or none for the empty statement
inline constexpr int Label =
    ':';  // name = label, a = statement; in object initialisers name = key, a = value
inline constexpr int Member = '.';  // a = object, name = property
inline constexpr int Index = '[';   // a = object, b = key
inline constexpr int Conditional = '?';
}  // namespace node

struct Node {
    int kind = 0;
    int line = 0;
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    Node* d = nullptr;
    Node* next = nullptr;  // the following node of a list
    double number = 0;
    NameId name = 0;
    bool hasName = false;        // break/continue labels, function names, catch names
    bool isDeclaration = false;  // function declarations (hoisted) against expressions
    std::u16string text;         // string literals
};

class NodeArena {
public:
    Node* make(int kind, int line) {
        Node& n = nodes_.emplace_back();
        n.kind = kind;
        n.line = line;
        return &n;
    }

private:
    std::deque<Node> nodes_;  // deque: growing never moves existing nodes
};

}  // namespace orrin::js
