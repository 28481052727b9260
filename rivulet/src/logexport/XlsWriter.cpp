/*
 * Writes an HTML table that spreadsheet programs open as a worksheet. Open creates the file and
 * writes the document start, the fixed head, the body and the table start; WriteCol, BeginRow,
 * WriteCell and EndRow then add columns and rows, and Close writes the end tags and reports
 * whether every byte reached the file. All text, except the two fprintf lines, goes through Write,
 * which turns each LF into CR LF. Write errors are not checked per call: the stream's error flag
 * collects them and Open and Close read it.
 */
#include "XlsWriter.h"

#include <cstring>
#include <string>

namespace rivulet {

// The worksheet head. The two font and style names are GB2312 bytes, as the
// charset the head declares.
const char CXlsWriter::kHead[] =
    "<head>\n"
    "<meta http-equiv=Content-Type content=\"text/html; charset=gb2312\">\n"
    "<meta name=ProgId content=Excel.Sheet>\n"
    "<meta name=Generator content=\"Halvex\">\n"
    "<!--[if gte mso 9]><xml>\n"
    "<o:DocumentProperties>\n"
    "<o:Author></o:Author>\n"
    "<o:LastAuthor></o:LastAuthor>\n"
    "<o:Created></o:Created>\n"
    "<o:LastSaved></o:LastSaved>\n"
    "<o:Company></o:Company>\n"
    "<o:Version></o:Version>\n"
    "</o:DocumentProperties>\n"
    "</xml><![endif]-->\n"
    "<style>\n"
    "<!--table\n"
    "{mso-displayed-decimal-separator:\"\\.\";\n"
    "mso-displayed-thousand-separator:\"\\,\";}\n"
    "@page\n"
    "{margin:1.0in .75in 1.0in .75in;\n"
    "mso-header-margin:.5in;\n"
    "mso-footer-margin:.5in;}\n"
    "tr\n"
    "{mso-height-source:auto;\n"
    "mso-ruby-visibility:none;}\n"
    "col\n"
    "{mso-width-source:auto;\n"
    "mso-ruby-visibility:none;}\n"
    "br\n"
    "{mso-data-placement:same-cell;}\n"
    ".style0\n"
    "{mso-number-format:General;\n"
    "text-align:general;\n"
    "vertical-align:middle;\n"
    "white-space:nowrap;\n"
    "mso-rotate:0;\n"
    "mso-background-source:auto;\n"
    "mso-pattern:auto;\n"
    "color:windowtext;\n"
    "font-size:12.0pt;\n"
    "font-weight:400;\n"
    "font-style:normal;\n"
    "text-decoration:none;\n"
    "font-family:\xCB""\xCE""\xCC""\xE5"";\n"
    "mso-generic-font-family:auto;\n"
    "mso-font-charset:134;\n"
    "border:none;\n"
    "mso-protection:locked visible;\n"
    "mso-style-name:\xB3""\xA3""\xB9""\xE6"";\n"
    "mso-style-id:0;}\n"
    "td\n"
    "{mso-style-parent:style0;\n"
    "padding-top:1px;\n"
    "padding-right:1px;\n"
    "padding-left:1px;\n"
    "mso-ignore:padding;\n"
    "color:windowtext;\n"
    "font-size:12.0pt;\n"
    "font-weight:400;\n"
    "font-style:normal;\n"
    "text-decoration:none;\n"
    "font-family:\xCB""\xCE""\xCC""\xE5"";\n"
    "mso-generic-font-family:auto;\n"
    "mso-font-charset:134;\n"
    "mso-number-format:General;\n"
    "text-align:general;\n"
    "vertical-align:middle;\n"
    "border:none;\n"
    "mso-background-source:auto;\n"
    "mso-pattern:auto;\n"
    "mso-protection:locked visible;\n"
    "white-space:nowrap;\n"
    "mso-rotate:0;}\n"
    ".xl24\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "white-space:normal;}\n"
    ".xl25\n"
    "{mso-style-parent:style0;\n"
    "color:black;\n"
    "font-size:9.0pt;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "background:#CCFFCC;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl26\n"
    "{mso-style-parent:style0;\n"
    "color:black;\n"
    "font-size:9.0pt;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "background:#CCFFFF;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl27\n"
    "{mso-style-parent:style0;\n"
    "color:black;\n"
    "font-size:9.0pt;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "background:#FF99CC;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl28\n"
    "{mso-style-parent:style0;\n"
    "color:black;\n"
    "font-size:9.0pt;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:2.0pt double black;\n"
    "border-left:none;\n"
    "background:#CCFFCC;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl29\n"
    "{mso-style-parent:style0;\n"
    "color:black;\n"
    "font-size:9.0pt;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:2.0pt double black;\n"
    "border-left:none;\n"
    "background:#FFCC99;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl30\n"
    "{mso-style-parent:style0;\n"
    "color:white;\n"
    "font-size:16.0pt;\n"
    "font-weight:700;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:none;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "background:#333399;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl31\n"
    "{mso-style-parent:style0;\n"
    "color:white;\n"
    "font-size:16.0pt;\n"
    "font-weight:700;\n"
    "mso-number-format:\"\\@\";\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "background:#333399;\n"
    "mso-pattern:auto none;\n"
    "white-space:nowrap;\n"
    "mso-text-control:shrinktofit;}\n"
    ".xl32\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "font-weight:700;\n"
    "text-align:center;\n"
    "border-top:.5pt solid black;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:none;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    ".xl33\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "font-weight:700;\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    ".xl34\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "font-weight:700;\n"
    "text-align:center;\n"
    "border-top:.5pt solid black;\n"
    "border-right:none;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    ".xl35\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "font-weight:700;\n"
    "text-align:center;\n"
    "border-top:.5pt solid black;\n"
    "border-right:none;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "white-space:normal;}\n"
    ".xl36\n"
    "{mso-style-parent:style0;\n"
    "font-size:9.0pt;\n"
    "font-weight:700;\n"
    "text-align:center;\n"
    "border-top:.5pt solid black;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:.5pt solid black;\n"
    "border-left:none;\n"
    "white-space:normal;}\n"
    ".xl37\n"
    "{mso-style-parent:style0;\n"
    "font-size:11.0pt;\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:none;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    ".xl38\n"
    "{mso-style-parent:style0;\n"
    "font-size:11.0pt;\n"
    "text-align:center;\n"
    "border-top:.5pt solid black;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:none;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    ".xl39\n"
    "{mso-style-parent:style0;\n"
    "font-size:11.0pt;\n"
    "text-align:center;\n"
    "border-top:none;\n"
    "border-right:.5pt solid windowtext;\n"
    "border-bottom:2.0pt double black;\n"
    "border-left:.5pt solid windowtext;\n"
    "white-space:normal;}\n"
    "ruby\n"
    "{ruby-align:left;}\n"
    "rt\n"
    "{color:windowtext;\n"
    "font-size:9.0pt;\n"
    "font-weight:400;\n"
    "font-style:normal;\n"
    "text-decoration:none;\n"
    "font-family:\xCB""\xCE""\xCC""\xE5"";\n"
    "mso-generic-font-family:auto;\n"
    "mso-font-charset:134;\n"
    "mso-char-type:none;\n"
    "display:none;}\n"
    "-->\n"
    "</style>\n"
    "<!--[if gte mso 9]><xml>\n"
    "<x:ExcelWorkbook>\n"
    "<x:ExcelWorksheets>\n"
    "<x:ExcelWorksheet>\n"
    "<x:Name>Sheet1</x:Name>\n"
    "<x:WorksheetOptions>\n"
    "<x:DefaultRowHeight>285</x:DefaultRowHeight>\n"
    "<x:Selected/>\n"
    "<x:Panes>\n"
    "<x:Pane>\n"
    "<x:Number>3</x:Number>\n"
    "<x:ActiveRow>22</x:ActiveRow>\n"
    "<x:ActiveCol>11</x:ActiveCol>\n"
    "</x:Pane>\n"
    "</x:Panes>\n"
    "<x:ProtectContents>False</x:ProtectContents>\n"
    "<x:ProtectObjects>False</x:ProtectObjects>\n"
    "<x:ProtectScenarios>False</x:ProtectScenarios>\n"
    "</x:WorksheetOptions>\n"
    "</x:ExcelWorksheet>\n"
    "<x:ExcelWorksheet>\n"
    "<x:Name>Sheet2</x:Name>\n"
    "<x:WorksheetOptions>\n"
    "<x:DefaultRowHeight>285</x:DefaultRowHeight>\n"
    "<x:ProtectContents>False</x:ProtectContents>\n"
    "<x:ProtectObjects>False</x:ProtectObjects>\n"
    "<x:ProtectScenarios>False</x:ProtectScenarios>\n"
    "</x:WorksheetOptions>\n"
    "</x:ExcelWorksheet>\n"
    "<x:ExcelWorksheet>\n"
    "<x:Name>Sheet3</x:Name>\n"
    "<x:WorksheetOptions>\n"
    "<x:DefaultRowHeight>285</x:DefaultRowHeight>\n"
    "<x:ProtectContents>False</x:ProtectContents>\n"
    "<x:ProtectObjects>False</x:ProtectObjects>\n"
    "<x:ProtectScenarios>False</x:ProtectScenarios>\n"
    "</x:WorksheetOptions>\n"
    "</x:ExcelWorksheet>\n"
    "</x:ExcelWorksheets>\n"
    "<x:WindowHeight>12690</x:WindowHeight>\n"
    "<x:WindowWidth>18195</x:WindowWidth>\n"
    "<x:WindowTopX>480</x:WindowTopX>\n"
    "<x:WindowTopY>60</x:WindowTopY>\n"
    "<x:ProtectStructure>False</x:ProtectStructure>\n"
    "<x:ProtectWindows>False</x:ProtectWindows>\n"
    "</x:ExcelWorkbook>\n"
    "</xml><![endif]--><!--[if gte mso 9]><xml>\n"
    "<o:shapedefaults v:ext=\"edit\" spidmax=\"1025\"/>\n"
    "</xml><![endif]-->\n"
    "</head>\n"
    ;
// sizeof counts the terminating NUL, hence the -1; Open passes this length to Write so the head is
// written byte for byte without a strlen scan.
const size_t CXlsWriter::kHeadLength = sizeof(CXlsWriter::kHead) - 1;

namespace {

// The root element declares the vml, office and excel namespaces whose o: and x: prefixes the head
// uses.
const char kHtmlStart[] =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\n"
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
    "xmlns=\"http://www.w3.org/TR/REC-html40\">\n";
// Its LF line ends become CR LF as it passes through Write.
const char kBodyStart[] = "\n\n<body link=blue vlink=purple>\n\n";
// The table stays open until Close writes its end tag, so every row written between Open and Close
// lands inside it.
const char kTableStart[] =
    "<table x:str border=0 cellpadding=0 cellspacing=0 width=1296 "
    "style='border-collapse:collapse;table-layout:fixed;width:972pt'>\n";

}  // namespace

// Closing here writes the end tags even when the owner never calls Close; the result is dropped.
CXlsWriter::~CXlsWriter() { Close(); }

int CXlsWriter::Open(const char* name)
{
    // Reopening first finishes the previous document, so one writer never leaves a file without
    // its end tags.
    Close();
    // Binary mode: line ends are written as CR LF explicitly.
    m_file = std::fopen(name, "wb+");
    if (!m_file)
        return 1;
    Write(kHtmlStart);
    Write(kHead, kHeadLength);
    // On 2 the file stays open; the caller's Close then ends and closes it.
    if (std::ferror(m_file))
        return 2;
    // Errors from these two writes are not checked here; they stay in the stream's error flag
    // until Close.
    Write(kBodyStart);
    Write(kTableStart);
    return 0;
}

int CXlsWriter::Close()
{
    // Returning 4 lets a second Close, or one after a failed Open, be told apart from a completed
    // file.
    if (!m_file)
        return 4;
    Write("</table>\n</body>\n</html>\n");
    // The error flag is read before fclose, since the stream cannot be used after it; fclose then
    // flushes, so a full disk can fail there instead.
    const bool failed = std::ferror(m_file) != 0;
    const bool closeFailed = std::fclose(m_file) != 0;
    // The pointer is cleared whatever fclose returns, so the stream is never closed twice.
    m_file = nullptr;
    return (failed || closeFailed) ? 5 : 0;
}

void CXlsWriter::WriteCol(int span, int width)
{
    if (!m_file)
        return;
    (void)span;
    // fprintf bypasses Write, so this line carries its own CR LF. The alternate width is 32 times
    // the width: 100 gives 3200.
    std::fprintf(m_file, " <col width=%d style='mso-width-source:userset;mso-width-alt:%d'>\r\n", width, width * 32);
}

void CXlsWriter::BeginRow(double heightPt)
{
    if (!m_file)
        return;
    // The height is printed with two decimals: 18 becomes "height:18.00pt".
    std::fprintf(m_file, " <tr style='mso-height-source:userset;height:%.2fpt'>\r\n", heightPt);
}

// Write already does nothing without a file, so no check is needed here.
void CXlsWriter::EndRow() { Write(" </tr>\n"); }

void CXlsWriter::WriteCell(const char* prefix, const char* text)
{
    if (!m_file)
        return;
    // The prefix is written as markup, unescaped, and must hold the opening td tag.
    Write(prefix);
    std::string escaped;
    // Each byte is tested on its own; bytes of multi-byte characters never equal these five ASCII
    // marks and pass through unchanged. A null text gives an empty cell, and "a<b" becomes
    // "a&lt;b".
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += *p;
        }
    }
    Write(escaped.data(), escaped.size());
    // Every cell writes its own closing td, so prefix and text never need one.
    Write("</td>\n");
}

// text must be NUL-terminated; the length form takes any bytes.
void CXlsWriter::Write(const char* text) { Write(text, std::strlen(text)); }

void CXlsWriter::Write(const char* text, size_t length)
{
    if (!m_file)
        return;
    // start marks the first byte not yet written, so each LF flushes the run before it and then
    // writes CR LF in its place.
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            std::fwrite(text + start, 1, i - start, m_file);
            std::fwrite("\r\n", 1, 2, m_file);
            start = i + 1;
        }
    }
    // The tail after the last LF is written here: "ab\ncd" goes out as "ab", CR LF, then "cd".
    // fwrite results are not read; a failure sets the stream error flag that Open and Close check.
    std::fwrite(text + start, 1, length - start, m_file);
}

}  // namespace rivulet
