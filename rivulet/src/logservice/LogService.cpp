/*
 * Process-wide logging: WriteLog formats a record (time, level, source file and line, message, CR
 * LF and a closing NUL) and pushes it into a ring under m_queueLock. A pthread writer, started by
 * the first WriteLog, takes the front record, hands it to the stdout and stderr sinks and to
 * rotating files as each output is switched on, and only then pops it. Output kinds are 0 stdout,
 * 1 stderr and 2 files; m_serviceLock orders Start and Stop, m_sinkLock guards the sinks and
 * m_fileLock the file state. Closing the last output stops the service, and the library registers
 * these entry points as the runtime's log backend when loaded.
 */
#include "LogService.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "lux_file.h"
#include "lux_init.h"

namespace rivulet {

namespace {

// Indexed by level 0 to 3, the range FormatLogHeader checks before using it.
const char* const kLevelNames[] = {"DISABLE", "ERR", "DBG", "INF"};
// 0x20000 bytes, 128 KiB, for the writer thread's stack.
constexpr size_t kWriterStack = 0x20000;

void WriteAll(int fd, const char* text, uint32_t length)
{
    // Loops over partial writes; an error or a zero-byte write drops the rest of the record.
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= uint32_t(n);
    }
}

}  // namespace

int FormatLogHeader(char* buffer, int room, int level, const char* sourceFile, int line)
{
    if (!buffer || room <= 0 || level < 0 || level > 3 || !sourceFile)
        return -1;
    const char* name = sourceFile;
    // Only the part after the last slash or backslash is kept: "src/a/b.cpp" gives "b.cpp".
    for (const char* p = sourceFile; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // The header looks like "[YYYY-MM-DD hh:mm:ss.mmm][ERR][FILE:b.cpp][LINE:12] ", with
    // milliseconds taken from tv_usec / 1000.
    const int n = std::snprintf(buffer, size_t(room), "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s][FILE:%s][LINE:%d] ",
                                unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
                                unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec),
                                unsigned(now.tv_usec / 1000), kLevelNames[level], name, line);
    // A truncated header is rejected rather than returned short.
    return (n < 0 || n >= room) ? -1 : n;
}

LogService::LogService() : m_ring(kRingSize)
{
    m_sinks[0] = [](const char* text, uint32_t length) { WriteAll(STDOUT_FILENO, text, length); };
    m_sinks[1] = [](const char* text, uint32_t length) { WriteAll(STDERR_FILENO, text, length); };
}

LogService& LogService::Instance()
{
    // Built on first call; the C++11 rules for local statics make that first construction run once
    // even when threads race.
    static LogService service;
    return service;
}

LogService::~LogService()
{
    Stop(true);
    // A writer let go by Stop(false) still reads the ring until it has
    // drained it; it gets a bounded time for that.
    for (int i = 0; i < 200 && m_writersAlive.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool LogService::started() const { return m_started.load(); }
int LogService::threshold() const { return m_threshold.load(); }
void LogService::SetThreshold(int level) { m_threshold.store(level); }
bool LogService::closing() const { return m_closing.load(); }
void LogService::SetClosing(bool closing) { m_closing.store(closing); }
// Out-of-range kinds read as switched off.
bool LogService::output(int kind) const { return kind >= 0 && kind < 3 && m_outputs[kind].load(); }
void LogService::SetOutput(int kind, bool on)
{
    if (kind >= 0 && kind < 3)
        m_outputs[kind].store(on);
}

std::string LogService::directory() const
{
    std::lock_guard<std::mutex> g(m_fileLock);
    return m_directory;
}

size_t LogService::Queued() const
{
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_ring.Queued();
}

void LogService::SetSink(int kind, Sink sink)
{
    std::lock_guard<std::mutex> g(m_sinkLock);
    if (kind == 0 || kind == 1)
        m_sinks[kind] = std::move(sink);
}

int LogService::Start()
{
    std::lock_guard<std::mutex> g(m_serviceLock);
    // A second Start is a no-op, and none is allowed while closing is set, so LogShutdown(nonzero)
    // keeps WriteLog from restarting the service.
    if (m_started)
        return LOGSVC_OK;
    if (m_closing)
        return LOGSVC_ERR_CLOSED;
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        if (!m_ring.Allocated() && !m_ring.Allocate())
            return LOGSVC_ERR_CREATE;
        m_quit = false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWriterStack);
    // The count is raised before the thread exists so the writer's own decrement can never come
    // first; it is undone if creation fails.
    ++m_writersAlive;
    const int rc = pthread_create(&m_writer, &attr, &LogService::WriterEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        --m_writersAlive;
        return LOGSVC_ERR_CREATE;
    }
    m_writerRunning = true;
    m_started = true;
    return LOGSVC_OK;
}

int LogService::Stop(bool wait)
{
    std::lock_guard<std::mutex> g(m_serviceLock);
    if (!m_started)
        return LOGSVC_OK;
    m_started = false;
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        // m_quit is set under the queue lock, the same lock the writer reads it under; the writer
        // returns only once the ring is empty, so queued records are drained.
        m_quit = true;
    }
    if (m_writerRunning) {
        if (!wait) {
            // The writer may still run: the ring stays until the service ends.
            pthread_detach(m_writer);
            m_writerRunning = false;
            SetFileOutput(false, nullptr, 0, 0);
            return LOGSVC_OK;
        }
        pthread_join(m_writer, nullptr);
        m_writerRunning = false;
    }
    SetFileOutput(false, nullptr, 0, 0);
    // The ring is released only after the join, when no writer can still hold a pointer into it.
    std::lock_guard<std::mutex> q(m_queueLock);
    m_ring.Release();
    return LOGSVC_OK;
}

int LogService::Push(const char* record, uint32_t length)
{
    std::lock_guard<std::mutex> q(m_queueLock);
    // After Stop, or before the ring exists, records are refused instead of queued.
    if (!m_started || m_quit || !m_ring.Allocated())
        return LOGSVC_ERR_CLOSED;
    try {
        // The ring counts the tail it skips when it wraps and keeps a
        // record's bytes until the writer has output it, so a new record
        // never lands on one still queued or being written.
        if (!m_ring.Push(record, length))
            return LOGSVC_ERR_RING_FULL;
    } catch (const std::bad_alloc&) {
        return LOGSVC_ERR_RING_FULL;
    }
    return LOGSVC_OK;
}

void* LogService::WriterEntry(void* self)
{
    auto* service = static_cast<LogService*>(self);
    // The counter drops only after the loop has returned, so the destructor's wait covers the
    // whole drain.
    service->WriterLoop();
    --service->m_writersAlive;
    return nullptr;
}

void LogService::WriterLoop()
{
    for (;;) {
        const char* text = nullptr;
        uint32_t length = 0;
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            // Front leaves the record in the ring; the output below runs without the queue lock,
            // so producers are not blocked by slow I/O.
            if (!m_ring.Front(&text, &length)) {
                if (m_quit)
                    return;
                text = nullptr;
            }
        }
        if (!text) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The pushed length counts the closing NUL, which is not written: a 60-byte record outputs
        // 59 bytes ending in CR LF.
        const uint32_t textLength = length > 0 ? length - 1 : 0;
        {
            std::lock_guard<std::mutex> s(m_sinkLock);
            if (m_outputs[0] && m_sinks[0])
                m_sinks[0](text, textLength);
            if (m_outputs[1] && m_sinks[1])
                m_sinks[1](text, textLength);
        }
        // The flag is read without the file lock; WriteFile checks it again under that lock.
        if (m_outputs[2])
            WriteFile(text, textLength);
        std::lock_guard<std::mutex> q(m_queueLock);
        m_ring.Pop();
    }
}

int LogService::SetFileOutput(bool on, const char* directory, uint32_t maxSize, int wrap)
{
    std::lock_guard<std::mutex> g(m_fileLock);
    if (on) {
        const int rc = SetFileDir(directory, maxSize);
        m_wrap = wrap != 0;
        return rc;
    }
    CloseFile();
    // With file output off, wrap returns to its default of on.
    m_wrap = true;
    return LOGSVC_OK;
}

int LogService::SetFileDir(const char* directory, uint32_t maxSize)
{
    // A null directory passes and selects "./luxlog/".
    if (directory && std::strlen(directory) > kMaxDirectory)
        return LOGSVC_ERR_PARAM;
    std::string dir = directory ? directory : "./luxlog/";
    // Backslashes become slashes and a trailing slash is added: "logs\app" becomes "logs/app/".
    for (char& c : dir) {
        if (c == '\\')
            c = '/';
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    m_directory = dir;
    // A size of 0 selects kDefaultFileSize.
    m_maxSize = maxSize ? maxSize : kDefaultFileSize;
    LUX_MakeDir(m_directory.c_str());
    m_outputs[2] = true;
    return LOGSVC_OK;
}

int LogService::CloseFile()
{
    // Closing when file output is already off changes nothing.
    if (!m_outputs[2])
        return LOGSVC_OK;
    m_outputs[2] = false;
    if (m_file != LUX_INVALID_FILE) {
        LUX_CloseFile(m_file);
        m_file = LUX_INVALID_FILE;
    }
    m_directory.clear();
    m_maxSize = 0;
    return LOGSVC_OK;
}

std::string LogService::FileName(uint32_t number, bool writing) const
{
    // File 3 is written as "lux_log_3_w.log" and renamed to "lux_log_3.log" when full.
    return m_directory + "lux_log_" + std::to_string(number) + (writing ? "_w" : "") + ".log";
}

int LogService::WriteFile(const char* text, uint32_t length)
{
    std::lock_guard<std::mutex> g(m_fileLock);
    if (!m_outputs[2])
        return LOGSVC_OK;
    if (m_file != LUX_INVALID_FILE) {
        int64_t size = 0;
        LUX_SeekFile(m_file, 0, 2, &size);
        // Rotation happens only before writing into an open file, so a record larger than the
        // limit still goes whole into a fresh file.
        if (uint64_t(size) + length > m_maxSize) {
            LUX_CloseFile(m_file);
            m_file = LUX_INVALID_FILE;
            std::rename(FileName(m_index + 1, true).c_str(), FileName(m_index + 1, false).c_str());
            // With wrap the index cycles 0 to 99, so files are numbered 1 to 100: after index 99
            // comes 0 and file 1 is reused. Without wrap the numbers keep growing.
            m_index = m_wrap ? (m_index + 1) % 100 : m_index + 1;
        }
    }
    if (m_file == LUX_INVALID_FILE) {
        // A finished file with the next number is removed before its "_w" successor is opened.
        LUX_DeleteFile(FileName(m_index + 1, false).c_str());
        const std::string name = FileName(m_index + 1, true);
        m_file = LUX_OpenFile(name.c_str(), LUX_FOPEN_WRITE | LUX_FOPEN_CREATE | LUX_FOPEN_TRUNCATE, 0x2000);
        if (m_file == LUX_INVALID_FILE) {
            LUX_OutputDebugString("LogService OpenFile[%s] failed\n", name.c_str());
            // This record is lost; the next one tries to open the file again.
            return LOGSVC_ERR_FILE;
        }
    }
    uint32_t done = 0;
    LUX_WriteFile(m_file, text, length, &done);
    return LOGSVC_OK;
}

int WriteLog(int level, const char* sourceFile, int line, const char* format, ...)
{
    if (!sourceFile || !format)
        return LOGSVC_ERR_PARAM;
    LogService& service = LogService::Instance();
    // Levels above the threshold are dropped: with threshold 2, a level 3 record returns
    // LOGSVC_ERR_LEVEL.
    if (level < 0 || level > service.threshold())
        return LOGSVC_ERR_LEVEL;
    // With no output on, nothing is queued and the service is not started.
    if (!service.output(0) && !service.output(1) && !service.output(2))
        return LOGSVC_ERR_NO_OUTPUT;
    if (!service.started()) {
        const int rc = service.Start();
        if (rc != LOGSVC_OK)
            return rc;
    }
    char record[LogService::kRecordSize];
    const int header = FormatLogHeader(record, LogService::kRecordSize - 1, level, sourceFile, line);
    if (header < 0)
        return LOGSVC_ERR_FORMAT;
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(record + header, size_t(LogService::kRecordSize - header), format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so an oversize message fails this test; the 3
    // reserves room for CR, LF and NUL.
    if (text < 0 || header + text + 3 > LogService::kRecordSize)
        return LOGSVC_ERR_FORMAT;
    int length = header + text;
    record[length++] = '\r';
    record[length++] = '\n';
    record[length++] = '\0';
    // The length includes the NUL, which the writer leaves out again.
    return service.Push(record, uint32_t(length));
}

int LogSetLevel(int level)
{
    // Any value is stored; WriteLog compares each level against it.
    LogService::Instance().SetThreshold(level);
    return LOGSVC_OK;
}

int LogOpenOutput(int kind, const char* directory, uint32_t maxFileSize, int wrap)
{
    LogService& service = LogService::Instance();
    if (kind == 0 || kind == 1) {
        service.SetOutput(kind, true);
        return LOGSVC_OK;
    }
    if (kind != 2)
        return LOGSVC_ERR_PARAM;
    // Kind 2 reports success here whatever SetFileOutput returns.
    service.SetFileOutput(true, directory, maxFileSize, wrap);
    return LOGSVC_OK;
}

int LogCloseOutput(int kind)
{
    LogService& service = LogService::Instance();
    if (kind == 0 || kind == 1)
        service.SetOutput(kind, false);
    else if (kind == 2)
        service.SetFileOutput(false, nullptr, 0, 0);
    else
        return LOGSVC_ERR_PARAM;
    // Closing the last output stops the service and joins the writer after it drains the ring.
    if (!service.output(0) && !service.output(1) && !service.output(2))
        service.Stop(true);
    return LOGSVC_OK;
}

int LogResume()
{
    // Clears the closing flag so a later WriteLog may start the service again.
    LogService::Instance().SetClosing(false);
    return LOGSVC_OK;
}

int LogShutdown(int value)
{
    LogService& service = LogService::Instance();
    // A nonzero value blocks later starts; Stop(true) then drains and joins.
    service.SetClosing(value != 0);
    service.Stop(true);
    return LOGSVC_OK;
}

namespace {

// The runtime's log switch sits below this library; hand it the service
// once, when the library is loaded.
void BackendReopen() { LogResume(); }
// Thin adapters that give the runtime's backend table the service's entry points.
void BackendClose() { LogShutdown(1); }
int BackendEnable(int kind, const char* directory, uint32_t size, int wrap)
{
    return LogOpenOutput(kind, directory, size, wrap);
}
int BackendDisable(int kind) { return LogCloseOutput(kind); }
void BackendLevel(int level) { LogSetLevel(level); }

// Runs during static initialisation, so the backend is registered before any caller code.
const bool kBackendRegistered = [] {
    RegisterLogBackend();
    return true;
}();

}  // namespace

void RegisterLogBackend()
{
    // The table has static storage, so the pointer the runtime keeps stays valid after this
    // returns.
    static const LUX_LOG_BACKEND backend{BackendReopen, BackendClose, BackendEnable, BackendDisable, BackendLevel};
    LuxSetLogBackend(&backend);
}

}  // namespace rivulet
