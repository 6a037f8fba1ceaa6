/*
 * Parses STAPL source text into a STAPLTree of notes, actions, data blocks and procedures, and
 * reports problems through STAPLDiagnostics as "file(line): severity: message" lines. parseSTAPL
 * builds a Parser. Its constructor scans the whole text into tokens and holds the scan errors
 * back, sorted by line. parse then walks the tokens by recursive descent and turns each
 * procedure's structured statements (IF, BEGIN, WHILE, REPEAT) into one flat Statement list whose
 * jump targets are indices into that list. A syntax error is reported and then thrown as
 * SyntaxError; catches at statement and top level skip to the next semicolon, so one pass can
 * report many errors until STAPLDiagnostics throws TooManyErrors out to the caller.
 */
#include "script/stapl/STAPLParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace orrin::stapl {

// The error is counted and sent before the limit check, so the error that crosses kMaxErrors is
// still shown, followed by a "too many errors" line with the same line number, before
// TooManyErrors ends the parse.
void STAPLDiagnostics::error(uint32_t line, const std::string& message) {
    ++errors_;
    if (sink_) sink_(format(line, "error", message));
    if (errors_ > kMaxErrors) {
        if (sink_) sink_(format(line, "error", "too many errors"));
        throw TooManyErrors{};
    }
}

// Warnings are counted and shown but, unlike errors, never stop the parse.
void STAPLDiagnostics::warning(uint32_t line, const std::string& message) {
    ++warnings_;
    if (sink_) sink_(format(line, "warning", message));
}

std::string STAPLDiagnostics::format(uint32_t line, const char* severity, const std::string& message) const {
    return file_ + "(" + std::to_string(line) + "): " + severity + ": " + message;
}

// The table is indexed by the op's numeric value, so a name is right only while the entries of
// STAPLOps.def follow the order of Op's values.
const char* opName(Op op) {
    static const char* const kNames[] = {
#define ORRIN_STAPL_OP(name) #name,
#include "script/stapl/STAPLOps.def"
    };
    return kNames[size_t(op)];
}

// This is a linear search in definition order that returns null when nothing matches; action()
// refuses duplicate names, so at most one action can match.
const STAPLAction* STAPLTree::findAction(const std::string& name) const {
    for (const auto& a : actions)
        if (a.name == name) return &a;
    return nullptr;
}

namespace {

// Carries nothing: the message is already reported when it is thrown, so a catch only has to
// resynchronise.
struct SyntaxError {};

// Bounds depth_, which counts statements, expressions and operator chains together, so deeply
// nested input ends in an error rather than deep recursion.
constexpr int kMaxNesting = 500;

// A one-shot recursive-descent parser over the token vector; its state (pos_, depth_, current_,
// tree_) lives only for one parse() call.
class Parser {
public:
    Parser(std::string_view text, STAPLDiagnostics& diagnostics,
           const std::function<void(const std::string&)>& log)
        : text_(text), diag_(diagnostics), log_(log) {
        // Scan errors are collected here instead of being reported at once, so that they can be
        // merged with parse errors in line order.
        tokens_ = scanSTAPL(text, [this](uint32_t line, const std::string& message) {
            scanErrors_.push_back({line, message});
        });
        // A stable sort keeps errors on the same line in the order the scanner found them.
        std::stable_sort(scanErrors_.begin(), scanErrors_.end(),
                         [](const ScanError& a, const ScanError& b) { return a.line < b.line; });
    }

    // Each pass of the loop parses one top-level item; a SyntaxError skips to the end of that
    // statement. The tree is moved out, so parse is meant to run once.
    STAPLTree parse() {
        while (peek().kind != Tok::EndOfFile) {
            try {
                topLevel();
            } catch (const SyntaxError&) {
                recover();
            }
        }
        // UINT32_MAX is above any line, so this flushes every scan error not yet reported.
        reportScanErrorsThrough(UINT32_MAX);
        return std::move(tree_);
    }

private:
    // The scanner reads the whole file first; its errors wait for the parse
    // to reach their lines, so that the list reads in line order.
    struct ScanError {
        uint32_t line;
        std::string message;
    };
    // Reports held scan errors up to and including `line` and advances nextScanError_, so each one
    // is reported exactly once.
    void reportScanErrorsThrough(uint32_t line) {
        while (nextScanError_ < scanErrors_.size() && scanErrors_[nextScanError_].line <= line) {
            const ScanError& e = scanErrors_[nextScanError_++];
            diag_.error(e.line, e.message);
        }
    }
    // Flushing scan errors first keeps the combined output in line order.
    void error(uint32_t line, const std::string& message) {
        reportScanErrorsThrough(line);
        diag_.error(line, message);
    }

    // Looking past the end returns the last token again, so lookahead such as peek(1) never
    // indexes out of range.
    const Token& peek(size_t k = 0) const {
        size_t i = pos_ + k;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    // pos_ never moves past the last token, so once at the end, repeated next() calls return that
    // same token.
    const Token& next() {
        const Token& t = peek();
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    bool accept(Tok kind) {
        if (peek().kind != kind) return false;
        next();
        return true;
    }
    // The error is reported at the current token's line before the throw; the catch in statements,
    // dataBlock or parse then calls recover().
    [[noreturn]] void fail(const std::string& message) { failAt(peek().line, message); }
    [[noreturn]] void failAt(uint32_t line, const std::string& message) {
        error(line, message);
        throw SyntaxError{};
    }
    const Token& expect(Tok kind) {
        if (peek().kind == kind) return next();
        // A missing ";" is missing at the end of the statement it should
        // close, not where the next statement starts.
        if (kind == Tok::Semicolon && pos_ > 0)
            failAt(tokens_[pos_ - 1].line, "expected " + tokenDescription(kind));
        fail("expected " + tokenDescription(kind));
    }
    std::string expectName() { return expect(Tok::Identifier).text; }
    // The state is the token's offset from Tok::RESET, so the state tokens must be contiguous from
    // RESET and in TapState's order.
    TapState expectState() {
        if (!isStateToken(peek().kind)) fail("expected JTAG state machine state");
        return TapState(uint8_t(next().kind) - uint8_t(Tok::RESET));
    }
    // Skips to the end of the statement; a block keyword stops it unconsumed.
    void recover() {
        // Example: on "FOO BAR; X = 1;" this consumes "FOO BAR;" and stops. ENDPROC and ENDDATA
        // are left unconsumed so that the enclosing procedure or data block can still close.
        while (true) {
            Tok k = peek().kind;
            if (k == Tok::EndOfFile || k == Tok::ENDPROC || k == Tok::ENDDATA) return;
            next();
            if (k == Tok::Semicolon) return;
        }
    }

    // Each case consumes at least one token or throws, which keeps parse's loop moving forward.
    void topLevel() {
        switch (peek().kind) {
            case Tok::NOTE:
                note();
                break;
            case Tok::ACTION:
                action();
                break;
            case Tok::DATA:
                dataBlock();
                break;
            case Tok::PROCEDURE:
                procedure();
                break;
            case Tok::CRC:
                crc();
                break;
            case Tok::ENDPROC:
            case Tok::ENDDATA:
                // A stray ENDPROC or ENDDATA is consumed here rather than thrown: recover() stops
                // in front of these tokens, so throwing would leave parse looping on the same
                // token.
                error(peek().line, "unexpected token");
                next();
                accept(Tok::Semicolon);
                break;
            default:
                fail("unexpected token");
        }
    }

    // NOTE "key" ["value"]; the value stays empty when omitted. Notes inside data blocks and
    // procedures also land in tree_.notes.
    void note() {
        next();
        std::string key = expect(Tok::String).text;
        std::string value;
        if (peek().kind == Tok::String) value = next().text;
        expect(Tok::Semicolon);
        tree_.notes.emplace_back(std::move(key), std::move(value));
    }

    // ACTION name ["description"] = proc [OPTIONAL|RECOMMENDED], ...; for example "ACTION P =
    // ERASE, VERIFY OPTIONAL;" gives two procedures, with VERIFY marked Optional.
    void action() {
        STAPLAction a;
        a.line = next().line;
        a.name = expectName();
        if (peek().kind == Tok::String) a.description = next().text;
        expect(Tok::Assign);
        do {
            STAPLActionProcedure p;
            p.line = peek().line;
            p.name = expectName();
            if (accept(Tok::OPTIONAL))
                p.kind = STAPLActionProcedure::Kind::Optional;
            else if (accept(Tok::RECOMMENDED))
                p.kind = STAPLActionProcedure::Kind::Recommended;
            a.procedures.push_back(std::move(p));
        } while (accept(Tok::Comma));
        expect(Tok::Semicolon);
        // On a duplicate, the first definition is kept and the error points at the later ACTION
        // keyword.
        if (tree_.findAction(a.name))
            error(a.line, "action '" + a.name + "' already defined");
        else
            tree_.actions.push_back(std::move(a));
    }

    // Example: "CRC 1A2F;" builds `stated` digit by digit as 0x1, 0x1A, 0x1A2, 0x1A2F. A non-hex
    // digit adds 0 but marks the value invalid, and any length other than four is invalid too.
    void crc() {
        const Token& keyword = next();
        const Token& value = expect(Tok::CrcValue);
        unsigned long stated = 0;
        bool valid = value.text.size() == 4;
        for (char c : value.text) {
            int v =
                std::isxdigit(static_cast<unsigned char>(c)) ? std::stoi(std::string(1, c), nullptr, 16) : -1;
            if (v < 0) valid = false;
            stated = stated * 16 + unsigned(v < 0 ? 0 : v);
        }
        if (!valid) fail("bad CRC value '" + value.text + "'");
        // Only the text before the CRC keyword is checked, so the CRC statement itself and
        // anything after it are not covered.
        uint16_t computed = staplCrc(text_.substr(0, keyword.offset));
        // A mismatch is reported but does not throw, so parsing carries on after it.
        if (stated != computed) {
            char buffer[80];
            std::snprintf(buffer, sizeof buffer,
                          "CRC mismatch: the file states %04lX, its contents give %04X", stated,
                          unsigned(computed));
            error(keyword.line, buffer);
        }
        expect(Tok::Semicolon);
    }

    // DATA name; then only declarations and NOTEs until ENDDATA. The "expected 'ENDDATA'" failure
    // is thrown outside the inner try, so it leaves this method, the block is dropped, and parse's
    // catch recovers.
    void dataBlock() {
        STAPLDataBlock block;
        block.line = next().line;
        block.name = expectName();
        expect(Tok::Semicolon);
        if (log_) log_("Parsing data block " + block.name);
        while (peek().kind != Tok::ENDDATA) {
            Tok k = peek().kind;
            if (k == Tok::EndOfFile || k == Tok::PROCEDURE || k == Tok::DATA || k == Tok::ENDPROC)
                fail("expected 'ENDDATA'");
            try {
                if (peek().kind == Tok::NOTE) {
                    note();
                    continue;
                }
                // Any other statement fails here, and the catch below skips it up to its
                // semicolon.
                if (peek().kind != Tok::BOOLEAN && peek().kind != Tok::INTEGER) fail("unexpected token");
                declaration(block.declarations);
            } catch (const SyntaxError&) {
                recover();
            }
        }
        next();
        expect(Tok::Semicolon);
        // A duplicate keeps the first block; dataBlockIndex maps each name to its position in
        // dataBlocks.
        if (tree_.dataBlockIndex.count(block.name)) {
            error(block.line, "data block '" + block.name + "' already defined");
            return;
        }
        tree_.dataBlockIndex[block.name] = int(tree_.dataBlocks.size());
        tree_.dataBlocks.push_back(std::move(block));
    }

    // PROCEDURE name [USES a, b]; ... ENDPROC; each USES name keeps its own line for later
    // messages.
    void procedure() {
        STAPLProcedure proc;
        proc.line = next().line;
        proc.name = expectName();
        if (accept(Tok::USES)) {
            do {
                uint32_t line = peek().line;
                proc.uses.emplace_back(expectName(), line);
            } while (accept(Tok::Comma));
        }
        expect(Tok::Semicolon);
        if (log_) log_("Parsing procedure " + proc.name);
        // current_ lets statement() record labels in this procedure; it is reset before any
        // failure below, so it never points at the local proc after it is gone.
        current_ = &proc;
        statements(proc.code, {Tok::ENDPROC});
        current_ = nullptr;
        // statements() also stops at end of file and at DATA, PROCEDURE or ACTION; in those cases
        // this throws and the procedure is not added to the tree.
        if (peek().kind != Tok::ENDPROC) fail("expected 'ENDPROC'");
        next();
        expect(Tok::Semicolon);
        if (tree_.procedureIndex.count(proc.name)) {
            error(proc.line, "procedure '" + proc.name + "' already defined");
            return;
        }
        // procedureIndex maps each name to its position in procedures.
        tree_.procedureIndex[proc.name] = int(tree_.procedures.size());
        tree_.procedures.push_back(std::move(proc));
    }

    // Statements up to one of `ends` (left unconsumed); stops at the end of
    // the procedure or file too, which the caller reports.
    void statements(std::vector<Statement>& code, std::initializer_list<Tok> ends) {
        // Every nested block appends to this same `code` vector, so jump targets and label indices
        // all refer to one flat list per procedure.
        while (true) {
            Tok k = peek().kind;
            for (Tok e : ends)
                if (k == e) return;
            if (k == Tok::EndOfFile || k == Tok::ENDPROC || k == Tok::ENDDATA || k == Tok::PROCEDURE ||
                k == Tok::DATA || k == Tok::ACTION)
                return;
            try {
                statement(code);
            } catch (const SyntaxError&) {
                recover();
            }
        }
    }

    // An RAII depth counter. When the limit is passed, the constructor undoes its own increment
    // before failing, because the destructor does not run for a constructor that throws.
    struct Nest {
        explicit Nest(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting) {
                --p_.depth_;
                p_.fail("statements or expressions nested too deeply");
            }
        }
        ~Nest() { --p_.depth_; }
        Parser& p_;
    };

    // Used by statements that end in ";"; the scan statements call captureCompare instead, which
    // reads the semicolon itself.
    void finish(std::vector<Statement>& code, Statement s) {
        expect(Tok::Semicolon);
        code.push_back(std::move(s));
    }

    Statement make(Op op, uint32_t line) {
        Statement s;
        s.op = op;
        s.line = line;
        return s;
    }

    // Example: "A: B: X = 1;" maps both A and B to the index the assignment will get, that is,
    // code.size() at that moment.
    void statement(std::vector<Statement>& code) {
        Nest nest(*this);
        bool labelled = false;
        while (peek().kind == Tok::Identifier && peek(1).kind == Tok::Colon) {
            labelled = true;
            const Token& label = next();
            next();
            if (current_->labels.count(label.text))
                error(label.line, "label '" + label.text + "' already defined");
            else
                current_->labels[label.text] = int(code.size());
        }
        const Token& first = peek();
        uint32_t line = first.line;
        switch (first.kind) {
            case Tok::ENDPROC:
            case Tok::END:
            case Tok::WEND:
            case Tok::UNTIL:
                // A label just before END, WEND, UNTIL or ENDPROC marks the position after the
                // block's last statement; the closing token is left for the caller.
                if (labelled) return;  // a label at the end of a block
                fail("unexpected token");
            case Tok::BOOLEAN:
            case Tok::INTEGER:
                declaration(code);
                return;
            case Tok::CALL:
            case Tok::GOTO: {
                next();
                Statement s = make(first.kind == Tok::CALL ? Op::Call : Op::Goto, line);
                s.name = expectName();
                finish(code, std::move(s));
                return;
            }
            // Example with empty code, "IF c THEN x = 1; ELSE x = 2;": [0] JumpIfFalse c to 3, [1]
            // x = 1, [2] Jump to 4, [3] x = 2. Without ELSE, [0] jumps to 2. Targets are set by
            // index after the branch is parsed, because push_back may reallocate the vector and a
            // reference would dangle.
            case Tok::IF: {
                next();
                Statement jump = make(Op::JumpIfFalse, line);
                jump.args.push_back(expression());
                expect(Tok::THEN);
                size_t at = code.size();
                code.push_back(std::move(jump));
                statement(code);
                if (peek().kind == Tok::ELSE) {
                    next();
                    size_t skip = code.size();
                    code.push_back(make(Op::Jump, line));
                    code[at].target = int(code.size());
                    statement(code);
                    code[skip].target = int(code.size());
                } else {
                    code[at].target = int(code.size());
                }
                return;
            }
            // BEGIN ... END adds no statement of its own, only its contents; the semicolons after
            // BEGIN and END are optional.
            case Tok::BEGIN:
                next();
                accept(Tok::Semicolon);
                statements(code, {Tok::END});
                expect(Tok::END);
                accept(Tok::Semicolon);
                return;
            // Example at index 0, "WHILE i < 3; x = 1; WEND;": [0] JumpIfFalse to 3, [1] x = 1,
            // [2] Jump back to 0. The exit target is known only after the back jump is appended.
            case Tok::WHILE: {
                next();
                size_t top = code.size();
                Statement test = make(Op::JumpIfFalse, line);
                test.args.push_back(expression());
                accept(Tok::Semicolon);
                code.push_back(std::move(test));
                statements(code, {Tok::WEND});
                expect(Tok::WEND);
                accept(Tok::Semicolon);
                Statement back = make(Op::Jump, line);
                back.target = int(top);
                code.push_back(std::move(back));
                code[top].target = int(code.size());
                return;
            }
            // The body starts at `top`. The test, on UNTIL's line, jumps back to `top` while the
            // condition is false, so the loop ends once it is true. Example: body at 0 and 1, test
            // at 2 with target 0.
            case Tok::REPEAT: {
                next();
                accept(Tok::Semicolon);
                size_t top = code.size();
                statements(code, {Tok::UNTIL});
                uint32_t untilLine = expect(Tok::UNTIL).line;
                Statement test = make(Op::JumpIfFalse, untilLine);
                test.args.push_back(expression());
                test.target = int(top);
                expect(Tok::Semicolon);
                code.push_back(std::move(test));
                return;
            }
            // args hold the loop variable, the start, the end and the step, which is null when
            // STEP is omitted; NEXT is a separate statement.
            case Tok::FOR: {
                next();
                Statement s = make(Op::For, line);
                s.args.push_back(lvalue());
                expect(Tok::Assign);
                s.args.push_back(expression());
                expect(Tok::TO);
                s.args.push_back(expression());
                s.args.push_back(accept(Tok::STEP) ? expression() : nullptr);
                finish(code, std::move(s));
                return;
            }
            case Tok::EXIT:
            case Tok::PUSH: {
                next();
                Statement s = make(first.kind == Tok::EXIT ? Op::Exit : Op::Push, line);
                s.args.push_back(expression());
                finish(code, std::move(s));
                return;
            }
            case Tok::NEXT:
            case Tok::POP: {
                next();
                Statement s = make(first.kind == Tok::NEXT ? Op::Next : Op::Pop, line);
                s.args.push_back(lvalue());
                finish(code, std::move(s));
                return;
            }
            // EXPORT "key", value; the key goes into name and the value into args[0].
            case Tok::EXPORT: {
                next();
                Statement s = make(Op::Export, line);
                s.name = expect(Tok::String).text;
                expect(Tok::Comma);
                s.args.push_back(expression());
                finish(code, std::move(s));
                return;
            }
            // A bare "PRINT;" is allowed and gives no arguments.
            case Tok::PRINT: {
                next();
                Statement s = make(Op::Print, line);
                if (peek().kind != Tok::Semicolon) {
                    do s.args.push_back(expression());
                    while (accept(Tok::Comma));
                }
                finish(code, std::move(s));
                return;
            }
            // Commas between states are optional, so "STATE IRPAUSE IDLE;" and "STATE IRPAUSE,
            // IDLE;" both give two states; at least one state is needed.
            case Tok::STATE: {
                next();
                Statement s = make(Op::State, line);
                do {
                    s.states.push_back(expectState());
                    accept(Tok::Comma);
                } while (peek().kind != Tok::Semicolon);
                finish(code, std::move(s));
                return;
            }
            case Tok::IRSTOP:
            case Tok::DRSTOP: {
                next();
                Statement s = make(first.kind == Tok::IRSTOP ? Op::IrStop : Op::DrStop, line);
                s.states.push_back(stableState());
                finish(code, std::move(s));
                return;
            }
            // args are the count and the optional data expression, which is null when no comma
            // follows.
            case Tok::PREIR:
            case Tok::POSTIR:
            case Tok::PREDR:
            case Tok::POSTDR: {
                next();
                Op op = first.kind == Tok::PREIR    ? Op::PreIr
                        : first.kind == Tok::POSTIR ? Op::PostIr
                        : first.kind == Tok::PREDR  ? Op::PreDr
                                                    : Op::PostDr;
                Statement s = make(op, line);
                s.args.push_back(expression());
                s.args.push_back(accept(Tok::Comma) ? expression() : nullptr);
                finish(code, std::move(s));
                return;
            }
            // args[0] is the length and args[1] the data; captureCompare fills args 2 to 5 and
            // reads the closing semicolon.
            case Tok::IRSCAN:
            case Tok::DRSCAN: {
                next();
                Statement s = make(first.kind == Tok::IRSCAN ? Op::IrScan : Op::DrScan, line);
                s.args.push_back(expression());
                expect(Tok::Comma);
                s.args.push_back(expression());
                captureCompare(s);
                code.push_back(std::move(s));
                return;
            }
            case Tok::VECTOR: {
                next();
                Statement s = make(Op::Vector, line);
                s.args.push_back(expression());
                expect(Tok::Comma);
                s.args.push_back(expression());
                captureCompare(s);
                code.push_back(std::move(s));
                return;
            }
            case Tok::VMAP: {
                next();
                Statement s = make(Op::Vmap, line);
                do s.names.push_back(expect(Tok::String).text);
                while (accept(Tok::Comma));
                finish(code, std::move(s));
                return;
            }
            case Tok::WAIT:
                wait(code);
                return;
            // args[0] takes a CYCLES count and args[1] a USEC time; either may stay null. A
            // repeated unit overwrites the earlier value, so "TRST 10 CYCLES, 5 USEC;" fills both
            // slots.
            case Tok::TRST: {
                next();
                Statement s = make(Op::Trst, line);
                s.args.resize(2);
                do {
                    ExprPtr e = expression();
                    if (accept(Tok::CYCLES))
                        s.args[0] = std::move(e);
                    else if (accept(Tok::USEC))
                        s.args[1] = std::move(e);
                    else
                        fail("expected 'CYCLES' or 'USEC'");
                } while (accept(Tok::Comma));
                finish(code, std::move(s));
                return;
            }
            // With a bare "FREQUENCY;" args[0] is null.
            case Tok::FREQUENCY: {
                next();
                Statement s = make(Op::Frequency, line);
                s.args.push_back(peek().kind == Tok::Semicolon ? nullptr : expression());
                finish(code, std::move(s));
                return;
            }
            case Tok::NOTE:
                note();
                return;
            // An empty statement is consumed and produces nothing.
            case Tok::Semicolon:
                next();
                return;
            case Tok::Identifier: {
                // LET is dropped only when an identifier follows, so a variable named LET can
                // still be assigned with "LET = 1;".
                if (first.text == "LET" && peek(1).kind == Tok::Identifier) next();
                Statement s = make(Op::Assign, line);
                s.args.push_back(lvalue());
                expect(Tok::Assign);
                s.args.push_back(expression());
                finish(code, std::move(s));
                return;
            }
            default:
                fail("unexpected token");
        }
    }

    // A state that is not stable is reported but still returned, so parsing goes on with it.
    TapState stableState() {
        uint32_t line = peek().line;
        TapState state = expectState();
        if (state != TapState::TestLogicReset && state != TapState::RunTestIdle &&
            state != TapState::PauseDR && state != TapState::PauseIR)
            error(line, std::string("'") + tapStateName(state) +
                            "' is not a stable state (use RESET, IDLE, DRPAUSE or IRPAUSE)");
        return state;
    }

    // [, CAPTURE array] [, COMPARE array, mask, result] ; into args 2 to 5.
    void captureCompare(Statement& s) {
        // Layout: 0 length, 1 data, 2 capture target, 3 compare array, 4 mask, 5 result target;
        // clauses not given stay null, and a repeated clause overwrites the earlier one.
        s.args.resize(6);
        while (accept(Tok::Comma)) {
            if (accept(Tok::CAPTURE)) {
                s.args[2] = lvalue();
            } else if (accept(Tok::COMPARE)) {
                s.args[3] = expression();
                expect(Tok::Comma);
                s.args[4] = expression();
                expect(Tok::Comma);
                s.args[5] = lvalue();
            } else {
                fail("expected 'CAPTURE' or 'COMPARE'");
            }
        }
        expect(Tok::Semicolon);
    }

    // WAIT [state,] [n CYCLES,] [n USEC,] [MAX n USEC,] [state];
    void wait(std::vector<Statement>& code) {
        // A state seen before any timing becomes the wait state; a later or second state becomes
        // the end state. Both default to IDLE. "WAIT IDLE, 100 CYCLES, DRPAUSE;" gives {IDLE,
        // DRPAUSE}; "WAIT 10 USEC;" gives {IDLE, IDLE} with args[1] set. args hold cycles, usec
        // and MAX usec.
        Statement s = make(Op::Wait, next().line);
        s.args.resize(3);
        s.states.assign(2, TapState::RunTestIdle);
        bool timing = false;
        do {
            if (isStateToken(peek().kind)) {
                TapState state = stableState();
                if (!timing && !s.hasWaitState) {
                    s.states[0] = state;
                    s.hasWaitState = true;
                } else {
                    s.states[1] = state;
                    s.hasEndState = true;
                }
                continue;
            }
            timing = true;
            bool max = accept(Tok::MAX);
            ExprPtr e = expression();
            // MAX accepts only USEC; "MAX n CYCLES" falls through to the "expected 'USEC'"
            // failure.
            if (!max && accept(Tok::CYCLES))
                s.args[0] = std::move(e);
            else if (accept(Tok::USEC))
                s.args[max ? 2 : 1] = std::move(e);
            else
                fail(max ? "expected 'USEC'" : "expected 'CYCLES' or 'USEC'");
        } while (accept(Tok::Comma));
        expect(Tok::Semicolon);
        // Without an end state the TAP ends where it waited.
        if (!s.hasEndState) s.states[1] = s.states[0];
        code.push_back(std::move(s));
    }

    // BOOLEAN|INTEGER name [ '[' size ']' ] [= init] ;
    void declaration(std::vector<Statement>& code) {
        // In data blocks the statement goes into block.declarations; in procedures it goes into
        // the code list.
        Statement s = make(Op::Declare, peek().line);
        s.isBoolean = next().kind == Tok::BOOLEAN;
        s.name = expectName();
        if (accept(Tok::LBracket)) {
            s.isArray = true;
            const Token& size = peek();
            std::string shown = size.kind == Tok::Number ? std::to_string(size.number) : size.text;
            // Example: "INTEGER a[0];" is reported and given count 1, so the declaration is still
            // recorded. One bad token is skipped, unless it is "]", so that expect(RBracket) can
            // match.
            if (size.kind != Tok::Number || size.number <= 0 || uint64_t(size.number) > kMaxBits) {
                error(size.line, "bad array dimension '" + shown + "' for '" + s.name + "[]'");
                if (size.kind != Tok::RBracket) next();
                s.count = 1;
            } else {
                s.count = uint32_t(size.number);
                next();
            }
            expect(Tok::RBracket);
        }
        if (accept(Tok::Assign)) {
            // Initialisers are a comma list of expressions, one per element for arrays or a single
            // one for scalars.
            do s.args.push_back(expression());
            while (accept(Tok::Comma));
        }
        expect(Tok::Semicolon);
        code.push_back(std::move(s));
    }

    ExprPtr node(ExprKind kind, uint32_t line) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = line;
        return e;
    }

    // name, name[i], name[a..b] or name[]
    ExprPtr lvalue() {
        // Gives Var for name, Whole for name[], Element with a for name[i], and Slice with a and b
        // for name[a..b].
        const Token& t = expect(Tok::Identifier);
        auto e = node(ExprKind::Var, t.line);
        e->text = t.text;
        if (accept(Tok::LBracket)) {
            if (accept(Tok::RBracket)) {
                e->kind = ExprKind::Whole;
                return e;
            }
            e->a = expression();
            if (accept(Tok::DotDot)) {
                e->kind = ExprKind::Slice;
                e->b = expression();
            } else {
                e->kind = ExprKind::Element;
            }
            expect(Tok::RBracket);
        }
        return e;
    }

    // A higher number binds tighter. 0 means the token is not a binary operator, which also ends
    // an expression.
    static int precedence(Tok op) {
        switch (op) {
            case Tok::OrOr:
                return 1;
            case Tok::AndAnd:
                return 2;
            case Tok::Pipe:
                return 3;
            case Tok::Caret:
                return 4;
            case Tok::Amp:
                return 5;
            case Tok::Eq:
            case Tok::Ne:
                return 6;
            case Tok::Less:
            case Tok::Le:
            case Tok::Greater:
            case Tok::Ge:
                return 7;
            case Tok::Shl:
            case Tok::Shr:
                return 8;
            case Tok::Plus:
            case Tok::Minus:
                return 9;
            case Tok::Star:
            case Tok::Slash:
            case Tok::Percent:
                return 10;
            default:
                return 0;
        }
    }

    // Precedence climbing. The right operand is parsed with p + 1, so equal operators group to the
    // left: a - b - c becomes (a - b) - c. In a + b * c, after "+" (9) the call expression(10)
    // takes b * c whole.
    ExprPtr expression(int minPrecedence = 1) {
        Nest nest(*this);
        ExprPtr left = unary();
        // Each operator of a chain deepens the tree like a nesting level.
        std::vector<std::unique_ptr<Nest>> chain;
        while (true) {
            Tok op = peek().kind;
            int p = precedence(op);
            if (p < minPrecedence || p == 0) return left;
            // These Nests stay alive until the return, so a flat chain of 600 "+1" terms fails the
            // depth limit just as 600 nested parentheses would.
            chain.push_back(std::make_unique<Nest>(*this));
            auto e = node(ExprKind::Binary, next().line);
            e->op = op;
            e->a = std::move(left);
            e->b = expression(p + 1);
            left = std::move(e);
        }
    }

    // Unary plus is parsed and then dropped, leaving its operand; "- - x" recurses, and each level
    // counts toward the depth limit.
    ExprPtr unary() {
        Tok k = peek().kind;
        if (k == Tok::Bang || k == Tok::Tilde || k == Tok::Minus || k == Tok::Plus) {
            Nest nest(*this);
            auto e = node(ExprKind::Unary, next().line);
            e->op = k;
            e->a = unary();
            if (k == Tok::Plus) return std::move(e->a);
            return e;
        }
        return primary();
    }

    ExprPtr primary() {
        const Token& t = peek();
        switch (t.kind) {
            case Tok::Number: {
                auto e = node(ExprKind::Number, t.line);
                // The value keeps its low 32 bits, so the token's number is wrapped to a 32-bit
                // value.
                e->number = int32_t(uint32_t(t.number));
                next();
                return e;
            }
            case Tok::BitVector: {
                auto e = node(ExprKind::Bits, t.line);
                e->bits = std::move(tokens_[pos_].bits);  // each token is parsed once
                next();
                return e;
            }
            case Tok::String: {
                auto e = node(ExprKind::String, t.line);
                e->text = t.text;
                next();
                return e;
            }
            case Tok::LParen: {
                next();
                ExprPtr e = expression();
                expect(Tok::RParen);
                return e;
            }
            // The built-ins BOOL, INT, CHR and MAX become Call nodes with op set to their token; a
            // user name followed by "(" becomes a Call with op Identifier.
            case Tok::BOOL:
            case Tok::INT:
            case Tok::CHR:
            case Tok::MAX: {
                auto e = node(ExprKind::Call, t.line);
                e->op = t.kind;
                e->text = t.text;
                next();
                callArguments(*e);
                return e;
            }
            case Tok::Identifier:
                if (peek(1).kind == Tok::LParen) {
                    auto e = node(ExprKind::Call, t.line);
                    e->op = Tok::Identifier;
                    e->text = t.text;
                    next();
                    callArguments(*e);
                    return e;
                }
                // Without "(" an identifier is a variable reference in any of the lvalue forms.
                return lvalue();
            default:
                fail("unexpected token");
        }
    }

    // An empty list "()" is allowed.
    void callArguments(Expr& e) {
        expect(Tok::LParen);
        if (peek().kind != Tok::RParen) {
            do e.args.push_back(expression());
            while (accept(Tok::Comma));
        }
        expect(Tok::RParen);
    }

    // A view into the caller's text: it must outlive the parser, and crc() hashes a prefix of it.
    std::string_view text_;
    STAPLDiagnostics& diag_;
    const std::function<void(const std::string&)>& log_;
    std::vector<Token> tokens_;
    std::vector<ScanError> scanErrors_;  // in line order
    size_t nextScanError_ = 0;           // the first not reported yet
    size_t pos_ = 0;
    int depth_ = 0;
    STAPLTree tree_;
    // Non-null only while a procedure body is parsed; statement() dereferences it for labels and
    // is reached only through procedure().
    STAPLProcedure* current_ = nullptr;
};

}  // namespace

// Builds a fresh Parser for each call; TooManyErrors from the diagnostics passes through to the
// caller.
STAPLTree parseSTAPL(std::string_view text, STAPLDiagnostics& diagnostics,
                     const std::function<void(const std::string&)>& log) {
    Parser parser(text, diagnostics, log);
    return parser.parse();
}

}  // namespace orrin::stapl
