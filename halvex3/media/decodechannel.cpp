/*
 * Routes the decoded pictures of one player port into display windows. CDecodeChannel keeps main
 * and partner window records under m_lock and hands each decoded picture to NewPlayer for every
 * window. It pairs pictures with entry times that InputData noted, oldest first, and runs a
 * one-shot callback after a picture. CDecodeSoftChannel picks a CPlaySDK by key through
 * CSDKManager and forwards the stream, file, playback and buffer calls to it for m_port. It looks
 * the player up again on every call, so a missing player makes the call fail.
 */
#include "media/decodechannel.h"
#include "media/medialog.h"

#include "media/newplayer.h"
#include "media/playsdk.h"
#include "media/sdkmanager.h"
#include "media/videorender.h"

#include <QDebug>
#include <QMutexLocker>

#include <cstring>

namespace {

// Source buffer of every decode port: a few seconds of a main stream.
constexpr int kStreamBufferBytes = 7680000;
// Player id whose files the player draws itself into a window handle, with no frame callback.
constexpr int kPlayerDrawsItself = 3;
// Recording keys run from 0 to 9.
constexpr int kKeyCount = 10;

// File-end callback that does nothing; OpenFileEx is given it.
void NoFileEnd(int, void*) {}

} // namespace

// Null and empty paths fail; the kMaxPlayerPath length bound is inclusive.
bool IsUsablePlayerPath(const char* path)
{
    if (!path || !*path)
        return false;
    return std::strlen(path) <= kMaxPlayerPath;
}

// ---------------------------------------------------------------- CDecodeChannel

CDecodeChannel::CDecodeChannel(int port) : m_port(port) {}

// The renderer's windows are released by their own owner; the records the
// channel still holds are only dropped here.
CDecodeChannel::~CDecodeChannel()
{
    QMutexLocker lock(&m_lock);
    for (auto& [w, rec] : m_mainWnds)
        rec->Release();
    for (auto& [w, rec] : m_partnerWnds)
        rec->Release();
    m_mainWnds.clear();
    m_partnerWnds.clear();
}

// Stop and removal come before Release because both still use the record.
void CDecodeChannel::DropWnd(DISPLAY_WND* rec)
{
    NewPlayer::GetInstance()->StopWnd(rec);
    NewPlayer::GetInstance()->RemoveWnd(rec);
    rec->Release();
}

// A window already in its map is ignored. A new one gets a record that is registered with
// NewPlayer and started at once; either pointer may be null.
void CDecodeChannel::AddDisplayWnd(void* window, void* partnerWindow)
{
    QMutexLocker lock(&m_lock);
    auto add = [](std::map<void*, DISPLAY_WND*>& map, void* wnd) {
        if (map.count(wnd))
            return;
        DISPLAY_WND* rec = DISPLAY_WND::Create(wnd);
        map.emplace(wnd, rec);
        NewPlayer::GetInstance()->AddWnd(rec);
        NewPlayer::GetInstance()->PlayWnd(rec);
    };
    if (window)
        add(m_mainWnds, window);
    if (partnerWindow)
        add(m_partnerWnds, partnerWindow);
}

// Each record leaves its map before it is dropped, and unknown windows are ignored. Returns the
// number of main windows that remain.
int CDecodeChannel::RemoveDisplayWnd(void* window, void* partnerWindow)
{
    QMutexLocker lock(&m_lock);
    if (window) {
        auto it = m_mainWnds.find(window);
        if (it != m_mainWnds.end()) {
            DISPLAY_WND* rec = it->second;
            m_mainWnds.erase(it);
            DropWnd(rec);
        }
    }
    if (partnerWindow) {
        auto it = m_partnerWnds.find(partnerWindow);
        if (it != m_partnerWnds.end()) {
            DISPLAY_WND* rec = it->second;
            m_partnerWnds.erase(it);
            DropWnd(rec);
        }
    }
    return static_cast<int>(m_mainWnds.size());
}

// Every record is stopped, removed and released before the maps are cleared.
void CDecodeChannel::RemoveAllDisplayWnds()
{
    QMutexLocker lock(&m_lock);
    for (auto& [w, rec] : m_mainWnds)
        DropWnd(rec);
    for (auto& [w, rec] : m_partnerWnds)
        DropWnd(rec);
    m_mainWnds.clear();
    m_partnerWnds.clear();
}

bool CDecodeChannel::HasDisplayWnd(void* window)
{
    QMutexLocker lock(&m_lock);
    return m_mainWnds.count(window) != 0;
}

int CDecodeChannel::MainWndCount()
{
    QMutexLocker lock(&m_lock);
    return static_cast<int>(m_mainWnds.size());
}

int CDecodeChannel::PartnerWndCount()
{
    QMutexLocker lock(&m_lock);
    return static_cast<int>(m_partnerWnds.size());
}

// Only main windows take an outline or zoom rectangle; an unknown window is ignored.
void CDecodeChannel::SetOutlineRect(void* window, int left, int top, int right, int bottom)
{
    QMutexLocker lock(&m_lock);
    auto it = m_mainWnds.find(window);
    if (it != m_mainWnds.end())
        NewPlayer::GetInstance()->SetOutlineRect(it->second, left, top, right, bottom);
}

void CDecodeChannel::SetZoomRect(void* window, int left, int top, int right, int bottom, bool enable)
{
    QMutexLocker lock(&m_lock);
    auto it = m_mainWnds.find(window);
    if (it != m_mainWnds.end())
        NewPlayer::GetInstance()->SetZoomRect(it->second, left, top, right, bottom, enable);
}

// The time is read before the lock is taken. When kMaxEntryNotes notes are waiting, the oldest is
// dropped to make room.
void CDecodeChannel::NoteEntry()
{
    const int64_t now = NewPlayer::GetInstance()->Now();
    QMutexLocker lock(&m_entryLock);
    if (m_entries.size() >= kMaxEntryNotes)
        m_entries.pop_front();
    m_entries.push_back(now);
}

// Takes back the note that InputData made just before the player refused the data.
void CDecodeChannel::ForgetLastEntry()
{
    QMutexLocker lock(&m_entryLock);
    if (!m_entries.empty())
        m_entries.pop_back();
}

void CDecodeChannel::ClearEntries()
{
    QMutexLocker lock(&m_entryLock);
    m_entries.clear();
}

// Entries are consumed in the order they were noted; returns 0 when none is waiting.
int64_t CDecodeChannel::TakeEntry()
{
    QMutexLocker lock(&m_entryLock);
    if (m_entries.empty())
        return 0;
    const int64_t t = m_entries.front();
    m_entries.pop_front();
    return t;
}

void CDecodeChannel::CallOnNextPicture(std::function<void()> callback)
{
    QMutexLocker lock(&m_nextPictureLock);
    m_nextPicture = std::move(callback);
}

// The callback is taken out under the lock and run after the lock is released, so it runs once and
// may register the next callback without deadlocking.
void CDecodeChannel::RunNextPictureCallback()
{
    std::function<void()> callback;
    {
        QMutexLocker lock(&m_nextPictureLock);
        callback.swap(m_nextPicture);
    }
    if (callback)
        callback();
}

// The user pointer is the channel that was passed when the stream or file was opened; a null
// pointer drops the frame.
void CDecodeChannel::OnDecodeFrame(int, unsigned char* picture, int length, int width, int height, int, int,
                                   void* user)
{
    if (user)
        static_cast<CDecodeChannel*>(user)->OnFrame(picture, length, width, height);
}

// A packed I420 picture has width*height*3/2 bytes, and a buffer at least a quarter longer also
// carries a half-size partner picture. For 704x576, size is 608256 and partnerSize is 152064. A
// length of exactly 608256 feeds the main windows only; 760320 or more also feeds the partner
// windows from offset 608256; any length in between is dropped.
void CDecodeChannel::OnFrame(const unsigned char* picture, int length, int width, int height)
{
    // The size comes from the player; one that no I420 picture can have
    // would make the arithmetic below meaningless.
    if (!picture || !IsValidPictureSize(width, height))
        return;
    const int64_t size = int64_t{width} * height * 3 / 2;
    const int64_t partnerSize = size / 4; // (width/2) x (height/2), I420
    bool partner = false;
    if (length == size)
        partner = false;
    else if (length >= size + partnerSize)
        partner = true;
    else
        return; // too short for the picture it claims, or a partial partner

    NewPlayer* player = NewPlayer::GetInstance();
    // One entry time is taken per picture, whether or not any window receives it.
    const int64_t entered = TakeEntry();
    {
        QMutexLocker lock(&m_lock);
        for (auto& [w, rec] : m_mainWnds) {
            WndRef ref(rec);
            player->SetWndFrameSize(rec, width, height);
            player->InputWndFrame(rec, picture, static_cast<int>(size), entered);
        }
        // Partner windows get the half-size picture only when that size is valid too.
        if (partner && IsValidPictureSize(width / 2, height / 2)) {
            for (auto& [w, rec] : m_partnerWnds) {
                WndRef ref(rec);
                player->SetWndFrameSize(rec, width / 2, height / 2);
                player->InputWndFrame(rec, picture + size, static_cast<int>(partnerSize), entered);
            }
        }
    }
    RunNextPictureCallback();
}

void CDecodeChannel::OnDecodePlanes(int, const unsigned char* const* planes, const int* strides, int width,
                                    int height, int, void* user)
{
    if (user)
        static_cast<CDecodeChannel*>(user)->OnPlanes(planes, strides, width, height);
}

// Chroma planes are (width+1)/2 wide, so a width of 705 needs strides of at least 705, 353 and
// 353; a null plane or a narrower stride drops the picture. Only main windows are fed here.
void CDecodeChannel::OnPlanes(const unsigned char* const* planes, const int* strides, int width, int height)
{
    if (!planes || !strides || !IsValidPictureSize(width, height))
        return;
    const int cw = (width + 1) / 2;
    for (int p = 0; p < 3; ++p)
        if (!planes[p] || strides[p] < (p == 0 ? width : cw))
            return;
    NewPlayer* player = NewPlayer::GetInstance();
    const int64_t entered = TakeEntry();
    {
        QMutexLocker lock(&m_lock);
        for (auto& [w, rec] : m_mainWnds) {
            WndRef ref(rec);
            player->SetWndFrameSize(rec, width, height);
            player->InputWndPlanes(rec, planes, strides, width, height, entered);
        }
    }
    RunNextPictureCallback();
}

// ---------------------------------------------------------------- CDecodeSoftChannel

CDecodeSoftChannel::CDecodeSoftChannel(int port) : CDecodeChannel(port) {}

// The key is the one or two decimal digits before the first underscore of the file name.
// "/rec/3_a.avi" gives 3. "12_a" gives -1 because 12 is not below 10, and "_a" and "123_a" also
// give -1.
int CDecodeSoftChannel::RecordingKeyFromPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Exactly the documented prefix: one or two decimal digits, then "_".
    const size_t us = name.find('_');
    if (us == std::string::npos || us == 0 || us > 2)
        return -1;
    int key = 0;
    for (size_t i = 0; i < us; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        key = key * 10 + (name[i] - '0');
    }
    return key < kKeyCount ? key : -1;
}

// The manager's decode player for the key, or the key itself when the manager answers -1.
int CDecodeSoftChannel::PlayerIdForKey(int fac)
{
    const int id = CSDKManager::GetInstance()->GetDecodeSDK(fac);
    return id == -1 ? fac : id;
}

// Looked up by the current id on every call, so it is null whenever the manager has no player for
// that id.
CPlaySDK* CDecodeSoftChannel::Player() const
{
    return CSDKManager::GetInstance()->GetPlaySDK(m_playerId.load());
}

void CDecodeSoftChannel::RegisterPasswordCallback(CPlaySDK* player)
{
    // The callback belongs to the player that decodes this port's stream,
    // not to whichever player the channel started with.
    DecodePasswordCallback cb = m_passwordCb.load();
    if (player && cb)
        player->SetNeedDecodePasswordCallbackFun(m_port, cb, m_passwordUser.load());
}

// The player id follows the key even when the stream is already open; in that case true is
// returned without reopening.
bool CDecodeSoftChannel::OpenStream(int fac, bool realTime)
{
    m_playerId = PlayerIdForKey(fac);
    if (m_opened)
        return true;
    // Entry times left from an earlier stream must not be paired with this stream's pictures.
    ClearEntries();
    CPlaySDK* player = Player();
    if (!player)
        return false;
    RegisterPasswordCallback(player);
    // realTime chooses mode 0, otherwise 1. Pictures come back through OnDecodeFrame with this
    // channel as user data.
    const bool ok = player->OpenStreamEx(m_port, kStreamBufferBytes, realTime ? 0 : 1, &CDecodeChannel::OnDecodeFrame,
                                         1, this);
    if (ok) {
        m_opened = true;
        // Where the player offers it, its pictures come plane by plane from
        // its own buffers: no packed copy of a whole picture per frame.
        player->SetDecodePlanesCallBack(m_port, &CDecodeChannel::OnDecodePlanes, this);
    }
    return ok;
}

// A failed close leaves the stream marked open; the entry times are cleared either way.
bool CDecodeSoftChannel::CloseStream()
{
    if (!m_opened)
        return true;
    CPlaySDK* player = Player();
    if (!player)
        return false;
    const bool ok = player->CloseStream(m_port);
    if (ok)
        m_opened = false;
    ClearEntries();
    return ok;
}

// A path that fails IsUsablePlayerPath is refused before any player is chosen.
bool CDecodeSoftChannel::OpenFile(const char* path)
{
    if (!IsUsablePlayerPath(path))
        return false;
    // The name says which family recorded the file; a name without a valid
    // key falls back to the default player rather than indexing past the
    // key tables.
    const int key = RecordingKeyFromPath(path);
    CSDKManager* mgr = CSDKManager::GetInstance();
    int id = -1;
    if (key >= 0) {
        id = PlayerIdForKey(key);
    } else {
        // Without a key, the lowest id for which the manager has a player is used.
        for (int i = 0; i < kKeyCount && id < 0; ++i)
            if (mgr->GetPlaySDK(i))
                id = i;
    }
    if (id < 0)
        return false;
    m_playerId = id;
    CPlaySDK* player = Player();
    if (!player)
        return false;
    RegisterPasswordCallback(player);
    const bool ok = player->OpenFileEx(m_port, path, &NoFileEnd,
                                       id == kPlayerDrawsItself ? nullptr : &CDecodeChannel::OnDecodeFrame, this);
    // m_opened mirrors the result, so a failed open marks the channel closed.
    m_opened = ok;
    return ok;
}

bool CDecodeSoftChannel::CloseFile()
{
    CPlaySDK* player = Player();
    if (!player)
        return false;
    const bool ok = player->CloseFile(m_port);
    // The channel is marked closed even when the player's close fails.
    m_opened = false;
    return ok;
}

bool CDecodeSoftChannel::Play()
{
    CPlaySDK* player = Player();
    if (!player)
        return false;
    // A self-drawing player gets the target handle of the last main record the loop visits, or
    // null when there are no windows; the windows are not started through NewPlayer.
    if (m_playerId == kPlayerDrawsItself) {
        void* target = nullptr;
        {
            QMutexLocker lock(&m_lock);
            for (auto& [w, rec] : m_mainWnds)
                target = rec->pReserved;
        }
        return player->StartPlay(m_port, target);
    }
    // Other players draw through NewPlayer, whose windows are restarted only after the player has
    // started.
    const bool ok = player->StartPlay(m_port, nullptr);
    if (ok) {
        QMutexLocker lock(&m_lock);
        for (auto& [w, rec] : m_mainWnds)
            NewPlayer::GetInstance()->PlayWnd(rec);
        for (auto& [w, rec] : m_partnerWnds)
            NewPlayer::GetInstance()->PlayWnd(rec);
    }
    return ok;
}

// All windows are dropped and the pause flag is cleared even when there is no player or the stop
// fails.
bool CDecodeSoftChannel::Stop()
{
    CPlaySDK* player = Player();
    const bool ok = player && player->StopPlay(m_port);
    RemoveAllDisplayWnds();
    m_paused = false;
    return ok;
}

bool CDecodeSoftChannel::InputData(const char* data, int length)
{
    // Data is refused while paused.
    if (m_paused || !data || length <= 0)
        return false;
    CPlaySDK* player = Player();
    if (!player)
        return false;
    // Noted before the player can decode it; taken back when refused.
    NoteEntry();
    if (player->InputData(m_port, data, length))
        return true;
    ForgetLastEntry();
    return false;
}

bool CDecodeSoftChannel::PlaySound()
{
    CPlaySDK* player = Player();
    return player && player->PlaySound(m_port);
}

bool CDecodeSoftChannel::StopSoundShare()
{
    CPlaySDK* player = Player();
    return player && player->StopSoundShare(m_port);
}

bool CDecodeSoftChannel::CatchPic(const char* path, int type)
{
    if (!IsUsablePlayerPath(path))
        return false;
    CPlaySDK* player = Player();
    return player && player->CatchPic(m_port, path, type);
}

bool CDecodeSoftChannel::SetColor(int brightness, int contrast, int saturation, int hue)
{
    CPlaySDK* player = Player();
    return player && player->SetColor(m_port, 0, brightness, contrast, saturation, hue);
}

// Every non-null output is written, with 0 when there is no player or the call fails.
bool CDecodeSoftChannel::GetColor(int* brightness, int* contrast, int* saturation, int* hue)
{
    int b = 0, c = 0, s = 0, h = 0;
    CPlaySDK* player = Player();
    const bool ok = player && player->GetColor(m_port, 0, &b, &c, &s, &h);
    if (brightness)
        *brightness = b;
    if (contrast)
        *contrast = c;
    if (saturation)
        *saturation = s;
    if (hue)
        *hue = h;
    return ok;
}

bool CDecodeSoftChannel::Fast()
{
    CPlaySDK* player = Player();
    return player && player->PlayFast(m_port);
}

bool CDecodeSoftChannel::Slow()
{
    CPlaySDK* player = Player();
    return player && player->PlaySlow(m_port);
}

// On success, each window also gets PauseWnd, whether pausing or resuming, and m_paused then makes
// InputData refuse data.
bool CDecodeSoftChannel::Pause(bool pause)
{
    CPlaySDK* player = Player();
    if (!player)
        return false;
    const bool ok = player->PlayPause(m_port, pause);
    if (ok) {
        m_paused = pause;
        QMutexLocker lock(&m_lock);
        for (auto& [w, rec] : m_mainWnds)
            NewPlayer::GetInstance()->PauseWnd(rec);
        for (auto& [w, rec] : m_partnerWnds)
            NewPlayer::GetInstance()->PauseWnd(rec);
    }
    qCDebug(lcMedia) << "PlayApi_PlayPause---the param--" << pause;
    return ok;
}

bool CDecodeSoftChannel::SetPlayPos(float pos)
{
    CPlaySDK* player = Player();
    return player && player->SetPlayPos(m_port, pos);
}

float CDecodeSoftChannel::GetPlayPos()
{
    CPlaySDK* player = Player();
    return player ? player->GetPlayPos(m_port) : 0.0f;
}

bool CDecodeSoftChannel::OneByOne()
{
    CPlaySDK* player = Player();
    return player && player->PlayOneByOneForhead(m_port);
}

bool CDecodeSoftChannel::OneByOneBack()
{
    CPlaySDK* player = Player();
    return player && player->PlayOneByOneBack(m_port);
}

int CDecodeSoftChannel::GetBufferValue(int type)
{
    CPlaySDK* player = Player();
    return player ? player->GetBufferValue(m_port, type) : 0;
}

int CDecodeSoftChannel::GetSourceBufferRemain()
{
    CPlaySDK* player = Player();
    return player ? player->GetSourceBufferRemain(m_port) : 0;
}

bool CDecodeSoftChannel::ResetSourceBuffer()
{
    CPlaySDK* player = Player();
    return player && player->ResetSourceBuffer(m_port);
}

bool CDecodeSoftChannel::ResetBuffer()
{
    CPlaySDK* player = Player();
    // Buffer type 3 is reset before type 1; the second reset is skipped when the first fails.
    return player && player->ResetBuffer(m_port, 3) && player->ResetBuffer(m_port, 1);
}

bool CDecodeSoftChannel::RefreshPlay()
{
    CPlaySDK* player = Player();
    return player && player->RefreshPlay(m_port);
}

bool CDecodeSoftChannel::QueryInfo(int code, void* buffer, int length, int* returned)
{
    CPlaySDK* player = Player();
    return player && player->QueryInfo(m_port, code, static_cast<char*>(buffer), length, returned);
}

bool CDecodeSoftChannel::StartDataRecord(const char* path, int type)
{
    if (!IsUsablePlayerPath(path))
        return false;
    CPlaySDK* player = Player();
    return player && player->StartDataRecord(m_port, path, type);
}

bool CDecodeSoftChannel::StopDataRecord()
{
    CPlaySDK* player = Player();
    return player && player->StopDataRecord(m_port);
}

bool CDecodeSoftChannel::SetVolume(int volume)
{
    CPlaySDK* player = Player();
    return player && player->SetVolume(m_port, volume);
}

int CDecodeSoftChannel::GetVolume()
{
    CPlaySDK* player = Player();
    return player ? player->GetVolume(m_port) : 0;
}

bool CDecodeSoftChannel::SetParam(int type, void* block)
{
    CPlaySDK* player = Player();
    return player && player->SetParam(m_port, type, block);
}

bool CDecodeSoftChannel::SetFileEndCallBack(FileEndCallback callback, void* user)
{
    CPlaySDK* player = Player();
    return player && player->SetFileEndCallBack(m_port, callback, user);
}

bool CDecodeSoftChannel::SetNeedDecodePasswordCallbackFun(DecodePasswordCallback callback, void* user)
{
    // Kept so that the stream's real player gets it when a stream or file
    // is opened; registered on the current player now as well.
    m_passwordCb = callback;
    m_passwordUser = user;
    CPlaySDK* player = Player();
    return player && player->SetNeedDecodePasswordCallbackFun(m_port, callback, user);
}
