// The real Vaultron in a prepared installation, recording the devsim
// Quorlib- and Pallnet-family cameras through their plug-ins: the plan's cameras in
// the selected half-hour, files cut at the pack interval (a faster clock),
// each decoded by ffprobe once the frame headers are stripped, each with its
// TimeRecord row; nothing while paused or outside the periods; alarms
// recorded until their time after the end.
#include "vaultron_rig.h"

#include <gtest/gtest.h>

#include <regex>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;
using namespace vaultron_rig;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"ffprobe", "python3", "sqlite3"})
            if (!HasProgram(tool))
                HALVEX_PEER_MISSING(tool);
        std::string media, error;
        ASSERT_TRUE(PreparePallnetMedia(&media, &error)) << error;
        ASSERT_TRUE(devsim.Start(media)) << ReadFile(install.dir.file("devsim.log"));
        install.WriteDevices(devsim.quorPort, devsim.pallnetPort);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "--- Vaultron said:\n%s\n", ReadFile(LogFile()).c_str());
    }
    std::string LogFile() const { return install.dir.file("vaultron.log"); }
    void StartVaultron(const std::string& mode, const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(vaultron.Start({install.Program(), "velum", mode}, LogFile(), env));
        ASSERT_TRUE(WaitUntil(CommandPortOpen, std::chrono::seconds(10)));
    }
    std::string Sql(const std::string& query)
    {
        const auto r = RunCommand({"sqlite3", install.IndexFile(), query});
        std::string out = r.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // ffprobe's "codec,width,height,frames" of a recording, headers stripped.
    std::string Probe(const std::string& file)
    {
        const std::string raw = install.dir.file("probe.h264");
        const auto s = RunCommand({"python3", std::string(VAULTRON_SCRIPTS) + "/strip_frames.py", file, raw});
        if (s.exitCode != 0)
            return "strip failed: " + s.output;
        const auto r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", raw});
        std::string out = r.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    size_t Count(const std::string& part)
    {
        const auto files = install.Files();
        return size_t(std::count_if(files.begin(), files.end(),
                                    [&](const std::string& f) { return f.find(part) != std::string::npos; }));
    }
    uintmax_t TotalBytes()
    {
        uintmax_t n = 0;
        for (const auto& f : install.Files())
            n += std::filesystem::file_size(install.rec + "/" + f);
        return n;
    }

    Installation install;
    Devsim devsim{install.dir.path()};
    Child vaultron;
};

const std::regex kName(R"((00_Gate_1|03_Yard)_[1-4]_\d{8}_\d{6}(_\d)?\.h264)");

} // namespace

// Channels 0 and 1 of the Quorlib-family camera and channel 0 of the
// Pallnet-family one record in the current half-hour (the port does not);
// with a 1-minute pack and a clock 30 times as fast, files are cut every few
// seconds; each decodes and has its row.
TEST_F(ProgramTest, RecordsThePlanCamerasInTheSelectedHalfHour)
{
    WriteFile(install.user + "/backup.xml", Installation::Plan(1, {{1, 0, 2}, {1, 1, 2}, {1, 2, 3}, {2, 0, 2}}));
    WriteFile(install.user + "/backupPeriod.xml", Installation::Periods(true));
    StartVaultron("TimeRecord", {"VAULTRON_TIME_SCALE=30"});
    ASSERT_TRUE(WaitUntil([&] { return Count("Gate_1_1_") >= 2 && Count("Gate_1_2_") >= 2 && Count("03_Yard_1_") >= 2; },
                          std::chrono::seconds(40)))
        << install.Files().size();
    ASSERT_EQ(Exchange("qprocess::quite\n"), "qprocess::quite\n");
    ASSERT_EQ(vaultron.WaitExit(), 0);

    const auto files = install.Files();
    EXPECT_EQ(Count("Gate_1_3_"), 0u);  // a port has no video
    for (const std::string& f : files) {
        EXPECT_TRUE(std::regex_match(f, kName)) << f;
        const std::string probe = Probe(install.rec + "/" + f);
        EXPECT_EQ(probe.substr(0, 13), "h264,352,288,") << f << ": " << probe;
        EXPECT_GT(std::atoi(probe.substr(13).c_str()), 0) << f << ": " << probe;
    }
    // One row per file, timed; a cut file spans the pack interval (cut at
    // the first key frame after it: a few seconds more at this clock).
    EXPECT_EQ(Sql("SELECT count(*) FROM TimeRecord WHERE recordType=3 AND devID IN (1,2) AND ip='127.0.0.1'"),
              std::to_string(files.size()));
    std::string paths;
    for (const auto& f : files)
        paths += install.rec + "/" + f + "\n";
    paths.pop_back();
    EXPECT_EQ(Sql("SELECT filePath FROM TimeRecord ORDER BY filePath"), paths);
    EXPECT_EQ(Sql("SELECT count(*) FROM TimeRecord WHERE devID=1 AND channelNo=0 AND endTime-startTime BETWEEN 60 AND 150"),
              std::to_string(Count("Gate_1_1_") - 1));
    EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
}

// Paused, or timed on outside every period: nothing records. Each command
// takes effect before its answer, so a command round trip is a tick; the
// resumed and reselected runs are the positive controls.
TEST_F(ProgramTest, RecordsNothingWhilePausedOrOutsideThePeriods)
{
    WriteFile(install.user + "/backup.xml", Installation::Plan(15, {{1, 0, 2}}));
    WriteFile(install.user + "/backupPeriod.xml", Installation::Periods(true));
    StartVaultron("NoTimeRecord");
    EXPECT_EQ(Exchange("qprocess::restart\n"), "qprocess::restart\n");
    EXPECT_TRUE(install.Files().empty());

    EXPECT_EQ(Exchange("qprocess::resum\n"), "qprocess::resum\n");
    ASSERT_TRUE(WaitUntil([&] { return TotalBytes() > 50000; }, std::chrono::seconds(40)));
    EXPECT_EQ(Exchange("qprocess::pause\n"), "qprocess::pause\n");
    // Answered: the file is closed and indexed.
    const auto paused = install.Files();
    const uintmax_t bytes = TotalBytes();
    EXPECT_EQ(Sql("SELECT count(*) FROM TimeRecord"), std::to_string(paused.size()));
    EXPECT_EQ(Exchange("qprocess::restart\n"), "qprocess::restart\n");
    EXPECT_EQ(Exchange("what\n"), "qprocess::pause\n");  // the mode survives a restart
    EXPECT_EQ(install.Files(), paused);
    EXPECT_EQ(TotalBytes(), bytes);

    WriteFile(install.user + "/backupPeriod.xml", Installation::Periods(false));
    EXPECT_EQ(Exchange("qprocess::restart\n"), "qprocess::restart\n");
    EXPECT_EQ(Exchange("qprocess::start\n"), "qprocess::start\n");
    EXPECT_EQ(Exchange("qprocess::restart\n"), "qprocess::restart\n");
    EXPECT_EQ(install.Files(), paused);
    EXPECT_EQ(TotalBytes(), bytes);

    WriteFile(install.user + "/backupPeriod.xml", Installation::Periods(true));
    EXPECT_EQ(Exchange("qprocess::restart\n"), "qprocess::restart\n");
    EXPECT_TRUE(WaitUntil([&] { return install.Files().size() > paused.size(); }, std::chrono::seconds(20)));
    EXPECT_EQ(Exchange("qprocess::quite\n"), "qprocess::quite\n");
    EXPECT_EQ(vaultron.WaitExit(), 0);
}

// A motion alarm of the Quorlib-family camera's channel 0 records that
// channel (as motion); its alarm input 1 records the policy's camera, the
// Pallnet-family one (as another alarm); both from the start until 3 s
// after the end. The files decode.
TEST_F(ProgramTest, AlarmsRecordUntilTheTimeAfterTheirEnd)
{
    WriteFile(install.user + "/alarmlink.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<AlarmLink>
    <AlarmDevice DevID="1" Channel="0" ChannelType="0">
        <MotionDetecet AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0"/>
        <VideoLost AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0"/>
    </AlarmDevice>
    <AlarmDevice DevID="1" Channel="1" ChannelType="1">
        <AlarmSensor AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0">
            <Policy DevID="2" Channel="0" window="0" Prepoint="0" stayTime="10" Decoder="0" DecoderChanner="-1"/>
        </AlarmSensor>
    </AlarmDevice>
</AlarmLink>
)");
    StartVaultron("NoTimeRecord");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(LogFile()).find("logged in: device 1") != std::string::npos; },
                          std::chrono::seconds(15)));
    ASSERT_EQ(devsim.Command("quorlib alarm 0 4 1"), "ok");  // motion on channel 0
    ASSERT_EQ(devsim.Command("quorlib alarm 1 2 1"), "ok");  // alarm input 1
    const time_t start = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Count("Gate_1_1_") == 1 && Count("03_Yard_1_") == 1 && TotalBytes() > 40000; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(install.Files().size(), 2u);
    ASSERT_EQ(devsim.Command("quorlib alarm 0 4 0"), "ok");
    ASSERT_EQ(devsim.Command("quorlib alarm 1 2 0"), "ok");
    const time_t end = std::time(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Sql("SELECT count(*) FROM TimeRecord") == "2"; }, std::chrono::seconds(20)));
    const time_t closed = std::time(nullptr);
    EXPECT_EQ(Sql("SELECT devID, channelNo, recordType FROM TimeRecord ORDER BY devID"), "1|0|2\n2|0|1");
    for (const char* dev : {"1", "2"}) {
        const int64_t first = std::atoll(Sql(std::string("SELECT startTime FROM TimeRecord WHERE devID=") + dev).c_str());
        const int64_t last = std::atoll(Sql(std::string("SELECT endTime FROM TimeRecord WHERE devID=") + dev).c_str());
        EXPECT_GE(first, start - 1) << dev;
        EXPECT_LE(first, end) << dev;
        EXPECT_GE(last, end + 3) << dev;
        EXPECT_LE(last, closed) << dev;
    }
    for (const std::string& f : install.Files()) {
        EXPECT_TRUE(std::regex_match(f, kName)) << f;
        EXPECT_EQ(Probe(install.rec + "/" + f).substr(0, 13), "h264,352,288,") << f;
    }
    EXPECT_EQ(Exchange("qprocess::quite\n"), "qprocess::quite\n");
    EXPECT_EQ(vaultron.WaitExit(), 0);
}

// A user name that is not letters and digits never becomes a folder name.
TEST(ProgramArguments, RefusesAUserNameThatIsNoFolderName)
{
    for (const char* name : {"../velum", "velum/x", "vel um", "v\xC3\xA9lum"}) {
        const auto r = RunCommand({halvex::test::RuntimeDir() + "/Vaultron", name, "TimeRecord"}, {},
                                  std::chrono::seconds(10));
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_NE(r.output.find("letters and digits"), std::string::npos) << r.output;
    }
}
