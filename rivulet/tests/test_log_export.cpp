// Device-log export: the text table and the HTML worksheet judged by
// python3 (gb2312 codec, html.parser) and xmllint, and the failure results.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LastError.h"
#include "LogExporter.h"
#include "Rivulet.h"
#include "XlsWriter.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

using Row = std::vector<std::string>;

// Title element names in column order; SearchXml pairs titles[i] with kTitleTags[i], so a titles
// row may hold at most six entries.
const char* const kTitleTags[] = {"laLogTime",    "laLogMajorType",  "laLogMinorType",
                                  "laLogChannel", "laLogRemoteUser", "laLogRemoteIP"};
// Item element names in the same column order as the titles; each item row may hold at most six
// fields.
const char* const kItemTags[] = {"LogTime", "MajorType", "MinorType", "ChannelId", "UserName", "RemoteAddress"};

// Escapes only &, < and >, which is enough for element text to parse back unchanged; quotes stay
// as they are because fields only ever land in text content, never in attributes. For example "a &
// b" becomes "a &amp; b".
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A search answer; an item field of "\x01" leaves its element out.
std::string SearchXml(const Row& titles, const std::vector<Row>& items, bool withList = true)
{
    // The answer is declared UTF-8, while both checks decode the exporter's output as gb2312, so
    // the exporter must re-encode every title and field.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CMSearchResult>\n";
    for (size_t i = 0; i < titles.size(); ++i)
        xml += std::string("<") + kTitleTags[i] + ">" + Escape(titles[i]) + "</" + kTitleTags[i] + ">\n";
    // With withList false the matchList element is left out entirely, so the failure cases can
    // tell a missing list from an empty one.
    if (withList) {
        xml += "<matchList>\n";
        for (const Row& item : items) {
            xml += "<searchMatchItem>";
            for (size_t i = 0; i < item.size(); ++i) {
                // The "\x01" sentinel drops the element instead of writing it empty, so the item
                // lacks that field.
                if (item[i] != "\x01")
                    xml += std::string("<") + kItemTags[i] + ">" + Escape(item[i]) + "</" + kItemTags[i] + ">";
            }
            xml += "</searchMatchItem>\n";
        }
        xml += "</matchList>\n";
    }
    return xml + "</CMSearchResult>\n";
}

// Rows as python reads them back: fields split by 0x1f, rows by 0x1e.
std::string Packed(const std::vector<Row>& rows)
{
    std::string out;
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "\x1f" : "") + (row[i] == "\x01" ? std::string() : row[i]);
        // Every row, the last included, ends in 0x1e, which is why the python reader drops the
        // final empty piece of its split.
        out += "\x1e";
    }
    return out;
}

// Prepended to each check script: reads the packed expected file as UTF-8 and returns its rows as
// lists of fields.
const char kPythonRows[] =
    "def rows(path):\n"
    "    data = open(path, 'rb').read().decode('utf-8')\n"
    "    return [r.split('\\x1f') for r in data.split('\\x1e')[:-1]]\n";

// Expects CRLF endings only and one line per expected row. Each line is seven left-aligned,
// space-padded gb2312 fields of 10/30/25/25/20/35/30 bytes, the first being the row number, or a
// space for the title row. %-Ns pads but never cuts, so row 2 starts with "2" and nine spaces, and
// an overlong field pushes the later ones right.
const char kTextCheck[] =
    "import sys\n"
    "expected = rows(sys.argv[2])\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "assert data.endswith(b'\\r\\n'), 'last line end'\n"
    "lines = data.split(b'\\r\\n')[:-1]\n"
    "assert not any(b'\\n' in l or b'\\r' in l for l in lines), 'bare line feed'\n"
    "assert len(lines) == len(expected), (len(lines), len(expected))\n"
    "for n, (line, texts) in enumerate(zip(lines, expected)):\n"
    "    fields = [t.encode('gb2312') for t in [str(n) if n else ' '] + texts]\n"
    "    want = b'%-10s%-30s%-25s%-25s%-20s%-35s%-30s' % tuple(fields)\n"
    "    assert line == want, (line.decode('gb2312'), want.decode('gb2312'))\n"
    "print('OK')\n";

// Expects CRLF endings, a head of fixed byte length, generator and charset meta values, six col
// widths and no script element. The text of each td, after its leading CRLF, must equal the
// expected field once entities are decoded, so markup in a field has to arrive escaped.
const char kHtmlCheck[] =
    "import sys, html.parser\n"
    "expected = rows(sys.argv[2])\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "assert data.endswith(b'\\r\\n') and b'\\n' not in data.replace(b'\\r\\n', b''), 'line ends'\n"
    "head = data[data.index(b'<head>'):data.index(b'</head>\\r\\n') + 9].replace(b'\\r\\n', b'\\n')\n"
    "assert len(head) == 7336 - len('Microsoft Excel 11') + len('Halvex'), len(head)\n"
    "class P(html.parser.HTMLParser):\n"
    "    def __init__(self):\n"
    "        super().__init__(); self.rows = []; self.cell = None; self.tags = set(); self.cols = []; self.meta = {}\n"
    "    def handle_starttag(self, tag, attrs):\n"
    "        self.tags.add(tag); a = dict(attrs)\n"
    "        if tag == 'tr': self.rows.append([])\n"
    "        elif tag == 'td': self.cell = ''\n"
    "        elif tag == 'col': self.cols.append(int(a['width']))\n"
    "        elif tag == 'meta': self.meta[a.get('name') or a.get('http-equiv')] = a['content']\n"
    "    def handle_endtag(self, tag):\n"
    "        if tag == 'td':\n"
    "            assert self.cell.startswith('\\r\\n'), repr(self.cell)\n"
    "            self.rows[-1].append(self.cell[2:]); self.cell = None\n"
    "    def handle_data(self, d):\n"
    "        if self.cell is not None: self.cell += d\n"
    "p = P(); p.feed(data.decode('gb2312')); p.close()\n"
    "assert p.meta['Generator'] == 'Halvex', p.meta\n"
    "assert p.meta['Content-Type'] == 'text/html; charset=gb2312', p.meta\n"
    "assert p.cols == [200, 100, 200, 100, 200, 200], p.cols\n"
    "assert 'script' not in p.tags, p.tags\n"
    "assert p.rows == expected, (p.rows, expected)\n"
    "print('OK')\n";

// Skips through HALVEX_PEER_MISSING when python3 is absent. Otherwise it passes the output as
// argv[1] and the packed expected rows as argv[2], and needs exit code 0 and "OK" in the output.
void CheckWithPython(const char* check, const std::string& file, const std::vector<Row>& rows, TempDir& dir)
{
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3");
    const std::string expected = dir.file("expected.rows");
    WriteFile(expected, Packed(rows));
    const auto r = RunCommand({"python3", "-c", std::string(kPythonRows) + check, file, expected});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
}

// The title row; every export starts with it as row zero, and each text in it must be encodable in
// gb2312 for the checks to pass.
const Row kTitles = {"时间", "主类型", "次类型", "通道号", "远程用户", "远程主机地址"};

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int Export(const std::string& xml, const std::string& out, int format)
{
    // A fresh exporter for each call, so no state carries over from one case to the next.
    CLogExporter exporter;
    return exporter.Export(xml.c_str(), out.c_str(), format);
}

}  // namespace

TEST(RivuletLogExport, HeadTemplateKeepsItsLength)
{
    // The template's length with the neutral generator name.
    EXPECT_EQ(CXlsWriter::kHeadLength, 7336u - std::string("Microsoft Excel 11").size() + 6u);
}

TEST(RivuletLogExport, TextTableHasFixedColumnsInGb2312)
{
    TempDir dir;
    // The fourth row overflows its columns on purpose: the 45-character time exceeds 30 bytes and
    // the 50-character user exceeds 35.
    const std::vector<Row> items = {
        {"2026-12-14 10:00:00", "报警", "移动侦测开始", "1", "admin", "192.168.1.64"},
        {"2026-12-14 10:00:01", "操作", "远程登录", "2", "", "10.0.0.1"},                  // empty user
        {"2026-12-14 10:00:02", "异常", "\x01", "3", "operator", "::1"},                   // no MinorType
        {std::string(45, 't'), "x", "y", "4", std::string(50, 'u'), "fe80::1%eth0"},  // long texts push right
    };
    const std::string out = dir.file("log.txt");
    SetLastError(0);
    // Format 0 selects the text table; a successful export must leave the last error at 0.
    ASSERT_EQ(Export(SearchXml(kTitles, items), out, 0), 0);
    EXPECT_EQ(GetLastError(), 0);
    // Expected rows are the titles followed by the items, matching the numbering where the title
    // row is 0.
    std::vector<Row> rows = {kTitles};
    rows.insert(rows.end(), items.begin(), items.end());
    CheckWithPython(kTextCheck, out, rows, dir);

    // Any format but 1 is the text form.
    for (int format : {2, -7}) {
        const std::string other = dir.file("log" + std::to_string(format) + ".txt");
        ASSERT_EQ(Export(SearchXml(kTitles, items), other, format), 0);
        // Byte equality with the format-0 file shows that 2 and -7 take the text path.
        EXPECT_EQ(ReadFile(other), ReadFile(out)) << format;
    }
}

TEST(RivuletLogExport, HtmlWorksheetCellsComeBackAsText)
{
    TempDir dir;
    // The first row carries markup, quotes and an ampersand that must come back as the same text;
    // the second lacks its channel and has an empty user.
    const std::vector<Row> items = {
        {"2026-12-14 10:00:00", "报警", "</td><td>x", "1", "<script>alert(1)</script>", "a & b \"q\" 'z'"},
        {"2026-12-14 10:00:01", "操作", "远程登录", "\x01", "", "10.0.0.1"},
    };
    const std::string out = dir.file("log.xls");
    ASSERT_EQ(Export(SearchXml(kTitles, items), out, 1), 0);
    std::vector<Row> rows = {kTitles};
    rows.insert(rows.end(), items.begin(), items.end());
    CheckWithPython(kHtmlCheck, out, rows, dir);

    if (!HasProgram("xmllint"))
        HALVEX_PEER_MISSING("xmllint");
    // Checks that the worksheet also parses as HTML without reported errors.
    const auto lint = RunCommand({"xmllint", "--html", "--noout", out});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

TEST(RivuletLogExport, FailuresAndHeaderOnlyResults)
{
    TempDir dir;
    const Row item = {"t", "m", "n", "1", "u", "a"};
    const std::string good = SearchXml(kTitles, {item});
    Row fiveTitles(kTitles.begin(), kTitles.end() - 1);
    struct Case {
        const char* name;
        std::string xml;
        int result, error;
        int headerRows;  // rows in the file afterwards, -1 no file
    };
    // Unreadable XML and a missing title fail before any file exists. A missing matchList fails
    // with 23 but leaves a file holding the title row alone, while an empty list succeeds with
    // that same single row.
    const Case cases[] = {
        {"unreadable", "<CMSearchResult><a></b>", -1, 22, -1},
        {"no result element", "<?xml version=\"1.0\"?><Other><x/></Other>", -1, 23, -1},
        {"missing title", SearchXml(fiveTitles, {item}), -1, 23, -1},
        {"no matchList", SearchXml(kTitles, {}, false), -1, 23, 1},
        {"empty matchList", SearchXml(kTitles, {}), 0, 0, 1},
        {"one item", good, 0, 0, 2},
    };
    for (int format : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format));
            const std::string out = dir.file(std::string(c.name) + std::to_string(format));
            SetLastError(0);
            EXPECT_EQ(Export(c.xml, out, format), c.result);
            EXPECT_EQ(GetLastError(), c.error);
            if (c.headerRows < 0) {
                EXPECT_FALSE(Exists(out));
                continue;
            }
            const std::string text = ReadFile(out);
            size_t rows = 0;
            // Counts "<tr " in HTML or CRLF in text; ++at moves past each hit so that find
            // advances.
            for (size_t at = 0; (at = text.find(format == 1 ? "<tr " : "\r\n", at)) != std::string::npos; ++at)
                ++rows;
            EXPECT_EQ(rows, size_t(c.headerRows));
            if (format == 1) {
                EXPECT_NE(text.find("</html>\r\n"), std::string::npos);  // closed properly
            }
        }
    }

    // A full device: both forms report the lost write, and the device node
    // is left alone.
    for (int format : {0, 1}) {
        SetLastError(0);
        // Opening /dev/full succeeds but every write fails, so each form must notice the failed
        // write itself.
        EXPECT_EQ(Export(good, "/dev/full", format), -1) << format;
        EXPECT_EQ(GetLastError(), ONDREL_ERR_FILE_WRITE) << format;
    }
    EXPECT_TRUE(Exists("/dev/full"));

    // Outputs that cannot be made: 10 for the text form, 11 for the HTML form.
    const std::string missing = dir.file("no/such/dir/log");
    // Cleared only once: the second Export must replace the code that the first one set.
    SetLastError(0);
    EXPECT_EQ(Export(good, missing, 0), -1);
    EXPECT_EQ(GetLastError(), ONDREL_ERR_FILE_OPEN);
    EXPECT_EQ(Export(good, missing, 1), -1);
    EXPECT_EQ(GetLastError(), ONDREL_ERR_FILE_WRITE);
}
