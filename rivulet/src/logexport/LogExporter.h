// Turns the answer of a device-log search into a file for the user: a
// fixed-width text table, or with format 1 the HTML form of CXlsWriter.
// One blocking call on the caller's thread.
#pragma once

#include <string>

#include "Dom.h"
#include "XlsWriter.h"
#include "lux_file.h"

namespace rivulet {

class CLogExporter {
public:
    static constexpr int kColumns = 6;

    CLogExporter() = default;
    CLogExporter(const CLogExporter&) = delete;
    CLogExporter& operator=(const CLogExporter&) = delete;
    ~CLogExporter();

    // 0 / -1 with the last error set (22 unreadable XML, 23 missing
    // element, 10 output not opened, 11 output not written).
    int Export(const char* xml, const char* outFile, int format);

    int WriteHeader(const DomNode& result, const char* outFile, int format);
    // `number` 0 or less writes the header form. A row is formatted whole:
    // texts longer than their column push the next columns right.
    int WriteTextRow(LUX_FILE_T file, int number, const std::string (&texts)[kColumns]);
    int WriteXlsRow(const std::string (&texts)[kColumns], bool header);
    // 0, or -1 when the output could not be completed.
    int Close();

private:
    LUX_FILE_T m_file = LUX_INVALID_FILE;
    int m_format = 0;
    CXlsWriter m_html;
    std::string m_path;
};

}  // namespace rivulet
