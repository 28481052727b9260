/*
 * Formats log lines on the calling thread and passes them through a byte ring, guarded by
 * queueLock_, to one writer thread that sends each line to standard output, stderr or the set
 * sinks, and the rotating file. WriteV checks the level and the outputs, starts the writer on the
 * first line it accepts, and QueueRecord pushes the line. WriterLoop writes the oldest line
 * without holding the lock, then pops it. StartWriter and StopWriter run under writerLock_ and
 * change started_ under queueLock_ as well, so a line is either queued before a stop, and written
 * before the writer ends, or refused with LOG_ERR_CLOSED. The free functions forward to the
 * process-wide module, and a static initializer hands them to the runtime.
 */
#include "log/LogModule.h"

#include "lux_init.h"

#include <limits.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

namespace {

// Indexed by level, so kLevelCount (here 4) bounds the levels WriteV accepts.
constexpr const char* kLevelNames[] = {"DISABLE", "ERR", "DBG", "INF"};
constexpr int kLevelCount = static_cast<int>(sizeof kLevelNames / sizeof kLevelNames[0]);
constexpr size_t kWriterStack = 128 * 1024;

} // namespace

LogModule::LogModule(uint32_t ringSize, uint32_t versionWord) : versionWord_(versionWord), ring_(ringSize) {}

LogModule::~LogModule()
{
    StopWriter();
}

void LogModule::SetSink(int kind, Sink sink)
{
    // Other kinds are ignored. Output calls these sinks on the writer thread without a lock.
    if (kind == LOG_OUTPUT_STDOUT)
        stdoutSink_ = std::move(sink);
    else if (kind == LOG_OUTPUT_DEBUGGER)
        debuggerSink_ = std::move(sink);
}

bool LogModule::AnyOutputOn() const
{
    return stdoutOn_.load(std::memory_order_relaxed) || debuggerOn_.load(std::memory_order_relaxed) ||
           fileOn_.load(std::memory_order_relaxed);
}

bool LogModule::IsOutputOn(int kind) const
{
    switch (kind) {
    case LOG_OUTPUT_STDOUT:
        return stdoutOn_.load();
    case LOG_OUTPUT_DEBUGGER:
        return debuggerOn_.load();
    case LOG_OUTPUT_FILE:
        return fileOn_.load();
    default:
        return false;
    }
}

bool LogModule::IsStarted() const
{
    return started_.load();
}

int LogModule::Write(int level, const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int rc = WriteV(level, file, line, format, args);
    va_end(args);
    return rc;
}

int LogModule::WriteV(int level, const char* file, int line, const char* format, va_list args)
{
    // file is required even though the line never shows it.
    if (!file || !format)
        return LOG_ERR_PARAM;
    // A level without a name is never written, whatever the threshold.
    if (level < 0 || level >= kLevelCount || level > Level())
        return LOG_ERR_LEVEL;
    // Checked before formatting and before the writer is started, so while every output is off no
    // thread is created.
    if (!AnyOutputOn())
        return LOG_ERR_NO_OUTPUT;
    // started_ is only a hint here. StartWriter checks it again under writerLock_, and after Close
    // it fails with LOG_ERR_CLOSED.
    if (!started_.load()) {
        const int rc = StartWriter();
        if (rc != LOG_OK)
            return rc;
    }

    timespec now{};
    // Wall-clock time. Milliseconds come from tv_nsec, e.g. 123456789 ns gives 123.
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);

    char buf[kLogMaxLine];
    const int head = std::snprintf(buf, sizeof buf, "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s] ",
                                   static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                                   static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                                   static_cast<unsigned>(now.tv_nsec / 1000000), kLevelNames[level]);
    // A result of sizeof buf or more means the header itself was cut off.
    if (head < 0 || static_cast<size_t>(head) >= sizeof buf)
        return LOG_ERR_FORMAT;
    // Room for the message and its zero, leaving two bytes for CR LF.
    const size_t room = sizeof buf - static_cast<size_t>(head) - 2;
    const int n = std::vsnprintf(buf + head, room, format, args);
    // A message that does not fit drops the whole line instead of cutting it. For a 100-byte
    // buffer and a 30-byte header, room is 68, the message can be at most 67 characters, so end is
    // at most 97, CR LF go to 97 and 98, and the zero to 99.
    if (n < 0 || static_cast<size_t>(n) >= room)
        return LOG_ERR_FORMAT;
    const size_t end = static_cast<size_t>(head) + static_cast<size_t>(n);
    buf[end] = '\r';
    buf[end + 1] = '\n';
    buf[end + 2] = '\0';
    // The length counts the terminating zero, which Output leaves out.
    return QueueRecord(buf, static_cast<uint32_t>(end + 3));
}

int LogModule::QueueRecord(const char* line, uint32_t len)
{
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        // Checked again under the lock because StopWriter may have cleared started_ after WriteV
        // looked. A full ring drops the line.
        if (!started_.load())
            return LOG_ERR_CLOSED;
        if (!ring_.Push(line, len))
            return LOG_ERR_RING_FULL;
    }
    // Notified after the lock is released, so the writer can take the lock at once.
    queueCond_.notify_one();
    return LOG_OK;
}

void* LogModule::WriterEntry(void* self)
{
    static_cast<LogModule*>(self)->WriterLoop();
    return nullptr;
}

int LogModule::StartWriter()
{
    // Serializes start and stop. When two first lines race, the second caller finds started_ set
    // and returns LOG_OK.
    std::lock_guard<std::mutex> writer(writerLock_);
    if (started_.load())
        return LOG_OK;
    if (closed_.load())
        return LOG_ERR_CLOSED;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        // The buffer lives only while a writer runs. It is freed on stop and when the thread
        // cannot be created.
        if (!ring_.Allocate())
            return LOG_ERR_CREATE;
        // Cleared so that a new writer does not exit at once on the previous stop request.
        stopRequest_ = false;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Never below PTHREAD_STACK_MIN, which pthread_attr_setstacksize would refuse.
    pthread_attr_setstacksize(&attr, std::max<size_t>(kWriterStack, PTHREAD_STACK_MIN));
    const int rc = pthread_create(&writer_, &attr, &LogModule::WriterEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::lock_guard<std::mutex> guard(queueLock_);
        ring_.Release();
        return LOG_ERR_CREATE;
    }
    // Set before started_, so that any StopWriter that follows knows there is a thread to join.
    writerRunning_ = true;

    char header[64];
    const int n = std::snprintf(header, sizeof header, "SDK V%d.%d.%d.%d\n", static_cast<int>(versionWord_ >> 24),
                                static_cast<int>((versionWord_ >> 16) & 0xFF), static_cast<int>((versionWord_ >> 8) & 0xFF),
                                static_cast<int>(versionWord_ & 0xFF));
    {
        // The header goes in before any other thread can see the writer
        // started, so it is always the first line of a run.
        std::lock_guard<std::mutex> guard(queueLock_);
        started_.store(true);
        ring_.Push(header, static_cast<uint32_t>(n + 1));
    }
    queueCond_.notify_one();
    return LOG_OK;
}

void LogModule::StopWriter()
{
    std::lock_guard<std::mutex> writer(writerLock_);
    // No thread means nothing was queued and there is nothing to release.
    if (!writerRunning_)
        return;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        // Under queueLock_, so that every later QueueRecord sees the stop and refuses its line.
        started_.store(false);
        stopRequest_ = true;
    }
    queueCond_.notify_all();
    // The writer ends once every queued line is out.
    pthread_join(writer_, nullptr);
    writerRunning_ = false;
    // After the join, so that no Output call is still writing to the file while it closes. The
    // file has to be enabled again afterwards.
    file_.Disable();
    fileOn_.store(false);
    std::lock_guard<std::mutex> guard(queueLock_);
    ring_.Release();
}

void LogModule::WriterLoop()
{
    for (;;) {
        const char* text = nullptr;
        uint32_t len = 0;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            queueCond_.wait(guard, [this] { return !ring_.Empty() || stopRequest_; });
            // The wait also ends on a stop request while lines are still queued; Front then still
            // returns a line. Only when the ring is empty during a stop does the loop end.
            if (!ring_.Front(&text, &len))
                break;
        }
        // The line stays in the ring while it is written out: its bytes are
        // only given back afterwards, so no new line can overwrite them.
        Output(text, len);
        std::lock_guard<std::mutex> guard(queueLock_);
        ring_.Pop();
    }
}

void LogModule::Output(const char* text, uint32_t len)
{
    // len counts the zero byte, so a line of length 1 outputs nothing.
    const size_t n = len ? len - 1 : 0;  // without the terminating zero
    if (stdoutOn_.load()) {
        if (stdoutSink_) {
            stdoutSink_(text, n);
        } else {
            std::fwrite(text, 1, n, stdout);
            std::fflush(stdout);
        }
    }
    if (debuggerOn_.load()) {
        if (debuggerSink_)
            debuggerSink_(text, n);
        else
            std::fwrite(text, 1, n, stderr);
    }
    // When the working file cannot be created, that line is lost and CLogFile tries again on the
    // next one.
    if (fileOn_.load())
        file_.Write(text, n);
}

int LogModule::EnableOutput(int kind, const char* directory, uint32_t sizeLimit, int cyclic)
{
    // Switching an output on does not start the writer; the first accepted line does.
    switch (kind) {
    case LOG_OUTPUT_STDOUT:
        stdoutOn_.store(true);
        return LOG_OK;
    case LOG_OUTPUT_DEBUGGER:
        debuggerOn_.store(true);
        return LOG_OK;
    case LOG_OUTPUT_FILE: {
        const int rc = file_.Enable(directory, sizeLimit, cyclic);
        // The file output counts as on only after CLogFile succeeded; its error code, such as -6,
        // is passed back.
        if (rc == 0)
            fileOn_.store(true);
        return rc;
    }
    default:
        return LOG_ERR_PARAM;
    }
}

int LogModule::DisableOutput(int kind)
{
    if (kind != LOG_OUTPUT_STDOUT && kind != LOG_OUTPUT_DEBUGGER && kind != LOG_OUTPUT_FILE)
        return LOG_ERR_PARAM;
    // When this is the last output, the writer is stopped first, so the
    // lines already queued still reach it instead of being dropped; the
    // SDK's release switches its outputs off one by one this way.
    bool othersOn = false;
    for (int other = LOG_OUTPUT_STDOUT; other <= LOG_OUTPUT_FILE; ++other)
        if (other != kind && IsOutputOn(other))
            othersOn = true;
    if (!othersOn)
        StopWriter();

    switch (kind) {
    case LOG_OUTPUT_STDOUT:
        stdoutOn_.store(false);
        break;
    case LOG_OUTPUT_DEBUGGER:
        debuggerOn_.store(false);
        break;
    // Any other kind was refused above, so this is the file output.
    default:
        fileOn_.store(false);
        file_.Disable();
        break;
    }
    // A line written meanwhile may have started the writer again.
    if (!AnyOutputOn())
        StopWriter();
    return LOG_OK;
}

void LogModule::Reopen()
{
    // Only lifts the Close barrier; the writer starts again with the next line.
    closed_.store(false);
}

void LogModule::Close()
{
    // Set before the stop, so that a line written meanwhile cannot start the writer again.
    closed_.store(true);
    StopWriter();
}

LogModule& GetLogModule()
{
    // Made on the heap and never deleted, so no exit-time destructor runs.
    static LogModule* module = new LogModule();
    return *module;
}

int WriteLog(int level, const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int rc = GetLogModule().WriteV(level, file, line, format, args);
    va_end(args);
    return rc;
}

void SetLogLevel(int level)
{
    GetLogModule().SetLevel(level);
}

int EnableLogOutput(int kind, const char* directory, uint32_t sizeLimit, int cyclic)
{
    return GetLogModule().EnableOutput(kind, directory, sizeLimit, cyclic);
}

int DisableLogOutput(int kind)
{
    return GetLogModule().DisableOutput(kind);
}

void LogReopen()
{
    GetLogModule().Reopen();
}

void LogClose()
{
    GetLogModule().Close();
}

// The runtime's log switch (LUX_SetLogOutput) sits below this module; hand it
// our entry points once, when the library is loaded.
namespace {

// Runs while this unit's statics are initialized. backend is static, so the pointer handed over
// stays valid.
const bool kLogBackendRegistered = [] {
    static const LUX_LOG_BACKEND backend{LogReopen, LogClose, EnableLogOutput, DisableLogOutput, SetLogLevel};
    LuxSetLogBackend(&backend);
    return true;
}();

} // namespace
