/*
 * Parses, builds, searches and prints CXmlDocument trees, mostly comparing toString() with the
 * exact expected text. Siblings and attributes are held in byte order of their names, equal
 * sibling names in the order they came, so the printed order often differs from the input. A
 * cursor ties the calls together: findElement enters a matching child, findNext moves on to the
 * next one of the same name, down enters the element added last, and up returns to the parent. At
 * document level the cursor is null, and the readers report failure there.
 */
#include "lbagent/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

// One input with its expected result. A failed parse can still leave content, so written is given
// for failures too: elements finished before the error stay.
struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    std::string written;  // toString() afterwards: what was kept, written back
};

// Names each case in the test list by what it shows.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

class XmlParse : public ::testing::TestWithParam<ParseCase> {};

// The document starts with its declaration on, yet no expected text has one, because parse turns
// it off.
TEST_P(XmlParse, ReadsAndWritesBack) {
    const auto& c = GetParam();
    CXmlDocument doc(true);
    EXPECT_EQ(doc.parse(c.text), c.ok) << c.what;
    EXPECT_EQ(doc.ok(), c.ok);
    EXPECT_EQ(doc.toString(), c.written) << c.what;
}

// The attribute value has no quotes here; the writer adds them, and a blank before the closing
// bracket.
const std::string stat = "<qvalbreq type=stat></qvalbreq>";
const std::string statWritten = "<qvalbreq type=\"stat\" ></qvalbreq>";

// The parser is laxer and stricter than XML in places, and these cases fix both. A traced one: in
// x="1 2" y=3 the value ends at the blank, leaving x as 1; the rest, 2", then becomes a name with
// an empty value and sorts first, as the digit 2 comes before x. Line breaks are skipped before
// and between top-level elements, but one after the last element makes the parse fail while the
// element stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParse,
    ::testing::Values(
        ParseCase{"empty text is an empty document", "", true, ""},
        ParseCase{"root with attribute and empty text", stat, true, statWritten},
        ParseCase{"trailing line break fails, element kept", stat + "\r\n", false, statWritten},
        ParseCase{"leading line break is skipped", "\r\n" + stat, true, statWritten},
        ParseCase{"text before the first element fails", "POST / HTTP/1.1\r\n\r\n" + stat, false, ""},
        ParseCase{"a NUL before the first element fails", std::string(1, '\0') + stat, false, ""},
        ParseCase{"text between elements fails, the first kept", stat + " x " + stat, false, statWritten},
        ParseCase{"comments and declaration are skipped",
                  "<?xml version=\"1.0\"?><!-- c --><a><!-- in --><b>1</b><!-- x --></a>", true, "<a ><b >1</b></a>"},
        ParseCase{"unterminated comment", "<!-- c ", false, ""},
        ParseCase{"unterminated comment inside", "<a><!-- c </a>", false, ""},
        ParseCase{"unterminated declaration", "<?xml version=\"1.0\" <a></a>", false, ""},
        ParseCase{"declaration end looked for after its own start", "<?xml?><a></a>", true, "<a ></a>"},
        ParseCase{"later attribute replaces earlier", "<a x=1 x=2></a>", true, "<a x=\"2\" ></a>"},
        ParseCase{"end tag of another name", "<a></b>", false, ""},
        ParseCase{"empty-element tag inside", "<a><b/></a>", false, ""},
        ParseCase{"empty-element tag at top", "<a/>", false, ""},
        ParseCase{"content without end tag", "<a>text", false, ""},
        ParseCase{"start tag without '>'", "<a x=1", false, ""},
        ParseCase{"processing instruction is not a declaration", "<?php ?>", false, ""},
        ParseCase{"text before a child is lost", "<a>x<b>1</b>y</a>", true, "<a ><b >1</b>y</a>"},
        ParseCase{"text before a comment is lost", "<a>x<!--c-->y</a>", true, "<a >y</a>"},
        ParseCase{"text is kept untrimmed and unconverted, and written escaped", "<a> 1 &amp; 2 </a>", true,
                  "<a > 1 &amp;amp; 2 </a>"},
        ParseCase{"end tag with blank inside an element leaves its '>' as text", "<a><b>1</b ></a>", true,
                  "<a ><b >1</b>&gt;</a>"},
        ParseCase{"end tag with blank as the last thing fails", "<a>1</a >", false, "<a >1</a>"},
        ParseCase{"top-level elements ordered by name", "<b>2</b> <a>1</a>\n<b>1</b>", true,
                  "<a >1</a><b >2</b><b >1</b>"},
        ParseCase{"quoted value ends at a blank", "<a x=\"1 2\" y=3></a>", true, "<a 2\"=\"\" x=\"1\" y=\"3\" ></a>"},
        ParseCase{"rest of a cut value before '>' is dropped", "<a x=\"1 2\"></a>", true, "<a x=\"1\" ></a>"},
        ParseCase{"single quotes are kept", "<a x='1'></a>", true, "<a x=\"'1'\" ></a>"},
        ParseCase{"name without value", "<a x y=2></a>", true, "<a x=\"\" y=\"2\" ></a>"},
        ParseCase{"blank before '=' leaves the name empty-valued", "<a x = \"1\"></a>", true, "<a x=\"\" ></a>"},
        ParseCase{"stray '=' is skipped", "<a =1 y=2></a>", true, "<a y=\"2\" ></a>"},
        ParseCase{"line feeds around names and values", "<a\n x=\"1\"\n\ty=\"2\"\n></a>", true,
                  "<a x=\"1\" y=\"2\" ></a>"},
        ParseCase{"carriage return stays in a value", "<a x=1\r></a>", true, "<a x=\"1\r\" ></a>"},
        ParseCase{"line feed before '>' is trimmed from the name", "<a><b\n>1</b></a>", true, "<a ><b >1</b></a>"},
        ParseCase{"line feed after a name is no delimiter", "<a\nx=1></a>", false, ""},
        ParseCase{"tab delimits names", "<a\tx=1>5</a\t>", false, "<a x=\"1\" >5</a>"}));

TEST(XmlParse, NestingDepthIsBounded) {
    // Gives depth start tags followed by as many end tags. The start tag is a parameter because
    // the writer puts a blank after the name, so input and output differ.
    const auto nested = [](int depth, const char* open) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    CXmlDocument doc(false);
    EXPECT_TRUE(doc.parse(nested(CXmlElement::maxDepth, "<a>")));
    EXPECT_EQ(doc.toString(), nested(CXmlElement::maxDepth, "<a >"));
    // One level past the limit is refused, so the bound itself is the last depth that parses.
    EXPECT_FALSE(doc.parse(nested(CXmlElement::maxDepth + 1, "<a>")));
    // Far deeper than any stack holds: fails without recursing that deep.
    EXPECT_FALSE(doc.parse(std::string(1000000, '<')));
    // Start tags without end tags, 200000 deep: the depth limit has to stop the descent before the
    // stack runs out.
    std::string opens;
    for (int i = 0; i < 200000; ++i) opens += "<a>";
    EXPECT_FALSE(doc.parse(opens));
}

// The element added by hand is gone after parse, and the declaration asked for in the constructor
// is gone with it.
TEST(XmlParse, ParseReplacesContentAndTurnsDeclarationOff) {
    CXmlDocument doc(true);
    doc.addElement("old");
    ASSERT_TRUE(doc.parse("<a>1</a>"));
    EXPECT_FALSE(doc.withDeclaration());
    EXPECT_EQ(doc.toString(), "<a >1</a>");
}

TEST(XmlWrite, EmptyDocumentWithDeclarationIsTheDeclaration) {
    EXPECT_EQ(CXmlDocument(true).toString(), "<?xml version=\"1.0\" standalone=\"yes\" ?>");
    EXPECT_EQ(CXmlDocument(false).toString(), "");
}

// Builds a tree through the cursor. setAttribute applies to the element added last at the current
// level, and setting a name again replaces its value, so x ends as 1. The children come out as B,
// a, b, b, with the two b in the order they were added.
TEST(XmlWrite, BuildsReplyInNameOrderWithFixedSpacing) {
    CXmlDocument doc(true);
    EXPECT_FALSE(doc.setAttribute("x", "1"));  // nothing added yet
    EXPECT_TRUE(doc.addElement("qvalbreply"));
    EXPECT_TRUE(doc.setAttribute("y", "2"));
    EXPECT_TRUE(doc.setAttribute("x", "0"));
    EXPECT_TRUE(doc.setAttribute("x", "1"));
    // From here on, new elements become children of qvalbreply; without this call they would be
    // added beside it.
    doc.down();
    doc.addElement("b", "1");
    doc.addElement("a");
    doc.setAttribute("k", "v");
    doc.down();
    doc.addElementInt("n", -5);
    doc.addElementUShort("u", 65535);
    // Back among the children of qvalbreply, so the next b lands beside a and not inside it.
    doc.up();
    doc.addElement("b", "2");
    doc.addElement("B", "<&>");  // upper case sorts first
    doc.up();
    EXPECT_EQ(doc.toString(),
              "<?xml version=\"1.0\" standalone=\"yes\" ?>"
              "<qvalbreply x=\"1\" y=\"2\" >"
              "<B >&lt;&amp;&gt;</B><a k=\"v\" ><n >-5</n><u >65535</u></a><b >1</b><b >2</b>"
              "</qvalbreply>");
}

// No text or value, whatever a peer stored in it, ends its element or
// attribute early; texts without those characters are written as they are.
TEST(XmlWrite, TextsAndValuesAreEscaped) {
    CXmlDocument doc(false);
    doc.addElement("r");
    // The double quote is escaped in a value, where it would end the attribute, and left alone in
    // the text below. The single quote stays as it is, since values are written in double quotes.
    doc.setAttribute("v", "a\"b<&>'");
    doc.down();
    doc.addElement("host", "x&y ]]> \"");
    doc.addElement("stats", "bogo=0 cpu=100");
    doc.up();
    EXPECT_EQ(doc.toString(),
              "<r v=\"a&quot;b&lt;&amp;&gt;'\" ><host >x&amp;y ]]&gt; \"</host><stats >bogo=0 cpu=100</stats></r>");
}

// The copy takes in both top-level elements of the source, with attributes, texts and nested
// children, and puts them under e. In the element that has a child and text, the child is written
// first.
TEST(XmlWrite, CopiesAParsedDocumentUnderTheCursor) {
    CXmlDocument source(true);
    ASSERT_TRUE(source.parse("<q t=\"f\"><b>x</b><a>1</a><a><c>3</c>2</a></q><p></p>"));
    CXmlDocument doc(false);
    doc.addElement("e");
    doc.down();
    doc.addCopyOf(source);
    doc.up();
    EXPECT_EQ(doc.toString(), "<e >" + source.toString() + "</e>");
    EXPECT_EQ(doc.toString(), "<e ><p ></p><q t=\"f\" ><a >1</a><a ><c >3</c>2</a><b >x</b></q></e>");
}

// The byte 0xE9 is 233 unsigned and sorts after z, which is 122. Compared as signed chars it would
// be negative and come first.
TEST(XmlWrite, NamesCompareAsUnsignedBytes) {
    CXmlDocument doc(false);
    doc.addElement("\xe9");
    doc.addElement("z");
    EXPECT_EQ(doc.toString(), "<z ></z><\xe9 ></\xe9>");
}

// Clearing drops the declaration as well as the elements, so the output is empty although the
// document was made with one. The element to set attributes on and the position for findNext are
// forgotten too; kept, they would refer to elements that are gone.
TEST(XmlWrite, ClearEmptiesAndForgetsPositions) {
    CXmlDocument doc(true);
    doc.addElement("a");
    doc.down();
    doc.addElement("b");
    ASSERT_TRUE(doc.findElement("b"));
    doc.clear();
    EXPECT_EQ(doc.toString(), "");
    EXPECT_EQ(doc.current(), nullptr);
    EXPECT_FALSE(doc.setAttribute("x", "1"));
    EXPECT_FALSE(doc.findNext());
    doc.up();  // nothing left to return to: stays at document level
    EXPECT_EQ(doc.current(), nullptr);
}

// Gives each test a freshly parsed document whose item children are split by another name, so that
// searching and ordering both show.
class XmlCursor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(doc.parse("<r v=\"7\"><item>1</item><other>x</other><item>2</item><item>3</item></r>"));
    }
    CXmlDocument doc{true};
};

TEST_F(XmlCursor, FindNextVisitsEqualNamesInOrder) {
    ASSERT_TRUE(doc.findElement("r"));
    ASSERT_TRUE(doc.findElement("item"));
    std::vector<std::string> seen;
    // findElement already stands on the first item, so it is read before the first findNext.
    do {
        std::string text;
        ASSERT_TRUE(doc.getText(text));
        seen.push_back(text);
    } while (doc.findNext());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    // Asking again after the end fails again and leaves the cursor on the last item, so a single
    // up() reaches r.
    EXPECT_FALSE(doc.findNext());
    doc.up();
    std::string v;
    EXPECT_TRUE(doc.getAttribute("v", v));
    EXPECT_EQ(v, "7");
    doc.up();
    EXPECT_EQ(doc.current(), nullptr);
}

TEST_F(XmlCursor, FailedFindKeepsCursorAndStopsFindNext) {
    ASSERT_TRUE(doc.findElement("r"));
    ASSERT_TRUE(doc.findElement("other"));
    EXPECT_FALSE(doc.findNext());  // the next child is named item
    doc.up();
    const auto* r = doc.current();
    // A search without a match stays on r instead of entering a child, but it does end the run of
    // findNext.
    EXPECT_FALSE(doc.findElement("missing"));
    EXPECT_EQ(doc.current(), r);
    EXPECT_FALSE(doc.findNext());
    doc.up();
    EXPECT_EQ(doc.current(), nullptr);
    EXPECT_FALSE(doc.findNext());  // at document level
}

// Without a current element the readers return false and write nothing, so a default set by the
// caller survives.
TEST_F(XmlCursor, ReadersAtDocumentLevelLeaveOutputAlone) {
    std::string out = "keep";
    int n = 9;
    short s = 9;
    EXPECT_FALSE(doc.getText(out));
    EXPECT_FALSE(doc.getAttribute("v", out));
    EXPECT_FALSE(doc.getInt(n));
    EXPECT_FALSE(doc.getShort(s));
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(n, 9);
    EXPECT_EQ(s, 9);
}

// Reading an absent attribute changes the document: it is added with an empty value and printed
// from then on. The output string is emptied too, unlike at document level, so a default stored in
// it is lost.
TEST_F(XmlCursor, AbsentAttributeIsAddedEmpty) {
    ASSERT_TRUE(doc.findElement("r"));
    std::string out = "keep";
    EXPECT_FALSE(doc.getAttribute("type", out));
    EXPECT_EQ(out, "");
    doc.up();
    EXPECT_EQ(doc.toString(),
              "<r type=\"\" v=\"7\" ><item >1</item><item >2</item><item >3</item><other >x</other></r>");
}

// An empty text counts as false in both readers, but getText still empties its output while getInt
// leaves the number alone.
TEST_F(XmlCursor, EmptyTextReadsAsFalse) {
    ASSERT_TRUE(doc.parse("<r><e></e></r>"));
    ASSERT_TRUE(doc.findElement("r"));
    ASSERT_TRUE(doc.findElement("e"));
    std::string text = "keep";
    int n = 4;
    EXPECT_FALSE(doc.getText(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(doc.getInt(n));
    EXPECT_EQ(n, 4);
}

// One text and what both integer readers make of it. They share the return value, while the stored
// numbers can differ because a short keeps fewer bits.
struct IntCase {
    std::string text;
    bool ok;
    int value;    // getInt's output (starts at -99)
    short small;  // getShort's output (starts at -99)
};

// Names each case in the test list by its text, quoted, tabs and line feeds escaped.
void PrintTo(const IntCase& c, std::ostream* out) {
    *out << '"';
    for (const char ch : c.text) *out << (ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : std::string(1, ch));
    *out << '"';
}

class XmlGetInt : public ::testing::TestWithParam<IntCase> {};

// Both outputs start at -99, so a reader that stored nothing can be told from one that stored 0.
TEST_P(XmlGetInt, ConvertsLikePercentI) {
    const auto& c = GetParam();
    CXmlDocument doc(false);
    doc.addElement("n", c.text);
    ASSERT_TRUE(doc.findElement("n"));
    int value = -99;
    short small = -99;
    EXPECT_EQ(doc.getInt(value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(doc.getShort(small), c.ok) << c.text;
    EXPECT_EQ(small, c.small) << c.text;
}

// The base follows the prefix: 010 is octal 8, and 09 stops at the 9, giving 0. Larger numbers
// keep their low bits: 32768 becomes -32768 as a short, 4294967296 becomes 0, and -2147483649
// becomes 2147483647. Twenty nines are first clamped to the largest long long, whose low bits are
// all ones, hence -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlGetInt,
    ::testing::Values(IntCase{"0x10", true, 16, 16}, IntCase{"010", true, 8, 8}, IntCase{"-7", true, -7, -7},
                      IntCase{"12abc", true, 12, 12}, IntCase{"abc", false, -99, -99}, IntCase{"", false, -99, -99},
                      IntCase{" \t\n", true, -99, -99},  // white space only: success, output untouched
                      IntCase{"-", false, -99, -99}, IntCase{"- 5", false, -99, -99}, IntCase{" +42 ", true, 42, 42},
                      IntCase{"0X1f", true, 31, 31}, IntCase{"-0x10", true, -16, -16}, IntCase{"0x", true, 0, 0},
                      IntCase{"0xg", true, 0, 0}, IntCase{"09", true, 0, 0}, IntCase{"32768", true, 32768, -32768},
                      IntCase{"65535", true, 65535, -1}, IntCase{"4294967296", true, 0, 0},
                      IntCase{"-2147483649", true, 2147483647, -1}, IntCase{"99999999999999999999", true, -1, -1}));

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Many children and attributes, read in the reverse of name order with
// repeats: the document outgrows its first block of memory, equal names keep
// their order, and of attributes with one name the last one read stays.
TEST(XmlLargeDocument, OrdersManyChildrenAndAttributesByName) {
    std::string text = "<r";
    std::string attributes;
    // Runs from 39 down to 0 with two values per name: a19=39, a19=38, and so on to a0=1, a0=0.
    // The later, even value stays, which leaves 20 attributes.
    for (int i = 40; i-- > 0;) text += " a" + std::to_string(i / 2) + "=" + std::to_string(i);
    text += ">";
    std::string children;
    // Gives 3000 children under 100 names, 30 to a name, with the texts falling from 2999 to 0.
    for (int i = 3000; i-- > 0;)
        text += "<c" + std::to_string(i % 100) + ">" + std::to_string(i) + "</c" + std::to_string(i % 100) + ">";
    text += "</r>";

    CXmlDocument doc(false);
    ASSERT_TRUE(doc.parse(text));
    std::vector<std::string> names;
    for (const auto& attribute : doc.elements().front()->attributes()) {
        names.emplace_back(attribute.name);
        attributes += std::string(attribute.name) + "=" + std::string(attribute.value) + " ";
    }
    ASSERT_EQ(names.size(), 20u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Names sort as bytes, not as numbers, so a10 follows a1 and comes before a2.
    EXPECT_EQ(attributes.substr(0, 20), "a0=0 a1=2 a10=20 a11");

    names.clear();
    for (const CXmlElement* child : doc.elements().front()->children()) {
        if (child->name() == "c7") children += std::string(child->text()) + " ";
        names.emplace_back(child->name());
    }
    ASSERT_EQ(names.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Children named c7 keep their reading order, highest number first: 2907, 2807, 2707.
    EXPECT_EQ(children.substr(0, 15), "2907 2807 2707 ");
    ASSERT_TRUE(doc.findElement("r"));
    ASSERT_TRUE(doc.findElement("c99"));
    // Starts at 1 because findElement has already found the first c99.
    int found = 1;
    while (doc.findNext()) ++found;
    EXPECT_EQ(found, 30);
}

}  // namespace
}  // namespace qv
