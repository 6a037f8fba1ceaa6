/*
 * Tests for the template preprocessor. Each test parses a snippet wrapped in a `<root>` element
 * into an XMLPP2, processes it in place, and compares a compact rendering of the root's children
 * and the kept messages with fixed strings. The tests cover conditionals, definitions and their
 * scope, loops, fragments, includes, the node and byte budgets and the message cap, and the front
 * end's extras. The last few tests use ProjectSystemXMLPP2 and ProjectSystem to check that
 * project-model loading runs through the same engine.
 */
#include "project/ProjectSystemXMLPP2.h"

#include "project/ProjectSystem.h"
#include "xml/XMLText.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orrin;

namespace {

// Test data directory; `run` processes every snippet as if it came from `template.xml` here, so
// relative include names such as `part.xml` resolve against it.
const std::string kDir = std::string(ORRIN_TESTDATA) + "/xmlpp";

// A compact rendering for comparisons: white-space-only text is left out.
void render(const XMLNode& node, std::string& out) {
    // Elements render with their attributes in stored order and an explicit end tag even when
    // empty, so `<x/>` becomes `<x></x>`. Text nodes are kept only if they have some non-blank
    // character, and every other node kind renders as nothing.
    if (node.isElement()) {
        const XMLElement& e = *node.asElement();
        out += "<" + e.tagName();
        for (const auto& a : e.attributes()) out += " " + a.name + "=\"" + a.value + "\"";
        out += ">";
        for (const XMLNode* c = e.firstChild(); c; c = c->nextSibling()) render(*c, out);
        out += "</" + e.tagName() + ">";
    } else if (node.kind() == XMLNodeKind::Data) {
        // The cast relies on Data-kind nodes being XMLTextNode, which is the only kind whose text
        // is rendered.
        const std::string& text = static_cast<const XMLTextNode&>(node).text();
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += text;
    }
}

struct Result {
    std::string content;  // the children of the root, rendered
    std::vector<std::string> messages;
};

// `expand` is passed on as the processor's attribute-expansion switch, and `domExtras` turns on
// `define_macro`, `expand_definition` and `expand_attributes`.
Result run(const std::string& body, const MacroMap& macros = {}, bool domExtras = false, bool expand = true) {
    XMLPP2 pp;
    pp.setDomExtras(domExtras);
    // Passing the processor as the element factory makes the parsed elements, and any it copies
    // later, share one element class.
    pp.parse("<root>" + body + "</root>", &pp);
    // The processor is both the engine and the document it edits, so the results are read back
    // from `pp.root()`.
    pp.processDocument(pp, kDir + "/template.xml", macros, expand);
    Result r;
    for (const XMLNode* c = pp.root()->firstChild(); c; c = c->nextSibling()) render(*c, r.content);
    for (const auto& m : pp.messages()) r.messages.push_back(m.text);
    return r;
}

struct Case {
    const char* name;
    const char* body;
    const char* expected;
};

// Every case in a table must render exactly as expected and report no message at all.
void runTable(const std::vector<Case>& cases, const MacroMap& macros) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.body, macros);
        EXPECT_EQ(r.content, c.expected);
        // gtest evaluates the streamed `front()` only when the expectation fails, that is, when
        // the vector is not empty.
        EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    }
}

}  // namespace

// A plain `if` compares a macro's value against one name or a comma list (empty entries such as in
// ",blue," do not block a match). An undefined macro fails `if`, so it passes `ifnot`. For ifex,
// 1*3==3 is true and 1-1=0 is false. A switch takes only its first matching case, even though the
// second case here also matches "blue".
TEST(XMLPP2, Conditionals) {
    runTable(
        {
            {"if true", R"~(<if A="1"><x/></if>)~", "<x></x>"},
            {"if false", R"~(<if A="2"><x/></if><y/>)~", "<y></y>"},
            {"if undefined is false", R"~(<if Nope="1"><x/></if>)~", ""},
            {"ifnot undefined is true", R"~(<ifnot Nope="1"><x/></ifnot>)~", "<x></x>"},
            {"if list either name", R"~(<if B="red,blue"><x/></if><if B=",blue,"><y/></if>)~",
             "<x></x><y></y>"},
            {"ifnot in list", R"~(<ifnot B="blue,green"><x/></ifnot>)~", ""},
            {"ifdef/ifndef",
             R"~(<ifdef name="A"><x/></ifdef><ifndef name="A"><y/></ifndef><ifndef name="Z"><z/></ifndef>)~",
             "<x></x><z></z>"},
            {"ifex arithmetic",
             R"~(<ifex expression="$(A) * 3 == 3"><x/></ifex><ifex expression="$(A) - 1"><y/></ifex>)~",
             "<x></x>"},
            {"ifex empty is false", R"~(<ifex expression=""><x/></ifex>)~", ""},
            {"switch first match",
             R"~(<switch name="B"><case value="x,blue"><one/></case><case value="blue"><two/></case><default><d/></default></switch>)~",
             "<one></one>"},
            {"switch default",
             R"~(<switch name="A"><case value="7"><one/></case><default><d/></default></switch>)~",
             "<d></d>"},
            {"switch no match no default", R"~(<switch name="A"><case value="7"><one/></case></switch><z/>)~",
             "<z></z>"},
            {"nested directives", R"~(<if A="1"><ifdef name="B"><x v="$(B)"/></ifdef></if>)~",
             "<x v=\"blue\"></x>"},
            {"other elements recurse", R"~(<p><if A="1"><x/></if></p>)~", "<p><x></x></p>"},
        },
        {{"A", "1"}, {"B", "blue"}});
}

// A `define` reaches only the siblings that follow it and their descendants, never earlier nodes.
// One inside an ordinary element ends with that element, but one inside a taken `if` reaches past
// it. Arithmetic: 1+2*3=7, and 0xF0|15 comes out in hex as 0xFF; `value` is kept as written.
TEST(XMLPP2, DefinitionsScopeAndForms) {
    runTable(
        {
            {"define affects following siblings only",
             R"~(<a v="$(N)"/><define name="N" value="5"/><b v="$(N)"><c v="$(N)"/></b>)~",
             "<a v=\"$(N)\"></a><b v=\"5\"><c v=\"5\"></c></b>"},
            {"define inside an element stays there", R"~(<p><define name="N" value="5"/></p><b v="$(N)"/>)~",
             "<p></p><b v=\"$(N)\"></b>"},
            {"define in a taken if reaches followers",
             R"~(<if A="1"><define name="N" value="7"/></if><b v="$(N)"/>)~", "<b v=\"7\"></b>"},
            {"expression decimal", R"~(<define name="N" expression="$(A) + 2 * 3"/><b v="$(N)"/>)~",
             "<b v=\"7\"></b>"},
            {"hex expression 255", R"~(<define name="N" hex_expression="0xF0 | 15"/><b v="$(N)"/>)~",
             "<b v=\"0xFF\"></b>"},
            {"value as written", R"~(<define name="N" value="1+1"/><b v="$(N)"/>)~", "<b v=\"1+1\"></b>"},
        },
        {{"A", "1"}});
}

// The end bound is exclusive. start 9 and end 12 give 9, 10 and 11, and `_alpha` counts from A=0,
// so 9 is J. `_ap` is i*mul+add (or -sub): 0*4+0x40000000=1073741824, and 1*10-1=9, 2*10-1=19.
// With start 1+1=2, end 8 and step 3 the loop gives 2 and 5. Letters roll over past Z: 25 is Z, 26
// is AA and 27 is AB.
TEST(XMLPP2, ForSetsIndexMacros) {
    runTable(
        {
            {"decimal alpha hex",
             R"~(<for index="i" start="9" end="12" incr="1"><r n="$(i)" a="$(i_alpha)" h="$(i_hex)"/></for>)~",
             "<r n=\"9\" a=\"J\" h=\"0x9\"></r><r n=\"10\" a=\"K\" h=\"0xA\"></r><r n=\"11\" a=\"L\" "
             "h=\"0xB\"></r>"},
            {"ap with mul and add",
             R"~(<for index="i" start="0" end="3" incr="1" mul="4" add="0x40000000"><r a="$(i_ap)" h="$(i_ap_hex)"/></for>)~",
             "<r a=\"1073741824\" h=\"0x40000000\"></r><r a=\"1073741828\" h=\"0x40000004\"></r><r "
             "a=\"1073741832\" h=\"0x40000008\"></r>"},
            {"ap with sub after mul",
             R"~(<for index="i" start="1" end="3" incr="1" mul="10" sub="1"><r a="$(i_ap)"/></for>)~",
             "<r a=\"9\"></r><r a=\"19\"></r>"},
            {"step and expressions",
             R"~(<for index="k" start="1+1" end="$(End)" incr="3"><r k="$(k)"/></for>)~",
             "<r k=\"2\"></r><r k=\"5\"></r>"},
            {"start not below end yields nothing",
             R"~(<for index="i" start="4" end="4" incr="1"><r/></for>)~", ""},
            {"alpha beyond Z", R"~(<for index="i" start="25" end="28" incr="1"><r a="$(i_alpha)"/></for>)~",
             "<r a=\"Z\"></r><r a=\"AA\"></r><r a=\"AB\"></r>"},
            {"nested loops",
             R"~(<for index="i" start="0" end="2" incr="1"><for index="j" start="0" end="2" incr="1"><c v="$(i)$(j)"/></for></for>)~",
             "<c v=\"00\"></c><c v=\"01\"></c><c v=\"10\"></c><c v=\"11\"></c>"},
            {"foreach parallel lists",
             "<foreach N=\"a, b,\n c\" M=\"1,2,3\"><e n=\"$(N)\" m=\"$(M)\"/></foreach>",
             "<e n=\"a\" m=\"1\"></e><e n=\"b\" m=\"2\"></e><e n=\"c\" m=\"3\"></e>"},
            {"xmldef and xmlput",
             R"~(<xmldef name="F"><f v="$(V)"/></xmldef><define name="V" value="1"/><xmlput name="F"/><define name="V" value="2"/><xmlput name="F"/>)~",
             "<f v=\"1\"></f><f v=\"2\"></f>"},
        },
        {{"End", "8"}});
}

// The `macros` list is visible only inside the included file, so `$(Id)` after the include stays
// unexpanded. `no_root` keeps only the included root's children. `inherit_attributes` copies the
// include's extra attributes (here color) onto each included element, but not the directive's own
// attributes.
TEST(XMLPP2, IncludeForms) {
    runTable(
        {
            {"root element", R"~(<include filename="part.xml" macros="Id=7"/><after v="$(Id)"/>)~",
             "<part id=\"7\"><leaf></leaf></part><after v=\"$(Id)\"></after>"},
            {"no_root", R"~(<include filename="part.xml" no_root=""/>)~", "<leaf></leaf>"},
            {"envelope root", R"~(<include filename="envelope.xml" macros="Id=x;Other=y"/>)~",
             "<a v=\"x\"></a><b></b>"},
            {"inherit_attributes",
             R"~(<include filename="envelope.xml" inherit_attributes="" color="red" no_root=""/>)~",
             "<a v=\"$(Id)\" color=\"red\"></a><b color=\"red\"></b>"},
            {"absolute name", ("<include filename=\"" + kDir + "/part.xml\" no_root=\"\"/>").c_str(),
             "<leaf></leaf>"},
        },
        {});
}

// With expansion off for the run, `expand_macros` turns it on for the included file alone. Without
// it, `$(Id)` is left as written even though `macros` defines it.
TEST(XMLPP2, IncludeExpandMacrosTurnsOnExpansion) {
    Result r = run(R"~(<include filename="part.xml" expand_macros="" macros="Id=3"/>)~", {}, false, false);
    EXPECT_EQ(r.content, "<part id=\"3\"><leaf></leaf></part>");
    r = run(R"~(<include filename="part.xml" macros="Id=3"/>)~", {}, false, false);
    EXPECT_EQ(r.content, "<part id=\"$(Id)\"><leaf></leaf></part>");
}

// Each faulty directive sits between `<a/>` and `<b/>`; the test checks that it yields nothing and
// that both neighbours survive, and it compares the first message against the expected text.
TEST(XMLPP2, MessagesAndProcessingGoesOn) {
    const std::string p = "XmlPP::processConditionals(): ";
    struct MessageCase {
        const char* body;
        std::string message;
    };
    std::vector<MessageCase> cases = {
        {R"~(<if><x/></if>)~", p + "one condition required for <if[not]>"},
        {R"~(<ifnot A="1" B="2"><x/></ifnot>)~", p + "one condition required for <if[not]>"},
        {R"~(<include/>)~", p + "missing filename in <include>"},
        {R"~(<include filename="missing.xml"/>)~",
         "XmlPP::processConditionals could not open include file " + kDir + "/missing.xml"},
        {R"~(<include filename="broken.xml"/>)~",
         p + "error \"tagName mismatch\" in include file " + kDir + "/broken.xml line:3"},
        {R"~(<include filename="empty.xml"/>)~", p + "error: include file '" + kDir + "/empty.xml' is empty"},
        {R"~(<define value="1"/>)~", p + "missing name in <define>"},
        {R"~(<define name="N"/>)~", p + "missing value or expression in <define>"},
        {R"~(<for start="0" end="3"><x/></for>)~", p + "<for index=\"i\" start=\"0\" end=\"32\" incr=\"1\">"},
        {R"~(<for index="i" start="0" end="3" incr="0"><x/></for>)~",
         p + "<for index=\"i\" start=\"0\" end=\"32\" incr=\"1\">"},
        {R"~(<xmlput name="ghost"/>)~", p + "xmlput cannot fine xmldef named ghost"},
        {R"~(<define name="N" expression="1 +"/>)~", ""},  // the evaluator's own message
        {R"~(<include filename="self.xml"/>)~", p + "include file " + kDir + "/self.xml includes itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // `A` is defined so that the two-condition `ifnot` case fails on the count of conditions
        // rather than on an undefined macro.
        Result r = run(std::string("<a/>") + c.body + "<b/>", {{"A", "1"}});
        // Seven characters is the length of the rendering `<a></a>` (and of `<b></b>`).
        EXPECT_EQ(r.content.substr(0, 7), "<a></a>");
        EXPECT_EQ(r.content.substr(r.content.size() - 7), "<b></b>");
        ASSERT_FALSE(r.messages.empty());
        // An empty expected message stands for the evaluator's error, whose wording after the
        // quoted expression is not fixed, so only the prefix is compared.
        if (c.message.empty()) {
            EXPECT_EQ(r.messages.front().rfind(p + "cannot evaluate \"1 +\": ", 0), 0u) << r.messages.front();
        } else {
            EXPECT_EQ(r.messages.front(), c.message);
        }
        // The self-including file yields its own content before it is refused, so only the
        // neighbours are checked for it.
        if (std::string(c.body).find("self.xml") == std::string::npos) {
            EXPECT_EQ(r.content, "<a></a><b></b>");
        }
    }
}

// Nine levels of ten `xmlput`s each would make 10^9 copies of `<x/>`, against the 1,000,000-node
// budget. `S` puts itself without end, and the first message must name the node budget.
TEST(XMLPP2, RunawayTemplatesAreBounded) {
    // Each level multiplies by ten: far past the node budget.
    std::string body = R"~(<xmldef name="L0"><x/></xmldef>)~";
    for (int level = 1; level <= 9; ++level) {
        body += "<xmldef name=\"L" + std::to_string(level) + "\">";
        for (int k = 0; k < 10; ++k) body += "<xmlput name=\"L" + std::to_string(level - 1) + "\"/>";
        body += "</xmldef>";
    }
    // After the node budget stops the run, the self-recursive `S` follows, and it may not add a
    // message ahead of the budget message.
    body += R"~(<xmlput name="L9"/><xmldef name="S"><xmlput name="S"/></xmldef><xmlput name="S"/>)~";
    Result r = run(body);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_NE(r.messages.front().find("nodes"), std::string::npos) << r.messages.front();

    // Start plus step would overflow a signed 64-bit value after the first pass, and the loop must
    // end after exactly one element rather than wrap around.
    r = run(
        R"~(<for index="i" start="0x7FFFFFFFFFFFFFFE" end="0x7FFFFFFFFFFFFFFF" incr="0x7FFFFFFFFFFFFFFF"><x v="$(i_hex)"/></for>)~");
    EXPECT_EQ(r.content, "<x v=\"0x7FFFFFFFFFFFFFFE\"></x>");

    // A near-endless loop with an empty body copies nothing. It must leave its following sibling
    // in place and yield exactly one message.
    r = run(R"~(<for index="i" start="0" end="0x7FFFFFFFFFFFFFFF" incr="1"></for><after/>)~");
    EXPECT_EQ(r.content, "<after></after>");
    ASSERT_EQ(r.messages.size(), 1u);
}

// Node counts alone do not bound a template: few nodes can carry huge
// attribute values, and macros that double each other grow exponentially.
TEST(XMLPP2, OutputBytesAndExpansionsAreBudgeted) {
    const std::string p = "XmlPP::processConditionals(): ";
    // Forty defines that each double the one before.
    std::string doubling = R"~(<define name="m0" value="0123456789abcdef"/>)~";
    // m0 is 16 bytes and each m_i doubles the one before, so m_i is 16*2^i bytes. m20 is 16 MiB,
    // and expanding m21's value, "$(m20)$(m20)", gives 32 MiB, which passes the 16 MiB expansion
    // limit quoted in the message.
    for (int i = 1; i <= 40; ++i) {
        const std::string previous = "$(m" + std::to_string(i - 1) + ")";
        doubling += "<define name=\"m" + std::to_string(i) + "\" value=\"" + previous + previous + "\"/>";
    }
    // A thousand copies of a 64 KiB attribute: 64 MB from a few hundred bytes.
    const std::string copies = R"~(<for index="i" start="0" end="1000"><x v="$(big)"/></for>)~";
    // Expansions that are only evaluated leave nothing behind, but each
    // pass of a loop makes one again.
    const std::string evaluated =
        R"~(<for index="i" start="0" end="1000"><ifex expression="$(big)"><x/></ifex></for>)~";
    // A file of a hundred elements included 10,100 times: few bytes, many nodes.
    const std::string included =
        R"~(<for index="i" start="0" end="100"><for index="j" start="0" end="101"><include filename="many.xml"/></for></for>)~";
    // A case with an empty message must finish under its budgets with no message. Any other case
    // must stop at a limit with exactly that one message.
    struct Case {
        const char* name;
        std::string body;
        MacroMap macros;
        size_t outputLimit;
        std::string message;
    } cases[] = {
        {"doubling defines",
         doubling + "<after/>",
         {},
         XMLPP2::kDefaultOutputLimit,
         p + "macro expansion of \"$(m20)$(m20)\" exceeds the limit of 16 MiB"},
        {"copies of a large attribute",
         copies,
         {{"big", std::string(64 << 10, 'b')}},
         1u << 20,
         p + "template expands to more than 1 MiB"},
        {"copies within the limit", copies, {{"big", "b"}}, 1u << 20, ""},
        {"expressions evaluated in a loop",
         evaluated,
         {{"big", "1" + std::string(64 << 10, ' ')}},
         1u << 20,
         p + "template expands to more than 1 MiB"},
        {"elements of included files",
         included,
         {},
         XMLPP2::kDefaultOutputLimit,
         p + "template expands to more than 1000000 nodes"},
    };
    // Each case gets a fresh processor, because the budget counters and the stop state belong to
    // one run.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        XMLPP2 pp;
        pp.setOutputLimit(c.outputLimit);
        pp.parse("<root>" + c.body + "</root>", &pp);
        pp.processDocument(pp, kDir + "/template.xml", c.macros, true);
        if (c.message.empty()) {
            EXPECT_FALSE(pp.stoppedAtLimit());
            EXPECT_TRUE(pp.messages().empty());
            continue;
        }
        EXPECT_TRUE(pp.stoppedAtLimit());
        EXPECT_TRUE(pp.hasErrors());
        // After a limit is reached nothing more is reported, so the limit message is the only one.
        ASSERT_EQ(pp.messages().size(), 1u);
        EXPECT_EQ(pp.messages()[0].text, c.message);
        EXPECT_EQ(pp.limitMessage(), c.message);
    }
}

// The budget holds within one element: its attributes stop expanding as soon
// as they reach it, rather than all of them first.
TEST(XMLPP2, AttributeExpansionsStopAtTheBudget) {
    // Forty attributes each hold `$(big)`, 64 KiB once expanded.
    std::string body = "<x";
    for (int i = 0; i < 40; ++i) body += " a" + std::to_string(i) + "=\"$(big)\"";
    body += "/>";
    XMLPP2 pp;
    pp.setOutputLimit(1u << 20);
    pp.parse("<root>" + body + "</root>", &pp);
    pp.processDocument(pp, kDir + "/template.xml", {{"big", std::string(64 << 10, 'b')}}, true);
    ASSERT_TRUE(pp.stoppedAtLimit());
    ASSERT_EQ(pp.messages().size(), 1u);
    const XMLElement* x = pp.root()->firstChildElement();
    ASSERT_NE(x, nullptr);
    // Sixteen expansions make 16*64 KiB = 1 MiB, which is at the budget but not past it. The
    // seventeenth (index 16) would pass the budget, so it and every later attribute keep their
    // unexpanded text.
    EXPECT_EQ(x->attributes()[15].value.size(), size_t(64) << 10);
    EXPECT_EQ(x->attributes()[16].value, "$(big)");
    EXPECT_EQ(x->attributes()[39].value, "$(big)");
}

// `self_twice.xml` includes itself twice. Both inner includes are refused with one message each,
// and only its own `<loop>` remains.
TEST(XMLPP2, IncludesThatComeBackToTheirFileAreRefused) {
    // Including itself twice at every level would double the work 64 times.
    Result r = run(R"~(<include filename="self_twice.xml"/>)~");
    EXPECT_EQ(r.content, "<loop></loop>");
    EXPECT_EQ(r.messages, std::vector<std::string>(2, "XmlPP::processConditionals(): include file " + kDir +
                                                          "/self_twice.xml includes itself"));
    // The same file twice side by side is no loop.
    r = run(R"~(<include filename="part.xml" no_root=""/><include filename="part.xml" no_root=""/>)~");
    EXPECT_EQ(r.content, "<leaf></leaf><leaf></leaf>");
    EXPECT_TRUE(r.messages.empty());
}

// 5000 passes each report a missing fragment. Only kMaxMessages (100) are kept and passed to the
// handler, followed by one note, so both counts are 101.
TEST(XMLPP2, RepeatedProblemsAreReportedAHundredTimesAtMost) {
    XMLPP2 pp;
    std::vector<std::string> handled;
    pp.setMessageHandler([&](XMLPP2::Severity, const std::string& text) { handled.push_back(text); });
    pp.parse(R"~(<root><for index="i" start="0" end="5000"><xmlput name="none"/></for></root>)~", &pp);
    pp.processDocument(pp, kDir + "/template.xml", {}, false);
    ASSERT_EQ(pp.messages().size(), XMLPP2::kMaxMessages + 1);
    EXPECT_EQ(handled.size(), XMLPP2::kMaxMessages + 1);
    EXPECT_EQ(handled.back(),
              "XmlPP::processConditionals(): more than 100 problems; the rest are not reported");
    EXPECT_TRUE(pp.hasErrors());

    // A message that quotes an expanded name is cut short.
    Result r = run(R"~(<include filename="$(long)"/>)~", {{"long", std::string(100000, 'n')}});
    ASSERT_EQ(r.messages.size(), 1u);
    // The message is cut at kMaxMessageLength characters, and "..." is added, so it is 4096+3
    // long.
    EXPECT_EQ(r.messages[0].size(), XMLPP2::kMaxMessageLength + 3);
    EXPECT_EQ(r.messages[0].rfind("XmlPP::processConditionals could not open include file ", 0), 0u);
    EXPECT_EQ(r.messages[0].substr(r.messages[0].size() - 6), "nnn...");
}

// The second `define_macro`, marked `default`, leaves N as "Two Words". `expand_definition` writes
// the macro's value as text, lowercased with underscores for spaces, or the `default` when the
// macro is undefined. `expand_attributes` expands only the attributes it lists (c keeps `$(N)`)
// and is itself dropped, even with expansion off for the run.
TEST(XMLPP2, FrontEndExtras) {
    Result r =
        run(R"~(<define_macro name="N" value="Two Words"/><define_macro name="N" value="x" default=""/>)~"
            R"~(<t><expand_definition name="N" lowercase="" underscore_spaces=""/></t>)~"
            R"~(<t><expand_definition name="Nope" default="dflt"/></t>)~"
            R"~(<e expand_attributes="a, b" a="$(N)" b="[$(N)]" c="$(N)"/>)~",
            {}, true, false);
    EXPECT_EQ(r.content, "<t>two_words</t><t>dflt</t><e a=\"Two Words\" b=\"[Two Words]\" c=\"$(N)\"></e>");
    EXPECT_TRUE(r.messages.empty());

    // With the extras on, a broken include is reported in the front end's own wording, which
    // differs from the one checked in MessagesAndProcessingGoesOn.
    r = run(R"~(<define_macro name="N"/><include filename="broken.xml"/>)~", {}, true);
    EXPECT_EQ(r.messages, (std::vector<std::string>{
                              "XmlPP::processConditionals(): missing name and/or value in <define_macro>",
                              "XmlPP: error reading XML - tagName mismatch on line 3 column 0"}));

    // Without the option these are ordinary elements.
    r = run(R"~(<define_macro name="N" value="1"/>)~");
    // Without the extras, `define_macro` is left in place as an ordinary element.
    EXPECT_EQ(r.content, "<define_macro name=\"N\" value=\"1\"></define_macro>");
}

// The project processor's copies from `for` must be ProjectElement nodes carrying their expanded
// Name (P0 and P1).
TEST(XMLPP2, ProjectProcessorCreatesProjectNodes) {
    ProjectSystemXMLPP2 pp;
    pp.parse(
        R"~(<solution><for index="i" start="0" end="2" incr="1"><project Name="P$(i)"/></for></solution>)~",
        &pp);
    pp.processDocument(pp, kDir + "/x.xml", {}, true);
    int count = 0;
    // `count` is bumped in the loop header, so inside the body it is the index of the current
    // child.
    for (XMLNode* c = pp.root()->firstChild(); c; c = c->nextSibling(), ++count) {
        ProjectElement* node = ProjectElement::from(c);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type(), kProjectElement);
        EXPECT_EQ(node->propertyValue("Name"), "P" + std::to_string(count));
    }
    EXPECT_EQ(count, 2);
}

// A global macro set on the system reaches templates that a solution imports; each pair is the
// name of a project element's parent and then the project element's own name.
TEST(XMLPP2, SolutionImportsWithMacrosAreProcessed) {
    ProjectSystem system(ProjectSystem::standardProjectTypes());
    system.macros().setGlobalMacro("BoardName", "nucleo");
    ProjectElement* root = system.loadSolution("solution.xml", kDir);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> names;
    // `walk` recurses through every node, but it records only the children of type
    // kProjectElement.
    std::function<void(ProjectElement*)> walk = [&](ProjectElement* node) {
        for (ProjectElement* c = node->firstChildNode(); c; c = c->nextSiblingNode()) {
            if (c->type() == kProjectElement)
                names.push_back(std::string(node->propertyValue("Name")) + "/" +
                                std::string(c->propertyValue("Name")));
            walk(c);
        }
    };
    walk(root);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Board nucleo/Core0", "Board nucleo/Core1", "Board nucleo/Extra"}));
}

// Problems in an imported template are reported and the load goes on: the
// offending directives yield nothing, an ifex that cannot be evaluated is
// false, and the rest of the file is loaded.
TEST(XMLPP2, TemplateProblemsInAnImportAreReportedAndLoadingGoesOn) {
    ProjectSystem system(ProjectSystem::standardProjectTypes());
    // Collects warnings so they can be compared with the system's own list.
    struct Warnings : ProjectLoadProgressInterface {
        std::vector<std::string> texts;
        void progress(const std::string&) override {}
        void warning(const std::string& text) override { texts.push_back(text); }
    } progress;
    ProjectElement* root = system.loadSolution("bad_import.xml", kDir, &progress);
    ProjectElement* board = root->firstChildNode();
    ASSERT_NE(board, nullptr);
    std::vector<std::string> projects;
    for (ProjectElement* c = board->firstChildNode(); c; c = c->nextSiblingNode())
        projects.push_back(c->displayName());
    // Only "Kept" is left among the board's children.
    EXPECT_EQ(projects, std::vector<std::string>{"Kept"});
    // Three problems are reported: the unknown fragment, the expression that cannot be evaluated,
    // and the expression with an undefined macro. They arrive through the progress interface in
    // the same order as `loadWarnings()`.
    ASSERT_EQ(progress.texts.size(), 3u);
    EXPECT_EQ(progress.texts, system.loadWarnings());
    EXPECT_NE(progress.texts[0].find(
                  "bad_board.xml: XmlPP::processConditionals(): xmlput cannot fine xmldef named nowhere"),
              std::string::npos);
    EXPECT_NE(progress.texts[1].find("cannot evaluate \"1 +\""), std::string::npos) << progress.texts[1];
    EXPECT_NE(progress.texts[2].find("$(Undefined) > 1"), std::string::npos) << progress.texts[2];
}

// An ifex whose expression cannot be evaluated counts as false and is reported only as a warning,
// so `hasErrors()` stays false and `<x/>` is dropped while `<y/>` is kept.
TEST(XMLPP2, IfexThatCannotBeEvaluatedIsFalseWithAWarning) {
    XMLPP2 pp;
    pp.parse(R"~(<root><ifex expression="$(Missing) + 1"><x/></ifex><y/></root>)~", &pp);
    pp.processDocument(pp, kDir + "/x.xml", {}, true);
    ASSERT_EQ(pp.messages().size(), 1u);
    EXPECT_EQ(pp.messages()[0].severity, XMLPP2::Severity::Warning);
    EXPECT_FALSE(pp.hasErrors());
    EXPECT_EQ(pp.root()->firstChildElement()->tagName(), "y");
}
