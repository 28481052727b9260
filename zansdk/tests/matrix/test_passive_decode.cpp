// Passive decode through the engine against the simulated decoder: the
// start request byte for byte, blocks announced and paced by status records
// on TCP and UDP, pause, re-link after time-outs or a lost link, the
// exception when reconnection is off, and the engine's checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/passive_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "matrix/PassiveDecodeSession.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;
using Bytes = std::vector<uint8_t>;

namespace {

std::mutex g_mu;
std::vector<std::pair<uint32_t, int32_t>> g_exceptions;

void OnException(uint32_t type, int32_t, int32_t value, void*)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_exceptions.emplace_back(type, value);
}

bool SawException(uint32_t type, int32_t value)
{
    std::lock_guard<std::mutex> lock(g_mu);
    for (const auto& e : g_exceptions)
        if (e.first == type && e.second == value)
            return true;
    return false;
}

uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

Bytes Block(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + seed);
    return b;
}

struct PassiveDecode : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(100, 1), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &OnException, nullptr), 1);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_exceptions.clear();
        }
        ASSERT_TRUE(device.Start());
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        engine = GetPassiveDecodeEngine();
    }
    void TearDown() override
    {
        SetPassiveDecodeSendWait(0);
        SetPassiveDecodeRecvTimeout(0);
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    static PassiveDecodeParam Param(uint16_t transport, uint16_t port, const char* address = "192.168.1.10",
                                    uint8_t streamType = 0)
    {
        PassiveDecodeParam p{};
        p.wTransport = transport;
        p.wPort = port;
        std::strncpy(p.sAddress, address, sizeof p.sAddress - 1);
        p.byStreamType = streamType;
        return p;
    }
    int Start(PassiveDecodeParam p, int channel = 2)
    {
        engine->Init();
        int s = -1;
        EXPECT_EQ(engine->StartPassiveDecode(user, channel, &p, &s), 0) << LastError();
        return s;
    }
    int Input(int s, const Bytes& b) { return engine->InputPassiveDecodeData(s, b.data(), uint32_t(b.size())); }

    devsim::Device device;
    devsim::PassiveService svc{device};
    int user = -1;
    CPassiveDecodeEngine* engine = nullptr;
};

TEST_F(PassiveDecode, StartAndStopRequestsByteForByte)
{
    const int s = Start(Param(0, 0x1F90, "192.168.1.10", 7), 0x1203);
    const auto starts = svc.StartRequests();
    ASSERT_EQ(starts.size(), 1u);
    Bytes expected(40, 0);
    expected[0] = 0x03;                    // the channel's low byte
    expected[5] = 0;                       // TCP
    expected[6] = 0x1F;
    expected[7] = 0x90;
    expected[8] = 10;                      // 192.168.1.10 reversed
    expected[9] = 1;
    expected[10] = 168;
    expected[11] = 192;
    expected[32] = 7;                      // stream type
    expected[33] = 0;                      // first link
    expected[34] = 1;
    EXPECT_EQ(starts[0], expected);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
    ASSERT_EQ(svc.StopRequests().size(), 1u);
    EXPECT_EQ(svc.StopRequests()[0], (Bytes{0x03, 0, 0, 0}));
}

// Each block is announced, released by the decoder's normal status and sent
// in chunks; the largest block passes, one byte more is refused.
TEST_F(PassiveDecode, TcpBlocksAnnouncedAndSent)
{
    const int s = Start(Param(0, 9000));
    const Bytes a = Block(25000, 1);
    const Bytes b = Block(524287, 2);
    ASSERT_EQ(Input(s, a), 0);
    ASSERT_EQ(Input(s, b), 0);
    ASSERT_TRUE(svc.WaitForTcpData(a.size() + b.size(), 5s));
    EXPECT_EQ(svc.Announced(), (std::vector<uint32_t>{25000, 524287}));
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(svc.TcpData(), both);
    const Bytes tooBig(524288, 0);
    EXPECT_EQ(Input(s, tooBig), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->InputPassiveDecodeData(s, nullptr, 10), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(svc.Announced().size(), 2u);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

// Without the decoder's normal status the block is not sent and the caller
// is released empty-handed; the status releases a waiting block.
TEST_F(PassiveDecode, StatusRecordsPaceTheBlocks)
{
    SetPassiveDecodeSendWait(300);
    svc.SetAutoAck(false);
    const int first = Start(Param(0, 9000));
    EXPECT_EQ(Input(first, Block(1000, 3)), -1);
    ASSERT_TRUE(svc.WaitForAnnounced(1, 5s));
    EXPECT_TRUE(svc.TcpData().empty());
    EXPECT_EQ(engine->StopPassiveDecode(first), 0);

    SetPassiveDecodeSendWait(5000);
    const int s = Start(Param(0, 9000));
    const Bytes block = Block(30000, 4);
    auto result = std::async(std::launch::async, [&] { return Input(s, block); });
    ASSERT_TRUE(svc.WaitForAnnounced(2, 5s));
    ASSERT_TRUE(svc.SendStatus(1));
    EXPECT_EQ(result.get(), 0);
    ASSERT_TRUE(svc.WaitForTcpData(block.size(), 5s));
    EXPECT_EQ(svc.TcpData(), block);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

// A block waiting for the device's go-ahead holds no lock a stop needs: the
// stop cuts the wait and both return at once, not after the input's wait.
TEST_F(PassiveDecode, StopCutsAnInputWaitingForTheDevice)
{
    SetPassiveDecodeSendWait(5000);
    svc.SetAutoAck(false);
    const int s = Start(Param(0, 9000));
    auto result = std::async(std::launch::async, [&] { return Input(s, Block(1000, 3)); });
    ASSERT_TRUE(svc.WaitForAnnounced(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
    const auto stopTook = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.get(), -1);
    const auto inputTook = std::chrono::steady_clock::now() - start;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LT(stopTook, 2s) << duration_cast<milliseconds>(stopTook).count() << " ms";
    EXPECT_LT(inputTook, 2s) << duration_cast<milliseconds>(inputTook).count() << " ms";
}

// A normal status before any block sends nothing: the first block is all
// that reaches the decoder.
TEST_F(PassiveDecode, NormalStatusBeforeAnyBlockSendsNothing)
{
    const int s = Start(Param(0, 9000));
    ASSERT_TRUE(svc.SendStatus(1));
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPassiveDecodeStatus(s) == 1; }, 5s));
    const Bytes block = Block(100, 5);
    ASSERT_EQ(Input(s, block), 0);
    ASSERT_TRUE(svc.WaitForTcpData(100, 5s));
    EXPECT_EQ(svc.TcpData(), block);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

TEST_F(PassiveDecode, UdpBlocksGoOutInChunks)
{
    const uint16_t port = svc.OpenUdp();
    ASSERT_NE(port, 0);
    const int s = Start(Param(1, port));
    const Bytes block = Block(30000, 6);
    ASSERT_EQ(Input(s, block), 0);
    ASSERT_TRUE(svc.WaitForUdpData(block.size(), 5s));
    EXPECT_EQ(svc.UdpData(), block);
    EXPECT_LE(svc.LargestDatagram(), 10240u);
    EXPECT_TRUE(svc.TcpData().empty());
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

// Several records in one buffer: the last decides; a rest shorter than a
// record is ignored. Pause refuses blocks with 24 until a resume.
TEST_F(PassiveDecode, StatusBuffersAndPause)
{
    const int s = Start(Param(0, 9000));
    Bytes three;
    for (uint32_t v : {1u, 5u, 2u}) {
        const Bytes r = devsim::PassiveStatus(v);
        three.insert(three.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(svc.SendRaw(three));
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPassiveDecodeStatus(s) == 2; }, 5s));
    EXPECT_EQ(Input(s, Block(10, 7)), -1);
    EXPECT_EQ(LastError(), 24u);
    Bytes resume = devsim::PassiveStatus(3);
    resume.insert(resume.end(), {0, 0, 0, 1, 0, 0, 0, 0});   // 8 stray bytes
    ASSERT_TRUE(svc.SendRaw(resume));
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPassiveDecodeStatus(s) == 3; }, 5s));
    EXPECT_EQ(Input(s, Block(10, 7)), 0);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

// Six receive time-outs in a row, or a lost link, make the worker link
// again; the new request carries the re-link flag.
TEST_F(PassiveDecode, TimeoutsAndLostLinkRelink)
{
    SetPassiveDecodeRecvTimeout(40);
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "lost link" : "time-outs");
        const size_t before = svc.StartRequests().size();
        const int s = Start(Param(0, 9000));
        if (drop)
            svc.DropLinks();
        ASSERT_TRUE(svc.WaitForStarts(before + 2, 10s));
        const auto starts = svc.StartRequests();
        EXPECT_EQ(starts[before][33], 0);
        EXPECT_EQ(starts[before + 1][33], 1);
        ASSERT_TRUE(WaitUntil([&] { return engine->GetPassiveDecodeStatus(s) == 3; }, 5s));
        // Heart records keep the new link alive long enough for a block.
        ASSERT_TRUE(svc.SendStatus(5));
        EXPECT_EQ(Input(s, Block(64, 8)), 0);
        EXPECT_EQ(engine->StopPassiveDecode(s), 0);
    }
}

TEST_F(PassiveDecode, ReconnectOffEndsWithException)
{
    ASSERT_EQ(ZAN_SetReconnect(100, 0), 1);
    const int s = Start(Param(0, 9000));
    svc.DropLinks();
    ASSERT_TRUE(WaitUntil([&] { return SawException(kPassiveReLinkExceptionType, s); }, 10s));
    EXPECT_EQ(svc.StartRequests().size(), 1u);
    EXPECT_EQ(engine->StopPassiveDecode(s), 0);
}

TEST_F(PassiveDecode, RefusedStarts)
{
    engine->Init();
    int s = 5;
    PassiveDecodeParam p = Param(0, 9000, "decoder.local");
    EXPECT_EQ(engine->StartPassiveDecode(user, 1, &p, &s), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(s, -1);
    EXPECT_TRUE(svc.StartRequests().empty());
    p = Param(0, 9000);
    for (uint32_t status : {5u, 13u}) {
        svc.SetAnswerStatus(status);
        EXPECT_EQ(engine->StartPassiveDecode(user, 1, &p, &s), -1) << status;
    }
    EXPECT_EQ(svc.StartRequests().size(), 2u);
    EXPECT_EQ(CPassiveDecodeEngine::SessionCount(), 0u);
}

TEST_F(PassiveDecode, EngineChecks)
{
    PassiveDecodeParam p = Param(0, 9000);
    int s = -1;
    if (CPassiveDecodeEngine::UseCount() == 0) {
        EXPECT_EQ(engine->StartPassiveDecode(user, 1, &p, &s), -1);
        EXPECT_EQ(LastError(), 12u);
    }
    engine->Init();
    EXPECT_EQ(engine->StartPassiveDecode(user, 1, nullptr, &s), -1);
    EXPECT_EQ(LastError(), 17u);
    struct Row {
        int index;
        uint32_t error;
    };
    const uint8_t byte = 0;
    for (const Row& r : {Row{-1, 17}, Row{512, 17}, Row{3, 12}}) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(engine->StopPassiveDecode(r.index), -1);
        EXPECT_EQ(LastError(), r.error);
        EXPECT_EQ(engine->InputPassiveDecodeData(r.index, &byte, 1), -1);
        EXPECT_EQ(LastError(), r.error);
        EXPECT_EQ(engine->GetPassiveDecodeStatus(r.index), -1);
        EXPECT_EQ(LastError(), r.error);
    }
    s = Start(p);
    EXPECT_EQ(engine->GetPassiveDecodeStatus(s), -1);   // no status yet
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(engine->GetPassiveDecodeStatus(s), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(CPassiveDecodeEngine::SessionCount(), 0u);
}

} // namespace
