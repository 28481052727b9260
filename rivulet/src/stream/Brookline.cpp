/*
 * Drives one stream from play to stop. It opens an RTSP session (m_Ondrel) that supplies the
 * stream header and media, opens a player port, and feeds that port (and an optional recording
 * converter) with each media packet. Live streams reconnect on a background thread after a session
 * exception, retrying Play until it succeeds or the thread is woken. Playback streams run a
 * control thread that pauses and resumes the session by how full the player's source buffer is.
 * Player callbacks find their object through two process-wide tables, by player port and by stream
 * index. Sound belongs to one stream at a time, tracked by g_soundOpen and g_soundOwner.
 */
#include "Brookline.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "GlimmerUnitMgr.h"
#include "LastError.h"
#include "MessageMgr.h"
#include "lux_init.h"

namespace rivulet {

namespace {

// Maps player port to stream. Set once a port plays, cleared by ClosePlayer, read by OnDisplay.
std::atomic<CBrookline*> g_ports[CBrookline::kMaxPorts];
// Maps stream index to stream. Set by the constructor, cleared by the destructor, read by
// OnDrawFun.
std::atomic<CBrookline*> g_drawStreams[CBrookline::kMaxStreams];
std::atomic<bool> g_soundOpen{false};
std::atomic<int> g_soundOwner{-1};
// Milliseconds between reconnect attempts; the control-thread poll period follows.
std::atomic<int> g_reconnectWaitMs{15000};
std::atomic<int> g_flowIntervalMs{10};

// Stack size in bytes for the reconnect thread.
constexpr uint32_t kReconnectStack = 1048576;

bool PortInRange(int port) { return port >= 0 && port < CBrookline::kMaxPorts; }

// Copies at most `capacity - 1` characters; false when the text is longer.
bool CopyText(char* dst, size_t capacity, const char* src)
{
    const char* text = src ? src : "";
    const size_t n = std::strlen(text);
    if (n >= capacity)
        return false;
    std::memcpy(dst, text, n + 1);
    return true;
}

}  // namespace

// Clamps the count into kMinDisplayBuf..kMaxDisplayBuf.
unsigned ClampDisplayBuf(unsigned count)
{
    if (count < kMinDisplayBuf)
        return kMinDisplayBuf;
    return count > kMaxDisplayBuf ? kMaxDisplayBuf : count;
}

// Process-wide and starting at the maximum. Every live OpenPlayer reads it.
std::atomic<unsigned>& DisplayBufCount()
{
    static std::atomic<unsigned> count{kMaxDisplayBuf};
    return count;
}

void CBrookline::SetReconnectWait(int milliseconds) { g_reconnectWaitMs.store(milliseconds); }
void CBrookline::SetFlowInterval(int milliseconds) { g_flowIntervalMs.store(milliseconds); }

CBrookline::CBrookline(int index) : m_index(index)
{
    LUX_SemCreate(&m_wake, 0);
    if (index >= 0 && index < kMaxStreams)
        g_drawStreams[index].store(this);
}

CBrookline::~CBrookline()
{
    // Going away is no operation of the caller's: keep its last error.
    const int error = GetLastError();
    Stop();
    SetLastError(error);
    if (m_index >= 0 && m_index < kMaxStreams) {
        CBrookline* self = this;
        // The entry is cleared only while it still points at this object, so a newer stream at the
        // same index keeps its entry.
        g_drawStreams[m_index].compare_exchange_strong(self, nullptr);
    }
    LUX_SemDestroy(&m_wake);
}

// Case-insensitive search over at most 1024 characters, and "channels" is tested first. Example:
// ".../Channels/101" is live even if "tracks" also appears.
int CBrookline::StreamKind(const char* url)
{
    if (url == nullptr)
        return kOther;
    std::string lower(url, strnlen(url, 1024));
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("channels") != std::string::npos)
        return kLive;
    if (lower.find("tracks") != std::string::npos)
        return kPlayback;
    return kOther;
}

// Compares whole thousandths, so only 0.25, 0.5, 1, 2 and 4 pass. Example: 0.5 gives 500 and is
// accepted, 8 gives 8000 and 0.3 gives 300, both refused.
bool CBrookline::SpeedAllowed(float speed)
{
    const int milli = int(speed * 1000.0f);
    for (int allowed : {250, 500, 1000, 2000, 4000})
        if (milli == allowed)
            return true;
    return false;
}

// Order: session start (which fills the header), player open, then the session's Play. Each
// failure undoes the earlier steps. Reconnect calls this again with the object's own stored texts.
int CBrookline::Play(const char* url, const char* sessionText, int transport, intptr_t window,
                     const char* rangeStart, const char*)
{
    if (url == nullptr) {
        SetLastError(5);
        return -1;
    }
    if (m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    // A cut URL would play something else: refuse texts beyond the fields.
    if (url != m_url && !CopyText(m_url, sizeof m_url, url)) {
        SetLastError(5);
        return -1;
    }
    if (sessionText != m_sessionText && !CopyText(m_sessionText, sizeof m_sessionText, sessionText)) {
        SetLastError(5);
        return -1;
    }
    m_transport = transport;
    m_window = window;
    m_kind = StreamKind(m_url);
    m_bufferSize = m_kind == kPlayback ? kPlaybackBufferSize : kLiveBufferSize;
    m_fScale.store(1.0f);

    // Passed in as m_header's capacity; Start replaces it with the header's length.
    m_headerLength = sizeof m_header;
    if (m_Ondrel.Start(m_url, m_sessionText, m_transport, m_header, &m_headerLength, &CBrookline::OnSessionEvent,
                       this) != 0)
        return -1;
    if (OpenPlayer() != 0) {
        m_Ondrel.Stop();
        return -1;
    }
    if (m_Ondrel.Play(rangeStart, nullptr, 1.0f, 1) != 0) {
        // The error is saved first because Stop and ClosePlayer can overwrite it.
        const int error = GetLastError();
        m_Ondrel.Stop();
        ClosePlayer();
        SetLastError(error);
        return -1;
    }
    // The control thread is created only for playback and only once. A failure is only logged, and
    // Play still succeeds.
    if (m_kind == kPlayback && m_controlThread == nullptr) {
        m_controlThread = LUX_Thread_Create(&CBrookline::ControlThread, this, 0, 0);
        if (m_controlThread == nullptr)
            LUX_OutputDebugString("Create playback contrl thread failed!");
    }
    m_playState.store(kStatPlay);
    m_bPlaying.store(true);
    return 0;
}

// Order: GetPort, table-range check, open mode or timer, OpenStream, display buffer (live only),
// Play. Each failure hands back what was taken. During a reconnect it also moves sound, volume,
// display and draw settings onto the new port.
int CBrookline::OpenPlayer()
{
    if (m_iPlayPort.load() >= 0) {
        SetLastError(6);
        return -1;
    }
    CGlimmerUnitMgr& player = GetGlimmerUnitMgr();
    int32_t port = -1;
    if (player.GetPort(&port) != 0) {
        LUX_OutputDebugString("GetGlimmerUnitMgr()->GetPort failed!\n");
        return -1;
    }
    if (!PortInRange(port)) {
        // The port table could not hold it; hand it back.
        player.FreePort(port);
        LUX_OutputDebugString("GetGlimmerUnitMgr()->GetPort gave port %d outside the table!\n", port);
        SetLastError(ONDREL_ERR_ARGUMENT);
        return -1;
    }
    if (m_kind == kPlayback)
        player.SetStreamOpenMode(port, 1);
    else
        player.SetTimerType(port, 2, 0);
    if (player.OpenStream(port, m_header, m_headerLength, m_bufferSize) != 0) {
        const int error = GetLastError();
        player.FreePort(port);
        LUX_OutputDebugString("GetGlimmerUnitMgr()->OpenStream failed! Error:%d\n", error - 100);
        SetLastError(error);
        return -1;
    }
    if (m_kind == kLive)
        player.SetDisplayBuf(port, DisplayBufCount().load());
    if (player.Play(port, reinterpret_cast<void*>(m_window)) != 0) {
        const int error = GetLastError();
        player.CloseStream(port);
        player.FreePort(port);
        LUX_OutputDebugString("GetGlimmerUnitMgr()->Play failed! Error:%d\n", error - 100);
        SetLastError(error);
        return -1;
    }
    // m_iPlayPort is stored last, so FeedPlayer only feeds a port that already plays.
    g_ports[port].store(this);
    if (m_reconnecting.load()) {
        if (g_soundOpen.load() && g_soundOwner.load() == m_index) {
            player.PlaySound(port);
            player.SetVolume(port, m_volume.load());
        }
        if (m_display.load() != nullptr)
            player.SetDisplayCallBack(port, &CBrookline::OnDisplay);
        if (m_draw.load() != nullptr)
            player.RigisterDrawFun(port, &CBrookline::OnDrawFun, reinterpret_cast<void*>(intptr_t(m_index)));
    }
    m_iPlayPort.store(port);
    return 0;
}

// The exchange makes repeated calls harmless: a second call sees -1 and returns 0. During a
// reconnect the sound is left open so OpenPlayer can move it to the next port.
int CBrookline::ClosePlayer()
{
    const int port = m_iPlayPort.exchange(-1);
    if (port < 0)
        return 0;
    if (!m_reconnecting.load() && g_soundOpen.load() && g_soundOwner.load() == m_index)
        CloseSound();
    CGlimmerUnitMgr& player = GetGlimmerUnitMgr();
    player.SetDisplayCallBack(port, nullptr);
    player.Stop(port);
    player.CloseStream(port);
    player.FreePort(port);
    if (PortInRange(port))
        g_ports[port].store(nullptr);
    return 0;
}

// Data packets feed the player, the recording and, for playback, the end check. Events 1 and 2
// post SESSION_LOST for playback but start a reconnect for a live stream. Event 3 posts END.
int CBrookline::OnSessionEvent(int event, int, void* data, int length, void* user)
{
    auto* self = static_cast<CBrookline*>(user);
    switch (event) {
    case kRtspEventData: {
        self->m_dataFlag.store(true);
        const auto* bytes = static_cast<const uint8_t*>(data);
        self->FeedPlayer(bytes, length);
        {
            // A recording goes on while the player is closed.
            CLuxAutoLock lock(self->m_recordLock);
            if (self->m_converter != nullptr && bytes != nullptr && length > 0)
                self->m_converter->Convert(bytes, uint32_t(length));
        }
        if (self->m_kind == kPlayback && IsEndMark(bytes, length))
            GetMessageMgr().Post(self->m_index, ONDREL_MSG_END);
        break;
    }
    case 1:
    case kRtspEventException:
        self->m_dataFlag.store(false);
        if (self->m_kind == kPlayback)
            GetMessageMgr().Post(self->m_index, ONDREL_MSG_SESSION_LOST);
        else
            self->StartReconnect();
        break;
    case kRtspEventEnd:
        GetMessageMgr().Post(self->m_index, ONDREL_MSG_END);
        break;
    default:
        break;
    }
    return 0;
}

// A live stream tries up to 5 times with 2 ms sleeps between tries (at most 8 ms), a playback
// stream once. It stops early once m_stop is set, and drops data while no port is open.
void CBrookline::FeedPlayer(const uint8_t* data, int length)
{
    const int port = m_iPlayPort.load();
    if (port < 0 || data == nullptr || length <= 0)
        return;
    const int attempts = m_kind == kPlayback ? 1 : 5;
    for (int i = 0; i < attempts; ++i) {
        if (GetGlimmerUnitMgr().InputData(port, data, uint32_t(length)) == 0 || m_stop.load())
            return;
        if (i + 1 < attempts)
            LUX_Sleep(2);
    }
}

// Requires the RTP extension bit 0x10. The extension starts at 12 + 4 × CSRC count. Example with
// count 0: the profile is read at bytes 12–13, the word count at 14–15 and the mark at byte 24, so
// at least 25 bytes are needed.
bool CBrookline::IsEndMark(const uint8_t* p, int length)
{
    if (p == nullptr || length < 12 || !(p[0] & 0x10))
        return false;
    const int ext = 12 + 4 * (p[0] & 0x0F);
    // The mark bit lies in byte 12 of the extension: only a packet that
    // holds that byte is examined.
    if (length < ext + 13)
        return false;
    const unsigned profile = byteorder::GetBe16(p + ext);
    const unsigned words = byteorder::GetBe16(p + ext + 2);
    return profile == 0xABAC && words >= 3 && (p[ext + 12] & 0x80);
}

// Ignored while an attempt runs or a stop is under way. If thread creation fails the flag is
// cleared, so a later exception can try again.
void CBrookline::StartReconnect()
{
    if (m_reconnecting.load() || m_stop.load())
        return;
    // An earlier attempt has ended (the flag is clear): collect it.
    if (LUX_THREAD_T old = m_reconnectThread.exchange(nullptr))
        LUX_Thread_Wait(old);
    m_reconnecting.store(true);
    LUX_THREAD_T thread = LUX_Thread_Create(&CBrookline::ReconnectThread, this, kReconnectStack, 0);
    m_reconnectThread.store(thread);
    if (thread == nullptr) {
        m_reconnecting.store(false);
        LUX_OutputDebugString("Create reconnect thread failed! System error:%d\n", errno);
    }
}

uint32_t CBrookline::ReconnectThread(void* param)
{
    static_cast<CBrookline*>(param)->Reconnect();
    return 0;
}

// Tears down the session and player, then waits before every attempt. A post on m_wake, as
// JoinReconnect sends, ends the loop. m_reconnecting stays set throughout, so ClosePlayer keeps
// the sound owner and OpenPlayer restores the settings.
void CBrookline::Reconnect()
{
    m_Ondrel.Stop();
    ClosePlayer();
    m_bPlaying.store(false);
    if (LUX_SemTimedWait(&m_wake, g_reconnectWaitMs.load()) == 0) {
        m_reconnecting.store(false);
        return;
    }
    for (;;) {
        char masked[kTextCapacity + 8];
        CRtspSession::MaskUserInfo(m_url, masked, sizeof masked);
        LUX_OutputDebugString("Start reconnect, url:%s\n", masked);
        GetMessageMgr().Post(m_index, ONDREL_MSG_RECONNECT);
        if (Play(m_url, m_sessionText, m_transport, m_window, nullptr, nullptr) == 0) {
            LUX_OutputDebugString("Reconnect succeed, url:%s\n", masked);
            m_reconnecting.store(false);
            return;
        }
        LUX_OutputDebugString("Reconnect failed, url:%s\n", masked);
        if (LUX_SemTimedWait(&m_wake, g_reconnectWaitMs.load()) == 0) {
            m_reconnecting.store(false);
            return;
        }
    }
}

// Wakes the reconnect thread out of its wait and joins it. Does nothing when no thread is
// recorded.
void CBrookline::JoinReconnect()
{
    if (LUX_THREAD_T thread = m_reconnectThread.exchange(nullptr)) {
        LUX_SemPost(&m_wake);
        LUX_Thread_Wait(thread);
        // A post the thread did not take must not cut a later wait short.
        while (LUX_SemTimedWait(&m_wake, 0) == 0) {
        }
    }
}

// m_stop is set first, so StartReconnect refuses new attempts and the control loop and FeedPlayer
// end. The flags are reset at the end, m_stop included, so the object can Play again. Always
// returns 0.
int CBrookline::Stop()
{
    m_stop.store(true);
    JoinReconnect();
    if (m_controlThread != nullptr) {
        LUX_Thread_Wait(m_controlThread);
        m_controlThread = nullptr;
    }
    StopSave();
    if (m_Ondrel.SessionId() != -1)
        m_Ondrel.Stop();
    // A session exception that raced the stop flag may have started one
    // more attempt before the session went; the library calls no more now.
    JoinReconnect();
    ClosePlayer();
    m_reconnecting.store(false);
    m_bPlaying.store(false);
    m_stop.store(false);
    m_playState.store(kStopped);
    return 0;
}

// Playback pauses both the session and the player port. Live closes the player while the session
// keeps sending; FeedPlayer then drops the data, but a recording continues.
int CBrookline::Pause()
{
    CLuxAutoLock lock(m_stateLock);
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    if (m_kind == kPlayback) {
        if (m_Ondrel.Pause() != 0)
            return -1;
        GetGlimmerUnitMgr().Pause(m_iPlayPort.load(), 1);
    } else {
        ClosePlayer();
    }
    m_playState.store(kStatPause);
    return 0;
}

// Out of frame state, playback returns to rate 1 and restarts the player. Otherwise it restores
// the stored scale and unpauses. A live stream reopens its player.
int CBrookline::Resume()
{
    CLuxAutoLock lock(m_stateLock);
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    if (m_kind == kPlayback) {
        if (m_playState.load() == kStatFrame) {
            if (m_Ondrel.SetScale(1.0f) != 0)
                return -1;
            if (GetGlimmerUnitMgr().Play(m_iPlayPort.load(), reinterpret_cast<void*>(m_window)) != 0)
                LUX_OutputDebugString("Glim4 resume(play) failed!\n");
            m_fScale.store(1.0f);
        } else {
            if (m_Ondrel.SetScale(m_fScale.load()) != 0)
                return -1;
            GetGlimmerUnitMgr().Pause(m_iPlayPort.load(), 0);
        }
    } else {
        OpenPlayer();
    }
    m_playState.store(kStatPlay);
    return 0;
}

// In frame state the speed jumps to fromFrame; otherwise it is the scale times factor. Example:
// Fast from 1 gives 2 and then 4, and a third Fast asks for 8 and fails with error 9.
int CBrookline::StepSpeed(float factor, float fromFrame, bool faster)
{
    CLuxAutoLock lock(m_stateLock);
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    if (m_kind != kPlayback) {
        SetLastError(9);
        return -1;
    }
    const float speed = m_playState.load() == kStatFrame ? fromFrame : m_fScale.load() * factor;
    if (!SpeedAllowed(speed)) {
        SetLastError(9);
        return -1;
    }
    if (m_Ondrel.SetScale(speed) != 0)
        return -1;
    if (faster)
        GetGlimmerUnitMgr().Fast(m_iPlayPort.load());
    else
        GetGlimmerUnitMgr().Slow(m_iPlayPort.load());
    m_fScale.store(speed);
    m_playState.store(kStatPlay);
    return 0;
}

int CBrookline::Fast() { return StepSpeed(2.0f, 2.0f, true); }
int CBrookline::Slow() { return StepSpeed(0.5f, 0.5f, false); }

// A failed OneByOne is only logged; the state becomes frame and 0 is returned anyway.
int CBrookline::Frame()
{
    CLuxAutoLock lock(m_stateLock);
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    if (m_kind != kPlayback) {
        SetLastError(9);
        return -1;
    }
    const int port = m_iPlayPort.load();
    if (GetGlimmerUnitMgr().OneByOne(port) != 0)
        LUX_OutputDebugString("Glim4_OneByOne failed! Error:%d", GetLastError() - 100);
    m_playState.store(kStatFrame);
    return 0;
}

int CBrookline::ChangeRange(const char* rangeStart, const char* rangeEnd)
{
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    // The player's source buffer is emptied before the session seeks, so data left from the old
    // range is dropped.
    GetGlimmerUnitMgr().ResetSourceBuffer(m_iPlayPort.load());
    return m_Ondrel.RandomPlay(rangeStart, rangeEnd);
}

int CBrookline::RefreshPlay()
{
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    return GetGlimmerUnitMgr().RefreshPlay(m_iPlayPort.load());
}

// The window-reset traces go through the debug output like every other
// line of this library, so nothing is printed unless logging is on.
int CBrookline::WillResetPlayWnd()
{
    // Closes the player before the window changes. Playback also pauses the session. m_playState
    // is kept for DidResetPlayWnd.
    LUX_OutputDebugString("########## CBrookline::WillResetPlayWnd in ##########\n");
    LUX_OutputDebugString("m_bPlaying = %d\n", int(m_bPlaying.load()));
    if (!m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    CLuxAutoLock lock(m_stateLock);
    if (m_kind == kPlayback && m_Ondrel.Pause() != 0)
        return -1;
    ClosePlayer();
    m_bPlaying.store(false);
    LUX_OutputDebugString("########## CBrookline::WillResetPlayWnd out ##########\n");
    return 0;
}

// Reopens the player on the new window; 0 keeps the old one. On failure the session is stopped.
// Playback then reapplies the scale and the pause or frame state, or repeats speed steps. Example:
// scale 4 halves to 2 and then 1, so two Fast calls; scale 0.25 needs two Slow calls; scale 1
// needs none.
int CBrookline::DidResetPlayWnd(intptr_t newWindow)
{
    LUX_OutputDebugString("########## CBrookline::DidResetPlayWnd in ##########\n");
    if (m_bPlaying.load()) {
        SetLastError(6);
        return -1;
    }
    int keptState;
    {
        CLuxAutoLock lock(m_stateLock);
        if (newWindow != 0)
            m_window = newWindow;
        if (OpenPlayer() != 0) {
            const int error = GetLastError();
            if (m_Ondrel.SessionId() != -1)
                m_Ondrel.Stop();
            m_bPlaying.store(false);
            m_playState.store(kStopped);
            SetLastError(error);
            return -1;
        }
        m_bPlaying.store(true);
        // The state is read under the lock, before Pause below can change it.
        keptState = m_playState.load();
    }
    if (m_kind == kPlayback) {
        const float scale = m_fScale.load();
        LUX_OutputDebugString("~~~~~~~~~~~~~~~~~~~~~~~ m_fScale = %f\n", double(scale));
        {
            CLuxAutoLock lock(m_stateLock);
            if (m_Ondrel.SetScale(scale) != 0) {
                LUX_OutputDebugString("m_Ondrel.SetScale(m_fScale) = -1\n");
                return -1;
            }
        }
        if (keptState == kStatPause) {
            LUX_OutputDebugString("STAT_PAUSE\n");
            // Called after the lock is released, because Pause takes m_stateLock itself.
            const int r = Pause();
            LUX_OutputDebugString("Pause() = %d, m_iPlayPort = %d\n", r, m_iPlayPort.load());
        } else if (keptState == kStatFrame) {
            LUX_OutputDebugString("STAT_FRAME\n");
            const int r = Pause();
            LUX_OutputDebugString("Frame() = %d, m_iPlayPort = %d\n", r, m_iPlayPort.load());
            // Pause leaves kStatPause, so frame state is stored again.
            m_playState.store(kStatFrame);
        } else {
            LUX_OutputDebugString("STAT_PLAY\n");
            if (int(scale) != 1) {
                // The new port needs a moment before it takes speed steps.
                LUX_Sleep(500);
            }
            float x = scale;
            const int port = m_iPlayPort.load();
            while (int(x) > 1) {
                x *= 0.5f;
                LUX_OutputDebugString("Fast() = %d\n", GetGlimmerUnitMgr().Fast(port));
            }
            while (int(x) < 1) {
                x *= 2.0f;
                LUX_OutputDebugString("Slow() = %d\n", GetGlimmerUnitMgr().Slow(port));
            }
        }
    }
    LUX_OutputDebugString("m_bPlaying = %d\n", int(m_bPlaying.load()));
    LUX_OutputDebugString("########## CBrookline::DidResetPlayWnd out ##########\n");
    return 0;
}

uint32_t CBrookline::ControlThread(void* param)
{
    static_cast<CBrookline*>(param)->PlayBackCtrl();
    return 0;
}

// Every g_flowIntervalMs it compares the player's remaining source data with m_bufferSize. The
// session is paused at 90% (80% in frame state) and resumed below 10%. Example with a size of
// 1000: 900 remaining pauses playing, and 99 remaining resumes. The resume branch is reachable
// only after the first suspension.
void CBrookline::PlayBackCtrl()
{
    bool suspendedOnce = false;
    while (!m_stop.load()) {
        {
            CLuxAutoLock lock(m_stateLock);
            const int port = m_iPlayPort.load();
            const int state = m_playState.load();
            if (port >= 0 && (state == kStatPlay || state == kStatFrame)) {
                const double remain = GetGlimmerUnitMgr().GetSourceBufferRemain(port);
                const double size = m_bufferSize;
                const double high = state == kStatFrame ? 0.8 : 0.9;
                if (!suspendedOnce) {
                    if (remain >= high * size) {
                        m_Ondrel.Pause();
                        LUX_OutputDebugString("PlayBackCtrl suspend getting stream!\n");
                        suspendedOnce = true;
                    }
                } else if (remain < 0.1 * size && !m_Ondrel.IsPlaying()) {
                    // Resumes only if media arrived since the last resume; each packet sets
                    // m_dataFlag. Frame state resumes at 0.5.
                    if (m_dataFlag.load()) {
                        m_Ondrel.SetScale(state == kStatFrame ? 0.5f : m_fScale.load());
                        m_dataFlag.store(false);
                    }
                    LUX_OutputDebugString("PlayBackCtrl continue getting stream!\n");
                } else if (remain > high * size && m_Ondrel.IsPlaying()) {
                    m_Ondrel.Pause();
                    LUX_OutputDebugString("PlayBackCtrl suspend getting stream!\n");
                }
            }
        }
        LUX_Sleep(uint32_t(g_flowIntervalMs.load()));
    }
}

// Sums the converter's output bytes into m_recordSize.
void CBrookline::OnConvertOutput(ConvertChunk* chunk, void* user)
{
    if (chunk != nullptr)
        static_cast<CBrookline*>(user)->m_recordSize.fetch_add(int(chunk->len));
}

// Refused while reconnecting or already recording. The converter is built outside m_recordLock, so
// data callbacks keep running meanwhile. The record size starts at the header's length.
int CBrookline::StartSave(const char* fileName, int targetFormat)
{
    if (fileName == nullptr) {
        SetLastError(5);
        return -1;
    }
    {
        CLuxAutoLock lock(m_recordLock);
        if (m_reconnecting.load() || m_converter != nullptr) {
            SetLastError(6);
            return -1;
        }
    }
    auto* converter = new (std::nothrow) CStreamConvert;
    if (converter == nullptr) {
        LUX_OutputDebugString("Create stream convert failed![syserr: %d]\n", errno);
        SetLastError(7);
        return -1;
    }
    // Each load is paired with UnloadConvertLib, in StopSave and on the head-creation failure
    // path.
    if (CStreamConvert::LoadConvertLib() != 0) {
        delete converter;
        SetLastError(3);
        return -1;
    }
    converter->SetDataCallBack(&CBrookline::OnConvertOutput, this);
    if (converter->GreateHead(fileName, m_header, uint32_t(targetFormat), 1) != 0) {
        delete converter;
        CStreamConvert::UnloadConvertLib();
        LUX_OutputDebugString("Stream convert CreateHead failed!\n");
        SetLastError(181);
        return -1;
    }
    CLuxAutoLock lock(m_recordLock);
    m_recordSize.store(int(m_headerLength));
    m_converter = converter;  // published only once it is ready
    return 0;
}

// After a switch the size counter restarts at the header's length for the new file.
int CBrookline::SwitchFile(const char* fileName)
{
    CLuxAutoLock lock(m_recordLock);
    if (m_converter == nullptr || fileName == nullptr) {
        SetLastError(6);
        return -1;
    }
    if (m_converter->ManualSwitch(fileName) != 0) {
        SetLastError(182);
        return -1;
    }
    m_recordSize.store(int(m_headerLength));
    return 0;
}

// Runs entirely under m_recordLock, so OnSessionEvent never converts into a deleted converter. The
// data callback is detached before Stop.
int CBrookline::StopSave()
{
    CLuxAutoLock lock(m_recordLock);
    if (m_converter == nullptr) {
        SetLastError(6);
        return -1;
    }
    m_converter->SetDataCallBack(nullptr, nullptr);
    m_converter->Stop();
    CStreamConvert::UnloadConvertLib();
    delete m_converter;
    m_converter = nullptr;
    m_recordSize.store(0);
    return 0;
}

// The buffer is width × height × 3 / 2 bytes. Example: 704×288 uses width 1408, giving 608256
// bytes. The product is computed in 64 bits and limited to INT32_MAX.
int CBrookline::JPEGCapture(const char* fileName)
{
    if (fileName == nullptr) {
        SetLastError(5);
        return -1;
    }
    const int port = m_iPlayPort.load();
    int32_t width = 0, height = 0;
    if (GetGlimmerUnitMgr().GetPictureSize(port, &width, &height) != 0)
        return -1;
    // The half-width D1 formats are decoded into full-width pictures.
    const int64_t bufferWidth = (width == 704 && (height == 288 || height == 240)) ? 1408 : width;
    const int64_t size = bufferWidth * height * 3 / 2;
    if (size <= 0 || size > INT32_MAX) {
        SetLastError(7);
        return -1;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        LUX_OutputDebugString("Alloc data buffer failed! Size:%d, SysError:%d\n", int(size), errno);
        SetLastError(7);
        return -1;
    }
    uint32_t jpegLength = 0;
    if (GetGlimmerUnitMgr().GetJPEG(port, buffer.data(), uint32_t(size), &jpegLength) != 0) {
        LUX_OutputDebugString("GetGlimmerUnitMgr()->GetJPEG failed! Glim4 error:%d\n", GetLastError() - 100);
        return -1;
    }
    if (jpegLength > buffer.size())
        jpegLength = uint32_t(buffer.size());
    FILE* file = fopen(fileName, "wb");
    if (file == nullptr) {
        LUX_OutputDebugString("Create file failed! SysError:%d", errno);
        SetLastError(10);
        return -1;
    }
    const bool written = fwrite(buffer.data(), 1, jpegLength, file) == jpegLength;
    // fclose is checked too, because buffered write errors can surface only there.
    if (fclose(file) != 0 || !written) {
        LUX_OutputDebugString("Write file failed! SysError:%d", errno);
        SetLastError(11);
        return -1;
    }
    return 0;
}

// Only one stream may own sound at a time; error 14 if any has it.
int CBrookline::OpenSound()
{
    if (g_soundOpen.load()) {
        SetLastError(14);
        return -1;
    }
    if (GetGlimmerUnitMgr().PlaySound(m_iPlayPort.load()) != 0)
        return -1;
    g_soundOpen.store(true);
    g_soundOwner.store(m_index);
    return 0;
}

int CBrookline::CloseSound()
{
    if (GetGlimmerUnitMgr().StopSound() != 0)
        return -1;
    g_soundOpen.store(false);
    g_soundOwner.store(-1);
    return 0;
}

// Keeps the low 16 bits. The volume is stored only on success, so a reconnect reapplies the last
// accepted one.
int CBrookline::SetVolume(int volume)
{
    const auto v = uint16_t(volume & 0xFFFF);
    if (GetGlimmerUnitMgr().SetVolume(m_iPlayPort.load(), v) != 0)
        return -1;
    m_volume.store(v);
    return 0;
}

uint16_t CBrookline::GetVolume() { return GetGlimmerUnitMgr().GetVolume(m_iPlayPort.load()); }

// The player gets the stream index rather than this pointer. OnDrawFun resolves it through
// g_drawStreams, which finds null once the stream is destroyed.
int CBrookline::RigisterDrawFun(OndrelDrawCallBack callback, void* user)
{
    if (callback == nullptr) {
        SetLastError(5);
        return -1;
    }
    m_drawUser.store(user);
    m_draw.store(callback);
    return GetGlimmerUnitMgr().RigisterDrawFun(m_iPlayPort.load(), &CBrookline::OnDrawFun,
                                               reinterpret_cast<void*>(intptr_t(m_index)));
}

// A null callback clears both fields and the player's callback. A failed set rolls both fields
// back.
int CBrookline::SetDisplayCallBack(OndrelDisplayCallBack callback, void* user)
{
    if (callback == nullptr) {
        m_display.store(nullptr);
        m_displayUser.store(nullptr);
        GetGlimmerUnitMgr().SetDisplayCallBack(m_iPlayPort.load(), nullptr);
        return 0;
    }
    m_displayUser.store(user);
    m_display.store(callback);
    if (GetGlimmerUnitMgr().SetDisplayCallBack(m_iPlayPort.load(), &CBrookline::OnDisplay) != 0) {
        m_display.store(nullptr);
        m_displayUser.store(nullptr);
        return -1;
    }
    return 0;
}

uint32_t CBrookline::GetPlayedTime() { return GetGlimmerUnitMgr().GetPlayedTime(m_iPlayPort.load()); }

// Unpacks fields: year minus 2000 in bits 26–31, month 22–25, day 17–21, hour 12–16, minute 6–11,
// second 0–5. A value of 0 returns -1.
int CBrookline::GetOSDTime(OndrelOsdTime* out)
{
    if (out == nullptr) {
        SetLastError(5);
        return -1;
    }
    const uint32_t v = GetGlimmerUnitMgr().GetSpecialData(m_iPlayPort.load());
    if (v == 0)
        return -1;
    out->year = (v >> 26) + 2000;
    out->month = (v >> 22) & 0xF;
    out->day = (v >> 17) & 0x1F;
    out->hour = (v >> 12) & 0x1F;
    out->minute = (v >> 6) & 0x3F;
    out->second = v & 0x3F;
    return 0;
}

// The user value is the stream index set by RigisterDrawFun; out-of-range indexes and emptied
// entries are ignored.
void CBrookline::OnDrawFun(int32_t, void* dc, void* user)
{
    const auto index = int(reinterpret_cast<intptr_t>(user));
    if (index < 0 || index >= kMaxStreams)
        return;
    CBrookline* s = g_drawStreams[index].load();
    if (s == nullptr)
        return;
    if (OndrelDrawCallBack cb = s->m_draw.load())
        cb(index, dc, s->m_drawUser.load());
}

// Resolves the port through g_ports, so a port that is closed or outside the table is ignored.
void CBrookline::OnDisplay(int32_t port, char* buf, int32_t size, int32_t width, int32_t height, int32_t stamp,
                           int32_t type, int32_t)
{
    if (!PortInRange(port))
        return;
    CBrookline* s = g_ports[port].load();
    if (s == nullptr)
        return;
    if (OndrelDisplayCallBack cb = s->m_display.load())
        cb(s->m_index, buf, size, width, height, stamp, type, s->m_displayUser.load());
}

}  // namespace rivulet
