// Binary device records turned into sections: compression abilities per
// channel, the decoder and the video platform. The records are written byte
// by byte at their documented offsets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AbilityInternal.h"
#include "ability_query.h"

using namespace abilitytest;
using halvex::test::TempDir;

namespace {

// Builds binary records byte by byte and checks the XML each converter makes. CompressRecord lays
// out one compression-ability record, Channel fills it with a typical set of entries, and Convert
// runs CompressAbilityToXml over concatenated records with the device info from MakeInfo.
// DecoderRecord and PlatformRecord produce whole answers that RunQuery handles as types 609 and
// 17. The last test merges compression records into the local template from the fixture archive.
// Results are checked with XPath or compared with expected files through Canonical.
constexpr size_t kRecord = 160232;
// Entry i starts at 8 + 13352*i; twelve entries end at 8 + 12*13352 = 160232, the whole record.
constexpr size_t kEntry = 13352;

// One node, written at entry offset 40 + 52*j: a 32-bit index, then up to 32 name bytes from
// offset 4.
struct NodeSpec {
    int32_t index;
    std::string name;
};

// One compression-ability record: entries of (type, nodes) at 8 + 13352*i.
std::string CompressRecord(const std::vector<std::pair<uint32_t, std::vector<NodeSpec>>>& entries,
                           uint32_t forcedCount = 0)
{
    // Zero-filled, so unset fields and unused name bytes read as zero.
    std::string r(kRecord, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    // Offset 0 holds the record size, offset 4 the entry count.
    Put<uint32_t>(p, 0, static_cast<uint32_t>(kRecord));
    Put<uint32_t>(p, 4, static_cast<uint32_t>(entries.size()));
    // Unused entries carry a type no reader handles.
    for (size_t i = 0; i < 12; ++i)
        Put<uint32_t>(p, 8 + kEntry * i, 99);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = p + 8 + kEntry * i;
        Put<uint32_t>(e, 0, entries[i].first);
        // Offset 36 is the node count. A nonzero forcedCount replaces it, letting a row claim 300
        // nodes while only 256 are written.
        Put<uint32_t>(e, 36, forcedCount != 0 ? forcedCount : static_cast<uint32_t>(entries[i].second.size()));
        for (size_t j = 0; j < entries[i].second.size(); ++j) {
            // 256 nodes fill 40 + 256*52 = 13352 bytes, exactly one entry; the edge test expects a
            // count of 300 to give 256 resolution entries.
            uint8_t* node = e + 40 + 52 * j;
            Put<int32_t>(node, 0, entries[i].second[j].index);
            // Names are cut at 32 bytes; a 32-byte name leaves no terminator in its field.
            std::memcpy(node + 4, entries[i].second[j].name.data(), std::min<size_t>(32, entries[i].second[j].name.size()));
        }
    }
    return r;
}

// Builds one channel record. Type 0 names the main and sub streams, type 1 holds the main
// resolution mainName, type 4 holds frame rates "1" and frameRate (also used as that node's
// index), and type 6 holds bit rates ending in a self-defined node with index -1.
std::string Channel(const std::string& frameRate, const std::string& mainName)
{
    return CompressRecord({
        {0, {{0, "Main Stream"}, {1, "Sub Stream"}}},
        {1, {{1, mainName}, {3, "QCIF"}}},
        {2, {{1, "CIF-S"}}},
        {3, {{1, "EVENT-ONLY"}}},
        {4, {{1, "1"}, {std::stoi(frameRate), frameRate}}},
        {6, {{0, "128K"}, {1, "256K"}, {2, "16384K"}, {-1, "SelfDef"}}},
    });
}

// A null input becomes an empty string; the first test uses that to have the channel list expanded
// from the device info.
std::string Convert(const std::string& records, const char* input, const Device& d)
{
    CXmlDoc doc;
    ability::CompressAbilityToXml(doc, reinterpret_cast<const uint8_t*>(records.data()),
                                  static_cast<uint32_t>(records.size()), input != nullptr ? input : "", MakeInfo(d));
    return doc.GetSubDoc();
}

} // namespace

TEST(AbilityRecords, CompressionChannelsFollowTheExpandedList)
{
    ABILITY_REQUIRE_TOOL("xmllint");
    Device d;
    d.analog = 4;
    d.firstAnalog = 1;
    d.ipCount = 8;
    d.firstIp = 33;
    // Analog channels 1 to 4 plus IP channels from 33 with enabled positions 0 and 2 give the
    // expanded list 1,2,3,4,33,35.
    d.enabled = {0, 2};
    std::string records;
    for (int k = 0; k < 6; ++k)
        records += Channel("25", "R" + std::to_string(k));
    const std::string xml = Convert(records, nullptr, d);
    EXPECT_EQ(XPath(xml, "string(/AudioVideoCompressInfo/@version)"), "2.0");
    std::string numbers;
    std::string names;
    for (int k = 1; k <= 6; ++k) {
        const std::string entry = "/AudioVideoCompressInfo/VideoCompressInfo/ChannelList/ChannelEntry[" +
                                  std::to_string(k) + "]";
        numbers += XPath(xml, "string(" + entry + "/ChannelNumber)") + " ";
        names += XPath(xml, "string(" + entry + "/MainChannel/VideoResolutionList/VideoResolutionEntry[1]/Name)") + " ";
    }
    EXPECT_EQ(numbers, "1 2 3 4 33 35 ");
    EXPECT_EQ(names, "R0 R1 R2 R3 R4 R5 ");
    // Min and max from the self-defined bit-rate list, in every entry.
    EXPECT_EQ(XPath(xml, "count(//VideoBitrate[Min='128' and Max='16384'])"), "18");
    // The frame-rate nodes' names are joined in order: "1" and "25".
    EXPECT_EQ(XPath(xml, "string(//VideoResolutionEntry/VideoFrameRate)"), "1,25");
    // Only main and sub streams named: no EventChannel; "Index" written so.
    EXPECT_EQ(XPath(xml, "count(//EventChannel)"), "0");
    EXPECT_EQ(XPath(xml, "string(//SubChannelEntry/Index)"), "1");

    // An explicit list is used as it stands; fewer records than tokens stop
    // the walk at the last record the answer holds.
    const std::string two = Convert(records.substr(0, 2 * kRecord),
                                    "<AudioVideoCompressInfo><VideoChannelNumber>7,9,11</VideoChannelNumber>"
                                    "</AudioVideoCompressInfo>",
                                    d);
    // Two records for three tokens: channels 7 and 9 get entries and 11 is dropped.
    EXPECT_EQ(XPath(two, "count(//ChannelEntry)"), "2");
    EXPECT_EQ(XPath(two, "string(//ChannelEntry[2]/ChannelNumber)"), "9");
    // A record one byte short of kRecord yields no entry at all.
    EXPECT_EQ(XPath(Convert(records.substr(0, kRecord - 1), nullptr, d), "count(//ChannelEntry)"), "0");
}

TEST(AbilityRecords, CompressionRecordEdges)
{
    ABILITY_REQUIRE_TOOL("xmllint");
    Device d;
    // One analog channel, so each single record maps to exactly one entry.
    d.analog = 1;
    // Rows cover the edge cases. Bit rates without a -1 node become a plain Range list. A lone -1
    // node gives Range -1 and no Min. An empty type-6 entry still writes a Range. Node counts are
    // capped at 256. 32-byte names are read whole. A type-0 name other than Main or Sub leads to
    // an empty EventChannel resolution list, because there is no type-1 entry.
    const struct {
        const char* name;
        std::string record;
        const char* expr;
        const char* value;
    } cases[] = {
        {"bit rates without a self-defined node give a range",
         CompressRecord({{0, {{0, "Main"}}}, {1, {{1, "CIF"}}}, {6, {{3, "a"}, {5, "b"}, {9, "c"}}}}),
         "string(//VideoBitrate/Range)", "3,5,9"},
        {"a single self-defined node gives no min", CompressRecord({{0, {{0, "Main"}}}, {1, {{1, "CIF"}}}, {6, {{-1, "SelfDef"}}}}),
         "concat(count(//VideoBitrate/Min), '/', //VideoBitrate/Range)", "0/-1"},
        {"an empty bit-rate entry", CompressRecord({{0, {{0, "Main"}}}, {1, {{1, "CIF"}}}, {6, {}}}),
         "concat(count(//VideoBitrate/Min), '/', count(//VideoBitrate/Range))", "0/1"},
        {"a node count of 300 is held to 256",
         CompressRecord({{0, {{0, "Main"}}}, {1, std::vector<NodeSpec>(256, {1, "X"})}}, 300),
         "count(//VideoResolutionEntry)", "256"},
        {"names without a terminator", CompressRecord({{0, {{0, "Main"}}}, {1, {{1, std::string(32, 'N')}}}}),
         "string-length(//VideoResolutionEntry/Name)", "32"},
        {"no resolution entry of the type", CompressRecord({{0, {{0, "Event"}}}}),
         "count(//EventChannel/VideoResolutionList/*)", "0"},
    };
    for (const auto& c : cases) {
        const std::string xml = Convert(c.record, nullptr, d);
        EXPECT_EQ(XPath(xml, c.expr), c.value) << c.name << "\n" << xml;
    }
    // The IP count may name more channels than the IP record can hold: only
    // enable bytes inside it are read.
    Device many;
    many.analog = 0;
    many.ipCount = 255;
    many.firstIp = 100;
    many.enabled = {0, 171};
    // The enabled positions 0 and 171 give 100+0 and 100+171, so the list is 100,271, although 255
    // IP channels are claimed.
    EXPECT_EQ(ability::ExpandChannelList("", MakeInfo(many)), "100,271");
}

namespace {

std::string DecoderRecord()
{
    // 1184-byte record whose own size is repeated at offset 0.
    std::string r(1184, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    Put<uint32_t>(p, 0, 1184);
    p[4] = 2;  // DSPs
    p[5] = 4;  // decode channels
    p[6] = 1;  // first decode channel
    // VGA: 2 outputs from 1, two resolutions.
    p[12] = 2;
    p[13] = 1;
    // Two resolution codes at 4-byte steps after the VGA count bytes, in the first and fifth
    // slots.
    Put<uint32_t>(p, 12 + 4, 67207228);
    Put<uint32_t>(p, 12 + 4 + 4 * 5, 125967420);
    // BNC: none, first 5.
    p[144] = 0;
    p[145] = 5;
    // HDMI: 1 output from 3, an unknown resolution code.
    p[276] = 1;
    p[277] = 3;
    Put<uint32_t>(p, 276 + 4, 74565);
    // Display modes at 540, 16 bytes each.
    const uint8_t modes[][16] = {
        {1, 1, 0, 0, 1, 4, 9},
        {1, 2, 0, 0, 1, 4},
        {2, 1, 0, 0, 16},
        {2, 1},
        {0, 0, 0, 0, 7},  // BNC number 0 never matches
    };
    for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); ++i)
        std::memcpy(p + 540 + 16 * i, modes[i], 16);
    p[1064] = 1;
    return r;
}

std::string PlatformRecord()
{
    // 25624-byte record with its size at offset 0 and the counts labelled at bytes 4 to 21.
    std::string r(25624, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    Put<uint32_t>(p, 0, 25624);
    p[4] = 1;   // code
    p[5] = 2;   // decode
    p[6] = 1;   // NAT
    p[7] = 3;   // input
    p[9] = 1;   // code splitter
    p[11] = 4;  // big screens
    p[13] = 1;  // cascade
    p[17] = 0;  // scenes
    p[18] = 1;  // display channels
    p[19] = 9;
    p[21] = 1;  // preview
    p[24984] = 2;
    p[24985] = 1;
    p[24986] = 1;
    p[24987] = 1;
    p[24989] = 3;
    // Sub-system items start at offset 24, 208 bytes apart.
    auto item = [p](int i) { return p + 24 + 208 * i; };
    uint8_t* in = item(0);
    in[0] = 4, in[1] = 8, in[2] = 1, in[3] = 2;
    Put<uint16_t>(in, 8, 1000);
    in[10] = 2;
    uint8_t* cascade = item(1);
    cascade[0] = 9, cascade[1] = 4, cascade[2] = 9, cascade[3] = 3, cascade[8] = 20;
    // Sixteen fibre bandwidths 0, 10, ..., 150 while byte 8 claims 20. The cascade row expects 16
    // fibres, the first with bandwidth 0 and the last with id 16.
    for (int f = 0; f < 16; ++f)
        Put<uint16_t>(cascade, 12 + 2 * f, static_cast<uint16_t>(10 * f));
    uint8_t* alarm = item(2);
    alarm[0] = 6;
    Put<uint16_t>(alarm, 8, 16);
    Put<uint16_t>(alarm, 10, 4);
    alarm[44] = 1;
    uint8_t* splitter = item(3);
    splitter[0] = 5, splitter[3] = 5, splitter[8] = 4;
    // A second input item is never used: the first of a kind wins.
    uint8_t* in2 = item(4);
    in2[0] = 4, in2[3] = 7;
    return r;
}

} // namespace

TEST(AbilityRecords, DecoderAndVideoPlatform)
{
    ABILITY_REQUIRE_TOOL("xmllint");
    Device d;
    // The decoder record cut to 1000 bytes must return 1004. Type 17 rows select one sub-system by
    // the entry tag in the input. The capitalised CascadeSubSystemEntry selects none and yields
    // the same whole-platform file as no input. The output and code sub-system rows have no
    // matching item and must return 23.
    const struct {
        const char* name;
        uint32_t type;
        std::string record;
        const char* input;
        int code;
        const char* expected;
        const char* expr;
        const char* value;
    } cases[] = {
        {"decoder record", 609, DecoderRecord(), nullptr, 0, "t609_record.xml", nullptr, nullptr},
        {"decoder record too short", 609, DecoderRecord().substr(0, 1000), nullptr, 1004, nullptr, nullptr, nullptr},
        {"whole platform without input", 17, PlatformRecord(), nullptr, 0, "t17_platform.xml", nullptr, nullptr},
        {"whole platform", 17, PlatformRecord(), "<VideoPlatformAbility/>", 0, "t17_platform.xml", nullptr, nullptr},
        {"capitalised cascade names no sub-system", 17, PlatformRecord(),
         "<VideoPlatformAbility><CascadeSubSystemEntry/></VideoPlatformAbility>", 0, "t17_platform.xml", nullptr,
         nullptr},
        {"input", 17, PlatformRecord(), "<VideoPlatformAbility><InputSubSystemEntry/></VideoPlatformAbility>", 0,
         "t17_input.xml", nullptr, nullptr},
        {"output: no item", 17, PlatformRecord(), "<VideoPlatformAbility><OutputSubSystemEntry/></VideoPlatformAbility>",
         23, nullptr, nullptr, nullptr},
        {"alarm host", 17, PlatformRecord(),
         "<VideoPlatformAbility><AlarmHostSubSystemEntry/></VideoPlatformAbility>", 0, "t17_alarmhost.xml", nullptr,
         nullptr},
        {"code splitter", 17, PlatformRecord(),
         "<VideoPlatformAbility><CodeSpitterSubSystemEntry/></VideoPlatformAbility>", 0, "t17_codespitter.xml",
         nullptr, nullptr},
        {"cascade: 20 fibres give 16", 17, PlatformRecord(),
         "<VideoPlatformAbility><cascadeSubSystemEntry/></VideoPlatformAbility>", 0, nullptr,
         "concat(count(//OpticalFiber), '/', //OpticalFiber[1]/trunkBandwidth, '/', //OpticalFiber[16]/id, '/', "
         "//cascadeSubSystemChanNo/@min, '-', //cascadeSubSystemChanNo/@max, '/', //cascadeSubSystemSlotNo)",
         "16/0/16/9-12/3"},
        {"code sub-system", 17, PlatformRecord(), "<VideoPlatformAbility><CodeSubSystemEntry/></VideoPlatformAbility>",
         23, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Query q;
        q.type = c.type;
        q.status = c.type == 17 ? 23 : 0;
        q.answer = c.record;
        q.structFlag = true;
        q.input = c.input;
        const Result r = RunQuery(q, MakeInfo(d));
        EXPECT_EQ(r.code, c.code);
        if (c.expected != nullptr) {
            EXPECT_EQ(Canonical(r.out), Canonical(Expected(c.expected))) << r.out;
        }
        if (c.expr != nullptr) {
            EXPECT_EQ(XPath(r.out, c.expr), c.value) << r.out;
        }
        if (c.code != 0) {
            // A failing query must leave the first byte of the caller's buffer at 0x7f.
            EXPECT_EQ(r.buffer[0], '\x7f');
        }
    }
}

TEST(AbilityRecords, RecordsMergedIntoTheLocalEncodeSection)
{
    ABILITY_REQUIRE_TOOL("python3");
    ABILITY_REQUIRE_TOOL("xmllint");
    TempDir dir;
    // Installs the fixture archive in the temp folder so the type-8 query finds its local
    // template.
    UseFixtureArchive(dir.path());
    Device d;
    Query q;
    q.type = 8;
    q.status = 0;
    q.structFlag = true;
    // Two records with frame rates 25 and 30, read for the explicit channels 1 and 2.
    q.answer = Channel("25", "CIF-D") + Channel("30", "CIF-D");
    q.input = "<AudioVideoCompressInfo><VideoChannelNumber>1,2</VideoChannelNumber></AudioVideoCompressInfo>";
    const Result r = RunQuery(q, MakeInfo(d));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(Canonical(r.out), Canonical(Expected("t8_records_mix.xml"))) << r.out;

    // No local file: the merge has no template.
    d.type = 99;
    EXPECT_EQ(RunQuery(q, MakeInfo(d)).code, 1006);
}
