/*
 * Implements the software player over a table of library entries that is bound at run time. Each
 * operation looks up its entry, calls it with the player's port, and turns a zero answer into -1
 * with error 500 plus the library's own code. Creation takes a library reference, a pool block and
 * a port, in that order. Destruction gives them back in reverse. Library callbacks carry only a
 * port, so each player records itself in a port-indexed atomic registry. Static proxies look the
 * player up there and forward to the session callbacks held in its fields. Exclusive sound state
 * is shared by all players; shared sound state belongs to each player.
 */
#include "SoftDecodePlayer.h"

#include <new>

#include "SoftPlayerDLinker.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "mempool/MemoryPool.h"

namespace {

// Pointers appear in the debug lines as 32-bit words, as the lines were laid out.
uint32_t Word(const void* p)
{
    // Only the low 32 bits of the address survive the cast on 64-bit builds, so 0x00007ffe12345678
    // is logged as 0x12345678.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void SetError(uint32_t code)
{
    // Sets the last error through the global control object, which the header describes as the
    // calling thread's last error.
    GetGlobalCtrl()->SetLastError(code);
}

CMemoryPool& PlayerPool()
{
    // Created once, on first use, and never deleted. Its blocks are sized for exactly one
    // ISoftDecodePlayer, which CreateSoftDecodePlayer and DestroySoftDecodePlayer both rely on
    // when they allocate and free.
    static CMemoryPool& pool = *new CMemoryPool(sizeof(ISoftDecodePlayer), 32, 512);
    return pool;
}

// Library callbacks carry only the port; they find their player here.
std::atomic<ISoftDecodePlayer*> g_playerByPort[kSoftPlayerMaxPorts];

// Non-zero from a successful PlaySound on any player until StopExclusiveSound succeeds; one flag
// for the whole process, unlike the per-player m_sharedSound.
std::atomic<int32_t> g_exclusiveSound{0};

SoftPlayerTable& Table()
{
    // Each operation looks its entry up again on every call, so a missing entry shows up as a
    // failure of that call, not at creation.
    return *GetSoftPlayerTable();
}

} // namespace

// Binds entry `which` of type `fn` to `f`, or fails the operation with error 65.
#define SOFT_ENTRY(f, which, fn)                     \
    auto f = Table().Get<fn>(which);                 \
    if (f == nullptr) {                              \
        SetError(kPlayerErrEntryMissing);            \
        return -1;                                   \
    }

ISoftDecodePlayer* SoftPlayerByPort(int32_t port)
{
    // Ports outside the registry never get a slot, because AcquirePort gives them back at once;
    // callbacks naming them are dropped by the proxies.
    if (port < 0 || port >= kSoftPlayerMaxPorts)
        return nullptr;
    // Acquire order pairs with the release store in AcquirePort, so a proxy that finds the pointer
    // sees a fully constructed player.
    return g_playerByPort[port].load(std::memory_order_acquire);
}

// m_index starts at -1 from the base class, so destroying a player that never got a port touches
// no registry slot and frees nothing.
ISoftDecodePlayer::ISoftDecodePlayer() = default;

ISoftDecodePlayer::~ISoftDecodePlayer()
{
    if (m_index >= 0 && m_index < kSoftPlayerMaxPorts) {
        // Cleared before the port goes back, so that a callback for a port
        // the library hands out again never reaches this object. The library
        // runs no callback for the port once FreePort returned.
        g_playerByPort[m_index].store(nullptr, std::memory_order_release);
    }
    // Without the FreePort entry the port is not given back and no error is set; the rest of the
    // teardown still runs.
    if (m_index >= 0) {
        if (auto freePort = Table().Get<int32_t (*)(int32_t)>(SP_FreePort))
            freePort(m_index);
    }
    m_index = -1;
    m_fileEndCallBack = nullptr;
    m_fileEndUser = nullptr;
    m_decCallBack = nullptr;
    m_decUser = nullptr;
    m_displayCallBack = nullptr;
    m_displayUser = nullptr;
    // Only the per-player shared-sound flag is reset; the process-wide exclusive flag stays as the
    // last PlaySound or StopExclusiveSound left it.
    m_sharedSound = 0;
}

int ISoftDecodePlayer::AcquirePort()
{
    auto getPort = Table().Get<int32_t (*)(int32_t*)>(SP_GetPort);
    int32_t port = -1;
    // The library answers zero for failure. A zero answer and a missing entry both end here with
    // error 51 and m_index still -1.
    if (getPort == nullptr || getPort(&port) == 0) {
        SetError(kPlayerErrPlayerFailed);
        SDK_LOG(LOG_LEVEL_ERR, "ISoftDecodePlayer[%#08x] get player port failed", Word(this));
        return -1;
    }
    if (port < 0 || port >= kSoftPlayerMaxPorts) {
        // Outside the registry: no callback could find the player.
        if (auto freePort = Table().Get<int32_t (*)(int32_t)>(SP_FreePort))
            freePort(port);
        SetError(kPlayerErrPlayerFailed);
        SDK_LOG(LOG_LEVEL_ERR, "ISoftDecodePlayer[%#08x] get player port failed", Word(this));
        return -1;
    }
    // m_index is set before the pointer is published with release order, so a callback that finds
    // this player also sees its port.
    m_index = port;
    g_playerByPort[port].store(this, std::memory_order_release);
    return 0;
}

int ISoftDecodePlayer::LibraryFailed()
{
    // The library's code for this port is added to 500, so library error 7 becomes 507. Without
    // the GetLastError entry the error is plain 500. Always returns -1, so callers can return it
    // directly.
    auto getLastError = Table().Get<uint32_t (*)(int32_t)>(SP_GetLastError);
    const uint32_t libError = getLastError ? getLastError(m_index) : 0;
    SetError(kPlayerErrLibraryBase + libError);
    return -1;
}

uint32_t ISoftDecodePlayer::GetLastError()
{
    // Unlike LibraryFailed, this only reads: it sets no error, and it answers 0 when the entry is
    // missing.
    auto getLastError = Table().Get<uint32_t (*)(int32_t)>(SP_GetLastError);
    return getLastError ? getLastError(m_index) : 0;
}

// A port-first entry that answers non-zero for success; on failure the debug
// line (whose last %d is the library error) and error 500 + that error.
#define SOFT_CALL(which, fn, line, ...)                                           \
    do {                                                                          \
        SOFT_ENTRY(f, which, fn)                                                  \
        if (f(m_index __VA_OPT__(, ) __VA_ARGS__) != 0)                           \
            return 0;                                                             \
        SDK_LOG(LOG_LEVEL_DBG, line, m_index, static_cast<int>(GetLastError())); \
        return LibraryFailed();                                                   \
    } while (0)

// The first argument is dropped. This passes 1 with the colour key; DisableOverlay passes 0 and
// key 0 to the same entry.
int ISoftDecodePlayer::EnableOverlay(uint32_t, uint32_t colourKey)
{
    SOFT_ENTRY(f, SP_SetOverlayMode, int32_t (*)(int32_t, int32_t, uint32_t))
    if (f(m_index, 1, colourKey) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetOverlayMode 1 key[%#08x] failed[%d]", m_index, colourKey,
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::DisableOverlay()
{
    SOFT_CALL(SP_SetOverlayMode, int32_t (*)(int32_t, int32_t, uint32_t), "[%d]Glim4_SetOverlayMode 0 failed[%d]",
              0, 0u);
}

int ISoftDecodePlayer::OpenFile(const char* fileName)
{
    SOFT_ENTRY(f, SP_OpenFile, int32_t (*)(int32_t, const char*))
    if (f(m_index, fileName) != 0)
        return 0;
    // A null name is logged as an empty string so that %s gets a valid pointer; the library still
    // received the null.
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_OpenFile[%s] failed[%d]", m_index, fileName ? fileName : "",
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::CloseFile()
{
    SOFT_CALL(SP_CloseFile, int32_t (*)(int32_t), "[%d]Glim4_CloseFile failed[%d]");
}

int ISoftDecodePlayer::SetStreamOpenMode(uint32_t mode)
{
    SOFT_ENTRY(f, SP_SetStreamOpenMode, int32_t (*)(int32_t, uint32_t))
    if (f(m_index, mode) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetStreamOpenMode[%d] failed[%d]", m_index, static_cast<int>(mode),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::OpenStream(const uint8_t* header, uint32_t headerLen)
{
    // The library's buffer size is always kSoftPlayerStreamBuffer; callers supply only the header.
    // OpenStreamEx does the same.
    SOFT_ENTRY(f, SP_OpenStream, int32_t (*)(int32_t, const uint8_t*, uint32_t, uint32_t))
    if (f(m_index, header, headerLen, kSoftPlayerStreamBuffer) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_OpenStream[%#08x-%d] failed[%d]", m_index, Word(header),
            static_cast<int>(headerLen), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::CloseStream()
{
    SOFT_CALL(SP_CloseStream, int32_t (*)(int32_t), "[%d]Glim4_CloseStream failed[%d]");
}

int ISoftDecodePlayer::SetSecretKey(int32_t keyType, const char* key, int32_t keyLen)
{
    // The key goes to the library unchanged, and the failure line logs only the port and the
    // library error, never the key.
    SOFT_CALL(SP_SetSecretKey, int32_t (*)(int32_t, int32_t, const char*, int32_t), "[%d]SetSecretKey failed[%d]",
              keyType, key, keyLen);
}

int ISoftDecodePlayer::OpenStreamEx(const uint8_t* header, uint32_t headerLen)
{
    SOFT_ENTRY(f, SP_OpenStreamEx, int32_t (*)(int32_t, const uint8_t*, uint32_t, uint32_t))
    if (f(m_index, header, headerLen, kSoftPlayerStreamBuffer) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_OpenStreamEx[%#08x-%d] failed[%d]", m_index, Word(header),
            static_cast<int>(headerLen), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::CloseStreamEx()
{
    SOFT_CALL(SP_CloseStreamEx, int32_t (*)(int32_t), "[%d]Glim4_CloseStreamEx failed[%d]");
}

int ISoftDecodePlayer::Play(const PLAYER_PLAY_TARGET* target)
{
    SOFT_ENTRY(f, SP_Play, int32_t (*)(int32_t, void*))
    void* window = target ? target->window : nullptr;
    if (f(m_index, window) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_Play[%#08x] failed[%d]", m_index, Word(window),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::ReversePlay()
{
    // No log line here; a failure still sets 500 plus the library code.
    SOFT_ENTRY(f, SP_ReversePlay, int32_t (*)(int32_t))
    return f(m_index) != 0 ? 0 : LibraryFailed();
}

int ISoftDecodePlayer::Stop()
{
    SOFT_CALL(SP_Stop, int32_t (*)(int32_t), "[%d]Glim4_Stop failed[%d]");
}

int ISoftDecodePlayer::InputData(const uint8_t* buffer, uint32_t len)
{
    // Runs for every stream packet: no log line, only the error code.
    SOFT_ENTRY(f, SP_InputData, int32_t (*)(int32_t, const uint8_t*, uint32_t))
    return f(m_index, buffer, len) != 0 ? 0 : LibraryFailed();
}

int ISoftDecodePlayer::InputAudioData(const uint8_t* buffer, uint32_t len)
{
    SOFT_ENTRY(f, SP_InputAudioData, int32_t (*)(int32_t, const uint8_t*, uint32_t))
    if (f(m_index, buffer, len) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_InputAudioData[%#08x-%d] failed[%d]", m_index, Word(buffer),
            static_cast<int>(len), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetSystemTime(void* out)
{
    // out goes to the library unchecked; its layout is whatever that entry writes.
    SOFT_ENTRY(f, SP_GetSystemTime, int32_t (*)(int32_t, void*))
    return f(m_index, out) != 0 ? 0 : LibraryFailed();
}

int ISoftDecodePlayer::SetPlayedTimeEx(uint32_t value)
{
    SOFT_ENTRY(f, SP_SetPlayedTimeEx, int32_t (*)(int32_t, uint32_t))
    return f(m_index, value) != 0 ? 0 : LibraryFailed();
}

int ISoftDecodePlayer::GetPictureSize(int32_t* width, int32_t* height)
{
    SOFT_CALL(SP_GetPictureSize, int32_t (*)(int32_t, int32_t*, int32_t*), "[%d]Glim4_GetPictureSize failed[%d]",
              width, height);
}

int ISoftDecodePlayer::RefreshPlay()
{
    SOFT_CALL(SP_RefreshPlay, int32_t (*)(int32_t), "[%d]Glim4_RefreshPlay failed[%d]");
}

int ISoftDecodePlayer::SetDisplayBuf(uint32_t count)
{
    SOFT_ENTRY(f, SP_SetDisplayBuf, int32_t (*)(int32_t, uint32_t))
    if (f(m_index, count) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetDisplayBuf[%d] failed[%d]", m_index, static_cast<int>(count),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetDisplayBuf(int32_t* count)
{
    // A null count returns 0 before the entry lookup, so a missing entry is not reported on that
    // path.
    if (count == nullptr)
        return 0;
    SOFT_ENTRY(f, SP_GetDisplayBuf, uint32_t (*)(int32_t))
    *count = static_cast<int32_t>(f(m_index));
    return 0;
}

int ISoftDecodePlayer::ThrowBFrameNum(uint32_t count)
{
    SOFT_ENTRY(f, SP_ThrowBFrameNum, int32_t (*)(int32_t, uint32_t))
    if (f(m_index, count) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_ThrowBFrameNum[%d] failed[%d]", m_index, static_cast<int>(count),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::PlaySound()
{
    SOFT_ENTRY(f, SP_PlaySound, int32_t (*)(int32_t))
    if (f(m_index) != 0) {
        // The flag is process-wide, so from here GetSoundMode on every player answers 1.
        g_exclusiveSound.store(1);
        return 0;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_PlaySound failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::StopSound()
{
    // StopSound stops exclusive sound through the port-less entry, whichever player started it.
    return StopExclusiveSound();
}

int ISoftDecodePlayer::StopExclusiveSound()
{
    auto f = Table().Get<int32_t (*)()>(SP_StopSound);
    if (f == nullptr) {
        // A missing stop entry is reported as error 12, not the error 65 that the port-first
        // entries set.
        SetError(kPlayerErrOrder);
        return -1;
    }
    if (f() == 0) {
        SDK_LOG(LOG_LEVEL_DBG, "Glim4_StopSound failed");
        // With no port to query for a library code, a failed stop sets error 51 instead of 500
        // plus a code. The exclusive flag stays set.
        SetError(kPlayerErrPlayerFailed);
        return -1;
    }
    g_exclusiveSound.store(0);
    return 0;
}

int ISoftDecodePlayer::PlaySoundShare()
{
    SOFT_ENTRY(f, SP_PlaySoundShare, int32_t (*)(int32_t))
    if (f(m_index) != 0) {
        // Per-player flag: it affects only this player's GetSoundMode.
        m_sharedSound = 1;
        return 0;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_PlaySoundShare failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::StopSoundShare()
{
    SOFT_ENTRY(f, SP_StopSoundShare, int32_t (*)(int32_t))
    if (f(m_index) != 0) {
        m_sharedSound = 0;
        return 0;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_StopSoundShare failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetSoundMode()
{
    // Exclusive sound wins. If another player holds exclusive sound and this one shares, the
    // answer is 1; sharing alone gives 2; neither gives 0.
    if (g_exclusiveSound.load() != 0)
        return 1;
    return m_sharedSound != 0 ? 2 : 0;
}

bool ISoftDecodePlayer::ExclusiveSoundHeld()
{
    // True while any player's PlaySound has succeeded since the last successful
    // StopExclusiveSound.
    return g_exclusiveSound.load() != 0;
}

int ISoftDecodePlayer::SetVolume(uint16_t volume)
{
    SOFT_ENTRY(f, SP_SetVolume, int32_t (*)(int32_t, uint16_t))
    if (f(m_index, volume) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetVolume[%d] failed[%d]", m_index, static_cast<int>(volume),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetVolume(uint16_t* volume)
{
    // The library exports no volume reader, so this entry is never bound.
    SOFT_ENTRY(f, SP_VOLUME_READER, uint16_t (*)(int32_t))
    if (volume != nullptr)
        *volume = f(m_index);
    return 0;
}

int ISoftDecodePlayer::CheckDiscontinuousFrameNum(int32_t value)
{
    SOFT_CALL(SP_CheckDiscontinuousFrameNum, int32_t (*)(int32_t, int32_t),
              "[%d]Glim4_CheckDiscontinuousFrameNum failed[%d]", value);
}

// Value readers: the value unchanged, or error 65 and 0 without the entry.
#define SOFT_VALUE(which, fn, missing)            \
    auto f = Table().Get<fn>(which);              \
    if (f == nullptr) {                           \
        SetError(kPlayerErrEntryMissing);         \
        return missing;                           \
    }                                             \
    return f(m_index)

uint32_t ISoftDecodePlayer::GetPlayedTime()
{
    SOFT_VALUE(SP_GetPlayedTime, uint32_t (*)(int32_t), 0u);
}

uint32_t ISoftDecodePlayer::GetPlayedFrames()
{
    SOFT_VALUE(SP_GetPlayedFrames, uint32_t (*)(int32_t), 0u);
}

int32_t ISoftDecodePlayer::GetSpecialData()
{
    SOFT_ENTRY(f, SP_GetSpecialData, int32_t (*)(int32_t))
    const int32_t value = f(m_index);
    // Both 0 and -1 are treated as failure and become -1 with 500 plus the library code; any other
    // value is returned unchanged.
    if (value == 0 || value == -1)
        return LibraryFailed();
    return value;
}

int ISoftDecodePlayer::SetDecCallBack(PlayerDecCallBack callback, void* user)
{
    SOFT_ENTRY(f, SP_SetDecCallBack, int32_t (*)(int32_t, SoftLibDecCallBack))
    SoftLibDecCallBack proxy = nullptr;
    // Null unregisters: the fields are cleared and a null proxy goes to the library, so the
    // library stops calling back for this port.
    if (callback == nullptr) {
        m_decCallBack = nullptr;
        m_decUser = nullptr;
    } else {
        // The user value is stored before the callback. A proxy that loads a non-null callback
        // therefore already finds its user. The fields keep the new values even if the library
        // call below fails.
        m_decUser = user;
        m_decCallBack = callback;
        proxy = &SoftDecCallBackProxy;
    }
    if (f(m_index, proxy) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetDecCallBack failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::SetDisplayCallBack(PlayerDisplayCallBack callback, void* user)
{
    SOFT_ENTRY(f, SP_SetDisplayCallBack, int32_t (*)(int32_t, SoftLibDisplayCallBack))
    SoftLibDisplayCallBack proxy = nullptr;
    if (callback == nullptr) {
        m_displayCallBack = nullptr;
        m_displayUser = nullptr;
    } else {
        // Same order as in SetDecCallBack: user first, then callback, then the proxy handed to the
        // library.
        m_displayUser = user;
        m_displayCallBack = callback;
        proxy = &SoftDisplayCallBackProxy;
    }
    if (f(m_index, proxy) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetDisplayCallBack failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::RigisterDrawFun(PlayerDrawFun function, void* user)
{
    // The draw function goes straight to the library with the caller's user value; no proxy or
    // registry lookup is involved.
    SOFT_ENTRY(f, SP_RigisterDrawFun, int32_t (*)(int32_t, PlayerDrawFun, void*))
    if (f(m_index, function, user) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_RigisterDrawFun[%#08x-%d] failed[%d]", m_index,
            Word(reinterpret_cast<void*>(function)), static_cast<int>(Word(user)), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

uint32_t ISoftDecodePlayer::GetSourceBufferRemain()
{
    SOFT_VALUE(SP_GetSourceBufferRemain, uint32_t (*)(int32_t), 0u);
}

int ISoftDecodePlayer::ResetSourceBuffer()
{
    SOFT_CALL(SP_ResetSourceBuffer, int32_t (*)(int32_t), "[%d]Glim4_ResetSourceBuffer failed[%d]");
}

int ISoftDecodePlayer::ResetBuffer(uint32_t bufferType)
{
    SOFT_ENTRY(f, SP_ResetBuffer, int32_t (*)(int32_t, uint32_t))
    if (f(m_index, bufferType) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_ResetBuffer[%d] failed[%d]", m_index, static_cast<int>(bufferType),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::Pause()
{
    // Pause and Resume share one entry, passing 1 and 0 respectively.
    SOFT_CALL(SP_Pause, int32_t (*)(int32_t, uint32_t), "[%d]Glim4_Pause 1 failed[%d]", 1u);
}

int ISoftDecodePlayer::Resume()
{
    SOFT_CALL(SP_Pause, int32_t (*)(int32_t, uint32_t), "[%d]Glim4_Pause 0 failed[%d]", 0u);
}

int ISoftDecodePlayer::Fast()
{
    SOFT_CALL(SP_Fast, int32_t (*)(int32_t), "[%d]Glim4_Fast failed[%d]");
}

int ISoftDecodePlayer::Slow()
{
    SOFT_CALL(SP_Slow, int32_t (*)(int32_t), "[%d]Glim4_Slow failed[%d]");
}

int ISoftDecodePlayer::OneByOne()
{
    SOFT_CALL(SP_OneByOne, int32_t (*)(int32_t), "[%d]Glim4_OneByOne failed[%d]");
}

float ISoftDecodePlayer::GetPlayPos()
{
    // A missing entry yields 0.0f with error 65.
    SOFT_VALUE(SP_GetPlayPos, float (*)(int32_t), 0.0f);
}

int ISoftDecodePlayer::SetPlayPos(float position)
{
    SOFT_ENTRY(f, SP_SetPlayPos, int32_t (*)(int32_t, float))
    if (f(m_index, position) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetPlayPos[%5.3f] failed[%d]", m_index, static_cast<double>(position),
            static_cast<int>(GetLastError()));
    return LibraryFailed();
}

uint32_t ISoftDecodePlayer::GetFileTime()
{
    SOFT_VALUE(SP_GetFileTime, uint32_t (*)(int32_t), 0u);
}

uint32_t ISoftDecodePlayer::GetFileTotalFrames()
{
    SOFT_VALUE(SP_GetFileTotalFrames, uint32_t (*)(int32_t), 0u);
}

int ISoftDecodePlayer::OneByOneBack()
{
    SOFT_CALL(SP_OneByOneBack, int32_t (*)(int32_t), "[%d]Glim4_OneByOneBack failed[%d]");
}

int ISoftDecodePlayer::SetFileEndCallback(PlayerFileEndCallBack callback, void* user)
{
    SOFT_ENTRY(f, SP_SetFileEndCallback, int32_t (*)(int32_t, SoftLibFileEndCallBack, void*))
    int32_t ok;
    if (callback == nullptr) {
        m_fileEndCallBack = nullptr;
        m_fileEndUser = nullptr;
        ok = f(m_index, nullptr, nullptr);
    } else {
        m_fileEndUser = user;
        m_fileEndCallBack = callback;
        // this is handed to the library as the user value, but the proxy ignores it and finds the
        // player by port.
        ok = f(m_index, &SoftFileEndCallBackProxy, this);
    }
    if (ok != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_SetFileEndCallback failed[%d]", m_index, static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::ConvertToBmpFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                                        const char* fileName)
{
    // The conversion entries take no port; m_index appears only in the log line. ConvertToJpegFile
    // works the same way.
    SOFT_ENTRY(f, SP_ConvertToBmpFile, int32_t (*)(char*, int32_t, int32_t, int32_t, int32_t, const char*))
    if (f(buffer, size, width, height, type, fileName) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_ConvertToBmpFile[%#08x-%d-%d-%d-%d-%s] failed[%d]", m_index, Word(buffer),
            size, width, height, type, fileName ? fileName : "", static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::ConvertToJpegFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                                         const char* fileName)
{
    SOFT_ENTRY(f, SP_ConvertToJpegFile, int32_t (*)(char*, int32_t, int32_t, int32_t, int32_t, const char*))
    if (f(buffer, size, width, height, type, fileName) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_ConvertToJpegFile[%#08x-%d-%d-%d-%d-%s] failed[%d]", m_index, Word(buffer),
            size, width, height, type, fileName ? fileName : "", static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetPort(int32_t* port)
{
    // A null pointer sets error 17; otherwise the port is copied out without calling the library.
    if (port == nullptr) {
        SetError(kPlayerErrParameter);
        return -1;
    }
    *port = m_index;
    return 0;
}

int ISoftDecodePlayer::GetBMP(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize)
{
    SOFT_ENTRY(f, SP_GetBMP, int32_t (*)(int32_t, uint8_t*, uint32_t, uint32_t*))
    if (f(m_index, buffer, bufferSize, pictureSize) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_GetBMP[%#08x - %d] failed[%d]", m_index, Word(buffer),
            static_cast<int>(bufferSize), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

int ISoftDecodePlayer::GetJPEG(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize)
{
    SOFT_ENTRY(f, SP_GetJPEG, int32_t (*)(int32_t, uint8_t*, uint32_t, uint32_t*))
    if (f(m_index, buffer, bufferSize, pictureSize) != 0)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]Glim4_GetJPEG[%#08x - %d] failed[%d]", m_index, Word(buffer),
            static_cast<int>(bufferSize), static_cast<int>(GetLastError()));
    return LibraryFailed();
}

uint32_t ISoftDecodePlayer::GetSdkVersion()
{
    auto f = Table().Get<uint32_t (*)()>(SP_GetSdkVersion);
    if (f == nullptr) {
        SetError(kPlayerErrEntryMissing);
        // Unlike the other value readers, a missing entry yields 0xFFFFFFFF (with error 65), not
        // 0.
        return static_cast<uint32_t>(-1);
    }
    return f();
}

void ISoftDecodePlayer::SoftDecCallBackProxy(int32_t port, char* buffer, int32_t size, void* frameInfo, int32_t,
                                             int32_t)
{
    // The two trailing library arguments are ignored. The frame info is cast directly to
    // PLAYER_FRAME_INFO, which the header declares as the library's layout.
    ISoftDecodePlayer* player = SoftPlayerByPort(port);
    if (player == nullptr)
        return;
    // The callback and the user are loaded separately; a null callback means none is registered,
    // and the frame is dropped.
    if (PlayerDecCallBack callback = player->m_decCallBack.load())
        callback(buffer, size, static_cast<PLAYER_FRAME_INFO*>(frameInfo), player->m_decUser.load());
}

void ISoftDecodePlayer::SoftDisplayCallBackProxy(int32_t port, char* buffer, int32_t size, int32_t width,
                                                 int32_t height, int32_t stamp, int32_t type, int32_t)
{
    ISoftDecodePlayer* player = SoftPlayerByPort(port);
    if (player == nullptr)
        return;
    // Of the library's arguments, only the last is not forwarded; the session gets its own user
    // value in its place.
    if (PlayerDisplayCallBack callback = player->m_displayCallBack.load())
        callback(buffer, size, width, height, stamp, type, player->m_displayUser.load());
}

void ISoftDecodePlayer::SoftFileEndCallBackProxy(int32_t port, void*)
{
    // The player is found through the port like the other proxies, so a
    // stale user value from the library can never be followed.
    ISoftDecodePlayer* player = SoftPlayerByPort(port);
    if (player == nullptr)
        return;
    if (PlayerFileEndCallBack callback = player->m_fileEndCallBack.load())
        callback(player->m_fileEndUser.load());
}

IPlayerInterface* CreateSoftDecodePlayer()
{
    // The library reference is taken first, and every later failure gives it back before returning
    // null.
    if (AcquireSoftPlayerLib() != 0)
        return nullptr;
    void* block = PlayerPool().Alloc(sizeof(ISoftDecodePlayer));
    if (block == nullptr) {
        ReleaseSoftPlayerLib();
        return nullptr;
    }
    // Placement new into a pool block. The player must end with an explicit destructor call and
    // Free, never with delete.
    auto* player = new (block) ISoftDecodePlayer();
    if (player->AcquirePort() != 0) {
        // A failed creation gives its pool block and library reference back.
        player->~ISoftDecodePlayer();
        PlayerPool().Free(block, sizeof(ISoftDecodePlayer));
        ReleaseSoftPlayerLib();
        return nullptr;
    }
    return player;
}

int DestroySoftDecodePlayer(IPlayerInterface* player)
{
    // dynamic_cast rejects null and players of any other kind, which are left untouched.
    auto* soft = dynamic_cast<ISoftDecodePlayer*>(player);
    if (soft == nullptr) {
        SetError(kPlayerErrParameter);
        return -1;
    }
    // Order matters. The destructor unregisters and frees the port while the library reference is
    // still held. The block then goes back to the pool, and the reference is dropped last.
    soft->~ISoftDecodePlayer();
    PlayerPool().Free(soft, sizeof(ISoftDecodePlayer));
    ReleaseSoftPlayerLib();
    return 0;
}
