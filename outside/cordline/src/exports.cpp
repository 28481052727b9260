// The nine entries of libCordline.so: a table of up to 512 sessions, the
// per-thread last error and the log sink.
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>

#include "Cordline.h"
#include "session.h"

namespace {

constexpr int kMaxSessions = 512;

struct Library {
    std::mutex mutex;
    bool initialised = false;
    std::array<std::shared_ptr<cordline::Session>, kMaxSessions> sessions;
    int nextSlot = 0;
    cordline::LocalBinding binding;
    std::atomic<CorvakWriteLogFun> log{nullptr};
};

Library& Lib()
{
    static Library library;
    return library;
}

thread_local int t_lastError = 0;

int Fail(int error)
{
    t_lastError = error;
    return -1;
}

void WriteLog(int level, const std::string& text)
{
    if (CorvakWriteLogFun fun = Lib().log.load())
        fun(level, text.c_str());
}

std::shared_ptr<cordline::Session> Find(int session)
{
    if (session < 0 || session >= kMaxSessions)
        return nullptr;
    std::lock_guard<std::mutex> lock(Lib().mutex);
    return Lib().sessions[size_t(session)];
}

} // namespace

extern "C" {

void Corvak_SetWriteLogFun(CorvakWriteLogFun fun)
{
    Lib().log.store(fun);
}

int Corvak_InitLib(void)
{
    std::lock_guard<std::mutex> lock(Lib().mutex);
    Lib().initialised = true;
    t_lastError = 0;
    return 0;
}

int Corvak_FiniLib(void)
{
    std::array<std::shared_ptr<cordline::Session>, kMaxSessions> sessions;
    {
        std::lock_guard<std::mutex> lock(Lib().mutex);
        sessions.swap(Lib().sessions);
        Lib().initialised = false;
        Lib().binding = {};
    }
    for (auto& s : sessions) {
        if (s) {
            int error = 0;
            s->Stop(&error);
        }
    }
    t_lastError = 0;
    return 0;
}

int Corvak_SetLocalIP(const void* address, int family)
{
    std::lock_guard<std::mutex> lock(Lib().mutex);
    if (family == 2) {
        const char* text = static_cast<const char*>(address);
        if (!text || !*text || std::strcmp(text, "0.0.0.0") == 0) {
            Lib().binding.ipv4.clear();
            return 0;
        }
        in_addr a{};
        if (std::strlen(text) > 15 || inet_pton(AF_INET, text, &a) != 1)
            return Fail(CORVAK_ERR_PARAMETER);
        Lib().binding.ipv4 = text;
        return 0;
    }
    if (family == 23) {
        in6_addr a{};
        if (address)
            std::memcpy(&a, address, sizeof a);
        Lib().binding.haveIpv6 = !IN6_IS_ADDR_UNSPECIFIED(&a);
        Lib().binding.ipv6 = a;
        return 0;
    }
    return Fail(CORVAK_ERR_PARAMETER);
}

int Corvak_CreateSessionEx(CorvakMessageCallBack message, CorvakDataCallBack data, void* reserved)
{
    (void)reserved;
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (!lib.initialised)
        return Fail(CORVAK_ERR_NOT_INITIALISED);
    if (!message || !data)
        return Fail(CORVAK_ERR_PARAMETER);
    // Round robin, so a number just given back is not handed out again at once.
    for (int probe = 0; probe < kMaxSessions; ++probe) {
        const int slot = (lib.nextSlot + probe) % kMaxSessions;
        if (!lib.sessions[size_t(slot)]) {
            try {
                lib.sessions[size_t(slot)] = std::make_shared<cordline::Session>(slot, message, data, WriteLog);
            } catch (...) {
                return Fail(CORVAK_ERR_RESOURCE);
            }
            lib.nextSlot = (slot + 1) % kMaxSessions;
            t_lastError = 0;
            return slot;
        }
    }
    return Fail(CORVAK_ERR_RESOURCE);
}

int Corvak_Start(int session, const char* url, const char* userAgent, int transport, const char* credentials)
{
    auto s = Find(session);
    if (!s || !url)
        return Fail(CORVAK_ERR_PARAMETER);
    cordline::LocalBinding binding;
    {
        std::lock_guard<std::mutex> lock(Lib().mutex);
        binding = Lib().binding;
    }
    int error = 0;
    const int rc = s->Start(url, userAgent ? userAgent : "", transport, credentials ? credentials : "", binding, &error);
    t_lastError = error;
    return rc;
}

int Corvak_Stop(int session)
{
    auto s = Find(session);
    if (!s)
        return Fail(CORVAK_ERR_PARAMETER);
    int error = 0;
    const int rc = s->Stop(&error);
    t_lastError = error;
    return rc;
}

int Corvak_DestroySession(int session)
{
    std::shared_ptr<cordline::Session> s;
    if (session >= 0 && session < kMaxSessions) {
        std::lock_guard<std::mutex> lock(Lib().mutex);
        s.swap(Lib().sessions[size_t(session)]);
    }
    if (!s)
        return Fail(CORVAK_ERR_PARAMETER);
    int error = 0;
    s->Stop(&error);
    t_lastError = 0;
    return 0;
}

int Corvak_GetLastErrorByTls(void)
{
    return t_lastError;
}

} // extern "C"
