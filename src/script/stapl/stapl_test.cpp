/*
 * Exercises the STAPL scanner, the decompressor and the whole player against a simulated JTAG
 * chain. play() wires the log, print and export callbacks into an Outcome, compiles the program
 * and then calls execute whatever the compile gave, so the tests see both compile-time and
 * run-time results in one log. procedure() wraps a body as the single action RUN calling MAIN, and
 * compressed() builds '@' literal text from chosen bit fields so that the decompressor can be fed
 * exact streams. The cases check printed values, exports, exit codes and statuses, the simulated
 * chain's instructions, memory and TAP state, and the exact wording and line numbers of messages.
 */
#include "script/stapl/STAPLPlayer.h"

#include "debug/target/JTAGChainSimulator.h"
#include "debug/target/JTAGSimTargetInterface.h"
#include "debug/target/TcpLoaderTargetInterface.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orrin::stapl {
namespace {

// Collects everything the player reports during one play() call.
struct Outcome {
    STAPLRunResult result;
    std::vector<std::string> log, printed, exported;
    bool compiled = false;
    // All log lines joined with newlines, used both for substring checks and as a failure message.
    std::string all() const {
        std::string out;
        for (const auto& l : log) out += l + "\n";
        return out;
    }
};

// Parses, checks and runs `program` on `chain`, recording what it says.
Outcome play(const std::string& program, JTAGChainSimulator& chain, const std::string& action = "",
             STAPLRunOptions options = {}) {
    Outcome run;
    // The callbacks capture `run` by reference and are only called while `player`, which holds
    // them, lives inside this function.
    options.log = [&](const std::string& l) { run.log.push_back(l); };
    options.print = [&](const std::string& l) { run.printed.push_back(l); };
    options.exportValue = [&](const std::string& k, const std::string& v) {
        run.exported.push_back(k + "=" + v);
    };
    // A no-op delay unless the test supplies its own, as the state-move test does to record the
    // WAIT durations.
    if (!options.delay) options.delay = [](uint64_t) {};
    STAPLPlayer player(options);
    run.compiled = player.compile("test.stp", program);
    // Execute runs even after a failed compile; the bad-program table relies on it then returning
    // CompilationFailed without clocking the chain.
    run.result = player.execute(chain, action);
    return run;
}

Outcome play(const std::string& program, const std::string& chainSpec = "", const std::string& action = "",
             STAPLRunOptions options = {}) {
    // The chain specification is a list of ';'-separated devices such as
    // "idcode=0x12345678,irlen=5"; an empty spec is what the plain tests use.
    JTAGChainSimulator chain(parseJTAGChain(chainSpec));
    return play(program, chain, action, std::move(options));
}

std::string procedure(const std::string& body) {
    return "ACTION RUN = MAIN;\nPROCEDURE MAIN;\n" + body + "\nENDPROC;\n";
}

// Encodes fields (value, width) into compressed-array characters.
std::string compressed(const std::vector<std::pair<uint32_t, unsigned>>& fields) {
    // Bits of each field, least significant first, appended in order, mirroring how PackedBits
    // reads them.
    std::vector<int> bits;
    for (auto [value, width] : fields)
        for (unsigned i = 0; i < width; ++i) bits.push_back((value >> i) & 1);
    const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 6) {
        int v = 0;
        // Six bits per character, low bit first; the last character is padded with zero bits. The
        // alphabet is in the same order as compressedValue.
        for (size_t k = 0; k < 6 && i + k < bits.size(); ++k) v |= bits[i + k] << k;
        out += alphabet[v];
    }
    return out;
}

TEST(STAPLScanner, LiteralsAndCompressedArrays) {
    std::vector<std::string> errors;
    auto tokens = scanSTAPL("$A5 #0011 CHR$ Abc_1 <= .. 'comment\n\"s\"",
                            [&](uint32_t, const std::string& m) { errors.push_back(m); });
    ASSERT_TRUE(errors.empty());
    // Seven tokens plus end of file; the comment produces none.
    ASSERT_EQ(tokens.size(), 8u);                                    // with the end of file
    // $A5 is read right to left: '5' gives bits 1,0,1,0 and 'A' gives 0,1,0,1.
    EXPECT_EQ(tokens[0].bits, (BitVector{1, 0, 1, 0, 0, 1, 0, 1}));  // rightmost digit is bit 0
    EXPECT_EQ(tokens[1].bits, (BitVector{1, 1, 0, 0}));
    EXPECT_EQ(tokens[2].kind, Tok::CHR);
    EXPECT_EQ(tokens[3].text, "ABC_1");
    EXPECT_EQ(tokens[4].kind, Tok::Le);
    EXPECT_EQ(tokens[5].kind, Tok::DotDot);
    EXPECT_EQ(tokens[6].kind, Tok::String);
    EXPECT_EQ(tokens[6].line, 2u);

    // Six bytes: literals 1 2 3, then a back-reference of 3 bytes at offset 3.
    std::string text = compressed({{6, 32}, {0, 1}, {1, 8}, {2, 8}, {3, 8}, {1, 1}, {3, 2}, {3, 8}});
    std::string error;
    // Length 6; flag 0 and three literal bytes; then flag 1 with a 2-bit offset, because three
    // bytes exist, of 3 and a count of 3, copying bytes 0 to 2.
    auto bytes = decompressArray(text, 100, error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));

    // First: one byte decoded before the bits run out. Second: the 1000 claimed exceeds the limit
    // of 100. Third: a back-reference while the output is still empty. Then a character outside
    // the alphabet, and only 12 bits where the length needs 32.
    struct Bad {
        std::string text;
        size_t max;
        const char* message;
    } bad[] = {
        {compressed({{1000, 32}, {0, 1}, {7, 8}}), 2000, "ends after 1 of the 1000 bytes"},
        {compressed({{1000, 32}}), 100, "claims 1000 bytes"},
        {compressed({{4, 32}, {1, 1}, {1, 1}, {3, 8}}), 100, "bad back-reference"},
        {"AB!", 100, "bad character '!'"},
        {"AB", 100, "too short"},
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_FALSE(decompressArray(b.text, b.max, error));
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
    // The CRC's standard check string and its expected value.
    EXPECT_EQ(staplCrc("123456789"), 0x906E);
}

TEST(STAPLPlayer, ExpressionsFollowTheStandardPrecedence) {
    Outcome r = play(procedure(
        "PRINT 1 + 2 * 3, \",\", (1 + 2) * 3, \",\", 7 - 2 - 1, \",\", 1 << 2 + 1, \",\", 6 & 3 | 8, \",\", "
        "1 | 2 ^ 3, \",\", -7 / 2, \",\", -7 % 2, \",\", ~0, \",\", 5 > 3 == 1, \",\", 1 < 2 && 2 < 1 || 1, "
        "\",\", "
        "!0, \",\", INT(#1010), \",\", BOOL(5), \",\", MAX(3, 9), \",\", CHR$(65), \",\", 2147483647 + 1;\n"
        "BOOLEAN B[8] = $C3; INTEGER N[3] = 5, 6, 7;\n"
        "PRINT B[7..4], \" \", B[4..7], \" \", INT(B[3..0]), \" \", N[2], \" \", B[0] == 1, \" \", "
        "B[] == $C3, \" \", B[7..0] != #11000011;\n"
        "EXPORT \"N\", N[1] * -1; EXPORT \"B\", B[];"));
    ASSERT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
    ASSERT_EQ(r.printed.size(), 2u);
    // Traced: "1 << 2 + 1" is 8 because + binds tighter; "6 & 3 | 8" is 10; "1 | 2 ^ 3" is 1
    // because ^ binds tighter than |; "-7 / 2" is -3 and "-7 % 2" is -1 (truncation toward zero);
    // "2147483647 + 1" wraps to -2147483648.
    EXPECT_EQ(r.printed[0], "7,9,4,8,10,1,-3,-1,-1,1,1,1,10,1,9,A,-2147483648");
    // B is $C3 = 11000011: B[7..4] reads C, the reversed slice B[4..7] reads 0011 = 3,
    // INT(B[3..0]) is 3, and N[2] is 7.
    EXPECT_EQ(r.printed[1], "C 3 3 7 1 1 0");
    // Integers are exported in decimal, and bit arrays in hexadecimal.
    EXPECT_EQ(r.exported, (std::vector<std::string>{"N=-6", "B=C3"}));
}

// Device 0 uses a 4-bit IR and device 1 a 5-bit IR. PREIR/PREDR pad the scans for device 0, so the
// IR scan is 5+4 bits and the DR scan is 32+1 bits.
TEST(STAPLPlayer, ReadsIdcodeOfSecondDeviceWithFirstInBypass) {
    JTAGChainSimulator chain(parseJTAGChain("idcode=0x4BA00477;idcode=0x12345678,irlen=5"));
    Outcome r = play(R"(NOTE "CREATOR" "test";
ACTION READ_ID "Read the second IDCODE" = READ;
DATA CHAIN;
  BOOLEAN ID[32];
ENDDATA;
PROCEDURE READ USES CHAIN;
  PREIR 4;          ' device 0: BYPASS
  IRSCAN 5, #00010;
  PREDR 1;
  DRSCAN 32, $00000000, CAPTURE ID[];
  EXPORT "IDCODE", ID[31..0];
  PRINT "low half ", INT(ID[15..0]);
ENDPROC;
)",
                     chain);
    ASSERT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
    EXPECT_EQ(r.exported, (std::vector<std::string>{"IDCODE=12345678"}));
    // 22136 is 0x5678, the low half of the captured IDCODE.
    EXPECT_EQ(r.printed, (std::vector<std::string>{"low half 22136"}));
    // The PREIR padding leaves all ones in device 0's instruction register, the BYPASS the
    // program's comment names.
    EXPECT_EQ(chain.instruction(0), 0xFu);
    EXPECT_EQ(chain.instruction(1), 0x2u);
    EXPECT_EQ(r.result.statistics.scannedBits, 9u + 33u);
    for (const char* phase : {"Parsing STAPL Script test.stp", "Parsing data block CHAIN",
                              "Parsing procedure READ", "Parsing successful", "Semantic checking",
                              "Checking procedure READ", "Executing script", "Exit code 0: Success"})
        EXPECT_NE(std::find(r.log.begin(), r.log.end(), phase), r.log.end()) << phase << "\n" << r.all();
}

// The data scans print OK as 1 and BAD as 0, followed by the 16 bits captured from the scan
// register.
TEST(STAPLPlayer, BoundaryScanSampleAndStateMoves) {
    JTAGChainSimulator chain(parseJTAGChain(""));
    std::vector<uint64_t> waits;
    STAPLRunOptions options;
    options.delay = [&](uint64_t usec) { waits.push_back(usec); };
    Outcome r = play(procedure(R"(BOOLEAN B[16]; BOOLEAN OK; BOOLEAN BAD;
IRSCAN 4, $1;
DRSCAN 16, $A5C3;
DRSCAN 16, $0000, CAPTURE B[], COMPARE $A5C3, $FFFF, OK;
DRSCAN 16, $0000, COMPARE $A5C2, $FFFF, BAD;
PRINT OK, BAD, " ", B[];
DRSTOP DRPAUSE;
IRSCAN 4, $8;
DRSCAN 32, $CAFEF00D;
WAIT IDLE, 100 CYCLES, 5 USEC, DRPAUSE;
STATE IRPAUSE DRPAUSE;)"),
                     chain, "", options);
    ASSERT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
    EXPECT_EQ(r.printed, (std::vector<std::string>{"10 A5C3"}));
    EXPECT_EQ(chain.tapState(), TapState::PauseDR);
    // Only the USEC part of WAIT calls the delay; the 100 CYCLES are counted in the statistics
    // instead.
    EXPECT_EQ(waits, (std::vector<uint64_t>{5}));
    EXPECT_EQ(r.result.statistics.clockCycles, 100u);
    EXPECT_GE(chain.tckCount(), 100u + 6u + 4 * 16 + 4 + 32);
}

// PROGRAM writes the four words from address $100 and VERIFY compares them, exiting with 11 at the
// first mismatch; both share SET_ADDRESS and the IMAGE data block.
const char* kProgramAndVerify = R"(ACTION PROGRAM = PROG, VERIFY RECOMMENDED;
ACTION VERIFY_ONLY = VERIFY;
DATA IMAGE;
  INTEGER WORDS[4] = 305419896, -1, 0, 42;
  INTEGER COUNT = 4;
ENDDATA;
PROCEDURE SET_ADDRESS;
  BOOLEAN A[32] = $00000100;
  IRSCAN 4, $A;
  DRSCAN 32, A[];
ENDPROC;
PROCEDURE PROG USES IMAGE, SET_ADDRESS;
  INTEGER I;
  BOOLEAN W[32];
  CALL SET_ADDRESS;
  IRSCAN 4, $B;
  FOR I = 0 TO COUNT - 1;
    W[31..0] = WORDS[I];
    DRSCAN 32, W[];
  NEXT I;
ENDPROC;
PROCEDURE VERIFY USES IMAGE, SET_ADDRESS;
  INTEGER I;
  BOOLEAN W[32];
  BOOLEAN GOOD;
  CALL SET_ADDRESS;
  IRSCAN 4, $C;
  FOR I = 0 TO COUNT - 1;
    W[31..0] = WORDS[I];
    DRSCAN 32, $00000000, COMPARE W[], $FFFFFFFF, GOOD;
    IF !GOOD THEN BEGIN
      PRINT "verify failed at word ", I;
      EXIT 11;
    END
  NEXT I;
ENDPROC;
)";

TEST(STAPLPlayer, ProgramsAndVerifiesTheSimulatedMemory) {
    JTAGChainSimulator chain(parseJTAGChain("memory=1K"));
    Outcome r = play(kProgramAndVerify, chain, "PROGRAM");
    ASSERT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
    EXPECT_EQ(r.result.exitCode, 0);
    // The words 305419896 (0x12345678), -1, 0 and 42, stored in little-endian byte order from
    // 0x100.
    std::vector<uint8_t> expected = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 42, 0, 0, 0};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chain.memory(0).begin() + 0x100));

    // 0x108 is the first byte of word 2 (0x100 + 2 * 4), so the verify stops there.
    chain.memory(0)[0x108] = 1;  // a flipped bit in the third word
    r = play(kProgramAndVerify, chain, "VERIFY_ONLY");
    EXPECT_EQ(r.result.status, STAPLRunResult::Status::Success);
    EXPECT_EQ(r.result.exitCode, 11);
    EXPECT_EQ(r.printed, (std::vector<std::string>{"verify failed at word 2"}));
    EXPECT_NE(r.all().find("Exit code 11: Verify failure"), std::string::npos);

    // Scans that end in the pause states still update and capture.
    std::string paused = kProgramAndVerify;
    // Inserts IRSTOP and DRSTOP at the start of SET_ADDRESS so every scan after them ends in a
    // pause state.
    paused.replace(paused.find("  IRSCAN 4, $A;"), 0, "  IRSTOP IRPAUSE; DRSTOP DRPAUSE;\n");
    JTAGChainSimulator fresh(parseJTAGChain("memory=1K"));
    r = play(paused, fresh, "PROGRAM");
    EXPECT_EQ(r.result.exitCode, 0) << r.all();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fresh.memory(0).begin() + 0x100));
    EXPECT_EQ(fresh.tapState(), TapState::PauseDR);

    // The recommended VERIFY can be left out.
    STAPLRunOptions skip;
    // Skipping the recommended VERIFY leaves only PROG, which still exits with 0.
    skip.skip = {"VERIFY"};
    r = play(kProgramAndVerify, chain, "PROGRAM", skip);
    EXPECT_EQ(r.result.exitCode, 0);
}

TEST(STAPLPlayer, LoopsBlocksStackAndProcedures) {
    Outcome r = play(R"(ACTION RUN = MAIN, EXTRA OPTIONAL;
DATA COUNTERS;
  INTEGER CALLS = 0;
ENDDATA;
PROCEDURE BUMP USES COUNTERS;
  CALLS = CALLS + 1;
ENDPROC;
PROCEDURE EXTRA;
  PRINT "extra";
ENDPROC;
PROCEDURE MAIN USES COUNTERS, BUMP;
  INTEGER I; INTEGER S = 0; INTEGER N;
  FOR I = 10 TO 1 STEP -3; S = S * 100 + I; CALL BUMP; NEXT I;
  PRINT "for ", S, " calls ", CALLS;
  I = 0; WHILE I < 5; I = I + 1; WEND;
  PRINT "while ", I;
  REPEAT; I = I - 2; UNTIL I <= 0;
  PRINT "repeat ", I;
  IF I < 0 THEN BEGIN PRINT "negative"; I = 7; END ELSE PRINT "positive";
  IF I == 0 THEN PRINT "zero"; ELSE PRINT "nonzero ", I;
  PUSH 3; PUSH 4; POP N; PRINT "pop ", N; POP N; PRINT "pop ", N;
  N = 0;
AGAIN: N = N + 1; IF N < 3 THEN GOTO AGAIN;
  PRINT "goto ", N;
  FOR I = 5 TO 1; PRINT "never"; NEXT I;
  LET N = 9; PRINT "let ", N;
ENDPROC;
)");
    ASSERT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
    // FOR 10 TO 1 STEP -3 runs for 10, 7, 4 and 1, giving S = 10070401 and four calls; REPEAT goes
    // 3, 1, -1; POP returns the last value PUSHed first; FOR 5 TO 1 without STEP never runs.
    EXPECT_EQ(r.printed, (std::vector<std::string>{"for 10070401 calls 4", "while 5", "repeat -1", "negative",
                                                   "nonzero 7", "pop 4", "pop 3", "goto 3", "let 9"}));
}

TEST(STAPLPlayer, OptionalProceduresRunWhenAskedFor) {
    const char* program = R"(ACTION A = P1, P2 OPTIONAL, P3 RECOMMENDED;
PROCEDURE P1; PRINT "P1"; ENDPROC;
PROCEDURE P2; PRINT "P2"; ENDPROC;
PROCEDURE P3; PRINT "P3"; ENDPROC;
)";
    // By default the required and recommended procedures run and the optional one does not.
    EXPECT_EQ(play(program).printed, (std::vector<std::string>{"P1", "P3"}));
    STAPLRunOptions options;
    options.optional = {"P2"};
    options.skip = {"P3"};
    EXPECT_EQ(play(program, "", "A", options).printed, (std::vector<std::string>{"P1", "P2"}));
    STAPLRunOptions defines;
    defines.defines = {{"LIMIT", 3}};
    // The define replaces the declaration's initial value of 1.
    Outcome r = play(procedure("INTEGER LIMIT = 1; PRINT LIMIT;"), "", "", defines);
    EXPECT_EQ(r.printed, (std::vector<std::string>{"3"}));
}

// Programs that must fail (or warn), with the message they give.
TEST(STAPLPlayer, BadProgramsGiveClearMessages) {
    // Claims 1000 bytes but carries only three literal bytes.
    std::string tooLong = compressed({{1000, 32}, {0, 1}, {7, 8}, {7, 8}, {7, 8}});
    struct Case {
        std::string program;
        const char* message;
        STAPLRunResult::Status status;
    } cases[] = {
        {procedure("GOTO NOWHERE;"), "test.stp(3): warning: undeclared label 'NOWHERE', assuming 'NOWHERE:'",
         STAPLRunResult::Status::Success},
        {procedure("X = 1;"), "undeclared variable 'X', assuming 'BOOLEAN X;'",
         STAPLRunResult::Status::Success},
        {procedure("CALL NOPE;"), "undeclared procedure 'NOPE', assuming 'PROCEDURE NOPE;'",
         STAPLRunResult::Status::Success},
        {"ACTION A = MISSING;\n", "using undeclared procedure or data block 'MISSING'",
         STAPLRunResult::Status::Success},
        {procedure("INTEGER X; INTEGER A[4]; X = A[];"), "test.stp(3): error: can't assign array to scalar X",
         STAPLRunResult::Status::CompilationFailed},
        {procedure("BOOLEAN A[4]; A = #1010;"), "can't assign to whole array 'A', use 'A[]'",
         STAPLRunResult::Status::CompilationFailed},
        {"ACTION A = P;\nPROCEDURE P;\n X = 1;\n", "test.stp(4): error: expected 'ENDPROC'",
         STAPLRunResult::Status::CompilationFailed},
        {"DATA D;\nBOOLEAN X;\n", "expected 'ENDDATA'", STAPLRunResult::Status::CompilationFailed},
        // Stray block ends must not stall the parser.
        {"ACTION A = P;\nPROCEDURE P;\nEND;\nENDPROC;\n", "test.stp(3): error: unexpected token",
         STAPLRunResult::Status::CompilationFailed},
        {"PROCEDURE P;\nENDDATA;\nENDPROC;\n", "expected 'ENDPROC'",
         STAPLRunResult::Status::CompilationFailed},
        {"DATA D;\nENDPROC;\nENDDATA;\n", "expected 'ENDDATA'", STAPLRunResult::Status::CompilationFailed},
        {procedure("BOOLEAN A[0];"), "bad array dimension '0' for 'A[]'",
         STAPLRunResult::Status::CompilationFailed},
        {procedure("BOOLEAN A[999999999];"), "bad array dimension '999999999' for 'A[]'",
         STAPLRunResult::Status::CompilationFailed},
        {"DATA D; ENDDATA;\nDATA D; ENDDATA;\n", "data block 'D' already defined",
         STAPLRunResult::Status::CompilationFailed},
        {"PROCEDURE P; ENDPROC;\nPROCEDURE P; ENDPROC;\n", "procedure 'P' already defined",
         STAPLRunResult::Status::CompilationFailed},
        {procedure("STATE FOO;"), "expected JTAG state machine state",
         STAPLRunResult::Status::CompilationFailed},
        {procedure("DRSCAN 4, #1010, FOO;"), "expected 'CAPTURE' or 'COMPARE'",
         STAPLRunResult::Status::CompilationFailed},
        {"FOO;\n", "test.stp(1): error: unexpected token", STAPLRunResult::Status::CompilationFailed},
        {procedure("BOOLEAN A[8] = @" + tooLong + ";"), "compressed array ends after 3 of the 1000 bytes",
         STAPLRunResult::Status::CompilationFailed},
        {procedure("PRINT 1;") + "CRC 0000;\n", "CRC mismatch", STAPLRunResult::Status::CompilationFailed},
        {procedure("BOOLEAN OK; DRSCAN 8, $FF, COMPARE #1, $FF, OK;"),
         "compare data array length smaller than scan data array length", STAPLRunResult::Status::Failed},
        {procedure("BOOLEAN OK; DRSCAN 8, $FF, COMPARE $FF, #1, OK;"),
         "compare mask array length smaller than scan data array length", STAPLRunResult::Status::Failed},
        {procedure("BOOLEAN A[4]; A[4] = 1;"), "test.stp(3): error: array index out of bounds",
         STAPLRunResult::Status::Failed},
        {procedure("BOOLEAN A[9000]; DRSCAN 9000, A[];"), "scan length '9000' too large for Pelerin",
         STAPLRunResult::Status::Failed},
        {"ACTION A = P;\nPROCEDURE P;\nCALL P;\nENDPROC;\n", "nested more than 256 deep",
         STAPLRunResult::Status::Failed},
        {procedure("INTEGER X = 0; X = 1 / X;"), "division by zero", STAPLRunResult::Status::Failed},
        {procedure("AGAIN: GOTO AGAIN;"), "step limit reached", STAPLRunResult::Status::Failed},
        {procedure("POP X;"), "POP from an empty stack", STAPLRunResult::Status::Failed},
    };
    // Warnings that the checker repairs still run to Success; the CRC and scanning errors fail the
    // compile.
    for (const auto& c : cases) {
        JTAGChainSimulator chain(parseJTAGChain(""));
        STAPLRunOptions options;
        // Bounds the endless GOTO case so that it ends with "step limit reached".
        options.maxSteps = 100000;
        Outcome r = play(c.program, chain, "", options);
        EXPECT_EQ(r.result.status, c.status) << c.program << "\n" << r.all();
        EXPECT_NE(r.all().find(c.message), std::string::npos) << c.program << "\n" << r.all();
        if (c.status == STAPLRunResult::Status::CompilationFailed) {
            // No TCK cycles show that the rejected program was never executed.
            EXPECT_EQ(chain.tckCount(), 0u) << c.program;  // rejected before any JTAG traffic
            EXPECT_NE(r.all().find("Compilation failed"), std::string::npos);
        }
    }
}

// Errors are listed in line order, whether the scanner or the parser found
// them, and a missing ";" is reported on the line that lacks it.
TEST(STAPLPlayer, ErrorsAreListedInLineOrder) {
    Outcome r = play(procedure("INTEGER X = 1\nPRINT 1;\n= ;\nX = 2; `\n= ;"));
    std::vector<std::string> errors;
    for (const auto& l : r.log)
        if (l.find(": error: ") != std::string::npos) errors.push_back(l);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "test.stp(3): error: expected ';'",
                          "test.stp(5): error: unexpected token",
                          "test.stp(6): error: illegal character '`'",
                          "test.stp(7): error: unexpected token",
                      }))
        << r.all();
}

// Each undeclared variable is repaired once, whatever the number of them.
TEST(STAPLPlayer, ManyUndeclaredVariablesAreEachRepairedOnce) {
    // V7 is assigned twice, but only the first use warns, so the count equals kCount.
    constexpr int kCount = 100000;
    std::string body;
    for (int i = 0; i < kCount; ++i) body += "V" + std::to_string(i) + " = 1;\n";
    body += "V7 = 0;\n";
    STAPLRunOptions options;
    size_t warnings = 0;
    options.log = [&](const std::string& l) {
        warnings += l.find("undeclared variable") != std::string::npos;
    };
    STAPLPlayer player(options);
    ASSERT_TRUE(player.compile("test.stp", procedure(body)));
    EXPECT_EQ(warnings, size_t(kCount));
    EXPECT_EQ(player.tree().procedures.front().locals.size(), size_t(kCount));
}

TEST(STAPLPlayer, HundredSyntaxErrorsStopTheParse) {
    std::string program = "ACTION A = P;\nPROCEDURE P;\n";
    for (int i = 0; i < 150; ++i) program += "= ;\n";
    program += "ENDPROC;\n";
    Outcome r = play(program);
    EXPECT_EQ(r.result.status, STAPLRunResult::Status::CompilationFailed);
    long errors = std::count_if(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find(": error: unexpected token") != std::string::npos;
    });
    EXPECT_EQ(errors, 100);
    EXPECT_NE(r.all().find("test.stp(102): error: too many errors"), std::string::npos) << r.all();
}

TEST(STAPLPlayer, CancelStopsAnEndlessLoop) {
    int polls = 0;
    STAPLRunOptions options;
    // Returns true from the sixth poll on, ending the loop with Cancelled.
    options.cancelled = [&] { return ++polls > 5; };
    Outcome r = play(procedure("AGAIN: GOTO AGAIN;"), "", "", options);
    EXPECT_EQ(r.result.status, STAPLRunResult::Status::Cancelled);
}

TEST(STAPLPlayer, CrcOfTheFileIsChecked) {
    std::string body = procedure("PRINT 1;");
    char crc[16];
    // The CRC covers the text before the CRC statement and is written as four upper-case hex
    // digits.
    std::snprintf(crc, sizeof crc, "CRC %04X;\n", unsigned(staplCrc(body)));
    Outcome r = play(body + crc);
    EXPECT_EQ(r.result.status, STAPLRunResult::Status::Success) << r.all();
}

TEST(STAPLPlayer, RunNeedsAConnectedJTAGTarget) {
    STAPLRunOptions options;
    std::vector<std::string> log;
    options.log = [&](const std::string& l) { log.push_back(l); };
    STAPLPlayer player(options);
    // This target interface has no STAPL support; the first error is logged with the path as
    // prefix.
    TcpLoaderTargetInterface loader("127.0.0.1", 1);
    EXPECT_EQ(player.run(loader, "unused.stp", "").message,
              "Target interface doesn't support STAPL execution");
    EXPECT_EQ(
        log, std::vector<std::string>{"unused.stp: error: Target interface doesn't support STAPL execution"});
    JTAGSimTargetInterface sim(parseJTAGChain(""));
    // A simulated target is rejected until connect() is called.
    EXPECT_EQ(player.run(sim, "unused.stp", "").message, "No JTAG interface connected");
    EXPECT_EQ(log.back(), "unused.stp: error: No JTAG interface connected");
    sim.connect();
    // An unreadable file counts as a compilation failure.
    EXPECT_EQ(player.run(sim, "/nonexistent/x.stp", "").status, STAPLRunResult::Status::CompilationFailed);
    EXPECT_EQ(log.back(), "/nonexistent/x.stp: error: Can't open file");
}

}  // namespace
}  // namespace orrin::stapl
