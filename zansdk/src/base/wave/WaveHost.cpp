/*
 * Keeps the host's last-error and log callbacks in atomics so any thread may report through them.
 * WaveSetHost replaces both at once, and null clears them. While a callback is unset, its reports
 * are dropped.
 */
#include "wave/WaveHost.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "wave/Wave.h"

namespace {

std::atomic<void (*)(uint32_t)> g_setLastError{nullptr};
std::atomic<void (*)(int, const char*, int, const char*)> g_log{nullptr};

} // namespace

void WaveSetHost(const WAVE_HOST* host)
{
    g_setLastError.store(host != nullptr ? host->setLastError : nullptr);
    g_log.store(host != nullptr ? host->log : nullptr);
}

void WaveReportError(uint32_t code)
{
    if (auto set = g_setLastError.load())
        set(code);
}

void WaveLog(int level, const char* sourceFile, int line, const char* format, ...)
{
    auto log = g_log.load();
    if (log == nullptr || format == nullptr)
        return;
    // Longer lines are cut to 1023 characters, and vsnprintf always ends the text with a
    // terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(level, sourceFile, line, text);
}
