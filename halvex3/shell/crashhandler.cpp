/*
 * Installs a handler for five fatal signals that writes a short report to kCrashReportName
 * (signal, fault address or sending process, thread, process id, backtrace), using only raw writes
 * and stack buffers, then restores the default action and raises the signal again so the process
 * ends as it otherwise would. InstallCrashHandler warms the unwinder and sets up an alternate
 * stack before registering OnFatalSignal.
 */
#include "shell/crashhandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace halvex3 {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

// Set on the first entry into the handler and never cleared, so a process writes at most one
// report.
std::atomic<int> g_inHandler{0};
void* g_altStack = nullptr;

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void Put(int fd, const char* text)
{
    // Loops because write may take fewer bytes than asked; an error or zero-byte write abandons
    // the rest of the text.
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// Decimal or hexadecimal digits into `buf` without the C library's formatting.
const char* Number(uint64_t value, unsigned base, char* buf, size_t size)
{
    // Digits fill the buffer from its end backwards and the return value points at the first one;
    // for example 255 in base 16 writes 'f' then 'f' and returns "ff".
    char* p = buf + size - 1;
    *p = '\0';
    do {
        const unsigned digit = unsigned(value % base);
        *--p = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && p > buf);
    return p;
}

void Restore(int sig)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

void OnFatalSignal(int sig, siginfo_t* info, void*)
{
    // The exchange makes the check and the marking one step, so a fault on another thread also
    // skips the report.
    if (g_inHandler.exchange(1) != 0) {
        // A fault while the report is written: no second report.
        Restore(sig);
        raise(sig);
        return;
    }
    const int fd = open(kCrashReportName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);  // an older report may have had other modes
        char buf[32];
        Put(fd, "Signal: ");
        Put(fd, SignalName(sig));
        Put(fd, " (");
        Put(fd, Number(uint64_t(sig), 10, buf, sizeof buf));
        if (info && info->si_code <= 0) {
            // Sent by a process (kill, abort): there is no fault address.
            Put(fd, ")\nSent by process: ");
            Put(fd, Number(uint64_t(info->si_pid), 10, buf, sizeof buf));
        } else {
            Put(fd, ")\nAddress: 0x");
            Put(fd, Number(uint64_t(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr)), 16, buf, sizeof buf));
        }
        Put(fd, "\nThread: ");
        Put(fd, Number(uint64_t(syscall(SYS_gettid)), 10, buf, sizeof buf));
        Put(fd, "\nProcess: ");
        Put(fd, Number(uint64_t(getpid()), 10, buf, sizeof buf));
        Put(fd, "\nBacktrace:\n");
        void* frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    // Without restoring SIG_DFL first, the raised signal would land back in this handler instead
    // of ending the process.
    Restore(sig);
    raise(sig);
}

} // namespace

void InstallCrashHandler()
{
    // backtrace loads its unwinder on first use; do that now, not inside the
    // handler.
    void* warm[2];
    backtrace(warm, 2);

    if (!g_altStack) {
        // The handler runs on this stack, so it still works when the fault came from exhausting
        // the thread's own stack.
        const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        g_altStack = std::malloc(size);
        if (g_altStack) {
            stack_t ss;
            std::memset(&ss, 0, sizeof ss);
            ss.ss_sp = g_altStack;
            ss.ss_size = size;
            sigaltstack(&ss, nullptr);
        }
    }
    for (int sig : kSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = &OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(sig, &sa, nullptr);
    }
}

} // namespace halvex3
