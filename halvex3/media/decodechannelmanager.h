// CDecodeChannelManager: the process-wide table of decode channels, one per
// player-library port, with the allocation of the live ports, the raw player
// ports of voice-talk audio, the player library's microphone capture and the
// report of decoding errors that ask for a decode password.
//
// Port plan: 0-63 live video (first free, taken per stream), 64-79 playback
// windows (window w uses 64 + w for good), 99 and 100 voice-talk audio
// outside the table.
#pragma once

#include "base/lazyinstance.h"
#include "media/playsdk.h"

#include <QMutex>

#include <array>
#include <cstdint>
#include <functional>

class CDecodeChannel;

class CDecodeChannelManager {
public:
    static constexpr int kMaxChannels = 80;
    static constexpr int kLivePorts = 64;
    // A repeated error of one port is reported at most once per this many
    // seconds plus one.
    static constexpr uint32_t kRepeatQuietSeconds = 10;

    // Seconds since 1970; replaceable so that tests need not wait.
    using Clock = std::function<uint32_t()>;

    static CDecodeChannelManager* GetInstance();
    static void ReleaseInstance();

    CDecodeChannelManager(const CDecodeChannelManager&) = delete;
    CDecodeChannelManager& operator=(const CDecodeChannelManager&) = delete;

    // False when n > 80 (nothing created).
    bool CreateChannels(int n);
    // Null outside 0..count-1.
    CDecodeChannel* GetChannel(int port);
    int GetChannelCount() const { return m_count; }
    // The lowest free live port into *port and 0; -1 when all 64 are taken.
    // Does not take the port.
    int GetFreePort(int* port);
    // The same, and takes the port in the same step, so that sessions
    // opening at once on several threads never share a port. The caller
    // frees it again when its open fails.
    int TakeFreePort(int* port);
    // false = taken. Ports outside 0-63 are ignored.
    int SetPortFree(int port, bool free);
    bool IsPortFree(int port);

    bool OpenTalkStream(int port, int playerId);
    bool CloseTalkStream(int port, int playerId);
    bool InputTalkData(int port, int playerId, char* data, int len);
    bool OpenAudioRecord(PLAY_AUDIO_CAPTURE_CALLBACK callback, int bits, int rate, int bufferLength, int reserved,
                         void* user, int playerId);
    bool CloseAudioRecord(int playerId);
    // StopSound on every loaded player library; false when none is loaded.
    bool StopAllSound();

    // The callback given to the player libraries; user is the manager.
    static void OnNeedDecodePassword(int port, int errorCode, void* user);
    // Reports the error upward (ReportDecodeError) unless the same code of
    // the same port was reported within the last 10 seconds. Ports outside
    // the table are ignored.
    void HandleDecodeError(int port, int errorCode);

    void SetClock(Clock clock);

private:
    friend class CLazyInstance<CDecodeChannelManager>;
    CDecodeChannelManager();
    ~CDecodeChannelManager();
    uint32_t Now();

    struct DecodeError {
        int code = 0;
        uint32_t time = 0;
    };

    std::array<CDecodeChannel*, kMaxChannels> m_channels{};
    int m_count = 0;
    std::array<bool, kLivePorts> m_portFree{};
    QMutex m_portLock;
    std::array<DecodeError, kMaxChannels> m_lastDecodeError{};
    QMutex m_errorLock;
    Clock m_clock;
};
