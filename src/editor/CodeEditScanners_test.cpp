// The scanners of the languages beyond C and XML: one table of lines per
// language, including the constructs that carry over line ends.
#include "editor/CodeEditAssemblyParser.h"
#include "editor/CodeEditCMakeParser.h"
#include "editor/CodeEditCoreBASICParser.h"
#include "editor/CodeEditDTSParser.h"
#include "editor/CodeEditDocGenParser.h"
#include "editor/CodeEditForthParser.h"
#include "editor/CodeEditMarkdownParser.h"
#include "editor/CodeEditSVFParser.h"
#include "editor/CodeEditStandardConfigurations.h"
#include "editor/CodeEditVHDLParser.h"
#include "editor/CodeEditYAMLParser.h"
#include "editor/DisassemblyCodeEditParser.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrin {
namespace {

using test::runLines;
using test::runs;
using Lines = std::vector<std::string>;

TEST(AssemblyParserTest, ArmSource) {
    CodeEditAssemblyParser parser;
    EXPECT_EQ(
        runLines(parser, {"    .syntax unified", "Reset_Handler:  ldr r0, =_estack  @ FIXME stack",
                          "1:  subs R1, r1, #1 // loop", "    bne 1b; bx lr", "    .type main, %function",
                          "#include \"board.h\"", "/* start", "end */ nop"}),
        (Lines{"0[    ]6[.syntax]0[ unified]",
               "9[Reset_Handler:]0[  ]3[ldr]0[ ]8[r0]7[,]0[ ]7[=]0[_estack  ]2[@ ]10[FIXME]2[ stack]",
               "9[1:]0[  ]3[subs]0[ ]8[R1]7[,]0[ ]8[r1]7[,]0[ ]7[#]1[1]0[ ]2[// loop]",
               "0[    ]3[bne]0[ ]1[1b]7[;]0[ ]3[bx]0[ ]8[lr]", "0[    ]6[.type]0[ main]7[,]0[ ]6[%function]",
               "6[#include]0[ ]1[\"board.h\"]", "2[/* start]", "2[end */]0[ ]3[nop]"}));
}

// Uses the same parser as the ARM case. Here "# boot code" and "# set sp" are comments, while "#1"
// there was an immediate. "%hi" and "@function" take the directive run like ".type", and symbols
// such as "__stack_top" and "msg" stay plain.
TEST(AssemblyParserTest, RiscVSource) {
    CodeEditAssemblyParser parser;
    EXPECT_EQ(runLines(parser, {"# boot code", "_start: la sp, __stack_top  # set sp", "    lui a0, %hi(msg)",
                                "    csrw mtvec, t0", "    .type f, @function"}),
              (Lines{"2[# boot code]", "9[_start:]0[ ]3[la]0[ ]8[sp]7[,]0[ __stack_top  ]2[# set sp]",
                     "0[    ]3[lui]0[ ]8[a0]7[,]0[ ]6[%hi]7[(]0[msg]7[)]",
                     "0[    ]3[csrw]0[ ]8[mtvec]7[,]0[ ]8[t0]", "0[    ]6[.type]0[ f]7[,]0[ ]6[@function]"}));
}

// Covers several CMake forms. A nested reference "${SRC_${N}}" stays one run. A reference inside a
// string splits the string around it. A string opened on one line continues on the next until its
// quote. The bracket comment "#[==[" is not closed by "]]" but only by the matching "]==]". In the
// generator expression, "$<TARGET_FILE:" and ">" are marked with "lib" left plain between them.
TEST(CMakeParserTest, CommandsArgumentsAndMultiLineForms) {
    CodeEditCMakeParser parser;
    EXPECT_EQ(
        runLines(parser, {"if(NOT DEFINED X) # TODO check", "  add_executable(app ${SRC_${N}} \"a ${B}\")",
                          "set(V \"multi", "line\" CACHE STRING \"\")", "#[==[ bracket", "]] still ]==] x",
                          "target_link_libraries(app PRIVATE $<TARGET_FILE:lib>)"}),
        (Lines{"3[if]7[(]3[NOT]0[ ]3[DEFINED]0[ X]7[)]0[ ]2[# ]10[TODO]2[ check]",
               "0[  ]9[add_executable]7[(]0[app ]6[${SRC_${N}}]0[ ]1[\"a ]6[${B}]1[\"]7[)]",
               "9[set]7[(]0[V ]1[\"multi]", "1[line\"]0[ ]3[CACHE]0[ ]3[STRING]0[ ]1[\"\"]7[)]",
               "2[#[==[ bracket]", "2[]] still ]==]]0[ x]",
               "9[target_link_libraries]7[(]0[app ]3[PRIVATE]0[ ]6[$<TARGET_FILE:]0[lib]6[>]7[)]"}));
    // Every multi-line form has closed by the last line, so the state carried forward must be back
    // to Code. A string or bracket comment left open would show up here.
    EXPECT_EQ(parser.lineState(), CodeEditCMakeParser::Code);
}

// Calls parseLine directly instead of using runLines, so a single depth counter threads through
// all the lines and can be checked at the end.
TEST(DTSParserTest, NodesPropertiesLabelsAndCells) {
    CodeEditDTSParser parser;
    int depth = 0;
    std::vector<std::string> lines;
    for (const char* line :
         {"/dts-v1/;", "#include <dt-bindings/gpio.h>", "/ {", "  uart0: serial@40004000 {",
          "    compatible = \"vnd,uart\";", "    reg = <0x40004000 0x100>;", "    #address-cells = <1>;",
          "    gpios = <&gpio0 5 GPIO_ACTIVE_LOW>; /* pin", "    */ status;", "  };", "};"}) {
        // depth is passed by reference, so each line starts from the brace depth the previous line
        // left behind. Each line is converted to UTF-16 before parsing.
        lines.push_back(test::describeRuns(parser.parseLine(utf8ToUtf16(line), depth)));
    }
    EXPECT_EQ(lines,
              (Lines{"6[/dts-v1/]7[;]", "6[#include]0[ ]1[<dt-bindings/gpio.h>]", "7[/]0[ ]7[{]",
                     "0[  ]9[uart0:]0[ ]5[serial@40004000]0[ ]7[{]",
                     "0[    ]16[compatible]0[ ]7[=]0[ ]1[\"vnd,uart\"]7[;]",
                     "0[    ]16[reg]0[ ]7[=]0[ ]7[<]1[0x40004000]0[ ]1[0x100]7[>;]",
                     "0[    ]16[#address-cells]0[ ]7[=]0[ ]7[<]1[1]7[>;]",
                     "0[    ]16[gpios]0[ ]7[=]0[ ]7[<]8[&gpio0]0[ ]1[5]0[ GPIO_ACTIVE_LOW]7[>;]0[ ]2[/* pin]",
                     "2[    */]0[ ]16[status]7[;]", "0[  ]7[};]", "7[};]"}));
    // "/ {" and "uart0: ... {" open two braces, and "  };" and "};" close them, so the count must
    // return to zero.
    EXPECT_EQ(depth, 0);
}

// Checks that underscores in "snake_case_name" do not start emphasis. Inside the "```c" fence, "#
// not" is code and not a heading. "<!-- note" keeps the next line a comment up to "-->", after
// which "text" is plain.
TEST(MarkdownParserTest, BlocksInlinesAndFences) {
    CodeEditMarkdownParser parser;
    EXPECT_EQ(
        runLines(parser, {"# Title", "Some **bold**, *em* and `code` in snake_case_name.",
                          "- item with [link](http://x.y)", "1. first", "> quote", "```c", "int x; # not",
                          "```", "<!-- note", "end --> text", "---"}),
        (Lines{"3[# Title]", "0[Some ]13[**bold**]0[, ]14[*em*]0[ and ]15[`code`]0[ in snake_case_name.]",
               "7[-]0[ item with ]7[[]9[link]7[](]1[http://x.y]7[)]", "7[1.]0[ first]", "7[>]0[ quote]",
               "6[```c]", "15[int x; # not]", "6[```]", "2[<!-- note]", "2[end -->]0[ text]", "7[---]"}));
}

TEST(YAMLParserTest, KeysScalarsAndCarriedStates) {
    CodeEditYAMLParser parser;
    EXPECT_EQ(
        runLines(parser, {"---", "name: blink  # demo", "enabled: true", "count: -12", "ratio: 1.5e3",
                          "list:", "  - &first a", "  - *first", "tag: !!str 5", "flow: {a: 1, b: [x, y]}",
                          "script: |", "  echo 1", "", "  echo 2", "next: 'it''s'", "quoted: \"open",
                          "  close\" # c", "url: http://x:80"}),
        (Lines{"6[---]", "16[name]7[:]0[ blink  ]2[# demo]", "16[enabled]7[:]0[ ]3[true]",
               "16[count]7[:]0[ ]1[-12]", "16[ratio]7[:]0[ ]1[1.5e3]", "16[list]7[:]",
               "0[  ]7[-]0[ ]8[&first]0[ a]", "0[  ]7[-]0[ ]8[*first]", "16[tag]7[:]0[ ]6[!!str]0[ ]1[5]",
               "16[flow]7[:]0[ ]7[{]16[a]7[:]0[ ]1[1]7[,]0[ ]16[b]7[:]0[ ]7[[]0[x]7[,]0[ y]7[]}]",
               "16[script]7[:]0[ ]7[|]", "1[  echo 1]", "", "1[  echo 2]", "16[next]7[:]0[ ]1['it''s']",
               "16[quoted]7[:]0[ ]1[\"open]", "1[  close\"]0[ ]2[# c]", "16[url]7[:]0[ http://x:80]"}));
    // The double-quoted scalar closed on "  close\"", so the state carried forward is back to
    // Normal.
    EXPECT_EQ(parser.lineState(), CodeEditYAMLParser::Normal);
}

// Checks several Forth forms. "( n -- n*n )" is a comment inside a definition. "\\" comments to
// the line end. The "$", "#" and "%" prefixes, the character 'a' and the double number "1." are
// numbers, but "x1" is not. ".\"" is a word followed by its string. "( spans" continues its
// comment onto the next line.
TEST(ForthParserTest, DefinitionsCommentsStringsAndNumbers) {
    CodeEditForthParser parser;
    EXPECT_EQ(runLines(parser, {": square ( n -- n*n ) DUP * ;", "variable counter  \\ FIXME reset",
                                "$FF #10 %101 -3 'a' 1. x1", ": hi .\" Hello, world\" cr ;", "( spans",
                                "lines ) IF THEN"}),
              (Lines{"3[:]0[ ]9[square]0[ ]2[( n -- n*n )]0[ DUP * ]3[;]",
                     "3[variable]0[ ]9[counter]0[  ]2[\\ ]10[FIXME]2[ reset]",
                     "1[$FF]0[ ]1[#10]0[ ]1[%101]0[ ]1[-3]0[ ]1['a']0[ ]1[1.]0[ x1]",
                     "3[:]0[ ]9[hi]0[ ]3[.\"]0[ ]1[Hello, world\"]0[ cr ]3[;]", "2[( spans]",
                     "2[lines )]0[ ]3[IF]0[ ]3[THEN]"}));
}

// In the Classic dialect, line numbers and the targets of GOTO and ON ... GOTO share run style 9.
// "'" and a lower-case "rem" both comment to the line end. DATA items form one literal run up to
// ":", after which statements resume.
TEST(BASICParserTest, ClassicLineNumbersJumpsRemarksAndData) {
    CodeEditCoreBASICParser parser(nullptr, CodeEditCoreBASICParser::Dialect::Classic);
    EXPECT_EQ(
        runLines(parser, {"10 PRINT \"HI\": GOTO 10", "20 ON N GOTO 100, 200 ' FIXME range", "30 rem todo",
                          "40 DATA 1, 2, \"x\": LET A$ = LEFT$(B$, 2)", "50 X = &HFF + 1.5E3"}),
        (Lines{
            "9[10]0[ ]3[PRINT]0[ ]1[\"HI\"]7[:]0[ ]3[GOTO]0[ ]9[10]",
            "9[20]0[ ]3[ON]0[ N ]3[GOTO]0[ ]9[100]7[,]0[ ]9[200]0[ ]2[' ]10[FIXME]2[ range]",
            "9[30]0[ ]2[rem todo]",
            "9[40]0[ ]3[DATA]1[ 1, 2, \"x\"]7[:]0[ ]3[LET]0[ A$ ]7[=]0[ ]3[LEFT$]7[(]0[B$]7[,]0[ ]1[2]7[)]",
            "9[50]0[ X ]7[=]0[ ]1[&HFF]0[ ]7[+]0[ ]1[1.5E3]"}));
}

// With the default dialect, "Retry:" is a label but "else:" is a keyword followed by a separator.
// "REMARK" is an ordinary name because "REM" is only part of a longer word.
TEST(BASICParserTest, StructuredLabelsAndBlocks) {
    CodeEditCoreBASICParser parser;
    EXPECT_EQ(
        runLines(parser, {"Retry: IF x% > 0 THEN", "  Sub Foo (ByVal n As Integer)", "else: REMARK = 1"}),
        (Lines{"9[Retry:]0[ ]3[IF]0[ x% ]7[>]0[ ]1[0]0[ ]3[THEN]",
               "0[  ]3[Sub]0[ Foo ]7[(]3[ByVal]0[ n ]3[As]0[ ]3[Integer]7[)]",
               "3[else]7[:]0[ REMARK ]7[=]0[ ]1[1]"}));
}

TEST(VHDLParserTest, LiteralsAttributesAndComments) {
    CodeEditVHDLParser parser;
    EXPECT_EQ(runLines(parser, {"entity Top is -- TODO ports", "if clk'event and CLK = '1' then",
                                "  q <= x\"FF\" & 16#1F#E2 & 12UX\"0A\" & 1.0e-3; /* start",
                                "end */ s <= \"a\"\"b\";"}),
              (Lines{"3[entity]0[ Top ]3[is]0[ ]2[-- ]10[TODO]2[ ports]",
                     "3[if]0[ clk]7[']6[event]0[ ]3[and]0[ CLK ]7[=]0[ ]1['1']0[ ]3[then]",
                     "0[  q ]7[<=]0[ ]1[x\"FF\"]0[ ]7[&]0[ ]1[16#1F#E2]0[ ]7[&]0[ ]1[12UX\"0A\"]0[ ]7[&]0[ ]"
                     "1[1.0e-3]7[;]0[ ]2[/* start]",
                     "2[end */]0[ s ]7[<=]0[ ]1[\"a\"\"b\"]7[;]"}));
    // The block comment closed on the last line, so the state carried forward is back to Code.
    EXPECT_EQ(parser.lineState(), CodeEditVHDLParser::Code);
}

// "(00000000" leaves the data open at the line end, so the next line starts inside data. Its
// leading blanks join the "  FFFFFFFF" run, and ")" closes the data. "!" and "//" both comment,
// and a marker word still gets its own run.
TEST(SVFParserTest, CommandsParametersStatesAndDataOverLines) {
    CodeEditSVFParser parser;
    EXPECT_EQ(
        runLines(parser, {"! FIXME board", "SIR 10 TDI (3F8) SMASK (3ff);", "SDR 64 TDI (00000000",
                          "  FFFFFFFF) TDO (0);", "RUNTEST IDLE 1.0E-3 SEC ENDSTATE IDLE; // wait"}),
        (Lines{"2[! ]10[FIXME]2[ board]",
               "3[SIR]0[ ]1[10]0[ ]6[TDI]0[ ]7[(]1[3F8]7[)]0[ ]6[SMASK]0[ ]7[(]1[3ff]7[);]",
               "3[SDR]0[ ]1[64]0[ ]6[TDI]0[ ]7[(]1[00000000]", "1[  FFFFFFFF]7[)]0[ ]6[TDO]0[ ]7[(]1[0]7[);]",
               "3[RUNTEST]0[ ]8[IDLE]0[ ]1[1.0E-3]0[ ]6[SEC]0[ ]6[ENDSTATE]0[ ]8[IDLE]7[;]0[ ]2[// wait]"}));
}

// Checks listing lines from both ARM and RISC-V disassembly. The section header is one run,
// addresses and opcode bytes are separate runs and tabs stay plain. "<main>:" and "<foo>" are
// symbol runs. Text after "@" or "#" is a comment. A line that is not in listing form, such as
// "int x = 1;", stays plain.
TEST(DisassemblyParserTest, GnuListingLines) {
    DisassemblyCodeEditParser parser;
    EXPECT_EQ(
        runLines(parser, {"Disassembly of section .text:", "08000000 <main>:",
                          " 8000000:\tb580      \tpush\t{r7, lr}", " 8000004:\tf000 f804 \tbl\t8000010 <foo>",
                          " 8000008:\t4b02      \tldr\tr3, [pc, #8]\t@ (8000014 <main+0x14>)",
                          "  10074:\t00a50533          \tadd\ta0,a0,a0 # comment", "int x = 1;",
                          "0x08000010:  2000  movs r0, #0"}),
        (Lines{
            "6[Disassembly of section .text:]", "4[08000000 ]9[<main>:]",
            "0[ ]4[8000000:]0[\t]4[b580      ]0[\t]3[push]0[\t]7[{]8[r7]7[,]0[ ]8[lr]7[}]",
            "0[ ]4[8000004:]0[\t]4[f000 f804 ]0[\t]3[bl]0[\t]1[8000010]0[ ]9[<foo>]",
            "0[ ]4[8000008:]0[\t]4[4b02      ]0[\t]3[ldr]0[\t]8[r3]7[,]0[ ]7[[]8[pc]7[,]0[ "
            "]1[#8]7[]]0[\t]2[@ (8000014 "
            "<main+0x14>)]",
            "0[  ]4[10074:]0[\t]4[00a50533          ]0[\t]3[add]0[\t]8[a0]7[,]8[a0]7[,]8[a0]0[ ]2[# comment]",
            "0[int x = 1;]", "4[0x08000010:]0[  ]4[2000]0[  ]3[movs]0[ ]8[r0]7[,]0[ ]1[#0]"}));
}

TEST(DocumentationParsersTest, DocGenPagesAndOvDocMarkup) {
    CodeEditDocGenParser docGen;
    EXPECT_EQ(runLines(docGen, {"\\page intro Introduction", "Use `orrin` here.", "\\code", "int x; */",
                                "\\endcode"}),
              (Lines{"13[\\page]2[ ]14[intro]2[ Introduction]", "2[Use ]15[`orrin`]2[ here.]", "13[\\code]",
                     "15[int x; ]2[*/]", "13[\\endcode]"}));
    // Checks the other documentation markup. "@param" is a command and its name gets its own run,
    // and "<<timing>>" is a reference. Lines between the two "----" delimiters are code, and "//"
    // starts a comment with marker words.
    CodeEditOvDocParser ovDoc;
    EXPECT_EQ(
        runLines(ovDoc, {"= Board support", "@param clock in Hz, see <<timing>>", "----", "x = 1;", "----",
                         "// TODO pictures", "Call `init()` first."}),
        (Lines{"3[= Board support]", "13[@param]0[ ]14[clock]0[ in Hz, see ]14[<<timing>>]", "15[----]",
               "15[x = 1;]", "15[----]", "2[// ]10[TODO]2[ pictures]", "0[Call ]15[`init()`]0[ first.]"}));
}

// The module-definition parser shows its options at work: ";" starts a comment, and in "@1" only
// the digit is a number. The C parser shows how Latin-1 characters are split into signs and
// letters.
TEST(StandardParserConfigurationsTest, ModuleDefinitionAndLatin1Punctuation) {
    CodeEditMDParser moduleDefinition;
    EXPECT_EQ(runs(moduleDefinition, "EXPORTS init @1 NONAME ; entry points"),
              "3[EXPORTS]0[ init @]1[1]0[ ]3[NONAME]0[ ]2[; entry points]");
    CodeEditCParser c;
    // Latin-1 signs are operators; Latin-1 letters belong to words.
    EXPECT_EQ(runs(c, "a \u00d7 b \u00b1 \u00e9t\u00e9"), "0[a ]7[\u00d7]0[ b ]7[\u00b1]0[ \u00e9t\u00e9]");
}

}  // namespace
}  // namespace orrin
