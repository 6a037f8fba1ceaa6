/*
 * Resolves and checks a parsed STAPL tree in place before it runs. run gives each data block
 * declaration a global slot and resolves the procedures that an action lists. It then walks every
 * procedure: USES names become data block indices, Declare statements get local slots, and each
 * statement's expressions are typed. Typing also records on each Expr its scope, its slot and
 * whether it yields an array, and the executor relies on all three. Unknown procedures, labels and
 * variables are repaired rather than rejected: stub procedures are appended at the indices already
 * handed out, labels point past the last statement, and variables become Boolean locals.
 */
#include "script/stapl/STAPLChecker.h"

#include <string>
#include <unordered_map>

namespace orrin::stapl {
namespace {

bool isArray(ValueType t) {
    return t == ValueType::BoolArray || t == ValueType::IntArray;
}
bool isScalar(ValueType t) {
    return t == ValueType::Int || t == ValueType::Bool;
}

// One Checker serves one checkSTAPL call. At most one of proc_ and block_ is set while expressions
// are typed, and it decides where names are looked up.
class Checker {
public:
    Checker(STAPLTree& tree, STAPLDiagnostics& diag) : tree_(tree), diag_(diag) {}

    void run(const std::function<void(const std::string&)>& log) {
        // Data blocks go first, so every global has a slot before any procedure's lookup searches
        // its used blocks.
        for (size_t b = 0; b < tree_.dataBlocks.size(); ++b) dataBlock(tree_.dataBlocks[b]);
        for (auto& action : tree_.actions)
            for (auto& p : action.procedures) p.procedure = procedureFor(p.name, p.line, true);
        // Only parsed procedures are checked; stub procedures have no code.
        size_t original = tree_.procedures.size();
        for (size_t i = 0; i < original; ++i) {
            if (log) log("Checking procedure " + tree_.procedures[i].name);
            procedure(i);
        }
        // Appending in stubs_ order puts each stub at the index that procedureFor reserved for it.
        // With five procedures, the first two unknown names get 5 and 6.
        for (auto& name : stubs_) {
            STAPLProcedure stub;
            stub.name = name;
            tree_.procedures.push_back(std::move(stub));
        }
    }

private:
    // info is null when the name could not be resolved. A pointer into proc_->locals stays valid
    // only until another local is added.
    struct VarRef {
        const VariableInfo* info = nullptr;
        Scope scope = Scope::Unresolved;
        uint32_t slot = 0;
    };

    // A procedure index; names nothing known are repaired with an empty
    // procedure added after the check.
    int procedureFor(const std::string& name, uint32_t line, bool fromUses) {
        auto it = tree_.procedureIndex.find(name);
        if (it != tree_.procedureIndex.end()) return it->second;
        // Action references and CALL statements warn in different words. Both add the name to
        // procedureIndex, so later references find it without a second warning.
        if (fromUses)
            diag_.warning(line, "using undeclared procedure or data block '" + name + "'");
        else
            diag_.warning(line, "undeclared procedure '" + name + "', assuming 'PROCEDURE " + name + ";'");
        // The index counts stubs already handed out, so it stays correct once run appends them
        // after the parsed procedures.
        int index = int(tree_.procedures.size() + stubs_.size());
        tree_.procedureIndex[name] = index;
        stubs_.push_back(name);
        return index;
    }

    // Each declaration takes the next slot of tree_.globals, which all blocks share, while
    // block.variables maps only this block's names to their slots.
    void dataBlock(STAPLDataBlock& block) {
        block_ = &block;
        proc_ = nullptr;
        for (auto& d : block.declarations) {
            // A duplicate keeps its unresolved scope, which the executor's declare skips, and its
            // initialiser is not checked.
            if (block.variables.count(d.name)) {
                diag_.error(d.line, "variable '" + d.name + "' already declared");
                continue;
            }
            d.scope = Scope::Global;
            d.slot = uint32_t(tree_.globals.size());
            tree_.globals.push_back({d.name, d.isBoolean, d.isArray, d.count, d.line});
            block.variables[d.name] = d.slot;
            // The initialiser is checked after the name is entered, so it can resolve names
            // declared earlier in this block and the name itself; block_ keeps lookup inside this
            // block.
            declarationInitialiser(d);
        }
        block_ = nullptr;
    }

    void procedure(size_t index) {
        proc_ = &tree_.procedures[index];
        block_ = nullptr;
        // Each USES name that is a data block becomes an index for lookup. A known procedure name
        // is accepted silently, and anything else only warns.
        for (auto& [name, line] : proc_->uses) {
            auto b = tree_.dataBlockIndex.find(name);
            if (b != tree_.dataBlockIndex.end())
                proc_->usedBlocks.push_back(b->second);
            else if (!tree_.procedureIndex.count(name))
                diag_.warning(line, "using undeclared procedure or data block '" + name + "'");
        }
        localSlots_.clear();
        // Slots are given to every Declare before any statement is typed, so a name used ahead of
        // its declaration in the code still resolves to the local.
        for (auto& s : proc_->code) {
            if (s.op != Op::Declare) continue;
            // A repeated declaration reports an error and shares the first one's slot, still
            // marked Local, so at run time it re-initialises that same slot.
            if (auto known = localSlots_.find(s.name); known != localSlots_.end()) {
                diag_.error(s.line, "variable '" + s.name + "' already declared");
                s.slot = known->second;
            } else {
                s.slot = uint32_t(proc_->locals.size());
                localSlots_.emplace(s.name, s.slot);
                proc_->locals.push_back({s.name, s.isBoolean, s.isArray, s.count, s.line});
            }
            s.scope = Scope::Local;
        }
        // The loop uses an index because statements are changed in place while proc_->locals and
        // labels may grow.
        for (size_t i = 0; i < proc_->code.size(); ++i) statement(proc_->code[i]);
        proc_ = nullptr;
    }

    VarRef lookup(const std::string& name, uint32_t line) {
        // Inside a data block only that block's names count, and a miss is an error with no
        // repair.
        if (block_) {
            auto it = block_->variables.find(name);
            if (it != block_->variables.end()) return {&tree_.globals[it->second], Scope::Global, it->second};
            diag_.error(line, "undeclared variable '" + name + "'");
            return {};
        }
        if (auto local = localSlots_.find(name); local != localSlots_.end())
            return {&proc_->locals[local->second], Scope::Local, local->second};
        // Used blocks are searched in USES order, so the first block that declares the name wins.
        for (int b : proc_->usedBlocks) {
            auto& vars = tree_.dataBlocks[size_t(b)].variables;
            auto it = vars.find(name);
            if (it != vars.end()) return {&tree_.globals[it->second], Scope::Global, it->second};
        }
        // The repaired name joins localSlots_, so later uses of it resolve silently and the
        // warning appears once.
        diag_.warning(line, "undeclared variable '" + name + "', assuming 'BOOLEAN " + name + ";'");
        proc_->locals.push_back({name, true, false, 0, line});
        uint32_t slot = uint32_t(proc_->locals.size() - 1);
        localSlots_.emplace(name, slot);
        return {&proc_->locals[slot], Scope::Local, slot};
    }

    // The executor reads arrayValue to choose between array and scalar evaluation of this
    // expression.
    std::optional<ValueType> type(Expr& e) {
        auto t = typeOf(e);
        e.arrayValue = t && isArray(*t);
        return t;
    }

    std::optional<ValueType> typeOf(Expr& e) {
        switch (e.kind) {
            case ExprKind::Number:
                return ValueType::Int;
            case ExprKind::Bits:
                return ValueType::BoolArray;
            case ExprKind::String:
                return ValueType::String;
            case ExprKind::Var:
            case ExprKind::Element:
            case ExprKind::Slice:
            case ExprKind::Whole: {
                VarRef ref = lookup(e.text, e.line);
                if (!ref.info) return std::nullopt;
                // The executor indexes its frame or its globals with this scope and slot.
                e.scope = ref.scope;
                e.slot = ref.slot;
                // Everything needed from ref.info is read before the index expressions below are
                // typed, because typing them can add a repaired local and move proc_->locals.
                ValueType element = ref.info->isBoolean ? ValueType::Bool : ValueType::Int;
                ValueType array = ref.info->isBoolean ? ValueType::BoolArray : ValueType::IntArray;
                // A bare array name yields the array, Element yields one element, and Slice and
                // Whole yield an array of the same kind.
                if (e.kind == ExprKind::Var) return ref.info->isArray ? array : element;
                if (!ref.info->isArray) {
                    diag_.error(e.line, "'" + e.text + "' is not an array");
                    return std::nullopt;
                }
                // Index operands must be scalars, but their errors don't change the type of the
                // element or slice.
                if (e.a) scalar(*e.a);
                if (e.b) scalar(*e.b);
                return e.kind == ExprKind::Element ? element : array;
            }
            case ExprKind::Unary: {
                auto t = scalar(*e.a);
                // ! yields a Boolean and any other unary operator yields an integer; the operand
                // must be a scalar either way.
                if (e.op == Tok::Bang) return ValueType::Bool;
                (void)t;
                return ValueType::Int;
            }
            case ExprKind::Binary: {
                // Equality is the only binary operator that takes arrays, as long as both sides
                // are arrays or both are scalars; element kinds are not compared here.
                if (e.op == Tok::Eq || e.op == Tok::Ne) {
                    auto a = type(*e.a), b = type(*e.b);
                    if (a && b && isArray(*a) != isArray(*b)) {
                        diag_.error(e.line, "can't compare an array with a scalar");
                        return std::nullopt;
                    }
                    if ((a && *a == ValueType::String) || (b && *b == ValueType::String)) {
                        diag_.error(e.line, "can't compare strings");
                        return std::nullopt;
                    }
                    return ValueType::Bool;
                }
                // Both sides are checked as scalars before the result kind is chosen. An operand
                // that failed its check counts as not Boolean.
                auto a = scalar(*e.a), b = scalar(*e.b);
                switch (e.op) {
                    case Tok::AndAnd:
                    case Tok::OrOr:
                    case Tok::Less:
                    case Tok::Le:
                    case Tok::Greater:
                    case Tok::Ge:
                        return ValueType::Bool;
                    case Tok::Amp:
                    case Tok::Pipe:
                    case Tok::Caret:
                        // & | ^ stay Boolean only when both sides are Boolean: TRUE & FALSE is
                        // Bool, while 1 & TRUE is Int.
                        if (a == ValueType::Bool && b == ValueType::Bool) return ValueType::Bool;
                        return ValueType::Int;
                    default:
                        return ValueType::Int;
                }
            }
            case ExprKind::Call:
                return call(e);
        }
        return std::nullopt;
    }

    std::optional<ValueType> call(Expr& e) {
        // MAX takes two arguments and every other built-in takes one.
        size_t wanted = e.op == Tok::MAX ? 2 : 1;
        // An op of Identifier marks a call name that is not one of the built-in functions.
        if (e.op == Tok::Identifier) {
            diag_.error(e.line, "unknown function '" + e.text + "'");
            return std::nullopt;
        }
        if (e.args.size() != wanted) {
            diag_.error(e.line, "'" + e.text + "' takes " + std::to_string(wanted) + " argument" +
                                    (wanted == 1 ? "" : "s"));
            return std::nullopt;
        }
        // INT also turns a Boolean array into an integer. An integer array or a string is an
        // error, but the result is still Int so checking can go on.
        if (e.op == Tok::INT) {
            auto t = type(*e.args[0]);
            if (t && *t == ValueType::BoolArray) return ValueType::Int;
            if (t && !isScalar(*t)) diag_.error(e.line, "INT takes a scalar or a Boolean array");
            return ValueType::Int;
        }
        for (auto& a : e.args) scalar(*a);
        if (e.op == Tok::BOOL) return ValueType::Bool;
        // CHR gives a String, so it is accepted only where strings are, such as PRINT.
        if (e.op == Tok::CHR) return ValueType::String;
        return ValueType::Int;
    }

    // An expression that must give one value.
    std::optional<ValueType> scalar(Expr& e) {
        auto t = type(e);
        // An expression that already failed returns nullopt without a second message.
        if (!t) return t;
        if (isArray(*t)) {
            diag_.error(e.line, "array '" + e.text + "' used where a value is expected, use an index");
            return std::nullopt;
        }
        if (*t == ValueType::String) {
            diag_.error(e.line, "string used where a value is expected");
            return std::nullopt;
        }
        return t;
    }

    // An expression that must give a Boolean array (scan data, masks).
    void booleanArray(Expr* e) {
        if (!e) return;
        auto t = type(*e);
        if (t && *t != ValueType::BoolArray) diag_.error(e->line, "expected a Boolean array");
    }

    // A place that receives a whole Boolean array (CAPTURE).
    void arrayTarget(Expr* e) {
        if (!e) return;
        auto t = type(*e);
        if (t && *t != ValueType::BoolArray) diag_.error(e->line, "expected a Boolean array");
    }

    // Used for POP targets: a scalar or an element is fine, a whole array is not.
    void scalarTarget(Expr* e) {
        if (!e) return;
        auto t = type(*e);
        if (t && isArray(*t))
            diag_.error(e->line, "can't assign to whole array '" + e->text + "', use '" + e->text + "[]'");
    }

    // A scalar takes one scalar value. An array takes one of three things: a single array of the
    // same element kind; a single scalar, which the executor spreads over a Boolean array's bits
    // or stores in element 0 of an integer array; or a list of scalars.
    void declarationInitialiser(Statement& d) {
        if (d.args.empty()) return;
        if (!d.isArray) {
            if (d.args.size() > 1) diag_.error(d.line, "too many initial values for '" + d.name + "'");
            for (auto& a : d.args) {
                auto t = type(*a);
                if (t && !isScalar(*t)) diag_.error(d.line, "can't assign array to scalar " + d.name);
            }
            return;
        }
        if (d.args.size() == 1) {
            auto t = type(*d.args[0]);
            if (t && isArray(*t)) {
                if ((*t == ValueType::BoolArray) != d.isBoolean)
                    diag_.error(d.line, "initial value of '" + d.name + "[]' is an array of another type");
                return;
            }
            if (t && *t == ValueType::String) diag_.error(d.line, "string used where a value is expected");
            return;
        }
        // Five values for an array of count 4 is reported. A shorter list is accepted, and the
        // remaining elements stay zero at run time.
        if (d.args.size() > d.count) diag_.error(d.line, "too many initial values for '" + d.name + "[]'");
        for (auto& a : d.args) scalar(*a);
    }

    void statement(Statement& s) {
        auto& a = s.args;
        switch (s.op) {
            case Op::Declare:
                declarationInitialiser(s);
                break;
            case Op::Assign: {
                Expr& lhs = *a[0];
                // The right side is typed before the target, and typing either side may repair
                // undeclared names.
                auto rhs = type(*a[1]);
                auto target = type(lhs);
                if (!target) break;
                // A bare array name can't be a target. An element takes a scalar, while a slice or
                // whole array takes a same-kind array or a scalar, which the executor spreads or
                // repeats.
                if (lhs.kind == ExprKind::Var && isArray(*target)) {
                    diag_.error(s.line,
                                "can't assign to whole array '" + lhs.text + "', use '" + lhs.text + "[]'");
                } else if (!isArray(*target)) {
                    if (rhs && isArray(*rhs))
                        diag_.error(s.line, "can't assign array to scalar " + lhs.text);
                    else if (rhs && *rhs == ValueType::String)
                        diag_.error(s.line, "string used where a value is expected");
                } else if (rhs && (*rhs == ValueType::String ||
                                   (isArray(*rhs) &&
                                    (*rhs == ValueType::BoolArray) != (*target == ValueType::BoolArray)))) {
                    diag_.error(s.line, "can't assign '" + lhs.text + "' a value of another type");
                }
                break;
            }
            case Op::Call:
                // CALL is resolved now; an unknown name gets a stub index and a warning.
                s.target = procedureFor(s.name, s.line, false);
                break;
            case Op::Goto: {
                auto it = proc_->labels.find(s.name);
                if (it == proc_->labels.end()) {
                    // An unknown label is added pointing at code.size(), one past the last
                    // statement. The executor's jump accepts that index, and it ends the
                    // procedure.
                    diag_.warning(s.line, "undeclared label '" + s.name + "', assuming '" + s.name + ":'");
                    proc_->labels[s.name] = int(proc_->code.size());
                    s.target = int(proc_->code.size());
                } else {
                    s.target = it->second;
                }
                break;
            }
            case Op::JumpIfFalse:
            case Op::Exit:
            case Op::Push:
                scalar(*a[0]);
                break;
            case Op::For: {
                // Operand 0 is the loop variable, 1 and 2 are the start and end, and 3 is an
                // optional STEP that may be null.
                auto t = type(*a[0]);
                if (t && *t != ValueType::Int) diag_.error(s.line, "FOR needs an INTEGER variable");
                for (size_t i = 1; i < a.size(); ++i)
                    if (a[i]) scalar(*a[i]);
                break;
            }
            case Op::Next: {
                auto t = type(*a[0]);
                if (t && *t != ValueType::Int) diag_.error(s.line, "NEXT needs an INTEGER variable");
                break;
            }
            case Op::Pop:
                scalarTarget(a[0].get());
                break;
            case Op::Export: {
                auto t = type(*a[0]);
                if (t && (*t == ValueType::String || *t == ValueType::IntArray))
                    diag_.error(s.line, "EXPORT takes a value or a Boolean array");
                break;
            }
            case Op::Print:
                for (auto& e : a) {
                    auto t = type(*e);
                    if (t && *t == ValueType::IntArray) diag_.error(e->line, "can't print an INTEGER array");
                }
                break;
            case Op::PreIr:
            case Op::PostIr:
            case Op::PreDr:
            case Op::PostDr:
                scalar(*a[0]);
                booleanArray(a[1].get());
                break;
            // Operands: 0 is the length (the direction array for VECTOR), 1 the data, 2 an
            // optional capture target, 3 and 4 the compare data and mask, and 5 the compare
            // result; null operands are skipped.
            case Op::IrScan:
            case Op::DrScan:
            case Op::Vector:
                if (s.op != Op::Vector)
                    scalar(*a[0]);
                else
                    booleanArray(a[0].get());
                booleanArray(a[1].get());
                arrayTarget(a[2].get());
                booleanArray(a[3].get());
                booleanArray(a[4].get());
                if (a[5]) {
                    auto t = type(*a[5]);
                    if (t && *t != ValueType::Bool) diag_.error(s.line, "COMPARE result must be a BOOLEAN");
                }
                break;
            case Op::Wait:
            case Op::Trst:
            case Op::Frequency:
                for (auto& e : a)
                    if (e) scalar(*e);
                break;
            case Op::Vmap:
                // VMAP may name only the five JTAG signals.
                for (auto& name : s.names)
                    if (name != "TCK" && name != "TMS" && name != "TDI" && name != "TDO" && name != "TRST")
                        diag_.error(s.line, "unknown signal '" + name + "' (use TCK, TMS, TDI, TDO or TRST)");
                break;
            default:
                break;
        }
    }

    STAPLTree& tree_;
    STAPLDiagnostics& diag_;
    STAPLProcedure* proc_ = nullptr;
    STAPLDataBlock* block_ = nullptr;
    // Names of repaired procedures, in the order their indices were handed out; run appends one
    // empty procedure per name.
    std::vector<std::string> stubs_;
    // The current procedure's locals by name, declared or repaired: a
    // program may repair a hundred thousand names.
    std::unordered_map<std::string, uint32_t> localSlots_;
};

}  // namespace

void checkSTAPL(STAPLTree& tree, STAPLDiagnostics& diagnostics,
                const std::function<void(const std::string&)>& log) {
    // A fresh Checker per call, so no state carries over from one tree to the next.
    Checker(tree, diagnostics).run(log);
}

}  // namespace orrin::stapl
