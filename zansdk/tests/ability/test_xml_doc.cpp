// The XML document with a current position and the merge routines built on
// it: positions after every operation, and the printed form.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "XmlDoc.h"
#include "XmlMerge.h"

namespace {

// A freshly parsed document has no current element. IntoElem fails until ResetPos or a search sets
// a position.
CXmlDoc Parse(const char* text)
{
    CXmlDoc doc;
    doc.SetDoc(text);
    return doc;
}

// Compact form of the current element for comparisons.
std::string Compact(const CXmlDoc& doc)
{
    // The loop drops newlines and spaces outside tags, so GetSubDoc's indented output can be
    // compared with one-line expectations. Spaces inside a tag are kept because they separate
    // attributes. For example, "<A>\n    <B x=\"1\"/>\n</A>\n" becomes "<A><B x=\"1\"/></A>".
    // Spaces in element text are dropped as well, which is why the expectations here use texts
    // without spaces.
    std::string text = doc.GetSubDoc();
    std::string out;
    bool inTag = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<')
            inTag = true;
        if (c == '>')
            inTag = false;
        if ((c == '\n' || c == ' ') && !inTag) {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The position is moved to the root before printing, so the whole document is compared wherever an
// operation left it. For that reason the tests check GetTagName before calling this.
std::string Whole(CXmlDoc& doc)
{
    doc.ResetPos();
    return Compact(doc);
}

} // namespace

TEST(AbilityXmlDoc, FindElemWalksForwardAndReturnsToItsStart)
{
    CXmlDoc doc = Parse("<A><C/><B/><D/></A>");
    // From no position a failed search leaves the root as position.
    EXPECT_FALSE(doc.FindElem("Z"));
    EXPECT_EQ(doc.GetTagName(), "A");
    // IntoElem lands on the first child C. FindElem scans forward from there, counting the current
    // element, so it passes B and stops on D.
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_TRUE(doc.FindElem("D"));
    // Elements before the position are never found; the position stays.
    EXPECT_FALSE(doc.FindElem("B"));
    EXPECT_EQ(doc.GetTagName(), "D");
    // The current element itself counts.
    EXPECT_TRUE(doc.FindElem("D"));

    // A document that was never parsed is the empty case: each call fails or returns an empty
    // name.
    CXmlDoc empty;
    EXPECT_FALSE(empty.FindElem("A"));
    EXPECT_EQ(empty.GetTagName(), "");
    EXPECT_FALSE(empty.ResetPos());
}

TEST(AbilityXmlDoc, MovingInAndOut)
{
    // IntoElem skips the comment node and lands on B, the first element child.
    CXmlDoc doc = Parse("<A><!-- note --><B>t</B><C/></A>");
    EXPECT_FALSE(doc.IntoElem()); // no position yet
    ASSERT_TRUE(doc.ResetPos());
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_EQ(doc.GetTagName(), "B");
    EXPECT_EQ(doc.GetData(), "t");
    EXPECT_FALSE(doc.IntoElem()); // B holds only text
    // At the last sibling NextElem fails and leaves the position on C.
    EXPECT_TRUE(doc.NextElem());
    EXPECT_FALSE(doc.NextElem());
    EXPECT_EQ(doc.GetTagName(), "C");
    // Unlike NextElem, PrevNode walks nodes of every kind. From C it reaches B, then the comment,
    // and then fails at the start of A's children.
    EXPECT_TRUE(doc.PrevNode());
    EXPECT_EQ(doc.GetTagName(), "B");
    // The comment before B is a node but no element: no position.
    EXPECT_TRUE(doc.PrevNode());
    EXPECT_EQ(doc.GetTagName(), "");
    EXPECT_FALSE(doc.PrevNode());

    ASSERT_TRUE(doc.ResetPos());
    EXPECT_FALSE(doc.OutOfElem()); // at the root: no position
    EXPECT_EQ(doc.GetTagName(), "");
    EXPECT_TRUE(doc.FindElem("A")); // starts again at the root
}

TEST(AbilityXmlDoc, DataAndAttributes)
{
    CXmlDoc doc = Parse("<A x=\"1\" y=\"2\"><B><C/></B><E/></A>");
    ASSERT_TRUE(doc.ResetPos());
    // GetFirstAttrib returns the value of the first attribute, not its name.
    EXPECT_EQ(doc.GetFirstAttrib(), "1");
    EXPECT_EQ(doc.GetAttrib("y"), "2");
    EXPECT_EQ(doc.GetAttrib("z"), "");
    // SetAttrib overwrites x in place. A new name such as z is appended after the existing
    // attributes, as the printed text shows.
    EXPECT_TRUE(doc.SetAttrib("x", "9"));
    EXPECT_TRUE(doc.SetAttrib("z", "3"));
    ASSERT_TRUE(doc.IntoElem());
    // An element whose first child is an element keeps that child; the text
    // is inserted before it. An element without children gets a text.
    EXPECT_TRUE(doc.SetElemData("B", "t"));
    EXPECT_EQ(doc.GetData(), "t");
    EXPECT_TRUE(doc.SetElemData("E", "e"));
    EXPECT_FALSE(doc.SetElemData("B", "again")); // behind the position
    EXPECT_EQ(Whole(doc), "<A x=\"9\" y=\"2\" z=\"3\"><B>t<C/></B><E>e</E></A>");

    // With no document, the setter fails and each getter returns an empty string.
    CXmlDoc none;
    EXPECT_FALSE(none.SetAttrib("a", "b"));
    EXPECT_EQ(none.GetFirstAttrib(), "");
    EXPECT_EQ(none.GetData(), "");
}

TEST(AbilityXmlDoc, AddingAndRemoving)
{
    // Each case runs one operation on a fresh parse. It then checks the returned flag, the tag
    // name at the resulting position and the whole printed document.
    struct Case {
        const char* name;
        const char* text;
        bool (*op)(CXmlDoc&);
        bool result;
        const char* expected;
        const char* position;
    };
    // An index past the last child still returns true and changes nothing. RemoveChildElem removes
    // only the first match. RemoveElem moves the position to the parent. RemovePrevNode removes
    // the comment and stays on B. RemoveNextElem removes the next element sibling and fails when
    // there is none.
    const Case cases[] = {
        {"AddElem after a root", "<A><B/></A>",
         [](CXmlDoc& d) { return d.AddElem("N") != nullptr; }, true, "<A><B/></A>", "A"},
        {"AddChildElem with empty text", "<A/>",
         [](CXmlDoc& d) { d.ResetPos(); return d.AddChildElem("N", ""); }, true, "<A><N></N></A>", "N"},
        {"RemoveChildElemAt(5) of two", "<A><B/><C/></A>",
         [](CXmlDoc& d) { d.ResetPos(); return d.RemoveChildElemAt(5); }, true, "<A><B/><C/></A>", "A"},
        {"RemoveChildElemAt(0) removes the first", "<A><B/><C/></A>",
         [](CXmlDoc& d) { d.ResetPos(); return d.RemoveChildElemAt(0); }, true, "<A><C/></A>", "A"},
        {"RemoveChildElem", "<A><B/><C/><C x=\"1\"/></A>",
         [](CXmlDoc& d) { d.ResetPos(); return d.RemoveChildElem("C"); }, true, "<A><B/><C x=\"1\"/></A>", "A"},
        {"RemoveChildElem missing", "<A><B/></A>",
         [](CXmlDoc& d) { d.ResetPos(); return d.RemoveChildElem("C"); }, false, "<A><B/></A>", "A"},
        {"RemoveElem goes to the parent", "<A><B/><C/></A>",
         [](CXmlDoc& d) { d.ResetPos(); d.IntoElem(); return d.RemoveElem(); }, true, "<A><C/></A>", "A"},
        {"RemovePrevNode takes a comment", "<A><!--c--><B/></A>",
         [](CXmlDoc& d) { d.ResetPos(); d.IntoElem(); return d.RemovePrevNode(); }, true, "<A><B/></A>", "B"},
        {"RemoveNextElem", "<A><B/><C/><D/></A>",
         [](CXmlDoc& d) { d.ResetPos(); d.IntoElem(); return d.RemoveNextElem(); }, true, "<A><B/><D/></A>", "B"},
        {"RemoveNextElem at the last", "<A><B/></A>",
         [](CXmlDoc& d) { d.ResetPos(); d.IntoElem(); return d.RemoveNextElem(); }, false, "<A><B/></A>", "B"},
    };
    for (const Case& c : cases) {
        CXmlDoc doc = Parse(c.text);
        EXPECT_EQ(c.op(doc), c.result) << c.name;
        EXPECT_EQ(doc.GetTagName(), c.position) << c.name;
        // This case needs its own check because Whole prints only the root A's subtree, so the new
        // top-level sibling N never appears in the compared text.
        if (std::strcmp(c.name, "AddElem after a root") == 0) {
            // Appended as a second top-level node, after the old root.
            tinyxml2::XMLElement* root = doc.Pos();
            // Pos exposes the underlying tinyxml2 element at the current position, here the root
            // A.
            ASSERT_NE(root->NextSiblingElement("N"), nullptr);
        }
        EXPECT_EQ(Whole(doc), c.expected) << c.name;
    }
}

TEST(AbilityXmlDoc, CopiesAndSubDocuments)
{
    CXmlDoc source = Parse("<S><K a=\"1\"><L>x</L></K></S>");
    // The copy starts with its position on the root S.
    CXmlDoc copy(source);
    EXPECT_EQ(copy.GetTagName(), "S");
    source.ResetPos();
    source.IntoElem();
    CXmlDoc target = Parse("<T/>");
    target.ResetPos();
    // AddChildSubDoc copies the source's current element K, with its attribute and children, under
    // the target's position. It then moves the target onto the new K.
    EXPECT_TRUE(target.AddChildSubDoc(source));
    EXPECT_EQ(target.GetTagName(), "K");
    EXPECT_EQ(Whole(target), "<T><K a=\"1\"><L>x</L></K></T>");
    // The copy shares nothing with its source.
    source.RemoveElem();
    EXPECT_EQ(Whole(copy), "<S><K a=\"1\"><L>x</L></K></S>");
}

TEST(AbilityXmlDoc, PrintedFormAndBufferRule)
{
    CXmlDoc doc = Parse("<?xml version=\"1.0\"?><A v=\"2.0\"><B><C>t</C></B><D/></A>");
    // The printed form drops the XML declaration, indents four spaces per level, keeps a text-only
    // element on one line and ends with a newline.
    const std::string expected = "<A v=\"2.0\">\n    <B>\n        <C>t</C>\n    </B>\n    <D/>\n</A>\n";
    char buf[128];
    uint32_t len = 0;
    // GetDoc needs a current element; without one it returns a nonzero code and no text.
    EXPECT_EQ(doc.GetDoc(buf, sizeof(buf), &len), 1006); // no position
    ASSERT_TRUE(doc.ResetPos());
    EXPECT_EQ(doc.GetSubDoc(), expected);

    // Exactly as long as the text: no room for the NUL, buffer untouched.
    std::string small(expected.size(), '#');
    EXPECT_EQ(doc.GetDoc(small.data(), static_cast<uint32_t>(small.size()), &len), 1001);
    EXPECT_EQ(small, std::string(expected.size(), '#'));

    std::memset(buf, '#', sizeof(buf));
    // One byte more than the text is enough. With a text of N bytes and a buffer of N+1, bytes 0
    // to N-1 hold the text and byte N holds the NUL. The reported length is N, and byte N+1 keeps
    // its '#'.
    ASSERT_EQ(doc.GetDoc(buf, static_cast<uint32_t>(expected.size() + 1), &len), 0);
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(buf[expected.size() + 1], '#');
}

TEST(AbilityXmlDoc, MalformedTextsLeaveNoDocument)
{
    // Two hundred nested levels are refused, like the unbalanced tags, plain text, empty string
    // and trailing junk in the list below. Each of them leaves ResetPos false.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    for (const std::string& text : {std::string("<A><B></A>"), std::string("not xml"), std::string(""), deep,
                                    std::string("<A/><B/>junk<")}) {
        CXmlDoc doc;
        doc.SetDoc(text.c_str());
        EXPECT_FALSE(doc.ResetPos()) << text.substr(0, 20);
    }
    // An explicit length reads no further than it says.
    const char unterminated[] = {'<', 'A', '/', '>', '<', 'B'};
    CXmlDoc doc;
    // Length 4 covers exactly "<A/>", so the trailing "<B" is never read and the text parses.
    doc.SetDoc(unterminated, 4);
    EXPECT_TRUE(doc.ResetPos());
}

TEST(AbilityMerge, CopyAndRemoveZero)
{
    struct Case {
        const char* name;
        const char* target;
        const char* source;
        bool (*op)(CXmlDoc&, CXmlDoc&);
        bool result;
        const char* expected;
        const char* position;
    };
    // CopyElemData fails and changes nothing when only the target has the name.
    // CopyElemDataOrRemoveZero removes the target element only for the exact text "0"; "00" and an
    // empty text are copied. MergeChildData and MergeElemData remove the target element when the
    // source lacks it, except an only child. MergeElemData fails when the target lacks it.
    // MergeChildData copies only the named children, here x and z but not y. AddChildIntElem adds
    // nothing for 0 and returns false. After each removal the position moves to a remaining
    // sibling, as the position column shows.
    const Case cases[] = {
        {"copy, only the target has it", "<R><A>1</A></R>", "<R><X>2</X></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return CopyElemData(t, s, "A"); }, false, "<R><A>1</A></R>", "A"},
        {"copy", "<R><A>1</A></R>", "<R><A>2</A></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return CopyElemData(t, s, "A"); }, true, "<R><A>2</A></R>", "A"},
        {"zero removes, position on the first child", "<R><Q/><A>1</A><B/></R>", "<R><A>0</A></R>",
         [](CXmlDoc& t, CXmlDoc& s) { t.NextElem(); return CopyElemDataOrRemoveZero(t, s, "A"); }, true,
         "<R><Q/><B/></R>", "Q"},
        {"00 is copied", "<R><A>1</A></R>", "<R><A>00</A></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return CopyElemDataOrRemoveZero(t, s, "A"); }, true, "<R><A>00</A></R>",
         "A"},
        {"empty text is copied", "<R><A>1</A></R>", "<R><A/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return CopyElemDataOrRemoveZero(t, s, "A"); }, true, "<R><A></A></R>", "A"},
        {"merge children, missing in the source, first of three", "<R><A><x/></A><B/><C/></R>", "<R><Z/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return MergeChildData(t, s, "A", "x"); }, true, "<R><B/><C/></R>", "B"},
        {"merge children, missing, last of three", "<R><A/><B/><C/></R>", "<R><Z/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { t.NextElem(); return MergeChildData(t, s, "C", "x"); }, true,
         "<R><A/><B/></R>", "B"},
        {"merge children, missing, only child stays", "<R><A/></R>", "<R><Z/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return MergeChildData(t, s, "A", "x"); }, true, "<R><A/></R>", "A"},
        {"merge children copies the named children", "<R><A><x>1</x><y>1</y><z>1</z></A></R>",
         "<R><A><x>2</x><y>2</y><z>2</z></A></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return MergeChildData(t, s, "A", "x", "z"); }, true,
         "<R><A><x>2</x><y>1</y><z>2</z></A></R>", "A"},
        {"merge text, missing in the source", "<R><Q/><A>1</A></R>", "<R><Z/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return MergeElemData(t, s, "A"); }, true, "<R><Q/></R>", "Q"},
        {"merge text, missing in the target", "<R><Q/></R>", "<R><A/></R>",
         [](CXmlDoc& t, CXmlDoc& s) { return MergeElemData(t, s, "A"); }, false, "<R><Q/></R>", "Q"},
        {"duplicate twice", "<R><E><n>1</n></E></R>", "<R/>",
         [](CXmlDoc& t, CXmlDoc&) { return DuplicateElem(t, "E") && DuplicateElem(t, "E"); }, true,
         "<R><E><n>1</n></E><E><n>1</n></E><E><n>1</n></E></R>", "E"},
        {"int element 0 adds nothing", "<R><Q/></R>", "<R/>",
         [](CXmlDoc& t, CXmlDoc&) { t.OutOfElem(); t.ResetPos(); return AddChildIntElem(t, "N", 0); }, false,
         "<R><Q/></R>", "R"},
        {"int element -5", "<R><Q/></R>", "<R/>",
         [](CXmlDoc& t, CXmlDoc&) { t.ResetPos(); return AddChildIntElem(t, "N", -5); }, true,
         "<R><Q/><N>-5</N></R>", "R"},
    };
    for (const Case& c : cases) {
        CXmlDoc target = Parse(c.target);
        CXmlDoc source = Parse(c.source);
        // The merge routines search forward from the current positions, so each case starts both
        // documents on the first child of their root.
        ASSERT_TRUE(target.ResetPos() && target.IntoElem()) << c.name;
        source.ResetPos();
        source.IntoElem();
        EXPECT_EQ(c.op(target, source), c.result) << c.name;
        EXPECT_EQ(target.GetTagName(), c.position) << c.name;
        EXPECT_EQ(Whole(target), c.expected) << c.name;
    }
}

TEST(AbilityMerge, ListOrderDecidesWhatIsSeen)
{
    // A name behind the last one found is not seen and keeps its value.
    CXmlDoc target = Parse("<R><Mirror>L</Mirror><IrisMode>L</IrisMode></R>");
    CXmlDoc source = Parse("<R><IrisMode>D</IrisMode><Mirror>D</Mirror></R>");
    target.ResetPos();
    target.IntoElem();
    source.ResetPos();
    source.IntoElem();
    // The target's IrisMode comes after its Mirror, so finding it moves the target position past
    // Mirror. The next search in the target then fails, even though the source still holds Mirror.
    EXPECT_TRUE(CopyElemData(target, source, "IrisMode"));
    EXPECT_FALSE(CopyElemData(target, source, "Mirror"));
    EXPECT_EQ(Whole(target), "<R><Mirror>L</Mirror><IrisMode>D</IrisMode></R>");
}
