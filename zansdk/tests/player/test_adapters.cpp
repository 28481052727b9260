// The stream conversion and QoS adapters over the real libraries (converted
// files judged by ffprobe) and over a scripted stand-in.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QosInterface.h"
#include "StreamConvert.h"
#include "player_fixture.h"

using halvex::test::ReadFile;
using halvex::test::RuntimeDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;
using playertest::LastError;
using playertest::SetLastError;

namespace {

// Registered during static initialisation, so GlobalCtrl is started before any test runs.
// LastError and SetLastError then have their per-thread slot.
const ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new playertest::GlobalCtrlEnvironment);

// A 40-byte source header for GreateHead: the first five bytes are set and the remaining 35 are
// zero.
const uint8_t kSourceHeader[40] = {'H', 'L', 'V', 'X', 1};

// Output records of a converter, as the session's callback sees them.
struct Collected {
    std::mutex lock;
    std::vector<uint32_t> types;
    std::string header;
    std::string stream;
};

// Output callback handed to SetDataCallBack. Records of type kStreamConvertHeaderType are appended
// to header, and every other type to stream, so each part can be checked whole. The lock lets a
// test read the record under the same lock while output may still be delivered.
void Collect(STREAM_CONVERT_OUTPUT* out, void* user)
{
    auto* c = static_cast<Collected*>(user);
    std::lock_guard lk(c->lock);
    c->types.push_back(out->type);
    std::string bytes(reinterpret_cast<char*>(out->data), out->len);
    if (out->type == kStreamConvertHeaderType)
        c->header += bytes;
    else
        c->stream += bytes;
}

class StreamConvertScripted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1); }
    void TearDown() override
    {
        CStreamConvert::UnloadConvertLib();
        EXPECT_EQ(CStreamConvert::LoadCount(), 0);
    }
    // Null when libMorphex.so is not mapped; the load taken in SetUp keeps it mapped for the whole
    // test.
    FakeLibState* State() const { return libs.State("libMorphex.so"); }

    playertest::FakeLibs libs;
};

TEST_F(StreamConvertScripted, OutputAfterStopReachesNoObject)
{
    Collected got;
    CStreamConvert conv;
    conv.SetDataCallBack(&Collect, &got);
    // Null path with mode 0 means output is delivered through the callback; format 2 is the one
    // FileModeWritesEachFormat writes as .ts.
    ASSERT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), 0);
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(conv.Convert(data, sizeof data), 0);
    EXPECT_EQ(got.stream.size(), 3u);

    FakeOutputCallBack late = State()->outputCallBack;
    void* lateUser = State()->outputUser;
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(conv.Stop(), 0);
    // Stop gives up the table slot, so TableIndex reads -1.
    EXPECT_EQ(conv.TableIndex(), -1);
    // Built the same way MORVEX_InputData builds it, so only the user value decides whether it is
    // delivered.
    FakeOutput out{const_cast<uint8_t*>(data), 3, 2};
    late(&out, lateUser);
    EXPECT_EQ(got.stream.size(), 3u);
    // An index the table never held, or far outside it, finds nothing either.
    late(&out, reinterpret_cast<void*>(intptr_t{-1}));
    // 1 << 40 is 1099511627776, far beyond any slot the table can have.
    late(&out, reinterpret_cast<void*>(intptr_t{1} << 40));
    EXPECT_EQ(got.stream.size(), 3u);
}

// Calling GreateHead again on a running object must stop and release the first converter before it
// creates the next one. Stop then releases the second converter, which brings releaseCalls to 2.
TEST_F(StreamConvertScripted, StartingAgainStopsAndReleasesTheOldConverter)
{
    CStreamConvert conv;
    ASSERT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), 0);
    EXPECT_EQ(State()->releaseCalls, 0);
    ASSERT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), 0);
    EXPECT_EQ(State()->stopCalls, 1);
    EXPECT_EQ(State()->releaseCalls, 1);
    EXPECT_EQ(conv.Stop(), 0);
    EXPECT_EQ(State()->releaseCalls, 2);
}

TEST_F(StreamConvertScripted, FileModeRegistersNoCallbackAndRefusedRegistrationUndoesTheStart)
{
    CStreamConvert toFile;
    ASSERT_EQ(toFile.GreateHead("/nonexistent/out.ts", kSourceHeader, 2, 1), 0);
    EXPECT_EQ(State()->outputCallBack, nullptr);
    EXPECT_EQ(toFile.Stop(), 0);

    State()->registerResult = static_cast<int32_t>(0x80000001);
    // Baselines taken after the file-mode session, which has already stopped and released once.
    const int stops = State()->stopCalls, releases = State()->releaseCalls;
    CStreamConvert conv;
    // A refused registration must undo the start: one stop and one release, no running state and
    // no table slot.
    EXPECT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), -1);
    EXPECT_EQ(State()->stopCalls, stops + 1);
    EXPECT_EQ(State()->releaseCalls, releases + 1);
    EXPECT_FALSE(conv.Running());
    EXPECT_EQ(conv.TableIndex(), -1);
}

// Without GreateHead there is no converter, so Convert fails; Stop on an idle object succeeds.
TEST_F(StreamConvertScripted, ConvertWithoutAConverterFails)
{
    CStreamConvert conv;
    const uint8_t byte = 0;
    EXPECT_EQ(conv.Convert(&byte, 1), -1);
    EXPECT_EQ(conv.Stop(), 0) << "nothing to stop";
}

// Loads are counted. The first unload of two keeps libMorphex.so mapped and the second unmaps it.
// A third unload with the count at 0 still returns 1 and does not drop below 0.
TEST(StreamConvertLoading, CountsLoadsAndReportsWhatIsMissing)
{
    {
        playertest::FakeLibs libs;
        ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1);
        ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1);
        EXPECT_EQ(CStreamConvert::LoadCount(), 2);
        EXPECT_EQ(CStreamConvert::UnloadConvertLib(), 1);
        EXPECT_TRUE(libs.Loaded("libMorphex.so"));
        EXPECT_EQ(CStreamConvert::UnloadConvertLib(), 1);
        EXPECT_FALSE(libs.Loaded("libMorphex.so"));
        EXPECT_EQ(CStreamConvert::UnloadConvertLib(), 1) << "unload without a load";
        EXPECT_EQ(CStreamConvert::LoadCount(), 0);
    }

    // Nothing loaded: every operation fails, starting and stopping with error 12.
    CStreamConvert conv;
    // Only after the inner block has ended: FakeLibs has reset the SDK folder, and the count is 0.
    const uint8_t byte = 0;
    SetLastError(0);
    EXPECT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(conv.Convert(&byte, 1), -1);
    SetLastError(0);
    EXPECT_EQ(conv.Stop(), -1);
    EXPECT_EQ(LastError(), 12u);

    // With no library in the folder, loading returns 0, sets error 85 and leaves the count at 0.
    TempDir empty;
    playertest::SdkDirectory sdk(empty.path());
    SetLastError(0);
    EXPECT_EQ(CStreamConvert::LoadConvertLib(), 0);
    EXPECT_EQ(LastError(), 85u);
    EXPECT_EQ(CStreamConvert::LoadCount(), 0);
}

// Members are built in declaration order, so sdk points the loader at the runtime folder before
// SetUp loads. SetUp makes a 1 s, 160x120 pattern at 25 fps and takes ffprobe's frame count as the
// reference for every conversion.
class StreamConvertReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        playertest::KeepRuntimeLibrariesMapped();
        h264 = playertest::MakeH264(dir, "pattern.h264", 160, 120, 1.0);
        frames = playertest::ProbeFrames(h264);
        ASSERT_GT(frames, 0);
        ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1);
    }
    void TearDown() override
    {
        CStreamConvert::UnloadConvertLib();
        EXPECT_EQ(CStreamConvert::LoadCount(), 0);
    }

    // Sends the file in 1400-byte blocks. A failed ASSERT here returns from Feed only; gtest still
    // records the failure for the test.
    void Feed(CStreamConvert& conv)
    {
        for (const std::string& block : playertest::Split(ReadFile(h264), 1400))
            ASSERT_EQ(conv.Convert(reinterpret_cast<const uint8_t*>(block.data()),
                                   static_cast<uint32_t>(block.size())), 0);
    }

    playertest::SdkDirectory sdk{RuntimeDir()};
    TempDir dir;
    std::string h264;
    int frames = 0;
};

// The header record must arrive first, with the full kStreamConvertHeaderLen bytes and the "MVXS"
// tag. The stream bytes are written out as .ts and must decode to the same frames and size as the
// source.
TEST_F(StreamConvertReal, CallbackDeliversAHeaderThenAStreamFfprobePlays)
{
    Collected got;
    CStreamConvert conv;
    conv.SetDataCallBack(&Collect, &got);
    ASSERT_EQ(conv.GreateHead(nullptr, kSourceHeader, 2, 0), 0);
    Feed(conv);
    ASSERT_EQ(conv.Stop(), 0);

    // Locked because the callback wrote from another thread.
    std::lock_guard lk(got.lock);
    ASSERT_FALSE(got.types.empty());
    EXPECT_EQ(got.types.front(), kStreamConvertHeaderType);
    ASSERT_EQ(got.header.size(), kStreamConvertHeaderLen);
    EXPECT_EQ(got.header.substr(0, 4), "MVXS");
    const std::string ts = dir.file("out.ts");
    WriteFile(ts, got.stream);
    EXPECT_EQ(playertest::ProbeFrames(ts), frames);
    EXPECT_EQ(playertest::ProbeSize(ts), "160x120");
}

// Format codes 1, 2 and 5 are paired with .mpg, .ts and .mp4. In mode 1 the converter writes to
// the path, and the registered callback must see nothing.
TEST_F(StreamConvertReal, FileModeWritesEachFormat)
{
    const struct {
        uint32_t format;
        const char* name;
    } cases[] = {{1, "out.mpg"}, {2, "out.ts"}, {5, "out.mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collected got;
        CStreamConvert conv;
        conv.SetDataCallBack(&Collect, &got);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(conv.GreateHead(path.c_str(), kSourceHeader, c.format, 1), 0);
        Feed(conv);
        ASSERT_EQ(conv.Stop(), 0);
        EXPECT_TRUE(got.types.empty()) << "no callback in file mode";
        EXPECT_EQ(playertest::ProbeFrames(path), frames);
    }
}

TEST_F(StreamConvertReal, ConcurrentSessionsLoadConvertAndUnload)
{
    const std::string data = ReadFile(h264);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                if (CStreamConvert::LoadConvertLib() != 1) {
                    ++failures;
                    continue;
                }
                Collected got;
                CStreamConvert conv;
                conv.SetDataCallBack(&Collect, &got);
                if (conv.GreateHead(nullptr, kSourceHeader, 2, 0) != 0 ||
                    conv.Convert(reinterpret_cast<const uint8_t*>(data.data()),
                                 static_cast<uint32_t>(data.size())) != 0 ||
                    conv.Stop() != 0 || got.stream.empty())
                    ++failures;
                CStreamConvert::UnloadConvertLib();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CStreamConvert::LoadCount(), 1) << "only the fixture's own load is left";
}

// --- QoS ---

struct Received {
    std::mutex lock;
    std::vector<std::string> packets;
    std::vector<int32_t> indexes;
};

// Raw-data callback that keeps each packet and the client index it came with.
void OnRaw(int32_t index, uint8_t* data, uint32_t len, void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard lk(r->lock);
    r->packets.emplace_back(reinterpret_cast<char*>(data), len);
    r->indexes.push_back(index);
}

// Two loads are followed by two unloads at the end. Each packet must come back byte for byte and
// in order, and the check right after the loop needs them delivered before AddPacket returns.
TEST(QosAdapterReal, PacketsPassUnchangedAndInOrder)
{
    playertest::SdkDirectory sdk(RuntimeDir());
    ASSERT_EQ(CQosOperate::LoadQosLib(), 1);
    ASSERT_EQ(CQosOperate::LoadQosLib(), 1);
    EXPECT_EQ(CQosOperate::LoadCount(), 2);

    int context = 0;
    const QOS_CLIENT_PARAM param{nullptr, &context, 8, 10, 0};
    CQosOperate qos;
    qos.m_index = CQosOperate::Create(&param);
    ASSERT_GE(qos.m_index, 0);
    ASSERT_EQ(CQosOperate::SetQosMode(qos.m_index, 1), 0);
    Received got;
    ASSERT_EQ(CQosOperate::SetCbForRawData(qos.m_index, &OnRaw, &got), 0);

    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) {
        // Lengths are 12 + 29i, from 12 bytes (i = 0) to 1433 (i = 49). The bytes run from i*7
        // upward and wrap when cast to char, so every packet differs.
        std::string p(static_cast<size_t>(12 + i * 29), '\0');
        for (size_t k = 0; k < p.size(); ++k)
            p[k] = static_cast<char>(i * 7 + static_cast<int>(k));
        sent.push_back(p);
        ASSERT_EQ(CQosOperate::AddPacket(qos.m_index, reinterpret_cast<const uint8_t*>(p.data()),
                                         static_cast<uint32_t>(p.size())), 0);
    }
    {
        std::lock_guard lk(got.lock);
        EXPECT_EQ(got.packets, sent);
        for (int32_t index : got.indexes)
            EXPECT_EQ(index, qos.m_index);
    }
    uint64_t info[8] = {};
    ASSERT_EQ(CQosOperate::GetQosInfo(qos.m_index, info), 0);
    // The library counts packets in info[0], so 50 are expected here.
    EXPECT_EQ(info[0], sent.size()) << "packets counted by the library";

    ASSERT_EQ(CQosOperate::Destroy(qos.m_index), 0);
    SetLastError(0);
    // Destroying the same index again is refused, and the library's answer 3 is mapped to error
    // 697.
    EXPECT_EQ(CQosOperate::Destroy(qos.m_index), -1);
    EXPECT_EQ(LastError(), 697u) << "no such client: 700 - 3";

    CQosOperate::UnloadQosLib();
    CQosOperate::UnloadQosLib();
    EXPECT_EQ(CQosOperate::LoadCount(), 0);
}

// Six threads each run 15 rounds of load, create, callback, one packet, destroy and unload;
// afterwards the count must be back at 0.
TEST(QosAdapterReal, ConcurrentClientsLoadAndUnload)
{
    playertest::SdkDirectory sdk(RuntimeDir());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                if (CQosOperate::LoadQosLib() != 1) {
                    ++failures;
                    continue;
                }
                const QOS_CLIENT_PARAM param{nullptr, nullptr, 8, 10, 0};
                const int index = CQosOperate::Create(&param);
                Received got;
                const uint8_t packet[4] = {1, 2, 3, 4};
                if (index < 0 || CQosOperate::SetCbForRawData(index, &OnRaw, &got) != 0 ||
                    CQosOperate::AddPacket(index, packet, sizeof packet) != 0 || got.packets.size() != 1 ||
                    CQosOperate::Destroy(index) != 0)
                    ++failures;
                CQosOperate::UnloadQosLib();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CQosOperate::LoadCount(), 0);
}

// The second load must not call init again. The pin keeps the copy mapped after the last unload,
// so s can still be read to see that fini ran only then.
TEST(QosAdapterScripted, InitOnceFiniAtTheLastUnloadAndErrorMapping)
{
    playertest::FakeLibs libs;
    ASSERT_EQ(CQosOperate::LoadQosLib(), 1);
    ASSERT_EQ(CQosOperate::LoadQosLib(), 1);
    void* pin = libs.Pin("libTideguard.so");
    ASSERT_NE(pin, nullptr);
    FakeLibState* s = libs.State("libTideguard.so");
    EXPECT_EQ(s->initCalls, 1);

    // Client operations: a refusal -r becomes 700 - r; a missing entry sets nothing.
    const uint8_t byte = 0;
    SetLastError(0);
    EXPECT_EQ(CQosOperate::AddPacket(3, &byte, 1), -1);
    EXPECT_EQ(LastError(), 698u);
    SetLastError(1234);
    EXPECT_EQ(CQosOperate::SetQosMode(3, 1), -1);
    EXPECT_EQ(LastError(), 1234u);
    const QOS_CLIENT_PARAM param{nullptr, nullptr, 8, 10, 0};
    // A non-negative result from the library's create is passed through as the client index.
    EXPECT_EQ(CQosOperate::Create(&param), 3);
    // A create result of -1 maps to 700 - 1 = 699.
    s->qosCreateResult = -1;
    SetLastError(0);
    EXPECT_EQ(CQosOperate::Create(&param), -1);
    EXPECT_EQ(LastError(), 699u);

    EXPECT_EQ(CQosOperate::UnloadQosLib(), 1);
    EXPECT_EQ(s->finiCalls, 0);
    EXPECT_EQ(CQosOperate::UnloadQosLib(), 1);
    EXPECT_EQ(s->finiCalls, 1);
    // Drops the last reference, so the copy is unmapped.
    dlclose(pin);
    EXPECT_FALSE(libs.Loaded("libTideguard.so"));
}

// With nothing loaded, client calls fail without touching the last error, and an unload still
// returns 1. An empty SDK folder makes loading fail with 85.
TEST(QosAdapterLoading, NothingLoadedOrNoLibrary)
{
    const uint8_t byte = 0;
    SetLastError(1234);
    EXPECT_EQ(CQosOperate::AddPacket(0, &byte, 1), -1);
    EXPECT_EQ(CQosOperate::Create(nullptr), -1);
    EXPECT_EQ(LastError(), 1234u) << "a missing library only logs";
    EXPECT_EQ(CQosOperate::UnloadQosLib(), 1);

    TempDir empty;
    playertest::SdkDirectory sdk(empty.path());
    SetLastError(0);
    EXPECT_EQ(CQosOperate::LoadQosLib(), 0);
    EXPECT_EQ(LastError(), 85u);
    EXPECT_EQ(CQosOperate::LoadCount(), 0);
}

} // namespace
