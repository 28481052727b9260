// The runtime's log service in this library: records from any thread are
// formatted on the caller's thread into a 2 MB ring, and one writer thread
// passes them, in order, to the standard output, the debugger output and
// size-limited numbered files "lux_log_<n>_w.log" / "lux_log_<n>.log".
//
// It is the runtime's log back-end (LUX_SetLogOutput). Nothing in this
// library switches an output on or writes records, so the service stays
// dormant; the runtime's final release only marks it closing.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "log/LogRing.h"

namespace rivulet {

enum LogResult {
    LOGSVC_OK = 0,
    LOGSVC_ERR_CREATE = -1,
    LOGSVC_ERR_CLOSED = -2,
    LOGSVC_ERR_LEVEL = -3,
    LOGSVC_ERR_RING_FULL = -4,
    LOGSVC_ERR_NO_OUTPUT = -5,
    LOGSVC_ERR_PARAM = -6,
    LOGSVC_ERR_FORMAT = -7,
    LOGSVC_ERR_FILE = -8,
};

int WriteLog(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int LogSetLevel(int level);
// kind 0 standard output, 1 debugger output, 2 files.
int LogOpenOutput(int kind, const char* directory, uint32_t maxFileSize, int wrap);
int LogCloseOutput(int kind);
int LogResume();
int LogShutdown(int value);

// Makes the service the runtime's log back-end; done once when the library
// is loaded.
void RegisterLogBackend();

// The record header; its length, or -1 when it does not fit `room`.
int FormatLogHeader(char* buffer, int room, int level, const char* sourceFile, int line);

class LogService {
public:
    static constexpr uint32_t kRingSize = 0x200000;
    static constexpr uint32_t kDefaultFileSize = 0x200000;
    static constexpr int kRecordSize = 2048;
    static constexpr size_t kMaxDirectory = 256;

    // Created on first use and ended with the library that holds it (at its
    // unloading or at process end), after its writer has stopped: a library
    // unloaded and loaded again leaves nothing of the old service behind.
    static LogService& Instance();

    int Start();
    int Stop(bool wait);
    int Push(const char* record, uint32_t length);
    int SetFileOutput(bool on, const char* directory, uint32_t maxSize, int wrap);

    bool started() const;
    int threshold() const;
    void SetThreshold(int level);
    bool closing() const;
    void SetClosing(bool closing);
    bool output(int kind) const;
    void SetOutput(int kind, bool on);
    std::string directory() const;
    // Records queued or being written.
    size_t Queued() const;

    // Where the standard-output and debugger records go (tests replace them).
    using Sink = std::function<void(const char* text, uint32_t length)>;
    void SetSink(int kind, Sink sink);

private:
    LogService();
    ~LogService();
    int SetFileDir(const char* directory, uint32_t maxSize);
    int CloseFile();
    int WriteFile(const char* text, uint32_t length);
    std::string FileName(uint32_t number, bool writing) const;
    void WriterLoop();
    static void* WriterEntry(void* self);

    mutable std::mutex m_serviceLock;
    // Read without a lock by WriteLog.
    std::atomic<bool> m_started{false};
    std::atomic<int> m_threshold{3};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_outputs[3] = {false, false, false};
    bool m_writerRunning = false;
    pthread_t m_writer{};
    // Writer threads that have not returned yet, a detached one included.
    std::atomic<int> m_writersAlive{0};
    bool m_quit = false;  // guarded by m_queueLock

    mutable std::mutex m_queueLock;
    CLogRing m_ring;

    mutable std::mutex m_fileLock;
    int m_file = -1;
    uint32_t m_index = 0;
    bool m_wrap = true;
    uint32_t m_maxSize = 0;
    std::string m_directory;

    std::mutex m_sinkLock;
    Sink m_sinks[2];
};

}  // namespace rivulet
