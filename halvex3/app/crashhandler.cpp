#include "app/crashhandler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <halvex/privatefiles.h>

namespace halvex3 {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

std::atomic<int> g_inHandler{0};

// A thread's own alternate signal stack: without one, a stack overflow leaves
// the kernel no room to run the handler and the thread dies without a
// report. A thread that already has one (a sanitizer's, or its own code's)
// keeps it. At thread exit the stack is taken down again, but only when it
// is still the thread's stack and not in use.
class ThreadCrashStack {
public:
    ThreadCrashStack() = default;
    ThreadCrashStack(const ThreadCrashStack&) = delete;
    ThreadCrashStack& operator=(const ThreadCrashStack&) = delete;

    void Install()
    {
        if (m_mem)
            return;
        stack_t current;
        std::memset(&current, 0, sizeof current);
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mem == MAP_FAILED)
            return;
        stack_t ss;
        std::memset(&ss, 0, sizeof ss);
        ss.ss_sp = mem;
        ss.ss_size = size;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(mem, size);
            return;
        }
        m_mem = mem;
        m_size = size;
    }

    ~ThreadCrashStack()
    {
        if (!m_mem)
            return;
        stack_t current;
        std::memset(&current, 0, sizeof current);
        if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != m_mem || (current.ss_flags & SS_ONSTACK))
            return;  // replaced by someone else, who may still use it: left alone
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0)
            munmap(m_mem, m_size);
    }

private:
    void* m_mem = nullptr;
    size_t m_size = 0;
};

thread_local ThreadCrashStack t_crashStack;

using ThreadStart = void* (*)(void*);
using CreateThreadFn = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);

struct StartRecord {
    ThreadStart start;
    void* arg;
};

void* StartWithCrashStack(void* p)
{
    const StartRecord rec = *static_cast<StartRecord*>(p);
    std::free(p);
    t_crashStack.Install();
    return rec.start(rec.arg);
}

CreateThreadFn NextCreateThread()
{
    // A sanitizer runtime linked into the executable (clang's static one)
    // defines its thread start in this same object, so RTLD_NEXT would skip
    // it and the sanitizer would never learn of the thread: take its entry
    // by name first. A shared runtime (gcc's) comes before the C library and
    // is what RTLD_NEXT finds.
    static const CreateThreadFn next = [] {
        void* f = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
        if (!f)
            f = dlsym(RTLD_NEXT, "pthread_create");
        return reinterpret_cast<CreateThreadFn>(f);
    }();
    return next;
}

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
    if (g_inHandler.exchange(1) != 0) {
        // A fault while the report is written: no second report.
        Restore(sig);
        raise(sig);
        return;
    }
    // An older report may have had other modes: it is limited to its owner,
    // unless the name is a link, whose target keeps its mode.
    const int fd = halvex::OpenPrivateFile(kCrashReportName, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd >= 0) {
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

    // Threads started from now on get theirs as they start.
    NextCreateThread();
    t_crashStack.Install();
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

// Every thread of the process is started here (the program's own threads,
// Qt's, and those of the libraries it loads), so each gets its crash stack
// before its own code runs. The start goes on to the next definition (the C
// library's, or a sanitizer's in front of it).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept
{
    const halvex3::CreateThreadFn next = halvex3::NextCreateThread();
    if (!next)
        return EAGAIN;
    auto* rec = static_cast<halvex3::StartRecord*>(std::malloc(sizeof(halvex3::StartRecord)));
    if (!rec)
        return next(thread, attr, start, arg);  // no crash stack, but the thread still starts
    rec->start = start;
    rec->arg = arg;
    const int r = next(thread, attr, &halvex3::StartWithCrashStack, rec);
    if (r != 0)
        std::free(rec);
    return r;
}
