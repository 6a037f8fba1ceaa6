/*
 * Tests XMLDocument end to end with GoogleTest: parsing, error messages with their lines, the
 * nesting limit, writing with indentation and start-tag wrapping, and byte-exact round trips. It
 * also covers XMLNode chain editing and the lifetime rules of nodes placed in a parse's arena.
 * errorOf runs one parse and returns the thrown message, and allBytes supplies every byte value
 * for round trips. Several arena tests check nothing explicitly: they rely on the sanitizers and
 * the arena's debug asserts to catch a leak or a double release.
 */
#include "xml/XMLDocument.h"
#include "xml/XMLReader.h"
#include "xml/XMLText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace orrin;

namespace {

// Returns the message of the XMLException that parsing `text` throws, or an empty string when the
// parse succeeds; it also checks that error() stored the same message in lastError.
std::string errorOf(std::string_view text) {
    XMLDocument doc;
    try {
        doc.parse(text);
    } catch (const XMLException& e) {
        EXPECT_EQ(doc.lastError(), e.what());
        return e.what();
    }
    return "";
}

// Every byte value from 0 to 255 in order, including NUL and bytes that are not valid UTF-8 on
// their own.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    return s;
}

}  // namespace

// One document with every construct the reader accepts: a UTF-8 byte order mark before the
// declaration, both quote styles, a DOCTYPE whose internal subset holds a quoted ']>' that must
// not end it, the predefined entities, and decimal and hex character references.
TEST(XMLDocument, ReadsDeclarationDoctypeElementsTextCommentsAndCdata) {
    XMLDocument doc;
    doc.parse(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='UTF-8'?>\n"
        "<!DOCTYPE Orrin_Project_File SYSTEM \"x.dtd\" [ <!ENTITY e \"]>\"> ]>\n"
        "<!-- prolog -->\n"
        "<a x=\"1\" y='two &amp; &lt;3&gt; &quot;&apos;'>\n"
        "  <b/>\n"
        "  <!-- note -->\n"
        "  <c>text &#65;&#x42;</c>\n"
        "  <![CDATA[ <raw> & ]]>\n"
        "</a>\n");
    EXPECT_EQ(doc.version(), "1.0");
    EXPECT_EQ(doc.encoding(), "UTF-8");
    EXPECT_EQ(doc.doctypeName(), "Orrin_Project_File");
    XMLElement* a = doc.root();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tagName(), "a");
    ASSERT_EQ(a->attributes().size(), 2u);
    // Entities decode inside single-quoted values too; the next check shows attribute lookup is
    // case-sensitive.
    EXPECT_EQ(*a->attributeValue("y"), "two & <3> \"'");
    EXPECT_EQ(a->attributeValue("Y"), nullptr);

    XMLNode* n = a->firstChild();
    ASSERT_TRUE(n && n->isElement());
    EXPECT_EQ(n->asElement()->tagName(), "b");
    n = n->nextSibling();
    // Comments are kept as nodes, with the text between the markers unchanged, spaces included.
    ASSERT_TRUE(n && n->kind() == XMLNodeKind::Comment);
    EXPECT_EQ(static_cast<XMLComment*>(n)->text(), " note ");
    n = n->nextSibling();
    ASSERT_TRUE(n && n->isElement());
    // &#65; and &#x42; decode to 'A' and 'B', so the text node reads 'text AB'.
    EXPECT_EQ(static_cast<XMLData*>(n->firstChild())->text(), "text AB");
    n = n->nextSibling();
    ASSERT_TRUE(n && n->kind() == XMLNodeKind::CDATASection);
    EXPECT_EQ(static_cast<XMLCDATASection*>(n)->text(), " <raw> & ");
    // The whitespace-only text between elements produces no node, so the CDATA section is the last
    // sibling even though a newline follows it.
    EXPECT_EQ(n->nextSibling(), nullptr);
}

// Each row pairs an input with the exact message expected, including the line where the reader
// stopped; an empty message means the parse must succeed. The last two rows show that a space
// before '>' in an end tag and a comment after the root are accepted.
TEST(XMLDocument, ReportsParseErrorsWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"<a>\n<b>\n</c>\n</a>", "tagName mismatch at line 3"},
        {"<a>\n<b>", "tagName mismatch at line 2"},
        {"<a>\n<1b/></a>", "bad tagName at line 2"},
        {"<a\n x=\"1\"", "bad tagName at line 1"},
        {"<a\n x=1/>", "bad attribute at line 2"},
        {"<a x=\"1\"y=\"2\"/>", "bad attribute at line 1"},
        {"<a x=\"1\" x=\"2\"/>", "duplicate attribute at line 1"},
        {"<a x=\"&bogus;\"/>", "bad entity reference at line 1"},
        // Values are decoded where they stand: line breaks they gain from
        // references do not count as lines of the file.
        {"<a x=\"&#10;&#10;\"\n y=\"1\" y=\"2\"/>", "duplicate attribute at line 2"},
        {"<a x=\"&#xA;&lt;\"/>\n<b/>", "content after the root element at line 2"},
        {"<a>&#x110000;</a>", "bad entity reference at line 1"},
        {"<a><!-- open</a>", "unterminated comment at line 1"},
        {"", "no root element at line 1"},
        {"text", "bad tagName at line 1"},
        {"<a/><b/>", "content after the root element at line 1"},
        {"<a></a >", ""},
        {"<a>x</a>\n<!-- trailing -->\n", ""},
    };
    // Streaming the input after a failed check names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

// Opens kMaxDepth + 5 elements without closing any; the reader must stop with an error once the
// limit is passed instead of running out of stack. rfind with position 0 only tests that the
// message starts with the phrase.
TEST(XMLDocument, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
    std::string deep;
    for (int i = 0; i < XMLReader::kMaxDepth + 5; ++i) deep += "<a>";
    EXPECT_EQ(errorOf(deep).rfind("elements nested too deeply", 0), 0u);
}

// Compares the exact output of a hand-built tree: a two-space indent, a DOCTYPE without a
// declaration while version and encoding are unset, and a start tag longer than 75 columns wrapped
// one attribute per line. A self-closing tag is written as ' />' when it has attributes and as
// '/>' when it has none.
TEST(XMLDocument, WritesTheSystemLayout) {
    XMLDocument doc;
    doc.setDoctypeName("Orrin_Project_File");
    doc.setMaxLineWidth(75);
    auto root = std::make_unique<XMLElement>("solution");
    root->setAttribute("Name", "S");
    auto* project = root->appendChild(std::make_unique<XMLElement>("project"))->asElement();
    project->setAttribute("Name", "a-rather-long-project-name");
    project->setAttribute("project_directory", "some/directory/of/the/project");
    auto* file = project->appendChild(std::make_unique<XMLElement>("file"))->asElement();
    file->setAttribute("file_name", std::string(100, 'x'));  // one attribute: never wrapped
    project->appendChild(std::make_unique<XMLElement>("folder"));
    project->appendChild(std::make_unique<XMLComment>(" c "));
    auto* text = root->appendChild(std::make_unique<XMLElement>("t"))->asElement();
    // A quote in text is escaped, so this is written as a&quot;b.
    text->appendChild(std::make_unique<XMLData>("a\"b"));
    doc.setRoot(std::move(root));

    EXPECT_EQ(doc.toString(),
              "<!DOCTYPE Orrin_Project_File>\n"
              "<solution Name=\"S\">\n"
              "  <project\n"
              "    Name=\"a-rather-long-project-name\"\n"
              "    project_directory=\"some/directory/of/the/project\">\n"
              "    <file file_name=\"" +
                  std::string(100, 'x') +
                  "\" />\n"
                  "    <folder/>\n"
                  "    <!-- c -->\n"
                  "  </project>\n"
                  "  <t>a&quot;b</t>\n"
                  "</solution>\n");

    // With version and encoding set, the declaration comes first with double quotes; width 0 turns
    // wrapping off.
    doc.setVersion("1.0");
    doc.setEncoding("UTF-8");
    doc.setMaxLineWidth(0);
    EXPECT_EQ(doc.toString().rfind(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Orrin_Project_File>\n<solution ", 0),
              0u);
}

// Worked example: 61 gives 14 + 61 = 75, which fits exactly and stays on one line, while 62 gives
// 76 > 75 and the start tag wraps.
TEST(XMLDocument, WrapsExactlyWhenTheStartTagIsLongerThanTheWidth) {
    // indent 2 + "p" + 1 + ("a" + value + 4) + ("b" + "" + 4) == 14 + value length
    for (size_t valueLength : {61u, 62u}) {
        XMLDocument doc;
        doc.setMaxLineWidth(75);
        auto root = std::make_unique<XMLElement>("r");
        auto* p = root->appendChild(std::make_unique<XMLElement>("p"))->asElement();
        p->setAttribute("a", std::string(valueLength, 'v'));
        p->setAttribute("b", "");
        doc.setRoot(std::move(root));
        // A wrapped start tag breaks right after its name, so '<p\n' appears only when wrapping
        // happened.
        bool wrapped = doc.toString().find("<p\n") != std::string::npos;
        EXPECT_EQ(wrapped, 14 + valueLength > 75) << valueLength;
    }
}

// Each value is stored three ways and must come back byte for byte: as an attribute, as text with
// '!' appended, and as CDATA. The values cover the empty string, every escaped character,
// multibyte UTF-8, all 256 bytes, an embedded ']]>' and leading spaces.
TEST(XMLDocument, EveryByteStringRoundTripsThroughAttributesTextAndCdata) {
    const std::string values[] = {"", "\"&<>'", "caf\xC3\xA9 \xE2\x82\xAC", allBytes(), "]]>x]]>", "  lead"};
    for (const auto& value : values) {
        XMLDocument doc;
        auto root = std::make_unique<XMLElement>("r");
        root->setAttribute("v", value);
        root->appendChild(std::make_unique<XMLElement>("t"))
            ->appendChild(std::make_unique<XMLData>(value + "!"));
        root->appendChild(std::make_unique<XMLCDATASection>(value));
        doc.setRoot(std::move(root));
        std::string text = doc.toString();
        // Everything before the CDATA must be printable ASCII or newlines, so the writer must
        // escape every other byte in attributes and text.
        std::string escaped = text.substr(0, text.find("<![CDATA["));
        for (char c : escaped) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);

        XMLDocument back;
        back.parse(text);
        EXPECT_EQ(*back.root()->attributeValue("v"), value);
        auto* t = back.root()->firstChildElement();
        EXPECT_EQ(static_cast<XMLData*>(t->firstChild())->text(), value + "!");
        auto* cdata = t->nextSibling();
        ASSERT_EQ(cdata->kind(), XMLNodeKind::CDATASection);
        std::string joined;
        // The CDATA may come back as several adjacent nodes, because a value containing ']]>'
        // cannot sit in one section; their texts joined must equal the value.
        for (XMLNode* n = cdata; n; n = n->nextSibling()) joined += static_cast<XMLTextNode*>(n)->text();
        EXPECT_EQ(joined, value);
    }
}

// Once an element holds character data, its content is written exactly as read. No line breaks or
// indentation go inside p, and the width of 10 does not wrap the i start tag there; only r, which
// holds elements alone, is indented.
TEST(XMLDocument, KeepsMixedContentIntact) {
    XMLDocument doc;
    const std::string text = "<r><p>one <b>two</b> three<!--c--><i x=\"1\" y=\"2\"/></p></r>";
    doc.parse(text);
    doc.setIndentWidth(2);
    doc.setMaxLineWidth(10);
    EXPECT_EQ(doc.toString(), "<r>\n  <p>one <b>two</b> three<!--c--><i x=\"1\" y=\"2\" /></p>\n</r>\n");
}

// Numeric references below 256 become single bytes (é as &#xe9; or &#233; gives the byte 0xE9),
// and others become UTF-8 (U+20AC takes 3 bytes, U+1F600 takes 4). &#0; gives a NUL, so the
// expected string is built with explicit lengths.
TEST(XMLDocument, ReferencesBelow256AreBytesOthersUtf8) {
    std::string out;
    EXPECT_TRUE(XMLReader::decode("&#xe9;&#233;&#x20AC;&#x1F600;&#0;", out));
    EXPECT_EQ(out, std::string("\xE9\xE9\xE2\x82\xAC\xF0\x9F\x98\x80", 9) + std::string(1, '\0'));
    // decode returns false for each of these: a bare '&', empty decimal and hex digits, a
    // non-digit, a missing ';', and a number too large for any code point.
    for (const char* bad : {"&", "&#;", "&#x;", "&#12a;", "&amp", "&#xFFFFFFFFF;"}) {
        out.clear();
        EXPECT_FALSE(XMLReader::decode(bad, out)) << bad;
    }
}

// A failed load and a failed save both report through error(), so the exception and lastError both
// carry the path.
TEST(XMLDocument, FileErrorsNameThePath) {
    XMLDocument doc;
    EXPECT_THROW(doc.load("/nonexistent/x.xml"), XMLException);
    EXPECT_EQ(doc.lastError(), "couldn't read /nonexistent/x.xml");
    doc.setRoot(std::make_unique<XMLElement>("r"));
    EXPECT_THROW(doc.save("/nonexistent/dir/x.xml"), XMLException);
    EXPECT_EQ(doc.lastError(), "couldn't write /nonexistent/dir/x.xml");
}

// names() walks the chain forward and checks each node's parent and previous-sibling links and
// that lastChild is the last node reached. It returns the tags, then the last child's tag or
// 'none'.
TEST(XMLNode, ChildOperationsKeepTheChainConsistent) {
    XMLElement root("r");
    auto* a = root.appendChild(std::make_unique<XMLElement>("a"));
    auto* c = root.appendChild(std::make_unique<XMLElement>("c"));
    auto* first = root.prependChild(std::make_unique<XMLElement>("first"));
    std::vector<std::unique_ptr<XMLNode>> chain;
    chain.push_back(std::make_unique<XMLElement>("b1"));
    chain.push_back(std::make_unique<XMLElement>("b2"));
    root.insertChildrenAfter(a, std::move(chain));
    auto names = [&] {
        std::string s;
        XMLNode* before = nullptr;
        for (XMLNode* n = root.firstChild(); n; n = n->nextSibling()) {
            EXPECT_EQ(n->parent(), &root);
            EXPECT_EQ(n->previousSibling(), before);
            before = n;
            s += n->asElement()->tagName() + " ";
        }
        EXPECT_EQ(root.lastChild(), before);
        return s + "| last " + (before ? before->asElement()->tagName() : "none");
    };
    EXPECT_EQ(names(), "first a b1 b2 c | last c");
    // replaceChild hands back the replaced node detached, with its parent cleared.
    auto old = root.replaceChild(c, std::make_unique<XMLElement>("z"));
    EXPECT_EQ(old.get(), c);
    EXPECT_EQ(old->parent(), nullptr);
    EXPECT_EQ(names(), "first a b1 b2 z | last z");
    auto removed = root.removeChild(root.lastChild());
    EXPECT_EQ(names(), "first a b1 b2 | last b2");
    root.removeChild(first);
    EXPECT_EQ(names(), "a b1 b2 | last b2");
    root.removeChild(a->nextSibling());  // from the middle
    EXPECT_EQ(names(), "a b2 | last b2");
    root.removeChild(a);
    EXPECT_EQ(names(), "b2 | last b2");
    // Removing the only child and prepending it again must leave first, last and both links
    // consistent.
    root.prependChild(root.removeChild(root.firstChild()));  // the only child, out and back
    EXPECT_EQ(names(), "b2 | last b2");
    root.removeChild(root.firstChild());
    EXPECT_EQ(names(), "| last none");
    XMLElement other("o");
    // Removing a node that is not a child throws instead of touching the chain.
    EXPECT_THROW(root.removeChild(&other), HException);
}

// Builds a chain of 200000 nested elements; no value is checked, so the test passes only if
// destruction completes.
TEST(XMLNode, DestroysVeryDeepTreesWithoutRecursing) {
    auto root = std::make_unique<XMLElement>("r");
    XMLNode* n = root.get();
    for (int i = 0; i < 200000; ++i) n = n->appendChild(std::make_unique<XMLElement>("d"));
    root.reset();  // would overflow the stack if destruction recursed per level
}

// Nodes placed in a parse's arena keep it alive. The root taken from a document, and then a
// subtree moved from that root into a heap element, still read their names and values after the
// document and then the root are gone.
TEST(XMLDocument, ParsedNodesOutliveTheirDocumentAndMoveBetweenTrees) {
    const std::string longValue(100, 'v');
    std::unique_ptr<XMLElement> root;
    std::vector<XMLAttribute> taken;
    {
        XMLDocument doc;
        doc.parse("<root a_rather_long_attribute_name=\"" + longValue +
                  "\"><child x=\"1\"><leaf/></child><!--c--></root>");
        root = doc.takeRoot();
        XMLElement* child = root->firstChildElement();
        taken = child->takeAttributes();  // names must not point into the document's storage
        child->setAttributes(taken);
    }
    // The document is gone; its nodes, names and values still work.
    EXPECT_EQ(*root->attributeValue("a_rather_long_attribute_name"), longValue);
    auto adopted = std::make_unique<XMLElement>("heap");
    adopted->appendChild(root->removeChild(root->firstChild()));
    root.reset();  // the moved subtree keeps its storage alive
    XMLElement* child = adopted->firstChildElement();
    EXPECT_EQ(child->tagName(), "child");
    EXPECT_EQ(child->firstChildElement()->tagName(), "leaf");
    EXPECT_EQ(*child->attributeValue("x"), "1");
    // Cleared so that nothing points into the subtree once adopted is reset.
    child = nullptr;
    adopted.reset();
    // taken holds attributes that outlive every arena node, so its names and values must not
    // depend on the arena.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].name, "x");
    EXPECT_EQ(taken[0].value, "1");
}

TEST(XMLDocument, ValuesReadStayInTheDocumentUnlessTheirElementLivesElsewhere) {
    // A factory that keeps its elements on the heap: their values must not
    // point into the document's storage, which goes with the document.
    struct HeapFactory : XMLElementFactory {
        std::unique_ptr<XMLElement> createElement(std::string tagName) const override {
            return std::make_unique<XMLElement>(std::move(tagName));
        }
    } heapFactory;
    const std::string text =
        "<r long=\"a value longer than any small-string buffer\" ref=\"&lt;&#x41;&gt;\"/>";
    // nullptr keeps the default arena elements; heapFactory overrides only createElement, so the
    // default createElementIn puts each element on the heap.
    for (const XMLElementFactory* factory : {static_cast<const XMLElementFactory*>(nullptr),
                                             static_cast<const XMLElementFactory*>(&heapFactory)}) {
        std::unique_ptr<XMLElement> root;
        {
            XMLDocument doc;
            doc.parse(text, factory);
            root = doc.takeRoot();
        }
        // Arena elements keep values that point into the adopted text, while heap elements get
        // values that own their text. Either way, a value set later owns its text.
        EXPECT_EQ(root->attributes()[0].value.ownsText(), factory != nullptr);
        EXPECT_EQ(*root->attributeValue("long"), "a value longer than any small-string buffer");
        EXPECT_EQ(*root->attributeValue("ref"), "<A>");
        root->setAttribute("ref", "set later");
        EXPECT_TRUE(root->attributes()[1].value.ownsText());
        EXPECT_EQ(*root->attributeValue("ref"), "set later");
    }
}

TEST(XMLDocument, TeardownStillDestroysNodesThatOwnSomething) {
    // An element class of a caller, placed in the arena, with a member of
    // its own: it must never be left undestroyed with the plain ones.
    static int destroyed = 0;
    struct Counted : XMLElement {
        explicit Counted(XMLName tag) : XMLElement(std::move(tag)), note(100, 'n') {}
        ~Counted() override { ++destroyed; }
        std::string note;
    };
    struct CountedFactory : XMLElementFactory {
        std::unique_ptr<XMLElement> createElement(std::string tagName) const override {
            return std::make_unique<Counted>(XMLName(std::move(tagName)));
        }
        std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const override {
            // new (arena) places Counted in the arena's memory instead of on the heap.
            return std::unique_ptr<XMLElement>(new (arena) Counted(std::move(tagName)));
        }
    } factory;
    destroyed = 0;
    {
        XMLDocument doc;
        doc.parse("<a><b x=\"1\"/><c><d/>text</c></a>", &factory);
        EXPECT_EQ(destroyed, 0);
    }
    // a, b, c and d are all Counted, so four destructor runs show that no element was skipped by a
    // whole-tree release; the text node in c is not counted.
    EXPECT_EQ(destroyed, 4);

    // Plain elements: one changed after loading owns its value and goes
    // through its destructor (the leak checker sees it otherwise); the
    // others are released with the document's storage.
    XMLDocument doc;
    doc.parse("<a><b x=\"1\"/><c/></a>");
    // The longer value makes b own something, and the heap child is linked in after sealing. Both
    // mark the tree as changed, so its nodes are destroyed one by one.
    doc.root()->firstChildElement()->setAttribute("x", std::string(64, 'v'));
    doc.root()->appendChild(std::make_unique<XMLElement>("heap"));
    doc.setRoot(nullptr);
}

TEST(XMLDocument, ChangedTreesAreStillReleasedCompletelyAndOnce) {
    // A tree destroyed as it was read is released in one step; after any
    // of these changes it must still release every node exactly once (the
    // sanitizers report a leak or a double release).
    using Kept = std::vector<std::unique_ptr<XMLNode>>;
    struct Edit {
        const char* what;
        std::function<void(XMLElement& root, XMLElement& otherRoot, Kept& kept)> apply;
    } edits[] = {
        {"nothing", [](XMLElement&, XMLElement&, Kept&) {}},
        {"value set on a child",
         [](XMLElement& root, XMLElement&, Kept&) {
             root.firstChildElement()->setAttribute("x", std::string(64, 'v'));
         }},
        {"child removed and kept", [](XMLElement& root, XMLElement&,
                                      Kept& kept) { kept.push_back(root.removeChild(root.firstChild())); }},
        {"heap child added", [](XMLElement& root, XMLElement&,
                                Kept&) { root.appendChild(std::make_unique<XMLElement>("heap")); }},
        {"child moved to another document",
         [](XMLElement& root, XMLElement& other, Kept&) {
             other.appendChild(root.removeChild(root.firstChild()));
         }},
        {"child of another document moved in",
         [](XMLElement& root, XMLElement& other, Kept&) {
             root.firstChildElement()->appendChild(other.removeChild(other.firstChild()));
         }},
        {"root renamed", [](XMLElement& root, XMLElement&, Kept&) { root.setTagName(std::string(40, 'r')); }},
    };
    // Each edit starts from two fresh documents. Leaving the block destroys doc, then other, and
    // kept goes last, so every arena must end with each node released exactly once.
    for (const auto& edit : edits) {
        Kept kept;
        {
            XMLDocument other;
            other.parse("<o><p q=\"1\"><s/></p></o>");
            XMLDocument doc;
            doc.parse("<a><b x=\"1\"><c/></b><d y=\"2\"/></a>");
            edit.apply(*doc.root(), *other.root(), kept);
            // Only the rename edit changes the root's tag, to 40 'r's; it is found by comparing
            // its description pointer with the seventh entry's.
            EXPECT_EQ(doc.root()->tagName(), edit.what == edits[6].what ? std::string(40, 'r') : "a");
        }
        // Kept nodes outlive both documents and must still read their tag.
        for (auto& node : kept) EXPECT_EQ(node->asElement()->tagName(), "b") << edit.what;
    }
}

// Attributes read in place must take the same changes as built ones: replacing a value, growing
// the list past what was read, removing (which fails the second time) and renaming.
TEST(XMLDocument, ParsedElementsChangeLikeBuiltOnes) {
    XMLDocument doc;
    doc.parse("<e a=\"1\" b=\"2\" c=\"3\"/>");
    XMLElement& e = *doc.root();
    e.setAttribute("b", "two");
    e.setAttribute("d", "4");  // the list grows beyond what was read
    e.setAttribute("e", "5");
    EXPECT_TRUE(e.removeAttribute("a"));
    EXPECT_FALSE(e.removeAttribute("a"));
    e.setTagName("renamed");
    auto list = [](const XMLElement& element) {
        std::string s = element.tagName() + ":";
        for (const auto& a : element.attributes()) s += " " + a.name + "=" + a.value;
        return s;
    };
    // Removing 'a' keeps the others in order, and new names go to the end.
    EXPECT_EQ(list(e), "renamed: b=two c=3 d=4 e=5");
    XMLElement copy("copy");
    copy.setAttributes(e.attributes());
    doc.setRoot(nullptr);  // the copy owns what it took
    EXPECT_EQ(list(copy), "copy: b=two c=3 d=4 e=5");
}

// nameWasRead looks names up in the last parse's arena, so it is false before any parse and
// reflects only the latest one. characterDataWasRead is true for text, comments and CDATA, but not
// for whitespace between elements.
TEST(XMLDocument, TellsWhichNamesAndCharacterDataTheLastParseRead) {
    struct Case {
        const char* text;
        bool sawImport, sawPath, sawCharacterData;
    } cases[] = {
        {"<a><b x=\"1\"/></a>", false, false, false},
        {"<a>\n  <import path=\"p\"/>\n</a>", true, true, false},
        {"<a><!-- c --></a>", false, false, true},
        {"<a>text</a>", false, false, true},
        {"<a><![CDATA[x]]></a>", false, false, true},
    };
    XMLDocument doc;
    EXPECT_FALSE(doc.nameWasRead("a"));
    for (const auto& c : cases) {
        doc.parse(c.text);
        EXPECT_TRUE(doc.nameWasRead("a")) << c.text;
        EXPECT_EQ(doc.nameWasRead("import"), c.sawImport) << c.text;
        EXPECT_EQ(doc.nameWasRead("path"), c.sawPath) << c.text;
        EXPECT_EQ(doc.characterDataWasRead(), c.sawCharacterData) << c.text;
    }
}

TEST(XMLDocument, TellsHowDeepTheLastParseNestedAndWhereElementsStart) {
    struct Case {
        const char* text;
        int depth;
    } cases[] = {{"<a/>", 1}, {"<a><b/></a>", 2}, {"<a><b><c></c></b><d/></a>", 3}, {"<a>\n<b/>\n</a>", 2}};
    XMLDocument doc;
    for (const auto& c : cases) {
        doc.parse(c.text);
        EXPECT_EQ(doc.depthRead(), c.depth) << c.text;
    }

    // A factory that asks for lines gets the line of each start tag; line
    // breaks that references decode to in values before it do not count.
    struct LineFactory : XMLElementFactory {
        // mutable because elementStartsAt is const but must record each call.
        mutable std::vector<std::pair<std::string, long>> lines;
        std::unique_ptr<XMLElement> createElement(std::string tagName) const override {
            return std::make_unique<XMLElement>(std::move(tagName));
        }
        bool wantsSourceLines() const override { return true; }
        void elementStartsAt(XMLElement& element, long line) const override {
            lines.emplace_back(element.tagName(), line);
        }
    } factory;
    doc.parse("<a>\n  <b v=\"x&#10;y&#10;z\"/>\n\n  <c>\n<d/></c></a>", &factory);
    EXPECT_EQ(factory.lines,
              (std::vector<std::pair<std::string, long>>{{"a", 1}, {"b", 2}, {"c", 4}, {"d", 5}}));
}
