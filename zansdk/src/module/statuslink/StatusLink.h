// What the request modules (mail test, backup, expand, fast configuration,
// network flow) share: one request on a link of its own, then the device's
// status frames on that link until an end status, a failed link or the
// caller's stop. The transfer modules (inquest, picture and audio) use the
// link helpers below as well.
//
// A status frame is delivered by the link as [BE u32 length][payload]; the
// status is the payload's first word. Frames shorter than a module's minimum
// are taken as a broken link, never read past their end.
//
// Stop order of a session: mark it stopping (no exception reports from
// then on), stop the link (its callback is switched off and its socket
// closed), post the semaphore and join the wait thread, which closes the
// link and with it joins the receive thread; only then is anything freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "link/CommandInterface.h"
#include "lux.h"
#include "ByteOrder.h"

inline constexpr uint32_t kRequestLinkTimeoutLan = 5000;
inline constexpr uint32_t kRequestLinkTimeoutWan = 15000;
inline constexpr uint32_t kRequestThreadStack = 256 * 1024;
inline constexpr uint32_t kRequestClientVersion = 0x04012E05;
// The device refused what was asked (fast configuration statuses 400-600).
inline constexpr uint32_t kErrDeviceRefused = 33;

// Test hook: the receive time-out the request and transfer links actually
// use (ms; 0 restores the nominal 5000/15000). The number of time-outs a
// session tolerates is still worked out from the nominal value, so a short
// time-out only makes the same rule run faster.
void SetRequestLinkRecvTimeout(uint32_t ms);
// The nominal receive time-out of the network environment (LAN 5000, WAN 15000).
uint32_t RequestLinkNominalTimeout();
// The time-out the links are given: the hook's value, else `nominal`.
uint32_t RequestLinkRecvTimeout(uint32_t nominal);
// Consecutive time-outs tolerated: the global link time-out / nominal (at least 1).
uint32_t RequestLinkTimeoutLimit(uint32_t nominal);

uint32_t RequestLastError();
void RequestSetError(uint32_t code);

inline uint32_t ReadBe32(const void* p) { return byteorder::GetBe32(static_cast<const uint8_t*>(p)); }
inline void WriteBe32(void* p, uint32_t v) { byteorder::PutBe32(static_cast<uint8_t*>(p), v); }

// Opens a link for `command` to the user's device with `callback`, sends the
// request and waits for its reply. A reply status of 30 re-logs the user on
// and tries again (at most three times). 0 with the link id, or -1 with the
// last error set and the link closed; `replyStatus` gets the last reply
// status, `reply` (optional) the reply body, cut to its size.
// `recvTimeoutMs` (0: the link's built-in five seconds) is given to every
// link opened here before anything is sent or received on it, so a session
// that opens its link again gets the same time-out each time.
struct RequestLinkOpen {
    int userId = -1;
    uint32_t command = 0;
    const void* body = nullptr;
    uint32_t bodyLength = 0;
    RecvDataCallBack callback = nullptr;
    void* user = nullptr;
    int attachSocket = -1;        // a connection the device opened: nothing is sent
    uint32_t recvTimeoutMs = 0;
    uint8_t* reply = nullptr;
    uint32_t replySize = 0;
    uint32_t replyStatus = 0;     // out
    uint32_t replyLength = 0;     // out
};
int OpenRequestLink(RequestLinkOpen* open, int* linkId);

// The mechanics of one request session; the module's session derives from
// it and from CBaseSession.
class CStatusLinkSession {
public:
    CStatusLinkSession(int moduleId, const char* name, uint32_t exception, uint32_t minimumFrame);
    virtual ~CStatusLinkSession();
    CStatusLinkSession(const CStatusLinkSession&) = delete;
    CStatusLinkSession& operator=(const CStatusLinkSession&) = delete;

    // Semaphore and a body buffer of `bodyCapacity` bytes; -1 with 41.
    int InitLink(int index, uint32_t bodyCapacity);
    // Wait thread, link, request; 0 or -1 with the last error set.
    int StartLink(int userId, uint32_t command, uint32_t bodyLength);
    int StopLink();
    int FiniLink();

    int StatusValue() const { return m_status.load(); }
    int Index() const { return m_index; }
    int LinkId() const { return m_linkId.load(); }

protected:
    // One frame of at least the minimum length; true when it ends the link.
    virtual bool OnStatusFrame(const uint8_t* frame, uint32_t length) = 0;
    // The link failed (an error, a short frame or too many time-outs).
    // Returns the callback's result; the default ends the link with
    // status 400 and reports the module's exception, if it has one.
    virtual int OnLinkFailure(uint32_t error);
    // Whether a time-out at the limit counts as a failure (always, here).
    void PostEnd();
    void Report(uint32_t exception);
    bool Stopping() const { return m_stopping.load() != 0; }
    uint8_t* Body() { return m_body.data(); }
    uint32_t BodyCapacity() const { return uint32_t(m_body.size()); }

    const int m_moduleId;
    const char* const m_name;
    const uint32_t m_exception;
    const uint32_t m_minimumFrame;
    int m_index = -1;
    int m_userId = -1;
    uint32_t m_command = 0;
    std::atomic<int> m_status{0};

private:
    static int OnData(void* self, char* data, uint32_t length, uint32_t error);
    static uint32_t WaitEntry(void* self);
    void CloseLink();

    LUX_THREAD_T m_waitThread = nullptr;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    LUX_SEM_T m_sem{};
    bool m_semCreated = false;
    uint32_t m_limit = 6;
    std::atomic<uint32_t> m_timeouts{0};
    std::atomic<int> m_stopping{0};
    std::atomic<int> m_failed{0};
    bool m_counted = false;
    uint32_t m_bodyLength = 0;
    std::vector<uint8_t> m_body;
};
