// Control operations of a remote playback session (see NetVOD.h): the
// commands on the playback link, the player operations (or the requests
// that wait for the player), saving, capture, the query by GUID and the
// switch of direction.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "player/PlayerInterface.h"
#include "vod/NetVOD.h"

using namespace vodwire;

namespace {

// Stores the code as the global last error, where it is kept after a method below returns its
// failure value.
void SetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }

// Output files start empty: a shorter new content must not keep the tail
// of an older file of the same name.
constexpr uint32_t kWriteNewFile = LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE;
// Passed as the attribute argument to both LUX_OpenFile calls in this file, for saved streams and
// for captured pictures.
constexpr uint32_t kWriteAttributes = 0x2000;

} // namespace

// Runs op on the current player while m_playerLock is held for the whole call, so the player
// cannot be swapped or released while op uses it. With no player it sets ZAN_ERR_ORDER and returns
// -2, which is not the -1 the other failures use; otherwise it returns op's own result.
template <class Op>
int CNetVODSession::WithPlayer(Op&& op)
{
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_player.load();
    if (player == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -2;
    }
    return op(player);
}

// Calls op only when a player exists and m_playerOpen is nonzero. Otherwise pend records the
// request and the call returns 0, so the caller sees success even though the action has not
// reached a player yet. pend also runs under m_playerLock.
template <class Op, class Pend>
int CNetVODSession::PlayerOrPending(Op&& op, Pend&& pend)
{
    CLuxAutoLock lock(m_playerLock);
    IPlayerInterface* player = m_player.load();
    if (player != nullptr && m_playerOpen.load() != 0)
        return op(player);
    pend();
    return 0;
}

// Sends value as a 4-byte big-endian body; for example, 1 goes out as 00 00 00 01.
int CNetVODSession::SendControl(uint32_t command, uint32_t value)
{
    uint8_t body[4];
    PutBe32(body, value);
    return SendControlData(command, body, sizeof body);
}

// Fails with ZAN_ERR_ORDER while the link id is -1. The command is sent without waiting for a
// reply, and any nonzero result from SendCommandWithoutRecv is reduced to -1.
int CNetVODSession::SendControlData(uint32_t command, const uint8_t* body, uint32_t length)
{
    const int link = m_linkId.load();
    if (link == -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // SendBuffer takes a non-const char pointer, so the const is cast away from body here.
    SendBuffer payload = {reinterpret_cast<char*>(const_cast<uint8_t*>(body)), length};
    return SendCommandWithoutRecv(link, command, &payload) == 0 ? 0 : -1;
}

// Stops receiving on the link, asks the device to pause, then throws away the data already queued,
// so stream data from before a jump is not played after it. On success receiving stays paused, and
// the caller must turn it back on with PauseCommandRecv(link, 1), as SetTime and SwitchDirection
// do. On failure receiving is turned back on and m_normal is cleared, which makes GetPos report
// 100 or 200. The link is not checked for -1 here; both callers check it first.
int CNetVODSession::PauseAndDrain()
{
    const int link = m_linkId.load();
    PauseCommandRecv(link, 0);
    SendControl(kCmdPause, 0);
    if (AbandonCommandData(link) != 0) {
        PauseCommandRecv(link, 1);
        m_normal = 0;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] vod set time release buffer failed", m_handle.load());
        return -1;
    }
    return 0;
}

int CNetVODSession::PlayStart(uint32_t offset, int* total)
{
    // A nonzero start offset needs a device version of at least kVODOffsetVersion.
    if (offset != 0 && GetUserCtrl()->GetDeviceVersion(m_userId.load()) < kVODOffsetVersion) {
        SetError(ZAN_ERR_NOSUPPORT);
        return -1;
    }
    m_state = VOD_STATE_PLAYING;
    // Byte progress starts at the offset, so GetPos counts from the offset and not from zero.
    // m_allFilesEnd is cleared because SwitchDirection refuses to run while it is set.
    m_received = offset;
    m_allFilesEnd = 0;
    if (total != nullptr)
        *total = int(m_totalLength.load());
    return SendControl(kCmdStart, offset);
}

int CNetVODSession::PlayStop()
{
    // The state changes even when the stop command fails to send.
    m_state = VOD_STATE_STOPPED;
    return SendControl(kCmdStop, 0);
}

int CNetVODSession::Pause()
{
    // A second Pause while already paused returns 0 without sending anything. The local player is
    // paused first, then the device.
    if (m_state.load() == VOD_STATE_PAUSED)
        return 0;
    SDK_LOG(LOG_LEVEL_DBG, "[%d]VOD_PAUSE", m_handle.load());
    m_state = VOD_STATE_PAUSED;
    {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load())
            player->Pause();
    }
    return SendControl(kCmdPause, 0);
}

int CNetVODSession::Resume()
{
    // There is no check for an earlier Resume, so every call sends kCmdResume.
    m_state = VOD_STATE_RESUMED;
    {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load())
            player->Resume();
    }
    return SendControl(kCmdResume, 0);
}

// Sends nothing itself. It stores the base percent and posts m_semPos for the waiter that performs
// the jump. Accepted values are 0 to 100.
int CNetVODSession::SetPos(uint32_t percent)
{
    if (percent > 100) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_state = VOD_STATE_REPOSITION;
    // In reverse the percent is mirrored, so 30 is stored as 70; GetPos mirrors it back.
    m_basePos = m_direction.load() == kVODReverse ? 100 - percent : percent;
    LUX_SemPost(&m_semPos);
    return 0;
}

int CNetVODSession::GetPos(uint32_t* out)
{
    const int handle = m_handle.load();
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    uint32_t value = 0;
    // 200 reports an abnormal end that did not finish, and 100 reports a finished session.
    // Otherwise progress is capped at 99. When neither ByFile nor ByTime holds, the value stays 0.
    if (m_normal.load() == 0) {
        SDK_LOG(LOG_LEVEL_INF, "[%d] not NormalExit finish %d", handle, m_finished.load());
        value = m_finished.load() != 0 ? 100 : 200;
    } else if (m_finished.load() != 0) {
        value = 100;
    } else if (ByFile()) {
        const uint32_t total = m_totalLength.load();
        const uint32_t base = m_basePos.load();
        // total/100 is the number of bytes per percent. Totals under 100 skip the division, which
        // avoids dividing by zero. Example: total 10000, received 2500 and base 20 give
        // 2500/100+20 = 45.
        value = total >= 100 ? uint32_t(m_received.load() / (total / 100)) + base : base;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] vod %d cur %d", handle, int(total), int(value));
        // Progress is held at 99, so only the finished flag ever reports 100.
        if (value > 99)
            value = 99;
    } else if (ByTime()) {
        const int64_t total = m_nTimeTotalLen.load();
        const int64_t played = m_nTimePlayLen.load();
        const uint32_t base = m_basePos.load();
        // Uses the same formula on time lengths. For example, total 3600 and played 900 give
        // 900/36 = 25 plus the base.
        value = total >= 100 ? uint32_t(played / (total / 100)) + base : base;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] time vod %d cur %d, m_nTimePlayLen[%d], m_nTimeTotalLen[%" PRId64 "]", handle,
                int(total), int(value), int(played), total);
        if (value > 99)
            value = 99;
    }
    // Reverse mirrors the value, so 45 becomes 55 and a finished reverse session reports 0. The
    // value 200 is kept as it is.
    if (m_direction.load() == kVODReverse && value != 200)
        value = 100 - value;
    *out = value;
    return 0;
}

int CNetVODSession::Fast()
{
    // A paused device is resumed first, and the send result is ignored. The same step opens Slow,
    // OneByOne and Normal.
    if (m_state.load() == VOD_STATE_PAUSED)
        SendControl(kCmdResume, 0);
    m_state = VOD_STATE_FAST;
    return PlayerOrPending([](IPlayerInterface* p) { return p->Fast(); },
                           [this] {
                               // Fast and Slow calls made before the player opens are summed in
                               // m_pendingSpeed, which stays within -4 to 4. For example, Fast
                               // then Slow cancel back to 0.
                               if (m_pendingSpeed < 4)
                                   ++m_pendingSpeed;
                           });
}

int CNetVODSession::Slow()
{
    if (m_state.load() == VOD_STATE_PAUSED)
        SendControl(kCmdResume, 0);
    m_state = VOD_STATE_SLOW;
    return PlayerOrPending([](IPlayerInterface* p) { return p->Slow(); },
                           [this] {
                               if (m_pendingSpeed >= -3)
                                   --m_pendingSpeed;
                           });
}

int CNetVODSession::OneByOne()
{
    if (m_state.load() == VOD_STATE_PAUSED)
        SendControl(kCmdResume, 0);
    m_state = VOD_STATE_FRAME;
    // Repeated frame-step requests before the player opens collapse into a single pending flag.
    return PlayerOrPending([](IPlayerInterface* p) { return p->OneByOne(); }, [this] { m_pendingFrame = true; });
}

int CNetVODSession::Normal()
{
    if (m_state.load() == VOD_STATE_PAUSED)
        SendControl(kCmdResume, 0);
    m_state = VOD_STATE_PLAYING;
    // Reverse plays backward through ReversePlay; forward plays into m_param.window. With no open
    // player nothing is recorded, so only the state and the resume command take effect.
    return PlayerOrPending(
        [this](IPlayerInterface* p) {
            if (m_direction.load() == kVODReverse)
                return p->ReversePlay();
            PLAYER_PLAY_TARGET target = {};
            target.window = m_param.window;
            return p->Play(&target);
        },
        [] {});
}

int CNetVODSession::PlaySound()
{
    // Each sound request sets its own flag and clears the opposite one, so the last of PlaySound
    // and StopSound called before the player opens wins. The share pair below works the same way.
    return PlayerOrPending([](IPlayerInterface* p) { return p->PlaySound(); },
                           [this] {
                               m_pendingSoundOn = true;
                               m_pendingSoundOff = false;
                           });
}

int CNetVODSession::StopSound()
{
    return PlayerOrPending([](IPlayerInterface* p) { return p->StopSound(); },
                           [this] {
                               m_pendingSoundOff = true;
                               m_pendingSoundOn = false;
                           });
}

int CNetVODSession::PlaySoundShare()
{
    return PlayerOrPending([](IPlayerInterface* p) { return p->PlaySoundShare(); },
                           [this] {
                               m_pendingShareOn = true;
                               m_pendingShareOff = false;
                           });
}

int CNetVODSession::StopSoundShare()
{
    return PlayerOrPending([](IPlayerInterface* p) { return p->StopSoundShare(); },
                           [this] {
                               m_pendingShareOff = true;
                               m_pendingShareOn = false;
                           });
}

int CNetVODSession::SetVolume(int volume)
{
    // Only the low 16 bits are kept: 0x10005 becomes 5 and -1 becomes 0xFFFF. A pending volume
    // keeps only the latest value.
    const uint16_t low = uint16_t(uint32_t(volume) & 0xFFFF);
    return PlayerOrPending([low](IPlayerInterface* p) { return p->SetVolume(low); },
                           [this, low] {
                               m_pendingVolume = true;
                               m_volume = low;
                           });
}

int CNetVODSession::GetPlayedTime(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Needs a player but not m_playerOpen. It returns -2 while there is no player.
    return WithPlayer([out](IPlayerInterface* p) {
        *out = int(p->GetPlayedTime());
        return 0;
    });
}

int CNetVODSession::GetPlayedFrames(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithPlayer([out](IPlayerInterface* p) {
        *out = int(p->GetPlayedFrames());
        return 0;
    });
}

int CNetVODSession::GetInfoValue1(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *out = int(m_info1.load());
    return 0;
}

int CNetVODSession::GetInfoValue2(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *out = int(m_info2.load());
    return 0;
}

int CNetVODSession::ThrowBFrameNum(uint32_t count)
{
    // Only counts 0, 1 and 2 are accepted. A pending request keeps the last count.
    if (count >= 3) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return PlayerOrPending([count](IPlayerInterface* p) { return p->ThrowBFrameNum(count); },
                           [this, count] { m_pendingBFrames = count; });
}

// The value is sent as an unsigned 32-bit big-endian number, so -1 goes out as FF FF FF FF.
int CNetVODSession::SendControl30122(int value) { return SendControl(kCmdPassThrough, uint32_t(value)); }

int CNetVODSession::ResetPlayerBuffers()
{
    CLuxAutoLock lock(m_playerLock);
    if (IPlayerInterface* player = m_player.load()) {
        player->ResetSourceBuffer();
        // The four buffer kinds are reset in this fixed order after the source buffer. The method
        // returns 0 with or without a player.
        for (uint32_t kind : {1u, 3u, 2u, 4u})
            player->ResetBuffer(kind);
    }
    return 0;
}

int CNetVODSession::GetTotalLength(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *out = int(m_totalLength.load());
    return 0;
}

int CNetVODSession::SetTime(const ZXR_TIME* time)
{
    const int handle = m_handle.load();
    if (time == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Setting the playback time needs a device version of at least kVODSetTimeVersion.
    if (GetUserCtrl()->GetDeviceVersion(m_userId.load()) < kVODSetTimeVersion) {
        SetError(ZAN_ERR_NOSUPPORT);
        return -1;
    }
    const int link = m_linkId.load();
    // With no link the call returns 0 and does nothing, and no error is set.
    if (link == -1)
        return 0;
    // m_repositionLock keeps SetTime and SwitchDirection from running their pause, send and resume
    // sequences at the same time on this session.
    CLuxAutoLock reposition(m_repositionLock);
    if (PauseAndDrain() != 0)
        return -1;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] vod set Time: %4d-%2d-%2d %2d:%2d:%2d", handle, int(time->dwYear),
            int(time->dwMonth), int(time->dwDay), int(time->dwHour), int(time->dwMinute), int(time->dwSecond));
    uint8_t body[24];
    PutTime(body, *time);
    // The send result is not checked, so the method still returns 0 if the time command fails.
    SendControlData(kCmdSetTime, body, sizeof body);
    ResetPlayerBuffers();
    // Byte progress restarts after a time jump; otherwise GetPos would add the bytes received
    // before the jump.
    m_received = 0;
    SendControl(kCmdResume, 0);
    // Turns receiving back on, ending the pause that PauseAndDrain began.
    PauseCommandRecv(link, 1);
    return 0;
}

int CNetVODSession::GetTimeTotalLength(int64_t* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *out = m_nTimeTotalLen.load();
    return 0;
}

int CNetVODSession::SetDataCallBack(int slot, VOD_DATA_CALLBACK callback, void* user)
{
    // Only slots 0 and 1 exist, one for each SetDataCallBack entry of the engine.
    if (slot < 0 || slot > 1) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    uint8_t header[kHeaderBufferSize];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_headerLen;
        std::memcpy(header, m_header, sizeof header);
    }
    // A new callback receives the stored stream header once, before it is installed, and outside
    // m_callbackLock. Nothing is sent when the callback is null or no header is stored yet.
    if (callback != nullptr && length != 0)
        callback(m_handle.load(), VOD_DATA_HEADER, reinterpret_cast<char*>(header), length, user);
    CLuxAutoLock lock(m_callbackLock);
    m_dataCallBack[slot] = callback;
    m_dataUser[slot] = user;
    return 0;
}

int CNetVODSession::RigisterDrawFun(VOD_DRAW_CALLBACK callback, void* user)
{
    // The callback and its user pointer are stored only when a player exists. The player is given
    // VODDrawCallBack in place of the caller's function, and a null callback unregisters the draw
    // function.
    return WithPlayer([&](IPlayerInterface* p) {
        m_drawCallBack.store(callback, std::memory_order_release);
        m_drawUser.store(user, std::memory_order_release);
        return callback != nullptr ? p->RigisterDrawFun(&VODDrawCallBack, user) : p->RigisterDrawFun(nullptr, nullptr);
    });
}

int CNetVODSession::CapturePictureOnDisplay(const char* fileName)
{
    if (fileName == nullptr || std::strlen(fileName) > kVODMaxPath) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int32_t state = m_state.load();
    // Capture from the display is refused while paused or stepping frames.
    if (state == VOD_STATE_PAUSED || state == VOD_STATE_FRAME) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // The picture is only requested here: the name, truncated to the buffer, is stored under
    // m_captureLock and the flag is set for the code that serves it. The method returns 0 before
    // any file exists.
    CLuxAutoLock lock(m_captureLock);
    std::snprintf(m_captureFile, sizeof m_captureFile, "%s", fileName);
    m_captureRequest.store(1, std::memory_order_release);
    return 0;
}

int CNetVODSession::GetPlayerPort(int* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithPlayer([out](IPlayerInterface* p) {
        // The port stays -1 if GetPort does not set it. The player's result code is returned as it
        // is.
        int32_t port = -1;
        const int rc = p->GetPort(&port);
        *out = port;
        return rc;
    });
}

int CNetVODSession::RefreshPlay()
{
    return WithPlayer([](IPlayerInterface* p) { return p->RefreshPlay(); });
}

int CNetVODSession::StartSaveFile(const char* fileName)
{
    if (fileName == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Any save that is already open is closed first, so a new file replaces it.
    CloseSaveFile();
    uint8_t header[kHeaderBufferSize];
    uint32_t length = 0;
    {
        CLuxAutoLock lock(m_callbackLock);
        length = m_headerLen;
        std::memcpy(header, m_header, sizeof header);
    }
    CLuxAutoLock lock(m_saveLock);
    const LUX_FILE_T file = LUX_OpenFile(fileName, kWriteNewFile, kWriteAttributes);
    if (file == LUX_INVALID_FILE) {
        SetError(ZAN_ERR_CREATEFILE);
        return -1;
    }
    m_saveFile = file;
    // The stored stream header is written first, so the saved file begins with it.
    if (length != 0) {
        uint32_t done = 0;
        if (LUX_WriteFile(file, header, length, &done) != 0 || done != length) {
            SetError(ZAN_ERR_WRITEFILE);
            return -1;
        }
    }
    return 0;
}

bool CNetVODSession::CloseSaveFile()
{
    CLuxAutoLock lock(m_saveLock);
    // m_saveFile holds -1 when no file is open. The return value tells StopSaveFile whether
    // anything was closed.
    if (m_saveFile == -1)
        return false;
    LUX_CloseFile(m_saveFile);
    m_saveFile = -1;
    return true;
}

int CNetVODSession::StopSaveFile()
{
    if (CloseSaveFile())
        return 0;
    // For the two download kinds a missing save file returns -1 without setting an error.
    if (m_kind != VOD_KIND_DOWNLOAD_FILE && m_kind != VOD_KIND_DOWNLOAD_TIME)
        SetError(ZAN_ERR_ORDER);
    return -1;
}

int CNetVODSession::GetCurrentTime(ZXR_TIME* out)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return WithPlayer([&](IPlayerInterface* p) {
        const int32_t v = p->GetSpecialData();
        // -1 from GetSpecialData is the failure value. Any other value is a packed time that
        // UnpackTime expands.
        if (v == -1) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] GetSpecialData failed", m_handle.load());
            return -1;
        }
        UnpackTime(uint32_t(v), out);
        return 0;
    });
}

int CNetVODSession::CapturePicture(const char* fileName)
{
    const int handle = m_handle.load();
    return WithPlayer([&](IPlayerInterface* player) {
        if (fileName == nullptr) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        // The file is opened before any sizing, so each later failure path below closes it.
        const LUX_FILE_T file = LUX_OpenFile(fileName, kWriteNewFile, kWriteAttributes);
        if (file == LUX_INVALID_FILE) {
            SetError(ZAN_ERR_CREATEFILE);
            return -1;
        }
        int32_t width = 0;
        int32_t height = 0;
        player->GetPictureSize(&width, &height);
        // At width 704, heights 288 and 240 are doubled before the buffer is sized.
        if (width == 704 && (height == 288 || height == 240))
            height *= 2;
        // Allows 4 bytes per pixel plus 100. For example, 704x576 needs 704*576*4+100 = 1622116
        // bytes. Negative sizes count as 0, which leaves 100 bytes.
        const uint64_t bytes = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) * 4 + 100;
        std::vector<uint8_t> block;
        try {
            block.resize(size_t(bytes));
        } catch (const std::bad_alloc&) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] preview capture block alloc[%u] failed", handle, unsigned(bytes));
            LUX_CloseFile(file);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        uint32_t mode = 0;
        // Mode 0 captures BMP and mode 1 captures JPEG; any other mode fails with
        // ZAN_ERR_NOSUPPORT.
        GetGlobalCtrl()->GetCapturePictureMode(&mode);
        uint32_t pictureSize = 0;
        int rc;
        if (mode == 0) {
            rc = player->GetBMP(block.data(), uint32_t(block.size()), &pictureSize);
        } else if (mode == 1) {
            rc = player->GetJPEG(block.data(), uint32_t(block.size()), &pictureSize);
        } else {
            LUX_CloseFile(file);
            SetError(ZAN_ERR_NOSUPPORT);
            return -1;
        }
        if (rc != 0) {
            LUX_CloseFile(file);
            return -1;
        }
        uint32_t done = 0;
        // The size the player reports is checked against the buffer before any bytes are written.
        const bool written = pictureSize <= block.size() &&
                             LUX_WriteFile(file, block.data(), pictureSize, &done) == 0 && done == pictureSize;
        LUX_CloseFile(file);
        if (!written) {
            SetError(ZAN_ERR_WRITEFILE);
            return -1;
        }
        SetError(ZAN_ERR_NOERROR);
        return 0;
    });
}

int CNetVODSession::AnnounceQuery(const uint8_t* condition, const uint8_t* result, uint8_t* fetch, int* user)
{
    if (condition == nullptr || result == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Each query is tagged with a fresh GUID. The device receives the GUID followed by the
    // condition in wire form.
    LUX_GUID guid = {};
    if (LUX_CreateGUID(&guid) != 0)
        return -1;
    uint8_t announce[16 + kQueryConditionSize];
    std::memcpy(announce, &guid, 16);
    ConditionToWire(condition, announce + 16);
    if (SendControlData(kCmdQueryAnnounce, announce, sizeof announce) != 0)
        return -1;
    // The fetch block carries the same GUID with the rest zeroed. Together with *user it is what
    // FetchQuery needs to collect the result.
    std::memset(fetch, 0, kQueryFetchSize);
    std::memcpy(fetch, &guid, 16);
    *user = m_userId.load();
    return 0;
}

int CNetVODSession::FetchQuery(int user, const uint8_t* fetch, uint8_t* result)
{
    uint8_t reply[kQueryReplySize] = {};
    uint32_t received = 0;
    // Sends on the user's link and waits for the reply. Only the first kQueryResultSize bytes of
    // the reply are copied to result.
    if (SendCommandWithUser(user, kCmdQueryFetch, fetch, kQueryFetchSize, 0, reply, sizeof reply, &received) != 0)
        return -1;
    std::memcpy(result, reply, kQueryResultSize);
    return 0;
}

int CNetVODSession::SwitchDirection(int32_t direction, const ZXR_TIME* time)
{
    // Switching to the direction already in use fails with ZAN_ERR_ORDER. After m_allFilesEnd is
    // set, the call fails with ZAN_ERR_SOCKETCLOSE.
    if (direction == m_direction.load()) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (m_allFilesEnd.load() != 0) {
        SetError(ZAN_ERR_SOCKETCLOSE);
        return -1;
    }
    ZXR_TIME at = {};
    bool hasPlayer = false;
    {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load()) {
            hasPlayer = true;
            player->Pause();
        }
    }
    // The position to resume from comes from the player when one exists, and the time argument is
    // then ignored. Without a player the time argument is required.
    if (!hasPlayer && time == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (hasPlayer) {
        // GetCurrentTime takes m_playerLock again; the lock was released after the pause above.
        if (GetCurrentTime(&at) != 0)
            return -1;
    } else {
        at = *time;
    }
    const int link = m_linkId.load();
    // With no link the call returns 0 with the player already paused and the direction unchanged.
    if (link == -1)
        return 0;
    CLuxAutoLock reposition(m_repositionLock);
    // m_switching stays 1 for the whole sequence and is cleared on the drain failure as well.
    m_switching = 1;
    if (PauseAndDrain() != 0) {
        m_switching = 0;
        return -1;
    }
    uint8_t body[24];
    PutTime(body, at);
    // The 24-byte time body tells the device where to continue in the new direction. Its send
    // result is not checked.
    SendControlData(direction == kVODForward ? kCmdForward : kCmdBackward, body, sizeof body);
    {
        CLuxAutoLock lock(m_playerLock);
        if (IPlayerInterface* player = m_player.load()) {
            if (direction == kVODForward) {
                PLAYER_PLAY_TARGET target = {};
                target.window = m_param.window;
                player->Play(&target);
            } else {
                player->ReversePlay();
            }
        }
    }
    // The direction changes only after the device and player have been switched. GetPos, SetPos
    // and Normal read it to mirror positions and choose the play call.
    m_direction = direction;
    // Data callbacks receive a direction marker with no payload.
    Deliver(direction == kVODForward ? VOD_DATA_FORWARD : VOD_DATA_REVERSE, nullptr, 0);
    SendControl(kCmdResume, 0);
    PauseCommandRecv(link, 1);
    m_switching = 0;
    return 0;
}
