// The software player over the real player library (pictures judged by
// ffprobe) and over a scripted stand-in (missing entries, refusals, ports).
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerInterface.h"
#include "SoftDecodePlayer.h"
#include "SoftPlayerDLinker.h"
#include "player_fixture.h"

using namespace std::chrono_literals;
using halvex::test::ReadFile;
using halvex::test::RuntimeDir;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;
using playertest::LastError;
using playertest::SetLastError;

namespace {

// Registered during static initialisation so the per-thread last-error slot exists for every test.
const ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new playertest::GlobalCtrlEnvironment);

// True only when none of the SP_ENTRY_COUNT slots of the software-player table holds a player.
// Tests use it to show that every destruction removed its entry.
bool TableEmpty()
{
    for (int i = 0; i < SP_ENTRY_COUNT; ++i) {
        if (GetSoftPlayerTable()->entry[i].load() != nullptr)
            return false;
    }
    return true;
}

// A player of another kind, for the destruction check.
class OtherPlayer final : public IPlayerInterface {
public:
    // Each operation here fails with -2 or reads 0; the class exists only to hand
    // DestroySoftDecodePlayer an object it did not create.
    int EnableOverlay(uint32_t, uint32_t) override { return -2; }
    int DisableOverlay() override { return -2; }
    int OpenFile(const char*) override { return -2; }
    int CloseFile() override { return -2; }
    int SetStreamOpenMode(uint32_t) override { return -2; }
    int OpenStream(const uint8_t*, uint32_t) override { return -2; }
    int CloseStream() override { return -2; }
    int SetSecretKey(int32_t, const char*, int32_t) override { return -2; }
    int OpenStreamEx(const uint8_t*, uint32_t) override { return -2; }
    int CloseStreamEx() override { return -2; }
    int Play(const PLAYER_PLAY_TARGET*) override { return -2; }
    int ReversePlay() override { return -2; }
    int Stop() override { return -2; }
    int InputData(const uint8_t*, uint32_t) override { return -2; }
    int InputAudioData(const uint8_t*, uint32_t) override { return -2; }
    int SetAudioPreview(int32_t) override { return -2; }
    int GetSystemTime(void*) override { return -2; }
    int SetPlayedTimeEx(uint32_t) override { return -2; }
    int GetPictureSize(int32_t*, int32_t*) override { return -2; }
    int GetYV12Image(uint8_t*, uint32_t) override { return -2; }
    int SetDisplayPara(void*) override { return -2; }
    int RefreshPlay() override { return -2; }
    int SetDisplayBuf(uint32_t) override { return -2; }
    int GetDisplayBuf(int32_t*) override { return -2; }
    int ThrowBFrameNum(uint32_t) override { return -2; }
    int PlaySound() override { return -2; }
    int StopSound() override { return -2; }
    int PlaySoundShare() override { return -2; }
    int StopSoundShare() override { return -2; }
    int GetSoundMode() override { return 0; }
    int SetVolume(uint16_t) override { return -2; }
    int GetVolume(uint16_t*) override { return -2; }
    int CheckDiscontinuousFrameNum(int32_t) override { return -2; }
    uint32_t GetPlayedTime() override { return 0; }
    uint32_t GetPlayedFrames() override { return 0; }
    int32_t GetSpecialData() override { return -1; }
    int SetDecCallBack(PlayerDecCallBack, void*) override { return -2; }
    int SetDisplayCallBack(PlayerDisplayCallBack, void*) override { return -2; }
    int RigisterDrawFun(PlayerDrawFun, void*) override { return -2; }
    uint32_t GetSourceBufferRemain() override { return 0; }
    int ResetSourceBuffer() override { return -2; }
    int ResetBuffer(uint32_t) override { return -2; }
    int Pause() override { return -2; }
    int Resume() override { return -2; }
    int Fast() override { return -2; }
    int Slow() override { return -2; }
    int OneByOne() override { return -2; }
    float GetPlayPos() override { return 0.0f; }
    int SetPlayPos(float) override { return -2; }
    uint32_t GetFileTime() override { return 0; }
    uint32_t GetFileTotalFrames() override { return 0; }
    int OneByOneBack() override { return -2; }
    int SetFileEndCallback(PlayerFileEndCallBack, void*) override { return -2; }
    int ConvertToBmpFile(char*, int32_t, int32_t, int32_t, int32_t, const char*) override { return -2; }
    int ConvertToJpegFile(char*, int32_t, int32_t, int32_t, int32_t, const char*) override { return -2; }
    int GetPort(int32_t*) override { return -2; }
    int GetChannelHandle(void**) override { return -2; }
    uint32_t GetLastError() override { return 0; }
    int GetBMP(uint8_t*, uint32_t, uint32_t*) override { return -2; }
    int GetJPEG(uint8_t*, uint32_t, uint32_t*) override { return -2; }
    uint32_t GetSdkVersion() override { return 0; }
};

class SoftPlayerScripted : public ::testing::Test {
protected:
    // Every test must destroy each player it made, so the library reference count is back at 0.
    void TearDown() override { EXPECT_EQ(SoftPlayerLibRefCount(), 0u) << "a test leaked a library reference"; }

    // Null once libGlimmer.so is unmapped, so call it only while a player holds the library.
    FakeLibState* State() const { return libs.State("libGlimmer.so"); }

    playertest::FakeLibs libs;
};

// Each player takes one library reference and one port. Destroying the first frees its port, and
// the library stays loaded. Destroying the last unmaps it, so the third creation loads a new copy
// whose counters start again at zero.
TEST_F(SoftPlayerScripted, LibraryStaysWhilePlayersLiveAndLoadsAgainAfterTheLast)
{
    IPlayerInterface* first = CreateSoftDecodePlayer();
    IPlayerInterface* second = CreateSoftDecodePlayer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SoftPlayerLibRefCount(), 2u);
    EXPECT_EQ(State()->getPortCalls, 2);

    EXPECT_EQ(DestroySoftDecodePlayer(first), 0);
    ASSERT_TRUE(libs.Loaded("libGlimmer.so"));
    EXPECT_EQ(State()->freePortCalls, 1);
    EXPECT_EQ(DestroySoftDecodePlayer(second), 0);
    EXPECT_FALSE(libs.Loaded("libGlimmer.so"));
    EXPECT_TRUE(TableEmpty());

    IPlayerInterface* third = CreateSoftDecodePlayer();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(State()->getPortCalls, 1) << "a fresh load of the library";
    EXPECT_EQ(DestroySoftDecodePlayer(third), 0);
}

TEST_F(SoftPlayerScripted, FailedCreationGivesPortBlockAndReferenceBack)
{
    // A live player holds the library, so the script stays in force.
    IPlayerInterface* holder = CreateSoftDecodePlayer();
    // Holds the library loaded, so the values written into State() are kept from one case to the
    // next.
    ASSERT_NE(holder, nullptr);

    struct Case {
        const char* what;
        int32_t getPortResult;
        int32_t port;
        int freedAfter;
    };
    // A refused port leaves nothing to free. Ports 600 and 512 are granted by the library, but
    // creation still fails, and that exact port must be given back.
    const Case cases[] = {
        {"library refuses a port", 0, 1, 0},
        {"port outside the registry", 1, 600, 1},
        {"port 512", 1, 512, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLibState* s = State();
        s->getPortResult = c.getPortResult;
        s->nextPort = c.port;
        // Counters are reset so that each case sees only its own FreePort calls.
        s->freePortCalls = 0;
        s->lastFreedPort = -1;
        SetLastError(0);
        EXPECT_EQ(CreateSoftDecodePlayer(), nullptr);
        EXPECT_EQ(LastError(), kPlayerErrPlayerFailed);
        EXPECT_EQ(s->freePortCalls, c.freedAfter);
        if (c.freedAfter) {
            EXPECT_EQ(s->lastFreedPort, c.port);
        }
        // Only the holder's reference remains; the failed creation gave its reference back.
        EXPECT_EQ(SoftPlayerLibRefCount(), 1u);
    }

    // More failures than the pool has blocks: each one gave its block back.
    State()->getPortResult = 0;
    // 600 refused creations in a row. A creation after them can only succeed if each failure
    // returned its block to the pool.
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(CreateSoftDecodePlayer(), nullptr);
    State()->getPortResult = 1;
    State()->nextPort = 5;
    IPlayerInterface* after = CreateSoftDecodePlayer();
    ASSERT_NE(after, nullptr);
    int32_t port = -1;
    EXPECT_EQ(after->GetPort(&port), 0);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(DestroySoftDecodePlayer(after), 0);
    EXPECT_EQ(DestroySoftDecodePlayer(holder), 0);
}

TEST_F(SoftPlayerScripted, MissingEntriesFailWithError65AndValueReadersGiveZero)
{
    IPlayerInterface* p = CreateSoftDecodePlayer();
    ASSERT_NE(p, nullptr);
    uint8_t byte = 0;
    uint16_t volume = 0;
    int32_t w = 0, h = 0;
    PLAYER_PLAY_TARGET target{};
    const std::vector<std::pair<const char*, std::function<int()>>> failing = {
        {"EnableOverlay", [&] { return p->EnableOverlay(0, 0xFF00FF); }},
        {"DisableOverlay", [&] { return p->DisableOverlay(); }},
        {"OpenFile", [&] { return p->OpenFile("x.mp4"); }},
        {"OpenStream", [&] { return p->OpenStream(&byte, 1); }},
        {"OpenStreamEx", [&] { return p->OpenStreamEx(&byte, 1); }},
        {"Play", [&] { return p->Play(&target); }},
        {"InputData", [&] { return p->InputData(&byte, 1); }},
        {"InputAudioData", [&] { return p->InputAudioData(&byte, 1); }},
        {"GetPictureSize", [&] { return p->GetPictureSize(&w, &h); }},
        {"SetVolume", [&] { return p->SetVolume(5); }},
        {"GetVolume", [&] { return p->GetVolume(&volume); }},
        {"SetPlayPos", [&] { return p->SetPlayPos(0.5f); }},
        {"SetFileEndCallback", [&] { return p->SetFileEndCallback(nullptr, nullptr); }},
        {"ConvertToBmpFile", [&] { return p->ConvertToBmpFile(nullptr, 0, 0, 0, 3, "x.bmp"); }},
        {"GetJPEG", [&] { return p->GetJPEG(&byte, 1, nullptr); }},
    };
    for (const auto& [name, call] : failing) {
        SetLastError(0);
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(LastError(), kPlayerErrEntryMissing) << name;
    }
    // Readers are compared as double so that unsigned and float results fit one table. Each
    // returns 0 and still sets the missing-entry error.
    const std::vector<std::pair<const char*, std::function<double()>>> readers = {
        {"GetPlayedTime", [&] { return p->GetPlayedTime(); }},
        {"GetPlayedFrames", [&] { return p->GetPlayedFrames(); }},
        {"GetSourceBufferRemain", [&] { return p->GetSourceBufferRemain(); }},
        {"GetPlayPos", [&] { return p->GetPlayPos(); }},
        {"GetFileTime", [&] { return p->GetFileTime(); }},
        {"GetFileTotalFrames", [&] { return p->GetFileTotalFrames(); }},
    };
    for (const auto& [name, call] : readers) {
        SetLastError(0);
        EXPECT_EQ(call(), 0.0) << name;
        EXPECT_EQ(LastError(), kPlayerErrEntryMissing) << name;
    }
    SetLastError(0);
    // The version reader signals a missing entry with all bits set, not with 0.
    EXPECT_EQ(p->GetSdkVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), kPlayerErrEntryMissing);

    // Operations the software player does not offer call nothing and set nothing.
    SetLastError(0);
    // These operations return kPlayerNotOffered straight away, and the error set to 0 above stays
    // 0.
    EXPECT_EQ(p->SetAudioPreview(1), kPlayerNotOffered);
    EXPECT_EQ(p->GetYV12Image(&byte, 1), kPlayerNotOffered);
    EXPECT_EQ(p->SetDisplayPara(nullptr), kPlayerNotOffered);
    void* channel = nullptr;
    EXPECT_EQ(p->GetChannelHandle(&channel), kPlayerNotOffered);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(DestroySoftDecodePlayer(p), 0);
}

TEST_F(SoftPlayerScripted, LibraryRefusalsBecome500PlusTheLibraryError)
{
    IPlayerInterface* p = CreateSoftDecodePlayer();
    ASSERT_NE(p, nullptr);
    State()->libError = 7;
    SetLastError(0);
    EXPECT_EQ(p->Stop(), -1);
    EXPECT_EQ(LastError(), 507u);
    EXPECT_EQ(p->GetLastError(), 7u);

    // The packed frame time: 0 and -1 are failures, anything else the value.
    const struct {
        int32_t answer;
        int32_t result;
        uint32_t error;
    } special[] = {{0, -1, 507}, {-1, -1, 507}, {0x1234, 0x1234, 0}};
    // The frame-time reader treats both 0 and -1 from the library as failures with 507. Any other
    // value, such as 0x1234, is returned unchanged with the error left at 0.
    for (const auto& c : special) {
        State()->specialData = c.answer;
        SetLastError(0);
        EXPECT_EQ(p->GetSpecialData(), c.result) << c.answer;
        EXPECT_EQ(LastError(), c.error) << c.answer;
    }
    EXPECT_EQ(DestroySoftDecodePlayer(p), 0);
}

// Both null and a player of another kind are refused with kPlayerErrParameter. The other player
// must not be deleted, which the call after the loop relies on.
TEST_F(SoftPlayerScripted, DestroyRefusesNullAndOtherKindsOfPlayer)
{
    OtherPlayer other;
    for (IPlayerInterface* p : {static_cast<IPlayerInterface*>(nullptr), static_cast<IPlayerInterface*>(&other)}) {
        SetLastError(0);
        EXPECT_EQ(DestroySoftDecodePlayer(p), -1);
        EXPECT_EQ(LastError(), kPlayerErrParameter);
    }
    EXPECT_EQ(other.GetSoundMode(), 0) << "the other player is still alive";
}

// Mode 0 means no sound, 2 is the shared sound of one player, and 1 is the exclusive sound, which
// every player reports while it plays. Stopping the exclusive sound brings b back to its shared
// mode 2.
TEST_F(SoftPlayerScripted, SoundModeFollowsExclusiveAndSharedSound)
{
    IPlayerInterface* a = CreateSoftDecodePlayer();
    IPlayerInterface* b = CreateSoftDecodePlayer();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetSoundMode(), 0);
    ASSERT_EQ(b->PlaySoundShare(), 0);
    EXPECT_EQ(b->GetSoundMode(), 2);
    EXPECT_EQ(a->GetSoundMode(), 0);
    ASSERT_EQ(a->PlaySound(), 0);
    EXPECT_EQ(a->GetSoundMode(), 1);
    EXPECT_EQ(b->GetSoundMode(), 1) << "the exclusive sound counts for every player";
    ASSERT_EQ(a->StopSound(), 0);
    EXPECT_EQ(a->GetSoundMode(), 0);
    EXPECT_EQ(b->GetSoundMode(), 2);
    EXPECT_EQ(DestroySoftDecodePlayer(a), 0);
    EXPECT_EQ(DestroySoftDecodePlayer(b), 0);
}

// The counter is also the user value, so CountDecode checks that the pointer reaches the callback
// unchanged.
std::atomic<int> g_decodes{0};
void CountDecode(char*, int32_t, PLAYER_FRAME_INFO*, void* user)
{
    EXPECT_EQ(user, &g_decodes);
    ++g_decodes;
}

// The adapter registers its own proxy with the library and looks up the player by the port it is
// given. Ports with no player, such as port + 1, -1 and 100000, are dropped. Clearing the callback
// removes the proxy from the library. A late call after destruction is dropped even though a
// callback was registered again.
TEST_F(SoftPlayerScripted, DecodeProxyReachesOnlyARegisteredCallback)
{
    IPlayerInterface* p = CreateSoftDecodePlayer();
    ASSERT_NE(p, nullptr);
    int32_t port = -1;
    ASSERT_EQ(p->GetPort(&port), 0);
    g_decodes = 0;

    ASSERT_EQ(p->SetDecCallBack(&CountDecode, &g_decodes), 0);
    FakeDecCallBack proxy = State()->decCallBack;
    ASSERT_NE(proxy, nullptr);
    proxy(port, nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(g_decodes.load(), 1);
    proxy(port + 1, nullptr, 0, nullptr, 0, 0);  // no player on that port
    proxy(-1, nullptr, 0, nullptr, 0, 0);
    proxy(100000, nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(g_decodes.load(), 1);

    ASSERT_EQ(p->SetDecCallBack(nullptr, nullptr), 0);
    EXPECT_EQ(State()->decCallBack, nullptr) << "the proxy is unregistered";
    proxy(port, nullptr, 0, nullptr, 0, 0);  // a late call does nothing
    EXPECT_EQ(g_decodes.load(), 1);

    ASSERT_EQ(p->SetDecCallBack(&CountDecode, &g_decodes), 0);
    EXPECT_EQ(DestroySoftDecodePlayer(p), 0);
    proxy(port, nullptr, 0, nullptr, 0, 0);  // after destruction
    EXPECT_EQ(g_decodes.load(), 1);
}

TEST_F(SoftPlayerScripted, GetDisplayBufWithNullCallsNothing)
{
    IPlayerInterface* p = CreateSoftDecodePlayer();
    ASSERT_NE(p, nullptr);
    // A null pointer returns 0 without calling the library at all.
    EXPECT_EQ(p->GetDisplayBuf(nullptr), 0);
    EXPECT_EQ(State()->getDisplayBufCalls, 0);
    int32_t count = 0;
    EXPECT_EQ(p->GetDisplayBuf(&count), 0);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(DestroySoftDecodePlayer(p), 0);
}

TEST_F(SoftPlayerScripted, LibraryLevelFunctionsWithoutTheirEntries)
{
    // Nothing loaded: every library-level function reports error 12.
    int32_t count = 0;
    SetLastError(0);
    EXPECT_EQ(SoftGetDDrawDeviceTotalNums(&count), -1);
    EXPECT_EQ(LastError(), kPlayerErrOrder);
    EXPECT_EQ(SoftReleaseDDrawDevice(), -1);
    EXPECT_EQ(SoftSetDDrawDevice(0, 0), -1);
    EXPECT_EQ(SoftGetCaps(&count), -1);

    // The stand-in lacks the display-device entry: error 65, no reference kept.
    SetLastError(0);
    EXPECT_EQ(SoftInitDDrawDevice(), -1);
    EXPECT_EQ(LastError(), kPlayerErrEntryMissing);
    EXPECT_EQ(SoftPlayerLibRefCount(), 0u);
}

// With no library in the folder, creation fails without taking a reference or a table slot.
TEST(SoftPlayerNoLibrary, CreationFailsCleanly)
{
    TempDir empty;
    playertest::SdkDirectory sdk(empty.path());
    EXPECT_EQ(CreateSoftDecodePlayer(), nullptr);
    EXPECT_EQ(SoftInitDDrawDevice(), -1);
    EXPECT_EQ(SoftPlayerLibRefCount(), 0u);
    EXPECT_TRUE(TableEmpty());
}

// Four threads each create and destroy 12 players. An all-ones version would mean the version
// entry was missing. Afterwards the count and the table must be empty.
TEST(SoftPlayerReal, ConcurrentCreateAndDestroyKeepTheCountRight)
{
    playertest::KeepRuntimeLibrariesMapped();
    playertest::SdkDirectory sdk(RuntimeDir());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 12; ++i) {
                IPlayerInterface* p = CreateSoftDecodePlayer();
                if (p == nullptr || p->GetSdkVersion() == 0xFFFFFFFFu) {
                    ++failures;
                    continue;
                }
                if (DestroySoftDecodePlayer(p) != 0)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SoftPlayerLibRefCount(), 0u);
    EXPECT_TRUE(TableEmpty());
}

TEST(SoftPlayerReal, DisplayDeviceHoldsALibraryReferenceUntilReleased)
{
    playertest::KeepRuntimeLibrariesMapped();
    playertest::SdkDirectory sdk(RuntimeDir());
    // The display device holds one library reference until SoftReleaseDDrawDevice gives it back.
    ASSERT_EQ(SoftInitDDrawDevice(), 0);
    EXPECT_EQ(SoftPlayerLibRefCount(), 1u);
    int32_t count = -1;
    EXPECT_EQ(SoftGetDDrawDeviceTotalNums(&count), 0);
    EXPECT_GE(count, 0);
    SetLastError(0);
    // A null count pointer is refused with kPlayerErrParameter.
    EXPECT_EQ(SoftGetDDrawDeviceTotalNums(nullptr), -1);
    EXPECT_EQ(LastError(), kPlayerErrParameter);
    int32_t caps = 0;
    EXPECT_EQ(SoftGetCaps(&caps), 0);
    EXPECT_NE(caps & 0x01, 0) << "H.264 decoding";
    EXPECT_EQ(SoftReleaseDDrawDevice(), 0);
    EXPECT_EQ(SoftPlayerLibRefCount(), 0u);
    EXPECT_TRUE(TableEmpty());
}

// What the callbacks saw, written on the library's thread.
struct Pictures {
    // Guards every field: the callbacks write them on the library's thread, and the test reads
    // them.
    std::mutex lock;
    int displays = 0;
    int decodes = 0;
    int badSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t type = 0;
    std::string last;
};

// Expects 4:2:0 pictures, so 176x144 should give 176*144*3/2 = 38016 bytes; any other size counts
// as badSize. Keeps a copy of the last picture for the conversion calls later on.
void OnDisplay(char* buf, int32_t size, int32_t width, int32_t height, int32_t, int32_t type, void* user)
{
    auto* p = static_cast<Pictures*>(user);
    std::lock_guard lk(p->lock);
    ++p->displays;
    p->width = width;
    p->height = height;
    p->type = type;
    if (size != width * height * 3 / 2)
        ++p->badSize;
    p->last.assign(buf, static_cast<size_t>(size));
}

// Counts only frames whose info says type 3, the same type the display callback is expected to
// report.
void OnDecode(char*, int32_t, PLAYER_FRAME_INFO* info, void* user)
{
    auto* p = static_cast<Pictures*>(user);
    std::lock_guard lk(p->lock);
    if (info != nullptr && info->type == 3)
        ++p->decodes;
}

// ffprobe's count for 1.2 s at 25 fps is the reference for displays, decodes and played frames.
// The callbacks are set before OpenStream and Play, so no picture can be missed.
TEST(SoftPlayerReal, DecodesAnFfmpegStreamAndTakesSnapshots)
{
    playertest::KeepRuntimeLibrariesMapped();
    playertest::SdkDirectory sdk(RuntimeDir());
    TempDir dir;
    const std::string h264 = playertest::MakeH264(dir, "pattern.h264", 176, 144, 1.2);
    const int frames = playertest::ProbeFrames(h264);
    ASSERT_GT(frames, 0);

    IPlayerInterface* p = CreateSoftDecodePlayer();
    ASSERT_NE(p, nullptr);
    Pictures seen;
    const uint8_t header[40] = {'H', 'L', 'V', 'X'};
    ASSERT_EQ(p->SetDisplayCallBack(&OnDisplay, &seen), 0);
    ASSERT_EQ(p->SetDecCallBack(&OnDecode, &seen), 0);
    ASSERT_EQ(p->DisableOverlay(), 0);
    ASSERT_EQ(p->SetStreamOpenMode(0), 0);
    ASSERT_EQ(p->OpenStream(header, sizeof header), 0);
    ASSERT_EQ(p->SetDisplayBuf(15), 0);
    ASSERT_EQ(p->ResetSourceBuffer(), 0);
    const PLAYER_PLAY_TARGET target{};
    ASSERT_EQ(p->Play(&target), 0);

    // Sent in 1000-byte blocks. Each block is retried for up to 20 s while the source buffer is
    // full.
    for (const std::string& block : playertest::Split(ReadFile(h264), 1000)) {
        // A full stream buffer refuses input; the session would retry.
        ASSERT_TRUE(WaitUntil([&] {
            return p->InputData(reinterpret_cast<const uint8_t*>(block.data()),
                                static_cast<uint32_t>(block.size())) == 0;
        }, 20s)) << "error " << LastError();
    }
    // Waits until the source buffer is drained before Stop, so every frame has been decoded when
    // the counts are compared.
    ASSERT_TRUE(WaitUntil([&] { return p->GetSourceBufferRemain() == 0; }, 30s));
    ASSERT_EQ(p->Stop(), 0);

    std::string last;
    {
        std::lock_guard lk(seen.lock);
        EXPECT_EQ(seen.displays, frames);
        EXPECT_EQ(seen.decodes, frames);
        EXPECT_EQ(seen.width, 176);
        EXPECT_EQ(seen.height, 144);
        EXPECT_EQ(seen.type, 3);
        EXPECT_EQ(seen.badSize, 0);
        last = seen.last;
    }
    EXPECT_EQ(p->GetPlayedFrames(), static_cast<uint32_t>(frames));
    int32_t w = 0, h = 0;
    EXPECT_EQ(p->GetPictureSize(&w, &h), 0);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);

    // Snapshots of the last picture, and of a picture the caller holds.
    std::vector<uint8_t> image(1 << 20);
    uint32_t size = 0;
    ASSERT_EQ(p->GetBMP(image.data(), static_cast<uint32_t>(image.size()), &size), 0) << LastError();
    WriteFile(dir.file("shown.bmp"), std::string(reinterpret_cast<char*>(image.data()), size));
    ASSERT_EQ(p->GetJPEG(image.data(), static_cast<uint32_t>(image.size()), &size), 0) << LastError();
    WriteFile(dir.file("shown.jpg"), std::string(reinterpret_cast<char*>(image.data()), size));
    ASSERT_FALSE(last.empty());
    // Converts the copy kept by OnDisplay, with type 3 and its 176x144 size, without going through
    // the player's current picture.
    ASSERT_EQ(p->ConvertToBmpFile(last.data(), static_cast<int32_t>(last.size()), 176, 144, 3,
                                  dir.file("held.bmp").c_str()), 0);
    ASSERT_EQ(p->ConvertToJpegFile(last.data(), static_cast<int32_t>(last.size()), 176, 144, 3,
                                   dir.file("held.jpg").c_str()), 0);
    // ffprobe must read all four images as 176x144.
    for (const char* name : {"shown.bmp", "shown.jpg", "held.bmp", "held.jpg"})
        EXPECT_EQ(playertest::ProbeSize(dir.file(name)), "176x144") << name;

    // A snapshot buffer too small is refused with the library's error.
    SetLastError(0);
    // A 16-byte buffer is refused. The error lies above kPlayerErrLibraryBase, so it comes from
    // the library's own refusal.
    EXPECT_EQ(p->GetBMP(image.data(), 16, &size), -1);
    EXPECT_GT(LastError(), kPlayerErrLibraryBase);

    // Nothing arrives after Stop returned.
    int displays = 0;
    {
        std::lock_guard lk(seen.lock);
        displays = seen.displays;
    }
    EXPECT_EQ(p->CloseStream(), 0);
    EXPECT_NE(p->GetSdkVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(DestroySoftDecodePlayer(p), 0);
    std::lock_guard lk(seen.lock);
    // Neither CloseStream nor destruction may trigger another display callback after Stop.
    EXPECT_EQ(seen.displays, displays);
}

} // namespace
