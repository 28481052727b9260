// Time stamps against an independent python computation under three zones,
// summer and winter; the ability list walk and its refusals; the default
// answers of ability types 1024 and 1026; the type-625 byte order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertAbilityList.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// NeedPython returns true when python3 is found. Otherwise it returns false, and adds a failure
// first when the CI variable is exactly "true", so a missing interpreter fails the run under CI
// but only skips the test elsewhere.
bool NeedPython()
{
    if (halvex::test::HasProgram("python3"))
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        ADD_FAILURE() << "python3 is required under CI";
    return false;
}

// Sets the zone for this process and restores the previous one on exit.
class ZoneScope {
public:
    // Records whether TZ was set and keeps a copy of its text, because the destructor must either
    // restore that text or remove the variable altogether.
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        // The overwrite flag 1 replaces any existing zone. tzset makes this process's later
        // local-time conversions use the new rule.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the zone in reverse, so the next test or zone in the loop starts from the process's
    // own setting.
    ~ZoneScope()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace

TEST(DateTime, MatchesCalendarAndLocalTimeUnderThreeZones)
{
    if (!NeedPython())
        GTEST_SKIP() << "python3 is not installed";
    // POSIX TZ rules: one zone without summer time, one east of UTC and one west of it, each with
    // its own switch dates. With the January, July and December dates, both summer and winter
    // offsets are exercised.
    const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};
    struct Date {
        int y, mo, d, h, mi, s;
    };
    const Date dates[] = {{2012, 1, 1, 0, 0, 0}, {2012, 7, 15, 13, 45, 30}, {2021, 12, 31, 23, 59, 59}};
    // For each zone and date, the script prints the UTC seconds from calendar.timegm and the local
    // seconds from time.mktime. The isdst value -1 lets python decide whether summer time applies.
    // Lines come out in the same zone-then-date order in which the loops below read them.
    std::ostringstream script;
    script << "import calendar, os, time\n";
    for (const char* zone : zones) {
        script << "os.environ['TZ'] = '" << zone << "'\ntime.tzset()\n";
        for (const Date& d : dates)
            script << "print(calendar.timegm((" << d.y << "," << d.mo << "," << d.d << "," << d.h << "," << d.mi
                   << "," << d.s << ",0,0,0)), int(time.mktime((" << d.y << "," << d.mo << "," << d.d << ","
                   << d.h << "," << d.mi << "," << d.s << ",0,0,-1))))\n";
    }
    const auto run = halvex::test::RunCommand({"python3", "-c", script.str()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream answers(run.output);
    for (const char* zone : zones) {
        // The local expectation only holds when this process converts under the same zone python
        // used for that line.
        ZoneScope scope(zone);
        for (const Date& d : dates) {
            SCOPED_TRACE(testing::Message() << zone << " " << d.y << "-" << d.mo << "-" << d.d);
            uint64_t utc = 0, local = 0;
            // Reads the pair printed for this zone and date; output that runs out fails here
            // instead of comparing against stale numbers.
            ASSERT_TRUE(answers >> utc >> local);
            const ZXR_TIME t{uint32_t(d.y), uint32_t(d.mo), uint32_t(d.d), uint32_t(d.h), uint32_t(d.mi),
                             uint32_t(d.s)};
            // Each date is sent once as UTC (1) and once as local time (0). Converting back under
            // the same mode must give the original fields byte for byte.
            for (int useUtc : {1, 0}) {
                ZXR_TIME in = t;
                uint8_t wire[4] = {};
                ASSERT_EQ(ConvertDateTime(wire, &in, 0, useUtc), 0);
                // The four bytes are taken big-endian, so wire[0] is the highest byte of the
                // second count.
                const uint32_t seconds = uint32_t(wire[0]) << 24 | wire[1] << 16 | wire[2] << 8 | wire[3];
                EXPECT_EQ(seconds, useUtc ? utc : local);
                // And back to the same fields: an unchanged get and set
                // leave the device's time alone.
                ZXR_TIME out{};
                ASSERT_EQ(ConvertDateTime(wire, &out, 1, useUtc), 0);
                EXPECT_EQ(0, std::memcmp(&out, &t, sizeof t));
            }
        }
    }
}

TEST(DateTime, NoTimeAndTheLargestTime)
{
    // Starts with nonzero fields so that a refused decode can be seen to leave them untouched.
    ZXR_TIME t{1, 2, 3, 4, 5, 6};
    uint8_t zero[4] = {};
    // Four zero bytes count as no time and are refused with -1; a null buffer is refused the same
    // way.
    EXPECT_EQ(ConvertDateTime(zero, &t, 1, 1), -1);
    EXPECT_EQ(t.dwYear, 1u);
    EXPECT_EQ(ConvertDateTime(nullptr, &t, 1, 1), -1);
    // The largest unsigned 32-bit second count still decodes; 2^32 seconds after 1970 falls in
    // 2106.
    uint8_t last[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ConvertDateTime(last, &t, 1, 1), 0);
    EXPECT_EQ(t.dwYear, 2106u);
    // A time before 1970 cannot be sent: refused, nothing written.
    ZXR_TIME early{1969, 12, 31, 0, 0, 0};
    // Prefilled with 0xAA so that a refused encode can be seen to write no byte.
    uint8_t wire[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(ConvertDateTime(wire, &early, 0, 1), -1);
    EXPECT_EQ(wire[0], 0xAA);
}

TEST(AbilityList, WalkOfVariableBlocksAndItsRefusals)
{
    // Two blocks: 2 items, then 1 item with a 32-byte name.
    std::vector<uint8_t> wire = Image(4 + 40 + 2 * 52 + 40 + 52,
                                      {Be32(0, 2), Be32(4, 7), Be32(40, 2), Be32(44, 3), Text(48, "CIF"),
                                       Be32(80, 9), Be32(96, 0xFFFFFFFF), Text(100, "SelfDef"),
                                       Be32(148, 1), Be32(184, 1), Be32(188, 5),
                                       Text(192, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")});
    // Layout of the image above, all big-endian: a block count at 0, then per block a 40-byte
    // header with its type at +0 and item count at +36. After the header come 52-byte items with
    // the value at +0, the name at +4 and the second value at +36. Total: 4 + 40 + 2*52 + 40 + 52
    // = 240.
    auto list = std::make_unique<ZXR_ABILITY_LIST>();
    ASSERT_EQ(ConvertAbilityList(wire.data(), uint32_t(wire.size()), list.get()), 0);
    EXPECT_EQ(list->dwSize, 160232u);
    EXPECT_EQ(list->dwBlockCount, 2u);
    EXPECT_EQ(list->struBlock[0].dwBlockType, 7u);
    EXPECT_EQ(list->struBlock[0].struItem[0].dwValue, 3u);
    EXPECT_STREQ(list->struBlock[0].struItem[0].sName, "CIF");
    EXPECT_EQ(list->struBlock[0].struItem[0].dwValue2, 9u);
    EXPECT_EQ(list->struBlock[0].struItem[1].dwValue, 0xFFFFFFFFu);
    EXPECT_EQ(list->struBlock[1].dwItemCount, 1u);
    // The 32-byte name fills its field with no terminator, so it is compared by length, not as a C
    // string.
    EXPECT_EQ(0, std::memcmp(list->struBlock[1].struItem[0].sName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32));
    // The second value of this item sits at offset 224, which Image left zero.
    EXPECT_EQ(list->struBlock[1].struItem[0].dwValue2, 0u);

    struct Bad {
        const char* what;
        uint32_t offset, value;
        size_t length;
    };
    // Each case rewrites one big-endian word of a copy, and one also shortens the copy. The cases
    // are 13 blocks, 257 items in block 0, block 1 claiming 2 items where only one fits, a count
    // of 3 blocks with no third header, and the valid answer cut by a byte.
    const Bad bad[] = {
        {"13 blocks", 0, 13, wire.size()},
        {"257 items", 40, 257, wire.size()},
        {"items past the answer", 184, 2, wire.size()},
        {"a block header past the answer", 0, 3, wire.size()},
        {"one byte short", 0, 2, wire.size() - 1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> w = wire;
        w[b.offset] = uint8_t(b.value >> 24);
        w[b.offset + 1] = uint8_t(b.value >> 16);
        w[b.offset + 2] = uint8_t(b.value >> 8);
        w[b.offset + 3] = uint8_t(b.value);
        std::vector<uint8_t> exact(w.begin(), w.begin() + long(b.length));   // nothing behind the answer
        // dwSize is set to a marker first, so the last check shows that a refused walk leaves the
        // record's size unwritten.
        list->dwSize = 0xEEEEEEEE;
        EXPECT_EQ(ConvertAbilityList(exact.data(), uint32_t(exact.size()), list.get()), -1);
        EXPECT_EQ(LastError(), 6u);
        EXPECT_EQ(list->dwSize, 0xEEEEEEEEu);
    }
}

TEST(AbilityList, DefaultAnswers)
{
    auto list = std::make_unique<ZXR_ABILITY_LIST>();
    // Zeroed before each fill, so a field that a fill leaves alone reads 0 and nothing of the
    // previous answer remains.
    std::memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(FillDefaultAbility1024(list.get()), 0);
    EXPECT_EQ(list->dwSize, 160232u);
    EXPECT_EQ(list->dwBlockCount, 7u);
    // Expected item counts of blocks 0 to 6 in order; block b must also carry type b.
    const uint32_t counts[] = {3, 31, 31, 31, 17, 2, 27};
    for (uint32_t b = 0; b < 7; ++b) {
        EXPECT_EQ(list->struBlock[b].dwBlockType, b);
        EXPECT_EQ(list->struBlock[b].dwItemCount, counts[b]) << b;
    }
    EXPECT_STREQ(list->struBlock[0].struItem[2].sName, "Event");
    EXPECT_EQ(list->struBlock[1].struItem[30].dwValue, 41u);
    EXPECT_STREQ(list->struBlock[1].struItem[30].sName, "HD_Q");
    EXPECT_STREQ(list->struBlock[4].struItem[0].sName, "25/30");
    EXPECT_EQ(list->struBlock[6].struItem[26].dwValue, 0xFFFFFFFFu);
    EXPECT_STREQ(list->struBlock[6].struItem[26].sName, "SelfDef");
    EXPECT_EQ(list->struBlock[6].struItem[26].dwValue2, 0u);

    // Cleared again so that the 1026 answer's single block is not mixed with the seven blocks left
    // by the 1024 fill.
    std::memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(FillDefaultAbility1026(list.get()), 0);
    EXPECT_EQ(list->dwSize, 160232u);
    EXPECT_EQ(list->dwBlockCount, 1u);
    EXPECT_EQ(list->struBlock[0].dwBlockType, 1u);
    EXPECT_EQ(list->struBlock[0].dwItemCount, 23u);
    EXPECT_EQ(list->struBlock[0].struItem[22].dwValue, 22u);
    EXPECT_STREQ(list->struBlock[0].struItem[22].sName, "1920*1920");
    EXPECT_STREQ(list->struBlock[0].struItem[9].sName, "HD1080(1920*1080)");
}

TEST(AbilityList, Type625SwapsItsSectionWords)
{
    // The pattern i * 7 mod 256 repeats only every 256 bytes, so a byte that moved or was reversed
    // no longer matches its wire position.
    std::vector<uint8_t> wire(kAbility625Size);
    for (size_t i = 0; i < wire.size(); ++i)
        wire[i] = uint8_t(i * 7);
    std::vector<uint8_t> record(kAbility625Size);
    // Direction 1 turns the device answer into the record, and direction 0 turns it back. The
    // record's first word is the record size in host order, whatever the answer held there.
    ConvertAbility625(wire.data(), record.data(), 1);
    uint32_t size;
    std::memcpy(&size, record.data(), 4);
    EXPECT_EQ(size, kAbility625Size);
    EXPECT_EQ(record[4], wire[4]);
    // Word 0 of section 7, and the copied tail of that section.
    const size_t word = 16 + 660 * 7;
    // 16 + 660 * 7 = 4636. The four bytes of this word are expected reversed, while byte +512 of
    // the same section and byte 5351 are copied as they are.
    EXPECT_EQ(record[word], wire[word + 3]);
    EXPECT_EQ(record[word + 3], wire[word]);
    EXPECT_EQ(record[word + 512], wire[word + 512]);
    EXPECT_EQ(record[5351], wire[5351]);
    std::vector<uint8_t> back(kAbility625Size);
    ConvertAbility625(back.data(), record.data(), 0);
    // Converting back writes the first word as the big-endian bytes 00 00 14 E8 instead of the
    // original pattern. Writing those bytes into wire lets the whole answer be compared at once.
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0x14;
    wire[3] = 0xE8;
    EXPECT_EQ(back, wire);
}
