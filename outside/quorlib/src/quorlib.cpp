// The library's entries: logins on a keep-alive link each, one further link
// per stream (live, playback, download, talk), configuration, PTZ and
// queries as request and reply on the login's link, LAN search over UDP.
#include "quorlib.h"

#include "link.h"
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvex/export_guard.h"

using namespace quorlib;

namespace {

// Keep-alive period and silence limit handed to each login's link when it starts; stream links are
// started with zero for both.
constexpr int kKeepAliveMs = 1000;
constexpr int kDeadMs = 4000;
// Limit for every request and reply made here except config and queries, which take the caller's
// timeout; also how long a stream frame waits for its open to be answered.
constexpr int kRequestTimeoutMs = 5000;
// Used only when QUORLIB_SEARCH_TARGETS is unset or empty, together with the local host.
constexpr uint16_t kDefaultSearchPort = 37020;
// Position reported to a download's position callback when writing fails, kept apart from
// unsigned(-1), which reports a normal end.
constexpr unsigned kDiskFull = unsigned(-2);

// Builds the value from four bytes, lowest first, so the result does not depend on the host's byte
// order; bytes 01 00 00 00 give 1.
int32_t GetLE32(const void* base, size_t offset)
{
    const auto* p = static_cast<const uint8_t*>(base) + offset;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

// Inverse of GetLE32: value 1 becomes bytes 01 00 00 00.
void PutLE32(void* base, size_t offset, int32_t value)
{
    auto* p = static_cast<uint8_t*>(base) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(uint32_t(value) >> (8 * i));
}

// One per login; the sessions map owns it through a shared_ptr, and the link's callbacks reach it
// by a raw pointer.
struct Session {
    int login = 0;
    std::string address;
    uint16_t port = 0;
    // Taken from the first four bytes of the login reply and put at the front of every stream open
    // made for this login.
    uint32_t token = 0;
    Link link;
    // Read and set only under the library lock, so the exception callback reports a lost link at
    // most once per session.
    bool lostReported = false;
};

// Chooses the handling in OnStreamMessage and is checked by FindStream and TakeStream, so an entry
// of one kind refuses a handle of another.
enum class StreamKind { Live, Playback, Download, Talk };

// One per open stream, on its own link; the streams map owns it once the device has accepted the
// open.
struct Stream {
    int handle = 0;
    StreamKind kind = StreamKind::Live;
    Link link;
    std::mutex callbackLock; // held while a callback of this stream runs
    QUOR_DATA_CB data = nullptr;
    void* dataUser = nullptr;
    QUOR_POS_CB pos = nullptr;
    QUOR_TALK_CB talk = nullptr;
    void* user = nullptr;
    // Length the device gave in its open reply; every reported position is clamped to it.
    unsigned total = 0;
    FILE* file = nullptr;  // unbuffered: a frame is on disk or the write failed
    // Point the file is cut back to when a frame cannot be written whole.
    long fileSize = 0;     // bytes of the whole frames written
    bool writeFailed = false;
    // Set by the first end message; frames and further ends after it are ignored.
    bool ended = false;
    // Frames wait until the opening call has taken the device's answer.
    std::condition_variable openCond;
    int openState = 0; // 0 pending, 1 open, -1 refused
};

// Process-wide state; every field is read and written under lock.
struct Library {
    std::mutex lock;
    bool initialised = false;
    int initCount = 0; // Quor_Init calls not yet given back
    QUOR_EXCEPTION_CB exception = nullptr;
    void* exceptionUser = nullptr;
    QUOR_ALARM_CB alarm = nullptr;
    void* alarmUser = nullptr;
    int connectTimeoutMs = 2000;
    // Logins and streams draw their handles from this one counter.
    int nextHandle = 1;
    std::map<int, std::shared_ptr<Session>> sessions;
    std::map<int, std::shared_ptr<Stream>> streams;

    // Callers hold lock. Once the counter is no longer positive it starts again at 1, so 0, which
    // every entry returns on failure, is not handed out as a handle.
    int NewHandle()
    {
        const int h = nextHandle++;
        if (nextHandle <= 0)
            nextHandle = 1;
        return h;
    }
};

// Never destroyed: a logout or a cleanup may still run on a thread of the
// caller's when the process exits, and must not meet a library state the
// exit already tore down.
Library& Lib()
{
    static Library& lib = *new Library();
    return lib;
}

// The returned shared_ptr keeps the session alive for the caller even if a logout removes it from
// the map meanwhile.
std::shared_ptr<Session> FindSession(int login)
{
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    const auto it = lib.sessions.find(login);
    return it == lib.sessions.end() ? nullptr : it->second;
}

// Null both for an unknown handle and for a handle of another kind.
std::shared_ptr<Stream> FindStream(int handle, StreamKind kind)
{
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    const auto it = lib.streams.find(handle);
    if (it == lib.streams.end() || it->second->kind != kind)
        return nullptr;
    return it->second;
}

// Removes the stream under the lock, so of two concurrent stops on one handle only one gets it.
std::shared_ptr<Stream> TakeStream(int handle, StreamKind kind)
{
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    const auto it = lib.streams.find(handle);
    if (it == lib.streams.end() || it->second->kind != kind)
        return nullptr;
    auto stream = it->second;
    lib.streams.erase(it);
    return stream;
}

// The callback and its user value are copied under the lock, and the callback runs after the lock
// is released, so it may call back into the library without waiting on a lock it already holds.
void ReportLost(Session* session)
{
    Library& lib = Lib();
    QUOR_EXCEPTION_CB cb = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(lib.lock);
        if (session->lostReported)
            return;
        session->lostReported = true;
        cb = lib.exception;
        user = lib.exceptionUser;
    }
    if (cb)
        cb(session->login, QUOR_EXCEPTION_LINK_LOST, 0, user);
}

// Only alarm pushes of at least nine body bytes reach the host. The two leading words are
// rewritten little-endian at offsets 0 and 4 and byte 8 is copied; the rest of the record stays
// zero.
void OnSessionPush(Session* session, const Message& message)
{
    if (message.kind != kAlarm || message.body.size() < 9)
        return;
    Library& lib = Lib();
    QUOR_ALARM_CB cb = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(lib.lock);
        cb = lib.alarm;
        user = lib.alarmUser;
    }
    if (!cb)
        return;
    char record[QUOR_ALARM_MESSAGE_SIZE] = {};
    PutLE32(record, 0, int32_t(GetU32(message.body.data())));
    PutLE32(record, 4, int32_t(GetU32(message.body.data() + 4)));
    record[8] = char(message.body[8]);
    cb(session->login, record, QUOR_ALARM_MESSAGE_SIZE, user);
}

// Record sizes the library knows per command: one channel and all channels.
struct RecordSize {
    // Command number, record size for one channel, and size for channel -1.
    int command;
    int one;
    int all;
};
constexpr RecordSize kRecordSizes[] = {
    {9, 252, 252},     {10, 3028, 3028},  {17, 396, 396},     {18, 192, 192},
    {19, 396, 12672},  {20, 144, 144},    {21, 60, 1920},     {24, 1688, 54016},
    {25, 1560, 49920}, {26, 1556, 49792}, {27, 1560, 49920},  {30, 11136, 11136},
    {31, 2048, 2048},  {37, 144, 144},    {45, 32, 32},       {68, 88, 2816},
    // A decoder's channel tours and display record: the same record for one
    // output and for all.
    {5, 214660, 214660}, {6, 2624, 2624},
};

// Linear search of kRecordSizes; channel -1 selects the all-channels size and any other channel
// the single one. Command 19 gives 12672 for -1 and 396 for channel 3; a command not in the table
// gives -1, which both config calls refuse.
int KnownRecordSize(int command, int channel)
{
    for (const RecordSize& r : kRecordSizes)
        if (r.command == command)
            return channel == -1 ? r.all : r.one;
    return -1;
}

// Six consecutive little-endian words (year, month, day, hour, minute, second), 24 bytes in all.
WireTime TimeA(const void* base, size_t offset)
{
    return WireTime{GetLE32(base, offset), GetLE32(base, offset + 4), GetLE32(base, offset + 8),
                    GetLE32(base, offset + 12), GetLE32(base, offset + 16),
                    GetLE32(base, offset + 20)};
}

// Eight words, 32 bytes, with zero in words 3 and 7; one time at offset 116 fills bytes 116 to
// 147, so the next fits at 148.
void PutTimeB(void* base, size_t offset, const WireTime& t)
{
    const int32_t words[8] = {t.year, t.month, t.day, 0, t.hour, t.minute, t.second, 0};
    for (int i = 0; i < 8; ++i)
        PutLE32(base, offset + 4 * size_t(i), words[i]);
}

// Reads the layout PutTimeB writes, skipping word 3 and ignoring word 7.
WireTime TimeB(const void* base, size_t offset)
{
    return WireTime{GetLE32(base, offset),      GetLE32(base, offset + 4),
                    GetLE32(base, offset + 8),  GetLE32(base, offset + 16),
                    GetLE32(base, offset + 20), GetLE32(base, offset + 24)};
}

// Frames of a stream link: the common frame format to the host's callbacks
// or into the download file.
void OnStreamMessage(Stream* s, const Message& message)
{
    // callbackLock is held through the whole handling, so callback changes and StopStream's file
    // close wait until a frame in progress is done.
    std::unique_lock<std::mutex> guard(s->callbackLock);
    // OpenStream sets openState under the same lock and then notifies; the wait gives up after
    // kRequestTimeoutMs.
    s->openCond.wait_for(guard, std::chrono::milliseconds(kRequestTimeoutMs),
                         [s] { return s->openState != 0; });
    // A message that arrives while the open is still pending after the wait, or after the device
    // refused it, is dropped.
    if (s->openState != 1)
        return;
    if (message.kind == kEnd) {
        if (s->ended)
            return;
        s->ended = true;
        if (s->kind == StreamKind::Download) {
            bool ok = !s->writeFailed && s->file != nullptr;
            if (s->file) {
                // fflush and fclose sit on the left of &&, so both run even when ok is already
                // false.
                ok = std::fflush(s->file) == 0 && ok;
                ok = std::fclose(s->file) == 0 && ok;
                s->file = nullptr;
            }
            if (!ok) {
                // The disk-full report is skipped when the frame path already sent it.
                if (!s->writeFailed && s->pos)
                    s->pos(s->handle, s->total, kDiskFull, s->user);
                s->writeFailed = true;
                return;
            }
        }
        // Live streams get no end report; for the others unsigned(-1) marks the end.
        if (s->pos && s->kind != StreamKind::Live)
            s->pos(s->handle, s->total, unsigned(-1), s->user);
        return;
    }
    if (message.kind != kFrame || s->ended)
        return;
    FrameInfo frame;
    // A body that does not parse as a frame is skipped without notice.
    if (!ParseFrame(message.body, &frame))
        return;
    Bytes header = CommonHeader(frame);
    // The callbacks take char*, so the parsed payload's constness is cast away.
    char* payload = reinterpret_cast<char*>(const_cast<uint8_t*>(frame.payload));
    switch (s->kind) {
    case StreamKind::Live:
    case StreamKind::Playback:
        // Each frame reaches the data callback as two calls, header then payload; a frame with an
        // empty payload gives only the header.
        if (s->data) {
            s->data(s->handle, QUOR_DATA_FRAME, reinterpret_cast<char*>(header.data()),
                    int(header.size()), s->dataUser);
            if (frame.payloadSize > 0)
                s->data(s->handle, QUOR_DATA_FRAME, payload, int(frame.payloadSize),
                        s->dataUser);
        }
        if (s->kind == StreamKind::Playback && s->pos)
            s->pos(s->handle, s->total, std::min(frame.position, s->total), s->user);
        break;
    case StreamKind::Download: {
        if (s->writeFailed || !s->file)
            return;
        // Header and payload go out together or the download stops.
        Bytes whole = header;
        whole.insert(whole.end(), frame.payload, frame.payload + frame.payloadSize);
        if (std::fwrite(whole.data(), 1, whole.size(), s->file) != whole.size() ||
            std::fflush(s->file) != 0) {
            // A disk that filled part-way leaves no torn frame behind: the
            // file ends after the last whole one.
            (void)!::ftruncate(::fileno(s->file), off_t(s->fileSize));
            s->writeFailed = true;
            if (s->pos)
                s->pos(s->handle, s->total, kDiskFull, s->user);
            return;
        }
        // Counts only frames written whole, so it is the point ftruncate returns to.
        s->fileSize += long(whole.size());
        if (s->pos)
            s->pos(s->handle, s->total, std::min(frame.position, s->total), s->user);
        break;
    }
    case StreamKind::Talk:
        // Only audio frames reach the talk callback, header and payload in one buffer, with 0 as
        // the fourth argument.
        if (s->talk && frame.type == kFrameAudio) {
            Bytes whole = header;
            whole.insert(whole.end(), frame.payload, frame.payload + frame.payloadSize);
            s->talk(s->handle, reinterpret_cast<char*>(whole.data()), int(whole.size()), 0,
                    s->user);
        }
        break;
    }
}

// Opens a stream link for a login; the stream is registered only when the
// device accepted it.
int OpenStream(int login, std::shared_ptr<Stream> stream, uint32_t mode, const Bytes& args)
{
    // The login must still be registered; its address, port and token are used for the new link.
    auto session = FindSession(login);
    if (!session)
        return 0;
    Library& lib = Lib();
    int timeout = 0;
    {
        std::lock_guard<std::mutex> guard(lib.lock);
        timeout = lib.connectTimeoutMs;
        // The handle is taken before connecting, so a failed open still uses up a number.
        stream->handle = lib.NewHandle();
    }
    if (!stream->link.Connect(session->address, session->port, timeout))
        return 0;
    Stream* raw = stream.get();
    // Stream links start with no lost-link callback and zero keep-alive timing, unlike login
    // links.
    stream->link.Start([raw](const Message& m) { OnStreamMessage(raw, m); }, nullptr, 0, 0);
    // Open request body: the login's token, the stream mode, then the mode's own arguments.
    Bytes body;
    PutU32(body, session->token);
    PutU32(body, mode);
    body.insert(body.end(), args.begin(), args.end());
    Bytes reply;
    // Call returns 0 only for an accepted request.
    const bool opened = stream->link.Call(kOpen, body, &reply, kRequestTimeoutMs) == 0;
    {
        std::lock_guard<std::mutex> guard(stream->callbackLock);
        stream->openState = opened ? 1 : -1;
        // With a reply shorter than four bytes total stays 0, so every playback or download
        // position is reported as 0.
        if (opened && reply.size() >= 4)
            stream->total = GetU32(reply.data());
    }
    // Wakes a frame handler waiting in OnStreamMessage; it then goes on for 1 and drops the frame
    // for -1.
    stream->openCond.notify_all();
    if (!opened) {
        stream->link.Close();
        return 0;
    }
    // Only now does FindStream find the handle, so control, talk and callback entries refuse it
    // until the open has succeeded.
    std::lock_guard<std::mutex> guard(lib.lock);
    lib.streams[stream->handle] = stream;
    return stream->handle;
}

bool StopStream(int handle, StreamKind kind)
{
    // Removing the stream from the map first makes a second stop, or any later call on this
    // handle, fail.
    auto stream = TakeStream(handle, kind);
    if (!stream)
        return false;
    stream->link.Close();
    // Taking callbackLock after closing the link waits out a frame callback still running before
    // the file is closed.
    std::lock_guard<std::mutex> guard(stream->callbackLock);
    if (stream->file) {
        std::fclose(stream->file);
        stream->file = nullptr;
    }
    return true;
}

// Playback arguments: word 0 of the condition and its two times at offsets 8 and 32, 24 bytes
// each; word 4, which a file query also sends, is not sent here.
Bytes ConditionArgs(const void* condition)
{
    Bytes args;
    PutU32(args, uint32_t(GetLE32(condition, 0)));
    PutTime(args, TimeA(condition, 8));
    PutTime(args, TimeA(condition, 32));
    return args;
}

struct SearchTarget {
    std::string address;
    uint16_t port;
};

// Parses comma-separated host:port items; the port follows the last colon and must be 1 to 65535.
// For "a:9000,b,c:0" only a:9000 is kept; an empty item from a trailing comma is skipped.
std::vector<SearchTarget> SearchTargets()
{
    std::vector<SearchTarget> targets;
    const char* env = std::getenv("QUORLIB_SEARCH_TARGETS");
    const std::string list = env && *env ? env : "127.0.0.1:" + std::to_string(kDefaultSearchPort);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            const long port = std::strtol(item.c_str() + colon + 1, nullptr, 10);
            if (port > 0 && port < 65536)
                targets.push_back({item.substr(0, colon), uint16_t(port)});
        }
        start = end + 1;
    }
    return targets;
}

} // namespace

extern "C" {

// Each call adds one to the count and replaces the exception callback and its user value.
int Quor_Init(QUOR_EXCEPTION_CB callback, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.lock);
        ++lib.initCount;
        lib.initialised = true;
        lib.exception = callback;
        lib.exceptionUser = user;
        return 1;
    });
}

void Quor_Cleanup(void)
{
    halvex::GuardExportVoid([&] {
        Library& lib = Lib();
        // The maps are swapped out under the lock, and their links are closed after it is
        // released.
        std::map<int, std::shared_ptr<Session>> sessions;
        std::map<int, std::shared_ptr<Stream>> streams;
        {
            // Every Quor_Init is given back by one Quor_Cleanup; only the
            // last one ends the logins and streams, so a caller still using
            // the library keeps them.
            std::lock_guard<std::mutex> guard(lib.lock);
            // A cleanup with no Quor_Init outstanding does nothing.
            if (lib.initCount == 0 || --lib.initCount > 0)
                return;
            sessions.swap(lib.sessions);
            streams.swap(lib.streams);
            lib.initialised = false;
            lib.exception = nullptr;
            lib.alarm = nullptr;
        }
        // Streams are closed before logins; each stream's file is closed after its link.
        for (auto& [handle, stream] : streams) {
            stream->link.Close();
            if (stream->file)
                std::fclose(stream->file);
        }
        for (auto& [login, session] : sessions)
            session->link.Close();
    });
}

// tries is ignored; a timeout of zero or less is refused and the previous one stays.
int Quor_SetConnectTime(int timeoutMs, int tries)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        (void)tries;
        if (timeoutMs <= 0)
            return 0;
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.lock);
        lib.connectTimeoutMs = timeoutMs;
        return 1;
    });
}

namespace {
constexpr size_t kMaxCredential = 255;
} // namespace

// Error codes set here: 3 for a missing or too long argument, 4 before Quor_Init, 2 for a failed
// connect or a malformed reply, and 1 when the login request's status is 1.
int Quor_Login(const char* address, uint16_t port, const char* user, const char* password,
               void* deviceRecord, int reserved, int* error)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        (void)reserved;
        auto setError = [error](int e) {
            if (error)
                *error = e;
        };
        if (!address || !user || !password) {
            setError(3);
            return 0;
        }
        // The login carries at most 255 bytes of each; a longer text is
        // refused rather than sent cut, which a device holding the cut text
        // would accept.
        const size_t userLen = strnlen(user, kMaxCredential + 1);
        const size_t passLen = strnlen(password, kMaxCredential + 1);
        if (userLen > kMaxCredential || passLen > kMaxCredential) {
            setError(3);
            return 0;
        }
        Library& lib = Lib();
        auto session = std::make_shared<Session>();
        int timeout = 0;
        {
            std::lock_guard<std::mutex> guard(lib.lock);
            if (!lib.initialised) {
                setError(4);
                return 0;
            }
            timeout = lib.connectTimeoutMs;
            session->login = lib.NewHandle();
        }
        session->address = address;
        session->port = port;
        // A failed connect leaves nothing to close, since the link was never started.
        if (!session->link.Connect(address, port, timeout)) {
            setError(2);
            return 0;
        }
        Session* raw = session.get();
        // Pushes go to OnSessionPush, and a lost link goes to ReportLost.
        session->link.Start([raw](const Message& m) { OnSessionPush(raw, m); },
                            [raw] { ReportLost(raw); }, kKeepAliveMs, kDeadMs);
        Bytes body;
        // Each credential goes out as a u16 length followed by its bytes; lengths of at most 255
        // always fit.
        PutU16(body, uint16_t(userLen));
        body.insert(body.end(), user, user + userLen);
        PutU16(body, uint16_t(passLen));
        body.insert(body.end(), password, password + passLen);
        Bytes reply;
        const int status = session->link.Call(kLogin, body, &reply, kRequestTimeoutMs);
        // The reply must be exactly the token plus one device record; any other length counts as a
        // failed login.
        if (status != 0 || reply.size() != 4 + QUOR_DEVICE_RECORD_SIZE) {
            session->link.Close();
            setError(status == 1 ? 1 : 2);
            return 0;
        }
        session->token = GetU32(reply.data());
        if (deviceRecord)
            std::memcpy(deviceRecord, reply.data() + 4, QUOR_DEVICE_RECORD_SIZE);
        setError(0);
        // The login is registered only after success, so its handle is unknown to every other
        // entry until it is returned.
        std::lock_guard<std::mutex> guard(lib.lock);
        lib.sessions[session->login] = session;
        return session->login;
    });
}

int Quor_Logout(int login)
{
    // The session leaves the map before the logout request goes out, so no other entry can find it
    // meanwhile; the link is closed whatever the device answers, and 1 means only that the device
    // accepted the logout.
    return halvex::GuardExport<int>(0, [&]() -> int {
        std::shared_ptr<Session> session;
        {
            Library& lib = Lib();
            std::lock_guard<std::mutex> guard(lib.lock);
            const auto it = lib.sessions.find(login);
            if (it == lib.sessions.end())
                return 0;
            session = it->second;
            lib.sessions.erase(it);
        }
        const int status = session->link.Call(kLogout, {}, nullptr, kRequestTimeoutMs);
        session->link.Close();
        return status == 0 ? 1 : 0;
    });
}

// Replaces the alarm callback for all logins; a null callback stops alarms reaching the host.
int Quor_SetAlarmCallback(QUOR_ALARM_CB callback, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.lock);
        lib.alarm = callback;
        lib.alarmUser = user;
        return 1;
    });
}

// 1 only when the login is known and the device accepted the request.
int Quor_SubscribeAlarms(int login)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        return session && session->link.Call(kSubscribe, {}, nullptr, kRequestTimeoutMs) == 0 ? 1 : 0;
    });
}

int Quor_UnsubscribeAlarms(int login)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        return session && session->link.Call(kUnsubscribe, {}, nullptr, kRequestTimeoutMs) == 0 ? 1
                                                                                                : 0;
    });
}

// Only commands in kRecordSizes are accepted, and the reply must be exactly the known size. For
// command 21 with channel -1 the size is 1920: a size of 0 uses 1920 as room, while a size of 1000
// refuses the reply.
int Quor_GetConfig(int login, int command, int channel, void* buffer, int size, int* returned,
                   int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        const int known = KnownRecordSize(command, channel);
        if (!session || !buffer || known < 0)
            return 0;
        // Without a size the caller's buffer holds the command's record.
        const int room = size > 0 ? size : known;
        Bytes body;
        PutU32(body, uint32_t(command));
        PutU32(body, uint32_t(channel));
        Bytes reply;
        if (session->link.Call(kConfigGet, body, &reply, timeoutMs) != 0)
            return 0;
        if (reply.size() != size_t(known) || int(reply.size()) > room)
            return 0;
        std::memcpy(buffer, reply.data(), reply.size());
        if (returned)
            *returned = int(reply.size());
        return 1;
    });
}

// A length of 0 means the whole known record; a negative length or one over the known size is
// refused, so command 9 with length 300 (known 252) fails.
int Quor_SetConfig(int login, int command, int channel, const void* buffer, int length,
                   int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        const int known = KnownRecordSize(command, channel);
        if (!session || !buffer || known < 0)
            return 0;
        if (length == 0)
            length = known;
        if (length <= 0 || length > known)
            return 0;
        Bytes body;
        PutU32(body, uint32_t(command));
        PutU32(body, uint32_t(channel));
        const auto* p = static_cast<const uint8_t*>(buffer);
        body.insert(body.end(), p, p + length);
        return session->link.Call(kConfigSet, body, nullptr, timeoutMs) == 0 ? 1 : 0;
    });
}

// Sends the first two words of liveParam. The stream starts with no data callback, so frames are
// dropped until Quor_SetLiveDataCallback sets one.
int Quor_StartLive(int login, const void* liveParam)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        if (!liveParam)
            return 0;
        auto stream = std::make_shared<Stream>();
        stream->kind = StreamKind::Live;
        Bytes args;
        PutU32(args, uint32_t(GetLE32(liveParam, 0)));
        PutU32(args, uint32_t(GetLE32(liveParam, 4)));
        return OpenStream(login, stream, kModeLive, args);
    });
}

int Quor_StopLive(int handle)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(handle, StreamKind::Live) ? 1 : 0;
    });
}

// A null callback is refused; Quor_ClearLiveDataCallback is how one is removed.
int Quor_SetLiveDataCallback(int handle, QUOR_DATA_CB callback, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto stream = FindStream(handle, StreamKind::Live);
        if (!stream || !callback)
            return 0;
        std::lock_guard<std::mutex> guard(stream->callbackLock);
        stream->data = callback;
        stream->dataUser = user;
        return 1;
    });
}

// Clears only when both the callback and the user value match those now set, so a caller cannot
// remove another's callback.
int Quor_ClearLiveDataCallback(int handle, QUOR_DATA_CB callback, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto stream = FindStream(handle, StreamKind::Live);
        if (!stream)
            return 0;
        std::lock_guard<std::mutex> guard(stream->callbackLock);
        if (stream->data != callback || stream->dataUser != user)
            return 0;
        stream->data = nullptr;
        stream->dataUser = nullptr;
        return 1;
    });
}

// capacity is in bytes and sets how many whole records fit, which is sent as the most items the
// device may return.
int Quor_QueryFiles(int login, const void* condition, void* records, int capacity, int* count,
                    int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        if (!session || !condition || !records || !count || capacity < QUOR_FILE_RECORD_SIZE)
            return 0;
        const uint32_t room = uint32_t(capacity / QUOR_FILE_RECORD_SIZE);
        Bytes body;
        PutU32(body, uint32_t(GetLE32(condition, 0)));
        PutU32(body, uint32_t(GetLE32(condition, 4)));
        PutTime(body, TimeA(condition, 8));
        PutTime(body, TimeA(condition, 32));
        PutU32(body, room);
        Bytes reply;
        if (session->link.Call(kQuery, body, &reply, timeoutMs) != 0 || reply.size() < 4)
            return 0;
        // Size of one item in the reply: three words, a 108-byte name and two times.
        constexpr size_t kItem = 4 + 4 + 4 + 108 + 2 * kWireTimeSize;
        // Never more items than the caller has room for; a reply that does not
        // carry the items it counts is refused.
        const uint32_t n = std::min(GetU32(reply.data()), room);
        // For example, a reply counting three items but carrying the bytes of only two is refused.
        if ((reply.size() - 4) / kItem < n)
            return 0;
        auto* out = static_cast<uint8_t*>(records);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* item = reply.data() + 4 + kItem * i;
            uint8_t* rec = out + QUOR_FILE_RECORD_SIZE * i;
            std::memset(rec, 0, QUOR_FILE_RECORD_SIZE);
            // Record layout: the low byte of the item's first word at 0, its third word at 4, the
            // name from 8, and two 32-byte times at 116 and 148.
            PutLE32(rec, 0, int32_t(GetU32(item) & 0xFF));
            PutLE32(rec, 4, int32_t(GetU32(item + 8)));
            // Only 107 name bytes are copied, so record byte 115 keeps the zero from memset and
            // the name always ends there.
            std::memcpy(rec + 8, item + 12, 107);
            PutTimeB(rec, 116, GetTime(item + 120));
            PutTimeB(rec, 148, GetTime(item + 128));
        }
        *count = int(n);
        return 1;
    });
}

// One user value goes to both the data callback and the position callback.
int Quor_PlayBack(int login, const void* condition, QUOR_DATA_CB dataCallback, void* user,
                  QUOR_POS_CB posCallback, int reserved)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        (void)reserved;
        if (!condition)
            return 0;
        auto stream = std::make_shared<Stream>();
        stream->kind = StreamKind::Playback;
        stream->data = dataCallback;
        stream->dataUser = user;
        stream->pos = posCallback;
        stream->user = user;
        return OpenStream(login, stream, kModePlayback, ConditionArgs(condition));
    });
}

int Quor_StopPlayBack(int handle)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(handle, StreamKind::Playback) ? 1 : 0;
    });
}

// The action must lie from QUOR_PAUSE to QUOR_SLOWER; the request goes on the stream's own link,
// not the login's.
int Quor_PlayBackControl(int handle, int action, int value)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto stream = FindStream(handle, StreamKind::Playback);
        if (!stream || action < QUOR_PAUSE || action > QUOR_SLOWER)
            return 0;
        Bytes body;
        PutU32(body, uint32_t(action));
        PutU32(body, uint32_t(value));
        return stream->link.Call(kControl, body, nullptr, kRequestTimeoutMs) == 0 ? 1 : 0;
    });
}

int Quor_Download(int login, const void* fileRecord, const char* path, QUOR_POS_CB posCallback,
                  void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        // The login is checked before the file is opened, so an unknown login creates no file.
        if (!fileRecord || !path || !FindSession(login))
            return 0;
        auto stream = std::make_shared<Stream>();
        stream->kind = StreamKind::Download;
        stream->pos = posCallback;
        stream->user = user;
        stream->file = std::fopen(path, "wb");
        if (!stream->file)
            return 0;
        // Unbuffered, so nothing of a failed frame waits in a buffer for the
        // close to write.
        std::setvbuf(stream->file, nullptr, _IONBF, 0);
        Bytes args;
        // Reads back a record in Quor_QueryFiles' layout: low byte of word 0, the 108 name bytes
        // with the last one forced to zero, and the times at 116 and 148 in the 32-byte layout.
        PutU32(args, uint32_t(GetLE32(fileRecord, 0) & 0xFF));
        const auto* name = static_cast<const uint8_t*>(fileRecord) + 8;
        args.insert(args.end(), name, name + 108);
        args[4 + 107] = 0;
        PutTime(args, TimeB(fileRecord, 116));
        PutTime(args, TimeB(fileRecord, 148));
        const int handle = OpenStream(login, stream, kModeDownload, args);
        // A refused open closes the file; nothing else will, since the stream never reaches the
        // map.
        if (handle == 0 && stream->file) {
            std::fclose(stream->file);
            stream->file = nullptr;
        }
        return handle;
    });
}

int Quor_StopDownload(int handle)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(handle, StreamKind::Download) ? 1 : 0;
    });
}

int Quor_PtzControl(int login, int channel, int code, int first, int second, int third,
                    uint8_t stop)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto session = FindSession(login);
        if (!session)
            return 0;
        Bytes body;
        // Body: five words in this order, then the stop byte.
        for (int v : {channel, code, first, second, third})
            PutU32(body, uint32_t(v));
        body.push_back(stop);
        return session->link.Call(kPtz, body, nullptr, kRequestTimeoutMs) == 0 ? 1 : 0;
    });
}

// Sends one query to each target over UDP and gathers answers until as many have come as queries
// were sent, or until the deadline (3000 ms when timeoutMs is not positive). The result is in
// bytes, a whole number of records.
int Quor_SearchDevices(void* buffer, int size, int* returned, int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        if (!buffer || !returned || size < QUOR_SEARCH_RECORD_SIZE)
            return 0;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        const auto targets = SearchTargets();
        const Bytes query = Encode(kSearch, 1, 0, {});
        size_t asked = 0;
        // Targets whose address does not parse as IPv4, and sends that fail, are not counted in
        // asked.
        for (const SearchTarget& t : targets) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(t.port);
            if (inet_pton(AF_INET, t.address.c_str(), &sa.sin_addr) != 1)
                continue;
            if (sendto(fd, query.data(), query.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(query.size()))
                ++asked;
        }
        // Bytes past the last whole record are unused: three records and 10 bytes give room for 3.
        const int maxRecords = size / QUOR_SEARCH_RECORD_SIZE;
        auto* out = static_cast<uint8_t*>(buffer);
        int found = 0;
        size_t answered = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 3000);
        // When no query went out, asked is 0, so there is no wait and the call returns 0.
        while (answered < asked) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A poll that times out or fails loops back to the deadline check.
            if (poll(&p, 1, int(left)) <= 0)
                continue;
            uint8_t datagram[2048];
            const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
            if (n <= 0)
                continue;
            MessageReader reader;
            reader.Feed(datagram, size_t(n));
            Message m;
            if (!reader.Next(&m) || m.kind != (kSearch | kReplyBit) || m.body.size() < 4)
                continue;
            // Every well-formed reply counts, whatever address it came from.
            ++answered;
            // One answer carries u32 count, then count devices of 44 bytes.
            const uint32_t count = GetU32(m.body.data());
            // The loop also stops at the end of the body, whatever count claims.
            for (uint32_t i = 0; i < count && 4 + 44 * (i + 1) <= m.body.size(); ++i) {
                // A full buffer skips further devices but still counts answers, so the wait can
                // end early.
                if (found >= maxRecords)
                    break;
                const uint8_t* d = m.body.data() + 4 + 44 * i;
                uint8_t* rec = out + QUOR_SEARCH_RECORD_SIZE * found;
                std::memset(rec, 0, QUOR_SEARCH_RECORD_SIZE);
                // Device fields go to record offsets 64 (address), 80 (port), 109 (a 32-byte name
                // whose last byte is zeroed) and 304.
                std::memcpy(rec + 64, d, 4);
                PutLE32(rec, 80, GetU16(d + 4));
                std::memcpy(rec + 109, d + 12, 32);
                rec[109 + 31] = 0;
                PutLE32(rec, 304, int32_t(GetU32(d + 8)));
                ++found;
            }
        }
        ::close(fd);
        *returned = found * QUOR_SEARCH_RECORD_SIZE;
        return found > 0 ? 1 : 0;
    });
}

// No arguments and no position callback; the talk callback receives only audio frames.
int Quor_StartTalk(int login, QUOR_TALK_CB callback, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto stream = std::make_shared<Stream>();
        stream->kind = StreamKind::Talk;
        stream->talk = callback;
        stream->user = user;
        return OpenStream(login, stream, kModeTalk, {});
    });
}

int Quor_SendTalk(int handle, const char* data, int length)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto stream = FindStream(handle, StreamKind::Talk);
        if (!stream || !data || length <= 0)
            return 0;
        const auto* p = reinterpret_cast<const uint8_t*>(data);
        size_t offset = 0;
        while (offset < size_t(length)) {
            // Audio frames in the common format go out one message each; other
            // bytes go out as A-law frames, split where one would pass the
            // device's body limit (the device ends a link that carries more).
            // A-law is one byte a sample, so any split point keeps the sound.
            uint8_t codec = 14;
            // Without a frame header the piece is capped so header and payload fit the body limit.
            size_t payload = std::min(size_t(length) - offset, size_t(kMaxBody) - kFrameHeaderSize);
            size_t skip = 0;
            // A piece starting 00 00 01 F0 carries its own header: byte 4 is the codec and bytes 6
            // and 7 give the payload length, low byte first. A header declaring 320 bytes in a
            // 328-byte buffer sends one frame of 320 and moves the offset to 328.
            if (payload >= 8 && p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1 &&
                p[offset + 3] == 0xF0) {
                codec = p[offset + 4];
                const size_t declared = size_t(p[offset + 6]) | size_t(p[offset + 7]) << 8;
                skip = 8;
                // A declared length of 0 still moves past the 8-byte header, so the loop always
                // advances.
                payload = std::min(declared, size_t(length) - offset - 8);
            }
            // The frame header is all zero apart from the type at byte 0 and the codec at byte 13.
            Bytes body(kFrameHeaderSize, 0);
            body[0] = kFrameAudio;
            body[13] = codec;
            body.insert(body.end(), p + offset + skip, p + offset + skip + payload);
            // Pieces already sent stay sent when a later send fails.
            if (!stream->link.Send(kFrame, 0, body))
                return 0;
            offset += skip + payload;
        }
        return 1;
    });
}

// Ends the talk link; the handle is refused by Quor_SendTalk afterwards.
int Quor_StopTalk(int handle)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(handle, StreamKind::Talk) ? 1 : 0;
    });
}

} // extern "C"
