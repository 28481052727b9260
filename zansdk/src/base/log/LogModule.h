// The diagnostic log of the SDK. Callers format on their own thread; one
// writer thread hands the lines to the outputs (standard output, the debug
// channel on stderr, rotating files). Every output starts switched off, and
// while none is on WriteLog returns LOG_ERR_NO_OUTPUT without formatting.
//
// A line: "[YYYY-MM-DD hh:mm:ss.mmm][LVL] message\r\n" in local time; the
// source file and line that each call passes are not written.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

#include "log/Log.h"
#include "log/LogFile.h"
#include "log/LogRing.h"

class LogModule {
public:
    // Receives each line (text and length, without the terminating zero).
    using Sink = std::function<void(const char* text, size_t len)>;

    explicit LogModule(uint32_t ringSize = kLogRingSize, uint32_t versionWord = kLogSdkVersion);
    // Stops the writer after it has written every queued line.
    ~LogModule();

    LogModule(const LogModule&) = delete;
    LogModule& operator=(const LogModule&) = delete;

    int Write(int level, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    int WriteV(int level, const char* file, int line, const char* format, va_list args);

    void SetLevel(int level) { threshold_.store(level, std::memory_order_relaxed); }
    int Level() const { return threshold_.load(std::memory_order_relaxed); }

    int EnableOutput(int kind, const char* directory, uint32_t sizeLimit, int cyclic);
    int DisableOutput(int kind);
    void Reopen();
    void Close();

    bool IsStarted() const;
    bool IsOutputOn(int kind) const;
    std::string FileDirectory() const { return file_.Directory(); }

    // Replaces where standard output or debugger lines go. Set it before the
    // output is switched on.
    void SetSink(int kind, Sink sink);

private:
    int StartWriter();
    void StopWriter();
    int QueueRecord(const char* line, uint32_t len);
    void WriterLoop();
    void Output(const char* text, uint32_t len);
    bool AnyOutputOn() const;
    static void* WriterEntry(void* self);

    const uint32_t versionWord_;
    // Writer running and ring allocated. Changed under both locks; read
    // without one only as a hint before taking them.
    std::atomic<bool> started_{false};
    std::atomic<int> threshold_{LOG_LEVEL_INF};
    std::mutex writerLock_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stdoutOn_{false};
    std::atomic<bool> debuggerOn_{false};
    std::atomic<bool> fileOn_{false};
    pthread_t writer_{};
    bool writerRunning_ = false;  // guarded by writerLock_

    std::mutex queueLock_;
    std::condition_variable queueCond_;
    bool stopRequest_ = false;  // guarded by queueLock_
    CLogRing ring_;

    CLogFile file_;
    Sink stdoutSink_;
    Sink debuggerSink_;
};

// The process-wide log module, created on first use and never destroyed, so
// that code running during process exit may still call WriteLog safely. The
// SDK's release closes it (LogClose), which writes every queued line.
LogModule& GetLogModule();
