/*
 * Tests cover the text helpers: integer parsing compared case by case with `strtol`, integer
 * formatting, comparison, copying and searching with null arguments, code-page conversion checked
 * against Python's GBK encoder, and a bounded copy between fixed-size fields. The code page set
 * with `LUX_SetAnsiCodePage` affects every later conversion, so the conversion test ends by
 * returning to pass-through.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lux_text.h"
#include "testsupport.h"

using halvex::test::RunCommand;

TEST(LuxText, StrToInt32AgainstStrtolAndClamps)
{
    struct Case {
        const char* text;
        int base;
    } cases[] = {
        {" -0x1A", 0}, {"12a", 10}, {"0x1A", 16}, {"017", 0}, {"0", 0}, {"+42", 10}, {"\t\n 7", 10},
        {"ff", 16}, {"FF", 16}, {"0x", 0}, {"0xg", 16}, {"101", 2}, {"29", 8}, {"z", 10}, {"", 10},
        {"-", 10}, {"  ", 0}, {"-2147483648", 10}, {"2147483647", 10}, {"7fffffff", 16}, {"0009", 10},
    };
    // Each case must match `strtol` in both the value and the end pointer. For example, "29" in
    // base 8 stops after "2" and gives 2, and "0x" in base 0 gives 0 with the end just past the
    // "0".
    for (const auto& c : cases) {
        char* ours = nullptr;
        char* ref = nullptr;
        const long expect = std::strtol(c.text, &ref, c.base);
        const int32_t got = LUX_StrToInt32(c.text, &ours, c.base);
        EXPECT_EQ(got, expect) << '"' << c.text << "\" base " << c.base;
        EXPECT_EQ(ours - c.text, ref - c.text) << '"' << c.text << "\" base " << c.base;
    }

    char* end = nullptr;
    const char* t = " -0x1A";
    EXPECT_EQ(LUX_StrToInt32(t, &end, 0), -26);
    EXPECT_EQ(*end, '\0');
    const char* over = "2147483648";
    // Overflow clamps to `INT32_MAX` but still consumes every digit: all 10 here.
    EXPECT_EQ(LUX_StrToInt32(over, &end, 10), INT32_MAX);
    EXPECT_EQ(end, over + 10) << "all digits consumed";
    EXPECT_EQ(LUX_StrToInt32("-2147483649", nullptr, 10), INT32_MIN);
    EXPECT_EQ(LUX_StrToInt32("99999999999999999999999", nullptr, 10), INT32_MAX);
    EXPECT_EQ(LUX_AToI32("123xyz"), 123);

    // Bases outside 0 and 2-16 give 0 with the end at the start.
    for (int base : {1, 17, 36, -1}) {
        const char* s = "11";
        end = nullptr;
        EXPECT_EQ(LUX_StrToInt32(s, &end, base), 0) << base;
        EXPECT_EQ(end, s) << base;
    }
    EXPECT_EQ(LUX_StrToInt32(nullptr, &end, 10), 0);
    EXPECT_EQ(end, nullptr);
}

TEST(LuxText, StrToInt64RangeAndOverflow)
{
    EXPECT_EQ(LUX_StrToInt64("9223372036854775807", nullptr, 10), INT64_MAX);
    EXPECT_EQ(LUX_StrToInt64("-9223372036854775808", nullptr, 10), INT64_MIN);
    // Unlike the 32-bit parser, overflow gives -1 here instead of clamping.
    EXPECT_EQ(LUX_StrToInt64("9223372036854775808", nullptr, 10), -1);
    EXPECT_EQ(LUX_StrToInt64("-9223372036854775809", nullptr, 10), -1);
    EXPECT_EQ(LUX_StrToInt64("0x7fffffffffffffff", nullptr, 0), INT64_MAX);
    EXPECT_EQ(LUX_AToI64("-5000000000"), -5000000000LL);
    EXPECT_EQ(LUX_AToI64(nullptr), 0);
}

TEST(LuxText, ItoaAndLtoa)
{
    struct {
        int32_t value;
        int base;
        const char* text;
    } cases[] = {
        {-255, 10, "-255"}, {255, 16, "ff"}, {0, 10, "0"}, {INT32_MIN, 10, "-2147483648"},
        {INT32_MAX, 36, "zik0zj"}, {5, 2, "101"}, {-1, 16, "ffffffff"},
    };
    char buf[40];
    for (auto& c : cases) {
        EXPECT_EQ(LUX_Itoa(buf, c.value, c.base), buf);
        EXPECT_STREQ(buf, c.text) << c.value << " base " << c.base;
    }
    // Bases 1 and 37 are rejected, bounding the accepted range at 2 to 36.
    EXPECT_EQ(LUX_Itoa(buf, 1, 1), nullptr);
    EXPECT_EQ(LUX_Itoa(buf, 1, 37), nullptr);
    EXPECT_EQ(LUX_Itoa(nullptr, 1, 10), nullptr);
    char wide[70];
    ASSERT_NE(LUX_Ltoa(wide, INT64_MIN, 10), nullptr);
    EXPECT_STREQ(wide, "-9223372036854775808");
    // -1 in base 2 is the full 64-bit pattern, 64 ones.
    ASSERT_NE(LUX_Ltoa(wide, -1, 2), nullptr);
    EXPECT_EQ(std::string(wide), std::string(64, '1'));
}

TEST(LuxText, CompareCopyAndSearch)
{
    EXPECT_GT(LUX_Strcmp("\xff", "a"), 0) << "bytes compare unsigned";
    EXPECT_EQ(LUX_Strcmp("abc", "abc"), 0);
    // The result is -1 itself, not just some negative number.
    EXPECT_EQ(LUX_Strcmp("abc", "abd"), -1);
    EXPECT_EQ(LUX_Strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(LUX_Strcasecmp("HeLLo", "hello"), 0);
    EXPECT_EQ(LUX_Strncasecmp("abcD", "ABCe", 4), 'D' - 'E');
    // A null string sorts before any text, and two nulls are equal.
    EXPECT_LT(LUX_Strcmp(nullptr, "a"), 0);
    EXPECT_GT(LUX_Strcasecmp("a", nullptr), 0);
    EXPECT_EQ(LUX_Strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(LUX_Memcmp("ab", "ac", 2), -1);
    EXPECT_EQ(LUX_Memcmp("ac", "ab", 2), 1);
    EXPECT_EQ(LUX_Stricmp("X", "x"), 0);

    char dst[8];
    memset(dst, 'z', sizeof dst);
    EXPECT_EQ(LUX_Strncpy(dst, "ab", 6), dst);
    // The copy stops at n = 6, so bytes 6 and 7 keep their 'z'.
    EXPECT_EQ(std::string(dst, 8), std::string("ab\0\0\0\0zz", 8)) << "zero-filled to n";
    memset(dst, 'z', sizeof dst);
    LUX_Strncpy(dst, "abcdefgh", 4);
    EXPECT_EQ(std::string(dst, 5), "abcdz") << "no terminating zero when the source is as long as n";
    EXPECT_EQ(LUX_Strcpy(nullptr, "a"), nullptr);
    EXPECT_EQ(LUX_Strcpy(dst, nullptr), nullptr);

    // The copy is released with `free`; with n = 3, only "abc" is duplicated.
    std::unique_ptr<char, decltype(&free)> d(LUX_Strndup("abcdef", 3), &free);
    EXPECT_STREQ(d.get(), "abc");
    EXPECT_EQ(LUX_Strdup(nullptr), nullptr);

    const char* text = "hello world";
    EXPECT_EQ(LUX_Strchr(text, 'o'), text + 4);
    // Differs from `strchr`, which would return the terminator's address.
    EXPECT_EQ(LUX_Strchr(text, '\0'), nullptr) << "never the terminating zero";
    EXPECT_EQ(LUX_Strrchr(text, 'o'), text + 7);
    // 'w' is at offset 6, outside the first 5 bytes searched.
    EXPECT_EQ(LUX_Memchr(text, 'w', 5), nullptr);
    EXPECT_EQ(LUX_Memchr(text, 'w', 11), text + 6);
    EXPECT_EQ(LUX_Strstr(text, "wor"), text + 6);
    EXPECT_EQ(LUX_Strcasestr(text, "WORLD"), text + 6);
    EXPECT_EQ(LUX_Strcasestr(text, ""), text);
    EXPECT_EQ(LUX_Strcasestr(text, "xyz"), nullptr);
    // Only the first n = 3 bytes of the pattern, "wor", are matched.
    EXPECT_EQ(LUX_Strnstr(text, "worxx", 3), text + 6);
    EXPECT_EQ(LUX_Strnstr("wo", "wor", 3), nullptr) << "text shorter than n";
    for (auto* p : {LUX_Strstr(nullptr, "a"), LUX_Strnstr("a", nullptr, 1), LUX_Strcasestr(nullptr, "a"),
                    LUX_Strchr(nullptr, 'a')})
        EXPECT_EQ(p, nullptr);
}

TEST(LuxText, StrnstrNeverReadsPastAShortPattern)
{
    // A pattern of 3 bytes in a buffer of exactly 4 with n far larger: the
    // address sanitizer catches any read past the pattern's zero.
    std::unique_ptr<char[]> pattern(new char[4]);
    // The copy includes the terminator, filling all 4 bytes exactly.
    memcpy(pattern.get(), "lo ", 4);
    const char* text = "hello world";
    EXPECT_EQ(LUX_Strnstr(text, pattern.get(), 1000), text + 3);
    // An empty pattern matches at the start of the text.
    EXPECT_EQ(LUX_Strnstr(text, "", 5), text);
}

TEST(LuxText, CodePageConversionAgainstPython)
{
    // The default C locale passes text through.
    EXPECT_EQ(LUX_AnsiToUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(LUX_AnsiToUtf8(nullptr), "");
    EXPECT_EQ(LUX_Utf8ToAnsi(nullptr), "");

    const std::string utf8 = "\xe9\x80\x9a\xe9\x81\x93\xe4\xb8\x80 channel 1"; // "通道一 channel 1"
    // Python turns the argument back into its original bytes with surrogateescape and writes the
    // GBK encoding, which becomes the expected output.
    auto r = RunCommand({"python3", "-c",
                         "import sys; sys.stdout.buffer.write(sys.argv[1].encode('utf-8', 'surrogateescape')"
                         ".decode('utf-8').encode('gbk'))",
                         utf8});
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(LUX_SetAnsiCodePage("GBK"), 0);
    EXPECT_EQ(LUX_Utf8ToAnsi(utf8.c_str()), r.output);
    EXPECT_EQ(LUX_AnsiToUtf8(r.output.c_str()), utf8);

    // Broken input becomes '?' and the rest still converts; long text too.
    EXPECT_EQ(LUX_Utf8ToAnsi("a\xff" "b"), "a?b");
    EXPECT_EQ(LUX_AnsiToUtf8("x\x81"), "x?") << "a cut-off double-byte character";
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += utf8;
    const std::string gbk = LUX_Utf8ToAnsi(big.c_str());
    // 20000 copies exercise long input; the output must be exactly 20000 times one copy's GBK
    // length.
    EXPECT_EQ(gbk.size(), r.output.size() * 20000);
    EXPECT_EQ(LUX_AnsiToUtf8(gbk.c_str()), big);

    ASSERT_EQ(LUX_SetAnsiCodePage("ISO-8859-1"), 0);
    EXPECT_EQ(LUX_AnsiToUtf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(LUX_Utf8ToAnsi("\xe9\x80\x9a"), "?") << "not representable";

    EXPECT_EQ(LUX_SetAnsiCodePage("NO-SUCH-CODEPAGE"), -1);
    // A null code page succeeds and restores pass-through, which the next line checks.
    EXPECT_EQ(LUX_SetAnsiCodePage(nullptr), 0);
    EXPECT_EQ(LUX_Utf8ToAnsi("caf\xc3\xa9"), "caf\xc3\xa9") << "back to pass-through";
}

// Fixed-size text fields of device records: a field need not be terminated,
// the copy never reads or writes past either field, and what follows the
// text in the destination is zero (never bytes that stood after the source's
// terminator, nor what the destination held before).
TEST(LuxText, CopyTextFieldBoundsBothFieldsAndZeroFills)
{
    // `from` is the whole source field, which may hold no zero. `copied` is the number of text
    // bytes the function reports.
    struct Case {
        const char* name;
        std::string from; // the whole source field, bytes past a zero included
        size_t toSize;
        std::string expect; // the 8-byte destination afterwards
        size_t copied;
    } cases[] = {
        {"short text", std::string("ab\0", 3), 8, std::string("ab\0\0\0\0\0\0", 8), 2},
        {"bytes past the terminator are not copied", std::string("ab\0XYZ", 6), 8, std::string("ab\0\0\0\0\0\0", 8), 2},
        {"unterminated source field", "abcd", 8, std::string("abcd\0\0\0\0", 8), 4},
        {"full destination keeps no terminator", "abcdefghij", 8, "abcdefgh", 8},
        {"one byte less keeps room for a terminator", "abcdefghij", 7, std::string("abcdefg\x7f", 8), 7},
        {"empty text clears the field", std::string("\0ab", 3), 8, std::string(8, '\0'), 0},
    };
    for (const Case& c : cases) {
        // Bytes added past the field's end catch any read beyond the given source size.
        std::string from = c.from + "!!!!"; // beyond the field: must never be read into the copy
        char to[8];
        // 0x7f marks every byte the copy did not touch.
        std::memset(to, 0x7f, sizeof to);
        EXPECT_EQ(LUX_CopyTextField(to, c.toSize, from.data(), c.from.size()), c.copied) << c.name;
        EXPECT_EQ(std::string(to, sizeof to), c.expect) << c.name;
    }
    char to[4] = {'x', 'x', 'x', 'x'};
    // A null source still zero-fills the destination and reports 0 bytes copied.
    EXPECT_EQ(LUX_CopyTextField(to, sizeof to, nullptr, 4), 0u);
    EXPECT_EQ(std::string(to, 4), std::string(4, '\0')) << "a null source clears the field";
    EXPECT_EQ(LUX_CopyTextField(nullptr, 4, "ab", 2), 0u);
}
