// The inner loop over the opcodes of compiled code. Primitives work on the
// data stack in place; only errors leave the fast path.
#include "script/forth/ForthInterpreter.h"

#include <cmath>

namespace orrin::forth {

namespace {

// Errors leave the loop through out-of-line calls, which keeps the handlers
// small and the loop's registers free.
[[noreturn, gnu::noinline, gnu::cold]] void raise(int32_t code) {
    throw ForthException(code);
}
// Same as the one-argument form, but the exception also carries a message text, as for the
// instruction budget and unrelocated-literal errors below.
[[noreturn, gnu::noinline, gnu::cold]] void raise(int32_t code, const char* message) {
    throw ForthException(code, message);
}

// Reached only when a cell's tag is not Integer; asInteger runs first, so any typed-access error
// it raises for that cell is the one reported, and the -24 throw applies only when asInteger
// returns.
[[noreturn, gnu::noinline, gnu::cold]] void integerRequired(const Cell& c) {
    c.asInteger();
    throw ForthException(-24, "unrelocated literal required");
}

// The integer fast path reads the raw value with no further check; every other tag goes to
// integerRequired, which never returns, so the caller always gets a genuine integer.
inline int64_t intOf(const Cell& c) {
    if (c.tag() != CellTag::Integer) [[unlikely]]
        integerRequired(c);
    return c.rawInteger();
}

// Forth truth: an integer is true when nonzero; any other tag is true unless it is Empty, so a
// float cell is true whatever its value, because only the tag is looked at.
inline bool isTrue(const Cell& c) {
    if (c.tag() == CellTag::Integer) return c.rawInteger() != 0;
    return c.tag() != CellTag::Empty;
}

// Arithmetic is done on uint64_t and converted back here, so overflow wraps modulo 2^64 instead of
// being undefined; for example, INT64_MAX plus 1 becomes INT64_MIN.
inline int64_t wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}
// A true flag has all bits set (-1) and a false flag is 0, as Forth requires.
inline int64_t flag(bool b) {
    return b ? -1 : 0;
}

// Floored division: the truncating C quotient is lowered by one when the division is inexact and
// the signs differ, so -7 2 gives -4, not -3. A divisor of -1 is negated in unsigned arithmetic,
// because INT64_MIN / -1 overflows; that case yields INT64_MIN again.
int64_t floorDiv(int64_t a, int64_t b) {
    if (b == 0) raise(-10);
    if (b == -1) return wrap(0 - uint64_t(a));
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Floored remainder, taking the sign of the divisor so it pairs with floorDiv: -7 2 gives r = -1,
// which is moved to 1, and -4*2+1 = -7. A divisor of -1 always leaves 0 and skips INT64_MIN % -1.
int64_t floorMod(int64_t a, int64_t b) {
    if (b == 0) raise(-10);
    if (b == -1) return 0;
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// n1*n2/n3 with a 128-bit intermediate, floored.
void starSlashMod(int64_t a, int64_t b, int64_t c, int64_t& quotient, int64_t& remainder) {
    if (c == 0) raise(-10);
    // The 128-bit product of two 64-bit values cannot overflow: even (-2^63)*(-2^63) = 2^126 fits.
    __int128 product = __int128(a) * b;
    __int128 q = product / c, r = product % c;
    // The same floored correction as floorDiv, applied to the full product: 7 3 -2 gives 21/-2 =
    // -10 with remainder 1, and the signs differ, so the quotient becomes -11 and the remainder
    // -1.
    if (r != 0 && ((r < 0) != (c < 0))) {
        --q;
        r += c;
    }
    // The quotient keeps only its low 64 bits and so wraps when it does not fit in a cell; the
    // remainder always fits because its magnitude is below that of c.
    quotient = wrap(static_cast<uint64_t>(static_cast<unsigned __int128>(q)));
    remainder = static_cast<int64_t>(r);
}

// Two floats compare as doubles, so a NaN compares as equal to anything. Two addresses into the
// same memory object compare by index. Every other pair must be two integers, or intOf throws.
int compareCells(const Cell& a, const Cell& b) {
    if (a.tag() == CellTag::Float && b.tag() == CellTag::Float)
        return a.asFloat() < b.asFloat() ? -1 : a.asFloat() > b.asFloat() ? 1 : 0;
    if (a.tag() == CellTag::DataAddress && b.tag() == CellTag::DataAddress && a.memory() == b.memory())
        return a.index() < b.index() ? -1 : a.index() > b.index() ? 1 : 0;
    int64_t x = intOf(a), y = intOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// What an instruction fusing a CREATE word with the word after it still has
// to do when the child has DOES> code: that code runs first, as the child
// alone would, and returns into one of these, which does the second half
// and returns to the fused instruction's caller.
struct AfterDoes {
    // The code is the second op, then the third op (Exit by default), then Exit. The CREATE word's
    // DOES> code returns into code[0]; the Exit that follows then pops the frame that holds the
    // fused instruction's own continuation.
    explicit AfterDoes(Op second, Op third = Op::Exit) : code{Instr(second), Instr(third), Instr(Op::Exit)} {}
    Instr code[3];
};
// Each of these is a constant return target shared by every interpreter; the instruction pairs
// below push a frame that points into one of them.
const AfterDoes kFetchAfterDoes(Op::Fetch);
const AfterDoes kStoreAfterDoes(Op::Store);
const AfterDoes kPlusStoreAfterDoes(Op::PlusStore);
const AfterDoes kFetchPlusAfterDoes(Op::FetchPlus);
const AfterDoes kIPlusAfterDoes(Op::IPlus);
const AfterDoes kPlusAfterDoes(Op::Plus);
const AfterDoes kPlusFetchAfterDoes(Op::Plus, Op::Fetch);

}  // namespace

// The dispatch: with GCC and clang each handler ends by jumping through a
// table of label addresses (one indirect branch per handler, which predicts
// far better than one shared switch); elsewhere the same body is the cases of
// a switch. OP(x) names a handler and NEXT() goes on to the instruction at ip.
// A computed goto does not run destructors of the scope it leaves, so objects
// with one (cells, strings) live in an inner block that ends before NEXT().
#if defined(__GNUC__) && !defined(ORRIN_FORTH_SWITCH_DISPATCH)
#define ORRIN_FORTH_COMPUTED_GOTO 1
#else
// Without computed goto, OP and NEXT are defined below so that the handlers become switch cases.
#define ORRIN_FORTH_COMPUTED_GOTO 0
#endif

// The data stack pointer lives in a register (sp, one past the top) while the
// loop runs; SYNC publishes it before anything that uses dsp_, RELOAD reads it
// back afterwards. An exception needs neither: its handler resets the depth.
#define SYNC() (dsp_ = int(sp - ds_))
// RELOAD is needed after any callout that may push or pop through push() and pop(), because those
// move dsp_ and not sp.
#define RELOAD() (sp = ds_ + dsp_)
// This wraps a call that works through dsp_ (natives, word bodies, the compiler) between a SYNC
// and a RELOAD.
#define CALLOUT(statement) \
    do {                   \
        SYNC();            \
        statement;         \
        RELOAD();          \
    } while (0)
// The depth is the distance from ds_ to sp; fewer than n cells means underflow. The macro is a
// bare if statement, so it must be followed by a semicolon.
#define NEED(n)                      \
    if (sp - ds_ < (n)) [[unlikely]] \
    throwUnderflow()
// The check compares pointers against the end of the fixed ds_ array of kStackCells cells, so
// pushing n more must not pass that end.
#define ROOM(n)                                    \
    if (sp + (n) > ds_ + kStackCells) [[unlikely]] \
    throwOverflow()
// The instruction being run: ip has already moved past it.
#define IN (ip - 1)
// The stack grows upward and sp points one past the top, so the top cell is sp[-1].
#define TOP sp[-1]
#define SECOND sp[-2]
#define THIRD sp[-3]
// With a budget of 3, refuel sets fuel_ to 4 and three TICKs bring it to 1; the fourth reaches 0
// and throws. Resetting fuel_ to 1 makes the very next TICK reach 0 and throw again.
#define TICK()                                      \
    if (--fuel_ == 0) [[unlikely]] {                \
        fuel_ = 1;                                  \
        raise(-28, "instruction budget exhausted"); \
    }
// Integer operations: both operands checked, the result written over the
// second one, which already holds an integer.
#define BINARY_INT(expr)                           \
    {                                              \
        NEED(2);                                   \
        int64_t a = intOf(SECOND), b = intOf(TOP); \
        SECOND.overwriteInteger(expr);             \
        --sp;                                      \
        NEXT();                                    \
    }
// The single operand is checked to be an integer and is replaced in place by the result.
#define UNARY_INT(expr)             \
    {                               \
        NEED(1);                    \
        int64_t a = intOf(TOP);     \
        TOP.overwriteInteger(expr); \
        NEXT();                     \
    }
// Both cells integers is the fast path; any other pair goes through compareCells. The flag is
// written with setInteger, not overwriteInteger, because SECOND may hold a float or an address.
#define COMPARE(test)                                                                                    \
    {                                                                                                    \
        NEED(2);                                                                                         \
        int c = (SECOND.isInteger() && TOP.isInteger()) ? (SECOND.rawInteger() < TOP.rawInteger()   ? -1 \
                                                           : SECOND.rawInteger() > TOP.rawInteger() ? 1  \
                                                                                                    : 0) \
                                                        : compareCells(SECOND, TOP);                     \
        SECOND.setInteger(flag(test));                                                                   \
        --sp;                                                                                            \
        NEXT();                                                                                          \
    }
// The loop indexes are plain integers in the loop frames: I and J push them
// without a type check.
#define PUSH_I()                                 \
    do {                                         \
        if (loops_.empty()) [[unlikely]]         \
            raise(-264);                         \
        (*sp++).setInteger(loops_.back().index); \
    } while (0)
#define PUSH_J()                                        \
    do {                                                \
        if (loops_.size() < 2) [[unlikely]]             \
            raise(-26);                                 \
        (*sp++).setInteger((&loops_.back())[-1].index); \
    } while (0)

// GCC's global common subexpression elimination works against a threaded
// loop (it merges the dispatches again), as its manual notes. The handlers'
// speed depends on where they fall in cache lines, so the loop starts on one:
// the same code then runs the same in every program that links it.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-gcse"), gnu::aligned(64)]]
#elif defined(__GNUC__)
[[gnu::aligned(64)]]
#endif
void ForthInterpreter::runLoop(const Instr* ip, int level) {
#if ORRIN_FORTH_COMPUTED_GOTO
    // Each op listed in Ops.def adds the address of its op_ label, so every one of them needs an
    // OP() handler in this function.
    static const void* const kDispatch[kOpCount] = {
#define ORRIN_FORTH_OP(name, inlinable) &&op_##name,
#include "script/forth/Ops.def"
    };
// Labels op_<name> are the jump targets of the dispatch table.
#define OP(name) op_##name
// ip is advanced before the jump, which is why IN, not ip, is the current instruction inside a
// handler.
#define NEXT() goto* kDispatch[static_cast<size_t>((ip++)->op)]
#else
// In the switch form, each handler is a case of the switch at the dispatch label.
#define OP(name) case Op::name
#define NEXT() goto dispatch
#endif

    // sp is loaded from dsp_ once here and kept in a register until a SYNC.
    Cell* sp = ds_ + dsp_;
    // +LOOP's step comes either from the instruction (PlusLoopLit) or from the stack
    // (PlusLoopRun); both jump to plusLoop with it set.
    int64_t step;  // of +LOOP, shared by its two forms
                   // The formatter reads "OP(x):" as an expression, not a label.
    // clang-format off
#if ORRIN_FORTH_COMPUTED_GOTO
    NEXT();
#else
dispatch:
    // Each NEXT() jumps back to this label, reads the instruction at ip and advances ip.
    switch ((ip++)->op) {
#endif

    // ---- control ------------------------------------------------------
    OP(Halt):
        SYNC();
        // The depth is published before leaving, since callers read dsp_.
        return;
    // Exit restores the caller's loop depth and clears this frame's locals before taking its
    // return address.
    OP(Exit):
        ip = returnFromFrame();
        // A null return address ends this call to runLoop.
        if (!ip) {
            SYNC();
            return;
        }
        NEXT();
    // A call costs one unit of fuel. The frame records ip (the instruction after the call) along
    // with the current loop depth and locals top, so the matching Exit can restore them. IN->def
    // is the callee.
    OP(Call):
        TICK();
        pushFrame(ip);
        ip = IN->def->code.data();
        NEXT();
    // Branch offsets count from the branch instruction itself (IN), not from ip; an arg of -3
    // jumps to the instruction three before the branch.
    OP(Branch):
        TICK();
        ip = IN + IN->arg;
        NEXT();
    // The flag is always popped; only a taken branch costs fuel.
    OP(ZBranch): {
        NEED(1);
        bool taken = !isTrue(TOP);
        --sp;
        if (taken) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    }
    // The integer is held in the instruction itself, so no memory is read for it.
    OP(LitInt):
        ROOM(1);
        (*sp++).setInteger(IN->value);
        NEXT();
    // A literal that is not a plain integer is reached through the cell pointer stored in the
    // instruction.
    OP(LitCell):
        ROOM(1);
        (*sp++) = *IN->cell;
        NEXT();
    // Native functions and word bodies work on dsp_, so sp is synced around them.
    OP(Native):
        CALLOUT(IN->native(*this));
        NEXT();
    OP(ExecWord):
        CALLOUT(IN->word->execute(*this));
        NEXT();
    // The stack holds ( limit index ), with the index on top; 10 0 DO gives limit 10 and index 0.
    // The frame-full check runs before anything is popped, so on error the stack is unchanged.
    OP(DoRun): {
        NEED(2);
        if (loops_.full()) [[unlikely]] raise(-7);
        int64_t index = intOf(TOP), limit = intOf(SECOND);
        sp -= 2;
        loops_.push_back(LoopFrame{index, limit});
        NEXT();
    }
    // ?DO with equal index and limit jumps straight past the loop and opens no frame, so the body
    // never runs.
    OP(QuestionDoRun): {
        NEED(2);
        if (loops_.full()) [[unlikely]] raise(-7);
        int64_t index = intOf(TOP), limit = intOf(SECOND);
        sp -= 2;
        if (index == limit)
            ip = IN + IN->arg;
        else
            loops_.push_back(LoopFrame{index, limit});
        NEXT();
    }
    // The index is incremented with wrap; the loop leaves exactly when it equals the limit. With 3
    // 0 DO the body runs for 0, 1 and 2: at index 3 the frame is popped and execution falls
    // through, otherwise it branches back.
    OP(LoopRun):
    loopRun: {
        TICK();
        LoopFrame& frame = loops_.back();
        frame.index = wrap(uint64_t(frame.index) + 1);
        if (frame.index != frame.limit)
            ip = IN + IN->arg;
        else
            loops_.pop_back();
        NEXT();
    }
    // A constant step taken from the instruction.
    OP(PlusLoopLit):
        TICK();
        step = IN->value;
        goto plusLoop;
    OP(PlusLoopRun):
        TICK();
        NEED(1);
        step = intOf(TOP);
        --sp;
    // Working in index-limit space, the boundary lies between -1 and 0. Limit 10, index 8, step 2:
    // before -2, after 0; the signs differ and before and step differ too, so the loop leaves.
    // With index 7, before -3 and after -1 have the same sign, so the loop goes on. With limit 0
    // and step -1 the loop runs for indexes 1 and 0, then leaves.
    plusLoop: {
        LoopFrame& frame = loops_.back();
        // Leave when the step crosses the boundary between limit-1 and limit.
        int64_t before = wrap(uint64_t(frame.index) - uint64_t(frame.limit));
        int64_t after = wrap(uint64_t(before) + uint64_t(step));
        // The index is stored even when the loop leaves; the frame is popped right after, so no
        // one reads it.
        frame.index = wrap(uint64_t(frame.index) + uint64_t(step));
        if (((before ^ after) & (before ^ step)) < 0)
            loops_.pop_back();
        else
            ip = IN + IN->arg;
        NEXT();
    }
    // LEAVE drops the innermost loop frame and jumps to the branch's target.
    OP(LeaveRun):
        loops_.pop_back();
        ip = IN + IN->arg;
        NEXT();
    OP(IRun):
        ROOM(1);
        PUSH_I();
        NEXT();
    OP(JRun):
        ROOM(1);
        PUSH_J();
        NEXT();
    // The case value lies below the OF value. On a match both are dropped and the OF body runs;
    // otherwise only the OF value is dropped, so the case value stays for the next OF. Equality is
    // sameAs, not a numeric comparison.
    OP(OfBranch):
        NEED(2);
        if (SECOND.sameAs(TOP)) {
            sp -= 2;
        } else {
            --sp;
            ip = IN + IN->arg;
        }
        NEXT();
    // The CREATE word pushes index 0 of its own memory. With DOES> code it then calls that code,
    // which starts at doesOffset inside the defining word's code; without it the word is just the
    // address.
    OP(DoesChildRun): {
        auto* child = static_cast<PDoesChild*>(IN->word);
        ROOM(1);
        (*sp++).setDataAddress(child->memory, 0);
        if (child->doesDefinition) {
            TICK();
            pushFrame(ip);
            ip = child->doesDefinition->code.data() + child->doesOffset;
        }
        NEXT();
    }
    // The latest CREATE word gets the code after DOES> (IN->def at offset arg). The defining word
    // then returns as Exit does, so the DOES> part is not run at this point.
    OP(SetDoes):
        if (!latestCreated_) throw ForthException(-31, "DOES> without CREATE");
        latestCreated_->doesDefinition = IN->def;
        latestCreated_->doesOffset = IN->arg;
        ip = returnFromFrame();
        if (!ip) {
            SYNC();
            return;
        }
        NEXT();
    // A VALUE keeps its cell in its own memory object; fetch copies it and store moves the top
    // cell into it.
    OP(ValueFetch):
        ROOM(1);
        (*sp++) = IN->memory->cell();
        NEXT();
    OP(ValueStore):
        NEED(1);
        IN->memory->cell() = std::move(TOP);
        --sp;
        NEXT();
    OP(LocalsInit):
    OP(TempsInit): {
        // Slots count from the current frame's localsBase: IN->value is the first slot and IN->arg
        // the count. Their end is checked against kMaxLocals before any slot is touched.
        size_t first = frames_.back().localsBase + size_t(IN->value);
        size_t count = size_t(IN->arg);
        if (first + count > kMaxLocals) throw ForthException(-5, "too many locals");
        if (IN->op == Op::LocalsInit) {
            NEED(int(count));
            // Slot first receives the top cell, first+1 the cell below it, and so on.
            for (size_t k = 0; k < count; ++k) locals_[first + k] = std::move((*--sp));
        } else {
            // Temporaries start as integer 0 and take nothing from the stack.
            for (size_t k = 0; k < count; ++k) locals_[first + k] = Cell::integer(0);
        }
        // Raising localsTop_ lets returnFromFrame clear these slots when the definition exits.
        if (localsTop_ < first + count) localsTop_ = first + count;
        NEXT();
    }
    // Locals are addressed relative to the innermost frame, so recursive calls each see their own
    // slots.
    OP(LocalFetch):
        ROOM(1);
        (*sp++) = locals_[frames_.back().localsBase + size_t(IN->arg)];
        NEXT();
    OP(LocalStore):
        NEED(1);
        locals_[frames_.back().localsBase + size_t(IN->arg)] = std::move(TOP);
        --sp;
        NEXT();
    // At run time this compiles the word into the current definition, which is why it may call
    // into the compiler.
    OP(PostponeRun):
        CALLOUT(compileWord(IN->word));
        NEXT();
    // The code run by CATCH ended without a throw: the top exception frame is dropped, 0 is pushed
    // to report no error, and execution resumes where that frame says.
    OP(CatchEnd): {
        ExceptionFrame frame = exceptionFrames_.back();
        exceptionFrames_.pop_back();
        ROOM(1);
        (*sp++).setInteger(0);
        ip = frame.resume;
        NEXT();
    }
    OP(TypeString):
        type(IN->cell->asString());
        NEXT();
    // catchStart may change where execution continues; it works through dsp_, so it runs inside
    // CALLOUT.
    OP(Catch): {
        TICK();
        const Instr* next = ip;
        CALLOUT(catchStart(next, level));
        ip = next;
        NEXT();
    }
    // 0 THROW does nothing. A code outside the int32 range becomes -24.
    OP(Throw): {
        NEED(1);
        int64_t code = intOf(TOP);
        --sp;
        if (code == 0) NEXT();
        int32_t code32 = code < INT32_MIN || code > INT32_MAX ? -24 : int32_t(code);
        SYNC();
        const Instr* next = ip;
        // If handleThrow finds no handler for this level, the error leaves runLoop as a
        // ForthException; otherwise it has reset the stacks and set next, so sp is reloaded.
        if (!handleThrow(code32, std::string(), level, next)) throw ForthException(code32);
        ip = next;
        RELOAD();
        NEXT();
    }
    // Colon definitions with code are entered inline, the same way Call enters them; a colon word
    // with empty code, and every other kind of word, goes through callWord.
    OP(Execute): {
        TICK();
        NEED(1);
        pcode* word = TOP.asCode();
        --sp;
        // A colon definition is entered here; other words take the general path.
        if (word->type() == WordType::Colon) [[likely]] {
            const auto& code = static_cast<PColonChild*>(word)->code;
            if (!code.empty()) [[likely]] {
                pushFrame(ip);
                ip = code.data();
                NEXT();
            }
        }
        const Instr* next = ip;
        CALLOUT(callWord(word, next));
        ip = next;
        NEXT();
    }
    // The name is parsed from the current input at run time; -13 is raised with the name when it
    // is not found. The inner block ends the string's life before NEXT().
    OP(Tick):
        {
            std::string name = requireName();
            const WordHeader* header = find(name);
            if (!header) throw ForthException(-13, name);
            ROOM(1);
            *sp++ = Cell::code(header->word);
        }
        NEXT();

    // ---- a literal fused with the next primitive ----------------------
    // The fast path covers an integer on top; anything else pushes the
    // literal and takes the primitive's general path.
#define LIT_INT(expr, generic)                           \
    {                                                    \
        NEED(1);                                         \
        if (TOP.isInteger()) [[likely]] {                \
            int64_t a = TOP.rawInteger(), b = IN->value; \
            TOP.overwriteInteger(expr);                  \
            NEXT();                                      \
        }                                                \
        ROOM(1);                                         \
        generic;                                         \
    }
// The primitive's general path with the literal pushed.
#define THEN_GOTO(label)               \
    (*sp++).setInteger(IN->value);     \
    goto label
// An integer-only primitive: the operand below the literal is not an integer.
#define TYPE_ERROR integerRequired(TOP)
    // address n + moves the index of the address; integers take the wrapping fast path; any other
    // top is handled by Plus's general path with the literal pushed.
    OP(PlusLit):
        NEED(1);
        if (TOP.isDataAddress()) {
            TOP.moveIndex(IN->value);
            NEXT();
        }
        // Star, And, Or, Xor, the shifts, Mod and Slash accept only integers, so a non-integer
        // below the literal goes straight to integerRequired instead of a general path.
        LIT_INT(wrap(uint64_t(a) + uint64_t(b)), THEN_GOTO(plus))
    OP(MinusLit): LIT_INT(wrap(uint64_t(a) - uint64_t(b)), THEN_GOTO(minus))
    OP(StarLit): LIT_INT(wrap(uint64_t(a) * uint64_t(b)), TYPE_ERROR)
    OP(AndLit): LIT_INT(a & b, TYPE_ERROR)
    OP(OrLit): LIT_INT(a | b, TYPE_ERROR)
    OP(XorLit): LIT_INT(a ^ b, TYPE_ERROR)
    OP(LessLit): LIT_INT(flag(a < b), THEN_GOTO(less))
    OP(GreaterLit): LIT_INT(flag(a > b), THEN_GOTO(greater))
    OP(EqualLit): LIT_INT(flag(a == b), THEN_GOTO(equal))
    OP(NotEqualLit): LIT_INT(flag(a != b), THEN_GOTO(notEqual))
    OP(LShiftLit): LIT_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) << b), TYPE_ERROR)
    OP(RShiftLit): LIT_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) >> b), TYPE_ERROR)
    OP(ModLit): LIT_INT(floorMod(a, b), TYPE_ERROR)
    OP(SlashLit): LIT_INT(floorDiv(a, b), TYPE_ERROR)
    OP(PickLit): {
        // n counts from the top, not including the copy; at depth 3, lit 2 PICK copies the bottom
        // cell, and n of 3 or more underflows.
        int64_t n = IN->value;
        if (n < 0 || n >= sp - ds_) throwUnderflow();
        ROOM(1);
        sp[0] = sp[-1 - n];
        ++sp;
        NEXT();
    }
#undef LIT_INT
#undef THEN_GOTO
#undef TYPE_ERROR

    // ---- superinstructions ---------------------------------------------
    // Each does what its pair does, with the same checks in the same order,
    // without the dispatch between them.
    // One depth check serves both indexes; with no loop at all the error is
    // still that of whichever comes first. The In forms are compiled where
    // enough loops are certain to be open around them.
#define PUSH_INDEXES(first, second)                                  \
    {                                                                \
        sp[0].setInteger((&loops_.back())[first].index);             \
        sp[1].setInteger((&loops_.back())[second].index);            \
        sp += 2;                                                     \
        NEXT();                                                      \
    }
    OP(IJ):
        ROOM(2);
        // Both checks come before anything is pushed, so on error the stack is unchanged.
        if (loops_.size() < 2) [[unlikely]] raise(loops_.empty() ? -264 : -26);
        PUSH_INDEXES(0, -1)
    OP(JI):
        ROOM(2);
        if (loops_.size() < 2) [[unlikely]] raise(-26);
        PUSH_INDEXES(-1, 0)
    OP(IJIn):
        ROOM(2);
        // The In forms do no loop check at all; they depend on the compiler's guarantee that
        // enough loops are open.
        PUSH_INDEXES(0, -1)
    OP(JIIn):
        ROOM(2);
        PUSH_INDEXES(-1, 0)
#undef PUSH_INDEXES
    OP(IRunIn):
        ROOM(1);
        (*sp++).setInteger(loops_.back().index);
        NEXT();
    OP(JRunIn):
        ROOM(1);
        (*sp++).setInteger((&loops_.back())[-1].index);
        NEXT();
    OP(IPlusIn):
        ROOM(1);
        (*sp++).setInteger(loops_.back().index);
        goto plus;
    OP(IPlus):
        ROOM(1);
        PUSH_I();
        goto plus;
    // DUP IF: the test reads the top without popping it, because the duplicate is what IF would
    // consume. ROOM is still checked because the DUP it replaces needs that room.
    OP(DupZBranch):
        NEED(1);
        ROOM(1);
        if (!isTrue(TOP)) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    // 0= IF branches when the value is true, because 0= would have turned it into false.
    OP(ZeroEqualZBranch):
        NEED(1);
        --sp;
        if (isTrue(sp[0])) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    // The top is duplicated, then the code is shared with LessLitZBranch.
    OP(DupLessLitZBranch):
        NEED(1);
        ROOM(1);
        ++sp;
        sp[-1] = SECOND;
        goto lessLitZBranch;
    OP(LessLitZBranch):
    lessLitZBranch: {
        // A non-integer is compared through compareCells against the literal as an integer cell,
        // so it throws unless compareCells accepts the pair.
        NEED(1);
        bool less = TOP.isInteger() ? TOP.rawInteger() < IN->value
                                    : compareCells(TOP, Cell::integer(IN->value)) < 0;
        --sp;
        if (!less) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    }
    // Only an integer equal to the literal counts as equal; any other top, whatever its tag, takes
    // the branch.
    OP(EqualLitZBranch): {
        NEED(1);
        bool equal = TOP.isInteger() && TOP.rawInteger() == IN->value;
        --sp;
        if (!equal) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    }
    // A literal OF: on a match the case value is dropped; otherwise it stays and the branch goes
    // to the next test. ROOM is checked for the literal the pair would have pushed.
    OP(LitOfBranch):
        NEED(1);
        ROOM(1);
        if (TOP.isInteger() && TOP.rawInteger() == IN->value)
            --sp;
        else
            ip = IN + IN->arg;
        NEXT();
    // The top two cells are added as + does, then the loop continues as LOOP does, sharing its
    // code.
    OP(PlusLoopRun1):
        NEED(2);
        if (SECOND.isInteger() && TOP.isInteger()) [[likely]]
            SECOND.overwriteInteger(wrap(uint64_t(SECOND.rawInteger()) + uint64_t(TOP.rawInteger())));
        else
            SECOND = addCells(SECOND, TOP);
        --sp;
        goto loopRun;
    // @ followed by +: the fetched cell replaces the address, then Plus's full path adds it to the
    // cell below.
    OP(FetchPlus):
        NEED(1);
        if (TOP.isDataAddress()) [[likely]]
            TOP = TOP.rawMemory()->fetch(TOP.rawIndex());
        else
            TOP = fetchAt(TOP);
        goto plus;
    // OVER +: TOP becomes SECOND+TOP, and SECOND stays; addCells takes the operands in the order
    // OVER + would give them.
    OP(OverPlus):
        NEED(2);
        ROOM(1);
        if (SECOND.isInteger() && TOP.isInteger()) [[likely]]
            TOP.overwriteInteger(wrap(uint64_t(SECOND.rawInteger()) + uint64_t(TOP.rawInteger())));
        else
            TOP = addCells(TOP, SECOND);
        NEXT();

    // DUP 0= IF branches when the value is true and keeps it on the stack.
    OP(DupZeroEqualZBranch):
        NEED(1);
        ROOM(1);
        if (isTrue(TOP)) {
            TICK();
            ip = IN + IN->arg;
        }
        NEXT();
    // ROOM comes before NEED, because the literal would be pushed before /MOD checks its operands.
    // 7 with literal 2 leaves remainder 1 below quotient 3; -7 leaves 1 and -4.
    OP(SlashModLit): {
        ROOM(1);
        NEED(1);
        int64_t a = intOf(TOP), b = IN->value;
        int64_t q = floorDiv(a, b), r = floorMod(a, b);
        TOP.overwriteInteger(r);
        (*sp++).setInteger(q);
        NEXT();
    }

    // ---- arithmetic on both loop indexes --------------------------------
    // The checked forms make the checks of the pair they replace; the In
    // forms are compiled inside two DOs of their own definition.
#define INDEX_PAIR(expr)                                      \
    {                                                         \
        int64_t i = loops_.back().index;                      \
        int64_t j = (&loops_.back())[-1].index;               \
        (*sp++).setInteger(expr);                             \
        NEXT();                                               \
    }
#define CHECK_IJ()                      \
    ROOM(2);                            \
    if (loops_.size() < 2) [[unlikely]] \
    raise(loops_.empty() ? -264 : -26)
#define CHECK_JI()                      \
    ROOM(2);                            \
    if (loops_.size() < 2) [[unlikely]] \
    raise(-26)
    // The results wrap; which index comes first matters only for the error code and for
    // subtraction.
    OP(IJPlus):
        CHECK_IJ();
        INDEX_PAIR(wrap(uint64_t(i) + uint64_t(j)))
    OP(JIPlus):
        CHECK_JI();
        INDEX_PAIR(wrap(uint64_t(i) + uint64_t(j)))
    OP(IJStar):
        CHECK_IJ();
        INDEX_PAIR(wrap(uint64_t(i) * uint64_t(j)))
    OP(JIStar):
        CHECK_JI();
        INDEX_PAIR(wrap(uint64_t(i) * uint64_t(j)))
    OP(IJMinus):
        CHECK_IJ();
        INDEX_PAIR(wrap(uint64_t(i) - uint64_t(j)))
    OP(JIMinus):
        CHECK_JI();
        // J I - computes j - i, whereas IJMinus computes i - j.
        INDEX_PAIR(wrap(uint64_t(j) - uint64_t(i)))
    OP(IJPlusIn):
        ROOM(2);
        INDEX_PAIR(wrap(uint64_t(i) + uint64_t(j)))
    OP(IJStarIn):
        ROOM(2);
        INDEX_PAIR(wrap(uint64_t(i) * uint64_t(j)))
    OP(IJMinusIn):
        ROOM(2);
        INDEX_PAIR(wrap(uint64_t(i) - uint64_t(j)))
    OP(JIMinusIn):
        ROOM(2);
        INDEX_PAIR(wrap(uint64_t(j) - uint64_t(i)))
#undef INDEX_PAIR
#undef CHECK_IJ
#undef CHECK_JI

    // ---- a CREATE word and the word after it ---------------------------
    // The common case, a child without DOES> code, works on its memory
    // object directly; otherwise the DOES> code runs first and returns into
    // the second half (see AfterDoes).
#define CHILD_OR_DOES(after)                                             \
    auto* child = static_cast<PDoesChild*>(IN->word);                    \
    ROOM(1);                                                             \
    if (child->doesDefinition) [[unlikely]] {                            \
        (*sp++).setDataAddress(child->memory, 0);                        \
        TICK();                                                          \
        pushFrame(ip);                                                   \
        pushFrame(after.code);                                           \
        ip = child->doesDefinition->code.data() + child->doesOffset;     \
        NEXT();                                                          \
    }
    OP(VarFetch): {
        // The CREATE word followed by @: with no DOES> code it reads slot 0 of the word's memory
        // directly and never pushes the address.
        CHILD_OR_DOES(kFetchAfterDoes)
        *sp = child->memory->fetch(0);
        // ROOM(1) was already checked in CHILD_OR_DOES, so this slot exists.
        ++sp;
        NEXT();
    }
    OP(VarStore): {
        // The CREATE word followed by !: the value is below. NEED comes after the ROOM check in
        // CHILD_OR_DOES because the address push comes first in the pair.
        CHILD_OR_DOES(kStoreAfterDoes)
        NEED(1);
        child->memory->storeSlot(0) = TOP;
        --sp;
        NEXT();
    }
    // +! on slot 0: integers add with wrap, and other pairs go through addCells.
    OP(VarPlusStore): {
        CHILD_OR_DOES(kPlusStoreAfterDoes)
        NEED(1);
        Cell& slot = child->memory->storeSlot(0);
        if (slot.isInteger() && TOP.isInteger()) [[likely]]
            slot.overwriteInteger(wrap(uint64_t(slot.rawInteger()) + uint64_t(TOP.rawInteger())));
        else
            slot = addCells(slot, TOP);
        --sp;
        NEXT();
    }
    // The CREATE word, @, then +: the value of slot 0 is added to the cell below the address.
    OP(VarFetchPlus): {
        CHILD_OR_DOES(kFetchPlusAfterDoes)
        NEED(1);
        const Cell& value = child->memory->fetch(0);
        if (TOP.isInteger() && value.isInteger()) [[likely]]
            TOP.overwriteInteger(wrap(uint64_t(TOP.rawInteger()) + uint64_t(value.rawInteger())));
        else
            TOP = addCells(TOP, value);
        NEXT();
    }
    // The CREATE word, I, then +: ROOM(2) covers both the address and the index before the sum
    // collapses them into one cell.
    OP(VarIPlus): {
        CHILD_OR_DOES(kIPlusAfterDoes)
        ROOM(2);
        if (loops_.empty()) [[unlikely]] raise(-264);
        (*sp++).setDataAddress(child->memory, 0);
        TOP.moveIndex(loops_.back().index);
        NEXT();
    }
    // The same without the loop check, for the compiled In form.
    OP(VarIPlusIn): {
        CHILD_OR_DOES(kIPlusAfterDoes)
        ROOM(2);
        (*sp++).setDataAddress(child->memory, 0);
        TOP.moveIndex(loops_.back().index);
        NEXT();
    }
    // The CREATE word then +: an integer on top becomes the word's address offset by it, so 3 v +
    // is address v at index 3. VarPlusFetch then fetches that cell.
    OP(VarPlus):
    OP(VarPlusFetch): {
        CHILD_OR_DOES((IN->op == Op::VarPlus ? kPlusAfterDoes : kPlusFetchAfterDoes))
        NEED(1);
        if (TOP.isInteger()) [[likely]] {
            int64_t offset = TOP.rawInteger();
            TOP.setDataAddress(child->memory, 0);
            TOP.moveIndex(offset);
        } else {
            TOP = addCells(TOP, Cell::dataAddress(child->memory, 0));
        }
        if (IN->op == Op::VarPlusFetch) TOP = child->memory->fetch(TOP.rawIndex());
        NEXT();
    }
#undef CHILD_OR_DOES

    // ---- operands known to be integers ---------------------------------
    // The compiler emits these only where both operands (or the one below
    // the literal) were pushed as integers earlier in the same straight-line
    // code, so the depth and the tags are already certain.
#define KNOWN_BINARY(expr)                                     \
    {                                                          \
        int64_t a = SECOND.rawInteger(), b = TOP.rawInteger(); \
        SECOND.overwriteInteger(expr);                         \
        --sp;                                                  \
        NEXT();                                                \
    }
// Here the operand's tag is already known, so there is no NEED and no intOf, only the raw read.
#define KNOWN_LIT(expr)                                  \
    {                                                    \
        int64_t a = TOP.rawInteger(), b = IN->value;     \
        TOP.overwriteInteger(expr);                      \
        NEXT();                                          \
    }
    // These handlers trust the compiler's tag tracking completely; they read raw integers with no
    // check.
    OP(PlusKnown): KNOWN_BINARY(wrap(uint64_t(a) + uint64_t(b)))
    OP(MinusKnown): KNOWN_BINARY(wrap(uint64_t(a) - uint64_t(b)))
    OP(StarKnown): KNOWN_BINARY(wrap(uint64_t(a) * uint64_t(b)))
    OP(AndKnown): KNOWN_BINARY(a & b)
    OP(OrKnown): KNOWN_BINARY(a | b)
    OP(XorKnown): KNOWN_BINARY(a ^ b)
    OP(PlusLitKnown): KNOWN_LIT(wrap(uint64_t(a) + uint64_t(b)))
    OP(MinusLitKnown): KNOWN_LIT(wrap(uint64_t(a) - uint64_t(b)))
    OP(StarLitKnown): KNOWN_LIT(wrap(uint64_t(a) * uint64_t(b)))
    OP(AndLitKnown): KNOWN_LIT(a & b)
    OP(OrLitKnown): KNOWN_LIT(a | b)
    OP(XorLitKnown): KNOWN_LIT(a ^ b)
#undef KNOWN_BINARY
#undef KNOWN_LIT

    // ---- stack ---------------------------------------------------------
    OP(Dup):
        NEED(1);
        // ROOM is checked after NEED so that an empty stack reports underflow first.
        ROOM(1);
        sp[0] = TOP;
        ++sp;
        NEXT();
    OP(Drop):
        NEED(1);
        --sp;
        NEXT();
    OP(Swap):
        NEED(2);
        // A swap exchanges the cells in place; nothing is copied.
        SECOND.swap(TOP);
        NEXT();
    OP(Over):
        NEED(2);
        ROOM(1);
        sp[0] = SECOND;
        ++sp;
        NEXT();
    OP(Rot):
        NEED(3);
        // Rotation through two swaps: a b c becomes b a c, then b c a.
        THIRD.swap(SECOND);
        SECOND.swap(TOP);
        NEXT();
    OP(MinusRot):
        NEED(3);
        // -ROT is the reverse pair: a b c becomes a c b, then c a b.
        SECOND.swap(TOP);
        THIRD.swap(SECOND);
        NEXT();
    OP(Nip):
        NEED(2);
        // The top is moved down over the second cell and the stack shrinks by one.
        SECOND = std::move(TOP);
        --sp;
        NEXT();
    OP(Tuck):
        NEED(2);
        ROOM(1);
        sp[0] = TOP;             // a b b
        SECOND.swap(TOP);  // b a b
        ++sp;
        NEXT();
    OP(QuestionDup):
        NEED(1);
        // ROOM is checked only when a copy is actually pushed.
        if (isTrue(TOP)) {
            ROOM(1);
            sp[0] = TOP;
            ++sp;
        }
        NEXT();
    OP(TwoDrop):
        NEED(2);
        sp -= 2;
        NEXT();
    OP(TwoDup):
        NEED(2);
        ROOM(2);
        sp[0] = SECOND;
        sp[1] = TOP;
        sp += 2;
        NEXT();
    OP(TwoOver):
        NEED(4);
        ROOM(2);
        sp[0] = sp[-4];
        sp[1] = sp[-3];
        sp += 2;
        NEXT();
    // a b c d becomes c d a b through two pairwise swaps.
    OP(TwoSwap):
        NEED(4);
        sp[-4].swap(sp[-2]);
        sp[-3].swap(sp[-1]);
        NEXT();
    OP(Pick): {
        NEED(1);
        int64_t n = intOf(TOP);
        // n must be below the depth without n itself; a b c 2 PICK replaces the 2 with a copy of
        // a.
        if (n < 0 || n >= (sp - ds_) - 1) throwUnderflow();
        TOP = sp[-2 - n];
        NEXT();
    }
    OP(Roll): {
        NEED(1);
        int64_t n = intOf(TOP);
        // a b c 2 ROLL: after n is dropped, a is saved, b and c move down one place, and a lands
        // on top, giving b c a. 0 ROLL changes nothing.
        if (n < 0 || n >= (sp - ds_) - 1) throwUnderflow();
        --sp;
        {
            Cell moved = std::move(sp[-1 - n]);
            for (int64_t k = n; k > 0; --k) sp[-1 - k] = std::move(sp[-k]);
            TOP = std::move(moved);
        }
        NEXT();
    }
    // The depth is taken before its own cell is pushed.
    OP(Depth): {
        int64_t depth = sp - ds_;
        ROOM(1);
        (*sp++).setInteger(depth);
        NEXT();
    }
    // rs_ is separate from the call frames, so data left on it is not cleared by Exit.
    OP(ToR):
        NEED(1);
        if (rsp_ >= kStackCells) raise(-5);
        rs_[rsp_++] = std::move(TOP);
        --sp;
        NEXT();
    OP(RFrom):
        if (rsp_ < 1) raise(-6);
        ROOM(1);
        (*sp++) = std::move(rs_[--rsp_]);
        NEXT();
    OP(RFetch):
        if (rsp_ < 1) raise(-6);
        ROOM(1);
        (*sp++) = rs_[rsp_ - 1];
        NEXT();
    // SECOND goes first, so 2R> returns both cells in their original order.
    OP(TwoToR):
        NEED(2);
        if (rsp_ + 2 > kStackCells) raise(-5);
        rs_[rsp_++] = std::move(SECOND);
        rs_[rsp_++] = std::move(TOP);
        sp -= 2;
        NEXT();
    OP(TwoRFrom):
        if (rsp_ < 2) raise(-6);
        ROOM(2);
        (*sp++) = std::move(rs_[rsp_ - 2]);
        (*sp++) = std::move(rs_[rsp_ - 1]);
        rsp_ -= 2;
        NEXT();
    OP(TwoRFetch):
        if (rsp_ < 2) raise(-6);
        ROOM(2);
        (*sp++) = rs_[rsp_ - 2];
        (*sp++) = rs_[rsp_ - 1];
        NEXT();

    // ---- arithmetic ----------------------------------------------------
    OP(Plus):
    plus:
        // Integer plus integer wraps. An integer with an address, in either order, moves the
        // address's index. Every other pair goes through addCells.
        NEED(2);
        if (TOP.isInteger()) [[likely]] {
            if (SECOND.isInteger()) [[likely]]
                SECOND.overwriteInteger(wrap(uint64_t(SECOND.rawInteger()) + uint64_t(TOP.rawInteger())));
            else if (SECOND.isDataAddress())
                SECOND.moveIndex(TOP.rawInteger());
            else
                SECOND = addCells(SECOND, TOP);
        } else if (TOP.isDataAddress() && SECOND.isInteger()) {
            // With the address on top and the integer below, the result is built in SECOND, the
            // cell that remains after the pop.
            int64_t offset = SECOND.rawInteger();
            SECOND.setDataAddress(TOP.rawMemory(), TOP.rawIndex());
            SECOND.moveIndex(offset);
        } else {
            SECOND = addCells(SECOND, TOP);
        }
        --sp;
        NEXT();
    OP(Minus):
    minus:
        NEED(2);
        // Only two integers take the fast path; addresses and other tags are handled by
        // subtractCells.
        if (SECOND.isInteger() && TOP.isInteger()) [[likely]]
            SECOND.overwriteInteger(wrap(uint64_t(SECOND.rawInteger()) - uint64_t(TOP.rawInteger())));
        else
            SECOND = subtractCells(SECOND, TOP);
        --sp;
        NEXT();
    OP(Star):
        BINARY_INT(wrap(uint64_t(a) * uint64_t(b)))
    OP(Slash): BINARY_INT(floorDiv(a, b))
    OP(Mod): BINARY_INT(floorMod(a, b))
    OP(SlashMod): {
        // The remainder is left below the quotient: 7 2 gives 1 3.
        NEED(2);
        int64_t a = intOf(SECOND), b = intOf(TOP);
        int64_t q = floorDiv(a, b), r = floorMod(a, b);
        SECOND.overwriteInteger(r);
        TOP.overwriteInteger(q);
        NEXT();
    }
    OP(StarSlash):
    OP(StarSlashMod): {
        NEED(3);
        int64_t q, r;
        starSlashMod(intOf(THIRD), intOf(SECOND), intOf(TOP), q, r);
        if (IN->op == Op::StarSlash) {
            THIRD.overwriteInteger(q);
            sp -= 2;
        } else {
            THIRD.overwriteInteger(r);
            SECOND.overwriteInteger(q);
            --sp;
        }
        NEXT();
    }
    // A shift count outside 0..63 gives 0 rather than undefined behaviour, so 1 64 LSHIFT is 0;
    // RSHIFT is logical, because it works on the unsigned value.
    OP(And): BINARY_INT(a & b)
    OP(Or): BINARY_INT(a | b)
    OP(Xor): BINARY_INT(a ^ b)
    OP(LShift): BINARY_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) << b))
    OP(RShift): BINARY_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) >> b))
    OP(Max): BINARY_INT(a > b ? a : b)
    OP(Min): BINARY_INT(a < b ? a : b)
    OP(OnePlus):
        NEED(1);
        // Non-integers go through addCells with 1, so an address moves by one cell.
        if (TOP.isInteger()) [[likely]]
            TOP.overwriteInteger(wrap(uint64_t(TOP.rawInteger()) + 1));
        else
            TOP = addCells(TOP, Cell::integer(1));
        NEXT();
    OP(OneMinus):
        NEED(1);
        if (TOP.isInteger()) [[likely]]
            TOP.overwriteInteger(wrap(uint64_t(TOP.rawInteger()) - 1));
        else
            TOP = subtractCells(TOP, Cell::integer(1));
        NEXT();
    // 2/ is an arithmetic shift that rounds toward minus infinity: -3 2/ is -2. ABS of INT64_MIN
    // wraps back to INT64_MIN. CHARS is the identity on integers.
    OP(TwoStar): UNARY_INT(wrap(uint64_t(a) << 1))
    OP(TwoSlash): UNARY_INT(a >> 1)
    OP(Negate): UNARY_INT(wrap(0 - uint64_t(a)))
    OP(Invert): UNARY_INT(~a)
    OP(Abs): UNARY_INT(a < 0 ? wrap(0 - uint64_t(a)) : a)
    OP(Chars): UNARY_INT(a)
    OP(CharPlus):
        NEED(1);
        // CHAR+ always goes through addCells, with no integer fast path.
        TOP = addCells(TOP, Cell::integer(1));
        NEXT();

    // ---- comparison ----------------------------------------------------
    OP(Less):
    less:
        COMPARE(c < 0)
    OP(Greater):
    greater:
        COMPARE(c > 0)
    OP(GreaterEqual): COMPARE(c >= 0)
    OP(Equal):
    equal:
        // = compares with sameAs for any pair of tags, so it never throws a type error, unlike <.
        NEED(2);
        SECOND.setInteger(flag(SECOND.sameAs(TOP)));
        --sp;
        NEXT();
    OP(NotEqual):
    notEqual:
        NEED(2);
        SECOND.setInteger(flag(!SECOND.sameAs(TOP)));
        --sp;
        NEXT();
    // The unsigned comparisons accept only integer cells.
    OP(ULess): BINARY_INT(flag(uint64_t(a) < uint64_t(b)))
    OP(UGreater): BINARY_INT(flag(uint64_t(a) > uint64_t(b)))
    OP(ZeroEqual):
        NEED(1);
        // 0= uses Forth truth, so any non-Empty, non-integer cell gives false.
        TOP.setInteger(flag(!isTrue(TOP)));
        NEXT();
    OP(ZeroNotEqual):
        NEED(1);
        TOP.setInteger(flag(isTrue(TOP)));
        NEXT();
    // The signed zero tests require an integer.
    OP(ZeroLess): UNARY_INT(flag(a < 0))
    OP(ZeroGreater): UNARY_INT(flag(a > 0))
    OP(ZeroGreaterEqual): UNARY_INT(flag(a >= 0))
    OP(Within): {
        // In unsigned arithmetic, n is within [low, high) when n-low < high-low. 5 3 8 gives 2 <
        // 5, true; 8 3 8 gives 5 < 5, false; 2 3 8 gives 2-3, which wraps to a huge value, false.
        NEED(3);
        uint64_t n = uint64_t(intOf(THIRD)), low = uint64_t(intOf(SECOND)), high = uint64_t(intOf(TOP));
        THIRD.overwriteInteger(flag(n - low < high - low));
        sp -= 2;
        NEXT();
    }

    // ---- memory --------------------------------------------------------
    OP(Fetch):
        NEED(1);
        // A data address is read directly from its memory; any other cell goes through fetchAt.
        if (TOP.isDataAddress()) [[likely]]
            TOP = TOP.rawMemory()->fetch(TOP.rawIndex());
        else
            TOP = fetchAt(TOP);
        NEXT();
    OP(Store):
        NEED(2);
        // The stack holds ( x addr ); the value is copied into the slot and both cells are
        // dropped.
        if (TOP.isDataAddress()) [[likely]]
            TOP.rawMemory()->storeSlot(TOP.rawIndex()) = SECOND;
        else
            storeAt(TOP, SECOND);
        sp -= 2;
        NEXT();
    OP(PlusStore): {
        NEED(2);
        // The slot is resolved before the addition; integers add with wrap, and other pairs use
        // addCells.
        Cell& slot = TOP.isDataAddress() ? TOP.rawMemory()->storeSlot(TOP.rawIndex())
                                         : TOP.memory()->storeSlot(TOP.index());
        if (slot.isInteger() && SECOND.isInteger())
            slot.overwriteInteger(wrap(uint64_t(slot.rawInteger()) + uint64_t(SECOND.rawInteger())));
        else
            slot = addCells(slot, SECOND);
        sp -= 2;
        NEXT();
    }
    OP(TwoStore):
        NEED(3);
        {
            // The stack holds ( x1 x2 addr ): x2 goes to addr and x1 to addr+1. The second address
            // is formed before anything is stored.
            Cell next = TOP;
            next.moveIndex(1);
            next.memory()->storeSlot(next.index());  // check both cells before storing either
            storeAt(TOP, SECOND);
            storeAt(next, THIRD);
        }
        sp -= 3;
        NEXT();
    OP(TwoFetch):
        NEED(1);
        ROOM(1);
        {
            // Both cells are read into locals before TOP, which still holds the address, is
            // overwritten. The cell at addr ends on top and the cell at addr+1 below it.
            Cell address = TOP;
            Cell next = address;
            next.moveIndex(1);
            Cell second = fetchAt(next);
            Cell first = fetchAt(address);
            TOP = std::move(second);
            sp[0] = std::move(first);
        }
        ++sp;
        NEXT();
    OP(Comma):
        CALLOUT(comma(pop()));
        NEXT();
    OP(Allot):
        CALLOUT(allot(popInteger()));
        NEXT();
    OP(Move):
        CALLOUT(doMove());
        NEXT();
    OP(Count):
        CALLOUT(doCount());
        NEXT();
    OP(ToNumber):
        CALLOUT(doToNumber());
        NEXT();

    // ---- output --------------------------------------------------------
    OP(Dot):
        NEED(1);
        {
            // The value is taken off the stack first; its display text is typed, followed by a
            // space.
            Cell value = std::move(*--sp);
            type(value.display());
            type(" ");
        }
        NEXT();
    OP(DotR):
        CALLOUT(doDotR());
        NEXT();
    OP(Emit): {
        NEED(1);
        // Only the low byte of the integer is emitted.
        char c = static_cast<char>(intOf(TOP));
        --sp;
        type(std::string_view(&c, 1));
        NEXT();
    }

    // ---- floats --------------------------------------------------------
    OP(Floor):
    OP(FSin):
    OP(FCos):
    OP(FTan): {
        NEED(1);
        // asFloat decides what a non-float top does; the result replaces it as a new float cell.
        double x = TOP.asFloat();
        double y = IN->op == Op::Floor ? std::floor(x)
                   : IN->op == Op::FSin ? std::sin(x)
                   : IN->op == Op::FCos ? std::cos(x)
                                        : std::tan(x);
        TOP = Cell::floating(y);
        NEXT();
    }
#if !ORRIN_FORTH_COMPUTED_GOTO
    }
#endif
// clang-format on
}

}  // namespace orrin::forth
