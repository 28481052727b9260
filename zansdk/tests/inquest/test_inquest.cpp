// Inquest uploads against the simulated device: the path and name rules,
// the announcement by command, a 100 000-byte file in LAN chunks released
// by the device's status 24, the device's verdicts as upload states, a
// silent device, short status frames, a file that shrinks while read and a
// device that stops reading mid-chunk.
#include "request_fixture.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "inquest/InquestUploadEngine.h"
#include "link/VarnProtocolInstance.h"

namespace {

using namespace reqtest;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + 7) & 0xFF);
    return s;
}

constexpr uint32_t kOtherCommand = 0x30D30;

class Inquest : public RequestLinks {
protected:
    std::vector<uint32_t> Commands() const override
    {
        return {devsim::kCmdInquestPlain, devsim::kCmdInquestValue, devsim::kCmdInquestParam, kOtherCommand};
    }
    void SetUp() override
    {
        RequestLinks::SetUp();
        service->SetChunkForm(devsim::ChunkForm::PayloadLength);
        // Chunks wait for the device's status 24, never for the pause.
        SetInquestUploadPause(60000);
    }
    void TearDown() override
    {
        RequestLinks::TearDown();
        SetInquestUploadPause(0);
        SetLinkSendBufferForTest(0);
    }
    int Start(const std::string& path, uint32_t command = devsim::kCmdInquestPlain, uint8_t value = 0,
              const void* param = nullptr, int paramSize = 0)
    {
        CInquestUploadEngine* engine = GetInquestUploadEngine();
        engine->Init();
        int handle = -1;
        if (engine->StartInquestUpload(user, path.c_str(), &handle, value, command, param, paramSize) != 0)
            return -1;
        return handle;
    }
    int State(int handle)
    {
        int state = -9;
        GetInquestUploadEngine()->GetUploadState(handle, &state);
        return state;
    }
    int Progress(int handle)
    {
        int percent = -9;
        GetInquestUploadEngine()->GetUploadProgress(handle, &percent);
        return percent;
    }
    halvex::test::TempDir dir;
};

// The path rules: length, separators, the length of the name; an empty file
// and a wrong parameter size are refused before any request.
TEST_F(Inquest, PathNameAndFileRules)
{
    const std::string name31(31, 'n');
    const std::string name32(32, 'm');
    mkdir(dir.file("sub").c_str(), 0700);
    halvex::test::WriteFile(dir.file("sub/" + name31), "x");
    halvex::test::WriteFile(dir.file("empty.bin"), "");
    struct Row {
        std::string path;
        uint32_t error;   // 0: accepted
    };
    std::string backslashed = dir.file("sub\\" + name31);
    const Row rows[] = {
        {std::string(129, 'a'), ZAN_ERR_PARAMETER},
        {std::string(120, 'd') + "/abc.dat", ZAN_ERR_OPENFILE},   // 128 characters pass
        {std::string(128, 'a'), ZAN_ERR_PARAMETER},       // its name part is too long, not the path
        {"/" + std::string(127, 'a'), ZAN_ERR_PARAMETER},
        {"dir/" + name32, ZAN_ERR_PARAMETER},             // "/" and 32 characters
        {"dir\\" + name32, ZAN_ERR_PARAMETER},
        {name32, ZAN_ERR_OPENFILE},                       // a bare name of 32 passes the name check
        {"dir/" + name31, ZAN_ERR_OPENFILE},
        {dir.file("empty.bin"), 39},
        {backslashed, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const int handle = Start(row.path);
        if (row.error != 0) {
            EXPECT_EQ(handle, -1);
            EXPECT_EQ(LastError(), row.error);
            continue;
        }
        ASSERT_GE(handle, 0) << LastError();
        EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
    }
    // Only the accepted path reached the device, announced under its name.
    const auto requests = RequestsOf(devsim::kCmdInquestPlain);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].payload.size(), 40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[0].payload.data())), name31);
    EXPECT_EQ(Be32(requests[0].payload.data() + 36), 1u);

    const uint8_t param[44] = {};
    EXPECT_EQ(Start(dir.file("sub/" + name31), devsim::kCmdInquestParam, 0, param, 40), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_VERSIONNOMATCH));
    EXPECT_EQ(service->ChannelsOpened(), 1);
    EXPECT_EQ(CInquestUploadEngine::SessionCount(), 0u);
}

// The announcement of each command: the value block, the 44-byte parameter
// block, no body for other commands.
TEST_F(Inquest, AnnouncementByCommand)
{
    const std::string file = dir.file("case.dat");
    halvex::test::WriteFile(file, Pattern(5000));
    uint8_t param[44] = {};
    const uint32_t size = 44;   // the record's own size word
    std::memcpy(param, &size, 4);
    struct Row {
        uint32_t command;
        size_t bodySize;
    };
    for (const Row row : {Row{devsim::kCmdInquestValue, 64}, Row{devsim::kCmdInquestParam, 84},
                          Row{kOtherCommand, 0}}) {
        SCOPED_TRACE(row.command);
        const int handle = Start(file, row.command, 0x5A, param, 44);
        ASSERT_GE(handle, 0) << LastError();
        const auto requests = RequestsOf(row.command);
        ASSERT_EQ(requests.size(), 1u);
        const auto& body = requests[0].payload;
        ASSERT_EQ(body.size(), row.bodySize);
        if (row.bodySize != 0) {  // the file information closes the body
            const uint8_t* info = body.data() + body.size() - 40;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), "case.dat");
            EXPECT_EQ(Be32(info + 36), 5000u);
        }
        if (row.command == devsim::kCmdInquestValue) {
            EXPECT_EQ(body[0], 0x5A);
            EXPECT_EQ(std::vector<uint8_t>(body.begin() + 1, body.begin() + 24), std::vector<uint8_t>(23, 0));
        }
        if (row.command == devsim::kCmdInquestParam) {
            EXPECT_EQ(Be32(body.data()), 44u);
        }
        EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
    }
}

// 100 000 bytes on a LAN: chunks of 36860, 36860 and 26280 bytes, each
// after a status 24; progress 0, 37, then 100; status 301 keeps the upload
// going in state 5; status 1 finishes it.
TEST_F(Inquest, HundredThousandBytesOnALan)
{
    const std::string data = Pattern(100000);
    const std::string file = dir.file("big.dat");
    halvex::test::WriteFile(file, data);
    const int handle = Start(file);
    ASSERT_GE(handle, 0) << LastError();
    EXPECT_EQ(State(handle), 2);
    ASSERT_TRUE(service->WaitForChunks(1, 5s));
    EXPECT_EQ(Progress(handle), 0);
    ASSERT_TRUE(service->SendStatus(301));
    ASSERT_TRUE(WaitUntil([&] { return State(handle) == 5; }, 5s));
    EXPECT_EQ(service->Chunks().size(), 1u);   // 301 releases nothing
    ASSERT_TRUE(service->SendStatus(24));
    ASSERT_TRUE(service->WaitForChunks(2, 5s));
    EXPECT_EQ(State(handle), 2);
    EXPECT_TRUE(WaitUntil([&] { return Progress(handle) == 37; }, 5s)) << Progress(handle);
    ASSERT_TRUE(service->SendStatus(24));
    ASSERT_TRUE(service->WaitForChunks(3, 5s));
    EXPECT_TRUE(WaitUntil([&] { return Progress(handle) == 100; }, 5s));

    EXPECT_EQ(service->ChunkLengthWords(), (std::vector<uint32_t>{36860, 36860, 26280}));
    std::string sent;
    for (auto& c : service->Chunks())
        sent.append(c.begin(), c.end());
    EXPECT_EQ(sent, data);

    ASSERT_TRUE(service->SendStatus(1));
    ASSERT_TRUE(WaitUntil([&] { return State(handle) == 1; }, 5s));
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
}

// A device that stops reading mid-chunk for longer than the send bound and
// then reads on gets every byte of the file once: the chunk cut part way
// goes on where it stopped, and the chunks keep their framing.
TEST_F(Inquest, DeviceThatStopsReadingGetsEveryByteOnce)
{
    // With the device's buffer, the client's holds less than two chunks.
    SetLinkSendBufferForTest(8 << 10);
    service->SetReceiveBuffer(16 << 10);
    const std::string data = Pattern(200000);   // six chunks
    const std::string file = dir.file("stall.dat");
    halvex::test::WriteFile(file, data);
    const int handle = Start(file);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(service->WaitForChunks(1, 5s));
    // The device stops reading but asks for every other chunk at once.
    service->PauseReading(true);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(service->SendStatus(24));
    std::this_thread::sleep_for(1500ms);   // three times the send bound
    service->PauseReading(false);
    ASSERT_TRUE(service->WaitForChunks(6, 10s)) << service->Chunks().size();
    std::string sent;
    for (auto& c : service->Chunks())
        sent.append(c.begin(), c.end());
    EXPECT_EQ(sent.size(), data.size());
    EXPECT_TRUE(sent == data) << "the device's bytes differ from the file's";
    ASSERT_TRUE(service->SendStatus(1));
    ASSERT_TRUE(WaitUntil([&] { return State(handle) == 1; }, 5s));
    EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
}

// How an upload ends: the device's verdicts, an unknown status (failed, not
// left uploading), a status frame shorter than 8 bytes, a silent device.
TEST_F(Inquest, EndingsAsStates)
{
    const std::string file = dir.file("two.dat");
    halvex::test::WriteFile(file, Pattern(40000));   // two chunks
    struct Row {
        std::vector<uint8_t> frame;   // empty: the device stays silent
        int state;
    };
    const Row rows[] = {
        {devsim::StatusFrame(502), 7},
        {devsim::StatusFrame(505), 10},
        {devsim::StatusFrame(23), 3},
        {devsim::StatusFrame(77), 3},
        {{0, 0, 0, 6, 0, 1}, 4},
        {{}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        SetRequestLinkRecvTimeout(row.frame.empty() ? kSilentTimeoutMs : kRecvTimeoutMs);
        const int opened = service->ChannelsOpened();
        const int handle = Start(file);
        ASSERT_GE(handle, 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        ASSERT_TRUE(service->WaitForChunks(size_t(opened) + 1, 5s));
        if (!row.frame.empty()) {
            ASSERT_TRUE(service->SendRaw(row.frame));
        }
        ASSERT_TRUE(WaitUntil([&] { return State(handle) == row.state; }, 5s)) << State(handle);
        // The link ends with the upload; the sender never sent the second chunk.
        EXPECT_TRUE(service->WaitForClosed(5s));
        EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
    }
    EXPECT_EQ(service->Chunks().size(), std::size(rows));
}

// A file that is shorter than its size when it is read ends the upload in
// state 4 instead of waiting for bytes that never come.
TEST_F(Inquest, FileShrinksWhileRead)
{
    const std::string file = dir.file("shrinks.dat");
    halvex::test::WriteFile(file, Pattern(80000));
    const int handle = Start(file);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(service->WaitForChunks(1, 5s));
    ASSERT_EQ(truncate(file.c_str(), 40000), 0);
    ASSERT_TRUE(service->SendStatus(24));
    ASSERT_TRUE(WaitUntil([&] { return State(handle) == 4; }, 5s)) << State(handle);
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(service->Chunks().size(), 1u);
    EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
}

} // namespace

namespace {

// A stop while the sender pauses between chunks ends it at once, not after
// the pause.
TEST_F(Inquest, StopDuringThePause)
{
    const std::string file = dir.file("paused.dat");
    halvex::test::WriteFile(file, Pattern(80000));
    const int handle = Start(file);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(service->WaitForChunks(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetInquestUploadEngine()->StopInquestUpload(handle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);   // the pause is 60 s
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(service->Chunks().size(), 1u);
}

} // namespace
