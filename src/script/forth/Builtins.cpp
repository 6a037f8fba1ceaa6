// The built-in words: which word is which opcode or C++ function, and the
// words that are not primitives of the inner loop (compiler, defining words,
// search order, files ...).
#include "script/forth/ForthInterpreter.h"

#include "base/FileUtil.h"
#include "base/HtmlEscape.h"

#include <unistd.h>
#include <cctype>
#include <cstdio>

namespace orrin::forth {

namespace {

using F = ForthInterpreter;

// Upper-cases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching toupper
// as negative values, which would be undefined. Word lookups, bracket-conditional keys and local
// names are compared in this form.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// Only an integer 0 and an Empty cell are false. Any other tag counts as true whatever it holds,
// so a string cell left by S" lets [IF] go on.
bool isTrue(const Cell& c) {
    if (c.tag() == CellTag::Integer) return c.rawInteger() != 0;
    return c.tag() != CellTag::Empty;
}

// True is -1, all bits set, so flags combine bit by bit with AND, OR and INVERT.
Cell flagCell(bool b) {
    return Cell::integer(b ? -1 : 0);
}

// ---- compiler helpers ------------------------------------------------------------

// The code of the open definition; the control words are compile-only.
std::vector<Instr>& definitionCode(F& f) {
    // Error -14 when no definition is open. The control words that call this and ignore the result
    // call it only for this check, made before they touch the control stack.
    if (!f.hasCurrentDefinition()) throw ForthException(-14);
    return f.currentCode();
}

// Appends an instruction (possibly fused with the one before it); returns
// its index, which is where a branch in it is resolved.
int32_t emit(F& f, Instr instr) {
    // appendFused may merge the instruction into the one before it. Callers must therefore patch
    // or resolve at the returned index, not assume the instruction became a new last element.
    return f.appendFused(definitionCode(f), instr);
}

// Backward branches hold an offset relative to themselves. For example, with BEGIN's target at 4
// and UNTIL's ZBranch landing at 10, arg = 4 - 10 = -6.
void emitBackward(F& f, Op op, int32_t destination) {
    int32_t at = emit(f, Instr(op));
    definitionCode(f)[size_t(at)].arg = destination - at;
}

void requireCompiling(F& f) {
    if (!f.compiling()) throw ForthException(-14);
}

// The exception carries the name, so the error shows which word was missing.
const WordHeader& findOrThrow(F& f, const std::string& name) {
    const WordHeader* header = f.find(name);
    if (!header) throw ForthException(-13, name);
    return *header;
}

// Walks down from the top and stops at the ColonSys that opened the current definition, so a DO of
// an enclosing definition is never found. The pointer is into the control stack's storage and
// lasts only until that stack is next pushed or popped.
CSEntry* innermostDo(F& f) {
    auto& stack = f.controlStack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->kind == CSKind::DoSys) return &*it;
        if (it->kind == CSKind::ColonSys) break;
    }
    return nullptr;
}

// Runs one opcode outside any definition by executing a two-instruction body whose Exit returns
// from the inner loop right after it.
void runSingle(F& f, Op op) {
    Instr code[2] = {Instr(op), Instr(Op::Exit)};
    f.run(code);
}

// depth counts nested [IF]s, so their own [ELSE] and [THEN] are passed over. Example: in "[IF] a
// [ELSE] b [THEN] [ELSE]", skipping from a false outer [IF] goes to depth 1 at the inner [IF],
// ignores the inner [ELSE], drops back to 0 at the inner [THEN], and stops at the outer [ELSE].
// From [ELSE] (stopAtElse false) only the matching [THEN] ends the skip. Empty input lines are
// refilled, and input that runs out throws -39.
void skipConditional(F& f, bool stopAtElse) {
    int depth = 0;
    for (;;) {
        std::string word = f.parseName();
        if (word.empty()) {
            if (!f.source() || !f.source()->refill())
                throw ForthException(-39, "[IF] has no matching [THEN]");
            continue;
        }
        std::string key = upper(word);
        if (key == "[IF]") {
            ++depth;
        } else if (key == "[ELSE]") {
            if (depth == 0 && stopAtElse) return;
        } else if (key == "[THEN]") {
            if (depth == 0) return;
            --depth;
        }
    }
}

// Declares names up to "|", then calls finishLocals once. No refill is done here, so the whole
// list must sit on the current line; an empty name throws -22.
void declareLocals(F& f, bool temporary) {
    requireCompiling(f);
    for (;;) {
        std::string name = f.parseName();
        if (name.empty()) throw ForthException(-22, temporary ? "TEMPS| without |" : "LOCALS| without |");
        if (name == "|") break;
        f.declareLocal(name, temporary);
    }
    f.finishLocals();
}

// A hit pushes the execution token, then 1 for an immediate word or -1 otherwise. A miss pushes 0,
// with the name under it only when keepName is set: FIND leaves its string, SEARCH-WORDLIST leaves
// just the 0.
void lookupResult(F& f, const WordHeader* header, bool keepName, const Cell& name) {
    if (!header) {
        if (keepName) f.push(name);
        f.push(Cell::integer(0));
        return;
    }
    f.push(Cell::code(header->word));
    f.push(Cell::integer((header->kind & KindImmediate) ? 1 : -1));
}

// 16 MiB cap on strings pushed through pushString.
constexpr size_t kMaxString = size_t(16) << 20;

void pushString(F& f, std::string text) {
    if (text.size() > kMaxString) throw ForthException(-17);
    f.push(Cell::string(std::move(text)));
}

// Empty paths, absolute paths and paths found from the working directory are used as they are.
// Otherwise, when the current source has a non-negative source id and its name contains '/', the
// path is tried beside that file: including "lib.fs" from "src/main.fs" tries "src/lib.fs". When
// nothing is found the path comes back unchanged.
std::string resolveIncludePath(F& f, const std::string& path) {
    if (path.empty() || path[0] == '/' || fileExists(path)) return path;
    Source* src = f.source();
    if (src && src->sourceId() >= 0 && src->name().find('/') != std::string::npos) {
        std::string beside = joinPath(directoryOf(src->name()), path);
        if (fileExists(beside)) return beside;
    }
    return path;
}

// Data-address range of `count` character cells, checked for storing.
void checkStoreRange(const Cell& address, int64_t count) {
    // A count of zero or less touches nothing.
    if (count <= 0) return;
    // Compares the count only with the region's allotted cells, then touches the first and last
    // target slots through storeSlot before any data is read.
    if (count > int64_t(address.memory()->allotted()))
        throw ForthException(-9, "cell store outside allotted region");
    address.memory()->storeSlot(address.index());
    address.memory()->storeSlot(int64_t(address.index()) + count - 1);
}

// ---- the immediate words ------------------------------------------------------------

void wIf(F& f) {
    // The ZBranch is emitted with no target yet. Its index goes on the control stack as an Orig
    // for ELSE or THEN to resolve.
    int32_t at = emit(f, Instr(Op::ZBranch));
    f.pushControl(CSEntry{CSKind::Orig, at, {}});
}
void wElse(F& f) {
    definitionCode(f);
    // IF's Orig is popped before the Branch is emitted and resolved after it. IF's false path
    // therefore lands past this Branch, at the else part, while the true part's Branch becomes the
    // new Orig that THEN resolves.
    CSEntry orig = f.popControl(CSKind::Orig);
    int32_t at = emit(f, Instr(Op::Branch));
    f.resolve(orig.position);
    f.pushControl(CSEntry{CSKind::Orig, at, {}});
}
void wThen(F& f) {
    definitionCode(f);
    f.resolve(f.popControl(CSKind::Orig).position);
}
void wBegin(F& f) {
    definitionCode(f);
    // branchTarget gives the index that backward branches jump to; it is kept as a Dest for UNTIL,
    // AGAIN or REPEAT.
    f.pushControl(CSEntry{CSKind::Dest, f.branchTarget(), {}});
}
void wUntil(F& f) {
    definitionCode(f);
    emitBackward(f, Op::ZBranch, f.popControl(CSKind::Dest).position);
}
void wAgain(F& f) {
    definitionCode(f);
    emitBackward(f, Op::Branch, f.popControl(CSKind::Dest).position);
}
void wWhile(F& f) {
    definitionCode(f);
    // The new Orig is pushed under BEGIN's Dest so that REPEAT pops the Dest first and the Orig
    // second.
    CSEntry dest = f.popControl(CSKind::Dest);
    int32_t at = emit(f, Instr(Op::ZBranch));
    f.pushControl(CSEntry{CSKind::Orig, at, {}});
    f.pushControl(std::move(dest));
}
void wRepeat(F& f) {
    definitionCode(f);
    CSEntry dest = f.popControl(CSKind::Dest);
    CSEntry orig = f.popControl(CSKind::Orig);
    // The backward branch to BEGIN is emitted first, so resolving WHILE's ZBranch afterwards lands
    // its exit just past the loop.
    emitBackward(f, Op::Branch, dest.position);
    f.resolve(orig.position);
}
void wAhead(F& f) {
    // Only the current code is fetched here; emit still makes its own compile-only check.
    f.currentCode();
    int32_t at = emit(f, Instr(Op::Branch));
    f.pushControl(CSEntry{CSKind::Orig, at, {}});
}
void wDo(F& f) {
    // The body starts at branchTarget, just after DoRun, and LOOP or +LOOP branches back there.
    emit(f, Instr(Op::DoRun));
    f.pushControl(CSEntry{CSKind::DoSys, f.branchTarget(), {}});
}
void wQuestionDo(F& f) {
    // ?DO's jump past the loop is kept in the DoSys's pending list, so the loop end resolves it
    // together with any LEAVE.
    int32_t at = emit(f, Instr(Op::QuestionDoRun));
    f.pushControl(CSEntry{CSKind::DoSys, f.branchTarget(), {at}});
}
// The loops open in the definition being compiled.
int openLoops(F& f) {
    // Counts the DoSys entries above the innermost ColonSys, including the loop about to close.
    int count = 0;
    auto& stack = f.controlStack();
    for (auto it = stack.rbegin(); it != stack.rend() && it->kind != CSKind::ColonSys; ++it)
        count += it->kind == CSKind::DoSys;
    return count;
}
// Between DO and LOOP the loop's parameters are always there: the control
// words keep loops nested within a definition, nothing enters the body from
// elsewhere (DOES> cannot open inside it), and a word called from it can
// neither end the caller's loops nor resume inside it after they ended. So I
// and, inside two DOs, J need not check for them.
void certainLoopIndexes(std::vector<Instr>& code, int32_t first, int loops) {
    // Rewrites from the body start to the current end, so inner loops already closed are covered
    // too, and ops that are already rewritten stay as they are. J and the combined I/J forms are
    // rewritten only with at least two loops open in this definition, so an outer loop of the same
    // definition is certain.
    for (size_t i = size_t(first); i < code.size(); ++i) {
        Op& op = code[i].op;
        if (op == Op::IRun)
            op = Op::IRunIn;
        else if (op == Op::IPlus)
            op = Op::IPlusIn;
        else if (op == Op::VarIPlus)
            op = Op::VarIPlusIn;
        else if (loops >= 2 && op == Op::JRun)
            op = Op::JRunIn;
        else if (loops >= 2 && op == Op::IJ)
            op = Op::IJIn;
        else if (loops >= 2 && op == Op::JI)
            op = Op::JIIn;
        else if (loops >= 2 && (op == Op::IJPlus || op == Op::JIPlus))
            op = Op::IJPlusIn;
        else if (loops >= 2 && (op == Op::IJStar || op == Op::JIStar))
            op = Op::IJStarIn;
        else if (loops >= 2 && op == Op::IJMinus)
            op = Op::IJMinusIn;
        else if (loops >= 2 && op == Op::JIMinus)
            op = Op::JIMinusIn;
    }
}
void endLoop(F& f, Op op) {
    // The open loops are counted before the DoSys is popped, so closing the inner of two nested
    // DOs counts 2 and the J in its body is rewritten. After the backward branch, the pending
    // LEAVE and ?DO jumps are resolved to the point just past it.
    definitionCode(f);
    int loops = openLoops(f);
    CSEntry loop = f.popControl(CSKind::DoSys);
    emitBackward(f, op, loop.position);
    certainLoopIndexes(definitionCode(f), loop.position, loops);
    for (int32_t at : loop.pending) f.resolve(at);
}
void wLoop(F& f) {
    endLoop(f, Op::LoopRun);
}
void wPlusLoop(F& f) {
    endLoop(f, Op::PlusLoopRun);
}
void wLeave(F& f) {
    // LEAVE needs a DO of the current definition. Its forward branch waits in that loop's pending
    // list; emit leaves the control stack alone, so the pointer is still valid when the index is
    // added.
    definitionCode(f);
    CSEntry* loop = innermostDo(f);
    if (!loop) throw ForthException(-257);
    int32_t at = emit(f, Instr(Op::LeaveRun));
    loop->pending.push_back(at);
}
void wI(F& f) {
    if (f.compiling() && f.hasCurrentDefinition())
        emit(f, Instr(Op::IRun));
    else
        runSingle(f, Op::IRun);
}
void wJ(F& f) {
    if (f.compiling() && f.hasCurrentDefinition())
        emit(f, Instr(Op::JRun));
    else
        runSingle(f, Op::JRun);
}
void wCase(F& f) {
    definitionCode(f);
    // CASE emits no code. Its position is unused, and its pending list collects the ENDOF
    // branches.
    f.pushControl(CSEntry{CSKind::CaseSys, 0, {}});
}
void wOf(F& f) {
    definitionCode(f);
    // OF is accepted only directly inside a CASE, with no other structure open in between.
    if (f.controlStack().empty() || f.controlStack().back().kind != CSKind::CaseSys)
        throw ForthException(-22);
    int32_t at = emit(f, Instr(Op::OfBranch));
    f.pushControl(CSEntry{CSKind::OfSys, at, {}});
}
void wEndof(F& f) {
    definitionCode(f);
    CSEntry of = f.popControl(CSKind::OfSys);
    // Once OF's entry is popped, CASE must be on top again. The Branch to ENDCASE is added to
    // CASE's pending list, and OF's test branch is resolved past that Branch, to the next clause.
    if (f.controlStack().empty() || f.controlStack().back().kind != CSKind::CaseSys)
        throw ForthException(-22);
    int32_t at = emit(f, Instr(Op::Branch));
    f.controlStack().back().pending.push_back(at);
    f.resolve(of.position);
}
void wEndcase(F& f) {
    definitionCode(f);
    CSEntry cases = f.popControl(CSKind::CaseSys);
    // The ENDOF branches are resolved after this Drop, so only the path where no OF matched drops
    // the selector.
    emit(f, Instr(Op::Drop));
    for (int32_t at : cases.pending) f.resolve(at);
}
void wExit(F& f) {
    emit(f, Instr(Op::Exit));
}
void wLiteral(F& f) {
    definitionCode(f);
    f.compileLiteral(f.pop());
}
void wPostpone(F& f) {
    definitionCode(f);
    const WordHeader& header = findOrThrow(f, f.requireName());
    // An immediate word is compiled as an ordinary call, so it runs when this definition runs. Any
    // other word gets a PostponeRun that carries it, which acts when the definition runs.
    if (header.kind & KindImmediate) {
        f.compileWord(header.word);
    } else {
        Instr instr(Op::PostponeRun);
        instr.word = header.word;
        emit(f, instr);
    }
}
void wCompileBracket(F& f) {
    definitionCode(f);
    f.compileWord(findOrThrow(f, f.requireName()).word);
}
void wRecurse(F& f) {
    definitionCode(f);
    Instr instr(Op::Call);
    // The call names the definition under construction itself rather than looking it up by name.
    instr.def = f.currentDefinition();
    emit(f, instr);
}
void wSQuote(F& f) {
    std::string text = f.parse('"');
    // Compiled strings become literals. Only the interpreted path goes through pushString's 16 MiB
    // cap.
    if (f.compiling())
        f.compileLiteral(Cell::string(std::move(text)));
    else
        pushString(f, std::move(text));
}
void wDotQuote(F& f) {
    requireCompiling(f);
    Instr instr(Op::TypeString);
    // The string is interned as a literal cell, and the instruction refers to it by that cell.
    instr.cell = f.internLiteral(Cell::string(f.parse('"')));
    emit(f, instr);
}
void wDotParen(F& f) {
    f.type(f.parse(')'));
}
void wParen(F& f) {
    // A comment may run over several lines of a file.
    Source* src = f.source();
    if (!src) return;
    for (;;) {
        // std::min keeps the search start inside the line when in has run past its end. A source
        // with a negative source id is never refilled, so its comment ends at the end of the line.
        std::string_view line = src->line();
        size_t& in = src->in();
        size_t end = line.find(')', std::min(in, line.size()));
        if (end != std::string_view::npos) {
            in = end + 1;
            return;
        }
        in = line.size();
        if (src->sourceId() < 0 || !src->refill()) return;
    }
}
void wBackslash(F& f) {
    // Moves the parse position to the end of the line, so the rest of that line is never seen.
    if (Source* src = f.source()) src->in() = src->line().size();
}
void wLeftBracket(F& f) {
    requireCompiling(f);
    f.setState(false);
}
void wRightBracket(F& f) {
    f.setState(true);
}
void wBracketTick(F& f) {
    requireCompiling(f);
    f.compileLiteral(Cell::code(findOrThrow(f, f.requireName()).word));
}
void wBracketChar(F& f) {
    requireCompiling(f);
    std::string name = f.requireName();
    // Takes the first byte of the next name, as an unsigned value from 0 to 255.
    f.compileLiteral(Cell::integer(static_cast<unsigned char>(name[0])));
}
void wTo(F& f) {
    std::string name = f.requireName();
    // Inside a definition, a local of that name is tried first (looked up upper-cased), then a
    // VALUE, which compiles a ValueStore aimed at the value's own memory. Any other word throws
    // -268. When interpreting, the word's own store takes the popped cell.
    if (f.compiling() && f.hasCurrentDefinition()) {
        int local = f.findLocal(upper(name));
        if (local >= 0) {
            emit(f, Instr(Op::LocalStore, local));
            return;
        }
        const WordHeader& header = findOrThrow(f, name);
        if (header.word->type() != WordType::Value) throw ForthException(-268, name);
        Instr instr(Op::ValueStore);
        instr.memory = &static_cast<PValueChild*>(header.word)->memory;
        emit(f, instr);
        return;
    }
    const WordHeader& header = findOrThrow(f, name);
    Cell value = f.pop();
    header.word->store(f, value);
}
void wBracketIf(F& f) {
    // A true flag goes on with the following words; a later [ELSE], reached by normal
    // interpretation, then skips to the matching [THEN], and [THEN] itself does nothing.
    if (!isTrue(f.pop())) skipConditional(f, true);
}
void wBracketElse(F& f) {
    skipConditional(f, false);
}
void wBracketThen(F&) {}
void wBracketDefined(F& f) {
    f.push(flagCell(f.find(f.requireName()) != nullptr));
}
void wBracketUndefined(F& f) {
    f.push(flagCell(f.find(f.requireName()) == nullptr));
}
void wLocalsBar(F& f) {
    declareLocals(f, false);
}
void wTempsBar(F& f) {
    declareLocals(f, true);
}
void wSemicolon(F& f) {
    if (!f.hasCurrentDefinition()) throw ForthException(-14);
    f.endDefinition();
}
void wDoes(F& f) {
    requireCompiling(f);
    // The code after DOES> runs in the child's own frame, where a DO opened
    // before it has no loop parameters for I or LOOP to use.
    if (innermostDo(f)) throw ForthException(-22, "DOES> inside DO");
    Instr instr(Op::SetDoes);
    instr.def = f.currentDefinition();
    instr.arg = f.here() + 1;
    emit(f, instr);
    f.branchTarget();
}

// ---- defining words ----------------------------------------------------------------

void wColon(F& f) {
    std::string name = f.requireName();
    f.beginDefinition(f.own<PColonChild>(name), name);
}
void wNoname(F& f) {
    f.beginDefinition(f.own<PColonNonameChild>(), ":NONAME");
}
void wCreate(F& f) {
    std::string name = f.requireName();
    // Each CREATEd word gets a data space made for it under its own name and is recorded as the
    // latest created word.
    auto* child = f.own<PDoesChild>(name, f.newDataSpace(name));
    f.setLatestCreated(child);
    f.addWord(child, KindOrdinary, false);
}
void wVariable(F& f) {
    wCreate(f);
    f.allot(1);
}
void wConstant(F& f) {
    std::string name = f.requireName();
    f.addWord(f.own<PConstantChild>(name, f.pop()), KindOrdinary, false);
}
void wValue(F& f) {
    std::string name = f.requireName();
    f.addWord(f.own<PValueChild>(name, f.pop()), KindOrdinary, false);
}
void wVocabulary(F& f) {
    std::string name = f.requireName();
    // The vocabulary's wordlist is named in upper case, which is how ORDER shows it.
    Wordlist* list = f.newWordlist(upper(name));
    f.addWord(f.own<FVocabularyChild>(name, list), KindOrdinary, false);
}
void wImmediate(F& f) {
    f.setLatestImmediate();
}
void wToBody(F& f) {
    f.push(f.pop().asCode()->body());
}
void wCompileComma(F& f) {
    f.compileWord(f.pop().asCode());
}
void wCommaComma(F& f) {
    f.compileLiteral(f.pop());
}
void wLocalParen(F& f) {
    std::string name = f.popText();
    // An empty name ends the list of locals; otherwise the name is declared, as for LOCALS|.
    if (name.empty())
        f.finishLocals();
    else
        f.declareLocal(name, false);
}
void wTempParen(F& f) {
    std::string name = f.popText();
    if (name.empty())
        f.finishLocals();
    else
        f.declareLocal(name, true);
}

// ---- search order ------------------------------------------------------------------

void wForth(F& f) {
    auto& order = f.searchOrder();
    // FORTH replaces the first list of the search order, or makes it the only list when the order
    // is empty.
    if (order.empty())
        order.push_back(f.forthWordlist());
    else
        order.front() = f.forthWordlist();
}
void wDefinitions(F& f) {
    if (f.searchOrder().empty()) throw ForthException(-50);
    // New definitions go into the first list of the search order, and an empty order throws -50.
    f.current() = f.searchOrder().front();
}
void wFind(F& f) {
    Cell name = f.pop();
    lookupResult(f, f.find(name.asString()), true, name);
}
void wForthWordlist(F& f) {
    f.push(Cell::integer(f.forthWordlist()->id()));
}
void wGetCurrent(F& f) {
    f.push(Cell::integer(f.current()->id()));
}
void wSetCurrent(F& f) {
    f.current() = f.wordlist(f.popInteger());
}
void wGetOrder(F& f) {
    auto& order = f.searchOrder();
    // Pushes the last list first, so the first list searched is on top under the count. The order
    // [A, B] gives B A 2.
    for (size_t i = order.size(); i-- > 0;) f.push(Cell::integer(order[i]->id()));
    f.push(Cell::integer(int64_t(order.size())));
}
void wSetOrder(F& f) {
    int64_t count = f.popInteger();
    // -1 sets the minimal order, just the Forth wordlist.
    if (count == -1) {
        f.searchOrder().assign(1, f.forthWordlist());
        return;
    }
    if (count < 0) throw ForthException(-50);
    if (count > int64_t(F::kMaxSearchOrder)) throw ForthException(-49);
    std::vector<Wordlist*> order;
    // The first id popped becomes the first list searched, the same layout GET-ORDER leaves, so
    // GET-ORDER SET-ORDER restores an order.
    for (int64_t i = 0; i < count; ++i) order.push_back(f.wordlist(f.popInteger()));
    f.searchOrder() = std::move(order);
}
void wSearchWordlist(F& f) {
    Wordlist* list = f.wordlist(f.popInteger());
    std::string name = f.popText();
    lookupResult(f, list->find(upper(name)), false, Cell());
}
void wWordlist(F& f) {
    f.push(Cell::integer(f.newWordlist("ANON-WORDLIST")->id()));
}
void wWords(F& f) {
    if (f.searchOrder().empty()) return;
    const auto& names = f.searchOrder().front()->names();
    size_t column = 0;
    for (size_t i = names.size(); i-- > 0;) {
        // Breaks the line before a name would pass 78 columns. A name longer than that still
        // prints alone, since a break needs column > 0. Names print from the end of the list
        // backwards.
        if (column + names[i].size() + 1 > 78 && column > 0) {
            f.cr();
            column = 0;
        }
        f.type(names[i]);
        f.type(" ");
        column += names[i].size() + 1;
    }
    f.cr();
}
void wAlso(F& f) {
    auto& order = f.searchOrder();
    if (order.empty()) throw ForthException(-50);
    if (order.size() >= F::kMaxSearchOrder) throw ForthException(-49);
    // ALSO duplicates the first list, which a later ONLY, FORTH or DEFINITIONS step then replaces
    // or uses.
    order.insert(order.begin(), order.front());
}
void wOrder(F& f) {
    for (Wordlist* list : f.searchOrder()) {
        f.type(list->name());
        f.type(" ");
    }
    f.type("  Current: ");
    f.type(f.current()->name());
    f.cr();
}
void wOnly(F& f) {
    f.searchOrder().assign(1, f.forthWordlist());
}
void wPrevious(F& f) {
    // Removing the last list would leave no way to find ONLY or FORTH again.
    auto& order = f.searchOrder();
    if (order.size() <= 1) throw ForthException(-50);
    order.erase(order.begin());
}

// ---- interpreter and input -----------------------------------------------------------

void wDotS(F& f) {
    // Prints the depth in angle brackets, then each stack cell's display form.
    f.type("<" + std::to_string(f.depth()) + "> ");
    for (int i = f.depth(); i-- > 0;) {
        f.type(f.stackCell(i).display());
        f.type(" ");
    }
}
void wAbort(F&) {
    throw ForthException(-1);
}
void wChar(F& f) {
    f.push(Cell::integer(static_cast<unsigned char>(f.requireName()[0])));
}
void wCr(F& f) {
    f.cr();
}
void wSpace(F& f) {
    f.type(" ");
}
void wSpaces(F& f) {
    int64_t count = f.popInteger();
    // The count is capped at 4096 spaces, and a count of zero or less prints nothing.
    if (count > 4096) count = 4096;
    if (count > 0) f.type(std::string(size_t(count), ' '));
}
void wHere(F& f) {
    // The address of the first cell not yet allotted in the current data space.
    f.push(Cell::dataAddress(f.dataSpace(), int32_t(f.dataSpace()->allotted())));
}
void wState(F& f) {
    f.push(Cell::dataAddress(f.stateMemory(), 0));
}
void wWord(F& f) {
    pushString(f, f.parseWord(static_cast<char>(f.popInteger())));
}
void wParse(F& f) {
    pushString(f, f.parse(static_cast<char>(f.popInteger())));
}
void wConvert(F& f) {
    std::string text = f.pop().asString();
    int64_t value = f.popInteger();
    size_t i = 0;
    // Adds decimal digits to the popped value, computing in uint64_t so that overflow wraps
    // instead of being undefined. The value 0 with "42x" pushes 42, then the string "x".
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        value = int64_t(uint64_t(value) * 10 + uint64_t(text[i++] - '0'));
    f.push(Cell::integer(value));
    pushString(f, text.substr(i));
}
void wQuery(F& f) {
    std::string line;
    if (!f.readUserLine(line)) throw ForthException(-21, "no user input");
    // The line read becomes a new source named "query" and is interpreted as one.
    f.includeText(std::make_unique<StringSource>("query", std::move(line)));
}
void wRefill(F& f) {
    f.push(flagCell(f.source() && f.source()->refill()));
}
void wSaveInput(F& f) {
    Source* src = f.source();
    if (!src) throw ForthException(-21, "no input source");
    // Pushes three values and the count 3, which is the layout RESTORE-INPUT pops back.
    f.push(Cell::integer(int64_t(src->lineStart())));
    f.push(Cell::integer(int64_t(src->in())));
    f.push(Cell::integer(src->lineNumber()));
    f.push(Cell::integer(3));
}
void wRestoreInput(F& f) {
    int64_t count = f.popInteger();
    // A count other than 3 is not this layout: after checking it against the depth, its cells are
    // dropped and true is pushed, which here means failure.
    if (count != 3) {
        if (count < 0 || count > f.depth()) throw ForthException(-3);
        for (int64_t i = 0; i < count; ++i) f.pop();
        f.push(flagCell(true));
        return;
    }
    int64_t line = f.popInteger(), in = f.popInteger(), start = f.popInteger();
    Source* src = f.source();
    bool ok = src && start >= 0 && in >= 0 && line > 0 && line < INT32_MAX &&
              src->restore(size_t(start), size_t(in), int(line));
    // The flag is inverted: 0 when the position was restored, true when it was not.
    f.push(flagCell(!ok));
}
void wSourceId(F& f) {
    f.push(Cell::integer(f.source() ? f.source()->sourceId() : 0));
}
void wUnused(F& f) {
    f.push(Cell::integer(f.unusedCells()));
}
void wHtmlEscape(F& f) {
    pushString(f, htmlEscaped(f.pop().asString(), {.apostrophe = true}));
}
void wStringArg(F& f) {
    pushString(f, f.stringArgument());
}

// ---- files -------------------------------------------------------------------------

void wReadOnly(F& f) {
    f.push(Cell::integer(0));
}
void wWriteOnly(F& f) {
    f.push(Cell::integer(1));
}
void wReadWrite(F& f) {
    f.push(Cell::integer(2));
}
void wBin(F& f) {
    // The access modes are 0, 1 and 2, and BIN adds bit 4; openOrCreate passes only the low three
    // bits on.
    f.push(Cell::integer(f.popInteger() | 4));
}
void openOrCreate(F& f, bool create) {
    int64_t mode = f.popInteger();
    std::string path = f.popText();
    int64_t ior = 0;
    int64_t id = f.openFile(path, int(mode & 7), create, ior);
    f.push(Cell::integer(id));
    f.push(Cell::integer(ior));
}
void wOpenFile(F& f) {
    openOrCreate(f, false);
}
void wCreateFile(F& f) {
    openOrCreate(f, true);
}
void wCloseFile(F& f) {
    f.push(Cell::integer(f.closeFile(f.popInteger())));
}
void wDeleteFile(F& f) {
    std::string path = f.popText();
    // ior is 0 on success, -38 when the file does not exist, and -37 for any other failure.
    f.push(Cell::integer(::unlink(path.c_str()) == 0 ? 0 : (errno == ENOENT ? -38 : -37)));
}
void wFilePosition(F& f) {
    std::FILE* file = f.file(f.popInteger());
    long position = std::ftell(file);
    // On an ftell failure the position reported is 0 and ior is -37.
    f.push(Cell::integer(position < 0 ? 0 : position));
    f.push(Cell::integer(position < 0 ? -37 : 0));
}
void wRepositionFile(F& f) {
    std::FILE* file = f.file(f.popInteger());
    int64_t position = f.popInteger();
    bool ok = position >= 0 && std::fseek(file, long(position), SEEK_SET) == 0;
    f.push(Cell::integer(ok ? 0 : -36));
}
void wResizeFile(F& f) {
    std::FILE* file = f.file(f.popInteger());
    int64_t size = f.popInteger();
    // Flushes buffered writes before truncating through the descriptor, so data still waiting in
    // the stream's buffer is not written past the new size. A negative size fails with -37.
    bool ok = size >= 0 && std::fflush(file) == 0 && ::ftruncate(fileno(file), off_t(size)) == 0;
    f.push(Cell::integer(ok ? 0 : -37));
}
void wReadFile(F& f) {
    std::FILE* file = f.file(f.popInteger());
    int64_t count = f.popInteger();
    Cell address = f.pop();
    if (count < 0) throw ForthException(-24);
    checkStoreRange(address, count);
    // Reads into a byte buffer first, then stores each byte as an integer cell, one character per
    // cell.
    std::string buffer(size_t(count), '\0');
    size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    for (size_t i = 0; i < got; ++i)
        address.memory()->storeSlot(int64_t(address.index()) + int64_t(i)) =
            Cell::integer(static_cast<unsigned char>(buffer[i]));
    f.push(Cell::integer(int64_t(got)));
    f.push(Cell::integer(std::ferror(file) ? -37 : 0));
}
void wReadLine(F& f) {
    std::FILE* file = f.file(f.popInteger());
    int64_t count = f.popInteger();
    Cell address = f.pop();
    if (count < 0) throw ForthException(-24);
    checkStoreRange(address, count);
    int64_t got = 0;
    bool any = false;
    int c = 0;
    // Stops at LF, CR or CR LF. A CR followed by LF consumes both, and any other byte after the CR
    // is pushed back. The terminator is neither stored nor counted. A line longer than count
    // returns count characters and leaves the rest for the next call: "ab\r\ncd" gives 2 and true,
    // then "cd".
    while (got < count && (c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::fgetc(file);
            if (next != '\n' && next != EOF) std::ungetc(next, file);
            break;
        }
        address.memory()->storeSlot(int64_t(address.index()) + got) = Cell::integer(c);
        ++got;
    }
    f.push(Cell::integer(got));
    // The flag is false only when nothing at all was read, which is end of file.
    f.push(flagCell(any));
    f.push(Cell::integer(std::ferror(file) ? -37 : 0));
}
void writeText(F& f, bool newline) {
    std::FILE* file = f.file(f.popInteger());
    std::string text = f.popText();
    if (newline) text += '\n';
    // Each write is flushed at once, so the data reaches the file before the ior is reported;
    // WRITE-LINE adds "\n".
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    f.push(Cell::integer(ok ? 0 : -37));
}
void wWriteFile(F& f) {
    writeText(f, false);
}
void wWriteLine(F& f) {
    writeText(f, true);
}
void wIncludeFile(F& f) {
    // Reads the rest of the open file, from its current position, in 64 KiB chunks on the stack,
    // then interprets it as a file source that keeps the file's id.
    int64_t id = f.popInteger();
    std::FILE* file = f.file(id);
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // A file opened on a device or a pipe may never end.
        if (text.size() + got > kMaxStreamRead)
            throw ForthException(-37, "file " + std::to_string(id) + ": longer than " +
                                          std::to_string(kMaxStreamRead) + " bytes");
        text.append(buffer, got);
    }
    f.includeText(std::make_unique<FileSource>("file " + std::to_string(id), std::move(text), id));
}
void wIncluded(F& f) {
    f.includeFile(resolveIncludePath(f, f.popText()));
}
void wInclude(F& f) {
    f.includeFile(resolveIncludePath(f, f.requireName()));
}

struct PrimitiveEntry {
    const char* name;
    Op op;
};
struct NativeEntry {
    const char* name;
    NativeFunction function;
};

}  // namespace

// Primitives become opcodes that the inner loop runs directly. The immediate native words run
// while compiling, and the ordinary native words run only when called.
void registerBuiltins(ForthInterpreter& forth) {
    static const PrimitiveEntry primitives[] = {
        {"!", Op::Store},
        {"'", Op::Tick},
        {"*", Op::Star},
        {"*/", Op::StarSlash},
        {"*/MOD", Op::StarSlashMod},
        {"+", Op::Plus},
        {"+!", Op::PlusStore},
        {",", Op::Comma},
        {"-", Op::Minus},
        {"-ROT", Op::MinusRot},
        {".", Op::Dot},
        {"/", Op::Slash},
        {"/MOD", Op::SlashMod},
        {"0<", Op::ZeroLess},
        {"0=", Op::ZeroEqual},
        {"1+", Op::OnePlus},
        {"1-", Op::OneMinus},
        {"2!", Op::TwoStore},
        {"2*", Op::TwoStar},
        {"2/", Op::TwoSlash},
        {"2@", Op::TwoFetch},
        {"2DROP", Op::TwoDrop},
        {"2DUP", Op::TwoDup},
        {"2OVER", Op::TwoOver},
        {"2SWAP", Op::TwoSwap},
        {"<", Op::Less},
        {"=", Op::Equal},
        {">", Op::Greater},
        {">=", Op::GreaterEqual},
        {">NUMBER", Op::ToNumber},
        {">R", Op::ToR},
        {"?DUP", Op::QuestionDup},
        {"@", Op::Fetch},
        {"ABS", Op::Abs},
        {"ALLOT", Op::Allot},
        {"AND", Op::And},
        {"CHAR+", Op::CharPlus},
        {"CHARS", Op::Chars},
        {"COUNT", Op::Count},
        {"DEPTH", Op::Depth},
        {"DROP", Op::Drop},
        {"DUP", Op::Dup},
        {"EMIT", Op::Emit},
        {"EXECUTE", Op::Execute},
        {"INVERT", Op::Invert},
        {"LSHIFT", Op::LShift},
        {"MAX", Op::Max},
        {"MIN", Op::Min},
        {"MOD", Op::Mod},
        {"MOVE", Op::Move},
        {"NEGATE", Op::Negate},
        {"OR", Op::Or},
        {"OVER", Op::Over},
        {"R>", Op::RFrom},
        {"R@", Op::RFetch},
        {"ROT", Op::Rot},
        {"RSHIFT", Op::RShift},
        {"SWAP", Op::Swap},
        {"U<", Op::ULess},
        {"XOR", Op::Xor},
        {".R", Op::DotR},
        {"0<>", Op::ZeroNotEqual},
        {"0>", Op::ZeroGreater},
        {"0>=", Op::ZeroGreaterEqual},
        {"2>R", Op::TwoToR},
        {"2R>", Op::TwoRFrom},
        {"2R@", Op::TwoRFetch},
        {"<>", Op::NotEqual},
        {"NIP", Op::Nip},
        {"PICK", Op::Pick},
        {"TUCK", Op::Tuck},
        {"U>", Op::UGreater},
        {"WITHIN", Op::Within},
        {"FLOOR", Op::Floor},
        {"FSIN", Op::FSin},
        {"FCOS", Op::FCos},
        {"FTAN", Op::FTan},
    };
    static const NativeEntry immediates[] = {
        {"[DEFINED]", wBracketDefined},
        {"[UNDEFINED]", wBracketUndefined},
        {"(", wParen},
        {"+LOOP", wPlusLoop},
        {".\"", wDotQuote},
        {";", wSemicolon},
        {"BEGIN", wBegin},
        {"DO", wDo},
        {"DOES>", wDoes},
        {"ELSE", wElse},
        {"EXIT", wExit},
        {"I", wI},
        {"IF", wIf},
        {"J", wJ},
        {"LEAVE", wLeave},
        {"LITERAL", wLiteral},
        {"LOOP", wLoop},
        {"POSTPONE", wPostpone},
        {"RECURSE", wRecurse},
        {"REPEAT", wRepeat},
        {"S\"", wSQuote},
        {"THEN", wThen},
        {"UNTIL", wUntil},
        {"WHILE", wWhile},
        {"[", wLeftBracket},
        {"[']", wBracketTick},
        {"[CHAR]", wBracketChar},
        {"]", wRightBracket},
        {".(", wDotParen},
        {"?DO", wQuestionDo},
        {"AGAIN", wAgain},
        {"CASE", wCase},
        {"ENDCASE", wEndcase},
        {"ENDOF", wEndof},
        {"OF", wOf},
        {"TO", wTo},
        {"[COMPILE]", wCompileBracket},
        {"\\", wBackslash},
        {"[IF]", wBracketIf},
        {"[ELSE]", wBracketElse},
        {"[THEN]", wBracketThen},
        {"LOCALS|", wLocalsBar},
        {"TEMPS|", wTempsBar},
    };
    static const NativeEntry ordinary[] = {
        {"FORTH", wForth},
        {"DEFINITIONS", wDefinitions},
        {"FIND", wFind},
        {"FORTH-WORDLIST", wForthWordlist},
        {"GET-CURRENT", wGetCurrent},
        {"GET-ORDER", wGetOrder},
        {"SEARCH-WORDLIST", wSearchWordlist},
        {"SET-CURRENT", wSetCurrent},
        {"SET-ORDER", wSetOrder},
        {"WORDLIST", wWordlist},
        {"WORDS", wWords},
        {"ALSO", wAlso},
        {"ORDER", wOrder},
        {"ONLY", wOnly},
        {"PREVIOUS", wPrevious},
        {"VOCABULARY", wVocabulary},
        {".S", wDotS},
        {"AHEAD", wAhead},
        {":", wColon},
        {">BODY", wToBody},
        {"ABORT", wAbort},
        {"CHAR", wChar},
        {"CONSTANT", wConstant},
        {"CR", wCr},
        {"CREATE", wCreate},
        {"HERE", wHere},
        {"IMMEDIATE", wImmediate},
        {"SPACE", wSpace},
        {"SPACES", wSpaces},
        {"STATE", wState},
        {"VARIABLE", wVariable},
        {"WORD", wWord},
        {":NONAME", wNoname},
        {"COMPILE,", wCompileComma},
        {"CONVERT", wConvert},
        {"PARSE", wParse},
        {"QUERY", wQuery},
        {"REFILL", wRefill},
        {"RESTORE-INPUT", wRestoreInput},
        {"SAVE-INPUT", wSaveInput},
        {"SOURCE-ID", wSourceId},
        {"UNUSED", wUnused},
        {"VALUE", wValue},
        {"(LOCAL)", wLocalParen},
        {"(TEMP)", wTempParen},
        {"BIN", wBin},
        {"CLOSE-FILE", wCloseFile},
        {"CREATE-FILE", wCreateFile},
        {"DELETE-FILE", wDeleteFile},
        {"FILE-POSITION", wFilePosition},
        {"INCLUDE-FILE", wIncludeFile},
        {"INCLUDED", wIncluded},
        {"OPEN-FILE", wOpenFile},
        {"R/O", wReadOnly},
        {"R/W", wReadWrite},
        {"READ-FILE", wReadFile},
        {"READ-LINE", wReadLine},
        {"REPOSITION-FILE", wRepositionFile},
        {"RESIZE-FILE", wResizeFile},
        {"W/O", wWriteOnly},
        {"WRITE-FILE", wWriteFile},
        {"WRITE-LINE", wWriteLine},
        {"INCLUDE", wInclude},
        {"HTML-ESCAPE", wHtmlEscape},
        {",,", wCommaComma},
        {"STRING-ARG", wStringArg},
    };
    for (const auto& entry : primitives)
        forth.addWord(forth.own<PPrimitive>(entry.name, entry.op), KindPrimitive, true);
    for (const auto& entry : immediates)
        forth.addWord(forth.own<PNative>(entry.name, entry.function), KindImmediate, true);
    for (const auto& entry : ordinary)
        forth.addWord(forth.own<PNative>(entry.name, entry.function), KindOrdinary, true);
    // Ordinary words that run in the inner loop for speed.
    forth.addWord(forth.own<PPrimitive>("ROLL", Op::Roll), KindOrdinary, true);
    forth.addWord(forth.own<PPrimitive>("THROW", Op::Throw), KindOrdinary, true);
    forth.addWord(forth.own<PPrimitive>("CATCH", Op::Catch), KindOrdinary, true);
    // TRUE is -1, the same value flagCell gives, so the built-in flags and this constant compare
    // equal.
    forth.addWord(forth.own<PConstantChild>("TRUE", Cell::integer(-1)), KindOrdinary, true);
    forth.addWord(forth.own<PConstantChild>("FALSE", Cell::integer(0)), KindOrdinary, true);
}

}  // namespace orrin::forth
