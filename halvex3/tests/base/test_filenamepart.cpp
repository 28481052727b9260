// Operator-given names as parts of picture and recording file names.
#include "base/filenamepart.h"

#include <gtest/gtest.h>

TEST(FileNamePart, RefusedCharactersAndDotOnlyNames)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Cam 1", "Cam 1"},
        {"Kamera Ü 门", "Kamera Ü 门"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"\x01tab\there\x7f", "_tab_here_"},
        // The controls above ASCII (U+0080 to U+009F) are controls too: a
        // next-line in a device name must not reach a file name.
        {"a\u0085b\u009Fc", "a_b_c"},
        {".", "_"},
        {"..", "_"},
        // Three dots are no folder name here, but file systems that drop
        // trailing dots would leave no name at all.
        {"...", "_"},
        {"a..", "a.."},
        {"../x", ".._x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileComponent(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
