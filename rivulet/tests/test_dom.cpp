// The XML reader: the table of edge cases with line and column, agreement
// with python's xml.etree over generated documents, deep nesting, handle
// lifetimes, and random bytes.
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dom.h"
#include "testsupport.h"

using namespace rivulet;

TEST(RivuletDom, EdgeCases)
{
    // line and column are checked only when error is nonzero; on success they must stay untouched.
    struct Case {
        const char* xml;
        int error, line, column;
        const char* top;  // name of the top node; "" the nameless document; null the empty node
    };
    const Case cases[] = {
        {"<a><b>x</b><b>y</b></a>", 0, 0, 0, "a"},
        {"<a>1 &lt; 2 &#65;&#x42;</a>", 0, 0, 0, "a"},
        {"<a>&foo;</a>", 14, 1, 11, nullptr},  // found when the text ends
        {"<a>&#12a;</a>", 14, 1, 12, nullptr},
        {"<a>&#x;</a>", 0, 0, 0, "a"},
        {"<a><b></a>", 1, 1, 11, "a"},
        {"<a></b>", 7, 1, 8, nullptr},
        {"<a>\n  <![CDATA[ <raw> &x; ]]></a>", 0, 0, 0, "a"},
        {"<a><pre>text</pre></a>", 8, 1, 9, nullptr},
        {"<?xml version=\"1.0\"?><r/>", 0, 0, 0, "xml"},
        {"", 0, 0, 0, ""},
        {"<a flag>", 1, 1, 9, "a"},
        {"<a flag", 9, 1, 8, nullptr},
        {"<a x=>", 9, 1, 7, nullptr},
        {"<a =x>", 9, 1, 5, nullptr},
        {"<>", 4, 1, 3, nullptr},
        {"<a></>", 5, 1, 7, nullptr},
        {"</a>", 7, 1, 5, nullptr},
        {"<a>\n\n  <b>\xe4\xb8\xad\xe6\x96\x87</a>", 1, 3, 12, "a"},  // a character counts once
        {"<a><b></c></b></a>", 7, 1, 11, nullptr},  // handed up through a to the top
        {"<a/><b/>", 0, 0, 0, ""},
        {"text only", 0, 0, 0, ""},
        {"<a><!-- <b> --><!DOCTYPE x><Script>if (a<b) x();</Script></a>", 0, 0, 0, "a"},
    };
    for (const auto& c : cases) {
        DomResult r;
        // The -1 presets show whether the parser wrote line and column at all.
        r.line = r.column = -1;
        const DomNode top = DomNode::ParseString(c.xml, &r);
        EXPECT_EQ(r.error, c.error) << c.xml;
        if (c.error != 0) {
            EXPECT_EQ(r.line, c.line) << c.xml;
            EXPECT_EQ(r.column, c.column) << c.xml;
        } else {
            EXPECT_EQ(r.line, -1) << "not written for no error: " << c.xml;
        }
        if (c.top == nullptr) {
            EXPECT_TRUE(top.IsEmpty()) << c.xml;
        } else {
            ASSERT_FALSE(top.IsEmpty()) << c.xml;
            // The nameless document may report a null name, which is mapped to "" to match its
            // entry.
            EXPECT_STREQ(top.GetName() ? top.GetName() : "", c.top) << c.xml;
        }
    }
    DomResult r;
    EXPECT_TRUE(DomNode::ParseString(nullptr, &r).IsEmpty());
    EXPECT_EQ(r.error, 11);
    EXPECT_EQ(r.line, 0);
    EXPECT_STREQ(DomErrorText(14), "Error: Unknown character entity");
}

TEST(RivuletDom, WalkingTheTree)
{
    DomNode a = DomNode::ParseString("<a><b>x</b><b> y  z </b></a>", nullptr);
    // position acts as a cursor: each call finds the next "b" after it and leaves it just past the
    // match. After the last "b" the call returns an empty node.
    int position = 0;
    DomNode b = a.GetChildNode("b", &position);
    EXPECT_STREQ(b.GetText(0), "x");
    EXPECT_EQ(position, 1);
    // Leading and trailing spaces are trimmed from text, but the inner double space is kept.
    EXPECT_STREQ(a.GetChildNode("b", &position).GetText(0), "y  z");
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(a.GetChildNode("b", &position).IsEmpty());
    // With a plain index, the name match ignores case and 1 selects the second match; 2 is past
    // the last.
    EXPECT_STREQ(a.GetChildNode("B", 1).GetText(0), "y  z");
    EXPECT_TRUE(a.GetChildNode("B", 2).IsEmpty());
    EXPECT_EQ(b.GetText(1), nullptr);

    EXPECT_STREQ(DomNode::ParseString("<a>1 &lt; 2 &#65;&#x42;</a>", nullptr).GetText(0), "1 < 2 AB");
    const DomNode c = DomNode::ParseString("<a><![CDATA[ <raw> &x; ]]></a>", nullptr);
    // CDATA is kept apart from ordinary text, verbatim, with its spaces and the unresolved &x;.
    EXPECT_EQ(c.TextCount(), 0);
    ASSERT_EQ(c.ClearCount(), 1);
    EXPECT_STREQ(c.GetClear(0), " <raw> &x; ");

    // The declaration becomes the top node, its pseudo-attributes (in either quote style) become
    // attributes, and the root element becomes its child.
    const DomNode decl = DomNode::ParseString("<?xml version=\"1.0\" encoding='UTF-8'?>\n<r/>", nullptr);
    EXPECT_TRUE(decl.IsDeclaration());
    ASSERT_EQ(decl.AttributeCount(), 2);
    EXPECT_STREQ(decl.AttributeName(0), "version");
    EXPECT_STREQ(decl.AttributeValue(0), "1.0");
    EXPECT_STREQ(decl.AttributeValue(1), "UTF-8");
    EXPECT_STREQ(decl.Child(0).GetName(), "r");
    // The looked-for element is found with and without a declaration.
    EXPECT_STREQ(DomFindElement(decl, "R").GetName(), "r");
    EXPECT_STREQ(DomFindElement(DomNode::ParseString("<r><s/></r>", nullptr), "r").GetName(), "r");
    EXPECT_TRUE(DomFindElement(DomNode(), "r").IsEmpty());

    // An attribute written without a value is listed with a null value.
    const DomNode flag = DomNode::ParseString("<a flag>", nullptr);
    ASSERT_EQ(flag.AttributeCount(), 1);
    EXPECT_STREQ(flag.AttributeName(0), "flag");
    EXPECT_EQ(flag.AttributeValue(0), nullptr);

    // A child handle keeps its child alive after the top has gone.
    DomNode kept;
    {
        DomNode top = DomNode::ParseString("<a><b>inner</b></a>", nullptr);
        // The copied handle alone keeps b readable once top leaves the scope.
        kept = top.Child(0);
    }
    EXPECT_STREQ(kept.GetText(0), "inner");
    EXPECT_STREQ(kept.GetName(), "b");

    // A default-built handle is empty, and every accessor returns zero or null.
    const DomNode empty;
    EXPECT_EQ(empty.ChildCount(), 0);
    EXPECT_EQ(empty.GetName(), nullptr);
    EXPECT_TRUE(empty.GetChildNode("a", 0).IsEmpty());
    EXPECT_EQ(empty.GetText(0), nullptr);
}

TEST(RivuletDom, DeepNestingIsRefused)
{
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<e>";
        for (int i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    };
    DomResult r;
    // 256 levels are accepted and 257 are refused with error 9, however much deeper the input
    // goes.
    EXPECT_FALSE(DomNode::ParseString(nested(256).c_str(), &r).IsEmpty());
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(DomNode::ParseString(nested(257).c_str(), &r).IsEmpty());
    EXPECT_EQ(r.error, 9);
    EXPECT_TRUE(DomNode::ParseString(nested(10000).c_str(), &r).IsEmpty());
    EXPECT_EQ(r.error, 9);
    EXPECT_EQ(r.line, 1);
    // Each "<e>" takes 3 columns, so the 257th starts at 769 and its name sits at 770; 771 is 3 ×
    // 257, showing parsing stops there even at depth 10000.
    EXPECT_EQ(r.column, 3 * 257);  // behind the name of the 257th
}

namespace {

std::string JsonText(const std::string& s)
{
    // Only quote, backslash and newline are escaped, which covers what the generator emits. Other
    // bytes, UTF-8 included, pass through raw, as python's json.dumps with ensure_ascii=False
    // leaves them.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// [name, [[attr, value], ...sorted], [texts], [children]]
std::string Dump(const DomNode& n)
{
    // Attributes are sorted to match python's sorted(); a missing value becomes "". The output has
    // no spaces, matching python's compact separators.
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int i = 0; i < n.AttributeCount(); ++i)
        attrs.emplace_back(n.AttributeName(i), n.AttributeValue(i) ? n.AttributeValue(i) : "");
    std::sort(attrs.begin(), attrs.end());
    std::string s = "[" + JsonText(n.GetName() ? n.GetName() : "") + ",[";
    for (size_t i = 0; i < attrs.size(); ++i)
        s += (i ? "," : "") + std::string("[") + JsonText(attrs[i].first) + "," + JsonText(attrs[i].second) + "]";
    s += "],[";
    for (int i = 0; i < n.TextCount(); ++i)
        s += (i ? "," : "") + JsonText(n.GetText(i));
    s += "],[";
    for (int i = 0; i < n.ChildCount(); ++i)
        s += (i ? "," : "") + Dump(n.Child(i));
    return s + "]]";
}

// Builds random well-formed documents from a seeded mt19937, so one seed always reproduces the
// same sequence of documents.
class Generator {
public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}
    std::string Document()
    {
        // One document in three starts with a declaration.
        std::string s = Pick(3) == 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
        Element(s, 0);
        return s;
    }

private:
    // Returns a value from 0 to n - 1 by reducing the 32-bit output modulo n.
    int Pick(int n) { return int(m_rng() % uint32_t(n)); }
    std::string Name()
    {
        static const char* const kNames[] = {"device", "Item", "matchList", "logID", "a_b", "x1", "Status", "t"};
        return kNames[Pick(8)];
    }
    std::string Words()
    {
        // The words include the five predefined entities, a decimal and a hex character reference,
        // and UTF-8 text, so both parsers must decode them alike. The 16 entries match Pick(16).
        static const char* const kWords[] = {"alpha", "B2", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;",
                                             "&#x7a;", "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "a=b", "x/y",
                                             "1.5", "-", "ok!"};
        std::string s;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i)
            s += (i ? " " : "") + std::string(kWords[Pick(16)]);
        return s;
    }
    void Element(std::string& s, int depth)
    {
        const std::string name = Name();
        s += "<" + name;
        std::vector<std::string> used;
        // Up to two attribute attempts with names k0 to k4. A repeated name is skipped, since XML
        // allows each attribute name once per element and python would reject the document.
        for (int i = Pick(3); i > 0; --i) {
            std::string attr = "k" + std::to_string(Pick(5));
            if (std::find(used.begin(), used.end(), attr) != used.end())
                continue;
            used.push_back(attr);
            const char q = Pick(2) ? '"' : '\'';
            s += " " + attr + "=" + q + Words() + q;
        }
        // One element in five closes itself with no content.
        if (Pick(5) == 0) {
            s += "/>";
            return;
        }
        s += ">";
        const int items = Pick(4);
        // Each item is text or a child element, but children stop at depth 5, where the child
        // choice adds nothing. A newline and indent follow one item in three.
        for (int i = 0; i < items; ++i) {
            if (Pick(2) == 0)
                s += Words();
            else if (depth < 5)
                Element(s, depth + 1);
            if (Pick(3) == 0)
                s += "\n  ";
        }
        s += "</" + name + ">";
    }
    std::mt19937 m_rng;
};

}  // namespace

// The generated cases of a failed run can be run again: the seed is fixed
// unless HALVEX_TEST_SEED names another, and every run prints the one it used.
TEST(RivuletTestSeed, FixedUnlessTheEnvironmentNamesOne)
{
    // The variable's prior state is saved so it can be restored after the cases.
    const char* before = std::getenv("HALVEX_TEST_SEED");
    const std::string saved = before ? before : "";
    // Unset and empty fall back to the default 42, and decimal and 0x hex are read. 4294967295 is
    // the largest value kept; a value past 32 bits, trailing characters or a minus sign also fall
    // back to 42.
    const struct {
        const char* value;
        uint32_t seed;
    } cases[] = {{nullptr, 42}, {"", 42}, {"7", 7}, {"0x10", 16}, {"4294967295", 4294967295u},
                 {"4294967296", 42}, {"12x", 42}, {"-1", 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("HALVEX_TEST_SEED", c.value, 1);
        else
            unsetenv("HALVEX_TEST_SEED");
        // TestSeed prints "<name> seed <n>", which is captured to check the seed actually used.
        testing::internal::CaptureStdout();
        EXPECT_EQ(halvex::test::TestSeed("sample", 42), c.seed);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("sample seed " + std::to_string(c.seed)), std::string::npos) << printed;
    }
    if (before)
        setenv("HALVEX_TEST_SEED", saved.c_str(), 1);
    else
        unsetenv("HALVEX_TEST_SEED");
}

TEST(RivuletDom, AgreesWithPythonOnGeneratedDocuments)
{
    if (!halvex::test::HasProgram("python3"))
        HALVEX_PEER_MISSING("python3");
    halvex::test::TempDir dir;
    // The default seed is used unless HALVEX_TEST_SEED names another.
    Generator gen(halvex::test::TestSeed("document", 20261215));
    const int kCount = 300;
    std::vector<std::string> ours;
    for (int i = 0; i < kCount; ++i) {
        const std::string doc = gen.Document();
        halvex::test::WriteFile(dir.file(std::to_string(i) + ".xml"), doc);
        DomResult r;
        DomNode top = DomNode::ParseString(doc.c_str(), &r);
        ASSERT_EQ(r.error, 0) << doc;
        // When a declaration is present it is the top node, so its child is the root that python's
        // getroot() returns.
        ours.push_back(Dump(top.IsDeclaration() ? top.Child(0) : top));
    }
    // The python dump mirrors Dump. Its texts gather the element's text and every child's tail,
    // stripped, with blank ones dropped, so the reader must trim text and drop whitespace-only
    // runs to agree.
    const std::string script =
        "import sys, json, xml.etree.ElementTree as ET\n"
        "def dump(e):\n"
        "    texts = [t.strip() for t in [e.text] + [c.tail for c in e] if t and t.strip()]\n"
        "    return [e.tag, sorted([k, v] for k, v in e.attrib.items()), texts, [dump(c) for c in e]]\n"
        "for i in range(int(sys.argv[2])):\n"
        "    root = ET.parse('%s/%d.xml' % (sys.argv[1], i)).getroot()\n"
        "    sys.stdout.buffer.write(json.dumps(dump(root), ensure_ascii=False, separators=(',', ':')).encode() + b'\\n')\n";
    const auto r = halvex::test::RunCommand({"python3", "-c", script, dir.path(), std::to_string(kCount)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    // Python prints one line per document in file order, compared with the dump kept at the same
    // index.
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_EQ(ours[size_t(i)], line) << "document " << i << ":\n"
                                         << halvex::test::ReadFile(dir.file(std::to_string(i) + ".xml"));
    }
}

TEST(RivuletDom, RandomBytesAndMutationsFailCleanly)
{
    std::mt19937 rng(halvex::test::TestSeed("fuzz", 20261216));
    const std::string base = "<?xml version=\"1.0\"?><upgradeStatus><upgrading>true</upgrading>"
                             "<percent>42</percent><![CDATA[x]]><!-- c --></upgradeStatus>";
    // sizeof alphabet - 1 leaves out the terminating NUL, so no NUL byte is ever inserted to cut
    // the string short.
    const char alphabet[] = "<>/=?!\"'&#;x[]CDATA- \n\xc3\xe4\xf0\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        // Even rounds mutate the valid base one to four times by inserting, deleting or
        // truncating. Odd rounds build a random string of 0 to 63 characters.
        if (round % 2 == 0) {
            s = base;
            for (int m = 1 + int(rng() % 4); m > 0; --m) {
                // at may equal the size, allowing insertion at the end; erase is guarded for that
                // position.
                const size_t at = rng() % (s.size() + 1);
                switch (rng() % 3) {
                case 0: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                case 1: if (at < s.size()) s.erase(at, 1); break;
                default: s = s.substr(0, at); break;
                }
            }
        } else {
            s.resize(rng() % 64);
            for (auto& c : s)
                c = alphabet[rng() % (sizeof alphabet - 1)];
        }
        DomResult r;
        DomNode top = DomNode::ParseString(s.c_str(), &r);
        // Accepted outcomes are no error, error 1 (which can carry a node), or any other error
        // with an empty top. The lookup that follows walks whatever tree came back.
        ASSERT_TRUE(r.error == 0 || r.error == 1 || top.IsEmpty()) << s;
        ASSERT_GE(r.line, 0);
        (void)DomFindElement(top, "percent").GetText(0);
    }
}
