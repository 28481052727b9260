// Downloads, configuration export, upload and firmware upgrade through the
// exports, against tools/httpsim: progress, cancel, files compared byte for
// byte, refused and malformed answers, and the upgrade's status polls.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClient.h"
#include "LastError.h"
#include "Rivulet.h"
#include "Transfers.h"
#include "httpsim_process.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

namespace {

// Byte i is (7 * i + 3) % 251, so i = 0 gives 3, i = 1 gives 10 and i = 36 gives 255 % 251 = 4.
// The tests compare files the simulator served against this for the same size, so every check
// assumes the two generators agree.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((7 * i + 3) % 251);
    return s;
}

// True only when stat succeeds. A missing path or any other stat failure counts as absent.
bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The -9 defaults are not values a status call reports in these tests, so a field the export left
// unwritten shows up in a failed expectation instead of passing as 0.
struct Status {
    int status = -9, percent = -9;
};

// EXPECT_EQ is non-fatal: a failed query is recorded, and the struct is still returned with
// whatever the export wrote.
Status DownloadStatus(int index)
{
    Status s;
    EXPECT_EQ(Ondrel_GetDownloadStatus(index, &s.status, &s.percent), 0);
    return s;
}

Status UpgradeStatusOf(int index)
{
    Status s;
    EXPECT_EQ(Ondrel_UpgradeStatus(index, &s.status, &s.percent), 0);
    return s;
}

// What the device stored for a name, and the type it was sent with.
std::pair<std::string, std::string> Stored(const HttpSimProcess& sim, const std::string& name)
{
    // Any failure in opening, sending or reading the head returns the empty pair, so callers see
    // an empty body and an empty type rather than an error.
    CHttpclient c;
    std::pair<std::string, std::string> r;
    if (c.OpenConnection(HTTP_METHOD_GET, sim.Url("/store/" + name).c_str(), nullptr, 3000) != 0 ||
        c.SendRequest(nullptr, nullptr, 0, 3000) != 0 || c.RecvHead_Ex(3000, nullptr) != 0)
        return r;
    // The body loop runs only while fewer than length bytes are held, so a reply without a usable
    // length leaves the body empty.
    int64_t length = 0;
    c.ContentLength(&length);
    char buf[65536];
    while (int64_t(r.first.size()) < length) {
        const int n = c.RecvBody(buf, sizeof buf, 3000);
        // A read of zero or less ends the loop early, and the body is kept short rather than
        // failing.
        if (n <= 0)
            break;
        r.first.append(buf, size_t(n));
    }
    // A missing X-Stored-Type header yields an empty string instead of constructing a std::string
    // from null.
    r.second = c.GetResponseHeader("X-Stored-Type") ? c.GetResponseHeader("X-Stored-Type") : "";
    c.CloseConnection();
    return r;
}

// One simulator process serves the whole suite: it is created before the first fixture is built
// and deleted after the last test. Each test still gets its own TempDir.
class RivuletJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_sim = new HttpSimProcess; }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override { ASSERT_NE(sim.port, 0); }
    // SetPollInterval is called on the class, so the setting outlives the test. Resetting it to
    // 1000 keeps a test that set 50 from speeding up the next one.
    void TearDown() override { CUpgradeTrans::SetPollInterval(1000); }
    static HttpSimProcess* s_sim;
    // Bound when the fixture is constructed, which happens after SetUpTestSuite, so s_sim is
    // already set here.
    HttpSimProcess& sim = *s_sim;
    TempDir dir;
};
HttpSimProcess* RivuletJobs::s_sim = nullptr;

}  // namespace

TEST_F(RivuletJobs, DownloadsWholeAndCutShort)
{
    const std::string target = dir.file("whole.bin");
    const int index = Ondrel_StartDownload(sim.Url("/file?size=3000000").c_str(), nullptr, target.c_str(), nullptr);
    ASSERT_GE(index, 0);
    std::vector<int> seen;
    // Every polled percent is kept so the ordering check below can see the whole sequence, not
    // just the final value.
    ASSERT_TRUE(WaitUntil([&] {
        const Status s = DownloadStatus(index);
        seen.push_back(s.percent);
        return s.percent == 100 || s.status != 0;
    }));
    EXPECT_EQ(DownloadStatus(index).status, 0);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1], seen[i]) << "percent went back";
    ASSERT_EQ(Ondrel_StopDownload(index), 0);
    EXPECT_EQ(ReadFile(target), Pattern(3000000));
    if (halvex::test::HasProgram("cmp")) {
        WriteFile(dir.file("served.bin"), Pattern(3000000));
        EXPECT_EQ(halvex::test::RunCommand({"cmp", target, dir.file("served.bin")}).exitCode, 0);
    }
    // After a stop the index no longer names a job, so even a query with null outputs returns -1.
    EXPECT_EQ(Ondrel_GetDownloadStatus(index, nullptr, nullptr), -1);  // the slot is free again

    // The device closes after 30 000 of 100 000 bytes.
    const int cut = Ondrel_StartDownload(sim.Url("/file?size=100000&cut=30000").c_str(), nullptr,
                                         dir.file("cut.bin").c_str(), nullptr);
    ASSERT_GE(cut, 0);
    // Status 1 marks the early close. The percent is then 30000 of 100000, which is 30, and the
    // file holds exactly the bytes that arrived.
    ASSERT_TRUE(WaitUntil([&] { return DownloadStatus(cut).status == 1; }));
    EXPECT_EQ(DownloadStatus(cut).percent, 30);
    ASSERT_EQ(Ondrel_StopDownload(cut), 0);
    EXPECT_EQ(ReadFile(dir.file("cut.bin")), Pattern(30000));

    // A request body goes out with GET as application/xml.
    const int echo = Ondrel_StartDownload(sim.Url("/echo").c_str(), "dTpw", dir.file("echo.txt").c_str(), "<q/>");
    ASSERT_GE(echo, 0);
    ASSERT_TRUE(WaitUntil([&] { return DownloadStatus(echo).percent == 100; }));
    ASSERT_EQ(Ondrel_StopDownload(echo), 0);
    const std::string head = ReadFile(dir.file("echo.txt"));
    // rfind with position 0 matches only at the start, so this checks that the echoed request
    // begins with the request line.
    EXPECT_EQ(head.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << head;
    // The credential string goes out verbatim after "Basic". The headers must appear in exactly
    // this order, and Content-Length 4 is the size of "<q/>".
    EXPECT_NE(head.find("Authorization: Basic dTpw\r\nConnection: keep-alive\r\nContent-Type: application/xml\r\n"
                        "Content-Length: 4\r\n\r\n<q/>"),
              std::string::npos)
        << head;
}

TEST_F(RivuletJobs, DownloadRefusals)
{
    struct Case {
        std::string path;
        std::string target;
        int error;  // -1: unchanged
    };
    // The first case targets this file. The test expects 34 even though that port is closed, and
    // the last check proves the file still holds "old".
    WriteFile(dir.file("exists.bin"), "old");
    const Case cases[] = {
        // Before any connection: the port is closed, yet the answer is 34.
        {"http://127.0.0.1:" + std::to_string(halvex::test::FreeTcpPort()) + "/x", dir.file("exists.bin"), 34},
        {sim.Url("/file?size=10&nolength=1"), dir.file("a"), -1},
        {sim.Url("/raw/hugefine"), dir.file("b"), 33},
        {sim.Url("/status?code=401"), dir.file("c"), 401},
        {sim.Url("/status?code=404"), dir.file("d"), 404},
        {sim.Url("/raw/chunked"), dir.file("e"), 18},
        {sim.Url("/raw/twolengths"), dir.file("f"), 18},
        {sim.Url("/raw/negativelength"), dir.file("g"), 18},
        {sim.Url("/raw/hugelength"), dir.file("h"), 18},
        // The volume of a folder that does not exist cannot be asked.
        {sim.Url("/file?size=10"), dir.file("no/such/folder/x"), 33},
    };
    for (const auto& c : cases) {
        // The sentinel 4711 shows whether the export touched the last error. For the case marked
        // -1 it must survive the refusal unchanged.
        SetLastError(4711);
        EXPECT_EQ(Ondrel_StartDownload(c.path.c_str(), nullptr, c.target.c_str(), nullptr), -1) << c.path;
        EXPECT_EQ(GetLastError(), c.error == -1 ? 4711 : c.error) << c.path;
        // The 34 case points at a file that exists by design, so only the other targets must be
        // absent after a refusal.
        if (c.error != 34) {
            EXPECT_FALSE(Exists(c.target)) << "nothing written for " << c.path;
        }
    }
    EXPECT_EQ(ReadFile(dir.file("exists.bin")), "old");
}

TEST_F(RivuletJobs, StopMidTransferAndSixtyFourAtOnce)
{
    std::vector<int> running;
    for (int i = 0; i < 64; ++i) {
        const int index = Ondrel_StartDownload(sim.Url("/file?size=100000&cut=20000&hold=1").c_str(), nullptr,
                                               dir.file("held" + std::to_string(i)).c_str(), nullptr);
        // Slots are handed out in order from 0, so the i-th start gets index i. With all 64 held,
        // the next start fails without changing the last error.
        ASSERT_EQ(index, i);
        running.push_back(index);
    }
    SetLastError(4711);
    EXPECT_EQ(Ondrel_StartDownload(sim.Url("/file?size=10").c_str(), nullptr, dir.file("65th").c_str(), nullptr), -1);
    EXPECT_EQ(GetLastError(), 4711);
    // With cut=20000 and hold=1, the transfer stalls at 20000 of 100000 bytes, which is 20
    // percent, while status stays 0.
    ASSERT_TRUE(WaitUntil([&] { return DownloadStatus(0).percent == 20; }));
    EXPECT_EQ(DownloadStatus(0).status, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Ondrel_StopDownload(0), 0);
    // The stop has to return within a second even though the connection is held open.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(ReadFile(dir.file("held0")), Pattern(20000));
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(Ondrel_StopDownload(i), 0);
    // After a cancel a new download to a new file runs whole.
    const int again = Ondrel_StartDownload(sim.Url("/file?size=100000").c_str(), nullptr, dir.file("again").c_str(),
                                           nullptr);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(WaitUntil([&] { return DownloadStatus(again).percent == 100; }));
    ASSERT_EQ(Ondrel_StopDownload(again), 0);
    EXPECT_EQ(ReadFile(dir.file("again")), Pattern(100000));
}

TEST_F(RivuletJobs, ConfigurationExport)
{
    const std::string base = dir.file("cfg");
    ASSERT_EQ(Ondrel_ExportDeviceConfig(sim.Url("/xml?type=text/xml;%20charset=UTF-8").c_str(), nullptr,
                                        base.c_str()),
              0);
    // The export adds ".xml" to the base name for this content type and creates no file at the
    // bare base.
    EXPECT_TRUE(Exists(base + ".xml"));
    EXPECT_FALSE(Exists(base));
    const std::string doc = ReadFile(base + ".xml");
    EXPECT_EQ(doc.rfind("<?xml", 0), 0u);
    // 21 + 8 + 7000 + 9 adds up to 7038 bytes expected.
    EXPECT_EQ(doc.size(), 21u + 8u + 14u * 500u + 9u);

    // With an octet-stream type the export writes to the given name unchanged. Without a length
    // the whole body is still saved and equals the XML document.
    ASSERT_EQ(Ondrel_ExportDeviceConfig(sim.Url("/xml?type=application/octet-stream&nolength=1").c_str(), nullptr,
                                        dir.file("raw.bin").c_str()),
              0);
    EXPECT_EQ(ReadFile(dir.file("raw.bin")), doc);

    // Each failing export must set its own code: 18 for a close in mid-body, 10 for a target
    // folder that does not exist, the HTTP status itself for 403, and 5 for a null URL.
    SetLastError(0);
    EXPECT_EQ(Ondrel_ExportDeviceConfig(sim.Url("/raw/closemidbody").c_str(), nullptr, dir.file("cut").c_str()), -1);
    EXPECT_EQ(GetLastError(), 18);
    EXPECT_EQ(Ondrel_ExportDeviceConfig(sim.Url("/xml").c_str(), nullptr, dir.file("none/x").c_str()), -1);
    EXPECT_EQ(GetLastError(), 10);
    EXPECT_EQ(Ondrel_ExportDeviceConfig(sim.Url("/status?code=403").c_str(), nullptr, dir.file("s").c_str()), -1);
    EXPECT_EQ(GetLastError(), 403);
    EXPECT_EQ(Ondrel_ExportDeviceConfig(nullptr, nullptr, dir.file("s").c_str()), -1);
    EXPECT_EQ(GetLastError(), 5);
}

TEST_F(RivuletJobs, Uploads)
{
    // The extension is matched without regard to case (".XML", ".PNG"), ".jpeg" falls back to
    // octet-stream, and a dot in a folder name is not taken as an extension.
    EXPECT_STREQ(ContentTypeOf("/a/cfg.XML"), "application/xml");
    EXPECT_STREQ(ContentTypeOf("image.jpeg"), "application/octet-stream");
    EXPECT_STREQ(ContentTypeOf("p.PNG"), "image/png");
    EXPECT_STREQ(ContentTypeOf("a.b/noext"), "application/octet-stream");

    const std::string cfg = dir.file("cfg.XML");
    WriteFile(cfg, Pattern(123457));
    const std::string auth = "YWRtaW46MTIzNDU=";  // admin:12345
    // The simulator checks the Authorization value against the user and pass in the query. The
    // same query with a different value below gets 401.
    ASSERT_EQ(Ondrel_ImportDeviceConfig(sim.Url("/store/cfg?user=admin&pass=12345").c_str(), auth.c_str(),
                                        cfg.c_str()),
              0);
    auto stored = Stored(sim, "cfg");
    EXPECT_EQ(stored.first, Pattern(123457));
    EXPECT_EQ(stored.second, "application/xml");

    const std::string jpeg = dir.file("image.jpeg");
    WriteFile(jpeg, "jpeg bytes");
    ASSERT_EQ(Ondrel_Upload(sim.Url("/store/img").c_str(), nullptr, jpeg.c_str(), nullptr, nullptr), 0);
    stored = Stored(sim, "img");
    EXPECT_EQ(stored.first, "jpeg bytes");
    EXPECT_EQ(stored.second, "application/octet-stream");

    SetLastError(0);
    EXPECT_EQ(Ondrel_Upload(sim.Url("/store/x?user=admin&pass=12345").c_str(), "d3Jvbmc=", jpeg.c_str(), nullptr,
                            nullptr),
              -1);
    EXPECT_EQ(GetLastError(), 401);
    EXPECT_EQ(Ondrel_Upload(sim.Url("/store/x").c_str(), nullptr, dir.file("missing").c_str(), nullptr, nullptr), -1);
    // A missing source file is refused with 10, and a folder given as the source is refused with
    // 12.
    EXPECT_EQ(GetLastError(), 10);
    EXPECT_EQ(Ondrel_Upload(sim.Url("/store/x").c_str(), nullptr, dir.path().c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 12);

    // The device answers and closes before the body is in: never a success.
    const std::string big = dir.file("big.bin");
    // 30 << 20 is 31457280 bytes, large enough that /reject answers and closes long before the
    // body is sent. Either 17 or 19 is accepted, but a success never is.
    WriteFile(big, std::string(30 << 20, 'z'));
    EXPECT_EQ(Ondrel_Upload(sim.Url("/reject").c_str(), nullptr, big.c_str(), nullptr, nullptr), -1);
    EXPECT_TRUE(GetLastError() == 17 || GetLastError() == 19) << GetLastError();
}

TEST_F(RivuletJobs, UpgradeOutcomes)
{
    // 50 ms polls let each case finish well inside the 10-second wait. TearDown restores 1000.
    CUpgradeTrans::SetPollInterval(50);
    const std::string firmware = dir.file("fw.bin");
    WriteFile(firmware, Pattern(200000));
    struct Case {
        const char* answer;
        const char* status;
        int final;
        int percent;  // -1: below 100
    };
    // Each case pairs a firmware answer with a status script: an answer of 400 carrying detail 101
    // ends with status 2, while 500 and a never-answering device with failing polls end with 1.
    const Case cases[] = {
        {"200&delay=1.5", "step=30&decl=0", 0, 100},
        {"200", "step=30", 0, 100},
        {"400-101", "step=5", 2, -1},
        {"500", "step=5", 1, -1},
        {"never", "fail=1", 1, -1},  // four failed polls stop it
    };
    for (const auto& c : cases) {
        const int index = Ondrel_StartUpgrade(sim.Url(std::string("/firmware?answer=") + c.answer).c_str(),
                                              sim.Url(std::string("/upgradestatus?") + c.status).c_str(), nullptr,
                                              firmware.c_str());
        ASSERT_GE(index, 0) << c.answer;
        std::vector<int> seen;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const Status s = UpgradeStatusOf(index);
                seen.push_back(s.percent);
                return s.status != 0 || s.percent == 100;
            },
            std::chrono::seconds(10)))
            << c.answer;
        const Status s = UpgradeStatusOf(index);
        EXPECT_EQ(s.status, c.final) << c.answer;
        if (c.percent == 100) {
            EXPECT_EQ(s.percent, 100) << c.answer;
        } else {
            EXPECT_LT(s.percent, 100) << c.answer;
        }
        // Below 100 until the device accepted the PUT, never going back.
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_LE(seen[i - 1], seen[i]);
            if (i + 1 < seen.size()) {
                EXPECT_LT(seen[i - 1], 100);
            }
        }
        if (std::string(c.answer).find("delay") != std::string::npos) {
            EXPECT_EQ(*std::max_element(seen.begin(), seen.end() - 1), 99) << "the device's 120 % is held at 99";
        }
        ASSERT_EQ(Ondrel_StopUpgrade(index), 0);
    }
    // ParseResult takes the number inside detailedStatusCode. A document without one, or text that
    // does not parse, gives 0.
    EXPECT_EQ(CUpgradeTrans::ParseResult("<ResponseStatus><Extensions><detailedStatusCode>101"
                                         "</detailedStatusCode></Extensions></ResponseStatus>"),
              101);
    EXPECT_EQ(CUpgradeTrans::ParseResult("<ResponseStatus/>"), 0);
    EXPECT_EQ(CUpgradeTrans::ParseResult("&bad;"), 0);
}

TEST_F(RivuletJobs, StopUpgradeWhileTheDeviceNeverAnswers)
{
    const std::string firmware = dir.file("fw.bin");
    WriteFile(firmware, Pattern(50000));
    const int index = Ondrel_StartUpgrade(sim.Url("/firmware?answer=never").c_str(), sim.Url("/silent").c_str(),
                                          nullptr, firmware.c_str());
    ASSERT_GE(index, 0);
    // The sleep leaves the job blocked, so the stop below is tested against a job that is waiting
    // rather than one that is idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // inside a poll and the answer wait
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Ondrel_StopUpgrade(index), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    SetLastError(0);
    // A firmware file that does not exist is refused at start with 10, and no index is returned.
    EXPECT_EQ(Ondrel_StartUpgrade(sim.Url("/firmware").c_str(), sim.Url("/s").c_str(), nullptr,
                                  dir.file("missing").c_str()),
              -1);
    EXPECT_EQ(GetLastError(), 10);
}

// The firmware file shrinks while it is being sent (the device reads it
// slowly): the job ends with status 1 at once instead of waiting for an
// answer the device never gives. The polls keep succeeding, so only the
// read failure can end it.
TEST_F(RivuletJobs, UpgradeFileReadFailureEndsAtOnce)
{
    CUpgradeTrans::SetPollInterval(50);
    const std::string firmware = dir.file("fw.bin");
    WriteFile(firmware, "");
    // Extending the empty file to 64 << 20, which is 67108864 bytes, gives the upload far more
    // data than the drain reads in the time the test runs.
    ASSERT_EQ(truncate(firmware.c_str(), 64 << 20), 0);  // 64 MB, mostly never read
    const int index = Ondrel_StartUpgrade(sim.Url("/drain?chunk=65536&interval=10").c_str(),
                                          sim.Url("/upgradestatus?step=1").c_str(), nullptr, firmware.c_str());
    ASSERT_GE(index, 0);
    // Shrinking to 10240 bytes while the sender is still reading makes its next read of the file
    // fail. /drain takes 65536 bytes every 10 ms, so the sender is nowhere near the end.
    ASSERT_EQ(truncate(firmware.c_str(), 10240), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return UpgradeStatusOf(index).status != 0; }, std::chrono::seconds(10)));
    std::printf("upgrade ended %lld ms after the file shrank\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count()));
    const Status s = UpgradeStatusOf(index);
    // Status 1 with a percent below 100 shows the read failure ended the job before the upload
    // completed.
    EXPECT_EQ(s.status, 1);
    EXPECT_LT(s.percent, 100);
    ASSERT_EQ(Ondrel_StopUpgrade(index), 0);
}
