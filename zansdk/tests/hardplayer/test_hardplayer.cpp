// The hardware player and the card functions against a two-channel fake
// card: channel allocation and sharing, each operation's card call and
// argument forms, card answers as errors and as the shared last card error,
// the card's open and close, and the shipped stand-in that has no card.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "player/HardDecodePlayer.h"
#include "player/HardDecodePlayerDLinker.h"

namespace {

// Reads the SDK-wide last error code left by the preceding call.
uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

// Handle to the fake card library plus its six control entries, resolved by name.
struct Fake {
    void* lib = nullptr;
    void (*reset)() = nullptr;
    void (*setAnswer)(const char*, int32_t) = nullptr;
    void (*setValue)(const char*, uint32_t) = nullptr;
    int32_t (*count)(const char*) = nullptr;
    uint32_t (*arg)(const char*, int) = nullptr;
    const int32_t* (*record)() = nullptr;

    // Fails if the library or any of the six controls cannot be found. A second dlopen of a
    // library that is already loaded under the same path returns that same loaded copy. The count
    // and argument checks therefore rely on the player and these controls sharing one copy.
    bool Open()
    {
        lib = dlopen(FAKE_CARD_DIR "/libHexcard.so", RTLD_NOW);
        if (lib == nullptr)
            return false;
        reset = reinterpret_cast<decltype(reset)>(dlsym(lib, "FakeCard_Reset"));
        setAnswer = reinterpret_cast<decltype(setAnswer)>(dlsym(lib, "FakeCard_SetAnswer"));
        setValue = reinterpret_cast<decltype(setValue)>(dlsym(lib, "FakeCard_SetValue"));
        count = reinterpret_cast<decltype(count)>(dlsym(lib, "FakeCard_Count"));
        arg = reinterpret_cast<decltype(arg)>(dlsym(lib, "FakeCard_Arg"));
        record = reinterpret_cast<decltype(record)>(dlsym(lib, "FakeCard_DisplayRecord"));
        return reset && setAnswer && setValue && count && arg && record;
    }
};

struct HardPlayer : ::testing::Test {
    // The SDK is initialised and pointed at the fake's directory before any card open. The reset
    // gives each test zero counts and no preset answers.
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        GlobalCtrlInstance::SetSdkDirectoryForTest(FAKE_CARD_DIR);
        ASSERT_TRUE(fake.Open()) << dlerror();
        fake.reset();
    }
    // The card is released first, so channels and library references do not carry into the next
    // test. Its result is not checked because several tests never open the card. The library
    // handle is closed last, after SDK cleanup.
    void TearDown() override
    {
        CardReleaseDecDevice();
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
        EXPECT_EQ(ZAN_Cleanup(), 1);
        if (fake.lib != nullptr)
            dlclose(fake.lib);
    }
    // The fake reports two channels, so an opened card has channels 0 and 1 with handles 100 and
    // 101.
    void OpenCard()
    {
        int32_t n = 0;
        ASSERT_EQ(CardInitDecDevice(&n), 0) << LastError();
        ASSERT_EQ(n, 2);
    }
    Fake fake;
};

TEST_F(HardPlayer, NoPlayerWhileTheCardIsClosed)
{
    // -1 asks for any free channel and 0 for a specific one; both fail with 4 while no card is
    // open.
    for (int index : {-1, 0}) {
        EXPECT_EQ(CreateHardDecodePlayer(index), nullptr);
        EXPECT_EQ(LastError(), 4u);
    }
    // Failed creations give their library reference back.
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
    // Destroying a null player fails with 17, the same code card functions give for a bad index or
    // buffer.
    EXPECT_EQ(DestroyHardDecodePlayer(nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST_F(HardPlayer, ChannelsAreTakenSharedAndFreed)
{
    OpenCard();
    // Opening the card opens both channels at once, not at player creation.
    EXPECT_EQ(fake.count("HW_ChannelOpen"), 2);
    // -1 takes the lowest free channel: a gets 0 and b gets 1. A third request finds none free and
    // fails with 4. Index 2 is past both channels and also gives 4.
    IPlayerInterface* a = CreateHardDecodePlayer(-1);
    IPlayerInterface* b = CreateHardDecodePlayer(-1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->PlayerIndex(), 0);
    EXPECT_EQ(b->PlayerIndex(), 1);
    EXPECT_EQ(CreateHardDecodePlayer(-1), nullptr);
    EXPECT_EQ(LastError(), 4u);
    EXPECT_EQ(CreateHardDecodePlayer(2), nullptr);
    EXPECT_EQ(LastError(), 4u);
    ASSERT_EQ(DestroyHardDecodePlayer(a), 0);
    // Channel 0, freed by destroying a, is handed out again.
    IPlayerInterface* c = CreateHardDecodePlayer(-1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->PlayerIndex(), 0);
    // An explicit index shares a channel in use; destroying either sharer
    // frees the channel for everyone.
    IPlayerInterface* d = CreateHardDecodePlayer(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PlayerIndex(), 1);
    ASSERT_EQ(DestroyHardDecodePlayer(d), 0);
    EXPECT_FALSE(CardChannelInUse(1));
    EXPECT_TRUE(CardChannelInUse(0));
    ASSERT_EQ(DestroyHardDecodePlayer(b), 0);
    ASSERT_EQ(DestroyHardDecodePlayer(c), 0);
    EXPECT_EQ(HardPlayerLibRefCount(), 1u);   // the open card's reference
    // Release closes each of the two channels and the device once, dropping the last library
    // reference.
    ASSERT_EQ(CardReleaseDecDevice(), 0);
    EXPECT_EQ(fake.count("HW_ChannelClose"), 2);
    EXPECT_EQ(fake.count("HW_ReleaseDecDevice"), 1);
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
}

// Each operation reaches its card entry with the channel handle first and
// its argument forms.
TEST_F(HardPlayer, OperationsCallTheCard)
{
    OpenCard();
    IPlayerInterface* p = CreateHardDecodePlayer(1);
    ASSERT_NE(p, nullptr);
    // Handle of channel 1: 100 + 1.
    const uint32_t h = 101;
    struct Row {
        uint32_t mode;
        uint32_t passed;
    };
    // Mode 1 reaches the card as 0; each other mode tried, including the unknown 77, reaches it as
    // 3.
    for (const Row& r : {Row{1, 0}, Row{0, 3}, Row{2, 3}, Row{77, 3}}) {
        ASSERT_EQ(p->SetStreamOpenMode(r.mode), 0);
        EXPECT_EQ(fake.arg("HW_SetStreamOpenMode", 0), h);
        EXPECT_EQ(fake.arg("HW_SetStreamOpenMode", 1), r.passed) << r.mode;
    }
    struct Pos {
        float position;
        uint32_t passed;
    };
    // Position is scaled by 100 and truncated: 0.999 gives 99, not 100.
    for (const Pos& r : {Pos{0.5f, 50}, Pos{0.999f, 99}, Pos{0.0f, 0}}) {
        ASSERT_EQ(p->SetPlayPos(r.position), 0);
        EXPECT_EQ(fake.arg("HW_SetPlayPos", 1), r.passed) << r.position;
    }
    fake.setValue("HW_GetPlayPos", 37);
    // Reading back divides by 100: card position 37 becomes 0.37.
    EXPECT_NEAR(p->GetPlayPos(), 0.37f, 1e-5);
    // The uint16_t cast already cuts 0x12345 to 0x2345; the card must receive that value
    // unchanged.
    ASSERT_EQ(p->SetVolume(uint16_t(0x12345)), 0);
    EXPECT_EQ(fake.arg("HW_SetVolume", 1), 0x2345u);
    const uint8_t data[8] = {};
    // InputData returns the card's own answer, 1234, not 0, and passes the byte count as the third
    // argument.
    EXPECT_EQ(p->InputData(data, sizeof data), 1234);
    EXPECT_EQ(fake.arg("HW_InputData", 2), 8u);
    // Pause and Resume both go to HW_Pause, with 1 and 0 respectively.
    ASSERT_EQ(p->Pause(), 0);
    EXPECT_EQ(fake.arg("HW_Pause", 1), 1u);
    ASSERT_EQ(p->Resume(), 0);
    EXPECT_EQ(fake.arg("HW_Pause", 1), 0u);
    PLAYER_PLAY_TARGET target{};
    for (int i = 0; i < 6; ++i)
        target.display[i] = 10 + i;   // A to F
    // The display fields arrive rotated: the last two of the six (14, 15) come first, then the
    // first four, and the seventh field stays 0.
    ASSERT_EQ(p->Play(&target), 0);
    const int32_t expected[7] = {14, 15, 10, 11, 12, 13, 0};
    EXPECT_EQ(0, std::memcmp(fake.record(), expected, sizeof expected));
    EXPECT_EQ(fake.arg("HW_Play", 0), h);
    ASSERT_EQ(p->PlaySound(), 0);
    EXPECT_EQ(p->GetSoundMode(), 1);
    ASSERT_EQ(p->StopSound(), 0);
    EXPECT_EQ(p->GetSoundMode(), 0);
    ASSERT_EQ(p->SetAudioPreview(1), 0);
    // Audio preview first calls SetDecoderAudioOutput with the flag and the handle shifted right
    // once (101 >> 1 = 50), then calls HW_SetAudioPreview.
    EXPECT_EQ(fake.arg("SetDecoderAudioOutput", 1), 1u);
    EXPECT_EQ(fake.arg("SetDecoderAudioOutput", 2), h >> 1);
    EXPECT_EQ(fake.arg("HW_SetAudioPreview", 1), 1u);
    // A null draw callback unregisters the callback instead of registering one.
    ASSERT_EQ(p->RigisterDrawFun(nullptr, nullptr), 0);
    EXPECT_EQ(fake.count("HW_StopRegisterDrawFun"), 1);
    fake.setValue("HW_GetCurrentFrameTime", 777);
    fake.setValue("HW_GetFileTotalFrames", 250);
    // Played time and special data both come from the card's current frame time.
    EXPECT_EQ(p->GetPlayedTime(), 777u);
    EXPECT_EQ(p->GetSpecialData(), 777);
    EXPECT_EQ(p->GetFileTotalFrames(), 250u);
    int32_t w = 0, hh = 0;
    ASSERT_EQ(p->GetPictureSize(&w, &hh), 0);
    EXPECT_EQ(w, 704);
    char bmp[16] = {};
    // The card receives size 16 as its second argument and 0 as its last argument, not the 9 the
    // player was given.
    ASSERT_EQ(p->ConvertToBmpFile(bmp, 16, 4, 2, 9, "x.bmp"), 0);
    EXPECT_EQ(fake.arg("HW_ConvertToBmpFile", 1), 16u);
    EXPECT_EQ(fake.arg("HW_ConvertToBmpFile", 5), 0u);
    int32_t port = -1;
    void* handle = nullptr;
    // The port is the channel number, and the channel handle is the card handle, 101.
    EXPECT_EQ(p->GetPort(&port), 0);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(p->GetChannelHandle(&handle), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(handle), 101);
    for (int r : {p->EnableOverlay(0, 0), p->ReversePlay(), p->Fast(), p->SetSecretKey(1, "k", 1),
                  p->ResetSourceBuffer(), p->ConvertToJpegFile(bmp, 16, 4, 2, 0, "x.jpg")})
        EXPECT_EQ(r, kPlayerNotOffered);
    // Buffer remain and SDK version both read 0 on this player.
    EXPECT_EQ(p->GetSourceBufferRemain(), 0u);
    EXPECT_EQ(p->GetSdkVersion(), 0u);
    ASSERT_EQ(DestroyHardDecodePlayer(p), 0);
}

// A card answer other than 0 fails with 68 and becomes the last card error
// that every player reports; InputData fails on 0 instead.
TEST_F(HardPlayer, CardAnswersBecomeErrors)
{
    OpenCard();
    IPlayerInterface* a = CreateHardDecodePlayer(-1);
    IPlayerInterface* b = CreateHardDecodePlayer(-1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Any nonzero answer fails the call with -1 and last error 68. The raw answer, 0x55, becomes
    // the card error every player reports, including b, which never called Stop.
    fake.setAnswer("HW_Stop", 0x55);
    EXPECT_EQ(a->Stop(), -1);
    EXPECT_EQ(LastError(), 68u);
    EXPECT_EQ(b->GetLastError(), 0x55u);
    // InputData reverses the rule: an answer of 0 is the failure.
    fake.setAnswer("HW_InputData", 0);
    const uint8_t data[4] = {};
    EXPECT_EQ(b->InputData(data, 4), -1);
    EXPECT_EQ(LastError(), 68u);
    // Play sets display parameters before playing, so their failure stops it before HW_Play is
    // reached.
    fake.setAnswer("HW_SetDisplayPara", 9);
    PLAYER_PLAY_TARGET target{};
    EXPECT_EQ(a->Play(&target), -1);
    EXPECT_EQ(fake.count("HW_Play"), 0);
    // Failed getters return fallback values: played time 0, special data -1 and position 0.0.
    fake.setAnswer("HW_GetCurrentFrameTime", 3);
    EXPECT_EQ(a->GetPlayedTime(), 0u);
    EXPECT_EQ(a->GetSpecialData(), -1);
    fake.setAnswer("HW_GetPlayPos", 3);
    EXPECT_EQ(a->GetPlayPos(), 0.0f);
    // A player whose card was closed under it answers 12.
    ASSERT_EQ(CardReleaseDecDevice(), 0);
    // Once the card is released, each call on an existing player fails with 12. Destroying those
    // players still succeeds and brings the references to 0.
    EXPECT_EQ(a->Play(&target), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(b->Pause(), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(DestroyHardDecodePlayer(a), 0);
    EXPECT_EQ(DestroyHardDecodePlayer(b), 0);
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
}

TEST_F(HardPlayer, CardOpenFailuresCloseTheCard)
{
    // A failed device init gives -1 and 68 and keeps no library reference.
    fake.setAnswer("HW_InitDecDevice", 0x77);
    int32_t n = -1;
    EXPECT_EQ(CardInitDecDevice(&n), -1);
    EXPECT_EQ(LastError(), 68u);
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
    fake.reset();
    // A channel open that fails after device init succeeded releases the device once and leaves no
    // channels.
    fake.setAnswer("HW_ChannelOpen", 0x78);
    EXPECT_EQ(CardInitDecDevice(&n), -1);
    EXPECT_EQ(LastError(), 68u);
    EXPECT_EQ(CardChannelCount(), 0);
    EXPECT_EQ(fake.count("HW_ReleaseDecDevice"), 1);
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
}

TEST_F(HardPlayer, CardLevelFunctions)
{
    // DirectDraw values given while the card is closed wait for its opening.
    ASSERT_EQ(CardInitDirectDraw(0x11, 0x22), 0);
    // The values are stored, not sent, while the card is closed.
    EXPECT_EQ(fake.count("HW_InitDirectDraw"), 0);
    OpenCard();
    // Opening the card sends the stored values once.
    EXPECT_EQ(fake.count("HW_InitDirectDraw"), 1);
    EXPECT_EQ(fake.arg("HW_InitDirectDraw", 0), 0x11u);
    EXPECT_EQ(fake.arg("HW_InitDirectDraw", 1), 0x22u);
    // Once the card is open, the call goes straight to the card, and its failure gives 68.
    fake.setAnswer("HW_InitDirectDraw", 5);
    EXPECT_EQ(CardInitDirectDraw(1, 2), -1);
    EXPECT_EQ(LastError(), 68u);
    EXPECT_EQ(CardReleaseDirectDraw(), 0);
    EXPECT_EQ(CardRefreshSurface(), 0);
    EXPECT_EQ(CardRestoreSurface(), 0);
    fake.setAnswer("HW_ClearSurface", 1);
    EXPECT_EQ(CardClearSurface(), -1);
    EXPECT_EQ(LastError(), 68u);
    EXPECT_EQ(CardSetDspDeadlockMsg(7, 8), 0);
    EXPECT_EQ(fake.arg("HW_SetDspDeadlockMsg", 1), 8u);
    uint8_t serial[16] = {};
    // Card index 1 maps to channel handle 101. Index 2, past the channels, and a null buffer both
    // give 17.
    ASSERT_EQ(CardGetDeviceSerialNo(1, serial), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(serial), "FAKE-CARD");
    EXPECT_EQ(fake.arg("HW_GetDeviceSerialNo", 0), 101u);
    EXPECT_EQ(CardGetDeviceSerialNo(2, serial), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(CardGetDeviceSerialNo(0, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    // Resetting DSP 0 first closes channel 0 (handle 100) and then resets. A second reset finds
    // the channel closed and does not close it again.
    ASSERT_EQ(CardResetDsp(0), 0);
    EXPECT_EQ(fake.arg("HW_ChannelClose", 0), 100u);
    EXPECT_EQ(fake.arg("HW_ResetDsp", 0), 0u);
    ASSERT_EQ(CardResetDsp(0), 0);   // the channel was closed already
    EXPECT_EQ(fake.count("HW_ChannelClose"), 1);
    // Index 5 is past the two channels.
    EXPECT_EQ(CardResetDsp(5), -1);
    EXPECT_EQ(LastError(), 17u);
    int32_t n = 0;
    // Opening a card that is already open succeeds without reaching the card again.
    ASSERT_EQ(CardInitDecDevice(&n), 0);   // already open
    EXPECT_EQ(fake.count("HW_InitDecDevice"), 1);
}

// The library shipped for this platform has no card: the card does not
// open and no hardware player can be made.
TEST(HardPlayerShipped, StandInHasNoCard)
{
    ASSERT_EQ(ZAN_Init(), 1);
    GlobalCtrlInstance::SetSdkDirectoryForTest(STAND_IN_CARD_DIR);
    int32_t n = -1;
    EXPECT_EQ(CardInitDecDevice(&n), -1);
    EXPECT_EQ(LastError(), 68u);
    for (int index : {-1, 0}) {
        EXPECT_EQ(CreateHardDecodePlayer(index), nullptr);
        EXPECT_EQ(LastError(), 4u);
    }
    EXPECT_EQ(HardPlayerLibRefCount(), 0u);
    GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
    EXPECT_EQ(ZAN_Cleanup(), 1);
}

} // namespace
