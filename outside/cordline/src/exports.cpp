// The entries of libCordline.so: a table of up to 512 sessions, the
// per-thread last error, the log sink and the play controls.
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>

#include "Cordline.h"
#include "halvex/export_guard.h"
#include "session.h"

namespace {

// Session numbers are indices into this table, 0..511.
constexpr int kMaxSessions = 512;

// Process-wide state behind every entry. The mutex guards the table, the flag, nextSlot and the
// binding. log is atomic, so WriteLog reads it without taking the mutex.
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
    // A function-local static, built on first use by any entry.
    static Library library;
    return library;
}

// Per thread: an error set on one thread is never seen by Corvak_GetLastErrorByTls on another.
thread_local int t_lastError = 0;

// Records the error for the calling thread and returns the -1 that failing entries return.
int Fail(int error)
{
    t_lastError = error;
    return -1;
}

// Handed to each session. With no sink set, the text is dropped.
void WriteLog(int level, const std::string& text)
{
    if (CorvakWriteLogFun fun = Lib().log.load())
        fun(level, text.c_str());
}

// Out-of-range numbers and empty slots give null. Otherwise it returns a shared_ptr copied under
// the lock, so the session stays alive for the caller even if Corvak_DestroySession empties its
// slot meanwhile.
std::shared_ptr<cordline::Session> Find(int session)
{
    if (session < 0 || session >= kMaxSessions)
        return nullptr;
    std::lock_guard<std::mutex> lock(Lib().mutex);
    return Lib().sessions[size_t(session)];
}

int StartSession(int session, const char* url, const char* userAgent, int transport, const char* credentials,
                 bool play)
{
    auto s = Find(session);
    if (!s || !url)
        return Fail(CORVAK_ERR_PARAMETER);
    // The binding is copied under the lock, and Start then runs without it, so a long exchange
    // does not hold up other entries.
    cordline::LocalBinding binding;
    {
        std::lock_guard<std::mutex> lock(Lib().mutex);
        binding = Lib().binding;
    }
    int error = 0;
    // Null user agent and credentials become empty text. play is false for Corvak_StartEx, which
    // stops before PLAY.
    const int rc = s->Start(url, userAgent ? userAgent : "", transport, credentials ? credentials : "", binding,
                            play, &error);
    // Set on success too, so the thread's last error always reflects this start.
    t_lastError = error;
    return rc;
}

int Control(int session, const char* method, const std::string& headers, int phase)
{
    auto s = Find(session);
    if (!s)
        return Fail(CORVAK_ERR_PARAMETER);
    int error = 0;
    // phase picks the error-code family: 430 for PLAY and 450 for PAUSE, giving 100430..100436 or
    // 100450..100456.
    const int rc = s->Control(method, headers, phase, &error);
    t_lastError = error;
    return rc;
}

// The PLAY headers; false (error 1) for an unusable range or speed.
bool PlayHeaders(const std::shared_ptr<cordline::Session>& s, const char* start, const char* end, bool rangeGiven,
                 float speed, bool scaleGiven, std::string* headers)
{
    headers->clear();
    const bool haveStart = start && *start;
    const bool haveEnd = end && *end;
    // A range is sent when a start or an end is given, and on the first play even with neither.
    // Later plays with neither leave it out, so play continues from the pause.
    if (rangeGiven && (haveStart || haveEnd || !s->EverPlayed())) {
        std::string range;
        // A missing start is filled in: "0" when only an end is given, "0.000" when neither is.
        // For example, end "30" alone is sent with start "0".
        if (!cordline::RangeHeader(haveStart ? start : (haveEnd ? "0" : "0.000"), haveEnd ? end : nullptr, &range))
            return false;
        *headers += range;
    }
    // A speed that ScaleText refuses fails the whole request with error 1 before anything is sent.
    if (scaleGiven) {
        std::string scale;
        if (!cordline::ScaleText(speed, &scale))
            return false;
        *headers += "Scale: " + scale + "\r\n";
    }
    return true;
}

int Play(int session, const char* start, const char* end, bool rangeGiven, float speed, bool scaleGiven)
{
    auto s = Find(session);
    if (!s)
        return Fail(CORVAK_ERR_PARAMETER);
    std::string headers;
    if (!PlayHeaders(s, start, end, rangeGiven, speed, scaleGiven, &headers))
        return Fail(CORVAK_ERR_PARAMETER);
    return Control(session, "PLAY", headers, 430);
}

int SetPortRange(int minPort, int maxPort, bool tcp)
{
    // 0, 0 lifts the limit. Any other pair must lie in 1..65535 with min <= max.
    const bool clear = minPort == 0 && maxPort == 0;
    // UDP needs at least two ports, for RTP and RTCP: 5000, 5000 is refused for UDP but accepted
    // for TCP.
    if (!clear && (minPort < 1 || maxPort > 65535 || minPort > maxPort || (!tcp && maxPort - minPort < 1)))
        return Fail(CORVAK_ERR_PARAMETER);
    std::lock_guard<std::mutex> lock(Lib().mutex);
    (tcp ? Lib().binding.tcpPortMin : Lib().binding.udpPortMin) = minPort;
    (tcp ? Lib().binding.tcpPortMax : Lib().binding.udpPortMax) = maxPort;
    t_lastError = 0;
    return 0;
}

int ResetData(int session, CorvakDataCallBack data)
{
    auto s = Find(session);
    if (!s)
        return Fail(CORVAK_ERR_PARAMETER);
    // Only the callback is replaced; the session keeps running.
    s->SetDataCallback(data);
    t_lastError = 0;
    return 0;
}

} // namespace

extern "C" {

void Corvak_SetWriteLogFun(CorvakWriteLogFun fun)
{
    halvex::GuardExportVoid([&] {
        Lib().log.store(fun);
    });
}

int Corvak_InitLib(void)
{
    return halvex::GuardExport(-1, [&]() -> int {
        std::lock_guard<std::mutex> lock(Lib().mutex);
        // Only lets sessions be created again. Sessions dropped by an earlier FiniLib do not come
        // back.
        Lib().initialised = true;
        t_lastError = 0;
        return 0;
    });
}

int Corvak_FiniLib(void)
{
    return halvex::GuardExport(-1, [&]() -> int {
        std::array<std::shared_ptr<cordline::Session>, kMaxSessions> sessions;
        {
            std::lock_guard<std::mutex> lock(Lib().mutex);
            // The table is swapped out under the lock, so stopping runs without it. Entries called
            // meanwhile find empty slots and fail with error 1.
            sessions.swap(Lib().sessions);
            Lib().initialised = false;
            Lib().binding = {};
        }
        // Every session tears down at once, so the end takes one teardown limit, not one per session.
        for (auto& s : sessions)
            if (s)
                s->RequestStop();
        for (auto& s : sessions) {
            if (s) {
                int error = 0;
                // Stop results are ignored, so FiniLib reports 0 even when a teardown failed.
                s->Stop(&error);
            }
        }
        t_lastError = 0;
        return 0;
    });
}

int Corvak_SetLocalIP(const void* address, int family)
{
    return halvex::GuardExport(-1, [&]() -> int {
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
            // A null address leaves all 16 bytes zero, which counts as unspecified and clears the
            // IPv6 binding.
            if (address)
                std::memcpy(&a, address, sizeof a);
            Lib().binding.haveIpv6 = !IN6_IS_ADDR_UNSPECIFIED(&a);
            Lib().binding.ipv6 = a;
            return 0;
        }
        return Fail(CORVAK_ERR_PARAMETER);
    });
}

int Corvak_CreateSessionEx(CorvakMessageCallBack message, CorvakDataCallBack data, void* reserved)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)reserved;
        Library& lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Needs Corvak_InitLib since the last Corvak_FiniLib, and both callbacks must be non-null.
        if (!lib.initialised)
            return Fail(CORVAK_ERR_NOT_INITIALISED);
        if (!message || !data)
            return Fail(CORVAK_ERR_PARAMETER);
        // Round robin, so a number just given back is not handed out again at once.
        for (int probe = 0; probe < kMaxSessions; ++probe) {
            // For example, with nextSlot 510 and slot 510 taken, probe 1 finds 511 and nextSlot
            // becomes 0.
            const int slot = (lib.nextSlot + probe) % kMaxSessions;
            if (!lib.sessions[size_t(slot)]) {
                try {
                    lib.sessions[size_t(slot)] = std::make_shared<cordline::Session>(slot, message, data, WriteLog);
                } catch (...) {
                    // A failed construction leaves the slot empty and nextSlot unchanged.
                    return Fail(CORVAK_ERR_RESOURCE);
                }
                lib.nextSlot = (slot + 1) % kMaxSessions;
                t_lastError = 0;
                return slot;
            }
        }
        // Reached only when all 512 slots are taken.
        return Fail(CORVAK_ERR_RESOURCE);
    });
}

int Corvak_Start(int session, const char* url, const char* userAgent, int transport, const char* credentials)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return StartSession(session, url, userAgent, transport, credentials, true);
    });
}

int Corvak_StartEx(int session, const char* url, const char* userAgent, int transport, const char* credentials)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return StartSession(session, url, userAgent, transport, credentials, false);
    });
}

int Corvak_CreateSession(CorvakMessageCallBack message, CorvakDataCallBack data)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Corvak_CreateSessionEx(message, data, nullptr);
    });
}

int Corvak_PlayEx(int session, const char* rangeStart, const char* rangeEnd, float speed, int flags)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)flags;
        // Scale is sent only for a speed above 0. A speed of 0 or below sends the range alone.
        return Play(session, rangeStart, rangeEnd, true, speed, speed > 0.0f);
    });
}

int Corvak_PauseEx(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Control(session, "PAUSE", {}, 450);
    });
}

int Corvak_ResumeEx(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        // Neither header is sent: a PLAY with no range and no Scale.
        return Play(session, nullptr, nullptr, false, 0.0f, false);
    });
}

int Corvak_RandomPlayEx(int session, const char* rangeStart, const char* rangeEnd)
{
    return halvex::GuardExport(-1, [&]() -> int {
        // At least one end of the range must be non-empty, unlike Corvak_PlayEx.
        if (!(rangeStart && *rangeStart) && !(rangeEnd && *rangeEnd))
            return Fail(CORVAK_ERR_PARAMETER);
        return Play(session, rangeStart, rangeEnd, true, 0.0f, false);
    });
}

int Corvak_ChangeRateEx(int session, float speed)
{
    return halvex::GuardExport(-1, [&]() -> int {
        // Sends Scale and no range. ScaleText decides which speeds, 0 included, are usable.
        return Play(session, nullptr, nullptr, false, speed, true);
    });
}

int Corvak_Pause(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Corvak_PauseEx(session);
    });
}

int Corvak_Resume(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Corvak_ResumeEx(session);
    });
}

int Corvak_RandomPlay(int session, const char* rangeStart, const char* rangeEnd)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Corvak_RandomPlayEx(session, rangeStart, rangeEnd);
    });
}

int Corvak_ChangeRate(int session, float speed)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return Corvak_ChangeRateEx(session, speed);
    });
}

int Corvak_ResetDataCallBack(int session, CorvakDataCallBack data)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return ResetData(session, data);
    });
}

int Corvak_ResetDataCallBackEx(int session, CorvakDataCallBack data, void* reserved)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)reserved;
        return ResetData(session, data);
    });
}

int Corvak_SetTCPPortRange(int minPort, int maxPort)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return SetPortRange(minPort, maxPort, true);
    });
}

int Corvak_SetUDPPortRange(int minPort, int maxPort)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return SetPortRange(minPort, maxPort, false);
    });
}

int Corvak_SetUDPRetrans(int session, int enable)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)session;
        (void)enable;
        return Fail(CORVAK_ERR_NOT_SUPPORTED);
    });
}

int Corvak_PrivateTrans(int session, const void* data, int length)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)session;
        (void)data;
        (void)length;
        return Fail(CORVAK_ERR_NOT_SUPPORTED);
    });
}

int Corvak_GetLastError(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        (void)session;
        // The session is not looked up, so any number returns the thread's last error.
        return t_lastError;
    });
}

int Corvak_Stop(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        auto s = Find(session);
        if (!s)
            return Fail(CORVAK_ERR_PARAMETER);
        int error = 0;
        // The session stays in its slot after Stop. Only Corvak_DestroySession frees the number.
        const int rc = s->Stop(&error);
        t_lastError = error;
        return rc;
    });
}

int Corvak_DestroySession(int session)
{
    return halvex::GuardExport(-1, [&]() -> int {
        std::shared_ptr<cordline::Session> s;
        if (session >= 0 && session < kMaxSessions) {
            std::lock_guard<std::mutex> lock(Lib().mutex);
            // The slot is emptied under the lock first, so no other entry finds the session while
            // it stops, and the number can be handed out again.
            s.swap(Lib().sessions[size_t(session)]);
        }
        if (!s)
            return Fail(CORVAK_ERR_PARAMETER);
        int error = 0;
        s->Stop(&error);
        // The stop result is not reported, so destroying a known session always returns 0 with
        // error 0.
        t_lastError = 0;
        return 0;
    });
}

int Corvak_GetLastErrorByTls(void)
{
    return halvex::GuardExport(-1, [&]() -> int {
        return t_lastError;
    });
}

} // extern "C"
