/*
 * Unit tests for the Forth interpreter and its console, checking exact printed text, stack
 * contents, exception codes and messages. ForthTest gives each test a fresh ForthInterpreter wired
 * to a RecordingHost; run() feeds it text and returns what it printed, and failure() feeds it text
 * that must throw and returns the exception. Values left on the data stack carry over between
 * calls inside one test unless a test clears them. The FSConsoleTest cases drive the console
 * through string streams instead of the recording host, checking its banner, OK prompts, error
 * lines, history file, completions and BYE handling.
 */
#include "script/forth/FSConsole.h"
#include "script/forth/ForthInterpreter.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

// Another interpreter linked into the same program declares its own Op and
// Cell in the parent namespace; Forth's names live in their own namespace.
namespace orrin {
// These parent-namespace types share their names with the Forth ones, so any unqualified use
// inside orrin::forth that resolved to them would show up as a type mismatch.
enum class Op { Other };
struct Cell {
    int other;
};
}  // namespace orrin
// Fails to compile unless forth::Op is an enum and forth::Cell is larger than the one-int
// orrin::Cell, so the two pairs of names cannot be the same types.
static_assert(std::is_enum_v<orrin::forth::Op> && sizeof(orrin::forth::Cell) > sizeof(orrin::Cell));

namespace orrin::forth {
namespace {

// Records what the interpreter sends to its host.
class RecordingHost : public RerirErarovMessageInterface {
public:
    // The id is recorded before the throw, so `calls` also lists rejected ids; id 99 is the one
    // that plays an unsupported host word (NOPE in HostWordsAndEngine).
    void hostCall(int32_t id) override {
        calls.push_back(id);
        if (id == 99) throw ForthException(-265, "UNSUPPORTED");
    }
    // typeLine adds the line feed and typeText does not, so `output` is the exact concatenated
    // text, including the trailing space each `.` prints.
    void typeLine(const std::string& text) override { output += text + "\n"; }
    // Stored as "level:text", e.g. "1:redefining FOO ..." for a warning and "2:NOPE: undefined
    // word" for an uncaught error.
    void message(int level, const std::string& text) override {
        messages.push_back(std::to_string(level) + ":" + text);
    }
    void typeText(const std::string& text) override { output += text; }

    // Every host id in call order, including ones that threw.
    std::vector<int32_t> calls;
    // Everything printed since the last run() cleared it.
    std::string output;
    // Every diagnostic in order, never cleared by run().
    std::vector<std::string> messages;
};

// A new fixture object is built per test, so the dictionary, stacks and recorded host state start
// empty each time.
class ForthTest : public ::testing::Test {
protected:
    // Runs text and returns everything it printed.
    std::string run(const std::string& text) {
        // Only output is reset here; the data stack keeps whatever earlier text left on it.
        host.output.clear();
        forth.interpret(text);
        // Flushing pushes a pending partial line through typeText, so text that ends without CR
        // still appears in the returned string.
        forth.flushOutput();
        return host.output;
    }
    // Runs text that must fail; returns the exception.
    ForthException failure(const std::string& text) {
        // Only ForthException is caught; any other exception escapes and fails the test.
        try {
            forth.interpret(text);
        } catch (const ForthException& e) {
            return e;
        }
        // A non-fatal failure lets the test go on; the returned code 0 then makes the caller's own
        // code check fail as well.
        ADD_FAILURE() << "no error from: " << text;
        return ForthException(0);
    }
    // Index 0 is the top of the stack; asInteger is applied without checking the tag, so callers
    // first make sure the top is an integer.
    int64_t topInteger() { return forth.stackCell(0).asInteger(); }

    RecordingHost host;
    // `host` is declared before `forth`, so it is already constructed when its address is handed
    // to the interpreter.
    ForthInterpreter forth{&host};
};

// An empty stack gives -3; once 512 values are pushed, any further push gives -4, and the uncaught
// error empties the stack.
TEST_F(ForthTest, StackLimitsThrowUnderflowAndOverflow) {
    EXPECT_EQ(failure("DROP").code(), -3);
    EXPECT_STREQ(failure("DROP").what(), "stack underflow");
    forth.interpret(": FILL 512 0 DO I LOOP ; FILL");
    EXPECT_EQ(forth.depth(), 512);
    ForthException full = failure("1");
    EXPECT_EQ(full.code(), -4);
    EXPECT_STREQ(full.what(), "stack overflow");
    EXPECT_EQ(forth.depth(), 0) << "an uncaught error resets the stacks";
}

// Adding an integer to a data address moves the index in either operand order; any other mix of
// typed cells is rejected with a specific message.
TEST_F(ForthTest, CellAdditionRules) {
    forth.interpret("1 2 +");
    EXPECT_EQ(forth.stackCell(0).tag(), CellTag::Integer);
    EXPECT_EQ(topInteger(), 3);
    forth.clearStack();

    // A 1 + and 1 A + both name the second cell, so both fetches print 20.
    EXPECT_EQ(run("CREATE A 10 , 20 , A 1 + @ . 1 A + @ ."), "20 20 ");
    // Two data addresses cannot be added, giving -24 "invalid operand combination".
    ForthException both = failure("CREATE B 1 , B B +");
    EXPECT_EQ(both.code(), -24);
    EXPECT_EQ(both.message(), "invalid operand combination");
    EXPECT_EQ(failure("1.5E0 1 +").message(), "invalid operand combination");
    // A string cell is refused by AND, which needs plain integers.
    EXPECT_EQ(failure("S\" x\" 1 AND").message(), "unrelocated literal required");
    EXPECT_EQ(failure("1 EXECUTE").message(), "not a code address");
    EXPECT_EQ(failure("1 @").message(), "not a data address");
    EXPECT_EQ(failure("1 FSIN").message(), "float required");
    EXPECT_EQ(failure("1 HTML-ESCAPE").message(), "string required");
}

TEST_F(ForthTest, PrintsTypedCells) {
    // A code address prints with the name of its word.
    EXPECT_EQ(run("' DUP ."), "#<CODE-ADDRESS DUP> ");
    // rfind(...,0) == 0 only checks that the text starts with the data-address prefix, leaving the
    // rest of it unchecked.
    EXPECT_EQ(run("CREATE BUF 3 ALLOT BUF 2 + .").rfind("#<DATA-ADDRESS", 0), 0u);
    EXPECT_EQ(run("S\" a<b & c\" HTML-ESCAPE ."), "a&lt;b &amp; c ");
    // `.R` pads 5 to width 4 with no trailing space, so "-7 " + "   5" + "150 " gives the expected
    // text; the float 1.5E2 prints as 150.
    EXPECT_EQ(run("-7 .  5 4 .R  1.5E2 ."), "-7    5150 ");
}

// $ marks hex, % binary and # decimal; a minus may come before the prefix, hex digits may be
// lowercase, and only words with an E convert to floats.
TEST_F(ForthTest, NumberConversion) {
    struct Case {
        const char* word;
        CellTag tag;
        int64_t integer;
        double floating;
    };
    // "2E" with an empty exponent is a float 2.0, while "1.5" without an E is not a number at all.
    const Case cases[] = {
        {"$FF", CellTag::Integer, 255, 0},  {"%101", CellTag::Integer, 5, 0},
        {"#10", CellTag::Integer, 10, 0},   {"-12", CellTag::Integer, -12, 0},
        {"-$10", CellTag::Integer, -16, 0}, {"$ff", CellTag::Integer, 255, 0},
        {"1E3", CellTag::Float, 0, 1000.0}, {"1.5E2", CellTag::Float, 0, 150.0},
        {"2E", CellTag::Float, 0, 2.0},     {"-2.5e-1", CellTag::Float, 0, -0.25},
    };
    for (const Case& c : cases) {
        forth.interpret(c.word);
        ASSERT_EQ(forth.stackCell(0).tag(), c.tag) << c.word;
        if (c.tag == CellTag::Integer)
            EXPECT_EQ(topInteger(), c.integer) << c.word;
        else
            EXPECT_DOUBLE_EQ(forth.stackCell(0).asFloat(), c.floating) << c.word;
        // Cleared after each case so the next conversion is checked at the top of an empty stack.
        forth.clearStack();
    }
    // Each bad word gives -13 with the word itself as the message.
    for (const char* word : {"1.5", "1.", "+-", "$", "12AB", "%102", "E", "1E2E", "FOO"}) {
        ForthException e = failure(word);
        EXPECT_EQ(e.code(), -13) << word;
        EXPECT_EQ(e.message(), word);
    }
    // what() appends ": undefined word" to the message, which is the word.
    EXPECT_STREQ(failure("NOSUCHWORD").what(), "NOSUCHWORD: undefined word");
}

// Literals at the edges of a cell convert; one digit further is an error that
// names the word instead of a silently wrapped value.
TEST_F(ForthTest, IntegerLiteralRange) {
    // 18446744073709551615 is 2^64-1 and fits as the 64-bit pattern of -1, as do all-ones hex and
    // binary; -$8000000000000000 reaches INT64_MIN.
    const std::pair<const char*, int64_t> fits[] = {
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"18446744073709551615", -1},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"-$8000000000000000", INT64_MIN},
        {"%1111111111111111111111111111111111111111111111111111111111111111", -1},
    };
    for (const auto& [word, value] : fits) {
        forth.interpret(word);
        EXPECT_EQ(topInteger(), value) << word;
        forth.clearStack();
    }
    // Each of these needs more than 64 bits; a negative may not go past INT64_MIN, so
    // -$FFFFFFFFFFFFFFFF fails even though $FFFFFFFFFFFFFFFF fits.
    for (const char* word :
         {"18446744073709551616", "12345678901234567890123456789012345678", "$10000000000000000",
          "-9223372036854775809", "#99999999999999999999", "-$FFFFFFFFFFFFFFFF"}) {
        ForthException e = failure(word);
        EXPECT_EQ(e.code(), -24) << word;
        EXPECT_EQ(std::string(e.what()), std::string(word) + ": number out of range");
    }
    // The range check also applies while compiling a definition.
    EXPECT_EQ(failure(": F 99999999999999999999 ;").code(), -24) << "compiling too";
    // A trailing non-digit makes the word not a number (-13), not an out-of-range number (-24).
    EXPECT_EQ(failure("99999999999999999999X").code(), -13) << "not a number at all";
    // evaluate reports failure by returning false rather than throwing.
    EXPECT_FALSE(forth.evaluate("1\n2 123456789012345678901"));
    EXPECT_EQ(forth.errorLocation(), "<string>:2");
}

// Each of these words gives -14 when met while interpreting rather than compiling.
TEST_F(ForthTest, CompileOnlyWordsThrowWhileInterpreting) {
    for (const char* text : {"[CHAR] A", "['] DUP", ".\" hi\"", "DOES>", "[", "IF", "LOOP"})
        EXPECT_EQ(failure(text).code(), -14) << text;
}

// A code outside the table gets the text "N THROW undefined"; CATCH leaves the thrown code, or 0
// after a normal return.
TEST_F(ForthTest, ThrowCatchAndMessages) {
    ForthException e = failure("123 THROW");
    EXPECT_EQ(e.code(), 123);
    EXPECT_STREQ(e.what(), "123 THROW undefined");
    // T throws 5, printed first; 0 ' DUP CATCH leaves 0 0 and the catch result 0, so three zeros
    // follow.
    EXPECT_EQ(run(": T 5 THROW ; ' T CATCH . 0 ' DUP CATCH . . ."), "5 0 0 0 ");
    // Nested handlers, rethrow, and the stack depth restored to the CATCH.
    EXPECT_EQ(run(": INNER 1 2 3 7 THROW ; : MID ['] INNER CATCH 100 + THROW ; "
                  "9 ' MID CATCH . . DEPTH ."),
              "107 9 0 ");
    // Errors of the system are caught like THROW codes.
    EXPECT_EQ(run(": BAD DROP ; ' BAD CATCH . : Z 1 0 / ; ' Z CATCH ."), "-3 -10 ");
    // ABORT and the -1 code.
    EXPECT_EQ(failure("ABORT").code(), -1);
    EXPECT_STREQ(failure("ABORT").what(), "abort thrown");
}

// Each code's text from codeMessage must match exactly, and THROW with that code must give the
// same what(); -8 and -300 show the fallback for codes outside the table.
TEST_F(ForthTest, EveryTableCodeHasItsText) {
    const std::pair<int, const char*> table[] = {
        {-1, "abort thrown"},
        {-3, "stack underflow"},
        {-4, "stack overflow"},
        {-5, "return stack overflow"},
        {-6, "return stack underflow"},
        {-7, "loop stack overflow"},
        {-9, "invalid address"},
        {-10, "divide by zero"},
        {-12, "argument type mismatch"},
        {-13, "undefined word"},
        {-14, "interpreting a compile-only word"},
        {-17, "string buffer overflow"},
        {-20, "write error"},
        {-21, "unsupported operation"},
        {-22, "control structure mismatch"},
        {-23, "misaligned address"},
        {-24, "invalid argument"},
        {-25, "return stack imbalance"},
        {-26, "loop parameters unavailable"},
        {-27, "invalid recursion"},
        {-28, "user interrupt"},
        {-30, "olsolescent feature"},
        {-31, ">BODY error"},
        {-36, "invalid file position"},
        {-37, "file I/O exception"},
        {-38, "non-existent file"},
        {-39, "unexpected EOF"},
        {-49, "search order overflow"},
        {-50, "search order underflow"},
        {-53, "exception stack overflow"},
        {-57, "receive/transmit exception"},
        {-256, "no current definition"},
        {-257, "LEAVE not in DO"},
        {-264, "no DO loop"},
        {-265, "host execution of this word not supported"},
        {-266, "invalid wordlist"},
        {-267, "unimplemented word"},
        {-268, "no store method defined"},
        {-269, "out of context"},
        {-270, "sealed definition"},
        {-8, "-8 THROW undefined"},
        {-300, "-300 THROW undefined"},
    };
    // Both checks share one expected text, so the table and the thrown message cannot disagree.
    for (const auto& [code, text] : table) {
        EXPECT_EQ(ForthException::codeMessage(code), text) << code;
        EXPECT_STREQ(failure(std::to_string(code) + " THROW").what(), text) << code;
    }
}

// Each case fixes both code() and message(), and for some codes message() holds only the offending
// name or path.
TEST_F(ForthTest, ErrorsOfTheLanguage) {
    struct Case {
        const char* text;
        int code;
        const char* message;
    };
    // M 2 + names index 2 of a two-cell region, which is outside because the region is [0,
    // allotted); N -1 + gives a negative index.
    const Case cases[] = {
        {"CREATE M 2 ALLOT M 2 + @", -9, "cell fetch outside allotted region"},
        {"CREATE N 2 ALLOT 5 N -1 + !", -9, "cell store outside allotted region"},
        {"1 CONSTANT C 2 ' C >BODY !", -9, "cell store outside allotted region"},
        {": X THEN ;", -22, "control stack underflow"},
        {": X BEGIN THEN ;", -22, "control structure mismatch"},
        {": X IF ;", -22, "control structure mismatch"},
        {": X LEAVE ;", -257, "LEAVE not in DO"},
        {"I", -264, "no DO loop"},
        {": X 3 0 DO J LOOP ; X", -26, "loop parameters unavailable"},
        {"' DUP >BODY", -31, "DUPdoes not have a PFA"},
        {"5 TO DUP", -268, "DUP"},
        {"5 ,,", -256, "no current definition"},
        {"99 SET-CURRENT", -266, "invalid wordlist"},
        {"PREVIOUS", -50, "search order underflow"},
        {"R>", -6, "return stack underflow"},
        {": RR 1 >R RECURSE ; RR", -5, "return stack overflow"},
        {"S\" /nonexistent/x.fs\" INCLUDED", -38, "/nonexistent/x.fs"},
        {"S\" /\" INCLUDED", -37, "cannot read /"},
        {"S\" /dev/zero\" R/O OPEN-FILE DROP INCLUDE-FILE", -37, "file 1: longer than 268435456 bytes"},
    };
    for (const Case& c : cases) {
        ForthException e = failure(c.text);
        EXPECT_EQ(e.code(), c.code) << c.text;
        EXPECT_EQ(e.message(), c.message) << c.text;
    }
    // After ONLY these ALSOs still fit in the search order; the one ALSO after them overflows with
    // -49.
    forth.interpret("ONLY ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO ALSO");
    EXPECT_EQ(failure("ALSO").code(), -49);
}

// Output from each line below is compared whole, so every branch taken and every value printed is
// checked.
TEST_F(ForthTest, ControlStructures) {
    EXPECT_EQ(run(": SIGN DUP 0< IF DROP -1 ELSE 0> IF 1 ELSE 0 THEN THEN ; -5 SIGN . 0 SIGN . 7 SIGN ."),
              "-1 0 1 ");
    EXPECT_EQ(run(": CNT 0 BEGIN 1+ DUP 5 = UNTIL ; CNT ."), "5 ");
    EXPECT_EQ(run(": W 0 BEGIN DUP 3 < WHILE 1+ REPEAT ; W ."), "3 ");
    EXPECT_EQ(run(": A 0 BEGIN 1+ DUP 4 = IF EXIT THEN AGAIN ; A ."), "4 ");
    EXPECT_EQ(run(": L 0 10 0 DO I + LOOP ; L ."), "45 ");
    // With 0 the ?DO skips its body and the count stays 0; with 3 it counts to 3.
    EXPECT_EQ(run(": Q 0 SWAP 0 ?DO 1+ LOOP ; 0 Q . 3 Q ."), "0 3 ");
    EXPECT_EQ(run(": D 10 0 DO I 5 = IF I LEAVE THEN LOOP ; D ."), "5 ");
    EXPECT_EQ(run(": UP 0 10 0 DO I + 3 +LOOP ; UP ."), "18 ");   // 0 3 6 9
    EXPECT_EQ(run(": DN 0 0 10 DO I + -5 +LOOP ; DN ."), "15 ");  // 10 5 0
    EXPECT_EQ(run(": NEST 3 0 DO 2 0 DO J 10 * I + . LOOP LOOP ; NEST"), "0 1 10 11 20 21 ");
    // EXIT inside a DO loop leaves the loop too.
    EXPECT_EQ(run(": EARLY 5 0 DO I 2 = IF I EXIT THEN LOOP 99 ; EARLY . : AFTER 3 0 DO LOOP 1 ; AFTER ."),
              "2 1 ");
    EXPECT_EQ(run(": C CASE 1 OF 10 ENDOF 2 OF 20 ENDOF 99 SWAP ENDCASE ; 1 C . 2 C . 3 C ."), "10 20 99 ");
    // Doubly recursive Fibonacci: 20 F gives 6765.
    EXPECT_EQ(run(": F DUP 2 < IF EXIT THEN DUP 1- RECURSE SWAP 2 - RECURSE + ; 20 F ."), "6765 ");
    // AHEAD, run inside [ ], jumps over the 2 to the THEN, so only 1 and 3 are pushed.
    EXPECT_EQ(run(": AH 1 [ AHEAD ] 2 THEN 3 ; AH . ."), "3 1 ");
}

// Common pairs compile to one instruction; each must do what the pair does,
// for typed cells and errors too, and never swallow a branch target.
TEST_F(ForthTest, SuperinstructionsBehaveAsTheirPairs) {
    struct Case {
        const char* text;
        const char* output;
    };
    const Case cases[] = {
        {": T 3 1 DO 2 0 DO I J . . J I . . LOOP LOOP ; T", "1 0 0 1 1 1 1 1 2 0 0 2 2 1 1 2 "},
        {": G BEGIN DUP WHILE 1- REPEAT ; 5 G . : G2 DUP IF 1 ELSE 2 THEN ; S\" s\" G2 . . 0 G2 . .",
         "0 1 s 2 0 "},
        {": Z 0= IF 1 ELSE 2 THEN ; 0 Z . 5 Z . ' DUP Z .", "1 2 2 "},
        {": L 3 < IF 1 ELSE 2 THEN ; 2 L . 3 L . -7 L .", "1 2 1 "},
        {": D DUP 10 < IF 1+ THEN ; 5 D . 10 D .", "6 10 "},
        {": E 7 = IF 1 ELSE 2 THEN ; 7 E . 8 E . S\" 7\" E .", "1 2 2 "},
        {": C CASE 1 OF 10 ENDOF 2 OF 20 ENDOF 99 SWAP ENDCASE ; 1 C . 2 C . 3 C . S\" 1\" C .",
         "10 20 99 99 "},
        {": P 0 4 0 DO I + LOOP ; P . CREATE B 3 ALLOT : Q B 3 0 DO 1 + LOOP ; Q B - .", "6 3 "},
        {"CREATE A 5 , 6 , 7 , : S 0 3 0 DO A I + @ + LOOP ; S .", "18 "},
        {"VARIABLE V 5 V ! : FP 1 V @ + ; FP . CREATE W 0 , : FP2 W W @ + ; FP2 W = .", "6 -1 "},
        {": OP OVER + ; 1 2 OP . . CREATE Z3 2 ALLOT 1 Z3 OP Z3 - . .", "3 1 1 1 "},
        // A literal before BEGIN is not fused with the + after it.
        {": BT 1 2 BEGIN + DUP 10 < WHILE 1 REPEAT ; BT .", "10 "},
        {": IP 0 5 0 DO I + I + LOOP ; IP .", "20 "},
        // Integer-only forms where the operands were pushed as integers,
        // wrapping like the checked ones.
        {": K1 3 4 + 5 - 6 * 7 AND 8 OR 9 XOR ; K1 .", "5 "},
        {": K2 3 0 DO I I * I 1 + XOR I 2 AND OR I 7 + - . LOOP ; K2", "-6 -5 -2 "},
        {": K3 3 1 DO 2 0 DO I J * J I - XOR 5 AND . LOOP LOOP ; K3", "1 1 0 1 "},
        {": W $7FFFFFFFFFFFFFFF 1 + . 1 63 LSHIFT DUP * . ; W", "-9223372036854775808 0 "},
        // What is known before THEN does not hold for the path that jumps there.
        {"CREATE AR 4 ALLOT : KA IF DROP 5 THEN 1 + ; AR 0 KA AR - . 9 -1 KA .", "1 6 "},
        {": PL 0 0 10 DO I + -3 +LOOP ; PL . : PU 0 10 0 DO I + 4 +LOOP ; PU .", "22 12 "},
        // I and J inside their loops, also inlined, after LEAVE, CATCH and recursion.
        {": TJ 2 0 DO 2 0 DO J I - . LOOP I . LOOP ; TJ", "0 -1 0 1 0 1 "},
        {": GI I ; : UG 3 0 DO GI . LOOP ; UG : LV 10 0 DO I 3 = IF LEAVE THEN I . LOOP ; LV",
         "0 1 2 0 1 2 "},
        {": TH 1 THROW ; : CL 3 0 DO ['] TH CATCH DROP I . LOOP ; CL", "0 1 2 "},
        {": RX DUP 0= IF DROP EXIT THEN 2 0 DO DUP 1- RECURSE I . LOOP DROP ; 2 RX", "0 1 0 0 1 1 "},
        // Arithmetic on both indexes, fused inside the loops and checked in
        // a word of its own.
        {": IJ3 3 1 DO 2 0 DO I J + . J I + . I J - . J I - . I J * . J I * . LOOP LOOP ; IJ3",
         "1 1 -1 1 0 0 2 2 0 0 1 1 2 2 -2 2 0 0 3 3 -1 1 2 2 "},
        {": GIJ I J - ; : NI 3 1 DO 2 0 DO GIJ . ['] GIJ EXECUTE . LOOP LOOP ; NI", "-1 -1 0 0 -2 -2 -1 -1 "},
        {": DZ DUP 0= IF 1 ELSE 2 THEN ; 0 DZ . . 5 DZ . . : SM 10 /MOD ; 47 SM . . -47 SM . .",
         "1 0 2 5 4 7 -5 3 "},
        {"CREATE Q3 3 ALLOT : SP 1 Q3 SWAP + Q3 - ; SP . : SP2 4 SWAP + ; 3 SP2 . : SP3 OVER SWAP + ; 2 5 "
         "SP3 . .",
         "1 7 7 2 "},
        // A CREATE word fused with @ ! +! I + or + @; one with DOES> code
        // runs it first, also DOES> code attached after the use was compiled.
        {"VARIABLE X 5 X ! : VF X @ 2 X +! X @ 10 X @ + 7 X ! X @ ; VF . . . .", "7 17 7 5 "},
        {": SH CREATE 0 , 0 , 0 , 0 , DOES> 1 + ; SH S "
         ": SF 5 S ! S @ 3 S +! S @ 10 S @ + 2 0 DO S I + @ . LOOP ; SF . . . S 1 - @ .",
         "8 0 18 8 5 0 "},
        {"CREATE LT 4 , 9 , : LF LT @ ; LF . : MK DOES> 1 + ; MK LF .", "4 9 "},
        {"CREATE T3 7 , 8 , 9 , : TF 2 T3 + @ 1 T3 SWAP + @ T3 1 + T3 - ; TF . . .", "1 8 9 "},
        {": SH2 CREATE 0 , 5 , 6 , DOES> 1 + ; SH2 S2 : SG 1 S2 + @ 0 S2 + @ ; SG . .", "5 6 "},
    };
    // Each case runs in the same interpreter, so reused names such as W, C and S are redefinitions
    // within this test.
    for (const Case& c : cases) EXPECT_EQ(run(c.text), c.output) << c.text;

    struct Failure {
        const char* text;
        int code;
    };
    // Each fused form must still raise the error its pair would, with the same code.
    const Failure failures[] = {
        {": F1 DUP IF THEN ; F1", -3},
        {": F2 0= IF THEN ; F2", -3},
        {": F3 1 0 DO 1.5E0 I + LOOP ; F3", -24},
        {": F4 I J ; F4", -264},
        {": F5 1 0 DO I J LOOP ; F5", -26},
        {": F6 1 0 DO J I LOOP ; F6", -26},
        {": F7 3 < IF THEN ; 1.5E0 F7", -24},
        {": F8 1.5E0 1 OVER + ; F8", -24},
        {": F9 1 + LOOP ; ", -22},
        {": F10 2 0 DO 1.5E0 + LOOP ; 1 F10", -24},
        {": F11 IF DROP 5 THEN 1 + ; 1.5E0 0 F11", -24},
        // The code after DOES> runs without the loop opened before it.
        {": F12 2 0 DO DOES> LOOP ;", -22},
        {": F13 10 /MOD ; 1.5E0 F13", -24},
        {": F14 0 /MOD ; 5 F14", -10},
        {": F15 DUP 0= IF THEN ; F15", -3},
        {": F16 I J + ; F16", -264},
        {": F17 J I * ; F17", -26},
        {": F18 1 0 DO I J - LOOP ; F18", -26},
        {"VARIABLE V19 : F19 V19 ! ; F19", -3},
        {"CREATE E20 : F20 E20 @ ; F20", -9},
        {"VARIABLE V21 1.5E0 V21 ! : F21 1 V21 +! ; F21", -24},
        {"CREATE T22 1 , : F22 T22 + @ ; 1.5E0 F22", -24},
        {"CREATE T23 1 , : F23 T23 + @ ; 1 F23", -9},
    };
    // Each failure() leaves the stack empty again, so no case sees leftovers of the one before.
    for (const Failure& f : failures) EXPECT_EQ(failure(f.text).code(), f.code) << f.text;
}

TEST_F(ForthTest, DefiningWordsAndData) {
    EXPECT_EQ(run("VARIABLE V 42 V ! V @ . 3 V +! V @ ."), "42 45 ");
    EXPECT_EQ(run("7 CONSTANT SEVEN SEVEN . 1 VALUE X X . 5 TO X X . : SETX TO X ; 9 SETX X ."), "7 1 5 9 ");
    // The DOES> part adds to the body each time HITS runs, so 2 and 3 give 5.
    EXPECT_EQ(run(": COUNTER CREATE 0 , DOES> +! ; COUNTER HITS 2 HITS 3 HITS ' HITS >BODY @ ."), "5 ");
    EXPECT_EQ(run(": CONST CREATE , DOES> @ ; 11 CONST ELEVEN : USE ELEVEN 1+ ; USE ."), "12 ");
    EXPECT_EQ(run(":NONAME 2 * ; 21 SWAP EXECUTE ."), "42 ");
    // Copying cells 0..1 onto 1..2 overlaps and must give 1 1 2, as if through a temporary copy.
    EXPECT_EQ(run("CREATE P 1 , 2 , 3 , P P 1 + 2 MOVE P @ . P 1 + @ . P 2 + @ ."), "1 1 2 ");
    // Moving cells 1..2 down onto 0..1 copies string cells too, leaving b c c.
    EXPECT_EQ(run("CREATE PS S\" a\" , S\" b\" , S\" c\" , PS 1 + PS 2 MOVE PS @ . PS 1 + @ . PS 2 + @ ."),
              "b c c ");
    // 2! and 2@ keep the pair in order, and HERE minus Q counts the 4 cells allotted to Q.
    EXPECT_EQ(run("CREATE Q 4 ALLOT 5 6 Q 2! Q 2@ . . HERE Q - ."), "6 5 4 ");
    EXPECT_EQ(run(": LIT5 [ 5 ] LITERAL ; LIT5 . : I2 [ 2 ,, ] ; I2 ."), "5 2 ");
    EXPECT_EQ(run(": MY-IF POSTPONE IF ; IMMEDIATE : T MY-IF 1 ELSE 2 THEN ; 0 T . -1 T ."), "2 1 ");
    EXPECT_EQ(run(": ADD1 POSTPONE 1+ ; IMMEDIATE : T2 ADD1 ; 4 T2 ."), "5 ");
    // COUNT on a string leaves the string and its length 3, printed length first.
    EXPECT_EQ(run("CHAR A . : B [CHAR] B ; B . S\" abc\" COUNT . ."), "65 66 3 abc ");
}

TEST_F(ForthTest, LocalsAndTemporaries) {
    // LOCALS| binds from the top of the stack, so B gets 3 and A gets 10, and A B - gives 7.
    EXPECT_EQ(run(": MIX LOCALS| B A | A B - ; 10 3 MIX ."), "7 ");
    // TEMPS| names a value set with TO: 6 squared is 36, plus 1 gives 37.
    EXPECT_EQ(run(": SQ LOCALS| N | TEMPS| T | N N * TO T T 1+ ; 6 SQ ."), "37 ");
    EXPECT_EQ(run(": REC LOCALS| N | N 0= IF 0 ELSE N 1- RECURSE N + THEN ; 10 REC ."), "55 ");
    // (LOCAL) with an empty name ends the list, so the word defines one local X at compile time.
    EXPECT_EQ(run(": LOCAL-X S\" X\" (LOCAL) S\" \" (LOCAL) ; IMMEDIATE : LL LOCAL-X X X + ; 8 LL ."), "16 ");
    // A LOCALS| list that is not closed before the text ends gives -22.
    EXPECT_EQ(failure(": BAD LOCALS| A ").code(), -22);
}

// [IF] blocks nest, skip across lines, and a skipped [IF] inside a skipped block still needs its
// own [THEN].
TEST_F(ForthTest, ConditionalCompilation) {
    EXPECT_EQ(run("1 [IF] 1 . [ELSE] 2 . [THEN] 0 [IF] 3 . [ELSE] 4 . [THEN]"), "1 4 ");
    EXPECT_EQ(run("0 [IF] 0 [IF] 9 . [ELSE] 8 . [THEN] 7 . [ELSE] 6 . [THEN]"), "6 ");
    EXPECT_EQ(run("1 [IF] 0 [IF] 9 . [ELSE] 8 . [THEN] [ELSE] 0 [IF] [THEN] 6 . [THEN]"), "8 ");
    // The skip ends at the first [THEN]; the stray [THEN] on the last line then runs without
    // error.
    EXPECT_EQ(run("0 [IF]\n line two [THEN] 5 .\n[THEN]\n"), "5 ");
    EXPECT_EQ(run("[DEFINED] DUP . [UNDEFINED] DUP . [DEFINED] NOPE . [UNDEFINED] NOPE ."), "-1 0 0 -1 ");
    // An [IF] still open at the end of the text is an error, whichever branch was being skipped.
    EXPECT_EQ(failure("0 [IF] 1 2\n 4 5").message(), "[IF] has no matching [THEN]");
    EXPECT_EQ(failure("1 [IF] 1 [ELSE] 3\n 4 5").message(), "[IF] has no matching [THEN]");
}

// A redefinition warns at level 1, naming the file and line of the earlier definition; redefining
// a built-in word uses its own text, and both new definitions are used afterwards.
TEST_F(ForthTest, RedefinitionWarnings) {
    forth.interpret(": FOO 1 ;\n: FOO 2 ;", "demo.fs");
    forth.interpret(": DUP 3 ;", "demo.fs");
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0], "1:redefining FOO in vocabulary FORTH previously defined here demo.fs:1");
    EXPECT_EQ(host.messages[1], "1:redefining built-in DUP in vocabulary FORTH");
    EXPECT_EQ(run("FOO . DUP ."), "2 3 ");
}

// A word defined into EXTRA is only found while EXTRA is in the search order.
TEST_F(ForthTest, WordlistsAndSearchOrder) {
    EXPECT_EQ(run("VOCABULARY EXTRA ALSO EXTRA DEFINITIONS : HIDDEN 42 ; PREVIOUS FORTH DEFINITIONS "
                  "[DEFINED] HIDDEN . ALSO EXTRA HIDDEN . PREVIOUS [DEFINED] HIDDEN ."),
              "0 42 0 ");
    // SEARCH-WORDLIST leaves the execution token and -1 when found and 0 when not; adding the
    // wordlist to the search order makes ANON findable by name.
    EXPECT_EQ(run("WORDLIST DUP SET-CURRENT : ANON 7 ; FORTH-WORDLIST SET-CURRENT "
                  "DUP S\" ANON\" SWAP SEARCH-WORDLIST . EXECUTE . "
                  "GET-ORDER ROT SWAP 1+ SET-ORDER ANON . "
                  "S\" nothing\" FORTH-WORDLIST SEARCH-WORDLIST ."),
              "-1 7 7 0 ");
    // FIND gives 1 for the immediate IF, -1 for DUP, and 0 with the string left for an unknown
    // name.
    EXPECT_EQ(run("S\" IF\" FIND . DROP S\" DUP\" FIND . DROP S\" ZZZ\" FIND . ."), "1 -1 0 ZZZ ");
    EXPECT_EQ(run("ONLY FORTH GET-ORDER . ."), "1 1 ");
    // The wordlist numbers follow this test's creation order: EXTRA first, then the unnamed
    // WORDLIST.
    EXPECT_EQ(forth.wordlist(2)->name(), "EXTRA");
    EXPECT_EQ(forth.wordlist(3)->name(), "ANON-WORDLIST");
}

TEST_F(ForthTest, DictionaryHoldsEveryBuiltinWithItsKind) {
    const char* primitives[] = {"!", "'", "*/MOD", ">NUMBER", "2R@", "WITHIN", "FTAN", "EXECUTE", "."};
    const char* immediates[] = {"[DEFINED]", "(",  ".\"",  "DOES>",   "I",      "J",         "S\"", "[']",
                                "TO",        "\\", "[IF]", "LOCALS|", "TEMPS|", "[COMPILE]", "EXIT"};
    const char* ordinary[] = {"FORTH",       "AHEAD", ":",          "STATE",  "INCLUDE", "THROW", "CATCH",
                              "HTML-ESCAPE", ",,",    "STRING-ARG", "(TEMP)", "ROLL",    "TRUE",  "FALSE"};
    for (const char* name : primitives) EXPECT_EQ(forth.find(name)->kind, KindPrimitive) << name;
    for (const char* name : immediates) EXPECT_EQ(forth.find(name)->kind, KindImmediate) << name;
    for (const char* name : ordinary) EXPECT_EQ(forth.find(name)->kind, KindOrdinary) << name;
    // The FORTH wordlist must hold exactly 191 names, so adding or removing a built-in word
    // changes this count.
    EXPECT_EQ(forth.forthWordlist()->names().size(), 191u);  // every word of the word set
    EXPECT_EQ(run("TRUE . FALSE ."), "-1 0 ");
}

TEST_F(ForthTest, StackAndArithmeticWords) {
    // The expected output lists each stack after the words, printed from the top down.
    EXPECT_EQ(run("1 2 3 ROT . . . 1 2 3 -ROT . . . 1 2 NIP . 1 2 TUCK . . ."), "1 3 2 2 1 3 2 2 1 2 ");
    EXPECT_EQ(run("1 2 3 4 2SWAP . . . . 1 2 3 4 2OVER . . 2DROP 2DROP 5 6 2DUP . . . ."),
              "2 1 4 3 2 1 6 5 6 5 ");
    EXPECT_EQ(run("10 20 30 2 PICK . 2 ROLL . . . DEPTH ."), "10 10 30 20 0 ");
    EXPECT_EQ(run("-7 2 / . -7 2 MOD . 7 -2 /MOD . . 1000000 1000000 1000 */ . 7 3 2 */MOD . ."),
              "-4 1 -4 -1 1000000000 10 1 ");
    // 1 63 LSHIFT 63 RSHIFT shifts logically back to 1, and a shift of 64 gives 0.
    EXPECT_EQ(run("1 0 U< . -1 1 U> . 5 1 10 WITHIN . 1 63 LSHIFT 63 RSHIFT . -1 64 LSHIFT ."),
              "0 -1 -1 1 0 ");
    EXPECT_EQ(run("3 >R 4 >R R@ . R> R> . . 1 2 2>R 2R@ . . 2R> . ."), "4 3 4 2 1 2 1 ");
    EXPECT_EQ(run("-5 ABS . 3 NEGATE . 0 INVERT . 6 3 XOR . 5 3 MAX . 5 3 MIN . 3 4 <> . 3 3 >= ."),
              "5 -3 -1 5 5 3 -1 -1 ");
    EXPECT_EQ(run("2.5E0 FLOOR . 0E FSIN . 0E FCOS . 0E FTAN ."), "2 0 1 0 ");
    EXPECT_EQ(failure("1 0 MOD").code(), -10);
}

// >NUMBER takes and returns an unsigned double (low cell below, high cell on
// top) and accumulates into it, from a string or from cells in memory.
TEST_F(ForthTest, ToNumberAccumulatesIntoDouble) {
    // 1 0 accumulates 7 into 17; the remaining string is empty, so it prints as nothing between
    // two spaces.
    EXPECT_EQ(run("1 0 S\" 7\" >NUMBER . . . ."), "0  0 17 ");
    EXPECT_EQ(run("-1 0 S\" 0\" >NUMBER 2DROP . ."), "9 -10 ");
    // The cells hold the character codes of 7, 8 and x, so 1 becomes 178 and conversion stops at x
    // with 1 character left.
    EXPECT_EQ(run("CREATE B 3 ALLOT 55 B ! 56 B 1 + ! 120 B 2 + ! 1 0 B 3 >NUMBER . DROP . ."), "1 0 178 ");
    // With only the string on the stack the double is missing, giving -3.
    EXPECT_EQ(failure("S\" 7\" >NUMBER").code(), -3);
}

TEST_F(ForthTest, InputAndParsingWords) {
    EXPECT_EQ(run("CHAR ) WORD hello) . 59 PARSE two words; ."), "hello two words ");
    EXPECT_EQ(run("0 0 S\" 123rest\" >NUMBER . . . . 0 S\" 42x\" CONVERT . ."), "4 rest 0 123 x 42 ");
    EXPECT_EQ(run("SOURCE-ID . ( comment ) .( shown) \\ ignored"), "-1 shown");
    // SAVE-INPUT pushes three values and their count 3, so 1 + prints 4; the three values stay on
    // the stack until clearStack.
    EXPECT_EQ(run("SAVE-INPUT 1 + .\n"), "4 ");
    forth.clearStack();
    // STATE reads 0 while interpreting and -1 inside a colon definition.
    EXPECT_EQ(run("STATE @ . : S STATE @ ; IMMEDIATE : T S LITERAL ; T ."), "0 -1 ");
    // Restoring the saved position makes lines two and three run three times;
    // the rest of the line holding RESTORE-INPUT is abandoned, so line two
    // drops its flag.
    EXPECT_EQ(run("CREATE SAVED 4 ALLOT VARIABLE N 0 N ! SAVE-INPUT\n"
                  "DEPTH 4 = [IF] SAVED 3 + ! SAVED 2 + ! SAVED 1 + ! SAVED ! [ELSE] DROP [THEN]\n"
                  "N @ 1+ DUP N ! 3 < [IF] SAVED @ SAVED 1 + @ SAVED 2 + @ SAVED 3 + @ RESTORE-INPUT [THEN]\n"
                  "N @ ."),
              "3 ");
}

TEST_F(ForthTest, FileWords) {
    std::string path = ::testing::TempDir() + "forth_file_words.txt";
    std::string script = "S\" " + path +
                         "\" W/O CREATE-FILE . VALUE FID\n"
                         "S\" first line\" FID WRITE-LINE . S\" second\" FID WRITE-FILE . FID CLOSE-FILE .\n"
                         "S\" " +
                         path +
                         "\" R/O OPEN-FILE . TO FID\n"
                         "CREATE BUF 40 ALLOT\n"
                         "BUF 40 FID READ-LINE . . . BUF @ EMIT BUF 9 + @ EMIT\n"
                         "FID FILE-POSITION . . 0 FID REPOSITION-FILE .\n"
                         "BUF 3 FID READ-FILE . . FID CLOSE-FILE .\n"
                         "S\" " +
                         path + "\" DELETE-FILE . S\" " + path +
                         "\" DELETE-FILE .\n"
                         "S\" " +
                         path + "\" R/O OPEN-FILE . .";
    // The last values show that a second DELETE-FILE and an OPEN-FILE of the removed file both
    // give -38, with 0 left as the file id.
    EXPECT_EQ(run(script), "0 0 0 0 0 0 -1 10 fe0 11 0 0 3 0 0 -38 -38 0 ");

    std::string include = ::testing::TempDir() + "forth_include.fs";
    {
        std::ofstream out(include);
        // The file defines a word and leaves 3 on the stack, so each include form can be checked
        // by printing 3.
        out << ": INCLUDED-WORD 77 ;\n1 2 +\n";
    }
    // INCLUDED runs the file's text: 1 2 + leaves 3 and INCLUDED-WORD is defined afterwards.
    EXPECT_EQ(run("S\" " + include + "\" INCLUDED . INCLUDED-WORD ."), "3 77 ");
    EXPECT_EQ(run("INCLUDE " + include + " ."), "3 ");
    EXPECT_EQ(run("S\" " + include + "\" R/O OPEN-FILE DROP INCLUDE-FILE ."), "3 ");
    ::unlink(include.c_str());
}

TEST_F(ForthTest, HostWordsAndEngine) {
    forth.defineHostWord("PING", 7);
    forth.defineHostWord("NOPE", 99);
    forth.interpret("PING : P2 PING PING ; P2");
    // PING runs once directly and twice through P2, so the host sees id 7 three times.
    EXPECT_EQ(host.calls, (std::vector<int32_t>{7, 7, 7}));
    EXPECT_EQ(failure("NOPE").code(), -265);

    // An interpreter built without a host refuses host words with -265.
    ForthInterpreter bare;
    bare.defineHostWord("PING", 1);
    try {
        bare.interpret("PING");
        FAIL();
    } catch (const ForthException& e) {
        EXPECT_EQ(e.code(), -265);
    }
    // STRING-ARG pushes the text set here as a string cell.
    forth.setStringArgument("arg text");
    EXPECT_EQ(run("STRING-ARG ."), "arg text ");
}

TEST_F(ForthTest, UncaughtErrorsAreReportedAndStateReset) {
    // The undefined word ends the text inside an unfinished definition; evaluate returns false and
    // reports it at level 2.
    EXPECT_FALSE(forth.evaluate(": HALF 1 2 NOPE"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "2:NOPE: undefined word");
    // The error also leaves compile state, so the next text is interpreted normally.
    EXPECT_FALSE(forth.compiling());
    EXPECT_TRUE(forth.evaluate("1 2 + ."));
    EXPECT_EQ(run("[DEFINED] HALF ."), "0 ");  // the broken definition was dropped
}

TEST_F(ForthTest, InstructionBudgetStopsEndlessLoops) {
    // With no budget set an endless RECURSE still stops, on return stack overflow.
    EXPECT_EQ(failure(": R RECURSE ; R").code(), -5);
    forth.setInstructionBudget(10000);
    // BEGIN AGAIN uses no stack, so only the instruction budget ends it, with -28.
    EXPECT_EQ(failure(": FOREVER BEGIN AGAIN ; FOREVER").code(), -28);
}

TEST(FSConsoleTest, BannerLinesHistoryAndHostWords) {
    std::ostringstream out, err;
    FSConsole console(out, err);
    console.printBanner();
    EXPECT_TRUE(console.enterLine("2 3 + ."));
    EXPECT_FALSE(console.enterLine("EDIT-UNDO"));
    EXPECT_TRUE(console.enterLine("DEBUGGING? ."));
    // The banner comes first; each successful line ends with OK after its output, and a failed
    // line adds no OK.
    EXPECT_EQ(out.str(), "Quenby RerirErarov Interpreter v1.0.0\nOK\n5 OK\n0 OK\n");
    // The unsupported host word goes to the error stream with its name and the -265 text.
    EXPECT_EQ(err.str(), "Error: EDIT-UNDO: host execution of this word not supported\n");
    // Every host word is in the dictionary: the tick finds it.
    for (const std::string& name : FSConsole::hostWordNames())
        EXPECT_TRUE(console.enterLine("' " + name + " DROP")) << name;

    std::string path = ::testing::TempDir() + "forth_history/history";
    ::unlink(path.c_str());
    console.loadHistory(path);
    console.addHistory("1 2 +");
    // The repeated line is stored once, so the saved history holds two entries.
    console.addHistory("1 2 +");
    console.addHistory("WORDS");
    console.saveHistory();
    FSConsole again(out, err);
    again.loadHistory(path);
    EXPECT_EQ(again.history(), (std::vector<std::string>{"1 2 +", "WORDS"}));
    // Completion returns the dictionary names that start with the given prefix.
    EXPECT_EQ(again.completions("HTML"), (std::vector<std::string>{"HTML-ESCAPE"}));
}

// BYE ends the text being run (a CATCH does not stop it) and the console asks
// to be left; output that stopped inside a line gets its line feed at the end.
TEST(FSConsoleTest, ByeAndTheFinalLineFeed) {
    struct Case {
        const char* text;
        const char* output;
        bool leaves;
    };
    // A run that ends inside a line gets one line feed from finishOutput; output already ending
    // with CR, or empty output, gets none.
    const Case cases[] = {
        {"1 . 2 .", "1 2 \n", false},
        {"1 . CR", "1 \n", false},
        {"", "", false},
        {"7 . BYE 8 .", "7 \n", true},
        {": Q 5 . BYE 6 . ; ' Q CATCH 9 .", "5 \n", true},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        FSConsole console(out, err);
        // runText returns true even when BYE stopped the text.
        EXPECT_TRUE(console.runText(c.text, "t")) << c.text;
        EXPECT_EQ(console.leaving(), c.leaves) << c.text;
        console.finishOutput();
        EXPECT_EQ(out.str(), c.output) << c.text;
        EXPECT_EQ(err.str(), "") << c.text;
        // The stack is empty after every case, including after BYE.
        EXPECT_EQ(console.interpreter().depth(), 0) << c.text;
    }

    std::ostringstream out, err;
    FSConsole console(out, err);
    // A failed line still had its partial output "1 " ended with a line feed before the next
    // output.
    EXPECT_FALSE(console.enterLine("1 . NOPE"));
    EXPECT_TRUE(console.enterLine("3 . BYE"));
    EXPECT_TRUE(console.leaving());
    console.finishOutput();
    EXPECT_EQ(out.str(), "1 \n3 \n") << "the error on a line of its own, no OK after BYE";
    EXPECT_EQ(err.str(), "Error: NOPE: undefined word\n");
}

}  // namespace
}  // namespace orrin::forth
