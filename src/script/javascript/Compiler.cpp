/*
 * Compiles JavaScript source into bytecode, one FunctionCode per function. Compiler::compile
 * parses the source and hands the program node to a FunctionCompiler, which compiles each nested
 * function through a child compiler whose parent is itself. Each FunctionCompiler first registers
 * parameters and the hoisted `var` and function declarations, then emits a prologue and the
 * statements, resolving every name to an argument, local, outer-function slot, global or run-time
 * lookup. Jumps go through labels that are back-patched when placed, and constants are
 * deduplicated per function. A stack of Control records lets break, continue and return emit
 * cleanup and copies of finally blocks before jumping.
 */
#include "script/javascript/Compiler.h"

#include "script/javascript/ESSyntaxError.h"
#include "script/javascript/Node.h"
#include "script/javascript/Parser.h"
#include "script/javascript/StackDepth.h"
#include "script/javascript/Token.h"
#include "script/javascript/Utf16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace orrin::js {

namespace {

// Where a name lives, as seen from the function being compiled.
struct Ref {
    // Global and Dynamic names are reached by name at run time, Dynamic ones only where a `with`
    // may intervene; the other kinds address a slot directly.
    enum Kind { Global, Argument, Local, OuterArgument, OuterLocal, Dynamic } kind = Global;
    int index = 0;  // slot, or name constant for Global and Dynamic
    int depth = 0;  // outer forms: how many functions out
};

// An enclosing statement that a jump out of it must pass: loops, switch and
// labels are targets; `with`, try and finally need code on the way out.
struct Control {
    // Loop and ForIn accept continue. Switch takes an unlabelled break, and Label only a labelled
    // one. ForIn keeps an enumerator on the stack that a break out of it must drop.
    enum Kind { Loop, ForIn, Switch, Label, With, Try, Finally };
    explicit Control(Kind k, std::vector<NameId> l = {}, int onBreak = -1, int onContinue = -1)
        : kind(k), labels(std::move(l)), breakLabel(onBreak), continueLabel(onContinue) {}
    Kind kind;
    std::vector<NameId> labels;
    // Compiler label ids for the jump targets, -1 where the control has none.
    int breakLabel;
    int continueLabel;
    // Set only for Finally, together with the catch and `with` depths at the try, so that an
    // inlined copy of the block compiles in the scope of the try.
    Node* finallyBlock = nullptr;
    size_t catchScopeDepth = 0;
    int withDepth = 0;
};

// A catch variable and the local slot holding it; these are searched innermost first, before
// parameters and locals.
struct CatchBinding {
    NameId name;
    int slot;
};

// State common to every FunctionCompiler of one script: the name table, the interned names for
// `arguments`, `eval` and temporary slots, and whether the script keeps its completion value.
struct Shared {
    std::string scriptName;
    NameTable& names;
    NameId argumentsName;
    NameId evalName;
    NameId tempName;
    bool completionValue = false;
};

// Depth 0 is the script itself. Outer variable references encode their depth in one byte, and this
// limit keeps that depth in range.
constexpr int kMaxFunctionNesting = 255;

// The instruction for each kind of variable reference, for reading or writing.
struct RefOps {
    // One opcode per Ref kind, so access() serves both loads and stores with a single switch.
    Op global, argument, local, outerArgument, outerLocal, dynamic;
};
constexpr RefOps kLoadOps{Op::GETG, Op::GETA, Op::GETL, Op::GETAM, Op::GETLM, Op::GETW};
constexpr RefOps kStoreOps{Op::PUTG, Op::PUTA, Op::PUTL, Op::PUTAM, Op::PUTLM, Op::PUTW};

// Compiles one function body, or the script when it has no parent; compile() is the entry point
// and returns the finished code.
class FunctionCompiler {
public:
    FunctionCompiler(Shared& shared, FunctionCompiler* parent, Node* function)
        : shared_(shared), parent_(parent), fn_(function), code_(std::make_shared<FunctionCode>()) {
        depth_ = parent ? parent->depth_ + 1 : 0;
        // When any enclosing function compiles this one inside a `with`, or is itself so nested,
        // names not found here must be looked up by name at run time.
        outerWith_ = parent && (parent->withDepth_ > 0 || parent->outerWith_);
    }

    std::shared_ptr<FunctionCode> compile();

private:
    // --- errors -------------------------------------------------------------
    [[noreturn]] void fail(const std::string& message) const {
        // Errors report line_, the line of the statement or expression being compiled.
        throw ESSyntaxError(message, shared_.scriptName, line_);
    }
    [[noreturn]] void internalError(const std::string& what) const { fail("compiler error: " + what); }

    // --- emission -----------------------------------------------------------
    void byte(int b) {
        // Every byte records the current line, so code and lines stay parallel arrays of the same
        // length.
        code_->code.push_back(uint8_t(b));
        code_->lines.push_back(uint32_t(line_));
    }
    void u16(int v) {
        // Operands are little-endian: 0x1234 is written as 0x34 and then 0x12.
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
    void op(Op o) { byte(int(o)); }
    void op16(Op o, int operand) {
        op(o);
        u16(operand);
    }
    int here() const { return int(code_->code.size()); }
    // Labels are indices into labels_ and start unplaced, with target -1.
    int newLabel() {
        labels_.push_back({});
        return int(labels_.size()) - 1;
    }
    void place(int label);
    void jump(Op o, int label);
    void patch(int at, int target);

    // --- constants ----------------------------------------------------------
    int addConstant(Constant c);
    int numberConstant(double v);
    int stringConstant(const std::u16string& text);
    int keyConstant(NameId name);
    int nameConstant(NameId name);

    // --- names and slots ----------------------------------------------------
    void declareParameters();
    void collectDeclarations(Node* statements);
    void collectDeclaration(Node* statement);
    int addLocal(NameId name);
    int allocTemp();
    // Freed temporaries are reused last-in first-out by allocTemp.
    void freeTemp(int slot) { freeTemps_.push_back(slot); }
    bool findOwn(NameId name, Ref& ref) const;
    Ref resolve(NameId name);
    void load(const Ref& r);
    void store(const Ref& r);
    void access(const Ref& r, const RefOps& ops);
    void callRef(const Ref& r, int argc);
    void updateRef(const Ref& r, bool increment);

    // --- statements ---------------------------------------------------------
    void prologue();
    void statements(Node* first);
    void statement(Node* n);
    void varDeclarations(Node* first);
    void ifStatement(Node* n);
    void whileStatement(Node* n);
    void doStatement(Node* n);
    void forStatement(Node* n);
    void forInStatement(Node* n);
    void breakContinue(Node* n);
    void returnStatement(Node* n);
    void withStatement(Node* n);
    void switchStatement(Node* n);
    void labelStatement(Node* n);
    void tryStatement(Node* n);
    void leave(size_t keep);
    void inlineFinally(size_t index);
    // Hands the labels gathered by labelStatement to the loop or switch being compiled, and clears
    // them so that later statements do not inherit them.
    std::vector<NameId> takeLabels() { return std::exchange(pendingLabels_, {}); }

    // --- expressions --------------------------------------------------------
    void expr(Node* n);
    void effect(Node* n);
    void branch(Node* n, bool whenTrue, int label);
    void number(double v);
    void assign(Node* n, bool wantValue);
    void update(Node* n, bool wantValue);
    void storeTop(Node* target);
    void call(Node* n);
    int arguments(Node* first);
    void unary(Node* n);
    void binary(Node* n);
    void function(Node* n);

    // A target of -1 means not yet placed; patches holds the operand offsets of forward jumps
    // waiting for it.
    struct LabelData {
        int target = -1;
        std::vector<int> patches;
    };

    Shared& shared_;
    FunctionCompiler* parent_;
    Node* fn_;
    std::shared_ptr<FunctionCode> code_;
    int depth_ = 0;
    bool outerWith_ = false;
    // Counts the `with` statements of this function enclosing the current code; while it is
    // nonzero, resolve() returns Dynamic references.
    int withDepth_ = 0;
    int line_ = 0;
    int completionSlot_ = -1;  // script code keeping its completion value
    // Maps each parameter name to its last index, so function (a, a) binds a to index 1.
    std::unordered_map<NameId, int> parameters_;
    std::unordered_map<NameId, int> locals_;
    // Function declarations in source order, compiled and bound in the prologue.
    std::vector<Node*> hoisted_;
    std::vector<CatchBinding> catchScopes_;
    std::vector<Control> controls_;
    std::vector<NameId> pendingLabels_;
    std::vector<int> freeTemps_;
    std::vector<LabelData> labels_;
    // Keyed by the double's bit pattern, so 0 and -0 get separate constants.
    std::unordered_map<uint64_t, int> numberConstants_;
    // Also receives the texts registered by keyConstant, so a later literal with the same text
    // reuses that constant.
    std::unordered_map<std::u16string, int> stringConstants_;
    std::unordered_map<NameId, int> keyConstants_;
    std::unordered_map<NameId, int> nameConstants_;
};

// ---------------------------------------------------------------------------
// Emission

void FunctionCompiler::patch(int at, int target) {
    // Jump targets are 16-bit, so a label placed beyond offset 0xFFFF cannot be reached and
    // compiling fails.
    if (target > 0xFFFF) fail("patch constant too large");
    code_->code[at] = uint8_t(target & 0xFF);
    code_->code[at + 1] = uint8_t(target >> 8);
}

void FunctionCompiler::place(int label) {
    LabelData& l = labels_[label];
    l.target = here();
    // Fills in the forward jumps waiting on this label; jumps emitted after placing are patched at
    // once by jump().
    for (int at : l.patches) patch(at, l.target);
    l.patches.clear();
}

// Jumps to a placed label are written at once; forward jumps get a
// placeholder that place() fills in.
void FunctionCompiler::jump(Op o, int label) {
    op(o);
    LabelData& l = labels_[label];
    if (l.target >= 0) {
        int at = here();
        u16(0);
        patch(at, l.target);
    } else {
        l.patches.push_back(here());
        u16(0);
    }
}

// ---------------------------------------------------------------------------
// Constants

int FunctionCompiler::addConstant(Constant c) {
    // The check runs before the push, so indices run from 0 to 0xFFFF, the range of a 16-bit
    // operand.
    if (code_->constants.size() > 0xFFFF) fail("too many constants in one function");
    code_->constants.push_back(std::move(c));
    return int(code_->constants.size()) - 1;
}

int FunctionCompiler::numberConstant(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    auto found = numberConstants_.find(bits);
    if (found != numberConstants_.end()) return found->second;
    Constant c;
    c.kind = Constant::Kind::Number;
    c.number = v;
    return numberConstants_[bits] = addConstant(std::move(c));
}

int FunctionCompiler::stringConstant(const std::u16string& text) {
    auto found = stringConstants_.find(text);
    if (found != stringConstants_.end()) return found->second;
    Constant c;
    c.kind = Constant::Kind::String;
    c.text = text;
    constexpr size_t kLongestInternedString = 64;
    // Strings of up to 64 code units are also interned in the shared name table; longer ones keep
    // only their text.
    if (text.size() <= kLongestInternedString) {
        c.interned = true;
        c.name = shared_.names.intern(text);
    }
    return stringConstants_[text] = addConstant(std::move(c));
}

// A property name pushed as a string key (compound assignment, ++ and
// delete on o.name).
int FunctionCompiler::keyConstant(NameId name) {
    auto found = keyConstants_.find(name);
    if (found != keyConstants_.end()) return found->second;
    Constant c;
    c.kind = Constant::Kind::String;
    c.interned = true;
    c.name = name;
    c.text = shared_.names.text(name);
    int index = addConstant(std::move(c));
    stringConstants_.emplace(shared_.names.text(name), index);
    return keyConstants_[name] = index;
}

// Name constants carry property names for GETF, PUTF, CALLF and INITF, and variable names for
// global and dynamic access.
int FunctionCompiler::nameConstant(NameId name) {
    auto found = nameConstants_.find(name);
    if (found != nameConstants_.end()) return found->second;
    Constant c;
    c.kind = Constant::Kind::Name;
    c.name = name;
    return nameConstants_[name] = addConstant(std::move(c));
}

// ---------------------------------------------------------------------------
// Names

int FunctionCompiler::addLocal(NameId name) {
    // Temporaries and catch variables share this slot space with declared locals.
    if (code_->localNames.size() >= 0xFFFF) fail("too many variables in one function");
    code_->localNames.push_back(name);
    return int(code_->localNames.size()) - 1;
}

int FunctionCompiler::allocTemp() {
    if (!freeTemps_.empty()) {
        int slot = freeTemps_.back();
        freeTemps_.pop_back();
        return slot;
    }
    // A new temporary is added as a local under the shared temp name only when no freed one is
    // left.
    return addLocal(shared_.tempName);
}

void FunctionCompiler::declareParameters() {
    for (Node* p = fn_->a; p; p = p->next) {
        if (code_->parameterNames.size() >= 0xFFFF) fail("too many parameters");
        // A repeated parameter name refers to the last one.
        parameters_[p->name] = int(code_->parameterNames.size());
        code_->parameterNames.push_back(p->name);
    }
}

// Finds the `var`s and function declarations of a body, without entering
// nested functions. In global code they are properties of the global object.
void FunctionCompiler::collectDeclarations(Node* first) {
    for (Node* n = first; n; n = n->next) collectDeclaration(n);
}

void FunctionCompiler::collectDeclaration(Node* n) {
    if (!n) return;
    auto declare = [this](NameId name) {
        // In script code each name is recorded once, in first-seen order, and gets no slot.
        if (code_->isScript) {
            auto& globals = code_->globalVariableNames;
            if (std::find(globals.begin(), globals.end(), name) == globals.end()) globals.push_back(name);
            return;
        }
        // A `var` repeating a parameter or an earlier `var` reuses the existing binding.
        if (parameters_.count(name) || locals_.count(name)) return;
        locals_[name] = addLocal(name);
        // `var arguments` names the arguments object; it does not replace it.
        if (name == shared_.argumentsName) code_->argumentsLocal = locals_[name];
    };
    switch (n->kind) {
        case tok::Var:
            for (Node* d = n->a; d; d = d->next) declare(d->name);
            break;
        case tok::Function:
            // Only declarations are hoisted; function expressions are left to the expression
            // compiler.
            if (n->isDeclaration) {
                declare(n->name);
                hoisted_.push_back(n);
            }
            break;
        case node::Block:
            collectDeclarations(n->a);
            break;
        case tok::If:
            collectDeclaration(n->b);
            collectDeclaration(n->c);
            break;
        case tok::While:
        case tok::With:
            collectDeclaration(n->b);
            break;
        case tok::Do:
            collectDeclaration(n->a);
            break;
        case tok::For:
        case tok::ForIn:
            collectDeclaration(n->d);
            break;
        case tok::ForVar:
            collectDeclaration(n->a);
            collectDeclaration(n->d);
            break;
        case tok::ForVarIn:
            // The ForVarIn target is the declarator itself; its initialiser is compiled later by
            // forInStatement.
            declare(n->a->name);
            collectDeclaration(n->d);
            break;
        case node::Label:
            collectDeclaration(n->a);
            break;
        case tok::Switch:
            // Each clause body is scanned, whether it is a case or a default clause.
            for (Node* clause = n->b; clause; clause = clause->next) collectDeclarations(clause->b);
            break;
        case tok::TryCatch:
        case tok::TryFinally:
        case tok::TryCatchFinally:
            collectDeclaration(n->a);
            collectDeclaration(n->b);
            collectDeclaration(n->c);
            break;
        default:
            break;
    }
}

bool FunctionCompiler::findOwn(NameId name, Ref& ref) const {
    // Catch variables are checked innermost first, so a catch variable shadows a parameter or
    // local of the same name.
    for (size_t i = catchScopes_.size(); i > 0; --i) {
        if (catchScopes_[i - 1].name == name) {
            ref = {Ref::Local, catchScopes_[i - 1].slot, 0};
            return true;
        }
    }
    if (auto p = parameters_.find(name); p != parameters_.end()) {
        ref = {Ref::Argument, p->second, 0};
        return true;
    }
    if (auto l = locals_.find(name); l != locals_.end()) {
        ref = {Ref::Local, l->second, 0};
        return true;
    }
    return false;
}

// For example, in function f(x) { return function () { return x; }; }, the inner function does not
// find x itself. f finds it as argument 0, so the result is OuterArgument with depth 1 and index
// 0, and f is marked as having captured variables.
Ref FunctionCompiler::resolve(NameId name) {
    Ref ref;
    // Inside `with` any name may belong to the object: look it up by name at
    // run time. A function defined inside `with` still knows its own names.
    if (withDepth_ == 0 && findOwn(name, ref)) return ref;
    // The first use of `arguments` in a function adds a local for it on demand. Inside `with` the
    // slot is still created, but the reference stays dynamic.
    if (name == shared_.argumentsName && !code_->isScript && !locals_.count(name) &&
        !parameters_.count(name)) {
        int slot = addLocal(name);
        locals_[name] = slot;
        code_->argumentsLocal = slot;
        if (withDepth_ == 0) return {Ref::Local, slot, 0};
    }
    // Inside this function's own `with`, nothing is resolved statically. Under an outer `with`,
    // only names that findOwn did not already find become dynamic, and outer functions are not
    // searched.
    if (withDepth_ > 0 || outerWith_) return {Ref::Dynamic, nameConstant(name), 0};
    int depth = 1;
    for (FunctionCompiler* outer = parent_; outer; outer = outer->parent_, ++depth) {
        if (outer->findOwn(name, ref)) {
            // Marks the outer function's code as having slots that a nested function reads or
            // writes.
            outer->code_->hasCapturedVariables = true;
            ref.kind = ref.kind == Ref::Argument ? Ref::OuterArgument : Ref::OuterLocal;
            ref.depth = depth;
            return ref;
        }
    }
    // Names found nowhere are accessed as globals through a name constant.
    return {Ref::Global, nameConstant(name), 0};
}

void FunctionCompiler::access(const Ref& r, const RefOps& ops) {
    switch (r.kind) {
        case Ref::Global:
            op16(ops.global, r.index);
            break;
        case Ref::Argument:
            op16(ops.argument, r.index);
            break;
        case Ref::Local:
            op16(ops.local, r.index);
            break;
        case Ref::OuterArgument:
        case Ref::OuterLocal:
            // The outer forms are written as the opcode, one depth byte and a 16-bit slot.
            op(r.kind == Ref::OuterArgument ? ops.outerArgument : ops.outerLocal);
            byte(r.depth);
            u16(r.index);
            break;
        case Ref::Dynamic:
            op16(ops.dynamic, r.index);
            break;
    }
}

void FunctionCompiler::load(const Ref& r) {
    access(r, kLoadOps);
}

void FunctionCompiler::store(const Ref& r) {
    access(r, kStoreOps);
}

void FunctionCompiler::callRef(const Ref& r, int argc) {
    switch (r.kind) {
        case Ref::Global:
            op16(Op::CALLG, r.index);
            break;
        case Ref::Argument:
            op16(Op::CALLA, r.index);
            break;
        case Ref::Local:
            op16(Op::CALLL, r.index);
            break;
        case Ref::OuterArgument:
        case Ref::OuterLocal:
            op(r.kind == Ref::OuterArgument ? Op::CALLAM : Op::CALLLM);
            byte(r.depth);
            u16(r.index);
            break;
        case Ref::Dynamic:
            op16(Op::CALLW, r.index);
            break;
    }
    // The argument count follows as one byte; arguments() caps it at 255.
    byte(argc);
}

// Increments or decrements a variable in place (statement form).
void FunctionCompiler::updateRef(const Ref& r, bool increment) {
    switch (r.kind) {
        case Ref::Global:
            op16(increment ? Op::INCG : Op::DECG, r.index);
            break;
        case Ref::Argument:
            op16(increment ? Op::INCA : Op::DECA, r.index);
            break;
        case Ref::Local:
            op16(increment ? Op::INCL : Op::DECL, r.index);
            break;
        case Ref::OuterArgument:
            op(increment ? Op::INCM : Op::DECAM);
            byte(r.depth);
            u16(r.index);
            break;
        case Ref::OuterLocal:
            op(increment ? Op::INCLM : Op::DECLM);
            byte(r.depth);
            u16(r.index);
            break;
        // Dynamic names have no in-place update opcode, so the value is loaded, stepped and stored
        // back by name.
        case Ref::Dynamic:
            load(r);
            op(increment ? Op::INC : Op::DEC);
            store(r);
            break;
    }
}

// ---------------------------------------------------------------------------
// Functions

std::shared_ptr<FunctionCode> FunctionCompiler::compile() {
    if (depth_ > kMaxFunctionNesting) fail("functions nested too deeply");
    // Only the root compiler, which has no parent, compiles script code.
    code_->isScript = parent_ == nullptr;
    code_->firstLine = code_->isScript ? 1 : fn_->line;
    line_ = fn_->line;
    code_->name = code_->isScript ? utf8ToUtf16(shared_.scriptName) : shared_.names.text(fn_->name);
    declareParameters();
    collectDeclarations(fn_->b);
    // The completion slot receives each expression statement's value, and the end of the script
    // returns it with RET instead of RETU.
    if (code_->isScript && shared_.completionValue) completionSlot_ = addLocal(shared_.tempName);
    prologue();
    statements(fn_->b);
    if (completionSlot_ >= 0) {
        op16(Op::GETL, completionSlot_);
        op(Op::RET);
    } else {
        op(Op::RETU);
    }
    // Every forward jump must have met its place(); any patch still pending is a compiler error.
    for (const LabelData& l : labels_)
        if (!l.patches.empty()) internalError("jump to a label that was never placed");
    // computeMaxStack walks the finished code, and any problem it reports becomes a compiler
    // error.
    code_->maxStack = computeMaxStack(*code_, [this](const std::string& what) { internalError(what); });
    return code_;
}

void FunctionCompiler::prologue() {
    // A named function expression sees its own name, unless the body
    // declares that name itself.
    if (!code_->isScript && !fn_->isDeclaration && fn_->hasName && !parameters_.count(fn_->name) &&
        !locals_.count(fn_->name)) {
        int slot = addLocal(fn_->name);
        locals_[fn_->name] = slot;
        // CALLEE pushes the function being run, which is stored into a new local under its name.
        op(Op::CALLEE);
        op16(Op::PUTL, slot);
    }
    // Function declarations are bound before the first statement runs; a
    // later declaration of the same name wins.
    for (Node* declaration : hoisted_) {
        // The line is set to the declaration's line so that its closure code is attributed to it.
        line_ = declaration->line;
        function(declaration);
        // In script code the declaration is stored as a global property by name; in a function it
        // goes to its resolved slot.
        store(code_->isScript ? Ref{Ref::Global, nameConstant(declaration->name), 0}
                              : resolve(declaration->name));
    }
}

void FunctionCompiler::function(Node* n) {
    // The nested compiler has this one as parent, so its names can resolve to this function's
    // slots. At run time CLOSURE builds the function from the Function constant.
    FunctionCompiler inner(shared_, this, n);
    Constant c;
    c.kind = Constant::Kind::Function;
    c.function = inner.compile();
    op16(Op::CLOSURE, addConstant(std::move(c)));
}

// ---------------------------------------------------------------------------
// Statements

void FunctionCompiler::statements(Node* first) {
    for (Node* n = first; n; n = n->next) statement(n);
}

void FunctionCompiler::statement(Node* n) {
    line_ = n->line;
    switch (n->kind) {
        case node::Block:
            statements(n->a);
            break;
        case tok::Var:
            varDeclarations(n->a);
            break;
        case node::ExprStmt:
            // With completion tracking, `1; 2;` stores 1 and then 2 in the slot, so the script
            // returns 2.
            if (n->a && completionSlot_ >= 0) {
                expr(n->a);
                op16(Op::PUTL, completionSlot_);
            } else if (n->a) {
                effect(n->a);
            }
            break;
        case tok::If:
            ifStatement(n);
            break;
        case tok::While:
            whileStatement(n);
            break;
        case tok::Do:
            doStatement(n);
            break;
        case tok::For:
        case tok::ForVar:
            forStatement(n);
            break;
        case tok::ForIn:
        case tok::ForVarIn:
            forInStatement(n);
            break;
        case tok::Break:
        case tok::Continue:
            breakContinue(n);
            break;
        case tok::Return:
            returnStatement(n);
            break;
        case tok::With:
            withStatement(n);
            break;
        case tok::Switch:
            switchStatement(n);
            break;
        case node::Label:
            labelStatement(n);
            break;
        case tok::Throw:
            expr(n->a);
            op(Op::THROW);
            break;
        case tok::TryCatch:
        case tok::TryFinally:
        case tok::TryCatchFinally:
            tryStatement(n);
            break;
        case tok::Function:
            break;  // bound in the prologue
        default:
            internalError("unexpected statement " + tokenText(n->kind));
    }
}

void FunctionCompiler::varDeclarations(Node* first) {
    for (Node* d = first; d; d = d->next) {
        // A declarator without an initialiser emits nothing, since collectDeclarations already
        // created its binding.
        if (!d->a) continue;
        line_ = d->line;
        // In script code outside `with`, an initialised `var` is written as a global property by
        // name.
        Ref target = code_->isScript && withDepth_ == 0 ? Ref{Ref::Global, nameConstant(d->name), 0}
                                                        : resolve(d->name);
        expr(d->a);
        store(target);
    }
}

void FunctionCompiler::ifStatement(Node* n) {
    int elseLabel = newLabel();
    branch(n->a, false, elseLabel);
    statement(n->b);
    if (n->c) {
        int endLabel = newLabel();
        jump(Op::J, endLabel);
        place(elseLabel);
        statement(n->c);
        place(endLabel);
    } else {
        place(elseLabel);
    }
}

// Loops test at the bottom: one jump per iteration.
void FunctionCompiler::whileStatement(Node* n) {
    int body = newLabel(), test = newLabel(), exit = newLabel();
    // A break goes to exit; a continue goes to the test at the bottom.
    controls_.emplace_back(Control::Loop, takeLabels(), exit, test);
    // branch() treats True and Int1 to Int3 as always true, so the entry jump to the test is
    // skipped and the test compiles to a plain jump back. The layout is J test; body; test:
    // condition JT body; exit.
    bool alwaysTrue = n->a->kind == tok::True || (n->a->kind >= tok::Int1 && n->a->kind <= tok::Int3);
    if (!alwaysTrue) jump(Op::J, test);
    place(body);
    statement(n->b);
    place(test);
    line_ = n->line;
    branch(n->a, true, body);
    controls_.pop_back();
    place(exit);
}

void FunctionCompiler::doStatement(Node* n) {
    int body = newLabel(), test = newLabel(), exit = newLabel();
    // The body runs first; continue goes to the test that follows it.
    controls_.emplace_back(Control::Loop, takeLabels(), exit, test);
    place(body);
    statement(n->a);
    place(test);
    line_ = n->b->line;
    branch(n->b, true, body);
    controls_.pop_back();
    place(exit);
}

void FunctionCompiler::forStatement(Node* n) {
    std::vector<NameId> labels = takeLabels();
    // The initialiser runs once before the loop; for ForVar, n->a is the `var` node whose child
    // list holds the declarators.
    if (n->kind == tok::ForVar)
        varDeclarations(n->a->a);
    else if (n->a)
        effect(n->a);
    int body = newLabel(), next = newLabel(), test = newLabel(), exit = newLabel();
    // Continue targets next, so the update expression still runs before the test.
    controls_.emplace_back(Control::Loop, std::move(labels), exit, next);
    jump(Op::J, test);
    place(body);
    statement(n->d);
    place(next);
    line_ = n->line;
    if (n->c) effect(n->c);
    place(test);
    // A loop with no condition jumps back to the body unconditionally.
    if (n->b)
        branch(n->b, true, body);
    else
        jump(Op::J, body);
    controls_.pop_back();
    place(exit);
}

void FunctionCompiler::forInStatement(Node* n) {
    std::vector<NameId> labels = takeLabels();
    Node* target = n->a;
    if (n->kind == tok::ForVarIn) {
        Node* declaration = n->a;
        varDeclarations(declaration);
        target = declaration;  // an Identifier node naming the variable
    }
    line_ = n->line;
    expr(n->b);
    // ENUM replaces the object with an enumerator that stays on the stack while the loop runs.
    op(Op::ENUM);
    int next = newLabel(), exit = newLabel();
    place(next);
    // NEXT jumps to exit when enumeration has ended; otherwise the value it leaves on top is
    // assigned to the target by storeTop.
    jump(Op::NEXT, exit);
    storeTop(target);
    // The ForIn control covers only the body, whose continue goes back to NEXT.
    controls_.emplace_back(Control::ForIn, std::move(labels), exit, next);
    statement(n->d);
    controls_.pop_back();
    jump(Op::J, next);
    place(exit);
}

// Emits what leaving every control above index `keep` needs: end `with`
// scopes, remove exception handlers, run finally blocks and drop for-in
// enumerators.
void FunctionCompiler::leave(size_t keep) {
    // Controls are left innermost first, so nested finally blocks run in the right order.
    for (size_t i = controls_.size(); i > keep; --i) {
        switch (controls_[i - 1].kind) {
            case Control::With:
                op(Op::ENDWITH);
                break;
            case Control::Try:
                op(Op::ENDTRY);
                break;
            case Control::Finally:
                // The handler is removed before the copy runs, so an exception thrown by the copy
                // is not caught by the same finally again.
                op(Op::ENDTRY);
                inlineFinally(i - 1);
                break;
            case Control::ForIn:
                // Drops the enumerator that a for-in keeps on the stack.
                op(Op::DROP);
                break;
            default:
                break;
        }
    }
}

// Compiles a copy of a finally block on a way out of its try block, in the
// scope that the block itself sits in.
void FunctionCompiler::inlineFinally(size_t index) {
    // The controls and catch scopes are truncated to those around the try, so the copy's own
    // break, continue, return and names behave as at the try. They are restored afterwards,
    // together with withDepth_ and line_.
    Control finallyControl = controls_[index];
    std::vector<Control> inner(controls_.begin() + long(index), controls_.end());
    std::vector<CatchBinding> innerCatches(catchScopes_.begin() + long(finallyControl.catchScopeDepth),
                                           catchScopes_.end());
    controls_.erase(controls_.begin() + long(index), controls_.end());
    catchScopes_.resize(finallyControl.catchScopeDepth);
    int savedWith = withDepth_, savedLine = line_;
    withDepth_ = finallyControl.withDepth;
    statement(finallyControl.finallyBlock);
    withDepth_ = savedWith;
    line_ = savedLine;
    controls_.insert(controls_.end(), inner.begin(), inner.end());
    catchScopes_.insert(catchScopes_.end(), innerCatches.begin(), innerCatches.end());
}

void FunctionCompiler::breakContinue(Node* n) {
    bool isBreak = n->kind == tok::Break;
    // The search runs from the innermost control outward.
    for (size_t i = controls_.size(); i > 0; --i) {
        Control& c = controls_[i - 1];
        bool loop = c.kind == Control::Loop || c.kind == Control::ForIn;
        bool matches;
        // A labelled jump needs a control carrying that label, and a labelled continue also needs
        // a loop. Unlabelled, break stops at the nearest loop or switch, and continue at the
        // nearest loop.
        if (n->hasName)
            matches =
                std::find(c.labels.begin(), c.labels.end(), n->name) != c.labels.end() && (isBreak || loop);
        else
            matches = loop || (isBreak && c.kind == Control::Switch);
        if (!matches) continue;
        int label = isBreak ? c.breakLabel : c.continueLabel;
        // leave(i) handles only the controls inside the target, so a break out of a for-in drops
        // that loop's own enumerator here; a continue keeps it for the next NEXT.
        bool dropEnumerator = isBreak && c.kind == Control::ForIn;
        leave(i);
        if (dropEnumerator) op(Op::DROP);
        jump(Op::J, label);
        return;
    }
    internalError("no target for " + tokenText(n->kind));
}

void FunctionCompiler::returnStatement(Node* n) {
    bool needsCleanup = false;
    // Only `with` and try controls force the slow path; otherwise the value is returned straight
    // away.
    for (const Control& c : controls_)
        if (c.kind == Control::With || c.kind == Control::Try || c.kind == Control::Finally)
            needsCleanup = true;
    if (!needsCleanup) {
        if (n->a) {
            expr(n->a);
            op(Op::RET);
        } else {
            op(Op::RETU);
        }
        return;
    }
    // Keep the value aside while finally blocks run.
    int slot = -1;
    if (n->a) {
        expr(n->a);
        slot = allocTemp();
        op16(Op::PUTL, slot);
    }
    // Emits cleanup for every enclosing control, including the finally copies, innermost first.
    leave(0);
    line_ = n->line;
    if (slot >= 0) {
        op16(Op::GETL, slot);
        op(Op::RET);
        // The temporary becomes free again for code compiled after this return.
        freeTemp(slot);
    } else {
        op(Op::RETU);
    }
}

void FunctionCompiler::withStatement(Node* n) {
    expr(n->a);
    op(Op::WITH);
    code_->usesDynamicScope = true;
    controls_.emplace_back(Control::With);
    // While withDepth_ is raised, resolve() makes every name in the body a run-time lookup.
    ++withDepth_;
    statement(n->b);
    --withDepth_;
    controls_.pop_back();
    op(Op::ENDWITH);
}

// The value is compared with each case in turn (strict equality); the
// matching case's body is entered with the value dropped.
void FunctionCompiler::switchStatement(Node* n) {
    std::vector<NameId> labels = takeLabels();
    expr(n->a);
    std::vector<int> bodies;
    int defaultBody = -1, exit = newLabel();
    for (Node* clause = n->b; clause; clause = clause->next) {
        bodies.push_back(newLabel());
        if (clause->kind == tok::Default) {
            defaultBody = bodies.back();
            continue;
        }
        line_ = clause->line;
        // The value is duplicated for each test, so it survives for the next case; JT_DROP jumps
        // to the case body on a match.
        op(Op::DUP);
        expr(clause->a);
        op(Op::IDENTITY);
        jump(Op::JT_DROP, bodies.back());
    }
    // When no case matches, the value is dropped and control goes to the default clause, wherever
    // it sits, or past the switch.
    op(Op::DROP);
    jump(Op::J, defaultBody >= 0 ? defaultBody : exit);
    // The Switch control is pushed only around the bodies. The bodies are placed in source order,
    // so a case without break falls into the next one.
    controls_.emplace_back(Control::Switch, std::move(labels), exit);
    size_t i = 0;
    for (Node* clause = n->b; clause; clause = clause->next, ++i) {
        place(bodies[i]);
        statements(clause->b);
    }
    controls_.pop_back();
    place(exit);
}

void FunctionCompiler::labelStatement(Node* n) {
    pendingLabels_.push_back(n->name);
    // Nested labels accumulate, so in a: b: for (...) both labels reach the loop's control and
    // continue a works. The Label control also carries them, so break a leaves a labelled block.
    std::vector<NameId> labels = pendingLabels_;
    int exit = newLabel();
    controls_.emplace_back(Control::Label, labels, exit);
    int kind = n->a->kind;
    bool takesLabels = kind == tok::While || kind == tok::Do || kind == tok::For || kind == tok::ForVar ||
                       kind == tok::ForIn || kind == tok::ForVarIn || kind == tok::Switch ||
                       kind == node::Label;
    // Any other statement clears the pending labels, so a loop nested deeper does not take them.
    if (!takesLabels) pendingLabels_.clear();
    statement(n->a);
    pendingLabels_.clear();
    controls_.pop_back();
    place(exit);
}

void FunctionCompiler::tryStatement(Node* n) {
    int exit = newLabel();
    int finallyHandler = -1;
    if (n->c) {
        finallyHandler = newLabel();
        // The finally handler is installed before the catch handler, so it also covers exceptions
        // thrown in the catch block.
        jump(Op::TRY, finallyHandler);
        Control finallyControl(Control::Finally);
        finallyControl.finallyBlock = n->c;
        finallyControl.catchScopeDepth = catchScopes_.size();
        finallyControl.withDepth = withDepth_;
        controls_.push_back(finallyControl);
    }
    if (n->b) {
        int catchHandler = newLabel(), afterCatch = newLabel();
        jump(Op::TRY, catchHandler);
        // The Try control spans only the try block, so a jump out of it emits ENDTRY to remove the
        // catch handler.
        controls_.emplace_back(Control::Try);
        statement(n->a);
        controls_.pop_back();
        // On normal completion the catch handler is removed and the handler code is skipped.
        op(Op::ENDTRY);
        jump(Op::J, afterCatch);
        place(catchHandler);
        // Each catch variable gets its own slot: closures may keep it.
        line_ = n->b->line;
        int slot = addLocal(n->name);
        // The value on the stack when the handler starts is stored into the catch variable's slot.
        op16(Op::PUTL, slot);
        catchScopes_.push_back({n->name, slot});
        statement(n->b);
        catchScopes_.pop_back();
        place(afterCatch);
    } else {
        statement(n->a);
    }
    if (n->c) {
        // The Finally control is popped first, so a break or return inside the normal-path copy
        // does not inline this block again.
        controls_.pop_back();
        op(Op::ENDTRY);
        // The finally block is compiled here for normal completion, again below for the
        // exceptional path, and once more for each jump leaving the try.
        statement(n->c);
        jump(Op::J, exit);
        // The exceptional path: run the block, then throw the value again.
        place(finallyHandler);
        // The thrown value is kept in a temporary while the block runs, then thrown again.
        int slot = allocTemp();
        op16(Op::PUTL, slot);
        statement(n->c);
        op16(Op::GETL, slot);
        op(Op::THROW);
        freeTemp(slot);
    }
    place(exit);
}

// ---------------------------------------------------------------------------
// Expressions

void FunctionCompiler::number(double v) {
    // Only +0 uses NUM_0, since -0 has the sign bit set and needs its own constant. The values 1
    // to 4 and -1 get one-byte opcodes, and everything else uses a deduplicated number constant.
    if (v == 0 && !std::signbit(v))
        op(Op::NUM_0);
    else if (v == 1)
        op(Op::NUM_1);
    else if (v == 2)
        op(Op::NUM_2);
    else if (v == 3)
        op(Op::NUM_3);
    else if (v == 4)
        op(Op::NUM_4);
    else if (v == -1)
        op(Op::NUM_M1);
    else
        op16(Op::NUM, numberConstant(v));
}

void FunctionCompiler::expr(Node* n) {
    switch (n->kind) {
        case tok::Int0:
        case tok::Int1:
        case tok::Int2:
        case tok::Int3:
        case tok::Number:
            number(n->number);
            break;
        case tok::String:
            op16(Op::STR, stringConstant(n->text));
            break;
        case tok::True:
            op(Op::TRUE_);
            break;
        case tok::False:
            op(Op::FALSE_);
            break;
        case tok::Null:
            op(Op::NULL_);
            break;
        case tok::This:
            op(Op::THIS);
            break;
        case tok::Identifier:
            load(resolve(n->name));
            break;
        case node::Member:
            expr(n->a);
            op16(Op::GETF, nameConstant(n->name));
            break;
        case node::Index:
            expr(n->a);
            expr(n->b);
            op(Op::GETX);
            break;
        case tok::Call:
            call(n);
            break;
        case tok::New:
            expr(n->a);
            op(Op::NEW);
            break;
        case tok::NewCall: {
            expr(n->a);
            int argc = arguments(n->b);
            int saved = line_;
            // The NEWA opcode gets the line of the `new` expression, not of its last argument.
            line_ = n->line;
            op(Op::NEWA);
            byte(argc);
            line_ = saved;
            break;
        }
        case tok::Function:
            function(n);
            break;
        case tok::ArrayInit: {
            int count = 0;
            std::vector<int> holes;
            for (Node* e = n->a; e; e = e->next, ++count) {
                // The element count is a 16-bit MKARRAY operand.
                if (count == 0xFFFF) fail("too many elements in array initialiser");
                // For [1,,3], the code pushes 1, undefined and 3, then builds an array with
                // MKARRAY 3 and deletes index 1. That leaves length 3 with a hole.
                if (e->kind == node::Elision) {
                    op(Op::UNDEFINED);
                    holes.push_back(count);
                } else {
                    expr(e);
                }
            }
            op16(Op::MKARRAY, count);
            // An elision leaves no element behind, only the length.
            for (int index : holes) {
                op(Op::DUP);
                number(index);
                op(Op::DELETEX);
                op(Op::DROP);
            }
            break;
        }
        case tok::ObjectInit:
            op(Op::NEWOBJ);
            for (Node* p = n->a; p; p = p->next) {
                expr(p->a);
                // Each property value is evaluated and then set on the new object under its name
                // constant.
                op16(Op::INITF, nameConstant(p->name));
            }
            break;
        case ',':
            effect(n->a);
            expr(n->b);
            break;
        case node::Conditional: {
            int otherwise = newLabel(), end = newLabel();
            branch(n->a, false, otherwise);
            expr(n->b);
            jump(Op::J, end);
            place(otherwise);
            expr(n->c);
            place(end);
            break;
        }
        case tok::LogAnd:
        case tok::LogOr: {
            int end = newLabel();
            expr(n->a);
            // When the left value settles the result, execution jumps to end with it; otherwise
            // the right operand gives the result.
            jump(n->kind == tok::LogAnd ? Op::LOGAND : Op::LOGOR, end);
            expr(n->b);
            place(end);
            break;
        }
        case tok::PreInc:
        case tok::PreDec:
        case tok::PostInc:
        case tok::PostDec:
            update(n, true);
            break;
        case '=':
        case tok::AndAssign:
        case tok::OrAssign:
        case tok::XorAssign:
        case tok::ShlAssign:
        case tok::ShrAssign:
        case tok::UShrAssign:
        case tok::AddAssign:
        case tok::SubAssign:
        case tok::MulAssign:
        case tok::DivAssign:
        case tok::ModAssign:
            assign(n, true);
            break;
        case tok::Delete:
        case tok::Void:
        case tok::Typeof:
        case tok::Negate:
        case tok::Plus:
        case '~':
        case '!':
            unary(n);
            break;
        default:
            binary(n);
            break;
    }
}

// Compiles `n` for its side effects only.
void FunctionCompiler::effect(Node* n) {
    switch (n->kind) {
        case tok::PreInc:
        case tok::PreDec:
        case tok::PostInc:
        case tok::PostDec:
            update(n, false);
            break;
        case '=':
        case tok::AndAssign:
        case tok::OrAssign:
        case tok::XorAssign:
        case tok::ShlAssign:
        case tok::ShrAssign:
        case tok::UShrAssign:
        case tok::AddAssign:
        case tok::SubAssign:
        case tok::MulAssign:
        case tok::DivAssign:
        case tok::ModAssign:
            assign(n, false);
            break;
        case ',':
            effect(n->a);
            effect(n->b);
            break;
        // A `void` used as a statement only needs its operand's effects.
        case tok::Void:
            effect(n->a);
            break;
        case node::Conditional: {
            int otherwise = newLabel(), end = newLabel();
            branch(n->a, false, otherwise);
            effect(n->b);
            jump(Op::J, end);
            place(otherwise);
            effect(n->c);
            place(end);
            break;
        }
        case tok::LogAnd:
        case tok::LogOr: {
            int end = newLabel();
            // For &&, the jump skips b when a is false; for ||, it skips b when a is true.
            branch(n->a, n->kind == tok::LogOr, end);
            effect(n->b);
            place(end);
            break;
        }
        default:
            expr(n);
            op(Op::DROP);
            break;
    }
}

// Evaluates a condition and jumps to `label` when its truth equals
// `whenTrue`; && || ! and < become jumps rather than values.
void FunctionCompiler::branch(Node* n, bool whenTrue, int label) {
    switch (n->kind) {
        case '!':
            branch(n->a, !whenTrue, label);
            return;
        case tok::LogAnd:
        case tok::LogOr: {
            bool isAnd = n->kind == tok::LogAnd;
            // For if (a && b) the call is branch(false, else): either operand being false jumps to
            // else. For if (a || b) with whenTrue false, a true skips to the body, and only b
            // being false jumps to else.
            if (isAnd != whenTrue) {
                // a && b jumps when false if either is false; a || b jumps
                // when true if either is true.
                branch(n->a, whenTrue, label);
                branch(n->b, whenTrue, label);
            } else {
                int skip = newLabel();
                branch(n->a, !whenTrue, skip);
                branch(n->b, whenTrue, label);
                place(skip);
            }
            return;
        }
        case '<':
            // Only the jump-when-true form of < is fused into JLT; the other form evaluates the
            // comparison and uses JF.
            if (whenTrue) {
                expr(n->a);
                expr(n->b);
                jump(Op::JLT, label);
                return;
            }
            break;
        case tok::True:
        case tok::Int1:
        case tok::Int2:
        case tok::Int3:
            // Constant conditions compile to an unconditional jump or to nothing, without
            // evaluating anything.
            if (whenTrue) jump(Op::J, label);
            return;
        case tok::False:
        case tok::Null:
        case tok::Int0:
            if (!whenTrue) jump(Op::J, label);
            return;
        default:
            break;
    }
    expr(n);
    jump(whenTrue ? Op::JT : Op::JF, label);
}

void FunctionCompiler::assign(Node* n, bool wantValue) {
    Node* target = n->a;
    if (n->kind == '=') {
        if (target->kind == tok::Identifier) {
            // The name is resolved before the value is compiled; DUP keeps a copy as the
            // expression's result.
            Ref r = resolve(target->name);
            expr(n->b);
            if (wantValue) op(Op::DUP);
            store(r);
            return;
        }
        expr(target->a);
        if (target->kind == node::Index) expr(target->b);
        expr(n->b);
        int slot = -1;
        // When the result is wanted, a copy of the value is kept in a temporary across the
        // property store and pushed again after it.
        if (wantValue) {
            op(Op::DUP);
            slot = allocTemp();
            op16(Op::PUTL, slot);
        }
        if (target->kind == node::Member)
            op16(Op::PUTF, nameConstant(target->name));
        else
            op(Op::PUTX);
        if (wantValue) {
            op16(Op::GETL, slot);
            freeTemp(slot);
        }
        return;
    }
    // Each compound operator has a plain opcode for variables and an X form that works on object,
    // key and value on the stack.
    Op plain, onProperty;
    switch (n->kind) {
        case tok::AndAssign:
            plain = Op::BITAND, onProperty = Op::BITANDX;
            break;
        case tok::OrAssign:
            plain = Op::BITOR, onProperty = Op::BITORX;
            break;
        case tok::XorAssign:
            plain = Op::BITXOR, onProperty = Op::BITXORX;
            break;
        case tok::ShlAssign:
            plain = Op::SHL, onProperty = Op::SHLX;
            break;
        case tok::ShrAssign:
            plain = Op::SHR, onProperty = Op::SHRX;
            break;
        case tok::UShrAssign:
            plain = Op::USHR, onProperty = Op::USHRX;
            break;
        case tok::AddAssign:
            plain = Op::ADD, onProperty = Op::ADDX;
            break;
        case tok::SubAssign:
            plain = Op::SUB, onProperty = Op::SUBX;
            break;
        case tok::MulAssign:
            plain = Op::MUL, onProperty = Op::MULX;
            break;
        case tok::DivAssign:
            plain = Op::DIV, onProperty = Op::DIVX;
            break;
        case tok::ModAssign:
            plain = Op::MOD, onProperty = Op::MODX;
            break;
        default:
            internalError("unknown assignment " + tokenText(n->kind));
    }
    if (target->kind == tok::Identifier) {
        Ref r = resolve(target->name);
        load(r);
        expr(n->b);
        op(plain);
        if (wantValue) op(Op::DUP);
        store(r);
        return;
    }
    expr(target->a);
    // A member name is pushed as a string key, so a.b op= v and a[k] op= v use the same X opcode.
    if (target->kind == node::Member)
        op16(Op::STR, keyConstant(target->name));
    else
        expr(target->b);
    expr(n->b);
    op(onProperty);
    // The X opcode leaves the result on the stack; the statement form drops it.
    if (!wantValue) op(Op::DROP);
}

void FunctionCompiler::update(Node* n, bool wantValue) {
    bool increment = n->kind == tok::PreInc || n->kind == tok::PostInc;
    bool postfix = n->kind == tok::PostInc || n->kind == tok::PostDec;
    Node* target = n->a;
    if (target->kind == tok::Identifier) {
        Ref r = resolve(target->name);
        if (!wantValue) {
            // The statement form needs no value, so the in-place update opcodes are used.
            updateRef(r, increment);
        } else if (r.kind == Ref::Dynamic) {
            load(r);
            if (postfix) {
                // For a postfix update, POS turns the old value into a number and DUP keeps it as
                // the result. For x = '5', x++ yields 5 and leaves x at 6. A prefix update instead
                // duplicates the new value.
                op(Op::POS);
                op(Op::DUP);
            }
            op(increment ? Op::INC : Op::DEC);
            if (!postfix) op(Op::DUP);
            store(r);
        } else if (postfix) {
            load(r);
            // The old value, converted to a number, stays on the stack while the variable is
            // updated in place.
            op(Op::POS);
            updateRef(r, increment);
        } else {
            // A prefix update reloads the variable after updating it, giving the new value.
            updateRef(r, increment);
            load(r);
        }
        return;
    }
    expr(target->a);
    if (target->kind == node::Member)
        op16(Op::STR, keyConstant(target->name));
    else
        expr(target->b);
    if (increment)
        op(postfix ? Op::POSTINCX : Op::PREINCX);
    else
        op(postfix ? Op::POSTDECX : Op::PREDECX);
    if (!wantValue) op(Op::DROP);
}

// Stores the value on top of the stack into a for-in target.
void FunctionCompiler::storeTop(Node* target) {
    if (target->kind == tok::Identifier) {
        store(resolve(target->name));
        return;
    }
    // The value is parked in a temporary because the object and key must be pushed beneath it.
    int slot = allocTemp();
    op16(Op::PUTL, slot);
    expr(target->a);
    if (target->kind == node::Index) expr(target->b);
    op16(Op::GETL, slot);
    if (target->kind == node::Member)
        op16(Op::PUTF, nameConstant(target->name));
    else
        op(Op::PUTX);
    freeTemp(slot);
}

int FunctionCompiler::arguments(Node* first) {
    int argc = 0;
    for (Node* a = first; a; a = a->next) {
        // The count is written as one byte after the call opcode.
        if (argc == 255) fail("too many arguments in call");
        expr(a);
        ++argc;
    }
    return argc;
}

void FunctionCompiler::call(Node* n) {
    Node* callee = n->a;
    int saved = line_;
    if (callee->kind == tok::Identifier) {
        // A call through the name `eval` marks the function as using dynamic scope.
        if (callee->name == shared_.evalName) code_->usesDynamicScope = true;
        Ref r = resolve(callee->name);
        int argc = arguments(n->b);
        // The call opcode is attributed to the call's own line, not to its last argument; line_ is
        // restored afterwards.
        line_ = n->line;
        callRef(r, argc);
    } else if (callee->kind == node::Member) {
        // A method call pushes the object and then the arguments; CALLF takes the name, and CALLX
        // takes the computed key under the arguments.
        expr(callee->a);
        int argc = arguments(n->b);
        line_ = n->line;
        op16(Op::CALLF, nameConstant(callee->name));
        byte(argc);
    } else if (callee->kind == node::Index) {
        expr(callee->a);
        expr(callee->b);
        int argc = arguments(n->b);
        line_ = n->line;
        op(Op::CALLX);
        byte(argc);
    } else {
        // Any other callee value: call it through a temporary slot, with the
        // global object as `this`.
        expr(callee);
        int slot = allocTemp();
        op16(Op::PUTL, slot);
        int argc = arguments(n->b);
        line_ = n->line;
        op16(Op::CALLL, slot);
        byte(argc);
        freeTemp(slot);
    }
    line_ = saved;
}

void FunctionCompiler::unary(Node* n) {
    Node* operand = n->a;
    switch (n->kind) {
        case tok::Negate:
            // A negated literal is folded: -1 becomes NUM_M1, and -0 becomes a number constant
            // because of its sign bit.
            if (operand->kind == tok::Number || (operand->kind >= tok::Int0 && operand->kind <= tok::Int3)) {
                number(-operand->number);
                return;
            }
            expr(operand);
            op(Op::NEG);
            return;
        case tok::Plus:
            expr(operand);
            op(Op::POS);
            return;
        case '~':
            expr(operand);
            op(Op::BITNOT);
            return;
        case '!':
            expr(operand);
            op(Op::LOGNOT);
            return;
        case tok::Void:
            expr(operand);
            op(Op::VOID);
            return;
        case tok::Typeof:
            expr(operand);
            op(Op::TYPEOF);
            return;
        case tok::Delete:
            // delete on a name uses DELETEW by name, and a member delete pushes its key as a
            // string for DELETEX. Any other operand is evaluated for its effects, and the result
            // is true.
            if (operand->kind == tok::Identifier) {
                op16(Op::DELETEW, nameConstant(operand->name));
            } else if (operand->kind == node::Member) {
                expr(operand->a);
                op16(Op::STR, keyConstant(operand->name));
                op(Op::DELETEX);
            } else if (operand->kind == node::Index) {
                expr(operand->a);
                expr(operand->b);
                op(Op::DELETEX);
            } else {
                effect(operand);
                op(Op::TRUE_);
            }
            return;
        default:
            internalError("unknown unary operator " + tokenText(n->kind));
    }
}

void FunctionCompiler::binary(Node* n) {
    Op o;
    switch (n->kind) {
        case '+':
            o = Op::ADD;
            break;
        case '-':
            o = Op::SUB;
            break;
        case '*':
            o = Op::MUL;
            break;
        case '/':
            o = Op::DIV;
            break;
        case '%':
            o = Op::MOD;
            break;
        case '&':
            o = Op::BITAND;
            break;
        case '|':
            o = Op::BITOR;
            break;
        case '^':
            o = Op::BITXOR;
            break;
        case tok::Shl:
            o = Op::SHL;
            break;
        case tok::Shr:
            o = Op::SHR;
            break;
        case tok::UShr:
            o = Op::USHR;
            break;
        case '<':
            o = Op::LT;
            break;
        case '>':
            o = Op::GT;
            break;
        case tok::Le:
            o = Op::LE;
            break;
        case tok::Ge:
            o = Op::GE;
            break;
        case tok::Eq:
            o = Op::EQ;
            break;
        case tok::Ne:
            o = Op::NE;
            break;
        case tok::StrictEq:
            o = Op::IDENTITY;
            break;
        case tok::StrictNe:
            o = Op::NIDENTITY;
            break;
        case tok::In:
            o = Op::IN;
            break;
        default:
            internalError("unexpected expression " + tokenText(n->kind));
    }
    // Operands are evaluated left to right before the operator.
    expr(n->a);
    expr(n->b);
    op(o);
}

}  // namespace

CompiledScript Compiler::compile(std::u16string_view source, const std::string& scriptName,
                                 std::shared_ptr<NameTable> names, bool completionValue) {
    // A new name table is created when the caller passes none; the one used is returned in the
    // result.
    if (!names) names = std::make_shared<NameTable>();
    // The arena owns the parse nodes only for this call, so the compiled code must not refer to
    // them.
    NodeArena arena;
    Parser parser(source, scriptName, *names, arena);
    Node* program = parser.parseProgram();
    Shared shared{
        scriptName,     *names, names->intern(u"arguments"), names->intern(u"eval"), names->intern(u" temp"),
        completionValue};
    // The program node is compiled as script code, with no parent.
    FunctionCompiler compiler(shared, nullptr, program);
    CompiledScript script;
    script.name = scriptName;
    script.main = compiler.compile();
    script.names = std::move(names);
    return script;
}

CompiledScript Compiler::compileUtf8(std::string_view source, const std::string& scriptName,
                                     std::shared_ptr<NameTable> names, bool completionValue) {
    // The UTF-8 source is converted to UTF-16 and compiled the same way.
    return compile(utf8ToUtf16(source), scriptName, std::move(names), completionValue);
}

}  // namespace orrin::js
