// GetAbilityXml for every type from every source: device answers, the local
// file alone, and both merged. Each row's output is compared as a tree with
// a hand-written expected section.
#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ability_query.h"

using namespace abilitytest;
using halvex::test::TempDir;

namespace {

// These are the device types handed to MakeInfo per row. The index file in the fixture archive
// decides which entry each one reaches.
constexpr unsigned kModel = 22;    // MODEL.xml
constexpr unsigned kDefault = 40;  // models/X_DEFAULT.xml
constexpr unsigned kMissing = 50;  // named by the index, not in the archive
constexpr unsigned kBroken = 60;   // not well-formed
constexpr unsigned kBare = 70;     // "DecviceAbility" without sections
constexpr unsigned kFixed = 80;    // a file that keeps its channel elements
constexpr unsigned kUnknown = 99;  // no file in the index

// The markers start with '=' so they cannot clash with a file name in expected/, and the lint
// check tests that first character.
const char kUntouched[] = "=untouched"; // the buffer still holds the answer
const char kAnswer[] = "=answer";       // the answer as a tree
const char kZeroed[] = "=zeroed";       // the whole buffer zero-filled

// A row describes one GetAbilityXml call: the query fields, the return code wanted, how to judge
// the output, the device's analog channel and disk counts, and extra XPath checks given as
// expression and wanted string.
struct Row {
    const char* name;
    uint32_t type;
    uint32_t status;
    unsigned device;
    std::string answer;
    const char* input;
    int code;
    // nullptr skips the tree comparison; with a failing code, the text must then still equal the
    // answer.
    const char* expected; // file in expected/, kUntouched, kAnswer or nullptr
    // The defaults 4 and 2 serve most rows; the row for the default file without channels or disks
    // sets both to 0.
    unsigned analog = 4;
    unsigned disks = 2;
    std::vector<std::pair<const char*, const char*>> xpaths = {};
};

// This is the type 1 device answer that the row "1 mix" merges with MODEL.xml and compares with
// t1_mix.xml.
const std::string kHwAnswer = R"(<BasicCapability><HardwareCapability>
    <AlarmInPortNum>8</AlarmInPortNum><RS232Num>0</RS232Num><USBNum>3</USBNum>
    <VideoInNum>16</VideoInNum><AudioInNum>16</AudioInNum><VideoOutNum>2</VideoOutNum>
    <AnalogChannelNum>16</AnalogChannelNum><IPChannelNum>0</IPChannelNum><HardDiskNum>9</HardDiskNum>
</HardwareCapability><SoftwareCapability>
    <PtzSupport>0</PtzSupport><ScryVersion>0</ScryVersion><MaxLoginNum>64</MaxLoginNum>
    <LocalVout><Type kinds="HDMI,VGA"/></LocalVout>
    <NeedReboot><RestoreConfig>false</RestoreConfig><NetPortChange>false</NetPortChange></NeedReboot>
</SoftwareCapability></BasicCapability>)";

const std::string kCamera20 =
    "<CAMERAPARA version=\"2.0\"><ChannelList><ChannelEntry><ChannelNumber>2</ChannelNumber>"
    "<IrisMode><Range>auto</Range></IrisMode></ChannelEntry></ChannelList></CAMERAPARA>";
// This version 1.0 answer is converted by type 9 into the form held in t9_v10_converted.xml.
const std::string kCamera10 =
    "<CAMERAPARA version=\"1.0\"><IrisMode><Range>auto</Range></IrisMode><GainLevel><Min>0</Min></GainLevel>"
    "<Mirror><Range>close</Range></Mirror></CAMERAPARA>";
const std::string kEncode20 =
    "<AudioVideoCompressInfo version=\"2.0\"><VideoCompressInfo><ChannelList><ChannelEntry>"
    "<ChannelNumber>5</ChannelNumber></ChannelEntry></ChannelList></VideoCompressInfo></AudioVideoCompressInfo>";
// It has two audio entries and two resolutions. Type 3 keeps only audio A1 and frame rate 25, each
// taken from the first entry of its list.
const std::string kEncode20Channels =
    "<AudioVideoCompressInfo version=\"2.0\"><AudioCompressInfo><Audio><ChannelList>"
    "<ChannelEntry><ChannelNumber>1</ChannelNumber><MainAudioEncodeType><Range>A1</Range></MainAudioEncodeType>"
    "</ChannelEntry><ChannelEntry><ChannelNumber>2</ChannelNumber><MainAudioEncodeType><Range>A2</Range>"
    "</MainAudioEncodeType></ChannelEntry></ChannelList></Audio></AudioCompressInfo><VideoCompressInfo><ChannelList>"
    "<ChannelEntry><ChannelNumber>5</ChannelNumber><MainChannel><VideoResolutionList>"
    "<VideoResolutionEntry><Index>1</Index><VideoFrameRate>25</VideoFrameRate></VideoResolutionEntry>"
    "<VideoResolutionEntry><Index>2</Index><VideoFrameRate>12</VideoFrameRate></VideoResolutionEntry>"
    "</VideoResolutionList></MainChannel></ChannelEntry></ChannelList></VideoCompressInfo></AudioVideoCompressInfo>";
// This current-compression answer is used by every type 4 row that has a device answer.
const std::string kCurrent =
    "<CurrentCompressInfo><ChannelNumber>3</ChannelNumber><VideoEncodeType>H265</VideoEncodeType>"
    "<VideoResolution>4CIF</VideoResolution><VideoFrameRate><Range>30</Range></VideoFrameRate>"
    "<VideoBitrate><Min>64</Min><Max>4096</Max></VideoBitrate></CurrentCompressInfo>";

std::vector<Row> Rows()
{
    // The version 1.0 encode answer comes from the fixtures and is converted for type 8 with no
    // local file at all.
    const std::string v10 = Fixture("ENCODE_V10_ANSWER.xml");
    // This builds 150 nested <a> elements inside CAMERAPARA. The row expects xmlType mix with the
    // local channel 1, so nothing of this answer gets merged.
    std::string deep = "<CAMERAPARA version=\"2.0\">";
    for (int i = 0; i < 150; ++i)
        deep += "<a>";
    for (int i = 0; i < 150; ++i)
        deep += "</a>";
    deep += "</CAMERAPARA>";
    // Each row reads: name, type, status, device, answer, input, code, expected, then optionally
    // analog, disks and XPath checks. The rows expect 1003 whenever the index names a file that is
    // absent or not well-formed. They expect 1005 for types 6, 10, 11, 18 and 608 with the answer
    // left in place, and 17 where the input lacks what type 14 or 17 needs. A failed merge
    // zero-fills the buffer where the local file lacks the section (BARE.xml), and leaves the
    // answer where no file is indexed.
    return {
        // Software and hardware.
        {"1 no local file: the answer stands", 1, 0, kUnknown, "<BasicCapability/>", nullptr, 0, kUntouched},
        {"1 local", 1, 23, kModel, "", nullptr, 0, "t1_local.xml"},
        {"1 default without channels or disks", 1, 23, kDefault, "", nullptr, 0, "t1_default_nochan.xml", 0, 0},
        {"1 mix", 1, 0, kModel, kHwAnswer, nullptr, 0, "t1_mix.xml"},
        {"1 mix over an answer of another root", 1, 0, kModel, "<Other/>", nullptr, 0, nullptr, 4, 2,
         {{"string(/BasicCapability/@xmlType)", "mix"}, {"string(//PtzSupport)", "true"}}},
        {"1 file keeping its channels", 1, 23, kFixed, "", nullptr, 0, nullptr, 4, 2,
         {{"string(//VideoInNum)", "16"}, {"string(//HardDiskNum)", "2"}}},
        {"1 file not loadable", 1, 23, kMissing, "", nullptr, 1003, nullptr},
        {"1 broken file", 1, 0, kBroken, "<BasicCapability/>", nullptr, 1003, nullptr},
        {"1 no section, not supported", 1, 23, kBare, "", nullptr, 23, nullptr},
        {"1 no section, answered", 1, 0, kBare, "<BasicCapability/>", nullptr, 1006, kZeroed},
        {"1 no local file, not supported", 1, 23, kUnknown, "", nullptr, 23, nullptr},
        // Network and RAID.
        {"2 short answer unchanged", 2, 0, kModel, "<NetworkSetting>\n  <A> x </A>\n</NetworkSetting>", nullptr, 0,
         kUntouched},
        {"2 empty answer", 2, 0, kModel, "", nullptr, 1004, nullptr},
        {"2 local", 2, 23, kModel, "", nullptr, 0, "t2_local.xml"},
        {"13 default", 13, 23, kDefault, "", "<NetworkSetting/>", 0, nullptr, 4, 2,
         {{"string(/NetworkSetting/@xmlType)", "default"}}},
        {"2 no file, not supported", 2, 23, kUnknown, "", nullptr, 23, nullptr},
        {"2 no file, failed", 2, 7, kUnknown, "", nullptr, 1002, nullptr},
        {"2 failure passed on", 2, 7, kModel, "", nullptr, 7, nullptr},
        {"2 file not loadable", 2, 23, kMissing, "", nullptr, 1003, nullptr},
        {"7 answer stands", 7, 0, kModel, "<RAID><A/></RAID>", nullptr, 0, kUntouched},
        {"7 failure answered locally", 7, 7, kModel, "", nullptr, 0, nullptr, 4, 2,
         {{"string(/RAID/@xmlType)", "local"}, {"string(/RAID/MaxArrayNum)", "4"}}},
        {"7 no file", 7, 23, kUnknown, "", nullptr, 23, nullptr},
        {"7 no section", 7, 9, kBare, "", nullptr, 9, nullptr},
        // Front-end camera parameters.
        {"9 2.0 as sent", 9, 0, kModel, kCamera20, nullptr, 0, kAnswer},
        {"9 1.0 converted", 9, 0, kModel, kCamera10, nullptr, 0, "t9_v10_converted.xml"},
        {"9 other first attribute converted again", 9, 0, kModel,
         "<CAMERAPARA a=\"b\" version=\"2.0\"><IrisMode/></CAMERAPARA>", nullptr, 0, nullptr, 4, 2,
         {{"string(/CAMERAPARA/ChannelList/ChannelEntry/ChannelNumber)", "1"},
          {"count(/CAMERAPARA/ChannelList/ChannelEntry/IrisMode)", "1"}}},
        {"9 local", 9, 23, kModel, "", nullptr, 0, "t9_local.xml"},
        {"9 answer nested too deep: nothing to merge", 9, 0, kModel, deep, nullptr, 0, nullptr, 4, 2,
         {{"string(/CAMERAPARA/@xmlType)", "mix"}, {"string(//ChannelEntry/ChannelNumber)", "1"}}},
        {"9 no file", 9, 23, kUnknown, "", nullptr, 23, nullptr},
        {"9 file not loadable", 9, 23, kMissing, "", nullptr, 1003, nullptr},
        {"9 no section", 9, 23, kBare, "", nullptr, 23, nullptr},
        {"9 merge without a local file", 9, 0, kUnknown, "<X/>", nullptr, 1006, nullptr},
        {"9 merge, local without the section", 9, 0, kBare, "<X/>", nullptr, 1006, kZeroed},
        {"5 from a 2.0 answer", 5, 0, kModel, kCamera20, nullptr, 0, nullptr, 4, 2,
         {{"string(/CAMERAPARA/@version)", "1.0"}, {"string(/CAMERAPARA/@xmlType)", "mix"},
          {"count(/CAMERAPARA/ChannelNumber)", "0"}, {"string(/CAMERAPARA/IrisMode/Range)", "auto"}}},
        {"5 not supported without a file", 5, 23, kUnknown, "", nullptr, 23, nullptr},
        // Encode abilities.
        {"8 2.0 as sent", 8, 0, kModel, kEncode20, nullptr, 0, kAnswer},
        {"8 1.0 converted", 8, 0, kUnknown, v10, nullptr, 0, "t8_v10_converted.xml"},
        {"8 local", 8, 23, kModel, "", nullptr, 0, "t8_local.xml"},
        {"8 default", 8, 23, kDefault, "", nullptr, 0, nullptr, 4, 2,
         {{"string(/AudioVideoCompressInfo/@xmlType)", "default"}}},
        {"8 malformed answer", 8, 0, kModel, "<AudioVideoCompressInfo>", nullptr, 0, "t8_malformed.xml"},
        {"8 answer of another root", 8, 0, kModel, "<Other/>", nullptr, 0, "t8_malformed.xml"},
        {"8 no file", 8, 23, kUnknown, "", nullptr, 23, nullptr},
        {"8 file not loadable", 8, 23, kMissing, "", nullptr, 1003, nullptr},
        {"8 merge without a local file", 8, 0, kUnknown, "<Other/>", nullptr, 1006, nullptr},
        {"3 local", 3, 23, kModel, "", nullptr, 0, "t3_local.xml"},
        {"3 from a 2.0 answer", 3, 0, kModel, kEncode20, nullptr, 0, nullptr, 4, 2,
         {{"string(/AudioVideoCompressInfo/@version)", "1.0"},
          {"string(/AudioVideoCompressInfo/@xmlType)", "mix"},
          {"string(//ChannelEntry/ChannelNumber)", "5"}}},
        {"3 first channel and first frame rate", 3, 0, kUnknown, kEncode20Channels, nullptr, 0, nullptr, 4, 2,
         {{"string(//AudioCompressInfo/AudioEncodeType/Range)", "A1"},
          {"count(//AudioCompressInfo/AudioEncodeType)", "1"},
          {"string(//MainChannel/VideoFrameRate/Range)", "25"},
          {"count(//VideoResolutionEntry/VideoFrameRate)", "0"},
          {"string(//ChannelEntry/ChannelNumber)", "5"}}},
        {"3 no file", 3, 23, kUnknown, "", nullptr, 23, nullptr},
        {"4 mix", 4, 0, kModel, kCurrent, nullptr, 0, "t4_mix.xml"},
        {"4 not supported", 4, 23, kModel, "", nullptr, 23, nullptr},
        {"4 no file", 4, 0, kUnknown, kCurrent, nullptr, 1002, nullptr},
        {"4 file not loadable", 4, 0, kMissing, kCurrent, nullptr, 1003, nullptr},
        {"4 status passed on", 4, 7, kModel, "", nullptr, 7, nullptr},
        {"4 no section", 4, 0, kBare, kCurrent, nullptr, 1006, kZeroed},
        {"8 merge, local without the section", 8, 0, kBare, "<Other/>", nullptr, 1006, kZeroed},
        // Decoder, local.
        {"609 whole local section", 609, 23, kModel, "", nullptr, 0, "t609_local.xml"},
        {"609 requested node", 609, 23, kModel, "", "<DecoderAbility><VoutResource/></DecoderAbility>", 0,
         "t609_node.xml"},
        {"609 request without a child", 609, 23, kModel, "", "<DecoderAbility/>", 23, nullptr},
        {"609 unknown node", 609, 23, kModel, "", "<DecoderAbility><Nope/></DecoderAbility>", 23, nullptr},
        {"609 no file", 609, 23, kUnknown, "", nullptr, 23, nullptr},
        {"609 file not loadable", 609, 23, kMissing, "", nullptr, 1003, nullptr},
        // Video platform without records.
        {"17 no records", 17, 23, kModel, "<X/>", "<VideoPlatformAbility/>", 0, kUntouched},
        {"17 input of another root", 17, 23, kModel, "", "<Other/>", 17, nullptr},
        {"17 decode sub-system", 17, 23, kModel, "", "<VideoPlatformAbility><DecodeSubSystemEntry/></VideoPlatformAbility>",
         23, nullptr},
        // Local-only sections.
        {"12 answered: left alone", 12, 0, kModel, "<UserAbility/>", nullptr, 0, kUntouched},
        {"12 local", 12, 23, kModel, "", nullptr, 0, "t12_local.xml"},
        {"15 default", 15, 23, kDefault, "", nullptr, 0, nullptr, 4, 2,
         {{"string(/JpegCaptureAbility/@xmlType)", "default"}}},
        {"16 local", 16, 23, kModel, "", nullptr, 0, nullptr, 4, 2, {{"string(/SerialAbility/BaudRate/@opt)", "9600"}}},
        {"16 no file", 16, 23, kUnknown, "", nullptr, 23, nullptr},
        {"16 file not loadable", 16, 23, kMissing, "", nullptr, 1003, nullptr},
        {"14 requested channel", 14, 23, kModel, "", "<VideoPicAbility><channelNO>3</channelNO></VideoPicAbility>", 0,
         "t14_channel.xml"},
        {"14 without a channel", 14, 23, kModel, "", "<VideoPicAbility/>", 17, nullptr},
        {"14 without input", 14, 23, kModel, "", nullptr, 17, nullptr},
        // Types not handled.
        {"6", 6, 0, kModel, "<X/>", nullptr, 1005, kUntouched},
        {"10", 10, 23, kModel, "<X/>", nullptr, 1005, kUntouched},
        {"11", 11, 0, kModel, "<X/>", nullptr, 1005, kUntouched},
        {"18", 18, 0, kModel, "<X/>", nullptr, 1005, kUntouched},
        {"608", 608, 0, kModel, "<X/>", nullptr, 1005, kUntouched},
    };
}

} // namespace

TEST(AbilityQuery, EveryTypeFromEverySource)
{
    // python3 builds the archive and xmllint judges the trees. Without either tool the test is
    // skipped, or it fails under CI=true.
    ABILITY_REQUIRE_TOOL("python3");
    ABILITY_REQUIRE_TOOL("xmllint");
    TempDir dir;
    // The archive is loaded once and serves every row.
    UseFixtureArchive(dir.path());
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // Only type, analog channels and disks vary; serial, version and IP fields keep their
        // defaults.
        Device d;
        d.type = row.device;
        d.analog = row.analog;
        d.disks = row.disks;
        // Every query keeps the 64 KiB output buffer and a text answer, since no row sets
        // structFlag.
        Query q;
        q.type = row.type;
        q.status = row.status;
        q.answer = row.answer;
        q.input = row.input;
        const Result r = RunQuery(q, MakeInfo(d));
        EXPECT_EQ(r.code, row.code);
        // A successful row without an expectation is checked only by lint and its XPaths; a
        // failing one must leave the answer readable as it was.
        if (row.expected == nullptr) {
            if (row.code != 0) {
                EXPECT_EQ(r.out, row.answer) << "the buffer changed on a failure";
            }
        } else if (row.expected == std::string(kZeroed)) {
            // Every one of the 65536 bytes must be NUL, including those past the answer that
            // started as 0x7f.
            EXPECT_EQ(std::count(r.buffer.begin(), r.buffer.end(), '\0'), static_cast<long>(r.buffer.size()));
        } else if (row.expected == std::string(kUntouched)) {
            // Only the text up to the first NUL is compared, so bytes after the answer's
            // terminator are not checked.
            EXPECT_EQ(r.out, row.answer);
        } else if (row.expected == std::string(kAnswer)) {
            // A passed-through answer must give the same tree and carry no xmlType on the root.
            // The other rows show merged, local and default sections carrying that attribute.
            EXPECT_EQ(Canonical(r.out), Canonical(row.answer));
            EXPECT_EQ(XPath(r.out, "count(/*/@xmlType)"), "0");
        } else {
            // On a mismatch, the printed output shows what the library produced.
            EXPECT_EQ(Canonical(r.out), Canonical(Expected(row.expected))) << r.out;
        }
        // Lint runs on successful rows whose output the library produced: no expectation, an
        // expected file, or kAnswer. An untouched answer is the row's own text, so it is skipped.
        if (row.code == 0 && (row.expected == nullptr || row.expected[0] != '=' || row.expected == std::string(kAnswer))) {
            // Every printed section is well-formed for a second reader.
            const auto lint = RunCommand({"xmllint", "--noout", "-"}, r.out);
            EXPECT_EQ(lint.exitCode, 0) << lint.output;
        }
        // The XPath checks run whatever the code, and every row that has them expects 0.
        for (const auto& [expr, value] : row.xpaths) // NOLINT
            EXPECT_EQ(XPath(r.out, expr), value) << expr << "\n" << r.out;
    }
}

TEST(AbilityQuery, OutputBufferAndAnswerBounds)
{
    // Only the archive needs python3, because this test compares strings, not trees.
    ABILITY_REQUIRE_TOOL("python3");
    TempDir dir;
    UseFixtureArchive(dir.path());
    Device d;
    Query q;
    q.type = 2;
    // Status 23 with an empty answer yields the local network section, and its length sizes the
    // buffers below.
    q.status = 23;
    const Result full = RunQuery(q, MakeInfo(d));
    ASSERT_EQ(full.code, 0);
    // The length excludes the terminator, so the section needs length + 1 bytes.
    const uint32_t length = static_cast<uint32_t>(full.out.size());

    // One byte too small: 1001, buffer untouched; exactly large enough: 0.
    q.outSize = length;
    const Result small = RunQuery(q, MakeInfo(d));
    EXPECT_EQ(small.code, 1001);
    // (The empty answer left its terminator at the start.)
    EXPECT_EQ(small.buffer[0], '\0');
    // The buffer holds length bytes, and the length - 1 bytes after the first must all still be
    // 0x7f, so the refused call wrote nothing.
    EXPECT_EQ(std::count(small.buffer.begin() + 1, small.buffer.end(), '\x7f'), static_cast<long>(length) - 1);
    q.outSize = length + 1;
    const Result exact = RunQuery(q, MakeInfo(d));
    EXPECT_EQ(exact.code, 0);
    EXPECT_EQ(exact.out, full.out);

    // An answer without a terminator inside its length is read no further.
    const std::string answer(100, 'a');
    // Answer and output share one 200-byte buffer: 100 'a' then 100 'b', with no NUL inside
    // dwAnswerLen.
    std::vector<char> buffer(answer.begin(), answer.end());
    buffer.resize(200, 'b');
    ABILITY_PARAM p;
    p.dwAbilityType = 2;
    p.dwStatus = 0;
    p.pDevAnswer = buffer.data();
    p.pOutBuf = buffer.data();
    p.dwAnswerLen = 100;
    p.dwOutBufSize = 200;
    ASSERT_EQ(GetAbilityXml(MakeInfo(d), &p), 0);
    // The NUL right after the hundredth 'a' shows the answer stopped at dwAnswerLen instead of
    // running into the 'b' bytes.
    EXPECT_EQ(std::string(buffer.data()), answer);

    // Compaction keeps the first 70 characters as they are.
    const std::string first(59, 'x');
    const std::string body = "\n  <A> 1 </A>\n\t<B>2</B>\r\n" + std::string(130, ' ') + "<C/>";
    q = Query{};
    q.type = 2;
    q.answer = first + "\n" + body;
    const Result compacted = RunQuery(q, MakeInfo(d));
    ASSERT_EQ(compacted.code, 0);
    std::string expected = q.answer.substr(0, 70);
    for (char c : q.answer.substr(70)) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            expected.push_back(c);
    }
    EXPECT_EQ(compacted.out, expected);
    // A 70-character answer ends inside the kept prefix, so its trailing space survives and it
    // comes back unchanged.
    q.answer = std::string(69, 'y') + " ";
    EXPECT_EQ(RunQuery(q, MakeInfo(d)).out, q.answer);
}

TEST(AbilityQuery, ConcurrentQueriesWhileTheLogFunctionChanges)
{
    // Only python3 is needed: every query reads the local file, and only the code and output
    // length are checked.
    ABILITY_REQUIRE_TOOL("python3");
    TempDir dir;
    UseFixtureArchive(dir.path());
    // The counter is static so the captureless lambdas can reach it and still convert to plain
    // function pointers with unary +.
    static std::atomic<int> lines{0};
    // The two lambdas have identical bodies but are distinct functions, so each iteration below
    // registers a different pointer.
    auto logA = [](int, const char*) { lines.fetch_add(1); };
    auto logB = [](int, const char*) { lines.fetch_add(1); };
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // Eight threads run six queries each. MakeInfo's record is per thread, so the threads share
    // only the library's state.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failed] {
            const uint32_t types[] = {1, 2, 3, 7, 8, 9, 12, 14, 609};
            for (int i = 0; i < 6; ++i) {
                Device d;
                // Adding i and t alternates the device between the model file and the default
                // file.
                d.type = (i + t) % 2 == 0 ? kModel : kDefault;
                Query q;
                // The same input goes with every type; type 14 needs its channel.
                q.type = types[(i + t) % 9];
                // Status 23 sends every query to the local file alone, so each must return 0 with
                // some output.
                q.status = 23;
                q.input = "<VideoPicAbility><channelNO>2</channelNO></VideoPicAbility>";
                const Result r = RunQuery(q, MakeInfo(d));
                // A shared flag, rather than an EXPECT inside the thread, carries failures back to
                // the main thread.
                if (r.code != 0 || r.out.empty())
                    failed = true;
            }
        });
    }
    // The main thread swaps the log function 200 times while the workers may still be querying.
    for (int i = 0; i < 200; ++i)
        SetAbilityLogFunc(i % 2 == 0 ? +logA : +logB);
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(failed.load());
    // At least one log line must have reached one of the two functions.
    EXPECT_GT(lines.load(), 0);
}
