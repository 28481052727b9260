// The wave layer under a talk logs through this library's own log service:
// the runtime's log switch reaches one back-end, and a line from the wave
// layer comes out once, in this library's record format.
#include <dirent.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LastError.h"
#include "LogService.h"
#include "Rivulet.h"
#include "httpsim_process.h"
#include "lux_init.h"
#include "testsupport.h"

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

}  // namespace

// The shipped library holds no second log back-end (nor the device
// library's global control, which would bring one along).
TEST(RivuletTalkLog, LibraryHoldsOneLogBackEnd)
{
    if (!HasProgram("nm"))
        HALVEX_PEER_MISSING("nm");
    const auto r = RunCommand({"nm", "-C", std::string(RIVULET_BIN_DIR) + "/libRivulet.so"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("rivulet::LogService::Instance()"), std::string::npos);  // the check sees local names
    EXPECT_EQ(r.output.find("GetLogModule()"), std::string::npos);
    EXPECT_EQ(r.output.find("GetGlobalCtrl()"), std::string::npos);
}

TEST(RivuletTalkLog, WaveLineComesOutOnceThroughTheLogService)
{
    if (!HasProgram("curl"))
        HALVEX_PEER_MISSING("curl");
    TempDir dir;
    HttpSimProcess sim;
    ASSERT_NE(sim.port, 0);
    // The playback file cannot be created: the wave layer logs why, and the
    // talk fails with 31.
    WriteFile(dir.file("mic.raw"), std::string(3200, '\0'));
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("mic.raw").c_str(), 1);
    setenv("ZANSDK_AUDIO_PLAYBACK_FILE", dir.file("missing/played.wav").c_str(), 1);

    // A test program linked from static libraries may also hold the device
    // library's log module (the shipped library does not, above), and its
    // registration may come last: make sure the switch reaches the service.
    rivulet::RegisterLogBackend();
    const std::string logs = dir.file("logs");
    ASSERT_EQ(LUX_SetLogOutput(LUX_LOG_OUTPUT_FILE, logs.c_str()), 0);
    EXPECT_EQ(Ondrel_StartVoiceTalk(sim.Url("/talk/open?id=l").c_str(), sim.Url("/talk/close?id=l").c_str(),
                                    sim.Url("/talk/data?id=l").c_str(), nullptr, 1),
              -1);
    EXPECT_EQ(rivulet::GetLastError(), 31);
    const std::string file = logs + "/lux_log_1_w.log";
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return ReadFile(file).find("cannot be created") != std::string::npos; }));
    // Switched off, the service stays closed until resumed.
    ASSERT_EQ(LUX_SetLogOutput(0, nullptr), 0);
    rivulet::LogResume();

    const std::vector<std::string> files = Files(logs);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "lux_log_1_w.log");
    const std::string text = ReadFile(file);
    EXPECT_EQ(Count(text, "cannot be created"), 1u) << text;
    const std::regex record(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[DBG\]\[FILE:WaveBackend\.cpp\]\[LINE:\d+\] Audio playback file \[.*missing/played\.wav\] cannot be created\r\n)");
    EXPECT_TRUE(std::regex_search(text, record)) << text;
}
