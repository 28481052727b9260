/*
 * Implements the hardware player and the card-wide functions over the decode-card entry table.
 * Each IHardDecodePlayer keeps only a channel index. Every call looks up its entry, takes the card
 * lock just long enough to read that channel's handle, then calls the card with it; a missing
 * entry gives error 67 and a nonzero answer error 68. CardInitDecDevice takes a library reference,
 * opens the channels and fills the shared table, and CardReleaseDecDevice closes them and drops
 * that reference. Each created player holds its own reference until it is destroyed.
 */
#include "HardDecodePlayer.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "HardDecodePlayerDLinker.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

namespace {

using DrawFun = void (*)(int32_t, void*, void*);

// One opened card channel. handle is what HW_ChannelOpen returned, or -1 after CardResetDsp. inUse
// is a flag, not a count: creation sets it to 1 and destruction to 0.
struct CardChannel {
    int32_t handle;
    int32_t inUse;
};

// Card state shared by all players and guarded by lock, except lastError, which GetLastError reads
// without it. count is what HW_InitDecDevice reported, so channels can be shorter when a push_back
// failed. ddFirst and ddSecond keep DirectDraw values given while the card was closed.
struct CardState {
    CLuxMutex lock;
    std::vector<CardChannel> channels;
    int32_t count = 0;
    bool opened = false;
    int32_t ddFirst = 0;
    int32_t ddSecond = 0;
    std::atomic<uint32_t> lastError{0};
};

CardState& Card()
{
    // Allocated on first use and never deleted, so no destructor of the state runs at process
    // exit.
    static CardState* state = new CardState();
    return *state;
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

const HardPlayerTable& Table()
{
    return *GetHardPlayerTable();
}

// Stores the card's answer; 0 for success, else error 68 and -1.
int Answer(int32_t answer)
{
    // Stored even when 0, so a success also overwrites an earlier failure code.
    Card().lastError = uint32_t(answer);
    if (answer != 0) {
        SetError(kHardErrCardFailed);
        return -1;
    }
    return 0;
}

// A card-level entry: missing gives `missingError`; the answer as above.
template <typename Fn, typename... Args>
int CardCall(HardPlayerEntry which, uint32_t missingError, Args... args)
{
    // Card-level calls need no channel, so no lock is taken and no handle is passed.
    const Fn fn = Table().Get<Fn>(which);
    if (fn == nullptr) {
        SetError(missingError);
        return -1;
    }
    return Answer(fn(args...));
}

} // namespace

class IHardDecodePlayer final : public IPlayerInterface {
    ZAN_DECLARE_POOL_ALLOC();

public:
    explicit IHardDecodePlayer(int channel) { m_index = channel; }
    ~IHardDecodePlayer() override = default;

    // The channel handle, or false with error 12 when the table no longer
    // holds the player's channel (the card was closed under it).
    bool Handle(int32_t* handle)
    {
        CLuxAutoLock lock(Card().lock);
        // The table can be emptied by CardReleaseDecDevice, so the index is checked on every call.
        // The lock covers only this read, not the card call that follows.
        if (m_index < 0 || size_t(m_index) >= Card().channels.size()) {
            SetError(kPlayerErrOrder);
            return false;
        }
        *handle = Card().channels[size_t(m_index)].handle;
        return true;
    }

    // One per-channel entry: missing 67; no channel 12; answer 0 or 68.
    template <typename Fn, typename... Args>
    int Call(HardPlayerEntry which, Args... args)
    {
        // The entry is checked before the channel, so a missing entry reports 67 even when the
        // channel is gone as well.
        const Fn fn = Table().Get<Fn>(which);
        if (fn == nullptr) {
            SetError(kHardErrEntryMissing);
            return -1;
        }
        int32_t handle = -1;
        if (!Handle(&handle))
            return -1;
        return Answer(fn(handle, args...));
    }
    // An entry that fills one value: the value, or `failed`.
    template <typename T>
    T Value(HardPlayerEntry which, T failed)
    {
        uint32_t value = 0;
        // Any failure returns `failed`, for example 0 for GetPlayedTime, which a caller cannot
        // tell from a real 0.
        if (Call<int32_t (*)(int32_t, uint32_t*)>(which, &value) != 0)
            return failed;
        return T(value);
    }

    int EnableOverlay(uint32_t, uint32_t) override { return kPlayerNotOffered; }
    int DisableOverlay() override { return kPlayerNotOffered; }
    int OpenFile(const char* name) override { return Call<int32_t (*)(int32_t, const char*)>(HW_OpenFile_, name); }
    int CloseFile() override { return Call<int32_t (*)(int32_t)>(HW_CloseFile_); }
    int SetStreamOpenMode(uint32_t mode) override
    {
        // SDK mode 1 becomes card mode 0 and every other value card mode 3; mode 2, for example,
        // is sent as 3.
        return Call<int32_t (*)(int32_t, uint32_t)>(HW_SetStreamOpenMode_, mode == 1 ? 0u : 3u);
    }
    int OpenStream(const uint8_t* header, uint32_t length) override
    {
        return Call<int32_t (*)(int32_t, const uint8_t*, uint32_t)>(HW_OpenStream_, header, length);
    }
    int CloseStream() override { return Call<int32_t (*)(int32_t)>(HW_CloseStream_); }
    int SetSecretKey(int32_t, const char*, int32_t) override { return kPlayerNotOffered; }
    int OpenStreamEx(const uint8_t* header, uint32_t length) override
    {
        return Call<int32_t (*)(int32_t, const uint8_t*, uint32_t)>(HW_OpenStreamEx_, header, length);
    }
    int CloseStreamEx() override { return Call<int32_t (*)(int32_t)>(HW_CloseStreamEx_); }
    int Play(const PLAYER_PLAY_TARGET* target) override
    {
        using SetPara = int32_t (*)(int32_t, const int32_t*);
        using PlayFn = int32_t (*)(int32_t);
        const SetPara setPara = Table().Get<SetPara>(HW_SetDisplayPara_);
        const PlayFn play = Table().Get<PlayFn>(HW_Play_);
        // Both entries are checked before the target, so a missing entry wins over a null target.
        if (setPara == nullptr || play == nullptr) {
            SetError(kHardErrEntryMissing);
            return -1;
        }
        if (target == nullptr) {
            SetError(kPlayerErrParameter);
            return -1;
        }
        int32_t handle = -1;
        if (!Handle(&handle))
            return -1;
        const int32_t* v = target->display;   // A to F
        // The six display values A to F go out as E, F, A, B, C, D and a trailing 0:
        // {10,20,30,40,50,60} becomes {50,60,10,20,30,40,0}.
        const int32_t record[7] = {v[4], v[5], v[0], v[1], v[2], v[3], 0};
        const int32_t answer = setPara(handle, record);
        // A display failure stops before HW_Play is called; the answer is kept and logged, then
        // error 68 is set.
        if (answer != 0) {
            Card().lastError = uint32_t(answer);
            SDK_LOG(LOG_LEVEL_DBG, "card channel [%d] HW_SetDisplayPara[%d-%d-%d-%d] failed[%#08x]", m_index, v[0],
                    v[1], v[2], v[3], unsigned(answer));
            SetError(kHardErrCardFailed);
            return -1;
        }
        return Answer(play(handle));
    }
    int ReversePlay() override { return kPlayerNotOffered; }
    int Stop() override { return Call<int32_t (*)(int32_t)>(HW_Stop_); }
    int InputData(const uint8_t* buffer, uint32_t length) override
    {
        using Fn = int32_t (*)(int32_t, const uint8_t*, uint32_t);
        const Fn fn = Table().Get<Fn>(HW_InputData_);
        if (fn == nullptr) {
            SetError(kHardErrEntryMissing);
            return -1;
        }
        int32_t handle = -1;
        if (!Handle(&handle))
            return -1;
        const int32_t answer = fn(handle, buffer, length);
        // This entry answers the other way round: 0 means failure, and any nonzero answer is
        // passed back as the result, so an answer of 1 returns 1. lastError is not updated here.
        if (answer == 0) {
            SetError(kHardErrCardFailed);
            return -1;
        }
        return answer;
    }
    int InputAudioData(const uint8_t* buffer, uint32_t length) override
    {
        return Call<int32_t (*)(int32_t, const uint8_t*, uint32_t)>(HW_InputAudioData_, buffer, length);
    }
    int SetAudioPreview(int32_t enable) override
    {
        using Output = int32_t (*)(int32_t, uint32_t, uint32_t);
        using Preview = int32_t (*)(int32_t, uint32_t);
        const Output output = Table().Get<Output>(SetDecoderAudioOutput_);
        const Preview preview = Table().Get<Preview>(HW_SetAudioPreview_);
        if (output == nullptr || preview == nullptr) {
            SetError(kHardErrEntryMissing);
            return -1;
        }
        int32_t handle = -1;
        if (!Handle(&handle))
            return -1;
        // Enabling first routes the card audio output, passing half the handle (handle 5 gives 2).
        // If that fails, -1 comes back with no SDK error and no stored answer. Disabling skips
        // this step.
        if (enable != 0 && output(handle, 1, uint32_t(handle) >> 1) != 0)
            return -1;
        return Answer(preview(handle, uint32_t(enable)));
    }
    int GetSystemTime(void*) override { return kPlayerNotOffered; }
    int SetPlayedTimeEx(uint32_t) override { return kPlayerNotOffered; }
    int GetPictureSize(int32_t* width, int32_t* height) override
    {
        return Call<int32_t (*)(int32_t, int32_t*, int32_t*)>(HW_GetPictureSize_, width, height);
    }
    int GetYV12Image(uint8_t* buffer, uint32_t size) override
    {
        return Call<int32_t (*)(int32_t, uint8_t*, uint32_t)>(HW_GetYV12Image_, buffer, size);
    }
    int SetDisplayPara(void* display) override
    {
        // Unlike Play, the caller's display record goes to the card as given, with no reordering.
        return Call<int32_t (*)(int32_t, const int32_t*)>(HW_SetDisplayPara_, static_cast<const int32_t*>(display));
    }
    int RefreshPlay() override { return kPlayerNotOffered; }
    int SetDisplayBuf(uint32_t) override { return kPlayerNotOffered; }
    int GetDisplayBuf(int32_t*) override { return kPlayerNotOffered; }
    int ThrowBFrameNum(uint32_t) override { return kPlayerNotOffered; }
    int PlaySound() override
    {
        const int r = Call<int32_t (*)(int32_t)>(HW_PlaySound_);
        // The sound flag changes only on a successful card answer; GetSoundMode reports the flag
        // without asking the card.
        if (r == 0)
            m_sound = 1;
        return r;
    }
    int StopSound() override
    {
        const int r = Call<int32_t (*)(int32_t)>(HW_StopSound_);
        if (r == 0)
            m_sound = 0;
        return r;
    }
    int PlaySoundShare() override { return kPlayerNotOffered; }
    int StopSoundShare() override { return kPlayerNotOffered; }
    int GetSoundMode() override { return m_sound.load(); }
    int SetVolume(uint16_t volume) override
    {
        return Call<int32_t (*)(int32_t, uint32_t)>(HW_SetVolume_, uint32_t(volume) & 0xFFFF);
    }
    int GetVolume(uint16_t*) override { return kPlayerNotOffered; }
    int CheckDiscontinuousFrameNum(int32_t) override { return kPlayerNotOffered; }
    uint32_t GetPlayedTime() override { return Value<uint32_t>(HW_GetCurrentFrameTime_, 0); }
    uint32_t GetPlayedFrames() override { return Value<uint32_t>(HW_GetPlayedFrames_, 0); }
    // Reads the same entry as GetPlayedTime, but gives -1 instead of 0 on failure.
    int32_t GetSpecialData() override { return Value<int32_t>(HW_GetCurrentFrameTime_, -1); }
    int SetDecCallBack(PlayerDecCallBack, void*) override { return kPlayerNotOffered; }
    int SetDisplayCallBack(PlayerDisplayCallBack, void*) override { return kPlayerNotOffered; }
    int RigisterDrawFun(PlayerDrawFun function, void* user) override
    {
        // Both the register and the stop entries must exist whatever the request. A null function
        // stops drawing instead of registering one.
        if (Table().Get<void*>(HW_RegisterDrawFun_) == nullptr ||
            Table().Get<void*>(HW_StopRegisterDrawFun_) == nullptr) {
            SetError(kHardErrEntryMissing);
            return -1;
        }
        if (function == nullptr)
            return Call<int32_t (*)(int32_t)>(HW_StopRegisterDrawFun_);
        return Call<int32_t (*)(int32_t, DrawFun, void*)>(HW_RegisterDrawFun_, function, user);
    }
    uint32_t GetSourceBufferRemain() override { return 0; }
    int ResetSourceBuffer() override { return kPlayerNotOffered; }
    int ResetBuffer(uint32_t) override { return kPlayerNotOffered; }
    int Pause() override { return Call<int32_t (*)(int32_t, uint32_t)>(HW_Pause_, 1u); }
    int Resume() override { return Call<int32_t (*)(int32_t, uint32_t)>(HW_Pause_, 0u); }
    int Fast() override { return kPlayerNotOffered; }
    int Slow() override { return kPlayerNotOffered; }
    int OneByOne() override { return kPlayerNotOffered; }
    float GetPlayPos() override
    {
        uint32_t percent = 0;
        if (Call<int32_t (*)(int32_t, uint32_t*)>(HW_GetPlayPos_, &percent) != 0)
            return 0.0f;
        // The card reports whole percent, so 50 becomes 0.5; a failed read gives 0.0, the same as
        // the start.
        return float(percent) * 0.01f;
    }
    int SetPlayPos(float position) override
    {
        // Converts a position from 0 to 1 into whole percent, truncated: 0.5 gives 5000, then 50.
        const uint32_t p = uint32_t(position * 10000.0f) / 100;
        return Call<int32_t (*)(int32_t, uint32_t)>(HW_SetPlayPos_, p);
    }
    uint32_t GetFileTime() override { return Value<uint32_t>(HW_GetFileTime_, 0); }
    uint32_t GetFileTotalFrames() override { return Value<uint32_t>(HW_GetFileTotalFrames_, 0); }
    int OneByOneBack() override { return kPlayerNotOffered; }
    int SetFileEndCallback(PlayerFileEndCallBack, void*) override { return kPlayerNotOffered; }
    int ConvertToBmpFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t,
                         const char* fileName) override
    {
        // A card-level call: no channel handle is passed, the fifth argument is ignored and the
        // card gets a trailing 0.
        return CardCall<int32_t (*)(char*, uint32_t, uint32_t, uint32_t, const char*, uint32_t)>(
            HW_ConvertToBmpFile_, kHardErrEntryMissing, buffer, uint32_t(size), uint32_t(width), uint32_t(height),
            fileName, 0u);
    }
    int ConvertToJpegFile(char*, int32_t, int32_t, int32_t, int32_t, const char*) override
    {
        return kPlayerNotOffered;
    }
    int GetPort(int32_t* port) override
    {
        if (port != nullptr)
            *port = m_index;
        return 0;
    }
    int GetChannelHandle(void** handle) override
    {
        int32_t h = -1;
        if (!Handle(&h))
            return -1;
        // The integer channel handle is carried in the pointer. A null out-pointer still returns 0
        // once the channel exists.
        if (handle != nullptr)
            *handle = reinterpret_cast<void*>(intptr_t(h));
        return 0;
    }
    // Card-wide: the last answer stored by any player or card function, not only this player's.
    uint32_t GetLastError() override { return Card().lastError.load(); }
    int GetBMP(uint8_t*, uint32_t, uint32_t*) override { return kPlayerNotOffered; }
    int GetJPEG(uint8_t*, uint32_t, uint32_t*) override { return kPlayerNotOffered; }
    uint32_t GetSdkVersion() override { return 0; }

    void ForgetChannel() { m_index = -1; }

private:
    std::atomic<int32_t> m_sound{0};
};

ZAN_IMPLEMENT_POOL_ALLOC(IHardDecodePlayer, 64, 64)

IPlayerInterface* CreateHardDecodePlayer(int channelIndex)
{
    // Each player holds one library reference, and every path below that returns null gives it
    // back.
    if (AcquireHardPlayerLib() != 0)
        return nullptr;
    CardState& card = Card();
    int channel = -1;
    {
        CLuxAutoLock lock(card.lock);
        // An automatic search looks only at the first min(table size, count) channels, and a
        // negative count searches none. An explicit index is checked against the table size alone.
        // With count 4 and three channels stored, channels 0 to 2 are searched.
        const size_t limit = channelIndex < 0 ? std::min(card.channels.size(), size_t(std::max(card.count, 0)))
                                              : card.channels.size();
        if (channelIndex < 0) {
            for (size_t i = 0; i < limit; ++i) {
                if (card.channels[i].inUse == 0) {
                    channel = int(i);
                    break;
                }
            }
            // No free channel leaves channel at -1, which ends in error 4 below.
            if (channel < 0)
                SDK_LOG(LOG_LEVEL_ERR, "hexcard get channel index failed, possibly no channel could be used");
        } else if (size_t(channelIndex) < limit) {
            channel = channelIndex;
            // An explicit channel already in use is shared: it is logged and still given out.
            if (card.channels[size_t(channel)].inUse != 0)
                SDK_LOG(LOG_LEVEL_DBG, "Channel[%d] in Hexcard is used!", channel);
        } else {
            SDK_LOG(LOG_LEVEL_ERR, "hexcard specified channel index[%d] invalid", channelIndex);
        }
        if (channel >= 0) {
            IHardDecodePlayer* player = new IHardDecodePlayer(channel);
            if (player != nullptr) {
                if (card.channels[size_t(channel)].inUse == 0)
                    SDK_LOG(LOG_LEVEL_INF, "hexcard get channel index[%d]", channel);
                // Marked under the lock so that a concurrent automatic search skips it.
                card.channels[size_t(channel)].inUse = 1;
                return player;
            }
        }
    }
    // A failed creation gives its library reference back.
    ReleaseHardPlayerLib();
    SetError(kHardErrChannel);
    return nullptr;
}

int DestroyHardDecodePlayer(IPlayerInterface* player)
{
    // dynamic_cast yields null both for null and for a software player, so neither touches the
    // table.
    auto* hard = dynamic_cast<IHardDecodePlayer*>(player);
    if (hard == nullptr) {
        SetError(kPlayerErrParameter);
        return -1;
    }
    {
        CLuxAutoLock lock(Card().lock);
        const int index = hard->PlayerIndex();
        // The card may have been released since creation, leaving the table empty, so the index is
        // checked first. The flag is cleared even when another player shares the channel.
        if (index >= 0 && size_t(index) < Card().channels.size())
            Card().channels[size_t(index)].inUse = 0;
        hard->ForgetChannel();
        delete hard;
    }
    // Given back outside the lock, pairing with the reference taken at creation.
    ReleaseHardPlayerLib();
    return 0;
}

int CardReleaseDecDevice()
{
    CardState& card = Card();
    CLuxAutoLock lock(card.lock);
    using CloseFn = int32_t (*)(int32_t);
    using ReleaseFn = int32_t (*)();
    const CloseFn close = Table().Get<CloseFn>(HW_ChannelClose_);
    const ReleaseFn release = Table().Get<ReleaseFn>(HW_ReleaseDecDevice_);
    // Without both entries nothing is closed, and the table, the open flag and the library
    // reference stay as they are.
    if (close == nullptr || release == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    // Every stored handle is closed, including -1 slots left by CardResetDsp; lastError ends with
    // the last close answer.
    for (const CardChannel& c : card.channels)
        card.lastError = uint32_t(close(c.handle));
    card.channels.clear();
    card.count = 0;
    // The release answer is ignored. The reference dropped next is the one CardInitDecDevice took.
    // Players still alive keep their own references, but they now fail with error 12 because the
    // table is empty.
    release();
    ReleaseHardPlayerLib();
    card.opened = false;
    return 0;
}

int CardInitDecDevice(int32_t* channelCount)
{
    CardState& card = Card();
    CLuxAutoLock lock(card.lock);
    SDK_LOG(LOG_LEVEL_DBG, "CardInitDecDevice before %d", card.count);
    // An open card returns the stored count without taking another library reference.
    if (card.opened) {
        if (channelCount != nullptr)
            *channelCount = card.count;
        return 0;
    }
    if (AcquireHardPlayerLib() != 0)
        return -1;
    using InitFn = int32_t (*)(int32_t*);
    using OpenFn = int32_t (*)(int32_t, int32_t*);
    const InitFn init = Table().Get<InitFn>(HW_InitDecDevice_);
    const OpenFn open = Table().Get<OpenFn>(HW_ChannelOpen_);
    if (init == nullptr || open == nullptr) {
        // Gives back the reference just taken, since the card stays closed.
        ReleaseHardPlayerLib();
        SetError(kHardErrEntryMissing);
        return -1;
    }
    card.channels.clear();
    int32_t count = 0;
    const int32_t answer = init(&count);
    card.lastError = uint32_t(answer);
    if (answer != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "card HW_InitDecDevice failed[%#08x]", unsigned(answer));
        // CardReleaseDecDevice, given its entries, drops the reference taken above; the table is
        // still empty here, so nothing is closed.
        CardReleaseDecDevice();
        SetError(kHardErrCardFailed);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "card HW_InitDecDevice %d", count);
    card.count = count;
    for (int32_t i = 0; i < count; ++i) {
        int32_t handle = -1;
        const int32_t opened = open(i, &handle);
        card.lastError = uint32_t(opened);
        if (opened != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "card HW_ChannelOpen failed[%#08x] in %d", unsigned(opened), i);
            // Closes the channels opened before this one and drops the reference; error 68 then
            // replaces any code that call set.
            CardReleaseDecDevice();
            SetError(kHardErrCardFailed);
            return -1;
        }
        SDK_LOG(LOG_LEVEL_DBG, "card HW_ChannelOpen in %d", i);
        try {
            card.channels.push_back({handle, 0});
        } catch (const std::bad_alloc&) {
            SDK_LOG(LOG_LEVEL_ERR, "push_back allo exception");
        }
    }
    card.opened = true;
    // DirectDraw values stored while the card was closed are replayed now. The test is ddFirst !=
    // 0, so a deferred first value of 0 is not replayed. The replay's result is ignored and the
    // values are cleared.
    if (card.ddFirst != 0) {
        const int32_t first = card.ddFirst;
        const int32_t second = card.ddSecond;
        CardInitDirectDraw(first, second);
        card.ddFirst = card.ddSecond = 0;
    }
    if (channelCount != nullptr)
        *channelCount = card.count;
    return 0;
}

int CardInitDirectDraw(int32_t first, int32_t second)
{
    CardState& card = Card();
    CLuxAutoLock lock(card.lock);
    SDK_LOG(LOG_LEVEL_DBG, "card HW_InitDirectDraw[%#08x-%#08x]", unsigned(card.ddFirst), unsigned(card.ddSecond));
    card.ddFirst = first;
    card.ddSecond = second;
    // While the card is closed the values are only kept for CardInitDecDevice to replay, and 0 is
    // returned.
    if (!card.opened)
        return 0;
    using Fn = int32_t (*)(int32_t, int32_t);
    const Fn fn = Table().Get<Fn>(HW_InitDirectDraw_);
    if (fn == nullptr) {
        SetError(kHardErrEntryMissing);
        return -1;
    }
    const int32_t answer = fn(first, second);
    card.lastError = uint32_t(answer);
    if (answer != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "card HW_InitDirectDraw[%#08x-%#08x] failed[%#08x]", unsigned(first),
                unsigned(second), unsigned(answer));
        SetError(kHardErrCardFailed);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "card HW_InitDirectDraw[%#08x-%#08x] success", unsigned(first), unsigned(second));
    return 0;
}

int CardReleaseDirectDraw()
{
    CardState& card = Card();
    CLuxAutoLock lock(card.lock);
    using Fn = int32_t (*)();
    const Fn fn = Table().Get<Fn>(HW_ReleaseDirectDraw_);
    if (fn == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    const int32_t answer = fn();
    // Pending DirectDraw values are dropped whatever the card answers.
    card.ddFirst = card.ddSecond = 0;
    return Answer(answer);
}

int CardRefreshSurface()
{
    // Surface functions report a missing entry as the order error, not 67.
    return CardCall<int32_t (*)()>(HW_RefreshSurface_, kPlayerErrOrder);
}

int CardRestoreSurface()
{
    return CardCall<int32_t (*)()>(HW_RestoreSurface_, kPlayerErrOrder);
}

int CardClearSurface()
{
    return CardCall<int32_t (*)()>(HW_ClearSurface_, kPlayerErrOrder);
}

int CardResetDsp(int channelIndex)
{
    using ResetFn = int32_t (*)(int32_t);
    using CloseFn = int32_t (*)(int32_t);
    const ResetFn reset = Table().Get<ResetFn>(HW_ResetDsp_);
    if (reset == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    {
        CLuxAutoLock lock(Card().lock);
        std::vector<CardChannel>& channels = Card().channels;
        if (channelIndex < 0 || size_t(channelIndex) >= channels.size()) {
            SetError(kPlayerErrParameter);
            return -1;
        }
        CardChannel& c = channels[size_t(channelIndex)];
        // The channel is closed before the reset and its slot keeps -1, so players on it pass -1
        // to the card afterwards.
        if (c.handle != -1) {
            if (const CloseFn close = Table().Get<CloseFn>(HW_ChannelClose_))
                close(c.handle);
            c.handle = -1;
        }
    }
    // The reset takes the channel index, not a handle, and runs after the lock is released.
    return Answer(reset(channelIndex));
}

int CardSetDspDeadlockMsg(uint32_t first, uint32_t second)
{
    return CardCall<int32_t (*)(uint32_t, uint32_t)>(HW_SetDspDeadlockMsg_, kPlayerErrOrder, first, second);
}

int CardGetDeviceSerialNo(int channelIndex, uint8_t* buffer)
{
    using Fn = int32_t (*)(int32_t, uint8_t*);
    const Fn fn = Table().Get<Fn>(HW_GetDeviceSerialNo_);
    if (fn == nullptr) {
        SetError(kPlayerErrOrder);
        return -1;
    }
    int32_t handle = -1;
    {
        CLuxAutoLock lock(Card().lock);
        if (buffer == nullptr || channelIndex < 0 || size_t(channelIndex) >= Card().channels.size()) {
            SetError(kPlayerErrParameter);
            return -1;
        }
        // The handle is copied under the lock, and the card is called outside it.
        handle = Card().channels[size_t(channelIndex)].handle;
    }
    return Answer(fn(handle, buffer));
}

int CardChannelCount()
{
    CLuxAutoLock lock(Card().lock);
    // Counts the channels actually stored, which can be fewer than the count the card reported.
    return int(Card().channels.size());
}

bool CardChannelInUse(int channelIndex)
{
    CLuxAutoLock lock(Card().lock);
    return channelIndex >= 0 && size_t(channelIndex) < Card().channels.size() &&
           Card().channels[size_t(channelIndex)].inUse != 0;
}

IPlayerInterface* CreateSessionPlayer(int32_t decoderKind, int channelIndex)
{
    // Only kind 1 gives a hardware player; any other value, 0 or negative included, gives a
    // software one.
    return decoderKind == 1 ? CreateHardDecodePlayer(channelIndex) : CreateSoftDecodePlayer();
}

int DestroySessionPlayer(IPlayerInterface* player)
{
    // The choice follows the player's own type, not the kind it was created with.
    if (dynamic_cast<IHardDecodePlayer*>(player) != nullptr)
        return DestroyHardDecodePlayer(player);
    return DestroySoftDecodePlayer(player);
}
