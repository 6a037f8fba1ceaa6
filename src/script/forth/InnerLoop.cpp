// The inner loop: one switch over the opcodes of compiled code. Primitives work
// on the data stack in place; only errors leave the fast path.
#include "script/forth/ForthInterpreter.h"

#include <cmath>

namespace orrin::forth {

namespace {

[[noreturn, gnu::noinline]] void integerRequired(const Cell& c) {
    c.asInteger();
    throw ForthException(-24, "unrelocated literal required");
}

inline int64_t intOf(const Cell& c) {
    if (c.tag() != CellTag::Integer) [[unlikely]]
        integerRequired(c);
    return c.rawInteger();
}

inline bool isTrue(const Cell& c) {
    if (c.tag() == CellTag::Integer) return c.rawInteger() != 0;
    return c.tag() != CellTag::Empty;
}

inline int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }
inline int64_t flag(bool b) { return b ? -1 : 0; }

int64_t floorDiv(int64_t a, int64_t b) {
    if (b == 0) throw ForthException(-10);
    if (b == -1) return wrap(0 - uint64_t(a));
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t floorMod(int64_t a, int64_t b) {
    if (b == 0) throw ForthException(-10);
    if (b == -1) return 0;
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// n1*n2/n3 with a 128-bit intermediate, floored.
void starSlashMod(int64_t a, int64_t b, int64_t c, int64_t& quotient, int64_t& remainder) {
    if (c == 0) throw ForthException(-10);
    __int128 product = __int128(a) * b;
    __int128 q = product / c, r = product % c;
    if (r != 0 && ((r < 0) != (c < 0))) {
        --q;
        r += c;
    }
    quotient = wrap(static_cast<uint64_t>(static_cast<unsigned __int128>(q)));
    remainder = static_cast<int64_t>(r);
}

int compareCells(const Cell& a, const Cell& b) {
    if (a.tag() == CellTag::Float && b.tag() == CellTag::Float)
        return a.asFloat() < b.asFloat() ? -1 : a.asFloat() > b.asFloat() ? 1 : 0;
    if (a.tag() == CellTag::DataAddress && b.tag() == CellTag::DataAddress && a.memory() == b.memory())
        return a.index() < b.index() ? -1 : a.index() > b.index() ? 1 : 0;
    int64_t x = intOf(a), y = intOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// The data stack pointer lives in a register (sp, one past the top) while the
// loop runs; SYNC publishes it before anything that uses dsp_, RELOAD reads it
// back afterwards. An exception needs neither: its handler resets the depth.
#define SYNC() (dsp_ = int(sp - ds_))
#define RELOAD() (sp = ds_ + dsp_)
#define CALLOUT(statement) \
    do {                   \
        SYNC();            \
        statement;         \
        RELOAD();          \
    } while (0)
#define NEED(n) \
    if (sp - ds_ < (n)) [[unlikely]] throwUnderflow()
#define ROOM(n) \
    if (sp + (n) > ds_ + kStackCells) [[unlikely]] throwOverflow()
#define TOP sp[-1]
#define SECOND sp[-2]
#define THIRD sp[-3]
#define TICK() \
    if (budget_ && ++executed_ > budget_) [[unlikely]] throw ForthException(-28, "instruction budget exhausted")
#define BINARY_INT(expr)                      \
    {                                         \
        NEED(2);                              \
        int64_t a = intOf(SECOND), b = intOf(TOP); \
        SECOND.setInteger(expr);              \
        --sp;                                 \
        break;                                \
    }
#define UNARY_INT(expr)         \
    {                           \
        NEED(1);                \
        int64_t a = intOf(TOP); \
        TOP.setInteger(expr);   \
        break;                  \
    }
#define COMPARE(test)                                   \
    {                                                   \
        NEED(2);                                        \
        int c = (SECOND.isInteger() && TOP.isInteger()) \
                    ? (SECOND.rawInteger() < TOP.rawInteger() ? -1 : SECOND.rawInteger() > TOP.rawInteger() ? 1 : 0) \
                    : compareCells(SECOND, TOP);        \
        SECOND.setInteger(flag(test));                  \
        --sp;                                           \
        break;                                          \
    }

void ForthInterpreter::runLoop(const Instr* ip, int level) {
    Cell* sp = ds_ + dsp_;
    for (;;) {
        const Instr* in = ip++;
        switch (in->op) {
        // ---- control ------------------------------------------------------
        case Op::Halt: SYNC(); return;
        case Op::Exit:
            returnFromFrame(ip);
            if (!ip) {
                SYNC();
                return;
            }
            break;
        case Op::Call:
            TICK();
            pushFrame(ip);
            ip = in->def->code.data();
            break;
        case Op::Branch:
            TICK();
            ip = in + in->arg;
            break;
        case Op::ZBranch: {
            NEED(1);
            bool taken = !isTrue(TOP);
            --sp;
            if (taken) {
                TICK();
                ip = in + in->arg;
            }
            break;
        }
        case Op::LitInt:
            ROOM(1);
            (*sp++).setInteger(in->value);
            break;
        case Op::LitCell:
            ROOM(1);
            (*sp++) = *in->cell;
            break;
        case Op::Native: CALLOUT(in->native(*this)); break;
        case Op::ExecWord: CALLOUT(in->word->execute(*this)); break;
        case Op::DoRun: {
            NEED(2);
            if (loops_.size() >= kMaxLoopDepth) throw ForthException(-7);
            int64_t index = intOf(TOP), limit = intOf(SECOND);
            sp -= 2;
            loops_.push_back(LoopFrame{index, limit});
            break;
        }
        case Op::QuestionDoRun: {
            NEED(2);
            if (loops_.size() >= kMaxLoopDepth) throw ForthException(-7);
            int64_t index = intOf(TOP), limit = intOf(SECOND);
            sp -= 2;
            if (index == limit)
                ip = in + in->arg;
            else
                loops_.push_back(LoopFrame{index, limit});
            break;
        }
        case Op::LoopRun: {
            TICK();
            LoopFrame& frame = loops_.back();
            frame.index = wrap(uint64_t(frame.index) + 1);
            if (frame.index != frame.limit)
                ip = in + in->arg;
            else
                loops_.pop_back();
            break;
        }
        case Op::PlusLoopRun: {
            TICK();
            NEED(1);
            int64_t step = intOf(TOP);
            --sp;
            LoopFrame& frame = loops_.back();
            // Leave when the step crosses the boundary between limit-1 and limit.
            int64_t before = wrap(uint64_t(frame.index) - uint64_t(frame.limit));
            int64_t after = wrap(uint64_t(before) + uint64_t(step));
            frame.index = wrap(uint64_t(frame.index) + uint64_t(step));
            if (((before ^ after) & (before ^ step)) < 0)
                loops_.pop_back();
            else
                ip = in + in->arg;
            break;
        }
        case Op::LeaveRun:
            loops_.pop_back();
            ip = in + in->arg;
            break;
        case Op::IRun:
            if (loops_.empty()) throw ForthException(-264);
            ROOM(1);
            (*sp++).setInteger(loops_.back().index);
            break;
        case Op::JRun:
            if (loops_.size() < 2) throw ForthException(-26);
            ROOM(1);
            (*sp++).setInteger(loops_[loops_.size() - 2].index);
            break;
        case Op::OfBranch:
            NEED(2);
            if (SECOND.sameAs(TOP)) {
                sp -= 2;
            } else {
                --sp;
                ip = in + in->arg;
            }
            break;
        case Op::DoesChildRun: {
            auto* child = static_cast<PDoesChild*>(in->word);
            ROOM(1);
            (*sp++) = Cell::dataAddress(child->memory, 0);
            if (child->doesDefinition) {
                TICK();
                pushFrame(ip);
                ip = child->doesDefinition->code.data() + child->doesOffset;
            }
            break;
        }
        case Op::SetDoes:
            if (!latestCreated_) throw ForthException(-31, "DOES> without CREATE");
            latestCreated_->doesDefinition = in->def;
            latestCreated_->doesOffset = in->arg;
            returnFromFrame(ip);
            if (!ip) {
                SYNC();
                return;
            }
            break;
        case Op::ValueFetch:
            ROOM(1);
            (*sp++) = in->memory->cell();
            break;
        case Op::ValueStore:
            NEED(1);
            in->memory->cell() = std::move(TOP);
            --sp;
            break;
        case Op::LocalsInit:
        case Op::TempsInit: {
            size_t first = frames_.back().localsBase + size_t(in->value);
            size_t count = size_t(in->arg);
            if (first + count > kMaxLocals) throw ForthException(-5, "too many locals");
            if (in->op == Op::LocalsInit) {
                NEED(int(count));
                for (size_t k = 0; k < count; ++k) locals_[first + k] = std::move((*--sp));
            } else {
                for (size_t k = 0; k < count; ++k) locals_[first + k] = Cell::integer(0);
            }
            if (localsTop_ < first + count) localsTop_ = first + count;
            break;
        }
        case Op::LocalFetch:
            ROOM(1);
            (*sp++) = locals_[frames_.back().localsBase + size_t(in->arg)];
            break;
        case Op::LocalStore:
            NEED(1);
            locals_[frames_.back().localsBase + size_t(in->arg)] = std::move(TOP);
            --sp;
            break;
        case Op::PostponeRun: CALLOUT(compileWord(in->word)); break;
        case Op::CatchEnd: {
            ExceptionFrame frame = exceptionFrames_.back();
            exceptionFrames_.pop_back();
            ROOM(1);
            (*sp++).setInteger(0);
            ip = frame.resume;
            break;
        }
        case Op::TypeString: type(in->cell->asString()); break;
        case Op::Catch:
            TICK();
            CALLOUT(catchStart(ip, level));
            break;
        case Op::Throw: {
            NEED(1);
            int64_t code = intOf(TOP);
            --sp;
            if (code == 0) break;
            int32_t code32 = code < INT32_MIN || code > INT32_MAX ? -24 : int32_t(code);
            SYNC();
            if (!handleThrow(code32, std::string(), level, ip)) throw ForthException(code32);
            RELOAD();
            break;
        }
        case Op::Execute: {
            TICK();
            NEED(1);
            pcode* word = TOP.asCode();
            --sp;
            CALLOUT(callWord(word, ip));
            break;
        }
        case Op::Tick: {
            std::string name = requireName();
            const WordHeader* header = find(name);
            if (!header) throw ForthException(-13, name);
            ROOM(1);
            *sp++ = Cell::code(header->word);
            break;
        }

        // ---- a literal fused with the next primitive ----------------------
        // The fast path covers an integer on top; anything else pushes the
        // literal and takes the primitive's general path.
#define LIT_INT(expr, generic)                         \
    {                                                  \
        NEED(1);                                       \
        if (TOP.isInteger()) [[likely]] {              \
            int64_t a = TOP.rawInteger(), b = in->value; \
            TOP.setInteger(expr);                      \
            break;                                     \
        }                                              \
        ROOM(1);                                       \
        (*sp++).setInteger(in->value);                 \
        goto generic;                                  \
    }
        case Op::PlusLit:
            NEED(1);
            if (TOP.isDataAddress()) {
                TOP.moveIndex(in->value);
                break;
            }
            LIT_INT(wrap(uint64_t(a) + uint64_t(b)), plus)
        case Op::MinusLit: LIT_INT(wrap(uint64_t(a) - uint64_t(b)), minus)
        case Op::StarLit: LIT_INT(wrap(uint64_t(a) * uint64_t(b)), star)
        case Op::AndLit: LIT_INT(a & b, star)
        case Op::OrLit: LIT_INT(a | b, star)
        case Op::XorLit: LIT_INT(a ^ b, star)
        case Op::LessLit: LIT_INT(flag(a < b), less)
        case Op::GreaterLit: LIT_INT(flag(a > b), greater)
        case Op::EqualLit: LIT_INT(flag(a == b), equal)
        case Op::NotEqualLit: LIT_INT(flag(a != b), notEqual)
        case Op::LShiftLit: LIT_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) << b), star)
        case Op::RShiftLit: LIT_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) >> b), star)
        case Op::ModLit: LIT_INT(floorMod(a, b), star)
        case Op::SlashLit: LIT_INT(floorDiv(a, b), star)
        case Op::PickLit: {
            int64_t n = in->value;
            if (n < 0 || n >= sp - ds_) throwUnderflow();
            ROOM(1);
            sp[0] = sp[-1 - n];
            ++sp;
            break;
        }
#undef LIT_INT

        // ---- stack ---------------------------------------------------------
        case Op::Dup:
            NEED(1);
            ROOM(1);
            sp[0] = TOP;
            ++sp;
            break;
        case Op::Drop:
            NEED(1);
            --sp;
            break;
        case Op::Swap:
            NEED(2);
            std::swap(SECOND, TOP);
            break;
        case Op::Over:
            NEED(2);
            ROOM(1);
            sp[0] = SECOND;
            ++sp;
            break;
        case Op::Rot:
            NEED(3);
            std::swap(THIRD, SECOND);
            std::swap(SECOND, TOP);
            break;
        case Op::MinusRot:
            NEED(3);
            std::swap(SECOND, TOP);
            std::swap(THIRD, SECOND);
            break;
        case Op::Nip:
            NEED(2);
            SECOND = std::move(TOP);
            --sp;
            break;
        case Op::Tuck:
            NEED(2);
            ROOM(1);
            sp[0] = TOP;          // a b b
            std::swap(SECOND, TOP);   // b a b
            ++sp;
            break;
        case Op::QuestionDup:
            NEED(1);
            if (isTrue(TOP)) {
                ROOM(1);
                sp[0] = TOP;
                ++sp;
            }
            break;
        case Op::TwoDrop:
            NEED(2);
            sp -= 2;
            break;
        case Op::TwoDup:
            NEED(2);
            ROOM(2);
            sp[0] = SECOND;
            sp[1] = TOP;
            sp += 2;
            break;
        case Op::TwoOver:
            NEED(4);
            ROOM(2);
            sp[0] = sp[-4];
            sp[1] = sp[-3];
            sp += 2;
            break;
        case Op::TwoSwap:
            NEED(4);
            std::swap(sp[-4], sp[-2]);
            std::swap(sp[-3], sp[-1]);
            break;
        case Op::Pick: {
            NEED(1);
            int64_t n = intOf(TOP);
            if (n < 0 || n >= (sp - ds_) - 1) throwUnderflow();
            TOP = sp[-2 - n];
            break;
        }
        case Op::Roll: {
            NEED(1);
            int64_t n = intOf(TOP);
            if (n < 0 || n >= (sp - ds_) - 1) throwUnderflow();
            --sp;
            Cell moved = std::move(sp[-1 - n]);
            for (int64_t k = n; k > 0; --k) sp[-1 - k] = std::move(sp[-k]);
            TOP = std::move(moved);
            break;
        }
        case Op::Depth: {
            int64_t depth = sp - ds_;
            ROOM(1);
            (*sp++).setInteger(depth);
            break;
        }
        case Op::ToR:
            NEED(1);
            if (rsp_ >= kStackCells) throw ForthException(-5);
            rs_[rsp_++] = std::move(TOP);
            --sp;
            break;
        case Op::RFrom:
            if (rsp_ < 1) throw ForthException(-6);
            ROOM(1);
            (*sp++) = std::move(rs_[--rsp_]);
            break;
        case Op::RFetch:
            if (rsp_ < 1) throw ForthException(-6);
            ROOM(1);
            (*sp++) = rs_[rsp_ - 1];
            break;
        case Op::TwoToR:
            NEED(2);
            if (rsp_ + 2 > kStackCells) throw ForthException(-5);
            rs_[rsp_++] = std::move(SECOND);
            rs_[rsp_++] = std::move(TOP);
            sp -= 2;
            break;
        case Op::TwoRFrom:
            if (rsp_ < 2) throw ForthException(-6);
            ROOM(2);
            (*sp++) = std::move(rs_[rsp_ - 2]);
            (*sp++) = std::move(rs_[rsp_ - 1]);
            rsp_ -= 2;
            break;
        case Op::TwoRFetch:
            if (rsp_ < 2) throw ForthException(-6);
            ROOM(2);
            (*sp++) = rs_[rsp_ - 2];
            (*sp++) = rs_[rsp_ - 1];
            break;

        // ---- arithmetic ----------------------------------------------------
        case Op::Plus:
        plus:
            NEED(2);
            if (SECOND.isInteger() && TOP.isInteger())
                SECOND.setInteger(wrap(uint64_t(SECOND.rawInteger()) + uint64_t(TOP.rawInteger())));
            else if (SECOND.isDataAddress() && TOP.isInteger())
                SECOND.moveIndex(TOP.rawInteger());
            else
                SECOND = addCells(SECOND, TOP);
            --sp;
            break;
        case Op::Minus:
        minus:
            NEED(2);
            if (SECOND.isInteger() && TOP.isInteger())
                SECOND.setInteger(wrap(uint64_t(SECOND.rawInteger()) - uint64_t(TOP.rawInteger())));
            else
                SECOND = subtractCells(SECOND, TOP);
            --sp;
            break;
        case Op::Star:
        star:
            // Reached from a fused literal whose operand is not an integer:
            // every integer-only primitive reports the same type error.
            if (in->op != Op::Star) {
                NEED(2);
                intOf(SECOND);
                intOf(TOP);
            }
            BINARY_INT(wrap(uint64_t(a) * uint64_t(b)))
        case Op::Slash: BINARY_INT(floorDiv(a, b))
        case Op::Mod: BINARY_INT(floorMod(a, b))
        case Op::SlashMod: {
            NEED(2);
            int64_t a = intOf(SECOND), b = intOf(TOP);
            int64_t q = floorDiv(a, b), r = floorMod(a, b);
            SECOND.setInteger(r);
            TOP.setInteger(q);
            break;
        }
        case Op::StarSlash:
        case Op::StarSlashMod: {
            NEED(3);
            int64_t q, r;
            starSlashMod(intOf(THIRD), intOf(SECOND), intOf(TOP), q, r);
            if (in->op == Op::StarSlash) {
                THIRD.setInteger(q);
                sp -= 2;
            } else {
                THIRD.setInteger(r);
                SECOND.setInteger(q);
                --sp;
            }
            break;
        }
        case Op::And: BINARY_INT(a & b)
        case Op::Or: BINARY_INT(a | b)
        case Op::Xor: BINARY_INT(a ^ b)
        case Op::LShift: BINARY_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) << b))
        case Op::RShift: BINARY_INT(b < 0 || b >= 64 ? 0 : wrap(uint64_t(a) >> b))
        case Op::Max: BINARY_INT(a > b ? a : b)
        case Op::Min: BINARY_INT(a < b ? a : b)
        case Op::OnePlus:
            NEED(1);
            if (TOP.isInteger())
                TOP.setInteger(wrap(uint64_t(TOP.rawInteger()) + 1));
            else
                TOP = addCells(TOP, Cell::integer(1));
            break;
        case Op::OneMinus:
            NEED(1);
            if (TOP.isInteger())
                TOP.setInteger(wrap(uint64_t(TOP.rawInteger()) - 1));
            else
                TOP = subtractCells(TOP, Cell::integer(1));
            break;
        case Op::TwoStar: UNARY_INT(wrap(uint64_t(a) << 1))
        case Op::TwoSlash: UNARY_INT(a >> 1)
        case Op::Negate: UNARY_INT(wrap(0 - uint64_t(a)))
        case Op::Invert: UNARY_INT(~a)
        case Op::Abs: UNARY_INT(a < 0 ? wrap(0 - uint64_t(a)) : a)
        case Op::Chars: UNARY_INT(a)
        case Op::CharPlus:
            NEED(1);
            TOP = addCells(TOP, Cell::integer(1));
            break;

        // ---- comparison ----------------------------------------------------
        case Op::Less:
        less:
            COMPARE(c < 0)
        case Op::Greater:
        greater:
            COMPARE(c > 0)
        case Op::GreaterEqual: COMPARE(c >= 0)
        case Op::Equal:
        equal:
            NEED(2);
            SECOND.setInteger(flag(SECOND.sameAs(TOP)));
            --sp;
            break;
        case Op::NotEqual:
        notEqual:
            NEED(2);
            SECOND.setInteger(flag(!SECOND.sameAs(TOP)));
            --sp;
            break;
        case Op::ULess: BINARY_INT(flag(uint64_t(a) < uint64_t(b)))
        case Op::UGreater: BINARY_INT(flag(uint64_t(a) > uint64_t(b)))
        case Op::ZeroEqual:
            NEED(1);
            TOP.setInteger(flag(!isTrue(TOP)));
            break;
        case Op::ZeroNotEqual:
            NEED(1);
            TOP.setInteger(flag(isTrue(TOP)));
            break;
        case Op::ZeroLess: UNARY_INT(flag(a < 0))
        case Op::ZeroGreater: UNARY_INT(flag(a > 0))
        case Op::ZeroGreaterEqual: UNARY_INT(flag(a >= 0))
        case Op::Within: {
            NEED(3);
            uint64_t n = uint64_t(intOf(THIRD)), low = uint64_t(intOf(SECOND)), high = uint64_t(intOf(TOP));
            THIRD.setInteger(flag(n - low < high - low));
            sp -= 2;
            break;
        }

        // ---- memory --------------------------------------------------------
        case Op::Fetch:
            NEED(1);
            if (TOP.isDataAddress()) [[likely]]
                TOP = TOP.rawMemory()->fetch(TOP.rawIndex());
            else
                TOP = fetchAt(TOP);
            break;
        case Op::Store:
            NEED(2);
            if (TOP.isDataAddress()) [[likely]]
                TOP.rawMemory()->storeSlot(TOP.rawIndex()) = SECOND;
            else
                storeAt(TOP, SECOND);
            sp -= 2;
            break;
        case Op::PlusStore: {
            NEED(2);
            Cell& slot = TOP.memory()->storeSlot(TOP.index());
            if (slot.isInteger() && SECOND.isInteger())
                slot.setInteger(wrap(uint64_t(slot.rawInteger()) + uint64_t(SECOND.rawInteger())));
            else
                slot = addCells(slot, SECOND);
            sp -= 2;
            break;
        }
        case Op::TwoStore: {
            NEED(3);
            Cell next = TOP;
            next.moveIndex(1);
            next.memory()->storeSlot(next.index());  // check both cells before storing either
            storeAt(TOP, SECOND);
            storeAt(next, THIRD);
            sp -= 3;
            break;
        }
        case Op::TwoFetch: {
            NEED(1);
            ROOM(1);
            Cell address = TOP;
            Cell next = address;
            next.moveIndex(1);
            Cell second = fetchAt(next);
            Cell first = fetchAt(address);
            TOP = std::move(second);
            sp[0] = std::move(first);
            ++sp;
            break;
        }
        case Op::Comma: CALLOUT(comma(pop())); break;
        case Op::Allot: CALLOUT(allot(popInteger())); break;
        case Op::Move: CALLOUT(doMove()); break;
        case Op::Count: CALLOUT(doCount()); break;
        case Op::ToNumber: CALLOUT(doToNumber()); break;

        // ---- output --------------------------------------------------------
        case Op::Dot: {
            NEED(1);
            Cell value = std::move(*--sp);
            type(value.display());
            type(" ");
            break;
        }
        case Op::DotR: CALLOUT(doDotR()); break;
        case Op::Emit: {
            NEED(1);
            char c = static_cast<char>(intOf(TOP));
            --sp;
            type(std::string_view(&c, 1));
            break;
        }

        // ---- floats --------------------------------------------------------
        case Op::Floor:
        case Op::FSin:
        case Op::FCos:
        case Op::FTan: {
            NEED(1);
            double x = TOP.asFloat();
            double y = in->op == Op::Floor ? std::floor(x)
                       : in->op == Op::FSin ? std::sin(x)
                       : in->op == Op::FCos ? std::cos(x)
                                            : std::tan(x);
            TOP = Cell::floating(y);
            break;
        }
        }
    }
}

}  // namespace orrin::forth
