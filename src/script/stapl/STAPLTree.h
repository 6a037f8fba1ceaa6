// A parsed STAPL program: its actions, data blocks and procedures. Each
// procedure's statements are one flat list with jumps, so GOTO, FOR/NEXT and
// the block statements share one program counter.
#pragma once

#include "debug/target/TargetJTAGInterface.h"
#include "script/stapl/STAPLScanner.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orrin::stapl {

enum class Op : uint8_t {
#define ORRIN_STAPL_OP(name) name,
#include "script/stapl/STAPLOps.def"
};
const char* opName(Op op);

enum class ExprKind : uint8_t {
    Number,   // number
    Bits,     // bit-vector literal
    String,   // text
    Var,      // name (scalar, or a whole array where an array is expected)
    Element,  // name[a]
    Slice,    // name[a..b]
    Whole,    // name[]
    Unary,    // op a
    Binary,   // a op b
    Call,     // op(args): BOOL, INT, CHR$, MAX and the other functions
};

// Where a name lives once checked: the procedure's frame or the data blocks.
enum class Scope : uint8_t { Unresolved, Local, Global };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    ExprKind kind = ExprKind::Number;
    Tok op = Tok::EndOfFile;
    uint32_t line = 0;
    int32_t number = 0;
    std::string text;  // name, string, or function name
    BitVector bits;
    ExprPtr a, b;
    std::vector<ExprPtr> args;
    Scope scope = Scope::Unresolved;
    uint32_t slot = 0;
    bool arrayValue = false;  // set by the check: the value is a whole array
};

struct Statement {
    Op op = Op::Assign;
    uint32_t line = 0;
    std::vector<ExprPtr> args;  // operands; absent optional ones are null
    std::string name;           // variable, procedure, label or export key
    std::vector<std::string> names;
    std::vector<TapState> states;
    int target = -1;  // jump target, label position, procedure index
    // Declarations.
    bool isBoolean = true;
    bool isArray = false;
    uint32_t count = 0;
    Scope scope = Scope::Unresolved;
    uint32_t slot = 0;
    // WAIT: which of the states were given.
    bool hasWaitState = false;
    bool hasEndState = false;
};

struct VariableInfo {
    std::string name;
    bool isBoolean = true;
    bool isArray = false;
    uint32_t count = 0;
    uint32_t line = 0;
};

struct STAPLDataBlock {
    std::string name;
    uint32_t line = 0;
    std::vector<Statement> declarations;
    std::unordered_map<std::string, uint32_t> variables;  // name -> global slot
};

struct STAPLProcedure {
    std::string name;
    uint32_t line = 0;
    std::vector<std::pair<std::string, uint32_t>> uses;  // name and line
    std::vector<Statement> code;
    std::unordered_map<std::string, int> labels;  // label -> position in code
    std::vector<VariableInfo> locals;             // filled by the check
    std::vector<int> usedBlocks;                  // data blocks, in USES order
};

struct STAPLActionProcedure {
    enum class Kind : uint8_t { Required, Optional, Recommended };
    std::string name;
    Kind kind = Kind::Required;
    uint32_t line = 0;
    int procedure = -1;
};

struct STAPLAction {
    std::string name;
    std::string description;
    uint32_t line = 0;
    std::vector<STAPLActionProcedure> procedures;
};

struct STAPLTree {
    std::vector<STAPLAction> actions;
    std::vector<STAPLDataBlock> dataBlocks;
    std::vector<STAPLProcedure> procedures;
    std::unordered_map<std::string, int> dataBlockIndex;
    std::unordered_map<std::string, int> procedureIndex;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<VariableInfo> globals;  // every data block's variables

    const STAPLAction* findAction(const std::string& name) const;
};

}  // namespace orrin::stapl
