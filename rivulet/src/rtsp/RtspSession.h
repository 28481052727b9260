// The stream's side of one session of the outside RTSP client: the play URL
// with its host resolved to an address, the describe answer that carries the
// 40-byte stream header, media packets and session events handed to the
// owner, and the play controls. The TCP transport's framed byte stream is
// cut back into single packets here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "TcpFrameReassembler.h"
#include "lux_lock.h"

namespace rivulet {

// Events to the owner: 0 media packet (kind 2), 2 session exception and
// 3 session end (kind 1, length 0).
using RtspEventCallBack = int (*)(int event, int kind, void* data, int length, void* user);

enum RtspEvent { kRtspEventData = 0, kRtspEventException = 2, kRtspEventEnd = 3 };

// The process-wide table from the RTSP library's session ids (0..511) to
// their sessions. With `set` it stores `session` (null empties the entry)
// and returns it; else it returns the stored one. An id outside the table
// gives null and stores nothing.
void* RtspSessionTable(int sessionId, bool set, void* session);

class CRtspSession {
public:
    static constexpr int kMaxSessions = 512;
    static constexpr uint32_t kTcpBufferSize = 3145728;
    static constexpr uint32_t kHeaderCapacity = 100;
    static constexpr size_t kUrlCapacity = 512;
    static constexpr const char* kUserAgent = "Uikqwph-9.23.66.654809";

    CRtspSession();
    ~CRtspSession();
    CRtspSession(const CRtspSession&) = delete;
    CRtspSession& operator=(const CRtspSession&) = delete;

    // headerLength: in the caller's capacity, out the header's length.
    int Start(const char* url, const char* sessionText, int transport, void* header, uint32_t* headerLength,
              RtspEventCallBack callback, void* user);
    int Stop();
    int Play(const char* rangeStart, const char* rangeEnd, float speed, int flag);
    int Pause();
    int RandomPlay(const char* rangeStart, const char* rangeEnd);
    // Pauses a playing session first, then changes the rate: afterwards the
    // session plays at the new speed.
    int SetScale(float speed);
    bool IsPlaying() const { return m_playing.load(); }
    int SessionId() const { return m_sessionId.load(); }
    int Transport() const { return m_transport; }

    // The URL with its host replaced by the text of its first address.
    // 0, or -1 for another scheme, a host without a port colon or path
    // after it, a failed lookup or a result that does not fit `size`.
    static int RewriteUrl(const char* url, char* out, size_t size);
    // The URL for a log line: a user part is shown as "user:***@".
    static void MaskUserInfo(const char* url, char* out, size_t size);

    // The RTSP library's callbacks.
    static int OnMessage(int sessionId, unsigned int type, void* data, int value1, int value2, int value3);
    static int OnData(int sessionId, int value1, int value2, void* data, int length);

    // How long Start waits for the describe answer (10000 ms unless a test
    // shortens it).
    static void SetDescribeTimeout(int milliseconds);
    static int DescribeTimeout();

    // The framed TCP data of one delivery (transport 1); public for tests,
    // which feed it without a library. Caller holds no lock.
    void FeedTcpData(const uint8_t* data, uint32_t length);
    uint32_t BufferedBytes() const { return m_tcpFrames.Buffered(); }
    // Sets up the state of a started transport-1 session for FeedTcpData
    // without a library (tests).
    int PrepareTcpForTest(RtspEventCallBack callback, void* user);

private:
    void ProcTcpData(const uint8_t* data, uint32_t length);
    void Deliver(uint8_t* data, int length);
    void CleanupFailedStart(bool destroy);
    void FreeTcpBuffer();
    int CheckSession() const;

    std::atomic<int> m_sessionId{-1};
    int m_transport = 0;
    RtspEventCallBack m_callback = nullptr;
    void* m_user = nullptr;
    LUX_SEM_T m_describe = nullptr;
    uint8_t m_header[kHeaderCapacity] = {};
    std::atomic<uint32_t> m_headerLength{0};
    CLuxMutex m_lock;
    CTcpFrameReassembler m_tcpFrames{kTcpBufferSize};
    uint32_t m_ssrcKnown = 0;
    uint32_t m_ssrc1 = 0;
    uint32_t m_ssrc2 = 0;
    std::atomic<bool> m_playing{false};
};

}  // namespace rivulet
