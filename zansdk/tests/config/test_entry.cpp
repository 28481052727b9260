// The configuration entry points over a scripted device: the lookup table
// against the simulated device's own transcription, what is sent and what
// the caller gets back, the refusals that must send nothing or leave the
// caller's buffer untouched, the nesting guard and the exception guard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgRows.h"
#include "ConfigBaseFun.h"
#include "ConvertCfgCmd.h"
#include "ConvertCfgCode4219.h"
#include "ConvertCfgUnit12288.h"
#include "ConvertCfgCode4259.h"
#include "ConvertCfgUnit20480.h"
#include "ConvertCfgUnit503.h"
#include "ConvertMatrixParam.h"
#include "ConvertSnapParam.h"
#include "ConvertVcaCfg.h"
#include "ConvertCfgUnit16386.h"
#include "ConvertXVRParam.h"
#include "ZANSDK.h"
#include "devsim/config_store.h"
#include "globalctrl/GlobalCtrl.h"
#include "lossy_fields.h"
#include "config_test.h"

using namespace zcfg;

namespace {

// Drives the configuration lookup, the record converters and the public entry points against a
// scripted FakeDevice, whose Send logs every request in sent and answers from a per-command map.
// Param builds the CFG_PARAM that FindCfgCommand fills in, and the lookup tests compare the result
// with devsim's ConfigRecordSpecs, kRecordSizes and the row tables. The chain test passes seeded
// wire records through ConvertCfgParam as get, set and get again. The entry tests call
// CfgGetDVRConfig, CfgSetDVRConfig, CfgGetDeviceConfig and the RTSP calls, checking the 1 or 0
// they return, LastError, the bytes sent and the caller's buffer. LastError is shared through
// GetGlobalCtrl, so checks that expect 0 or one specific code reset it with SetLastError(0) first.
struct Sent {
    uint32_t command;
    std::vector<uint8_t> body;
};

// A device whose answers are scripted per command; it records every request.
class FakeDevice : public CfgDevice {
public:
    // Only user 0 is known; any other fails with error 47, which lets a test show that the user
    // check comes before anything is sent.
    int CheckUser(int user) override
    {
        if (user != 0) {
            GetGlobalCtrl()->SetLastError(47);
            return -1;
        }
        return 0;
    }
    // The version matches the one Param gives, but the flags and type are zero; FullFeaturedDevice
    // raises them.
    uint32_t DeviceVersion(int) override { return 0x040130CF; }
    uint8_t Flag0(int) override { return 0; }
    uint8_t Flag1(int) override { return 0; }
    uint8_t Flag2(int) override { return 0; }
    int16_t DeviceType(int) override { return 0; }
    // Logs the request first, then runs onSend, then answers. A command with no answer fails with
    // 23. An answer longer than recvSize fails with 43, after *received has already been set to
    // its length. Otherwise the answer is copied and its length reported even when it is shorter
    // than recvSize, so checking the answer's length is left to the caller.
    int Send(int, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        const auto* b = static_cast<const uint8_t*>(body);
        sent.push_back({command, std::vector<uint8_t>(b, b + length)});
        if (onSend)
            onSend(command);
        auto it = answers.find(command);
        if (it == answers.end()) {
            GetGlobalCtrl()->SetLastError(23);
            return -1;
        }
        const std::vector<uint8_t>& a = it->second;
        if (received != nullptr)
            *received = uint32_t(a.size());
        if (a.size() > recvSize) {
            GetGlobalCtrl()->SetLastError(43);
            return -1;
        }
        if (recv != nullptr)
            std::memcpy(recv, a.data(), a.size());
        return 0;
    }

    // Keyed by device command; an empty vector is a successful answer with no bytes, which is what
    // set commands expect.
    std::map<uint32_t, std::vector<uint8_t>> answers;
    std::vector<Sent> sent;
    // Runs inside Send after the request is logged and before the answer is looked up; tests use
    // it to throw or to re-enter the entry points.
    std::function<void(uint32_t)> onSend;
};

// The caller-side size of each record, by conversion code.
const std::map<uint32_t, size_t> kRecordSizes = {
    {16394, sizeof(ZXR_CFG_16394)}, {16395, sizeof(ZXR_CFG_16395)}, {16396, sizeof(ZXR_CFG_16396)},
    {16397, sizeof(ZXR_CFG_16397)}, {16398, sizeof(ZXR_CFG_16398)}, {20480, sizeof(ZXR_CFG_20480)},
    {20481, sizeof(ZXR_CFG_20481)}, {20482, sizeof(ZXR_CFG_20482)}, {20483, sizeof(ZXR_CFG_20483)},
    {20484, sizeof(ZXR_CFG_20484)}, {20485, sizeof(ZXR_CFG_20485)}, {20486, sizeof(ZXR_CFG_20486)},
    {20487, sizeof(ZXR_CFG_20487)}, {20488, sizeof(ZXR_CFG_20488)}, {20489, sizeof(ZXR_CFG_20489)},
    {4108, sizeof(ZXR_USER_LIST)},  {4120, sizeof(ZXR_USER_LIST_EX)},  {4177, sizeof(ZXR_USER_LIST_WIDE)},
    {4097, sizeof(ZXR_NET_CFG)},    {4174, sizeof(ZXR_NET_CFG_V2)},    {4224, sizeof(ZXR_NET_CFG_V3)},
    {4096, sizeof(ZXR_CFG_4096)},   {4098, sizeof(ZXR_PIC_CFG)},       {4111, sizeof(ZXR_PIC_CFG_EX)},
    {4175, sizeof(ZXR_PIC_CFG_V2)}, {4099, sizeof(ZXR_COMP_CFG)},      {4123, sizeof(ZXR_COMP_CFG_EX)},
    {4199, sizeof(ZXR_COMP_CFG_V2)}, {4100, sizeof(ZXR_RECORD_SCHED)}, {4176, sizeof(ZXR_RECORD_SCHED_V2)},
    {4101, sizeof(ZXR_CHAN_SET_CFG)}, {4200, sizeof(ZXR_CHAN_SET_CFG_V2)}, {4102, sizeof(ZXR_CFG_112)},
    {4197, sizeof(ZXR_CFG_1036)},   {4103, sizeof(ZXR_ALARMIN_CFG)},   {4186, sizeof(ZXR_ALARMINCFG_V30)},
    {4104, sizeof(ZXR_OUTPUT_CFG)}, {4187, sizeof(ZXR_OUTPUT_CFG_V2)}, {4105, sizeof(ZXR_CFG_4105)},
    {4106, sizeof(ZXR_CFG_4106)},   {4178, sizeof(ZXR_CFG_4178)},      {4107, sizeof(ZXR_CFG_4107)},
    {4189, sizeof(ZXR_CFG_4189)},   {4109, sizeof(ZXR_EVENT_HANDLE_CFG)}, {4193, sizeof(ZXR_EVENT_HANDLE_CFG_V2)},
    {4110, sizeof(ZXR_CFG_4110)},   {4117, sizeof(ZXR_CFG_4117)},      {4153, sizeof(ZXR_CFG_4153)},
    {4191, sizeof(ZXR_CFG_4153)},   {4122, sizeof(ZXR_CFG_4122)},      {4192, sizeof(ZXR_CFG_4192)},
    {4131, sizeof(ZXR_CFG_222)},    {4132, sizeof(ZXR_TIME_SERVER_CFG)}, {4133, sizeof(ZXR_CFG_4133)},
    {4140, sizeof(ZXR_CFG_4140)},   {4134, sizeof(ZXR_CFG_4134)},      {4162, sizeof(ZXR_CFG_4162)},
    {4180, sizeof(ZXR_CFG_4180)},   {4136, sizeof(ZXR_NETSTORAGE_LIST)}, {4198, sizeof(ZXR_NETSTORAGE_LIST_V2)},
    {4138, sizeof(ZXR_CFG_244)},    {4213, sizeof(ZXR_CFG_4213)},      {4214, sizeof(ZXR_CFG_4214)},
    {4184, sizeof(ZXR_CFG_4184)},   {4209, sizeof(ZXR_CFG_4209)},      {4210, sizeof(ZXR_CFG_4210)},
    {4211, sizeof(ZXR_CFG_4211)},   {4212, sizeof(ZXR_CFG_4212)},      {4215, sizeof(ZXR_CFG_4215)},
    {12325, sizeof(ZXR_CFG_12325)}, {12330, sizeof(ZXR_CFG_12330)}, {4201, sizeof(ZXR_IPCHAN_CFG)},
    {4216, sizeof(ZXR_IPCHAN_CFG_EX)}, {4221, sizeof(ZXR_IPCHAN_CFG_V2)}, {4208, sizeof(ZXR_CFG_4208)},
    {4217, sizeof(ZXR_CFG_4217)},   {4218, sizeof(ZXR_CFG_4218)},
    {12288, sizeof(ZXR_CFG_12288)}, {12289, sizeof(ZXR_CFG_12289)}, {12290, sizeof(ZXR_CFG_12290)},
    {12292, sizeof(ZXR_CFG_12292)}, {12293, sizeof(ZXR_CFG_12293)}, {12294, sizeof(ZXR_CFG_12294)},
    {12295, sizeof(ZXR_CFG_12295)}, {12296, sizeof(ZXR_CFG_12296)}, {12297, sizeof(ZXR_CFG_12297)},
    {4118, sizeof(ZXR_CFG_4118)},   {12291, sizeof(ZXR_CFG_12291)}, {12304, sizeof(ZXR_CFG_12304)},
    {12305, sizeof(ZXR_CFG_12305)}, {12306, sizeof(ZXR_CFG_12306)}, {12307, sizeof(ZXR_CFG_12307)},
    {12308, sizeof(ZXR_CFG_12308)}, {12309, sizeof(ZXR_CFG_12309)}, {12310, sizeof(ZXR_CFG_12310)},
    {12311, sizeof(ZXR_CFG_12311)}, {12312, sizeof(ZXR_CFG_12312)}, {12313, sizeof(ZXR_CFG_12313)},
    {12320, sizeof(ZXR_CFG_12320)}, {12321, sizeof(ZXR_CFG_12321)}, {12322, sizeof(ZXR_CFG_12322)},
    {12323, sizeof(ZXR_CFG_12323)}, {12324, sizeof(ZXR_CFG_12324)}, {12326, sizeof(ZXR_CFG_12326)},
    {12327, sizeof(ZXR_TRIGGER_CFG)}, {12328, sizeof(ZXR_CFG_12328)}, {12329, sizeof(ZXR_CFG_12329)},
    {12336, sizeof(ZXR_CFG_12336)},
    {16384, sizeof(ZXR_CFG_16384)}, {16386, sizeof(ZXR_CFG_16386)}, {16387, sizeof(ZXR_CFG_16387)},
    {16388, sizeof(ZXR_CFG_16388)}, {16389, sizeof(ZXR_CFG_16389)}, {16390, sizeof(ZXR_CFG_16390)},
    {16391, sizeof(ZXR_CFG_16391)}, {16392, sizeof(ZXR_CFG_16392)}, {16417, sizeof(ZXR_CFG_16417)},
    {16419, sizeof(ZXR_CFG_16419)}, {16422, sizeof(ZXR_CFG_16422)}, {2005, sizeof(ZXR_CFG_2005)},
    {2007, sizeof(ZXR_CFG_2007)},   {2009, sizeof(ZXR_CFG_2009)},   {2011, sizeof(ZXR_CFG_2011)},
    {2015, sizeof(ZXR_CFG_2015)},   {2018, sizeof(ZXR_CFG_2018)},   {2020, sizeof(ZXR_CFG_2020)},
    {2021, sizeof(ZXR_CFG_2021)},   {2023, sizeof(ZXR_CFG_2023)},   {2030, sizeof(ZXR_CFG_2030)},
    {2032, sizeof(ZXR_CFG_2032)},   {2037, sizeof(ZXR_CFG_2037)},   {2039, sizeof(ZXR_CFG_2039)},
    {8193, sizeof(ZXR_CFG_8193)}, {8240, sizeof(ZXR_CFG_8240)}, {8198, sizeof(ZXR_CFG_8198)},
    {8199, sizeof(ZXR_CFG_8199)}, {8200, sizeof(ZXR_CFG_8200)}, {8201, sizeof(ZXR_CFG_8201)},
    {8202, sizeof(ZXR_CFG_8202)}, {8204, sizeof(ZXR_CFG_8204)}, {8205, sizeof(ZXR_CFG_8205)},
    {8206, sizeof(ZXR_CFG_8206)}, {8208, sizeof(ZXR_CFG_8208)}, {8209, sizeof(ZXR_CFG_8209)},
    {8211, sizeof(ZXR_CFG_8211)}, {8212, sizeof(ZXR_CFG_8212)}, {8214, sizeof(ZXR_CFG_8214)},
    {8216, sizeof(ZXR_CFG_8216)}, {8217, sizeof(ZXR_CFG_8217)}, {8224, sizeof(ZXR_CFG_8224)},
    {8225, sizeof(ZXR_CFG_8225)}, {8226, sizeof(ZXR_CFG_8226)}, {8227, sizeof(ZXR_CFG_8227)},
    {8228, sizeof(ZXR_CFG_8228)}, {8229, sizeof(ZXR_CFG_8229)}, {8232, sizeof(ZXR_CFG_8232)},
    {8233, sizeof(ZXR_CFG_8233)}, {8241, sizeof(ZXR_CFG_8241)}, {20576, sizeof(ZXR_CFG_20576)},
    {20578, sizeof(ZXR_CFG_20578)}, {20579, sizeof(ZXR_CFG_20579)}, {20581, sizeof(ZXR_CFG_20581)},
    {20582, sizeof(ZXR_CFG_20582)}, {20585, sizeof(ZXR_CFG_20585)},
};

// Builds the lookup input for the newest device. The caller's size goes to dwoutBufSize for a set
// and to dwUserOutBufSize for a get, where FindCfgCommand fills dwoutBufSize itself. count is 0
// for single-record commands and the item count for the condition form.
CFG_PARAM Param(uint32_t command, uint32_t direction, uint32_t callerSize, uint32_t count = 0)
{
    // A device new enough for every command, with every feature bit.
    CFG_PARAM p{};
    p.dwDevVersion = 0x040130CF;
    p.dwUserFlag0 = p.dwUserFlag1 = p.dwUserFlag2 = 0xFF;
    p.wDevType = 200;   // a type that knows the newest IP channel record
    p.dwSdkCommand = command;
    p.dwDirection = direction;
    p.dwIDCount = count;
    if (direction == kDirectionSet)
        p.dwoutBufSize = callerSize;
    else
        p.dwUserOutBufSize = callerSize;
    return p;
}

} // namespace

// For each spec row, the lookup must give the spec's device command, wire size, caller size and
// channel-word flag in each direction, and it must refuse the wrong direction, the wrong count and
// a short set record.
TEST(ConfigLookup, EveryRowMatchesTheDevicesTable)
{
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        // Batches of n items have a test of their own.
        if ((s.sdkGet == 0 && s.sdkSet == 0) || s.form == devsim::RecordForm::Batch)
            continue;
        // Condition-form commands are looked up as a batch of one item, with a condition of
        // condSize bytes (4 when the spec gives none); single records use a count of 0.
        const bool batch = s.form == devsim::RecordForm::Condition;
        const uint32_t condSize = s.condSize != 0 ? s.condSize : 4;
        const uint32_t count = batch ? 1 : 0;
        if (s.sdkGet != 0) {
            SCOPED_TRACE(s.sdkGet);
            CFG_PARAM p = Param(s.sdkGet, kDirectionGet, s.callerSize, count);
            p.dwCondBufSize = condSize;
            ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
            EXPECT_EQ(p.dwCommToDVR, s.getCommand);
            EXPECT_EQ(p.dwTempBufSize, s.wireSize);
            EXPECT_EQ(p.dwoutBufSize, s.callerSize);
            EXPECT_EQ(p.bSendChannel, s.channelOnGet ? 1u : 0u);
            // Public records are sized by kRecordSizes; the others by the first layout that any
            // converter family returns for the command or code.
            if (kRecordSizes.count(p.dwConvertCode)) {
                EXPECT_EQ(kRecordSizes.at(p.dwConvertCode), s.callerSize);
            } else {
                // The newer records are not public records yet: their
                // layouts give the sizes.
                const Layout* layout = CmdLayout(s.sdkGet);
                if (layout == nullptr)
                    layout = Code4219Layout(p.dwConvertCode);
                if (layout == nullptr)
                    layout = MatrixLayout(p.dwConvertCode);
                if (layout == nullptr)
                    layout = VcaLayout(p.dwConvertCode);
                if (layout == nullptr)
                    layout = Unit16386Layout(p.dwConvertCode);
                if (layout == nullptr && p.dwConvertCode == 4259)
                    layout = &Code4259Layout();
                // Unit 503 records have a size but no layout. The continue moves on to the next
                // spec, so the remaining get checks and all set checks of that spec are skipped.
                if (layout == nullptr && Unit503RecordSize(p.dwConvertCode) != 0) {
                    EXPECT_EQ(Unit503RecordSize(p.dwConvertCode), s.callerSize);
                    continue;
                }
                // Codes 4219, 551 and 8211 may have no layout at all, and for 6008 and 6012 the
                // layout size is not compared.
                ASSERT_TRUE(layout != nullptr || p.dwConvertCode == 4219 || p.dwConvertCode == 551 ||
                            p.dwConvertCode == 8211);
                if (layout != nullptr && s.sdkGet != 6008 && s.sdkGet != 6012)
                    EXPECT_EQ(layout->zxrSize, s.callerSize);
            }
            // A batch of one sends the condition alone and receives one wire record, with no
            // status list.
            if (batch) {
                EXPECT_EQ(p.struSendProBuf.dwBufSize, condSize);
                EXPECT_EQ(p.struRecvProBuf.dwBufSize, s.wireSize);
                EXPECT_EQ(p.dwStatusListSize, 0u);
            }
            // The get command does not set (unless it is the set command too).
            CFG_PARAM q = Param(s.sdkGet, kDirectionSet, s.callerSize, count);
            GetGlobalCtrl()->SetLastError(0);
            // Looked up as a set, a get-only command fails with 17; a command that serves both
            // directions is not checked here.
            if (s.sdkGet != s.sdkSet) {
                EXPECT_EQ(FindCfgCommand(&q), kLookupFailed);
                EXPECT_EQ(LastError(), 17u);
            }
            // A batch command is no single-record command and the other way.
            CFG_PARAM r = Param(s.sdkGet, kDirectionGet, s.callerSize, batch ? 0 : 1);
            EXPECT_EQ(FindCfgCommand(&r), kLookupFailed);
        }
        if (s.sdkSet != 0) {
            SCOPED_TRACE(s.sdkSet);
            CFG_PARAM p = Param(s.sdkSet, kDirectionSet, s.callerSize, count);
            ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
            EXPECT_EQ(p.dwCommToDVR, s.setCommand);
            EXPECT_EQ(p.dwTempBufSize, s.wireSize);
            EXPECT_EQ(p.dwoutBufSize, s.callerSize);   // a set keeps the caller's size
            EXPECT_EQ(p.bSendChannel, s.channelOnSet ? 1u : 0u);
            // A record one byte short is refused before it is read.
            CFG_PARAM q = Param(s.sdkSet, kDirectionSet, s.callerSize - 1, count);
            GetGlobalCtrl()->SetLastError(0);
            EXPECT_EQ(FindCfgCommand(&q), kLookupFailed);
            EXPECT_EQ(LastError(), 17u);
        }
    }
    // Numbers in no table return kLookupNotMine rather than kLookupFailed, and bSendChannel stays
    // 0.
    for (uint32_t unknown : {0u, 1u, 1144u, 1148u, 1169u, 1177u, 7999u, 8016u, 0xFFFFFFFFu}) {
        CFG_PARAM p = Param(unknown, kDirectionGet, 1000);
        EXPECT_EQ(FindCfgCommand(&p), kLookupNotMine) << unknown;
        EXPECT_EQ(p.bSendChannel, 0u);
    }
}

TEST(ConfigLookup, NoCommandIsClaimedTwice)
{
    std::set<uint32_t> commands, codes;
    size_t total = 0;
    // One record under several commands; 6405 carries the code of 6401 but is
    // converted by its command.
    std::set<uint32_t> sharedCodes = {4099, 4106, 4178, 4211, 4243, 20594, 9010, 510, 511, 512, 4118, 8224};
    // Every row table is walked. Each get command and each distinct set command must be new to
    // commands, and each conversion code must be new unless it is 0 or listed in sharedCodes.
    for (auto rowsOf :
         {Unit20480Rows, BaseRows, StreamRows, Unit12288Rows, MatrixRows, Unit503Rows, Code4259Rows, SnapRows, VcaRows,
                        Unit16386Rows}) {
        size_t count = 0;
        const CfgRow* rows = rowsOf(&count);
        for (size_t i = 0; i < count; ++i) {
            // One number for both directions counts once.
            const uint32_t set = rows[i].sdkSet != rows[i].sdkGet ? rows[i].sdkSet : 0;
            for (uint32_t c : {rows[i].sdkGet, set}) {
                if (c != 0) {
                    EXPECT_TRUE(commands.insert(c).second) << c;
                    ++total;
                }
            }
            EXPECT_TRUE(codes.insert(rows[i].code).second || rows[i].code == 0 || sharedCodes.count(rows[i].code))
                << rows[i].code;
        }
    }
    // The set holds each command once, so this equality also catches any duplicate inserted above.
    EXPECT_EQ(commands.size(), total);
    // Every command the device's table names is claimed.
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        for (uint32_t c : {s.sdkGet, s.sdkSet}) {
            if (c != 0) {
                EXPECT_TRUE(commands.count(c)) << c;
            }
        }
    }
}

TEST(ConfigLookup, GatesOfTheBaseFamilies)
{
    struct Case {
        uint32_t sdk;
        uint32_t version;
        int16_t devType;
        uint32_t flag1;
        bool toFallback;
    };
    // toFallback is true when the row's fallback must be taken. For example, 1002 keeps its row
    // from 0x0300209C and falls back one version lower. 204 falls back at 0x0200191B but not at
    // the versions on either side. 1040 is open at 0x020224D1 but not at its neighbours, and open
    // again at 0x0300209C. At the newest version, 1062 is open for types 179, 199, 203 and 2301
    // and closed for 198, 204 and 2300.
    const Case cases[] = {
        {1002, 0x0300209C, 0, 0, false},   {1002, 0x0300209B, 0, 0, true},
        {200, 0x0104155E, 0, 0, false},    {200, 0x0104155D, 0, 0, true},
        {1038, 0x030125DE, 0, 0, false},   {1038, 0x030125DD, 0, 0, true},
        {1060, 0x030125DE, 0, 0, false},   {1060, 0x030125DD, 0, 0, true},
        {204, 0x01061A0E, 0, 0, false},    {204, 0x01061A0D, 0, 0, true},
        {204, 0x0200191B, 0, 0, true},     {204, 0x0200191C, 0, 0, false},
        {204, 0x0200191A, 0, 0, false},
        {1040, 0x020224D1, 0, 0, false},   {1040, 0x020224D0, 0, 0, true},
        {1040, 0x020224D2, 0, 0, true},    {1040, 0x0300209C, 0, 0, false},
        {1062, 0x040130CF, 179, 0, false}, {1062, 0x040130CF, 199, 0, false},
        {1062, 0x040130CF, 203, 0, false}, {1062, 0x040130CF, 2301, 0, false},
        {1062, 0x040130CF, 198, 0, true},  {1062, 0x040130CF, 204, 0, true},
        {1062, 0x040130CF, 2300, 0, true}, {1062, 0, 200, 0, false},
        {1024, 0x0300209B, 0, 0, true},    {1010, 0x0300209B, 0, 0, true},
        {104, 0, 0, 0, false},             {1104, 0, 0, 0, false},
    };
    size_t count = 0;
    const CfgRow* rows = BaseRows(&count);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sdk << " version " << std::hex << c.version << std::dec << " type "
                                        << c.devType);
        const CfgRow* row = FindRow(rows, count, c.sdk);
        ASSERT_NE(row, nullptr);
        CFG_PARAM p = Param(c.sdk, kDirectionGet, row->zxrSize);
        p.dwDevVersion = c.version;
        p.wDevType = c.devType;
        // The expectation is true only when the row has a fallback and its gate closes, so a row
        // without a fallback must always expect false.
        EXPECT_EQ(row->fallback != nullptr && GateCloses(row->gate, p), c.toFallback);
    }
    // The wire size of SDK 104 and the device commands of SDK 6122 follow
    // the device.
    for (uint32_t version : {0x01031500u, 0x01031501u}) {
        CFG_PARAM p = Param(104, kDirectionGet, 868);
        p.dwDevVersion = version;
        ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
        EXPECT_EQ(p.dwTempBufSize, version < 0x01031501u ? 196u : 532u);
    }
    // Bit 4 of flag 1 picks the device command for 6123: with it, 0x11611A plus the channel word;
    // without it, 0x111051 and no channel word.
    for (uint32_t flag1 : {0x10u, 0xEFu}) {
        CFG_PARAM p = Param(6123, kDirectionSet, 4760);
        p.dwUserFlag1 = flag1;
        ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
        EXPECT_EQ(p.dwCommToDVR, flag1 & 0x10 ? 0x11611Au : 0x111051u);
        EXPECT_EQ(p.bSendChannel, flag1 & 0x10 ? 1u : 0u);
    }
}

TEST(ConfigLookup, ExactSizeCommandsTakeNoOtherSize)
{
    struct Case {
        uint32_t sdk;
        uint32_t direction;
        uint32_t size;
        bool exact;
    };
    // exact marks commands whose size must match: a get or set one byte larger, or a get one byte
    // smaller, fails. 6101 and 6102 accept either neighbour. None of them has a conversion, so
    // dwConvertCode is 0.
    const Case cases[] = {
        {6001, kDirectionGet, 40, true}, {6002, kDirectionSet, 40, true}, {6005, kDirectionGet, 12, true},
        {6008, kDirectionSet, 68, true}, {6009, kDirectionGet, 52, true}, {6012, kDirectionSet, 276, true},
        {6013, kDirectionGet, 1028, true}, {6014, kDirectionSet, 1028, true}, {6100, kDirectionGet, 84, true},
        {6201, kDirectionGet, 68, true}, {6101, kDirectionGet, 2564, false}, {6102, kDirectionGet, 1284, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdk);
        CFG_PARAM p = Param(c.sdk, c.direction, c.size);
        ASSERT_EQ(FindCfgCommand(&p), kLookupFound);
        EXPECT_EQ(p.dwConvertCode, 0u);
        CFG_PARAM larger = Param(c.sdk, c.direction, c.size + 1);
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(FindCfgCommand(&larger), c.exact ? kLookupFailed : kLookupFound);
        // Only the exact refusal sets 17; an accepted larger buffer leaves LastError at the reset
        // 0.
        EXPECT_EQ(LastError(), c.exact ? 17u : 0u);
        if (c.direction == kDirectionGet) {
            CFG_PARAM smaller = Param(c.sdk, c.direction, c.size - 1);
            EXPECT_EQ(FindCfgCommand(&smaller) == kLookupFailed, c.exact);
        }
    }
    // 6013 reads with the channel word and writes without it.
    CFG_PARAM get = Param(6013, kDirectionGet, 1028);
    CFG_PARAM set = Param(6014, kDirectionSet, 1028);
    ASSERT_EQ(FindCfgCommand(&get), kLookupFound);
    ASSERT_EQ(FindCfgCommand(&set), kLookupFound);
    EXPECT_EQ(get.bSendChannel, 1u);
    EXPECT_EQ(set.bSendChannel, 0u);
}

TEST(ConfigChain, SeededRecordsSurviveGetSetGet)
{
    // The simulated device's seeded records are random apart from their
    // headers; what a get makes of them must come back unchanged through a
    // set and a second get, and the set's wire must agree with the first
    // wire wherever it is not zero.
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        if (s.sdkGet == 0 || s.sdkSet == 0 || s.form != devsim::RecordForm::Single)
            continue;
        // Each of three seeds gives a different random body. The get converts wire1 into zxr1, the
        // set converts zxr1 into wire2, and the second get converts wire2 into zxr2, so any field
        // the converters drop or alter shows as a difference between zxr1 and zxr2.
        for (uint32_t key : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << s.sdkGet << " key " << key);
            CFG_PARAM get = Param(s.sdkGet, kDirectionGet, s.callerSize);
            ASSERT_EQ(FindCfgCommand(&get), kLookupFound);
            std::vector<uint8_t> wire1 = devsim::SeedConfigRecord(s, key);
            std::vector<uint8_t> zxr1(s.callerSize), wire2(s.wireSize), zxr2(s.callerSize);
            get.pTempBuf = wire1.data();
            get.pSdkBuf = zxr1.data();
            ASSERT_TRUE(ConvertCfgParam(&get)) << LastError();

            CFG_PARAM set = Param(s.sdkSet, kDirectionSet, s.callerSize);
            ASSERT_EQ(FindCfgCommand(&set), kLookupFound);
            set.pTempBuf = wire2.data();
            set.pSdkBuf = zxr1.data();
            ASSERT_TRUE(ConvertCfgParam(&set)) << LastError();
            // Two records are written with the size of the caller's form; the
            // device keeps its own.
            if (s.sdkSet == 2006 || s.sdkSet == 2008) {
                // Restoring the device's size lets the second get pass its size-word check.
                EXPECT_EQ(GetBe32(wire2.data()), s.callerSize);
                PutBe32(wire2.data(), s.wireSize);
            }

            get.pTempBuf = wire2.data();
            get.pSdkBuf = zxr2.data();
            ASSERT_TRUE(ConvertCfgParam(&get)) << LastError();
            // Fields listed for the command in lossy::ZxrRanges are masked in both records before
            // they are compared.
            lossy::Mask(lossy::ZxrRanges(), s.sdkGet, zxr1);
            lossy::Mask(lossy::ZxrRanges(), s.sdkGet, zxr2);
            EXPECT_EQ(zxr1, zxr2);
            // Masks of fewer flags than their word has bits send only the
            // bits they know, so a sent byte holds a subset of the read bits.
            lossy::Mask(lossy::WireRanges(), s.sdkGet, wire2);
            // A record with a header starts with a 4-byte size word, which is left out of the bit
            // check.
            const size_t from = s.header == devsim::RecordHeader::None ? 0 : 4;
            for (size_t i = from; i < wire2.size(); ++i) {
                // Each wire2 byte may hold only bits set in the same wire1 byte: 0x05 against 0x0F
                // passes, 0x10 against 0x0F fails.
                ASSERT_EQ(wire2[i] & ~wire1[i], 0) << "wire byte " << i;
            }
        }
    }
}

struct ConfigEntry : ::testing::Test {
    // Each test gets a fresh device, so the answers and the sent log start empty.
    FakeDevice device;
    // A valid 8000 answer: short header, the rest counting up.
    std::vector<uint8_t> Answer8000()
    {
        // Bytes count up from 0. The first two are then overwritten with the big-endian length 104
        // and byte 2 with 1, leaving byte 3 as 3. A later test shows that any other length word is
        // refused.
        std::vector<uint8_t> a(104);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = uint8_t(i);
        PutBe16(a.data(), 104);
        a[2] = 1;
        return a;
    }
};

TEST_F(ConfigEntry, GetConvertsTheAnswerIntoTheCallersBuffer)
{
    device.answers[0x111800] = Answer8000();
    std::vector<uint8_t> out(200, 0xEE);
    uint32_t returned = 0;
    // Channel 5 is given, yet the body stays empty because 8000 sends no channel word; success
    // returns 1 and reports the 104-byte record in returned.
    ASSERT_EQ(CfgGetDVRConfig(device, 0, 8000, 5, out.data(), uint32_t(out.size()), &returned), 1);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(returned, 104u);
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].command, 0x111800u);
    EXPECT_TRUE(device.sent[0].body.empty());   // no channel word for this command
    // The caller's record starts with its size in host order. Wire bytes 4 to 7 (04 05 06 07)
    // arrive as the host value 0x04050607, and from byte 8 on the bytes are copied as they stand.
    EXPECT_EQ(GetHost32(out.data()), 104u);
    EXPECT_EQ(GetHost32(out.data() + 4), 0x04050607u);
    EXPECT_EQ(out[8], 8);
    EXPECT_EQ(out[103], 103);
    EXPECT_EQ(out[104], 0xEE);   // nothing past the record
}

TEST_F(ConfigEntry, RefusalsSendNothingAndLeaveTheBufferAlone)
{
    device.answers[0x111800] = Answer8000();
    std::vector<uint8_t> out(104, 0xEE);
    uint32_t returned = 7;
    struct Case {
        const char* what;
        std::function<int()> call;
        uint32_t error;
    } cases[] = {
        {"unknown command", [&] { return CfgGetDVRConfig(device, 0, 4242, 0, out.data(), 104, &returned); }, 17},
        {"buffer one byte short", [&] { return CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 103, &returned); }, 17},
        {"null buffer", [&] { return CfgGetDVRConfig(device, 0, 8000, 0, nullptr, 104, &returned); }, 17},
        {"null length", [&] { return CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, nullptr); }, 17},
        {"unknown user", [&] { return CfgGetDVRConfig(device, 3, 8000, 0, out.data(), 104, &returned); }, 47},
        {"set command on get", [&] { return CfgGetDVRConfig(device, 0, 8001, 0, out.data(), 104, &returned); }, 17},
        {"batch command on get", [&] { return CfgGetDVRConfig(device, 0, 1147, 0, out.data(), 104, &returned); }, 17},
    };
    // Each refusal must return 0, set its own error and stop before Send, so the sent log stays
    // empty and out and returned keep their fill values through all the cases.
    for (const Case& c : cases) {
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(LastError(), c.error) << c.what;
        EXPECT_TRUE(device.sent.empty()) << c.what;
    }
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(returned, 7u);
}

TEST_F(ConfigEntry, AnswersOfTheWrongShapeAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        uint32_t error;
    } cases[] = {
        {"one byte short", std::vector<uint8_t>(103), 6},
        {"one byte long", std::vector<uint8_t>(105), 43},
        {"empty", {}, 6},
        {"wrong length word", {}, 6},
    };
    // The last case is the valid answer with its length word changed to 100. The 105-byte answer
    // fails inside FakeDevice's Send with 43 because it exceeds the receive size; the others reach
    // the entry point's own checks and fail with 6.
    cases[3].answer = Answer8000();
    PutBe16(cases[3].answer.data(), 100);
    for (const Case& c : cases) {
        device.answers[0x111800] = c.answer;
        std::vector<uint8_t> out(104, 0xEE);
        uint32_t returned = 7;
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, &returned), 0) << c.what;
        EXPECT_EQ(LastError(), c.error) << c.what;
        EXPECT_EQ(returned, 7u);
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE) << c.what;
    }
}

TEST_F(ConfigEntry, SetSendsTheWireRecordOrNothing)
{
    // An empty answer is the device's acceptance of a set.
    device.answers[0x111801] = {};
    ZXR_CFG_20480 rec{};
    rec.dwSize = sizeof rec;
    rec.dwValue = 0x01020304;
    rec.byData[95] = 0x77;
    // The 104-byte wire record carries a big-endian 16-bit size, byte 2 as 1, dwValue big-endian
    // at 4 and byData from 8, so byData[95] lands at 103. Channel 9 adds no channel word.
    ASSERT_EQ(CfgSetDVRConfig(device, 0, 8001, 9, &rec, sizeof rec), 1);
    EXPECT_EQ(LastError(), 0u);
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].command, 0x111801u);
    const std::vector<uint8_t>& body = device.sent[0].body;
    ASSERT_EQ(body.size(), 104u);
    EXPECT_EQ(GetBe16(body.data()), 104);
    EXPECT_EQ(body[2], 1);
    EXPECT_EQ(GetBe32(body.data() + 4), 0x01020304u);
    EXPECT_EQ(body[103], 0x77);

    device.sent.clear();
    // Each of these is refused with 17 before sending: dwSize one short, a length one short, the
    // get command on set, and a null record.
    rec.dwSize = 103;
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 8001, 0, &rec, sizeof rec), 0);
    EXPECT_EQ(LastError(), 17u);
    rec.dwSize = sizeof rec;
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 8001, 0, &rec, sizeof rec - 1), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 8000, 0, &rec, sizeof rec), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 8001, 0, nullptr, sizeof rec), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_TRUE(device.sent.empty());

    // A refusal of the device is the call's failure.
    device.answers.erase(0x111801);
    // Send's own error 23 comes through as LastError.
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 8001, 0, &rec, sizeof rec), 0);
    EXPECT_EQ(LastError(), 23u);
}

TEST_F(ConfigEntry, BatchGetOfTheSingleConditionForm)
{
    // The condition-form answer is a 68-byte record with a big-endian size word. Byte i from 4 on
    // is i*3, so byData[0], taken from wire byte 4, must be 12.
    std::vector<uint8_t> answer(68);
    PutBe32(answer.data(), 68);
    for (size_t i = 4; i < 68; ++i)
        answer[i] = uint8_t(i * 3);
    device.answers[0x111071] = answer;
    const uint32_t cond = 0x0A0B0C0D;
    ZXR_CFG_20489 out{};
    int32_t status[1] = {-5};
    ASSERT_EQ(CfgGetDeviceConfig(device, 0, 1147, 1, &cond, sizeof cond, status, &out, sizeof out), 1)
        << LastError();
    ASSERT_EQ(device.sent.size(), 1u);
    // The condition word goes out as its four big-endian bytes, with nothing else in the body.
    EXPECT_EQ(device.sent[0].body, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(out.dwSize, 68u);
    EXPECT_EQ(out.byData[0], 12);
    EXPECT_EQ(status[0], -5);   // this form has no status part

    // Count 0 counts as one item; counts above 256 and the all-items form are refused.
    device.sent.clear();
    // Count 0 is accepted with a null status array and sends one request.
    EXPECT_EQ(CfgGetDeviceConfig(device, 0, 1147, 0, &cond, sizeof cond, nullptr, &out, sizeof out), 1);
    EXPECT_EQ(device.sent.size(), 1u);
    device.sent.clear();
    for (uint32_t count : {257u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CfgGetDeviceConfig(device, 0, 1147, count, &cond, sizeof cond, nullptr, &out, sizeof out), 0);
        EXPECT_EQ(LastError(), 17u) << count;
    }
    // A null condition, a 2-byte condition and an output one byte short are all refused; none of
    // the refusals since the last clear sends anything.
    EXPECT_EQ(CfgGetDeviceConfig(device, 0, 1147, 1, nullptr, 4, nullptr, &out, sizeof out), 0);
    EXPECT_EQ(CfgGetDeviceConfig(device, 0, 1147, 1, &cond, 2, nullptr, &out, sizeof out), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(CfgGetDeviceConfig(device, 0, 1147, 1, &cond, 4, nullptr, &out, sizeof out - 1), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_TRUE(device.sent.empty());
}

TEST_F(ConfigEntry, RtspSettings)
{
    // The 60-byte answer has a big-endian size of 60 and the port 8554 at offset 4; the byte at 30
    // lies past the port and must not reach the caller.
    std::vector<uint8_t> answer(60);
    PutBe32(answer.data(), 60);
    PutBe16(answer.data() + 4, 8554);
    answer[30] = 0x55;   // device bytes beyond the value are not passed on
    device.answers[0x20C02] = answer;
    ZXR_RTSPCFG cfg;
    // The prefill shows that the reserved bytes are zeroed, not merely left alone.
    std::memset(&cfg, 0xEE, sizeof cfg);
    ASSERT_EQ(CfgGetRtspConfig(device, 0, &cfg, sizeof cfg), 1);
    EXPECT_EQ(cfg.dwSize, 60u);
    EXPECT_EQ(cfg.wPort, 8554);
    for (uint8_t b : cfg.byRes)
        EXPECT_EQ(b, 0);
    EXPECT_TRUE(device.sent[0].body.empty());

    // A 59-byte buffer is refused with 17; a size word of 56 in the answer is refused with 6.
    EXPECT_EQ(CfgGetRtspConfig(device, 0, &cfg, 59), 0);
    EXPECT_EQ(LastError(), 17u);
    PutBe32(device.answers[0x20C02].data(), 56);
    EXPECT_EQ(CfgGetRtspConfig(device, 0, &cfg, sizeof cfg), 0);
    EXPECT_EQ(LastError(), 6u);

    device.sent.clear();
    device.answers[0x20C03] = {};
    cfg.wPort = 0x1234;
    cfg.byRes[0] = 0x99;   // not sent
    // The sent body is 60 bytes: size word 60, the port big-endian at 4 and zeros after it, so
    // byRes[0] set to 0x99 is not sent.
    ASSERT_EQ(CfgSetRtspConfig(device, 0, &cfg, sizeof cfg), 1);
    ASSERT_EQ(device.sent.size(), 1u);
    std::vector<uint8_t> expected(60);
    PutBe32(expected.data(), 60);
    PutBe16(expected.data() + 4, 0x1234);
    EXPECT_EQ(device.sent[0].body, expected);
    device.sent.clear();
    // A 59-byte length, and a dwSize of 59 with a 60-byte length, are both refused without
    // sending.
    EXPECT_EQ(CfgSetRtspConfig(device, 0, &cfg, 59), 0);
    cfg.dwSize = 59;
    EXPECT_EQ(CfgSetRtspConfig(device, 0, &cfg, 60), 0);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_TRUE(device.sent.empty());
}

TEST_F(ConfigEntry, ExceptionsBecomeErrorsAndNestingIsBounded)
{
    device.answers[0x111800] = Answer8000();
    std::vector<uint8_t> out(104);
    uint32_t returned = 0;

    // A bad_alloc thrown from inside Send becomes error 41 and a runtime_error becomes 76; either
    // way the call returns 0 instead of throwing.
    device.onSend = [](uint32_t) { throw std::bad_alloc(); };
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, &returned), 0);
    EXPECT_EQ(LastError(), 41u);
    device.onSend = [](uint32_t) { throw std::runtime_error("boom"); };
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, &returned), 0);
    EXPECT_EQ(LastError(), 76u);

    // A throw inside a nested call stays in that call: it fails with 76
    // and the outer call goes on.
    int depth = 0;
    int innerResult = -1;
    uint32_t innerError = 0;
    // The outer call's hook runs at depth 1 and makes an inner call, whose own hook runs at depth
    // 2 and throws. The inner call returns 0 with 76, its error is captured straight after it
    // returns, and the outer call still returns 1.
    device.onSend = [&](uint32_t) {
        if (++depth == 2)
            throw std::runtime_error("inner");
        std::vector<uint8_t> inner(104);
        uint32_t r = 0;
        innerResult = CfgGetDVRConfig(device, 0, 8000, 0, inner.data(), 104, &r);
        innerError = LastError();
    };
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, &returned), 1);
    EXPECT_EQ(innerResult, 0);
    EXPECT_EQ(innerError, 76u);

    // Every level calls again: the call below the fifth level is refused
    // with 17 before it sends anything.
    depth = 0;
    int refusedAt = 0;
    // Each hook makes one more call from inside Send, one level deeper than the call that
    // triggered it. refusedAt keeps the first level whose call failed with 17. A refused call
    // sends nothing, so no further hook runs and depth stops at that level; both must equal
    // kMaxCfgNesting + 1.
    std::function<void(uint32_t)> again = [&](uint32_t) {
        const int level = ++depth;
        std::vector<uint8_t> inner(104);
        uint32_t r = 0;
        if (CfgGetDVRConfig(device, 0, 8000, 0, inner.data(), 104, &r) == 0 && refusedAt == 0 &&
            LastError() == 17)
            refusedAt = level;
    };
    device.onSend = again;
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 8000, 0, out.data(), 104, &returned), 1);
    EXPECT_EQ(depth, kMaxCfgNesting + 1);
    EXPECT_EQ(refusedAt, kMaxCfgNesting + 1);
}

namespace {

// A device new enough for every row, so that every get goes straight to it.
class FullFeaturedDevice : public FakeDevice {
public:
    // The flags and type match Param's, so lookups through the entry points meet the same gates as
    // the lookup tests.
    uint8_t Flag0(int) override { return 0xFF; }
    uint8_t Flag1(int) override { return 0xFF; }
    uint8_t Flag2(int) override { return 0xFF; }
    int16_t DeviceType(int) override { return 200; }
};

} // namespace

TEST(ConfigEntryRows, EveryGetRefusesAnswersOfTheWrongShape)
{
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        if (s.sdkGet == 0 || s.form != devsim::RecordForm::Single)
            continue;
        SCOPED_TRACE(s.sdkGet);
        // Seed 1 gives an answer the get accepts, and each wrong variant is derived from it.
        const std::vector<uint8_t> good = devsim::SeedConfigRecord(s, 1);
        std::vector<std::vector<uint8_t>> answers = {
            std::vector<uint8_t>(good.begin(), good.end() - 1),   // one byte short
        };
        // A wrong size word, where the record is checked by one (118 carries
        // its size word as data; 1145's record reports it as 17).
        // 6113's record carries its size word as data as well.
        // 6013 and 6100 read no size word; 1322's and 9013's records answer 17.
        // Analytics rule and region sets and the point tables take the length
        // of the answer alone.
        static const std::set<uint32_t> kSizeWordUnread = {118,  1145, 6113, 6013, 6100, 1322, 9013, 153, 161,
                                                           163,  165,  167,  169,  173,  175,  177,  181,  187, 5011};
        if (s.header == devsim::RecordHeader::Long && !kSizeWordUnread.count(s.sdkGet)) {
            std::vector<uint8_t> w = good;
            // Flipping the low bit of byte 3 changes the big-endian size word by one, so a size of
            // 68 becomes 69.
            w[3] ^= 1;
            answers.push_back(w);
        }
        for (const auto& answer : answers) {
            // A fresh device per answer keeps the sent logs and answers of the variants apart.
            FullFeaturedDevice device;
            device.answers[s.getCommand] = answer;
            std::vector<uint8_t> out(s.callerSize, 0xEE);
            uint32_t returned = 0;
            GetGlobalCtrl()->SetLastError(0);
            EXPECT_EQ(CfgGetDVRConfig(device, 0, s.sdkGet, 0, out.data(), uint32_t(out.size()), &returned), 0);
            // Every wrong shape must fail with 6 and leave the caller's buffer as filled.
            EXPECT_EQ(LastError(), 6u);
            EXPECT_EQ(out, std::vector<uint8_t>(s.callerSize, 0xEE)) << "the caller's buffer was written";
        }
    }
}

TEST(ConfigEntryRows, EverySetRefusesAWrongRecordSizeAndSendsNothing)
{
    for (const devsim::ConfigRecordSpec& s : devsim::ConfigRecordSpecs()) {
        // Records checked by a size word (1062's set checks none, 118 carries
        // it as data, 1145's unit answers 17 in its own way).
        if (s.sdkGet == 0 || s.sdkSet == 0 || s.form != devsim::RecordForm::Single ||
            s.header != devsim::RecordHeader::Long || s.sdkGet == 118 || s.sdkGet == 1062 || s.sdkGet == 1145)
            continue;
        SCOPED_TRACE(s.sdkSet);
        // Newer records whose set reads no dwSize, and those that answer a
        // wrong one with error 6.
        static const std::set<uint32_t> kUnchecked = {1101, 1113, 1115, 1135, 1241, 1243, 1245, 1247, 1249, 1251,
                                                      1255, 1279, 1281, 1283, 6014, 6119, 6121, 6302, 11071,
                                                      // Analytics records other than 8229, 8232 and 8233.
                                                      152, 160, 162, 164, 166, 168, 172, 174, 176, 180, 182,
                                                      184, 186, 196, 401, 403, 404, 406, 408, 420, 5012, 5018,
                                                      5064, 5066, 5071,
                                                      // Newer records of 1180-1199.
                                                      1180, 1182, 1184, 1186, 1188, 1194, 1197};
        static const std::set<uint32_t> kVersionError = {3304, 3306, 3308, 3310, 6141, 9005, 1085, 5006,
                                                         2006, 2008, 2010, 2012, 2016, 2019, 2022, 2023};
        FullFeaturedDevice device;
        device.answers[s.getCommand] = devsim::SeedConfigRecord(s, 1);
        std::vector<uint8_t> record(s.callerSize);
        uint32_t returned = 0;
        // A valid record is first read from the seeded answer, so only the size word differs from
        // what the device would accept.
        ASSERT_EQ(CfgGetDVRConfig(device, 0, s.sdkGet, 0, record.data(), uint32_t(record.size()), &returned), 1);
        for (uint32_t size : {s.callerSize - 1, s.callerSize + 1}) {
            // The size word is written in host order over the record's dwSize, one below and then
            // one above the caller size, while the length passed stays callerSize.
            std::memcpy(record.data(), &size, 4);
            device.sent.clear();
            GetGlobalCtrl()->SetLastError(0);
            // Records whose set reads no dwSize get an empty answer and must succeed; the continue
            // skips the refusal checks for that size.
            if (kUnchecked.count(s.sdkSet)) {
                device.answers[s.setCommand] = {};
                EXPECT_EQ(CfgSetDVRConfig(device, 0, s.sdkSet, 0, record.data(), s.callerSize), 1);
                continue;
            }
            EXPECT_EQ(CfgSetDVRConfig(device, 0, s.sdkSet, 0, record.data(), s.callerSize), 0);
            // Sets listed in kVersionError fail with 6 instead of 17, and none may have sent
            // anything.
            EXPECT_EQ(LastError(), kVersionError.count(s.sdkSet) ? 6u : 17u);
            EXPECT_TRUE(device.sent.empty());
        }
    }
}
