// One playing stream: an RTSP session that delivers the stream header and
// the media packets, a player port that decodes them for a window token,
// speed and frame control for recorded streams, automatic reconnection of
// live streams, and the flow-control thread that pauses the server while the
// player's buffer is full.
//
// Threads: the caller's (exports), the RTSP library's (OnSessionEvent), the
// reconnect thread, the flow-control thread and the player's (the relays).
// The state lock serialises the control operations and one flow-control
// pass; the data path reads the port without it. Stop takes no lock: it
// raises the stop flag, wakes and joins both threads, then tears down.
#pragma once

#include <atomic>
#include <cstdint>

#include "Rivulet.h"
#include "RtspSession.h"
#include "StreamConvert.h"
#include "lux_lock.h"
#include "lux_thread.h"

namespace rivulet {

// The players' display buffer count that new streams use: 1..50.
inline constexpr unsigned kMinDisplayBuf = 1;
inline constexpr unsigned kMaxDisplayBuf = 50;
unsigned ClampDisplayBuf(unsigned count);
std::atomic<unsigned>& DisplayBufCount();

class CBrookline {
public:
    enum Kind { kLive = 0, kPlayback = 1, kOther = 2 };
    enum PlayState { kStopped = 0, kStatPlay = 1, kStatPause = 2, kStatFrame = 3 };
    static constexpr int kMaxPorts = 512;
    static constexpr int kMaxStreams = 512;
    static constexpr uint32_t kPlaybackBufferSize = 8388608;
    static constexpr uint32_t kLiveBufferSize = 4194304;
    static constexpr size_t kTextCapacity = 256;

    explicit CBrookline(int index);
    ~CBrookline();
    CBrookline(const CBrookline&) = delete;
    CBrookline& operator=(const CBrookline&) = delete;

    int Play(const char* url, const char* sessionText, int transport, intptr_t window, const char* rangeStart,
             const char* sixthText);
    int Stop();
    int Pause();
    int Resume();
    int Fast();
    int Slow();
    int Frame();
    int ChangeRange(const char* rangeStart, const char* rangeEnd);
    int RefreshPlay();
    float GetScale() const { return m_fScale.load(); }
    int WillResetPlayWnd();
    int DidResetPlayWnd(intptr_t newWindow);

    // Recording through the conversion library; the size counts the header
    // and every output chunk of the current file.
    int StartSave(const char* fileName, int targetFormat);
    int SwitchFile(const char* fileName);
    int StopSave();
    int GetRecordFileSize() const { return m_recordSize.load(); }
    // The shown picture as a JPEG file.
    int JPEGCapture(const char* fileName);

    int OpenSound();
    static int CloseSound();
    int SetVolume(int volume);
    uint16_t GetVolume();
    int RigisterDrawFun(OndrelDrawCallBack callback, void* user);
    int SetDisplayCallBack(OndrelDisplayCallBack callback, void* user);
    uint32_t GetPlayedTime();
    int GetOSDTime(OndrelOsdTime* out);

    // Live, playback or other by the words "channels" / "tracks" in the URL
    // (case ignored).
    static int StreamKind(const char* url);
    // An allowed speed: 0.25, 0.5, 1, 2 or 4 (compared in thousandths).
    static bool SpeedAllowed(float speed);
    // The end mark of a recording in one RTP packet: header extension
    // 0xABAC of at least 3 words with bit 0x80 in its byte 12.
    static bool IsEndMark(const uint8_t* packet, int length);
    // The reconnect thread's wait between attempts (15000 ms unless a test
    // shortens it).
    static void SetReconnectWait(int milliseconds);
    // The flow-control thread's pass interval (10 ms).
    static void SetFlowInterval(int milliseconds);

    // State for tests and the exports.
    int Index() const { return m_index; }
    int Port() const { return m_iPlayPort.load(); }
    bool Playing() const { return m_bPlaying.load(); }
    int State() const { return m_playState.load(); }
    int StreamKindOf() const { return m_kind; }
    bool Reconnecting() const { return m_reconnecting.load(); }

private:
    int OpenPlayer();
    int ClosePlayer();
    void FeedPlayer(const uint8_t* data, int length);
    int StepSpeed(float factor, float fromFrame, bool faster);
    void StartReconnect();
    void JoinReconnect();

    static int OnSessionEvent(int event, int kind, void* data, int length, void* user);
    static void OnConvertOutput(ConvertChunk* chunk, void* user);
    static uint32_t ReconnectThread(void* param);
    static uint32_t ControlThread(void* param);
    void Reconnect();
    void PlayBackCtrl();
    static void OnDrawFun(int32_t port, void* dc, void* user);
    static void OnDisplay(int32_t port, char* buf, int32_t size, int32_t width, int32_t height, int32_t stamp,
                          int32_t type, int32_t reserved);

    const int m_index;
    CRtspSession m_Ondrel;
    std::atomic<bool> m_bPlaying{false};
    std::atomic<int> m_iPlayPort{-1};
    intptr_t m_window = 0;
    std::atomic<LUX_THREAD_T> m_reconnectThread{nullptr};
    std::atomic<bool> m_reconnecting{false};
    char m_url[kTextCapacity] = {};
    char m_sessionText[kTextCapacity] = {};
    int m_transport = 0;
    uint8_t m_header[CRtspSession::kHeaderCapacity] = {};
    uint32_t m_headerLength = CRtspSession::kHeaderCapacity;
    uint32_t m_bufferSize = kLiveBufferSize;
    LUX_SEM_T m_wake = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<OndrelDrawCallBack> m_draw{nullptr};
    std::atomic<void*> m_drawUser{nullptr};
    int m_kind = kOther;
    std::atomic<float> m_fScale{1.0f};
    std::atomic<int> m_playState{kStopped};
    std::atomic<uint16_t> m_volume{0};
    std::atomic<OndrelDisplayCallBack> m_display{nullptr};
    std::atomic<void*> m_displayUser{nullptr};
    LUX_THREAD_T m_controlThread = nullptr;
    CLuxMutex m_stateLock;
    std::atomic<bool> m_dataFlag{false};
    CLuxMutex m_recordLock;
    CStreamConvert* m_converter = nullptr;  // under the record lock
    std::atomic<int> m_recordSize{0};
};

}  // namespace rivulet
