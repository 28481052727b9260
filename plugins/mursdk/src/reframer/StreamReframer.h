// One re-framer per stream handle of MURSDK: raw container bytes from the
// device library go into a Tovrin reader, whole frames come out in the common
// frame format to the host's data callback, to a download file, or both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <condition_variable>

#include "Orvo_Plugin.h"
#include "tovrin.h"

class CMyThread;

// The Tovrin entries the re-framer calls, bound by the device manager.
struct TovrinEntries {
    PFN_Tovrin_Create create = nullptr;
    PFN_Tovrin_Destroy destroy = nullptr;
    PFN_Tovrin_Feed feed = nullptr;
    PFN_Tovrin_NextFrame next = nullptr;
    bool Complete() const { return create && destroy && feed && next; }
};

// Header of one frame in the common format; returns its size (16 or 8), or
// 0 for a frame of a kind that is not passed on.
size_t BuildFrameHeader(const TOVRIN_FRAME& frame, uint8_t header[16]);

class CStreamReframer {
public:
    // Seconds since an arbitrary origin; the watchdog's clock.
    using Clock = std::function<int64_t()>;

    // How long the watchdog waits between looks, how long a look may go
    // without data before the download counts as stalled.
    static constexpr int kWatchdogPollMs = 1000;
    static constexpr int64_t kStallSeconds = 30;
    static constexpr int kFlushEvery = 40;

    explicit CStreamReframer(const TovrinEntries& tovrin);
    ~CStreamReframer();
    CStreamReframer(const CStreamReframer&) = delete;
    CStreamReframer& operator=(const CStreamReframer&) = delete;

    bool HasReader() const { return m_reader != nullptr; }
    void Init(REAL_DATA_CALLBACK dataCallback, PLAY_POS_CALLBACK positionCallback, void* user);
    void SetTotal(uint32_t total) { m_total.store(total); }
    uint32_t Total() const { return m_total.load(); }
    uint32_t Received() const { return m_received.load(); }

    // Creates or truncates the download file and starts the watchdog. False
    // when the path does not fit or the file cannot be opened; nothing is
    // kept open then.
    bool OpenFile(const char* path);
    // Stops the watchdog and closes the file (after the handle's data flow
    // was stopped).
    void CloseFile();
    bool FileOpen() const { return m_fd >= 0; }

    void Input(int handle, int dataType, const char* buffer, int length);
    // The device library reported the end of the transfer: after the frames
    // already given, the position callback gets ORVO_PLAY_POS_FINISHED once.
    void Finish(int handle);

    // For tests: the watchdog's clock and poll interval.
    void SetClock(Clock clock, int pollMs);
    bool Stalled() const { return m_stalled.load(); }
    int WatchdogLooks() const { return m_looks.load(); }
    int FramesWritten() const { return m_framesWritten; }

private:
    static int WatchdogProc(void* self);
    void Watchdog();
    bool WriteFrame(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t length);
    void Report(int handle, unsigned current);
    int64_t Now() const;

    TovrinEntries m_tovrin;
    void* m_reader = nullptr;
    REAL_DATA_CALLBACK m_dataCallback = nullptr;
    PLAY_POS_CALLBACK m_positionCallback = nullptr;
    void* m_user = nullptr;
    char m_path[256] = {};
    int m_framesWritten = 0;
    int m_fd = -1;
    uint64_t m_fileSize = 0;   // bytes of whole frames on disk
    bool m_writeFailed = false; // after the first failed write nothing more is written
    bool m_finished = false;
    CMyThread* m_watchdog = nullptr;
    std::atomic<int64_t> m_lastDataTime{0};
    int64_t m_watchdogMark = 0;
    std::atomic<uint32_t> m_total{0};
    std::atomic<uint32_t> m_received{0};
    std::atomic<bool> m_stalled{false};
    std::atomic<int> m_looks{0};

    Clock m_clock;
    int m_pollMs = kWatchdogPollMs;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stopWatchdog = false;
};
