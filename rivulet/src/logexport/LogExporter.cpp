/*
 * Converts a device-log search result, given as XML, into a file: a fixed-width text table, or
 * with format 1 a spreadsheet-readable HTML table through CXlsWriter. Export parses the XML,
 * WriteHeader reads the six column titles and opens the output, each searchMatchItem then becomes
 * one row, and Close finishes whichever output is open. m_format, set in WriteHeader, decides
 * which row writer Export calls, and each failure after the output is opened closes it before -1
 * is returned.
 */
#include "LogExporter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "LastError.h"
#include "Rivulet.h"
#include "TextConvert.h"
#include "lux_init.h"

namespace rivulet {

namespace {

// Entry i of the title, item-name and width tables describes the same column, so all four tables
// keep one order and kColumns entries.
const char* const kTitleNames[CLogExporter::kColumns] = {"laLogTime",    "laLogMajorType",  "laLogMinorType",
                                                         "laLogChannel", "laLogRemoteUser", "laLogRemoteIP"};
const char* const kItemNames[CLogExporter::kColumns] = {"LogTime",   "MajorType", "MinorType",
                                                        "ChannelId", "UserName",  "RemoteAddress"};
const int kTextWidths[CLogExporter::kColumns] = {30, 25, 25, 20, 35, 30};
// Widths for the HTML columns; WriteCol also writes each one times 32, so 200 becomes 6400.
const int kHtmlWidths[CLogExporter::kColumns] = {200, 100, 200, 100, 200, 200};
const int kNumberWidth = 10;
const char kCellPrefix[] =
    "  <td rowspan=1 class=xl20  style='border-bottom:0.5pt solid black;border-top:none;' >\n";

const char* TextOf(const DomNode& node)
{
    const char* text = node.GetText(0);
    // A node with no text gives an empty field instead of a null pointer for the conversion.
    return text ? text : "";
}

void AppendPadded(std::string& line, const std::string& text, int width)
{
    line += text;
    // A field at or past its width gets no padding and is never cut: with width 25, a 30-character
    // field starts the next column five characters late.
    if (text.size() < size_t(width))
        line.append(size_t(width) - text.size(), ' ');
}

// Only a regular file is removed: the output may be a device node.
void DeleteRegularFile(const std::string& path)
{
    // If stat fails, nothing is deleted.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        LUX_DeleteFile(path.c_str());
}

}  // namespace

CLogExporter::~CLogExporter() { Close(); }

int CLogExporter::Export(const char* xml, const char* outFile, int format)
{
    DomResult parsed;
    const DomNode top = DomNode::ParseString(xml, &parsed);
    // An unmatched end tag is only a warning and the document is still read; any other parse error
    // rejects the input before any file is opened.
    if (top.IsEmpty() || (parsed.error != DOM_NO_ERROR && parsed.error != DOM_WARNING_UNMATCHED_END_TAG)) {
        LUX_OutputDebugString("Parse xml failed! Error:%d, line:%d, column:%d\n", parsed.error, parsed.line,
                              parsed.column);
        SetLastError(ONDREL_ERR_LOG_XML);
        return -1;
    }
    const DomNode result = DomFindElement(top, "CMSearchResult");
    if (result.IsEmpty()) {
        SetLastError(ONDREL_ERR_LOG_ELEMENT);
        return -1;
    }
    if (WriteHeader(result, outFile, format) != 0)
        return -1;
    const DomNode list = result.GetChildNode("matchList", 0);
    if (list.IsEmpty()) {
        Close();
        SetLastError(ONDREL_ERR_LOG_ELEMENT);
        return -1;
    }
    // position is the cursor GetChildNode advances, so each call returns the next searchMatchItem;
    // rows count from 1 because 0 and below mark the header.
    int position = 0;
    for (int number = 1;; ++number) {
        const DomNode item = list.GetChildNode("searchMatchItem", &position);
        if (item.IsEmpty())
            break;
        std::string texts[kColumns];
        for (int i = 0; i < kColumns; ++i)
            texts[i] = Utf8ToAnsiText(TextOf(item.GetChildNode(kItemNames[i], 0)));
        // WriteXlsRow always returns 0, so HTML write errors surface only when Close checks the
        // stream.
        const int written = m_format == 1 ? WriteXlsRow(texts, false) : WriteTextRow(m_file, number, texts);
        if (written != 0) {
            Close();
            SetLastError(ONDREL_ERR_FILE_WRITE);
            return -1;
        }
    }
    // A failed close still fails the export, since buffered bytes may not have reached the file.
    if (Close() != 0) {
        SetLastError(ONDREL_ERR_FILE_WRITE);
        return -1;
    }
    return 0;
}

int CLogExporter::WriteHeader(const DomNode& result, const char* outFile, int format)
{
    // All six titles are read before any output is opened, so a missing title leaves no file
    // behind.
    std::string titles[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        const DomNode title = result.GetChildNode(kTitleNames[i], 0);
        if (title.IsEmpty()) {
            SetLastError(ONDREL_ERR_LOG_ELEMENT);
            return -1;
        }
        titles[i] = Utf8ToAnsiText(TextOf(title));
    }
    m_format = format;
    m_path = outFile;
    if (format == 1) {
        if (m_html.Open(outFile) != 0) {
            m_html.Close();
            SetLastError(ONDREL_ERR_FILE_WRITE);
            return -1;
        }
        return WriteXlsRow(titles, true);
    }
    // Truncating means an existing file of that name is overwritten.
    m_file = LUX_OpenFile(outFile, LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0x2000);
    if (m_file == LUX_INVALID_FILE) {
        LUX_OutputDebugString("Open file failed! SysErr:%d\n", errno);
        SetLastError(ONDREL_ERR_FILE_OPEN);
        return -1;
    }
    // On a header failure the half-written file is closed and removed when it is a regular file.
    if (WriteTextRow(m_file, 0, titles) != 0) {
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
        DeleteRegularFile(m_path);
        SetLastError(ONDREL_ERR_FILE_WRITE);
        return -1;
    }
    return 0;
}

int CLogExporter::WriteTextRow(LUX_FILE_T file, int number, const std::string (&texts)[kColumns])
{
    std::string line;
    line.reserve(256);
    // The number is left-aligned in a 10-character field: row 7 gives "7" and nine spaces, the
    // header one space padded alike. A row is at least 10 + 165 characters plus CR LF, within the
    // 256 reserved bytes.
    AppendPadded(line, number <= 0 ? std::string(" ") : std::to_string(number), kNumberWidth);
    for (int i = 0; i < kColumns; ++i)
        AppendPadded(line, texts[i], kTextWidths[i]);
    line += "\r\n";
    uint32_t done = 0;
    // A short write counts as failure, so a row is either written whole or reported.
    if (LUX_WriteFile(file, line.data(), uint32_t(line.size()), &done) != LUX_OK || done != line.size())
        return -1;
    return 0;
}

int CLogExporter::WriteXlsRow(const std::string (&texts)[kColumns], bool header)
{
    if (header) {
        // The col elements go out once, ahead of the title row, and set the column widths of the
        // table.
        for (int width : kHtmlWidths)
            m_html.WriteCol(1, width);
    }
    m_html.BeginRow(18);
    for (const std::string& text : texts)
        m_html.WriteCell(kCellPrefix, text.c_str());
    m_html.EndRow();
    return 0;
}

int CLogExporter::Close()
{
    // Only one output is open at a time; CXlsWriter::Close writes the closing tags and reports any
    // stream error.
    if (m_html.IsOpen())
        return m_html.Close() == 0 ? 0 : -1;
    if (m_file != LUX_INVALID_FILE) {
        const int closed = LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
        return closed == LUX_OK ? 0 : -1;
    }
    return 0;
}

}  // namespace rivulet
