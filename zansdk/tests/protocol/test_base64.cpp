#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "protocol/Base64Lines.h"

namespace {

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 151 + 17);
    return v;
}

std::string EncodeLines(const std::vector<uint8_t>& data)
{
    std::string out(Base64EncodeLinesLength(data.size()), '?');
    const int n = Base64EncodeLines(data.data(), data.size(), out.data(), out.size());
    return n < 0 ? std::string("<fail>") : out.substr(0, size_t(n));
}

const std::vector<size_t> kLengths = {1, 2, 3, 4, 59, 60, 61, 62, 119, 120, 121, 200};

// Python's own base64, with a CR LF after every 80 characters that end a
// complete group; the text is fed through stdin as hex lines.
std::string PythonLines()
{
    std::string input;
    for (size_t n : kLengths)
        input += zantest::Hex(Pattern(n)) + "\n";
    return zantest::Python(
        "import base64, sys\n"
        "for line in sys.stdin.read().split():\n"
        "    data = bytes.fromhex(line)\n"
        "    s = base64.b64encode(data).decode()\n"
        "    out = ''\n"
        "    for i in range(0, len(s), 80):\n"
        "        chunk = s[i:i + 80]\n"
        "        out += chunk\n"
        "        if len(chunk) == 80 and not (i + 80 == len(s) and len(data) % 3):\n"
        "            out += '\\r\\n'\n"
        "    print(out.encode().hex())\n",
        input);
}

} // namespace

TEST(Base64EncodeLines, MatchesPythonWithLineBreaksEvery80Characters)
{
    const std::string expected = PythonLines();
    ASSERT_FALSE(expected.empty()) << "python3 failed";
    std::istringstream lines(expected);
    for (size_t n : kLengths) {
        std::string hex;
        ASSERT_TRUE(std::getline(lines, hex));
        const auto bytes = zantest::Unhex(zantest::Trim(hex));
        EXPECT_EQ(EncodeLines(Pattern(n)), std::string(bytes.begin(), bytes.end())) << n << " bytes";
    }
}

TEST(Base64EncodeLines, LineBreakCountsAndRefusals)
{
    EXPECT_EQ(EncodeLines(Pattern(60)).size(), 82u);   // one full line and its CR LF
    const std::string s61 = EncodeLines(Pattern(61));
    EXPECT_EQ(s61.size(), 86u);
    EXPECT_EQ(s61.substr(80, 2), "\r\n");
    EXPECT_EQ(s61.substr(84), "==");

    char out[8];
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Base64EncodeLines(data, 6, out, 7), -1);   // needs 8
    EXPECT_EQ(Base64EncodeLines(data, 0, out, 8), -1);
    EXPECT_EQ(Base64EncodeLines(nullptr, 6, out, 8), -1);
}

// Python's encodings (76-character lines with LF, as its MIME encoder makes
// them) decode to the original bytes, up to lengths that need several lines.
TEST(Base64Decode, DecodesPythonOutput)
{
    const std::string encoded = zantest::Python(
        "import base64\n"
        "for n in (1, 2, 3, 63, 64, 100, 300):\n"
        "    print(base64.encodebytes(bytes((i * 151 + 17) & 255 for i in range(n))).decode().replace('\\n', '|'))");
    ASSERT_FALSE(encoded.empty());
    std::istringstream lines(encoded);
    for (size_t n : {1u, 2u, 3u, 63u, 64u, 100u, 300u}) {
        std::string text;
        ASSERT_TRUE(std::getline(lines, text));
        for (char& c : text)
            if (c == '|')
                c = '\n';
        std::vector<uint8_t> out(n + 1, 0xCC);
        ASSERT_EQ(Base64Decode(text.c_str(), out.data(), out.size(), text.size()), int(n)) << n;
        EXPECT_EQ(zantest::Hex(out.data(), n), zantest::Hex(Pattern(n)));
        EXPECT_EQ(out[n], 0);   // terminator
    }
}

TEST(Base64Decode, GoodAndBadInputs)
{
    const struct {
        const char* text;
        size_t count;     // characters offered
        size_t outSize;
        int result;
        const char* decoded;
    } cases[] = {
        {"YWJj", 4, 64, 3, "abc"},
        {"YQ==", 4, 64, 1, "a"},
        {"YWI=", 4, 64, 2, "ab"},
        {"YWJj\r\nYQ==", 10, 64, 4, "abca"},    // line breaks between groups are skipped
        {"YWJj", 4, 4, 3, "abc"},               // exactly room for the terminator
        {"YQ==", 20, 64, 1, "a"},               // a zero character ends the text
        {"YWJjZA==", 4, 64, 3, "abc"},          // only `count` characters are read
        {"YWJj", 4, 3, -1, ""},                 // no room for the terminator
        {"YWJjZGVm", 8, 5, -1, ""},             // output would overrun
        {"YWJ", 3, 64, -1, ""},                 // truncated group
        {"YWJjZ", 5, 64, -1, ""},
        {"YW*j", 4, 64, -1, ""},                // outside the alphabet
        {"Y===", 4, 64, -1, ""},
        {"YQ=A", 4, 64, -1, ""},
        {"", 4, 64, 0, ""},
        {"YWJj", 0, 64, -1, ""},                // count 0
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.outSize + 8, 0xCC);   // guard bytes after outSize
        const int r = Base64Decode(c.text, out.data(), c.outSize, c.count);
        EXPECT_EQ(r, c.result) << '"' << c.text << '"';
        if (r >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), size_t(r)), c.decoded);
            EXPECT_EQ(out[size_t(r)], 0);
        }
        for (size_t i = c.outSize; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xCC) << "wrote past outSize for \"" << c.text << '"';
    }
    EXPECT_EQ(Base64Decode(nullptr, nullptr, 4, 4), -1);
}
