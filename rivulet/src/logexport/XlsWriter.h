// The spreadsheet-readable HTML form of a device-log export: an HTML table
// with the worksheet head spreadsheet programs expect, in GB2312. Lines end
// with CR LF on every platform.
#pragma once

#include <cstddef>
#include <cstdio>

namespace rivulet {

class CXlsWriter {
public:
    // The head template in the file's character set, LF line ends (they
    // become CR LF when written).
    static const char kHead[];
    static const size_t kHeadLength;

    CXlsWriter() = default;
    CXlsWriter(const CXlsWriter&) = delete;
    CXlsWriter& operator=(const CXlsWriter&) = delete;
    ~CXlsWriter();

    // 0 success, 1 the file cannot be created, 2 the head cannot be written.
    int Open(const char* name);
    // 0 closed with every byte written, 4 no file open, 5 a write or the
    // close itself failed (a full disk shows only here when buffered).
    int Close();
    bool IsOpen() const { return m_file != nullptr; }

    // These write nothing when no file is open.
    void WriteCol(int span, int width);
    void BeginRow(double heightPt);
    void EndRow();
    // `text` is written with & < > " ' escaped, so a field is always cell text.
    void WriteCell(const char* prefix, const char* text);

private:
    void Write(const char* text);
    void Write(const char* text, size_t length);

    FILE* m_file = nullptr;
};

}  // namespace rivulet
