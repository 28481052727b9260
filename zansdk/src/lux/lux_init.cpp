#include "lux_init.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct InitStep {
    int order;
    LuxInitFn init;
    LuxFiniFn fini;
};

// Everything here is reached from static initialisers of other units too,
// so it lives in a function-local static. Like every table of the library,
// it is never destroyed: a thread that outlives the library's release may
// still reach it while the process exits.
struct RuntimeState {
    std::mutex lock;
    int count = 0;
    int ex = 0;
    std::vector<InitStep> steps; // sorted by order
};

RuntimeState& State()
{
    static RuntimeState& s = *new RuntimeState();
    return s;
}

void UndoSteps(RuntimeState& s, size_t done)
{
    while (done > 0) {
        --done;
        if (s.steps[done].fini)
            s.steps[done].fini(s.ex);
    }
}

int InitCounted(int ex)
{
    RuntimeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.count == 0) {
        s.ex = ex;
        // Sockets need no start-up here; the registered steps prepare the
        // tables of the other runtime modules.
        for (size_t i = 0; i < s.steps.size(); ++i) {
            if (s.steps[i].init && s.steps[i].init(ex) != LUX_OK) {
                UndoSteps(s, i);
                return LUX_ERROR;
            }
        }
    }
    ++s.count;
    return LUX_OK;
}

struct LogState {
    std::mutex lock;
    LUX_LOG_BACKEND backend{};
    bool haveBackend = false;
    uint32_t lastFlags = 0;
    std::string lastDirectory;
    bool haveDirectory = false;
};

LogState& Log()
{
    static LogState& s = *new LogState();
    return s;
}

void ApplyLogOutput(const LUX_LOG_BACKEND& b, uint32_t flags, const char* directory)
{
    if (flags != 0) {
        if (b.reopen)
            b.reopen();
        if ((flags & LUX_LOG_OUTPUT_DEBUGGER) && b.enableOutput)
            b.enableOutput(1, nullptr, 0, 1);
        // Time-stamped archive names, default size.
        if ((flags & LUX_LOG_OUTPUT_FILE) && b.enableOutput)
            b.enableOutput(2, directory, 0, 0);
        if (b.setLevel)
            b.setLevel(3);
    } else {
        if (b.disableOutput) {
            b.disableOutput(1);
            b.disableOutput(2);
        }
        if (b.close)
            b.close();
    }
}

} // namespace

int LuxRegisterInitStep(int order, LuxInitFn init, LuxFiniFn fini)
{
    RuntimeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.steps.size() >= 64)
        return LUX_ERROR;
    if (s.count > 0 && init && init(s.ex) != LUX_OK)
        return LUX_ERROR;
    InitStep step{order, init, fini};
    auto pos = std::upper_bound(s.steps.begin(), s.steps.end(), order,
                                [](int o, const InitStep& st) { return o < st.order; });
    s.steps.insert(pos, step);
    return LUX_OK;
}

int LUX_Init()
{
    return InitCounted(0);
}

int LUX_InitEx()
{
    return InitCounted(1);
}

void LUX_Fini()
{
    RuntimeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.count <= 0)
        return; // a release without a start is ignored rather than counted below zero
    if (--s.count == 0) {
        LUX_SetLogOutput(0, nullptr);
        UndoSteps(s, s.steps.size());
    }
}

void LUX_FiniEx()
{
    LUX_Fini();
}

uint32_t LUX_GetVersion()
{
    return LUX_VERSION;
}

// The debugger output is quiet until the log switch turns it on: a library
// must not write into the terminal of whatever program loads it.
static std::atomic<bool> g_debugOutputOn{false};

int LUX_SetLogOutput(uint32_t flags, const char* directory)
{
    LogState& l = Log();
    std::lock_guard<std::mutex> g(l.lock);
    l.lastFlags = flags;
    g_debugOutputOn.store((flags & LUX_LOG_OUTPUT_DEBUGGER) != 0, std::memory_order_relaxed);
    l.haveDirectory = directory != nullptr;
    l.lastDirectory = directory ? directory : "";
    if (l.haveBackend)
        ApplyLogOutput(l.backend, flags, directory);
    return LUX_OK;
}

void LuxSetLogBackend(const LUX_LOG_BACKEND* backend)
{
    LogState& l = Log();
    std::lock_guard<std::mutex> g(l.lock);
    l.haveBackend = backend != nullptr;
    l.backend = backend ? *backend : LUX_LOG_BACKEND{};
    if (l.haveBackend && l.lastFlags != 0)
        ApplyLogOutput(l.backend, l.lastFlags, l.haveDirectory ? l.lastDirectory.c_str() : nullptr);
}

void LUX_OutputDebugString(const char* format, ...)
{
    if (!format || !g_debugOutputOn.load(std::memory_order_relaxed))
        return;
    char line[5118 + 2];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, 5118 + 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = std::min<size_t>(static_cast<size_t>(n), 5118);
    line[len++] = '\n';
    // One write per line so that lines of different threads do not mix.
    const char* p = line;
    while (len > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, len);
        if (w <= 0)
            break;
        p += w;
        len -= static_cast<size_t>(w);
    }
}
