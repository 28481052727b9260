// CPlaybackSession: one remote playback or download of a recording kept on
// a device. It starts the transfer through the device plug-in (by record
// file or by time span), hands the received bytes to the playback window's
// decode port (64 + window) or to the download file, follows the progress
// and reports progress, the end and stalls to its owner.
//
// Downloads are written to "<name>.part" and renamed to the name asked for
// only when the transfer reached its end; a stop before that, a failure or a
// stall removes the partial file, so no final name ever holds a cut file.
//
// Threads: the operations run on the playback module's thread; the position
// and data callbacks on the plug-in's threads; the worker (progress every
// second, the 30-second stall and end rules) on its own. The operations and
// the worker's rounds are serialised by the session lock; the callbacks take
// no session lock (a plug-in's stop waits for its callbacks), only the file
// lock, and read the running state from atomics.
#pragma once

#include "data/playbackdatamanage.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

class CPlaybackSession;
class CDecodeChannel;

// The owner of sessions: told of progress (event 3, value per mille, or the
// end value) and failures (event 7), on the session's worker thread or on the
// plug-in's callback thread.
class IPlaybackListener {
public:
    virtual ~IPlaybackListener() = default;
    virtual void OnPlaybackEvent(int event, CPlaybackSession* session, int value) = 0;
};

class CPlaybackSession {
public:
    static constexpr int kEventProgress = 3;
    static constexpr int kEventFailed = 7;
    static constexpr int kEndValue = 10000;
    // No data and no position for this many seconds counts as a stall; a
    // playback whose progress stands still above 900 for as long has ended.
    static constexpr int kStallSeconds = 30;

    // What the session needs from outside, each replaceable by tests.
    struct Options {
        // Seconds since 1970 (default: the system clock).
        std::function<time_t()> clock;
        // The pane surface of a window token of the records (slot + 1;
        // 0 none). Default: none (null).
        std::function<void*(int32_t token)> windowOfToken;
        // Writes download bytes; the number written, < length on failure
        // (default: QFile::write).
        std::function<qint64(QFile& file, const char* data, qint64 length)> writer;
        // Period of the worker's rounds (default 10 ms).
        int roundMs = 10;
    };

    explicit CPlaybackSession(IPlaybackListener* owner);
    CPlaybackSession(IPlaybackListener* owner, Options options);
    // Stops the worker, then the transfer (a download's partial file goes).
    ~CPlaybackSession();
    CPlaybackSession(const CPlaybackSession&) = delete;
    CPlaybackSession& operator=(const CPlaybackSession&) = delete;

    // Names the download file. Unless namedOnly (the plug-in writes the file
    // itself) "<path>.part" is created empty (truncated) for writing. False
    // for an empty path or when the file cannot be made.
    bool OpenDownloadFile(const char* path, bool namedOnly);
    void SetShowAfterDownload(bool show) { m_showAfterDownload = show; }

    // Transfer handle; 0 failure, -1 unknown device.
    int PlayByFile(bool download, const PLAYBACK_FILE_INFO* info, bool byTime, unsigned position);
    int PlayByTime(bool download, const PLAYBACK_TIME_INFO* info, unsigned position);
    bool SeekByFile(unsigned position, const PLAYBACK_FILE_INFO* info, bool seek);
    bool SeekByTime(unsigned position, const PLAYBACK_TIME_INFO* info, bool seek);
    // Toggles pause; false without a transfer or when refused.
    bool Pause();
    // Always true; the session is idle afterwards.
    bool Stop();
    bool PlaybackControl(int direction, int level);
    // The password is read from a field of `passwordField` bytes up to its
    // first zero; the region-of-interest flag travels beside it.
    bool ApplySvacSetting(int showType, const char* password, size_t passwordField, bool showRoiFrame, void* window,
                          void* partnerWindow);

    // Plug-in callbacks; user is the session.
    static void OnPlaybackPos(int handle, unsigned total, unsigned current, void* user);
    static void OnPlaybackData(int handle, int dataType, char* data, int length, void* user);

    int Mode() const { return m_mode.load(); }
    int PlayId() const { return m_playId.load(); }
    int Handle() const { return m_handle.load(); }
    int Window() const { return m_window.load(); }
    bool IsPaused() const { return m_paused.load(); }
    bool IsDownload() const { return m_download.load(); }
    // The final and the temporary name of the download file.
    QString DownloadPath() const;
    static QString PartName(const QString& path) { return path + QStringLiteral(".part"); }

    // Per mille of a download's position report, in 64 bits and clamped to
    // 0-1000; -1 for a report without a total.
    static int DownloadPerMille(unsigned total, unsigned current);
    // Where a playback of [start, end] begins at `position` per mille.
    static int64_t StartAt(int64_t start, int64_t end, unsigned position);
    // Progress per mille of played time t within [start, end]; -1 unknown.
    static int ProgressOf(time_t t, time_t start, time_t end);
    // The decode port's picture time (QueryInfo 1, local time); 0 unknown.
    static time_t PictureTime(CDecodeChannel* ch);

private:
    void OnPosition(unsigned total, unsigned current);
    int InputData(const char* data, int length);
    void Report(int event, int value);
    // Reports a download's failure once and marks the session ended.
    void FailDownload();
    time_t Now() const;

    int StartCommon(bool download, int mode, int32_t devId, int32_t channel, int32_t playId, int32_t window,
                    int32_t wndToken, int32_t partnerToken, int* fac, int* login, CDecodeChannel** ch);
    void BeginRun(time_t spanStart, time_t spanEnd);
    void FailPlayback(CDecodeChannel* ch);
    void StopLocked();
    void ResetLocked();
    CDecodeChannel* WindowChannel() const;
    void WorkerLoop();
    void WorkerRound();
    int EndValue() const;

    IPlaybackListener* m_owner;
    Options m_opt;

    mutable std::recursive_mutex m_lock;  // operations and worker rounds
    std::atomic<int> m_mode{0};
    std::atomic<int> m_playId{0};
    std::atomic<int> m_handle{0};
    std::atomic<bool> m_running{false};  // callbacks are taken
    std::atomic<bool> m_download{false};
    std::atomic<int32_t> m_devId{0};
    int32_t m_channel = 0;
    std::atomic<int32_t> m_window{-1};
    std::atomic<bool> m_paused{false};
    int m_fac = 2;
    int m_login = 0;
    bool m_byTime = false;         // file playback started through its span
    bool m_plugWritesFile = false; // download by record file
    std::atomic<bool> m_showAfterDownload{false};

    // Download file (file lock: the data callback writes it).
    mutable std::mutex m_fileLock;
    QFile m_file;
    QString m_path;  // final name

    // Progress state (callbacks write, worker reads).
    std::atomic<unsigned> m_total{0};
    std::atomic<unsigned> m_current{0};
    std::atomic<time_t> m_lastActivity{0};  // last position or data, or the start
    std::atomic<bool> m_hadPosition{false};
    std::atomic<bool> m_ended{false};       // end or failure reported
    std::atomic<bool> m_complete{false};    // download reached its end
    time_t m_lastTick = 0;
    time_t m_spanStart = 0;
    time_t m_spanEnd = 0;
    int m_lastValue = -1;
    time_t m_lastValueTime = 0;
    int m_lastProgress = -1;
    time_t m_lastPicture = 0;

    std::thread m_worker;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_stopWorker = false;
};
