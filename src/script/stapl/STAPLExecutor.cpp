/*
 * Runs one action of a checked STAPL tree against a JTAG interface. run allocates every global,
 * resets the TAP, runs the data block declarations and then calls each selected procedure in
 * order. Each call gets a fresh Frame of locals, and runCode steps through the procedure's flat
 * statement list with a program counter, per-frame FOR records and a value stack shared by all
 * calls. Expressions are evaluated as 32-bit scalars or, where the checker set arrayValue, as
 * Boolean or integer arrays addressed through a Range. Scans join pre padding, data and post
 * padding into packed bytes, and capture and compare read the returned bits back into variables.
 * Errors throw STAPLException with the current line, and EXIT unwinds through ExitSignal.
 */
#include "script/stapl/STAPLExecutor.h"

#include "script/stapl/STAPLException.h"

#include <chrono>
#include <limits>
#include <thread>

namespace orrin::stapl {

// OPTIONAL procedures run only when named in options.optional and RECOMMENDED ones unless named in
// options.skip. Any other kind always runs, and the action's order is kept.
std::vector<const STAPLActionProcedure*> selectedProcedures(const STAPLAction& action,
                                                            const STAPLRunOptions& options) {
    std::vector<const STAPLActionProcedure*> out;
    for (const auto& p : action.procedures) {
        if (p.kind == STAPLActionProcedure::Kind::Optional && !options.optional.count(p.name)) continue;
        if (p.kind == STAPLActionProcedure::Kind::Recommended && options.skip.count(p.name)) continue;
        out.push_back(&p);
    }
    return out;
}

namespace {

// One run-time variable: a scalar uses scalar, an integer array ints and a Boolean array bools.
// allocate fills only the array its declaration needs.
struct Variable {
    int32_t scalar = 0;
    std::vector<int32_t> ints;
    BitVector bools;
};

// Thrown by EXIT and caught only in run, so it unwinds every open call at once.
struct ExitSignal {
    int32_t code;
};

// Cancellation is polled once in this many steps.
constexpr uint32_t kPollEvery = 1024;

class Executor {
public:
    Executor(const STAPLTree& tree, TargetJTAGInterface& jtag, const STAPLRunOptions& options)
        : tree_(tree), jtag_(jtag), options_(options) {}

    int run(const STAPLAction& action) {
        // Scans end in Run-Test/Idle until IRSTOP or DRSTOP changes that.
        irStop_ = drStop_ = TapState::RunTestIdle;
        globals_.resize(tree_.globals.size());
        // Global arrays are sized, and counted against the array limit, once for the whole run.
        for (size_t i = 0; i < tree_.globals.size(); ++i) allocate(globals_[i], tree_.globals[i]);
        jtag_.testLogicReset();
        try {
            // Data block declarations have Global scope, so this frame's empty locals are not
            // used.
            Frame none;
            for (const auto& block : tree_.dataBlocks)
                for (const auto& d : block.declarations) {
                    line_ = d.line;
                    declare(d, none);
                }
            for (const auto* p : selectedProcedures(action, options_)) {
                // An index outside the procedure list fails at the action's line.
                if (p->procedure < 0 || size_t(p->procedure) >= tree_.procedures.size())
                    throw STAPLException("Compiler error: can't find procedure '" + p->name + "'", p->line);
                call(size_t(p->procedure), p->line);
            }
        } catch (const ExitSignal& exit) {
            // EXIT's value becomes the result; running off the end of the last procedure gives 0.
            return exit.code;
        }
        return 0;
    }

    // Counters for the caller, which executeSTAPL copies out even when the run throws.
    STAPLRunStatistics statistics;

private:
    // One open FOR: the loop variable's expression, the end and step evaluated once at the FOR,
    // and body, the index of the statement after the FOR.
    struct ForRecord {
        const Expr* variable;
        int32_t end;
        int32_t step;
        size_t body;
    };
    struct Frame {
        std::vector<Variable> locals;
        std::vector<ForRecord> fors;
    };

    // Every run-time error carries line_, the line of the statement being run or of the
    // declaration or call being set up.
    [[noreturn]] void fail(const std::string& message) const { throw STAPLException(message, line_); }

    // Only growth is checked against kMaxArrayBytes; call restores the total when its frame goes
    // away.
    void account(int64_t bytes) {
        arrayBytes_ += bytes;
        if (bytes > 0 && uint64_t(arrayBytes_) > kMaxArrayBytes)
            fail("arrays need more than " + std::to_string(kMaxArrayBytes >> 20) + " MiB");
    }

    void allocate(Variable& v, const VariableInfo& info) {
        if (!info.isArray) return;
        // A Boolean element counts one byte and an integer element four, so an integer array of
        // 1000 adds 4000.
        account(int64_t(info.count) * (info.isBoolean ? 1 : 4));
        if (info.isBoolean)
            v.bools.assign(info.count, 0);
        else
            v.ints.assign(info.count, 0);
    }

    // Every step counts toward options_.maxSteps, where 0 means no limit; clockCycles passes n
    // above 1.
    void step(uint64_t n = 1) {
        statistics.statements += n;
        steps_ += n;
        if (options_.maxSteps && steps_ > options_.maxSteps) fail("step limit reached");
        if (++poll_ >= kPollEvery) {
            poll_ = 0;
            checkCancel();
        }
    }

    void checkCancel() {
        if (options_.cancelled && options_.cancelled()) throw StudioCancelException();
    }

    Variable& var(const Expr& e, Frame& f) {
        // Scope and slot were set by the checker; an expression left unresolved fails here.
        if (e.scope == Scope::Local) return f.locals[e.slot];
        if (e.scope == Scope::Global) return globals_[e.slot];
        fail("compiler error: no definition of '" + e.text + "' in execution context");
    }
    const VariableInfo& info(const Expr& e, Frame& f) {
        (void)f;
        // Locals come from the procedure now running, and anything else from the globals.
        if (e.scope == Scope::Local) return currentProc_->locals[e.slot];
        return tree_.globals[e.slot];
    }

    // --- calls -----------------------------------------------------------
    void call(size_t index, uint32_t line) {
        // Depth is checked first, so runaway recursion fails at the calling line before any frame
        // is built.
        if (depth_ >= kMaxCallDepth) {
            line_ = line;
            fail("procedure calls nested more than " + std::to_string(kMaxCallDepth) +
                 " deep (recursion without end?)");
        }
        const STAPLProcedure& proc = tree_.procedures[index];
        const STAPLProcedure* saved = currentProc_;
        Frame frame;
        frame.locals.resize(proc.locals.size());
        int64_t before = arrayBytes_;
        currentProc_ = &proc;
        ++depth_;
        // Restores depth, the running procedure and the array byte count on every way out of the
        // call, including a failure or EXIT. The frame's arrays stop counting once it is gone.
        struct Leave {
            Executor& e;
            const STAPLProcedure* saved;
            int64_t before;
            ~Leave() {
                --e.depth_;
                e.currentProc_ = saved;
                e.arrayBytes_ = before;
            }
        } leave{*this, saved, before};
        // Locals are allocated after the guard exists, so a failed allocation still rolls the
        // count back.
        for (size_t i = 0; i < proc.locals.size(); ++i) allocate(frame.locals[i], proc.locals[i]);
        runCode(proc, frame);
    }

    void runCode(const STAPLProcedure& proc, Frame& f) {
        const auto& code = proc.code;
        size_t pc = 0;
        while (pc < code.size()) {
            const Statement& s = code[pc];
            line_ = s.line;
            // Counting before each statement lets the step limit and cancellation also stop a
            // tight GOTO loop.
            step();
            // pc already points at the next statement; jumps and loops overwrite it.
            ++pc;
            const auto& a = s.args;
            switch (s.op) {
                case Op::Declare:
                    declare(s, f);
                    break;
                case Op::Assign:
                    assign(*a[0], *a[1], f);
                    break;
                case Op::Call:
                    if (s.target < 0 || size_t(s.target) >= tree_.procedures.size())
                        fail("Compiler error: can't find procedure '" + s.name + "'");
                    call(size_t(s.target), s.line);
                    currentProc_ = &proc;
                    break;
                case Op::Goto:
                case Op::Jump:
                    // A target equal to code.size() is allowed and ends the procedure; the checker
                    // sends undeclared labels there.
                    if (s.target < 0 || size_t(s.target) > code.size())
                        fail("Compiler error: can't find label '" + s.name + "'");
                    pc = size_t(s.target);
                    break;
                case Op::JumpIfFalse:
                    if (!scalar(*a[0], f)) pc = size_t(s.target);
                    break;
                case Op::For:
                    pc = forLoop(s, f, pc, code);
                    break;
                case Op::Next:
                    nextLoop(s, f, pc);
                    break;
                case Op::Exit:
                    // EXIT unwinds all calls back to run.
                    throw ExitSignal{scalar(*a[0], f)};
                case Op::Export:
                    if (options_.exportValue) options_.exportValue(s.name, text(*a[0], f));
                    break;
                case Op::Print: {
                    std::string out;
                    for (const auto& e : a) out += text(*e, f);
                    if (options_.print) options_.print(out);
                    break;
                }
                case Op::Push:
                    // The stack belongs to the Executor, not the frame, so a value pushed in one
                    // procedure can be popped in another. It holds at most kMaxStackValues values.
                    if (stack_.size() >= kMaxStackValues) fail("PUSH stack overflow");
                    stack_.push_back(scalar(*a[0], f));
                    break;
                case Op::Pop:
                    if (stack_.empty()) fail("POP from an empty stack");
                    storeScalar(*a[0], f, stack_.back());
                    stack_.pop_back();
                    break;
                case Op::State:
                    // Each listed state is visited in turn.
                    for (TapState st : s.states) jtag_.gotoState(st);
                    break;
                case Op::IrStop:
                    irStop_ = s.states[0];
                    break;
                case Op::DrStop:
                    drStop_ = s.states[0];
                    break;
                case Op::PreIr:
                    padding(s, f, preIr_, true);
                    break;
                case Op::PostIr:
                    padding(s, f, postIr_, true);
                    break;
                case Op::PreDr:
                    padding(s, f, preDr_, false);
                    break;
                case Op::PostDr:
                    padding(s, f, postDr_, false);
                    break;
                case Op::IrScan:
                case Op::DrScan:
                    scan(s, f);
                    break;
                case Op::Wait:
                    wait(s, f);
                    break;
                case Op::Trst:
                    trst(s, f);
                    break;
                case Op::Frequency:
                    if (a[0]) frequency_ = scalar(*a[0], f);
                    break;
                case Op::Vmap:
                    vmap_ = s.names;
                    break;
                case Op::Vector:
                    vector(s, f);
                    break;
            }
        }
    }

    size_t forLoop(const Statement& s, Frame& f, size_t pc, const std::vector<Statement>& code) {
        const auto& a = s.args;
        int32_t start = scalar(*a[1], f);
        int32_t end = scalar(*a[2], f);
        int32_t stepBy = a[3] ? scalar(*a[3], f) : 1;
        if (stepBy == 0) fail("FOR loop with a STEP of 0");
        storeScalar(*a[0], f, start);
        // Any record already open for this variable is dropped, so jumping back to a FOR restarts
        // the loop instead of nesting it again.
        for (size_t i = f.fors.size(); i-- > 0;)
            if (sameVariable(*f.fors[i].variable, *a[0])) f.fors.erase(f.fors.begin() + long(i));
        if (stepBy > 0 ? start > end : start < end) {
            // Nothing to do: carry on after the matching NEXT.
            for (size_t i = pc; i < code.size(); ++i)
                if (code[i].op == Op::Next && sameVariable(*code[i].args[0], *a[0])) return i + 1;
            fail("FOR without NEXT");
        }
        if (f.fors.size() >= 1024) fail("too many FOR loops open");
        // body is pc, the statement right after the FOR, where NEXT sends control back.
        f.fors.push_back({a[0].get(), end, stepBy, pc});
        return pc;
    }

    // Compares where a variable lives and how it is written, not its index, so A[1] and A[2] count
    // as the same variable.
    static bool sameVariable(const Expr& x, const Expr& y) {
        return x.scope == y.scope && x.slot == y.slot && x.kind == y.kind;
    }

    void nextLoop(const Statement& s, Frame& f, size_t& pc) {
        const Expr& v = *s.args[0];
        // The innermost matching record wins, and any records opened inside it are discarded.
        for (size_t i = f.fors.size(); i-- > 0;) {
            if (!sameVariable(*f.fors[i].variable, v)) continue;
            f.fors.resize(i + 1);
            ForRecord& r = f.fors[i];
            int64_t value = int64_t(scalar(v, f)) + r.step;
            bool more = r.step > 0 ? value <= r.end : value >= r.end;
            // A value outside the 32-bit range ends the loop and leaves the variable at its last
            // value.
            if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
                storeScalar(v, f, int32_t(value));
            else
                more = false;
            if (more)
                pc = r.body;
            else
                f.fors.pop_back();
            return;
        }
        fail("NEXT without FOR");
    }

    // --- variables -----------------------------------------------------
    void declare(const Statement& d, Frame& f) {
        if (d.scope == Scope::Unresolved) return;  // a duplicate, reported by the check
        Variable& v = d.scope == Scope::Local ? f.locals[d.slot] : globals_[d.slot];
        if (!d.isArray) {
            int32_t value = 0;
            // A define of the same name in options replaces a scalar's initial value.
            auto define = options_.defines.find(d.name);
            if (define != options_.defines.end())
                value = define->second;
            else if (!d.args.empty())
                value = scalar(*d.args[0], f);
            // Boolean scalars hold only 0 or 1, so an initial 5 is stored as 1.
            v.scalar = d.isBoolean ? value != 0 : value;
            return;
        }
        // Arrays are zeroed each time the declaration runs, so running it again starts the array
        // over.
        if (d.isBoolean)
            std::fill(v.bools.begin(), v.bools.end(), 0);
        else
            std::fill(v.ints.begin(), v.ints.end(), 0);
        if (d.args.empty()) return;
        // An array initial value is copied element by element, up to the shorter of the two
        // lengths.
        if (d.args.size() == 1 && d.args[0]->arrayValue) {
            if (d.isBoolean) {
                BitVector bits;
                evalBits(*d.args[0], f, bits);
                size_t n = std::min(bits.size(), v.bools.size());
                std::copy(bits.begin(), bits.begin() + long(n), v.bools.begin());
            } else {
                std::vector<int32_t> ints;
                evalInts(*d.args[0], f, ints);
                size_t n = std::min(ints.size(), v.ints.size());
                std::copy(ints.begin(), ints.begin() + long(n), v.ints.begin());
            }
            return;
        }
        if (d.args.size() == 1 && d.isBoolean) {  // an integer's bits
            uint32_t value = uint32_t(scalar(*d.args[0], f));
            // Bit i of the integer goes to element i, up to 32 elements: 6 gives 0, 1, 1 and zeros
            // after.
            for (size_t i = 0; i < v.bools.size() && i < 32; ++i) v.bools[i] = (value >> i) & 1;
            return;
        }
        // A list fills from element 0, and elements it doesn't reach stay zero.
        for (size_t i = 0; i < d.args.size() && i < d.count; ++i) {
            int32_t value = scalar(*d.args[i], f);
            if (d.isBoolean)
                v.bools[i] = value != 0;
            else
                v.ints[i] = value;
        }
    }

    // The elements a slice or whole array covers: element j of the value is
    // array index first + j * direction (the right-hand index comes first).
    struct Range {
        size_t first;
        size_t count;
        int direction;
    };

    // A slice with left index 7 and right index 0 gives first 0, count 8 and direction 1, so
    // element j is index j. Left 0 and right 7 gives first 7 and direction -1, so element j is
    // index 7 - j.
    Range range(const Expr& e, Frame& f, size_t size) {
        if (e.kind != ExprKind::Slice) return {0, size, 1};
        int32_t x = scalar(*e.a, f), y = scalar(*e.b, f);
        if (x < 0 || y < 0 || size_t(x) >= size || size_t(y) >= size) fail("array index out of bounds");
        if (x >= y) return {size_t(y), size_t(x - y) + 1, 1};
        return {size_t(y), size_t(y - x) + 1, -1};
    }

    size_t index(const Expr& e, Frame& f, size_t size) {
        int32_t i = scalar(*e.a, f);
        if (i < 0 || size_t(i) >= size) fail("array index out of bounds");
        return size_t(i);
    }

    void storeScalar(const Expr& target, Frame& f, int32_t value) {
        Variable& v = var(target, f);
        const VariableInfo& vi = info(target, f);
        if (target.kind == ExprKind::Element) {
            if (vi.isBoolean)
                v.bools[index(target, f, v.bools.size())] = value != 0;
            else
                v.ints[index(target, f, v.ints.size())] = value;
            return;
        }
        if (vi.isArray) fail("Compiler error: bad assignment");
        v.scalar = vi.isBoolean ? value != 0 : value;
    }

    // Writes `bits` into an array target; `clearRest` zeroes elements that
    // the value does not reach.
    void storeBits(const Expr& target, Frame& f, const uint8_t* bits, size_t n, bool clearRest) {
        Variable& v = var(target, f);
        if (!info(target, f).isBoolean) fail("Compiler error: bad assignment");
        Range r = range(target, f, v.bools.size());
        for (size_t j = 0; j < r.count; ++j) {
            // With direction -1 the unsigned product wraps, which yields first minus j.
            size_t at = r.first + size_t(r.direction) * j;
            if (j < n)
                v.bools[at] = bits[j];
            else if (clearRest)
                v.bools[at] = 0;
        }
    }

    void assign(const Expr& target, const Expr& value, Frame& f) {
        if (target.kind == ExprKind::Var || target.kind == ExprKind::Element) {
            storeScalar(target, f, scalar(value, f));
            return;
        }
        const VariableInfo& vi = info(target, f);
        if (vi.isBoolean) {
            BitVector bits;
            if (value.arrayValue) {
                evalBits(value, f, bits);
            } else {
                // A scalar stored into a Boolean array becomes its 32 bits, least significant
                // first, and storeBits clears any elements past bit 31.
                uint32_t x = uint32_t(scalar(value, f));
                for (int i = 0; i < 32; ++i) bits.push_back((x >> i) & 1);
            }
            storeBits(target, f, bits.data(), bits.size(), true);
            return;
        }
        Variable& v = var(target, f);
        Range r = range(target, f, v.ints.size());
        std::vector<int32_t> ints;
        if (value.arrayValue)
            evalInts(value, f, ints);
        else
            ints.assign(r.count, scalar(value, f));
        for (size_t j = 0; j < r.count; ++j)
            v.ints[r.first + size_t(r.direction) * j] = j < ints.size() ? ints[j] : 0;
    }

    // --- expressions ---------------------------------------------------
    void evalBits(const Expr& e, Frame& f, BitVector& out) {
        if (e.kind == ExprKind::Bits) {
            // A literal bit string is used as it is, whatever its length.
            out = e.bits;
            return;
        }
        if (e.kind != ExprKind::Var && e.kind != ExprKind::Whole && e.kind != ExprKind::Slice)
            fail("Compiler error: bad token");
        Variable& v = var(e, f);
        if (!info(e, f).isBoolean) fail("Compiler error: bad token");
        Range r = range(e, f, v.bools.size());
        out.resize(r.count);
        if (r.direction > 0) {
            std::copy(v.bools.begin() + long(r.first), v.bools.begin() + long(r.first + r.count),
                      out.begin());
        } else {
            // Descending ranges are copied one element at a time, from first downwards.
            for (size_t j = 0; j < r.count; ++j) out[j] = v.bools[r.first - j];
        }
    }

    void evalInts(const Expr& e, Frame& f, std::vector<int32_t>& out) {
        if (e.kind != ExprKind::Var && e.kind != ExprKind::Whole && e.kind != ExprKind::Slice)
            fail("Compiler error: bad token");
        Variable& v = var(e, f);
        Range r = range(e, f, v.ints.size());
        out.resize(r.count);
        for (size_t j = 0; j < r.count; ++j) out[j] = v.ints[r.first + size_t(r.direction) * j];
    }

    int32_t scalar(const Expr& e, Frame& f) {
        switch (e.kind) {
            case ExprKind::Number:
                return e.number;
            case ExprKind::Var:
                return var(e, f).scalar;
            case ExprKind::Element: {
                Variable& v = var(e, f);
                if (info(e, f).isBoolean) return v.bools[index(e, f, v.bools.size())];
                return v.ints[index(e, f, v.ints.size())];
            }
            case ExprKind::Unary: {
                int32_t x = scalar(*e.a, f);
                if (e.op == Tok::Bang) return !x;
                if (e.op == Tok::Tilde) return int32_t(~uint32_t(x));
                // Negation and ~ go through unsigned arithmetic, so negating the most negative
                // integer gives it back instead of overflowing.
                return int32_t(0u - uint32_t(x));
            }
            case ExprKind::Binary:
                return binary(e, f);
            case ExprKind::Call:
                return function(e, f);
            default:
                fail("Compiler error: bad token");
        }
    }

    int32_t binary(const Expr& e, Frame& f) {
        // && and || evaluate the right side only when needed, so an out-of-bounds index there
        // fails only if it is reached.
        if (e.op == Tok::AndAnd) return scalar(*e.a, f) && scalar(*e.b, f);
        if (e.op == Tok::OrOr) return scalar(*e.a, f) || scalar(*e.b, f);
        // The left operand alone decides whether equality compares arrays.
        if ((e.op == Tok::Eq || e.op == Tok::Ne) && e.a->arrayValue) {
            bool equal;
            if (info(*e.a, f).isBoolean || e.a->kind == ExprKind::Bits) {
                BitVector x, y;
                evalBits(*e.a, f, x);
                evalBits(*e.b, f, y);
                equal = x == y;
            } else {
                std::vector<int32_t> x, y;
                evalInts(*e.a, f, x);
                evalInts(*e.b, f, y);
                equal = x == y;
            }
            return e.op == Tok::Eq ? equal : !equal;
        }
        int32_t x = scalar(*e.a, f), y = scalar(*e.b, f);
        // Arithmetic wraps: 2147483647 + 1 gives -2147483648.
        uint32_t ux = uint32_t(x), uy = uint32_t(y);
        switch (e.op) {
            case Tok::Plus:
                return int32_t(ux + uy);
            case Tok::Minus:
                return int32_t(ux - uy);
            case Tok::Star:
                return int32_t(ux * uy);
            case Tok::Slash:
            case Tok::Percent:
                if (y == 0) fail("division by zero");
                // The one quotient that overflows: -2147483648 / -1 gives -2147483648, and its
                // remainder gives 0.
                if (x == std::numeric_limits<int32_t>::min() && y == -1) return e.op == Tok::Slash ? x : 0;
                return e.op == Tok::Slash ? x / y : x % y;
            case Tok::Amp:
                return int32_t(ux & uy);
            case Tok::Pipe:
                return int32_t(ux | uy);
            case Tok::Caret:
                return int32_t(ux ^ uy);
            case Tok::Shl:
                // A shift count outside 0 to 31 gives 0 for <<, and 0 or -1, by the sign of x, for
                // >>.
                return y < 0 || y >= 32 ? 0 : int32_t(ux << y);
            case Tok::Shr:
                return y < 0 || y >= 32 ? (x < 0 ? -1 : 0) : (x >> y);
            case Tok::Eq:
                return x == y;
            case Tok::Ne:
                return x != y;
            case Tok::Less:
                return x < y;
            case Tok::Le:
                return x <= y;
            case Tok::Greater:
                return x > y;
            case Tok::Ge:
                return x >= y;
            default:
                fail("Compiler error: bad token");
        }
    }

    int32_t function(const Expr& e, Frame& f) {
        switch (e.op) {
            case Tok::BOOL:
                return scalar(*e.args[0], f) != 0;
            case Tok::INT: {
                if (!e.args[0]->arrayValue) return scalar(*e.args[0], f);
                BitVector bits;
                evalBits(*e.args[0], f, bits);
                if (bits.size() > 32) fail("INT of a Boolean array longer than 32 bits");
                uint32_t value = 0;
                // Element i becomes bit i, so a Boolean array 1, 0, 1 gives 5.
                for (size_t i = 0; i < bits.size(); ++i) value |= uint32_t(bits[i]) << i;
                return int32_t(value);
            }
            case Tok::MAX:
                return std::max(scalar(*e.args[0], f), scalar(*e.args[1], f));
            default:
                fail("Compiler error: bad token");
        }
    }

    // Digits are written most significant first, and digit d covers elements 4d to 4d+3 with the
    // lowest element as its low bit. Six elements 1, 0, 0, 0, 0, 1 give "21".
    static std::string hex(const BitVector& bits) {
        std::string out;
        for (size_t d = (bits.size() + 3) / 4; d-- > 0;) {
            int v = 0;
            for (int k = 0; k < 4; ++k)
                if (d * 4 + size_t(k) < bits.size()) v |= bits[d * 4 + size_t(k)] << k;
            out += "0123456789ABCDEF"[v];
        }
        return out;
    }

    // A PRINT or EXPORT item as text: integers in signed decimal, Booleans as
    // 0 or 1, Boolean arrays in hexadecimal.
    std::string text(const Expr& e, Frame& f) {
        if (e.kind == ExprKind::String) return e.text;
        // CHR prints one byte, the low eight bits of its argument.
        if (e.kind == ExprKind::Call && e.op == Tok::CHR)
            return std::string(1, char(scalar(*e.args[0], f) & 0xFF));
        if (e.arrayValue) {
            BitVector bits;
            evalBits(e, f, bits);
            return hex(bits);
        }
        return std::to_string(scalar(e, f));
    }

    // --- JTAG ----------------------------------------------------------
    uint32_t length(const Expr& e, Frame& f) {
        int32_t n = scalar(e, f);
        if (n < 0) fail("bad scan length '" + std::to_string(n) + "'");
        return uint32_t(n);
    }

    // Sets one of the four padding vectors that later scans use. With no data it is n ones for IR
    // padding or n zeros for DR padding; with data it is the first n elements of that array.
    void padding(const Statement& s, Frame& f, BitVector& bits, bool ones) {
        uint32_t n = length(*s.args[0], f);
        if (n > jtag_.maxScanLength()) fail("scan length '" + std::to_string(n) + "' too large for Pelerin");
        if (!s.args[1]) {
            bits.assign(n, ones ? 1 : 0);
            return;
        }
        BitVector data;
        evalBits(*s.args[1], f, data);
        if (data.size() < n) fail("padding data array length smaller than padding length");
        bits.assign(data.begin(), data.begin() + n);
    }

    // Element i becomes bit i % 8 of byte i / 8, so eleven elements take two bytes.
    static JTAGBits pack(const BitVector& bits) {
        JTAGBits out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= uint8_t(1u << (i % 8));
        return out;
    }

    // CAPTURE and COMPARE of a scan or vector: `out` holds `n` bits from
    // position `from` of `captured`.
    void captureAndCompare(const Statement& s, Frame& f, const JTAGBits& captured, size_t from, size_t n) {
        const auto& a = s.args;
        // Nothing is done unless a capture target or compare data is given. The mask and result
        // operands are read only together with the compare data.
        if (!a[2] && !a[3]) return;
        BitVector bits(n);
        // Reads bits in the same least-significant-first packing that pack writes, starting at
        // from.
        for (size_t i = 0; i < n; ++i) bits[i] = (captured[(from + i) / 8] >> ((from + i) % 8)) & 1;
        if (a[2]) {
            Variable& v = var(*a[2], f);
            if (range(*a[2], f, v.bools.size()).count < n)
                fail("capture data array length smaller than scan data array length");
            // Capture leaves the target's elements past n as they were.
            storeBits(*a[2], f, bits.data(), n, false);
        }
        if (a[3]) {
            BitVector expected, mask;
            evalBits(*a[3], f, expected);
            if (expected.size() < n) fail("compare data array length smaller than scan data array length");
            evalBits(*a[4], f, mask);
            if (mask.size() < n) fail("compare mask array length smaller than scan data array length");
            bool match = true;
            // A mask bit of 0 makes that position always match, and the first mismatch ends the
            // check.
            for (size_t i = 0; i < n && match; ++i) match = !mask[i] || bits[i] == expected[i];
            storeScalar(*a[5], f, match);
        }
    }

    void scan(const Statement& s, Frame& f) {
        bool ir = s.op == Op::IrScan;
        uint32_t n = length(*s.args[0], f);
        const BitVector& pre = ir ? preIr_ : preDr_;
        const BitVector& post = ir ? postIr_ : postDr_;
        // Three bits of pre padding, an 8-bit scan and one bit of post padding shift 12 bits, pre
        // padding first.
        uint64_t total = uint64_t(pre.size()) + n + post.size();
        if (total > jtag_.maxScanLength())
            fail("scan length '" + std::to_string(total) + "' too large for Pelerin");
        BitVector data;
        evalBits(*s.args[1], f, data);
        if (data.size() < n) fail("scan data array length smaller than scan length");
        BitVector all;
        all.reserve(total);
        all.insert(all.end(), pre.begin(), pre.end());
        all.insert(all.end(), data.begin(), data.begin() + n);
        all.insert(all.end(), post.begin(), post.end());
        JTAGBits tdi = pack(all);
        // A scan always captures: from inside the register's own column (a
        // pause state after DRSTOP/IRSTOP) the shortest way to Shift would
        // skip Update and Capture, so leave the column through Update first.
        TapState now = jtag_.tapState();
        bool inColumn = ir ? now >= TapState::CaptureIR && now <= TapState::Exit2IR
                           : now >= TapState::CaptureDR && now <= TapState::Exit2DR;
        if (inColumn) jtag_.gotoState(TapState::SelectDRScan);
        JTAGBits captured =
            ir ? jtag_.irScan(uint32_t(total), tdi, irStop_) : jtag_.drScan(uint32_t(total), tdi, drStop_);
        statistics.scannedBits += total;
        if (captured.size() * 8 < total) fail("the JTAG interface returned fewer bits than it scanned");
        // Only the scan's own n bits are captured and compared; the bits for the pre padding are
        // skipped.
        captureAndCompare(s, f, captured, pre.size(), n);
    }

    // Runs chunks of at most 4096 cycles. Each chunk counts toward the step limit but moves from
    // the statement count to the clock-cycle count, and cancellation is checked after every chunk.
    void clockCycles(uint64_t cycles, bool tms) {
        jtag_.setTMS(tms);
        while (cycles > 0) {
            uint32_t chunk = uint32_t(std::min<uint64_t>(cycles, 4096));
            step(chunk);
            statistics.statements -= chunk;
            statistics.clockCycles += chunk;
            jtag_.clock(chunk);
            cycles -= chunk;
            checkCancel();
        }
    }

    // A delay supplied in options replaces the built-in sleep. The built-in sleep waits in slices
    // of at most 20 milliseconds so that cancellation is noticed.
    void delay(uint64_t usec) {
        if (usec == 0) return;
        if (options_.delay) {
            options_.delay(usec);
            return;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(usec);
        while (true) {
            checkCancel();
            auto now = std::chrono::steady_clock::now();
            if (now >= until) return;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
        }
    }

    uint64_t count(const ExprPtr& e, Frame& f, const char* what) {
        // A missing operand counts as 0.
        if (!e) return 0;
        int32_t n = scalar(*e, f);
        if (n < 0) fail(std::string("negative ") + what + " count");
        return uint64_t(n);
    }

    void wait(const Statement& s, Frame& f) {
        uint64_t cycles = count(s.args[0], f, "wait cycle");
        uint64_t usec = count(s.args[1], f, "wait time");
        TapState waitState = s.states[0];
        jtag_.gotoState(waitState);
        // TMS is high only while waiting in Test-Logic-Reset, so the clocks keep the TAP in the
        // state it waits in.
        clockCycles(cycles, waitState == TapState::TestLogicReset);
        delay(usec);
        // Then moves to the end state, unless the TAP is already there.
        if (s.states[1] != jtag_.tapState()) jtag_.gotoState(s.states[1]);
    }

    void trst(const Statement& s, Frame& f) {
        uint64_t cycles = count(s.args[0], f, "TRST cycle");
        uint64_t usec = count(s.args[1], f, "TRST time");
        // TRST is set false for the cycles (clocked with TMS high) and the delay, then set true
        // again.
        jtag_.setTRST(false);
        clockCycles(cycles, true);
        delay(usec);
        jtag_.setTRST(true);
    }

    void vector(const Statement& s, Frame& f) {
        BitVector direction, data;
        evalBits(*s.args[0], f, direction);
        evalBits(*s.args[1], f, data);
        size_t n = vmap_.size();
        if (n == 0) fail("VECTOR without VMAP");
        if (direction.size() < n || data.size() < n) fail("VECTOR data shorter than the VMAP signal list");
        BitVector sampled(n, 0);
        bool clockHigh = false;
        for (size_t i = 0; i < n; ++i) {
            const std::string& pin = vmap_[i];
            // Only pins whose direction bit is set are driven, and their sampled value is the
            // level driven.
            if (!direction[i]) continue;
            bool level = data[i];
            if (pin == "TMS")
                jtag_.setTMS(level);
            else if (pin == "TDI")
                jtag_.setTDI(level);
            else if (pin == "TRST")
                jtag_.setTRST(level);
            else if (pin == "TCK")
                clockHigh = level;
            sampled[i] = level;
        }
        // TCK is pulsed only when it rises from the previous VECTOR's level, so two vectors that
        // both drive TCK high give one pulse.
        if (clockHigh && !tckHigh_) {
            statistics.clockCycles += 1;
            jtag_.pulseTCK();
        }
        tckHigh_ = clockHigh;
        for (size_t i = 0; i < n; ++i)
            if (!direction[i] && vmap_[i] == "TDO") sampled[i] = jtag_.readTDO();
        captureAndCompare(s, f, pack(sampled), 0, n);
    }

    const STAPLTree& tree_;
    TargetJTAGInterface& jtag_;
    const STAPLRunOptions& options_;
    std::vector<Variable> globals_;
    const STAPLProcedure* currentProc_ = nullptr;
    std::vector<int32_t> stack_;
    BitVector preIr_, postIr_, preDr_, postDr_;
    TapState irStop_ = TapState::RunTestIdle, drStop_ = TapState::RunTestIdle;
    std::vector<std::string> vmap_;
    // TCK level driven by the last VECTOR, used to find rising edges.
    bool tckHigh_ = false;
    int32_t frequency_ = 0;
    uint32_t depth_ = 0;
    uint32_t line_ = 0;
    uint32_t poll_ = 0;
    uint64_t steps_ = 0;
    // Bytes taken by the global arrays and by the arrays of the frames now open.
    int64_t arrayBytes_ = 0;
};

}  // namespace

int executeSTAPL(const STAPLTree& tree, const STAPLAction& action, TargetJTAGInterface& jtag,
                 const STAPLRunOptions& options, STAPLRunStatistics* statistics) {
    Executor executor(tree, jtag, options);
    // Copies statistics into the caller's struct when this function returns or throws.
    struct Report {
        Executor& e;
        STAPLRunStatistics* out;
        ~Report() {
            if (out) *out = e.statistics;
        }
    } report{executor, statistics};
    return executor.run(action);
}

}  // namespace orrin::stapl
