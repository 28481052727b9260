// Local display of a preview session: the software player opened on the
// stream header, the stream fed to it, pause and restart, sound, display
// settings, the draw callback, picture capture and the device's picture
// effects.
//
// On Linux a play window is an opaque non-zero value. A session given one
// opens the player, which decodes and calls its display callback (capture
// works from there) but draws nothing: no drawing surface exists yet, so the
// value only says "show this stream".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "player/HardDecodePlayer.h"
#include "player/PlayerInterface.h"
#include "preview/NetPreview.h"
#include "ByteOrder.h"

namespace {

// Command codes sent through SendCommandWithUser to read and to write the picture effects of one
// channel.
constexpr uint32_t kCmdGetVideoEffect = 0x30007;
constexpr uint32_t kCmdSetVideoEffect = 0x30008;
// Refused blocks are offered this often, 2 ms apart, before they are dropped.
constexpr int kPlayerInputTries = 10;
constexpr uint32_t kPlayerInputRetryMs = 2;

// Each failure path below records its code here. Callers learn the reason from the global last
// error, not only from the -1 or -2 they get back.
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

// Sessions by the port of the player they play on; the draw callback of the
// player carries only the port.
std::atomic<CNetPreviewSession*> g_playerPortTable[512];

// Accepts a non-null path of at most kPreviewMaxPath characters, not counting the terminator.
bool ValidPath(const char* path)
{
    return path != nullptr && std::strlen(path) <= kPreviewMaxPath;
}

} // namespace

// Looks up the session that owns a player port. Ports outside 0..511 and unregistered ports give
// null. The acquire load pairs with the release store in CreatePreviewPlayer, so a caller sees a
// fully set-up session.
CNetPreviewSession* CNetPreviewSession::SessionByPlayerPort(int port)
{
    if (port < 0 || port >= 512)
        return nullptr;
    return g_playerPortTable[port].load(std::memory_order_acquire);
}

// Returns 0 with no player when the window is 0, and 0 when a player already exists. Returns -1
// while stopping or when any step fails, and each failure destroys the player made here. Only
// after Play succeeds is the player put in the port table and in m_pPlayer, so other threads never
// see a half-built player.
int CNetPreviewSession::CreatePreviewPlayer()
{
    const int index = m_nSessionIndex.load();
    CLuxAutoLock lock(m_playerLock);
    if (m_PreviewPara.display.window == 0)
        return 0;
    if (Stopping())
        return -1;
    if (m_pPlayer.load() != nullptr)
        return 0;
    // Hardware decoding takes the first free card channel.
    IPlayerInterface* player = CreateSessionPlayer(m_PreviewPara.decoderKind, -1);
    if (player == nullptr) {
        SetError(ZAN_ERR_LOADPLAYERSDKFAILED);
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview create player[%d] failed", index, 0);
        return -1;
    }
    // The version packs four byte fields, highest first. For example, 0x03020100 logs as v3.2.1.0.
    const uint32_t v = player->GetSdkVersion();
    SDK_LOG(LOG_LEVEL_DBG, "[%d]preview create player success, version is[v%x.%x.%x.%x]", index, v >> 24,
            (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    // The session itself is the user value, and OnPreviewDisplayFrame uses it to serve capture
    // requests.
    player->SetDisplayCallBack(&OnPreviewDisplayFrame, this);

    uint32_t showMode = 0;
    uint32_t colour = 0;
    // Overlay follows the process-wide show mode. Any non-zero mode enables it with the colour
    // read alongside the mode, and mode 0 disables it.
    GetGlobalCtrl()->GetShowMode(&showMode, &colour);
    if (showMode != 0)
        player->EnableOverlay(0, colour);
    else
        player->DisableOverlay();

    UserInfo info = {};
    // A key is handed to the player only when the user's info is found and its stream key differs
    // from kPlainStreamKey.
    if (GetUserCtrl()->GetUserInfo(m_PreviewPara.userId, &info) == 0 &&
        std::memcmp(info.streamKey, kPlainStreamKey, sizeof kPlainStreamKey) != 0)
        player->SetSecretKey(1, reinterpret_cast<const char*>(info.streamKey), 128);
    // Wipes the local copy of the user info, key included, once the player has what it needs.
    std::memset(&info, 0, sizeof info);

    player->SetStreamOpenMode(0);
    uint8_t header[kPreviewHeaderLength] = {};
    uint32_t headerLength = 0;
    {
        CLuxAutoLock headerLock(m_callbackLock);
        if (IsRtsp()) {
            headerLength = m_nStdHeadLen.load();
            std::memcpy(header, m_stdHeader, sizeof header);
        } else {
            headerLength = m_nHeadLen.load();
            std::memcpy(header, m_privateHeader, sizeof header);
        }
    }
    if (player->OpenStream(header, headerLength) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] preview player open stream[%d] failed!", index, int(player->PlayerIndex()));
        DestroySessionPlayer(player);
        return -1;
    }
    // A count stored by SetPlayerBufNumber while no player existed applies here; otherwise the
    // default applies.
    player->SetDisplayBuf(m_displayBufNum != 0 ? m_displayBufNum : kPreviewDefaultDisplayBuf);
    // A drop count stored by ThrowBFrame while no player existed is applied once and then cleared,
    // so a later player does not inherit it.
    if (m_hasThrowBFrame) {
        player->ThrowBFrameNum(m_throwBFrame);
        m_hasThrowBFrame = false;
        m_throwBFrame = 0;
    }
    player->ResetSourceBuffer();
    // The draw hook is installed only if a callback was registered earlier. RegisterDrawFun covers
    // the case of a player that already exists.
    if (m_drawCallBack.load() != nullptr)
        player->RigisterDrawFun(&OnPreviewDraw, this);

    PLAYER_PLAY_TARGET target = {};
    target.window = reinterpret_cast<void*>(uintptr_t(m_PreviewPara.display.window));
    for (int i = 0; i < 5; ++i)
        target.display[i] = int32_t(m_PreviewPara.display.fields[i]);
    if (player->Play(&target) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] preview player play[%d] failed!", index, int(player->PlayerIndex()));
        player->CloseStream();
        DestroySessionPlayer(player);
        return -1;
    }
    int32_t port = -1;
    player->GetPort(&port);
    // The port slot is filled before m_pPlayer is published, so OnPreviewDraw finds the session
    // for this port.
    if (port >= 0 && port < 512)
        g_playerPortTable[port].store(this, std::memory_order_release);
    m_pPlayer.store(player, std::memory_order_release);
    SDK_LOG(LOG_LEVEL_INF, "[%d] preview open player[%d] success!", index, int(port));
    return 0;
}

void CNetPreviewSession::StopPreviewPlayer()
{
    // Runs under m_playerLock, so input, sound and capture cannot touch the player while it is
    // torn down. The port is unregistered only after Stop, once no callback can still look it up.
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_pPlayer.load();
    if (player == nullptr)
        return;
    // Stop joins the player's thread: no display or draw callback runs after it.
    player->Stop();
    player->CloseStream();
    int32_t port = -1;
    player->GetPort(&port);
    if (port >= 0 && port < 512)
        g_playerPortTable[port].store(nullptr, std::memory_order_release);
    m_pPlayer.store(nullptr, std::memory_order_release);
    DestroySessionPlayer(player);
}

// Always returns 0. The unlocked check skips the lock when there is no player. The player is
// loaded again under the lock because it may have been stopped in between. An empty block is never
// offered. A block refused 10 times is dropped after about 20 ms of sleeps.
int CNetPreviewSession::InputDataToPlayer(const char* data, uint32_t length)
{
    if (m_pPlayer.load(std::memory_order_acquire) == nullptr)
        return 0;
    CLuxAutoLock lock(m_playerLock);
    for (int tries = 0; tries < kPlayerInputTries && length != 0 && !Stopping(); ++tries) {
        IPlayerInterface* player = m_pPlayer.load();
        if (player == nullptr)
            break;
        if (player->InputData(reinterpret_cast<const uint8_t*>(data), length) == 0)
            break;
        LUX_Sleep(kPlayerInputRetryMs);
    }
    return 0;
}

// Re-sends the current stream header as an ordinary block, chosen as in CreatePreviewPlayer. A
// header length of 0 sends nothing.
int CNetPreviewSession::InputHeaderToPlayer()
{
    uint8_t header[kPreviewHeaderLength];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        if (IsRtsp()) {
            length = m_nStdHeadLen.load();
            std::memcpy(header, m_stdHeader, sizeof header);
        } else {
            length = m_nHeadLen.load();
            std::memcpy(header, m_privateHeader, sizeof header);
        }
    }
    return InputDataToPlayer(reinterpret_cast<const char*>(header), length);
}

// Runs on the player's thread for every decoded frame and performs the capture that CapturePicture
// only requested. The lock-free flag check keeps frames cheap when no capture is pending. The
// exchange to 0 under m_captureLock makes one request give one file even when frames race. The
// path is copied out, so the file is written outside the lock.
void CNetPreviewSession::OnPreviewDisplayFrame(char* buffer, int32_t size, int32_t width, int32_t height,
                                               int32_t /*stamp*/, int32_t type, void* user)
{
    auto* self = static_cast<CNetPreviewSession*>(user);
    if (self == nullptr || self->m_captureRequest.load(std::memory_order_acquire) == 0)
        return;
    // Pictures (UYVY, I420, RGB32) only; anything else leaves the request
    // for a later frame.
    if (type != 1 && type != 3 && type != 7)
        return;
    IPlayerInterface* player = self->m_pPlayer.load(std::memory_order_acquire);
    if (player == nullptr)
        return;
    char path[260];
    {
        CLuxAutoLock lock(self->m_captureLock);
        if (self->m_captureRequest.exchange(0) == 0)
            return;
        std::memcpy(path, self->m_capturePath, sizeof path);
    }
    uint32_t mode = 0;
    GetGlobalCtrl()->GetCapturePictureMode(&mode);
    // Mode 0 writes a BMP file and any other mode a JPEG.
    if (mode == 0)
        player->ConvertToBmpFile(buffer, size, width, height, type, path);
    else
        player->ConvertToJpegFile(buffer, size, width, height, type, path);
}

// The player passes only the port, so the session is found through the port table and the user
// value is ignored. The caller gets the session index, the device context and the user value given
// to RegisterDrawFun.
void CNetPreviewSession::OnPreviewDraw(int32_t port, void* dc, void* /*user*/)
{
    CNetPreviewSession* self = SessionByPlayerPort(port);
    if (self == nullptr)
        return;
    ZXR_DRAW_CALLBACK draw = self->m_drawCallBack.load(std::memory_order_acquire);
    if (draw != nullptr)
        draw(self->m_nSessionIndex.load(), dc, self->m_drawUser.load(std::memory_order_acquire));
}

// ---------------------------------------------------------------- operations

int CNetPreviewSession::GetVideoEffect(int user, int channel, uint32_t* bright, uint32_t* contrast,
                                       uint32_t* saturation, uint32_t* hue)
{
    // The channel is sent as 4 big-endian bytes. The reply carries one byte each for bright,
    // contrast, saturation and hue, each mapped through VideoEffectLevelOf. A reply shorter than 4
    // bytes is a data error. A failed send returns -1 and sets no error here.
    if (bright == nullptr || contrast == nullptr || saturation == nullptr || hue == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    uint8_t body[4];
    byteorder::PutBe32(body, uint32_t(channel));
    uint8_t reply[4] = {};
    uint32_t received = 0;
    if (SendCommandWithUser(user, kCmdGetVideoEffect, body, sizeof body, 0, reply, sizeof reply,
                            &received) != 0)
        return -1;
    if (received < sizeof reply) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return -1;
    }
    *bright = VideoEffectLevelOf(reply[0]);
    *contrast = VideoEffectLevelOf(reply[1]);
    *saturation = VideoEffectLevelOf(reply[2]);
    *hue = VideoEffectLevelOf(reply[3]);
    return 0;
}

int CNetPreviewSession::SetVideoEffect(int user, int channel, uint32_t bright, uint32_t contrast,
                                       uint32_t saturation, uint32_t hue)
{
    // Mirrors GetVideoEffect: a 4-byte big-endian channel, then one byte per effect in the same
    // order, each mapped through VideoEffectByteOf.
    uint8_t body[8];
    byteorder::PutBe32(body, uint32_t(channel));
    body[4] = VideoEffectByteOf(bright);
    body[5] = VideoEffectByteOf(contrast);
    body[6] = VideoEffectByteOf(saturation);
    body[7] = VideoEffectByteOf(hue);
    return SendCommandWithUser(user, kCmdSetVideoEffect, body, sizeof body) == 0 ? 0 : -1;
}

int CNetPreviewSession::GetOsdTime(uint32_t out[6])
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // With no player it returns -2 and an order error. When the player reports -1 it returns -1.
    // Otherwise the value is unpacked into six fields by UnpackPictureTime.
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_pPlayer.load();
    if (player == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -2;
    }
    const int32_t v = player->GetSpecialData();
    if (v == -1) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] GetSpecialData failed", m_nSessionIndex.load());
        return -1;
    }
    UnpackPictureTime(uint32_t(v), out);
    return 0;
}

int CNetPreviewSession::RealPlayPause()
{
    if (m_pPlayer.load() == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // Pause destroys the player entirely, and RealPlayRestart builds a new one from the stored
    // stream header.
    StopPreviewPlayer();
    return 0;
}

int CNetPreviewSession::RealPlayRestart(uint32_t window)
{
    {
        // Restart is refused while a player exists. The new window is stored and the five display
        // fields are zeroed under the lock, which is released before CreatePreviewPlayer takes it
        // again. Window 0 succeeds but creates no player.
        CLuxAutoLock lock(m_playerLock);
        if (m_pPlayer.load() != nullptr) {
            SetError(ZAN_ERR_ORDER);
            return -1;
        }
        m_PreviewPara.display.window = window;
        std::memset(m_PreviewPara.display.fields, 0, sizeof m_PreviewPara.display.fields);
    }
    return CreatePreviewPlayer();
}

int CNetPreviewSession::SetPlayerBufNumber(uint32_t count)
{
    CLuxAutoLock lock(m_playerLock);
    // With a player the count goes straight to it and is not stored. Without one it is kept for
    // the next CreatePreviewPlayer.
    if (IPlayerInterface* player = m_pPlayer.load())
        return player->SetDisplayBuf(count);
    m_displayBufNum = count;
    return 0;
}

int CNetPreviewSession::ThrowBFrame(uint32_t count)
{
    // Counts above 2 are refused. Without a player the count is stored as a one-shot setting for
    // the next player.
    if (count > 2) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(m_playerLock);
    if (IPlayerInterface* player = m_pPlayer.load())
        return player->ThrowBFrameNum(count);
    m_throwBFrame = count;
    m_hasThrowBFrame = true;
    return 0;
}

namespace {

// Runs `op` on the session's player under its lock; no player: error 12, -2.
template <class Op>
int WithPlayer(CLuxMutex& lock, std::atomic<IPlayerInterface*>& slot, Op&& op)
{
    CLuxAutoLock guard(lock);
    IPlayerInterface* player = slot.load();
    if (player == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -2;
    }
    // op runs with m_playerLock held, and its result is returned unchanged.
    return op(player);
}

// Shared sound mode means CheckAudioShareMode returned 0.
bool SharedSoundMode() { return GetGlobalCtrl()->CheckAudioShareMode() == 0; }

} // namespace

// Each sound operation belongs to one sound mode: the exclusive ones refuse
// in shared mode and the shared ones outside it (error 42).
int CNetPreviewSession::SoundOperation(bool shared, int (IPlayerInterface::*op)())
{
    if (SharedSoundMode() != shared) {
        SetError(ZAN_ERR_AUDIO_MODE);
        return -1;
    }
    return WithPlayer(m_playerLock, m_pPlayer, [op](IPlayerInterface* p) { return (p->*op)(); });
}

int CNetPreviewSession::OpenSound() { return SoundOperation(false, &IPlayerInterface::PlaySound); }

int CNetPreviewSession::OpenSoundShare() { return SoundOperation(true, &IPlayerInterface::PlaySoundShare); }

int CNetPreviewSession::CloseSound() { return SoundOperation(false, &IPlayerInterface::StopSound); }

int CNetPreviewSession::CloseSoundShare() { return SoundOperation(true, &IPlayerInterface::StopSoundShare); }

int CNetPreviewSession::Volume(uint16_t volume)
{
    // Volume has no mode check and applies in either sound mode.
    return WithPlayer(m_playerLock, m_pPlayer, [&](IPlayerInterface* p) { return p->SetVolume(volume); });
}

int CNetPreviewSession::GetRealPlayerIndex(int* port)
{
    if (port == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // *port is written even when GetPort fails, and stays -1 if GetPort left it untouched.
    return WithPlayer(m_playerLock, m_pPlayer, [&](IPlayerInterface* p) {
        int32_t value = -1;
        const int rc = p->GetPort(&value);
        *port = value;
        return rc;
    });
}

int CNetPreviewSession::RegisterDrawFun(ZXR_DRAW_CALLBACK callback, void* user)
{
    // The callback and user are stored first, so a player created later still installs the hook.
    // With no player the result is still -2. A null callback also clears the user and unhooks the
    // player.
    m_drawCallBack.store(callback, std::memory_order_release);
    m_drawUser.store(callback != nullptr ? user : nullptr, std::memory_order_release);
    return WithPlayer(m_playerLock, m_pPlayer, [&](IPlayerInterface* p) {
        return p->RigisterDrawFun(callback != nullptr ? &OnPreviewDraw : nullptr, this);
    });
}

// Only queues the request, and returns 0 once it is queued. The next picture frame writes the file
// in OnPreviewDisplayFrame. A second call before such a frame replaces the path. Refused with no
// player, with a bad path, or while reconnecting.
int CNetPreviewSession::CapturePicture(const char* path)
{
    if (m_pPlayer.load() == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (!ValidPath(path)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (m_bReconnecting.load() != 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    CLuxAutoLock lock(m_captureLock);
    std::snprintf(m_capturePath, sizeof m_capturePath, "%s", path);
    m_captureRequest.store(1, std::memory_order_release);
    return 0;
}

// Captures at once from the player's current picture. Mode 0 gives a BMP, mode 1 a JPEG, and other
// modes are unsupported. The file is created and truncated before the picture is fetched.
int CNetPreviewSession::CapturePictureToFile(const char* path)
{
    const int index = m_nSessionIndex.load();
    if (path == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_pPlayer.load();
    if (player == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint32_t mode = 0;
    GetGlobalCtrl()->GetCapturePictureMode(&mode);
    if (mode > 1) {
        SetError(ZAN_ERR_NOSUPPORT);
        return -1;
    }
    const LUX_FILE_T file =
        LUX_OpenFile(path, LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0);
    if (file == LUX_INVALID_FILE) {
        SetError(ZAN_ERR_CREATEFILE);
        return -1;
    }
    int32_t width = 0;
    int32_t height = 0;
    player->GetPictureSize(&width, &height);
    // Width 704 with height 288 or 240 has its height doubled; for example, 704x288 is sized as
    // 704x576.
    if (width == 704 && (height == 288 || height == 240))
        height *= 2;
    // 4 bytes per pixel plus 100. For example, 704x576 gives 704*576*4+100 = 1,622,116 bytes.
    // Negative dimensions count as 0, leaving 100 bytes.
    const uint64_t bytes = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) * 4 + 100;
    std::vector<uint8_t> block;
    try {
        block.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview capture block alloc[%u] failed[syserr: %d]", index, unsigned(bytes),
                ENOMEM);
        LUX_CloseFile(file);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    uint32_t pictureSize = 0;
    const int rc = mode == 0 ? player->GetBMP(block.data(), uint32_t(block.size()), &pictureSize)
                             : player->GetJPEG(block.data(), uint32_t(block.size()), &pictureSize);
    if (rc != 0) {
        LUX_CloseFile(file);
        return -1;
    }
    uint32_t done = 0;
    // Counts as written only if the size the player reports fits the block and every byte reached
    // the file.
    const bool written = pictureSize <= block.size() && LUX_WriteFile(file, block.data(), pictureSize, &done) == 0 &&
                         done == pictureSize;
    LUX_CloseFile(file);
    if (!written) {
        SetError(ZAN_ERR_WRITEFILE);
        return -1;
    }
    SetError(ZAN_ERR_NOERROR);
    return 0;
}
