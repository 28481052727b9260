// The readers of the user's files, on hand-written fixtures: what each file
// gives, and malformed or hostile files refused or cut down cleanly (the
// previous record kept where the whole file is refused).
#include "plan.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>

using halvex::test::TempDir;
using halvex::test::WriteFile;
using namespace vaultron;

// Each reader returns an empty string on success and a reason otherwise; the fixtures mix valid
// entries with ones that must be dropped, so the expected records show both what is read and what
// is filtered.
TEST(PlanFiles, ReadTheHandWrittenFixtures)
{
    TempDir dir;
    // Of the six channels only the first two survive: DevID -1 and 1099511627776 (2^40) do not fit
    // 32 bits, and ChannelNo -5 and 1000000000 lie outside 0..255.
    WriteFile(dir.file("backup.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<BackupManager>
    <Maininfo Name="Night &amp; day" PacketTime="20" Cover="5" Reservetime="5" Linkpackettime="2">
        <Disk Diskid="3"/>
    </Maininfo>
    <ChannelS>
        <Channel DevID="4" ChannelNo="1" Name="Channel1" channeltype="2"/>
        <Channel DevID="4" ChannelNo="0" Name="Port0" channeltype="3"/>
        <Channel DevID="-1" ChannelNo="0" Name="Channel0" channeltype="2"/>
        <Channel DevID="1099511627776" ChannelNo="0" Name="Channel0" channeltype="2"/>
        <Channel DevID="5" ChannelNo="-5" Name="Channel0" channeltype="2"/>
        <Channel DevID="5" ChannelNo="1000000000" Name="Channel0" channeltype="2"/>
    </ChannelS>
</BackupManager>
)");
    // Week 2 holds a reversed period, one with a negative start and one ending at 86401; all three
    // go, while week 0 shows that an end of exactly 86400 is kept.
    WriteFile(dir.file("backupPeriod.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<BackupManager><Weeks>
    <Week WeekNo="1"><Period Status="2" StartTime="3600" EndTime="7200"/><Period Status="2" StartTime="9000" EndTime="10800"/></Week>
    <Week WeekNo="0"><Period Status="2" StartTime="0" EndTime="86400"/></Week>
    <Week WeekNo="9"><Period Status="2" StartTime="0" EndTime="600"/></Week>
    <Week WeekNo="2"><Period Status="2" StartTime="7200" EndTime="3600"/><Period Status="2" StartTime="-1" EndTime="60"/><Period Status="2" StartTime="0" EndTime="86401"/></Week>
</Weeks></BackupManager>
)");
    BackupPlan plan;
    // Both readers fill the same plan: the first the main info and channels, the second the weeks.
    ASSERT_EQ(ReadBackupXml(dir.file("backup.xml"), &plan), "");
    ASSERT_EQ(ReadBackupPeriodXml(dir.file("backupPeriod.xml"), &plan), "");
    EXPECT_EQ(plan.name, "Night & day");
    EXPECT_EQ(plan.packetTime, 20);
    EXPECT_TRUE(plan.cover);  // any non-zero
    EXPECT_EQ(plan.linkPacketTime, 2);
    // Ids outside 32 bits and channels outside 0..255 name nothing.
    EXPECT_EQ(plan.channels, (std::vector<PlanChannel>{{4, 1, 2, "Channel1"}, {4, 0, 3, "Port0"}}));
    // Weeks are indexed by WeekNo, and periods keep their file order.
    EXPECT_EQ(plan.weeks[0], (std::vector<Period>{{0, 86400}}));
    EXPECT_EQ(plan.weeks[1], (std::vector<Period>{{3600, 7200}, {9000, 10800}}));
    EXPECT_TRUE(plan.weeks[2].empty());  // reversed, negative, beyond the day

    // Four devices give two rules: the AlarmSensor without AlarmRecord, the source on channel 40
    // and the device whose only action does not record add nothing.
    WriteFile(dir.file("alarmlink.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<AlarmLink>
    <AlarmDevice DevID="10" Channel="0" ChannelType="0">
        <AlarmSensor AlarmRecord="0" TimeBefore="0" TimeAfter="60" Emap="0" Capture="0" Sound="0"/>
        <MotionDetecet AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="1" Sound="1">
            <Policy DevID="2" Channel="1" window="0" Prepoint="5" stayTime="10" Decoder="0" DecoderChanner="-1"/>
        </MotionDetecet>
    </AlarmDevice>
    <AlarmDevice DevID="2" Channel="1" ChannelType="1">
        <AlarmSensor AlarmRecord="1" TimeBefore="0" TimeAfter="-4" Emap="0" Capture="0" Sound="0">
            <Policy DevID="7" Channel="3" window="12" Prepoint="300" stayTime="10" Decoder="9" DecoderChanner="40"/>
            <Policy DevID="-7" Channel="3" window="0" Prepoint="0" stayTime="10" Decoder="0" DecoderChanner="-1"/>
        </AlarmSensor>
    </AlarmDevice>
    <AlarmDevice DevID="2" Channel="40" ChannelType="0">
        <MotionDetecet AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0"/>
    </AlarmDevice>
    <AlarmDevice DevID="3" Channel="0" ChannelType="0">
        <VideoLost AlarmRecord="0" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0"/>
    </AlarmDevice>
</AlarmLink>
)");
    std::vector<AlarmRule> rules;
    ASSERT_EQ(ReadAlarmLinkXml(dir.file("alarmlink.xml"), &rules), "");
    // In the first rule, motion is action 1 with time after 3 and policy camera 2:1. In the
    // second, the sensor is action 0, TimeAfter -4 becomes 0 and the DevID -7 policy is dropped.
    const std::vector<AlarmRule> expected{
        {10, 0, 0, {{1, 3, {{2, 1}}}}},
        {2, 1, 1, {{0, 0, {{7, 3}}}}},  // a negative time after is none; a negative device no camera
    };
    EXPECT_EQ(rules, expected);

    // Device 2 (port 0) and device 3 (no DevFac) are dropped, and the entities in the name and
    // password are decoded.
    WriteFile(dir.file("data.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceInfo>
    <GlobalID ID="3"/>
    <Device ID="1" bIp="0" MAC="" DevName="Front &lt;door&gt;" Adress="127.0.0.1" Port="34567" UserName="admin" PassWord="p&quot;w" TotalChannel="4" DigitChannel="0" AlarmChannel="2" DevFac="0" DevType="1" OrgID="0"/>
    <Device ID="2" DevName="no port" Adress="127.0.0.1" Port="0" DevFac="0"/>
    <Device ID="3" DevName="no kind" Adress="127.0.0.1" Port="80"/>
</DeviceInfo>
)");
    std::map<uint32_t, Device> devices;
    ASSERT_EQ(ReadDataXml(dir.file("data.xml"), &devices), "");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[1], (Device{1, "Front <door>", "127.0.0.1", 34567, "admin", "p\"w", 0, 4, 1}));

    // Only the [Storage] BackupRecordPath counts. Its quoted value loses the backslash escapes and
    // keeps the comma, and the CRLF ending is tolerated. TimePackInterval under [Others] is not
    // read, so the preset 15 ends as 0.
    WriteFile(dir.file("Config.ini"), "[Basic]\nBackupRecordPath=/not/this\n\n[Storage]\n"
                                      "BackupRecordPath=\"/rec/a \\\"b\\\" \\\\c, d\"\r\nMiniLimitSpace=2048\n"
                                      "isTimeCover=true\n\n[Others]\nTimePackInterval=9\n");
    StorageSettings storage;
    storage.timePackInterval = 15;
    ASSERT_EQ(ReadStorageSettings(dir.file("Config.ini"), &storage), "");
    EXPECT_EQ(storage, (StorageSettings{"/rec/a \"b\" \\c, d", 2048, 0, true}));

    WriteFile(dir.file("SDKInfo.xml"), R"(<NetSDK><Total Number="3">
    <NetSDKName path="../libKELSDK.so" fac="0" Dirpath=".." Info="KELSDK" decode="0"/>
    <NetSDKName path="../libMURSDK.so" fac="3" Dirpath=".." Info="MURSDK" decode="0"/>
    <NetSDKName path="../libX.so" fac="100" Dirpath=".." Info="X" decode="0"/>
</Total></NetSDK>
<PlaySDK><Total Number="0"/></PlaySDK>
)");
    // Plug-ins are keyed by fac; the fac 100 entry gives none.
    std::map<int, PluginEntry> plugins;
    ASSERT_EQ(ReadSdkInfo(dir.file("SDKInfo.xml"), &plugins), "");
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[3].path, "../libMURSDK.so");
}

// Files that cannot be read at all: a reason, and the record unchanged.
TEST(PlanFiles, RefusedFilesKeepThePreviousRecord)
{
    // A sparse file reaches 50 MB without writing data, so each reader must refuse it by its size
    // alone.
    TempDir dir;
    const std::string big = dir.file("big.xml");
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 50L << 20), 0);  // 50 MB, sparse
        ::close(fd);
    }
    // Every row must be refused by every reader; "missing" is never written, so its path does not
    // exist.
    const std::pair<const char*, std::string> rows[] = {
        {"missing", ""},
        {"truncated", "<BackupManager><Maininfo Name=\"x\" PacketTime=\"1\"><ChannelS>"},
        {"wrong root", "<Backup><Maininfo PacketTime=\"1\"/></Backup>"},
        {"nameless channel", "<BackupManager><ChannelS><Channel DevID=\"1\" ChannelNo=\"0\"/></ChannelS></BackupManager>"},
        {"binary", std::string("\x00\xFF\xFE<", 4)},
        {"big", ""},
    };
    // The prior plan has a name, a channel and a week, so any partial write by a failing reader
    // would show in the comparison.
    BackupPlan before;
    before.name = "kept";
    before.channels = {{1, 0, 2, "Channel0"}};
    before.weeks[3] = {{0, 60}};
    for (const auto& [what, text] : rows) {
        std::string path = dir.file(std::string(what) + ".xml");
        if (std::string(what) == "big")
            path = big;
        else if (std::string(what) != "missing")
            WriteFile(path, text);
        BackupPlan plan = before;
        EXPECT_NE(ReadBackupXml(path, &plan), "") << what;
        EXPECT_EQ(plan, before) << what;
        // The nameless-channel file has the right root for a periods file and no weeks, so the
        // periods reader accepts it and is not checked here.
        if (std::string(what) != "nameless channel") {  // a valid periods file without periods
            EXPECT_NE(ReadBackupPeriodXml(path, &plan), "") << what << " (periods)";
            EXPECT_EQ(plan, before) << what;
        }
        // One rule and one device are preset so that a refused file is seen to leave them in
        // place.
        std::vector<AlarmRule> rules{{1, 0, 0, {}}};
        EXPECT_NE(ReadAlarmLinkXml(path, &rules), "") << what;
        EXPECT_EQ(rules.size(), 1u);
        std::map<uint32_t, Device> devices{{1, Device{}}};
        EXPECT_NE(ReadDataXml(path, &devices), "") << what;
        EXPECT_EQ(devices.size(), 1u);
    }
    // An oversized or missing ini file is refused and leaves every field as it was; a file that is
    // read instead resets fields whose keys are absent.
    StorageSettings storage{"/kept", 7, 3, true};
    EXPECT_NE(ReadStorageSettings(big, &storage), "");
    EXPECT_NE(ReadStorageSettings(dir.file("none.ini"), &storage), "");
    EXPECT_EQ(storage, (StorageSettings{"/kept", 7, 3, true}));
}

// Leading spaces and a sign are accepted and reading stops at the first non-digit, so " 7x" gives
// 7. Overflow clamps to INT_MAX or INT_MIN, and text without digits, or a null pointer, gives the
// fallback.
TEST(PlanFiles, NumbersReadLikeAtoiWithoutOverflow)
{
    const std::tuple<const char*, int> rows[] = {
        {"20", 20},         {" 7x", 7},      {"-5", -5},        {"+3", 3},
        {"2147483648", INT_MAX}, {"-99999999999", INT_MIN}, {"abc", -1}, {"", -1},
    };
    for (const auto& [text, value] : rows)
        EXPECT_EQ(ReadInt(text, -1), value) << text;
    EXPECT_EQ(ReadInt(nullptr, 42), 42);
}
