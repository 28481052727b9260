/*
 * Formats each log line into a 512-byte stack buffer, truncating longer text. The line then goes
 * to the installed sink or, with no sink, to stderr when debugging is switched on. The sink
 * pointer is atomic, so it can be swapped while other threads log.
 */
#include "RtpLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<RtpLogSink> g_sink{nullptr};

bool DebugSwitchedOn()
{
    // The environment is read once, the first time a line goes out without a sink; later changes
    // to the variable are ignored.
    static const bool on = [] {
        const char* v = std::getenv("ZINSDK_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

void Emit(int channel, const char* format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    if (RtpLogSink sink = g_sink.load(std::memory_order_acquire)) {
        sink(channel, line);
        return;
    }
    if (DebugSwitchedOn())
        std::fputs(line, stderr);
}

} // namespace

void SetRtpLogSink(RtpLogSink sink)
{
    g_sink.store(sink, std::memory_order_release);
}

void RtpLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(RTP_LOG_STREAM, format, args);
    va_end(args);
}

void PoolLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(RTP_LOG_POOL, format, args);
    va_end(args);
}
