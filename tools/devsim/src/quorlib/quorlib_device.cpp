// The Quorlib-family device. Every message is read and written here with its
// own big-endian helpers; nothing is shared with the library.
#include "devsim/quorlib_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace devsim::quor {
namespace {

using Bytes = std::vector<uint8_t>;

// First four bytes of every message header. ReadMessage and the search thread both check it, and a
// mismatch ends the connection's service or drops the datagram; the stream is never
// resynchronised.
constexpr uint32_t kMagic = 0x51524C42;
// Header layout, as Message writes it: magic (4), version byte 1, kind (1), two zero bytes,
// request id (4), status (4), body length (4), four zero bytes. A search datagram must be exactly
// this long.
constexpr size_t kHeader = 24;
// A header that announces a larger body makes ReadMessage fail before it allocates anything, so a
// body vector is never sized above 1 MiB.
constexpr uint32_t kBodyLimit = 1u << 20;
// ReadExact gives up after this long with no data while reading is not paused. That ends the
// connection's service, so a client must send something, such as a keep-alive, at least this
// often.
constexpr int kSilenceMs = 4000;

// Request kinds. A reply carries the request's kind with 0x80 set, so a login answer has kind
// 0x81.
enum : uint8_t {
    kLogin = 0x01, kLogout = 0x02, kKeepAlive = 0x03, kSubscribe = 0x04, kUnsubscribe = 0x05,
    kAlarm = 0x06, kConfigGet = 0x07, kConfigSet = 0x08, kPtz = 0x09, kQuery = 0x0A,
    kOpen = 0x10, kControl = 0x11, kFrame = 0x20, kEnd = 0x21, kSearch = 0x30,
};
// Values for the status field of a reply.
enum : int32_t { kOk = 0, kRefusedLogin = 1, kRefused = 2, kMalformed = 3 };

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
void Add32(Bytes& b, uint32_t v)
{
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void Add16(Bytes& b, uint16_t v)
{
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
// Overwrites four bytes in place, little-endian, unlike the big-endian framing. Only the
// device-info record uses it. The caller must keep off + 4 within b.
void SetLe32(Bytes& b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// Appends 8 bytes of local time: the year as 16 bits big-endian, then month 1..12, day, hour,
// minute and second, then a zero pad byte. ReadTime reads back the first seven.
void AddTime(Bytes& b, time_t t)
{
    struct tm lt {};
    localtime_r(&t, &lt);
    Add16(b, uint16_t(lt.tm_year + 1900));
    b.insert(b.end(), {uint8_t(lt.tm_mon + 1), uint8_t(lt.tm_mday), uint8_t(lt.tm_hour),
                       uint8_t(lt.tm_min), uint8_t(lt.tm_sec), 0});
}

// Setting tm_isdst to -1 lets mktime work out daylight saving on its own. mktime also normalises
// out-of-range fields, so a malformed date becomes some time rather than an error.
time_t ReadTime(const uint8_t* p)
{
    struct tm lt {};
    lt.tm_year = Be16(p) - 1900;
    lt.tm_mon = p[2] - 1;
    lt.tm_mday = p[3];
    lt.tm_hour = p[4];
    lt.tm_min = p[5];
    lt.tm_sec = p[6];
    lt.tm_isdst = -1;
    return mktime(&lt);
}

// Builds the 24-byte header followed by the body. The version byte 1 is the only version
// ReadMessage accepts.
Bytes Message(uint8_t kind, uint32_t request, int32_t status, const Bytes& body)
{
    Bytes m;
    Add32(m, kMagic);
    m.push_back(1);
    m.push_back(kind);
    Add16(m, 0);
    Add32(m, request);
    Add32(m, uint32_t(status));
    Add32(m, uint32_t(body.size()));
    Add32(m, 0);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

struct Received {
    uint8_t kind;
    uint32_t request;
    Bytes body;
};

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a peer that has closed into an
// error return instead of SIGPIPE. A return of 0 or an error gives false.
bool SendAll(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads exactly n bytes; false on close, error, stop or silence. While
// `paused` is set nothing is read and the silence is not counted.
bool ReadExact(int fd, int stopFd, const std::atomic<bool>& paused, uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // While paused, poll watches only the stop pipe, in 20 ms steps. The socket is left
        // unread, so data piles up in the kernel, and any event on the pipe or a poll error
        // returns false.
        if (paused) {
            p[0].events = 0;
            if (poll(p, 2, 20) != 0)
                return false;
            continue;
        }
        // A result of 0 means kSilenceMs passed in silence. A readable stop pipe wins even when
        // data is waiting on the socket.
        const int rc = poll(p, 2, kSilenceMs);
        if (rc <= 0 || (p[1].revents & POLLIN))
            return false;
        // recv returns 0 when the peer has closed, which counts as failure just like an error.
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool ReadMessage(int fd, int stopFd, const std::atomic<bool>& paused, Received* out)
{
    uint8_t h[kHeader];
    if (!ReadExact(fd, stopFd, paused, h, kHeader))
        return false;
    // A wrong magic or version abandons the stream. The header is already consumed, and nothing
    // tries to find the next message.
    if (Be32(h) != kMagic || h[4] != 1)
        return false;
    const uint32_t length = Be32(h + 16);
    if (length > kBodyLimit)
        return false;
    out->kind = h[5];
    out->request = Be32(h + 8);
    out->body.assign(length, 0);
    // A zero-length body skips the second read. Otherwise the whole body must arrive, with the
    // same silence and stop rules as the header.
    return length == 0 || ReadExact(fd, stopFd, paused, out->body.data(), length);
}

// Record commands kept once for each of 32 channels. RecordRef stores every other command under
// channel -1.
constexpr int kPerChannel[] = {19, 21, 24, 25, 26, 27, 68};
struct SizeRow {
    int command, size;
};
// Byte size of one record for each known command. A command missing here gets BaseSize -1, which
// ValidChannel and Device::Record treat as unknown.
constexpr SizeRow kSizes[] = {{9, 252},   {10, 3028},  {17, 396},  {18, 192},  {19, 396},
                              {20, 144},  {21, 60},    {24, 1688}, {25, 1560}, {26, 1556},
                              {27, 1560}, {30, 11136}, {31, 2048}, {37, 144},  {45, 32},
                              {68, 88}};

bool IsPerChannel(int command)
{
    return std::find(std::begin(kPerChannel), std::end(kPerChannel), command) !=
           std::end(kPerChannel);
}

int BaseSize(int command)
{
    for (const SizeRow& r : kSizes)
        if (r.command == command)
            return r.size;
    return -1;
}

// Frames per second of every stream. Width and height are only stamped into each frame's body by
// SendFrame.
constexpr int kRate = 25;
constexpr int kWidth = 352;
constexpr int kHeight = 288;

// Builds deterministic pseudo-random bytes from the seed. Video types 1 and 2 start with a 00 00
// 00 01 start code and one header byte that differs between the two types, so `size` must be at
// least 5. Type 3 (audio) has no prefix.
Bytes FramePayload(uint8_t type, uint32_t seed, size_t size)
{
    Bytes p(size);
    size_t i = 0;
    if (type != 3) {
        p[0] = 0; p[1] = 0; p[2] = 0; p[3] = 1;
        p[4] = type == 1 ? 0x65 : 0x41;
        i = 5;
    }
    // Mixes the seed once, then takes bits 16..23 of a linear congruential step for each byte. The
    // same seed therefore always gives the same payload.
    uint32_t x = seed * 2654435761u + 1;
    for (; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = uint8_t(x >> 16);
        // Lifting bytes below 4 rules out a 00 00 01 sequence after the prefix, so NalUnits finds
        // exactly one unit in a synthetic video frame.
        if (type != 3 && p[i] < 4)
            p[i] = 4; // no start codes inside the payload
    }
    return p;
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that is missing or unreadable gives an empty vector, which callers treat as "no
    // media".
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Offsets of the start codes (00 00 01 or 00 00 00 01, the offset of the
// first zero) of an Annex-B stream and the NAL type behind each.
struct Nal {
    size_t at;
    uint8_t type;
};
std::vector<Nal> NalUnits(const Bytes& b)
{
    std::vector<Nal> out;
    // The bound i + 3 < size makes sure the NAL header byte after the code exists. `i += 2` plus
    // the loop's ++i resumes just past the three-byte code.
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        // A zero before the code marks the four-byte form, so its offset is reported. For 00 00 00
        // 01 65 the match is at i=1, giving at=0 and a type of 0x65 & 0x1F = 5.
        const size_t at = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        out.push_back({at, uint8_t(b[i + 3] & 0x1F)});
        i += 2;
    }
    return out;
}

// Cuts an Annex-B file into access units, keeping every byte: a unit ends
// where, after a picture's slice, a parameter set, an SEI, a delimiter or
// the next slice starts (one slice per picture).
std::vector<SimFrame> AccessUnits(const Bytes& file)
{
    // Bytes before the first start code belong to the first unit, because unitStart begins at 0.
    // Trace for NALs 7, 8, 5, 1: the type-5 slice sets haveSlice and key, and the type-1 slice
    // closes a unit of SPS+PPS+IDR with type 1. The final close emits the type-1 slice as a unit
    // of type 2.
    std::vector<SimFrame> units;
    const std::vector<Nal> nals = NalUnits(file);
    size_t unitStart = 0;
    bool haveSlice = false, key = false;
    // Emits a unit only if it holds a slice. Its type is 1 (key) when the unit held a type-5 NAL
    // and 2 otherwise.
    auto close = [&](size_t end) {
        if (end > unitStart && haveSlice)
            units.push_back({uint8_t(key ? 1 : 2), Bytes(file.begin() + long(unitStart), file.begin() + long(end))});
        unitStart = end;
        haveSlice = key = false;
    };
    for (const Nal& n : nals) {
        const bool slice = n.type == 1 || n.type == 5;
        const bool opener = slice || n.type == 6 || n.type == 7 || n.type == 8 || n.type == 9;
        if (haveSlice && opener)
            close(n.at);
        if (slice)
            haveSlice = true;
        if (n.type == 5)
            key = true;
    }
    close(file.size());
    return units;
}

} // namespace

// Media directory fixed at build time. An empty result means recordings use synthetic frames.
std::string DefaultMediaDir()
{
#ifdef DEVSIM_QUORLIB_MEDIA
    return DEVSIM_QUORLIB_MEDIA;
#else
    return {};
#endif
}

// Gives the same frames on every call for a given Recording. MakeRecordings sizes recordings from
// this result and SpanFrames streams it, so the two must agree.
std::vector<SimFrame> RecordingFrames(const Recording& r)
{
    std::vector<SimFrame> frames;
    // Pictures (kind 10 and above) never use files. An .h264 with no access units also falls
    // through to synthetic frames.
    if (!r.file.empty() && r.kind < 10) {
        const std::vector<SimFrame> video = AccessUnits(ReadFileBytes(r.file + ".h264"));
        const Bytes audio = ReadFileBytes(r.file + ".alaw");
        if (!video.empty()) {
            size_t audioAt = 0;
            for (size_t i = 0; i < video.size(); ++i) {
                frames.push_back(video[i]);
                // Puts one audio chunk of up to 640 bytes after every second video unit, and
                // appends any audio left over at the end. With 4 units and 3000 audio bytes the
                // order is V V A V V A, then chunks of 640, 640 and 440.
                if (i % 2 == 1 && audioAt < audio.size()) {
                    const size_t n = std::min<size_t>(640, audio.size() - audioAt);
                    frames.push_back({3, Bytes(audio.begin() + long(audioAt), audio.begin() + long(audioAt + n))});
                    audioAt += n;
                }
            }
            for (; audioAt < audio.size(); audioAt += 640) {
                const size_t n = std::min<size_t>(640, audio.size() - audioAt);
                frames.push_back({3, Bytes(audio.begin() + long(audioAt), audio.begin() + long(audioAt + n))});
            }
            return frames;
        }
    }
    // Synthetic frames: 25 per second with a key frame every 25th, and 640 bytes of audio after
    // each odd frame. A 10-second span gives 250 video and 125 audio frames; start == end gives
    // none.
    const int videoFrames = int(r.end - r.start) * kRate;
    // The seed depends on channel, kind and start, so recordings differ from each other while each
    // one stays reproducible.
    const uint32_t base = uint32_t(r.channel * 100000 + r.kind * 1000) ^ uint32_t(r.start);
    for (int i = 0; i < videoFrames; ++i) {
        const bool key = i % kRate == 0;
        frames.push_back({uint8_t(key ? 1 : 2),
                          FramePayload(key ? 1 : 2, base + uint32_t(i), key ? 600 : 120)});
        if (i % 2 == 1)
            frames.push_back({3, FramePayload(3, base + uint32_t(i) + 7777, 640)});
    }
    return frames;
}

struct Device::Impl {
    Config config;
    int listenFd = -1;
    int searchFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    uint16_t searchPort = 0;
    std::thread acceptThread;
    std::thread searchThread;

    mutable std::mutex lock;
    // Filled lazily by RecordRef. The key is (command, channel), with channel -1 for commands that
    // are not per-channel.
    std::map<std::pair<int, int>, Bytes> records; // (command, channel or -1)
    DecoderRecords decoder;
    std::vector<PtzCall> ptz;
    std::vector<ControlCall> controls;
    Bytes talkReceived;
    std::vector<Recording> recordings;
    Bytes tone;           // what the device says in a talk
    // Token to "subscribed to alarms". A stream open must carry a token present here, and
    // ServeLogin removes it when the login connection ends.
    std::map<uint32_t, bool> sessions; // token -> subscribed
    // RaiseAlarm treats token 0 as "not a login connection", so tokens start well above it.
    uint32_t nextToken = 0x1000;
    // One per accepted socket, shared between the list and its serving thread. The thread sets
    // done as its last step, after which Prune or Stop joins it and closes fd.
    struct Conn {
        int fd;
        uint32_t token = 0; // login connections
        std::mutex sendLock; // also guards fd once the connection is pruned
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<std::shared_ptr<Conn>> conns;

    // Joins and closes connections whose service ended (lock held), so a
    // long-running device does not collect descriptors.
    void Prune()
    {
        // Runs on the accept thread with the lock held. Joining is quick because done is set only
        // after Serve has returned.
        for (auto it = conns.begin(); it != conns.end();) {
            if (!(*it)->done) {
                ++it;
                continue;
            }
            (*it)->thread.join();
            {
                // The fd is closed and set to -1 under sendLock. A SendOn racing through a
                // shared_ptr copy, as RaiseAlarm holds, then finds -1 instead of a descriptor that
                // may have been reused.
                std::lock_guard<std::mutex> g((*it)->sendLock);
                close((*it)->fd);
                (*it)->fd = -1;
            }
            it = conns.erase(it);
        }
    }
    // While set, logins and stream opens go unanswered, login requests are swallowed, and streams
    // hold back their frames.
    std::atomic<bool> stall{false};
    std::atomic<bool> stallQueries{false};
    std::atomic<bool> readingPaused{false};
    std::atomic<int> stalledRequests{0};
    std::atomic<int> openStreams{0};
    // Indexed by the open mode value 1..4; index 0 stays unused. ServeStream reaches the increment
    // only with a mode in 1..4.
    std::atomic<int> openByMode[5] = {};  // by link mode: 1 live, 2 playback, 3 download, 4 talk
    std::atomic<int> liveFrames{0};
    // Exponent of the speed factor: the configured pace is multiplied by 2^level. Stream controls
    // 3 and 4 set it.
    std::atomic<int> paceLevel{0};

    // The caller must have validated the command, because BaseSize must not be -1 here. A new
    // record is filled with Pattern. For command 17, fields are then overwritten from config:
    // version in bytes 0..63, name in 224..287, and counts as little-endian ints. Strings are cut
    // to 63 bytes so a zero byte always follows them.
    Bytes& RecordRef(int command, int channel) // lock held
    {
        const int ch = IsPerChannel(command) ? channel : -1;
        auto it = records.find({command, ch});
        if (it == records.end()) {
            Bytes fresh = Pattern(command, ch, size_t(BaseSize(command)));
            if (command == 17) {
                std::fill(fresh.begin(), fresh.begin() + 64, 0);
                std::memcpy(fresh.data(), config.version.data(), std::min<size_t>(63, config.version.size()));
                std::fill(fresh.begin() + 224, fresh.begin() + 288, 0);
                std::memcpy(fresh.data() + 224, config.name.data(), std::min<size_t>(63, config.name.size()));
                SetLe32(fresh, 288, config.analogChannels);
                SetLe32(fresh, 296, config.alarmIn);
                SetLe32(fresh, 300, config.alarmOut);
                SetLe32(fresh, 312, config.deviceType);
                SetLe32(fresh, 324, config.ipChannels);
            }
            it = records.emplace(std::make_pair(command, ch), std::move(fresh)).first;
        }
        return it->second;
    }

    // Returns a copy. With config.decoder set, the decoder's records take precedence for the
    // commands it knows. Channel -1 on a per-channel command joins all 32 records; command 21
    // gives 32 × 60 = 1920 bytes.
    Bytes ReadRecord(int command, int channel)
    {
        if (config.decoder && DecoderRecords::Knows(command))
            return decoder.Read(command);
        std::lock_guard<std::mutex> g(lock);
        if (IsPerChannel(command) && channel == -1) {
            Bytes all;
            for (int c = 0; c < 32; ++c) {
                const Bytes& r = RecordRef(command, c);
                all.insert(all.end(), r.begin(), r.end());
            }
            return all;
        }
        return RecordRef(command, channel);
    }

    // A write to all channels must be exactly 32 × base bytes. Command 18 also accepts 32..base
    // bytes and overwrites only that prefix. Any other write must match the record size exactly.
    bool WriteRecord(int command, int channel, const uint8_t* data, size_t size)
    {
        if (config.decoder && DecoderRecords::Knows(command))
            return decoder.Store(command, channel, data, size);
        std::lock_guard<std::mutex> g(lock);
        const size_t base = size_t(BaseSize(command));
        if (IsPerChannel(command) && channel == -1) {
            if (size != 32 * base)
                return false;
            for (int c = 0; c < 32; ++c)
                std::memcpy(RecordRef(command, c).data(), data + base * size_t(c), base);
            return true;
        }
        if (command == 18 && size >= 32 && size <= base) {
            std::memcpy(RecordRef(command, channel).data(), data, size);
            return true;
        }
        if (size != base)
            return false;
        std::memcpy(RecordRef(command, channel).data(), data, size);
        return true;
    }

    // Unknown commands are refused. Per-channel commands accept -1 (all) or 0..31, and other
    // commands accept any channel because it is ignored.
    bool ValidChannel(int command, int channel) const
    {
        if (config.decoder && DecoderRecords::Knows(command))
            return DecoderRecords::ValidChannel(command, channel);
        if (BaseSize(command) < 0)
            return false;
        return !IsPerChannel(command) || channel == -1 || (channel >= 0 && channel < 32);
    }

    // Channel c's recordings start c hours after t0, with kinds one minute apart. Media is used
    // only when both the .h264 and the .alaw exist. Size and end are then recomputed from the real
    // frames: end = start + ceil(video/25), so 250 video frames give +10 and 260 give +11.
    void MakeRecordings()
    {
        // Channel c: four 10-second recordings of kinds 0..3 one minute apart.
        struct tm base {};
        base.tm_year = 2026 - 1900;
        base.tm_mon = 0;
        base.tm_mday = 5;
        base.tm_hour = 10;
        base.tm_isdst = -1;
        const time_t t0 = mktime(&base);
        const std::string media = config.mediaDir.empty() ? DefaultMediaDir() : config.mediaDir;
        auto exists = [](const std::string& path) { return std::ifstream(path).good(); };
        for (int c = 0; c < config.recordChannels; ++c)
            for (int k = 0; k < 4; ++k) {
                Recording r;
                r.channel = c;
                r.kind = k;
                r.start = t0 + c * 3600 + k * 60;
                r.end = r.start + 10;
                r.name = "ch" + std::to_string(c) + "_k" + std::to_string(k) + ".rec";
                const std::string file = media + "/ch" + std::to_string(c) + "_k" + std::to_string(k);
                if (!media.empty() && exists(file + ".h264") && exists(file + ".alaw"))
                    r.file = file;
                uint32_t size = 0;
                int video = 0;
                for (const SimFrame& f : RecordingFrames(r)) {
                    size += uint32_t(f.payload.size());
                    video += f.type != 3;
                }
                r.size = size;
                r.end = r.start + (video + kRate - 1) / kRate;
                recordings.push_back(r);
            }
        // A missing tone file leaves tone empty, and talk then falls back to synthetic audio.
        if (!media.empty())
            tone = ReadFileBytes(media + "/tone.alaw");
        // One picture per channel (kind 10), after all recordings.
        for (int c = 0; c < config.recordChannels; ++c) {
            // Pictures have start == end, so RecordingFrames gives them no frames. Their size of
            // 4096 is only reported by queries.
            Recording p;
            p.channel = c;
            p.kind = 10;
            p.start = p.end = t0 + c * 3600 + 30;
            p.size = 4096;
            p.name = "ch" + std::to_string(c) + "_pic.jpg";
            recordings.push_back(p);
        }
    }

    // Serialises every sender on a connection: the streaming thread, the reader thread's control
    // replies and RaiseAlarm. It fails once the connection has been pruned.
    bool SendOn(Conn& c, const Bytes& m)
    {
        std::lock_guard<std::mutex> g(c.sendLock);
        return c.fd >= 0 && SendAll(c.fd, m);
    }

    void Serve(std::shared_ptr<Conn> conn);
    void ServeLogin(Conn& conn, Received first);
    void ServeStream(Conn& conn, const Received& open);
    // One frame of a stream with its date and the payload bytes sent up to
    // and including it.
    struct Timed {
        SimFrame frame;
        time_t when;
        uint32_t position;
    };
    static std::vector<Timed> SpanFrames(const std::vector<const Recording*>& items, time_t from, time_t to);
    void StreamFrames(Conn& conn, const std::vector<Timed>& frames, bool download,
                      std::atomic<bool>& paused, std::atomic<int64_t>& seekTo);
    bool SendFrame(Conn& conn, uint8_t type, time_t when, const Bytes& payload, uint32_t position);
};


// Body prefix of 20 bytes: type, rate, width and height (16 bits each), date (7 bytes), a byte
// that is 14 for audio and 0 otherwise, two zero bytes, and the position (32 bits). The talk
// reader in ServeStream skips the same 20 bytes.
bool Device::Impl::SendFrame(Conn& conn, uint8_t type, time_t when, const Bytes& payload,
                             uint32_t position)
{
    struct tm lt {};
    localtime_r(&when, &lt);
    Bytes body;
    body.push_back(type);
    body.push_back(kRate);
    Add16(body, kWidth);
    Add16(body, kHeight);
    Add16(body, uint16_t(lt.tm_year + 1900));
    body.insert(body.end(), {uint8_t(lt.tm_mon + 1), uint8_t(lt.tm_mday), uint8_t(lt.tm_hour),
                             uint8_t(lt.tm_min), uint8_t(lt.tm_sec), uint8_t(type == 3 ? 14 : 0)});
    Add16(body, 0);
    Add32(body, position);
    body.insert(body.end(), payload.begin(), payload.end());
    return SendOn(conn, Message(kFrame, 0, 0, body));
}

// The first message decides the connection's role: a login gives a login link, an open gives a
// stream, and anything else ends the service. The socket is only shut down here; Prune or Stop
// closes the fd later.
void Device::Impl::Serve(std::shared_ptr<Conn> conn)
{
    Received first;
    if (ReadMessage(conn->fd, stopPipe[0], readingPaused, &first)) {
        if (stall) {
            // A login or a stream opened while stalled is never answered.
            ++stalledRequests;
            // While stalled, every further message is read and dropped until the peer leaves, goes
            // silent or Stop is called.
            while (ReadMessage(conn->fd, stopPipe[0], readingPaused, &first)) {
            }
        } else if (first.kind == kLogin)
            ServeLogin(*conn, std::move(first));
        else if (first.kind == kOpen)
            ServeStream(*conn, first);
    }
    shutdown(conn->fd, SHUT_RDWR);
}

void Device::Impl::ServeLogin(Conn& conn, Received first)
{
    // Body: 16-bit length, user, 16-bit length, password, with nothing after. User "ad" and
    // password "pw" give 00 02 'a' 'd' 00 02 'p' 'w', 8 bytes.
    const Bytes& b = first.body;
    std::string user, password;
    bool ok = b.size() >= 2;
    if (ok) {
        const size_t n = Be16(b.data());
        ok = b.size() >= 2 + n + 2;
        if (ok) {
            user.assign(b.begin() + 2, b.begin() + 2 + long(n));
            const size_t m = Be16(b.data() + 2 + n);
            ok = b.size() == 4 + n + m;
            if (ok)
                password.assign(b.begin() + 4 + long(n), b.end());
        }
    }
    if (!ok) {
        SendOn(conn, Message(kLogin | 0x80, first.request, kMalformed, {}));
        return;
    }
    if (user != config.user || password != config.password) {
        SendOn(conn, Message(kLogin | 0x80, first.request, kRefusedLogin, {}));
        return;
    }
    // Reply body: the new token, then the 396-byte device-info record (command 17), 400 bytes in
    // all.
    Bytes reply;
    {
        std::lock_guard<std::mutex> g(lock);
        conn.token = nextToken++;
        sessions[conn.token] = false;
    }
    Add32(reply, conn.token);
    const Bytes info = ReadRecord(17, 0);
    reply.insert(reply.end(), info.begin(), info.end());
    SendOn(conn, Message(kLogin | 0x80, first.request, kOk, reply));

    Received m;
    while (ReadMessage(conn.fd, stopPipe[0], readingPaused, &m)) {
        // Stalled requests get no reply. Keep-alives are not counted, so StalledRequests reflects
        // only real requests.
        if (stall || (stallQueries && m.kind == kQuery)) {
            if (m.kind != kKeepAlive)
                ++stalledRequests;
            continue;
        }
        const uint8_t replyKind = uint8_t(m.kind | 0x80);
        int32_t status = kOk;
        Bytes body;
        switch (m.kind) {
        // A keep-alive is answered with status ok and an empty body, via the common send at the
        // end of the loop.
        case kKeepAlive:
            break;
        case kLogout:
            SendOn(conn, Message(replyKind, m.request, kOk, {}));
            {
                std::lock_guard<std::mutex> g(lock);
                sessions.erase(conn.token);
            }
            return;
        // This flag decides whether RaiseAlarm sends alarms on this connection.
        case kSubscribe:
        case kUnsubscribe: {
            std::lock_guard<std::mutex> g(lock);
            sessions[conn.token] = m.kind == kSubscribe;
            break;
        }
        case kConfigGet:
            // Body: command and channel, 4 bytes each, big-endian.
            if (m.body.size() != 8) {
                status = kMalformed;
                break;
            }
            if (!ValidChannel(int(Be32(m.body.data())), int(Be32(m.body.data() + 4)))) {
                status = kRefused;
                break;
            }
            body = ReadRecord(int(Be32(m.body.data())), int(Be32(m.body.data() + 4)));
            break;
        case kConfigSet: {
            // Body: command and channel, then the record bytes that WriteRecord checks for size.
            if (m.body.size() < 8) {
                status = kMalformed;
                break;
            }
            const int command = int(Be32(m.body.data()));
            const int channel = int(Be32(m.body.data() + 4));
            if (!ValidChannel(command, channel) ||
                !WriteRecord(command, channel, m.body.data() + 8, m.body.size() - 8))
                status = kRefused;
            break;
        }
        case kPtz:
            // Five big-endian ints and one byte, recorded for PtzCalls.
            if (m.body.size() != 21) {
                status = kMalformed;
                break;
            }
            {
                const uint8_t* p = m.body.data();
                std::lock_guard<std::mutex> g(lock);
                ptz.push_back({int(Be32(p)), int(Be32(p + 4)), int(Be32(p + 8)), int(Be32(p + 12)),
                               int(Be32(p + 16)), p[20]});
            }
            break;
        case kQuery: {
            // Body: channel, kind, from (8 bytes), to (8 bytes), max.
            if (m.body.size() != 28) {
                status = kMalformed;
                break;
            }
            const uint8_t* p = m.body.data();
            const int channel = int(Be32(p));
            const int kind = int(Be32(p + 4));
            const time_t from = ReadTime(p + 8);
            const time_t to = ReadTime(p + 16);
            const uint32_t max = Be32(p + 24);
            std::vector<const Recording*> found;
            // Channel -1 matches every channel. Kind 0xFF or a negative kind matches every kind,
            // and kind 9 also matches pictures (kind 10). Because of r.end >= from, a recording
            // that ends exactly at `from` still matches. A max of 0 returns no entries.
            for (const Recording& r : recordings)
                if ((channel == -1 || r.channel == channel) &&
                    (kind == 0xFF || kind < 0 || r.kind == kind || (kind == 9 && r.kind == 10)) &&
                    r.start < to && r.end >= from &&
                    found.size() < max)
                    found.push_back(&r);
            // Count, then 136 bytes per entry: channel, kind, size, 108-byte name, start, end. Two
            // hits give a 276-byte body.
            Add32(body, uint32_t(found.size()));
            for (const Recording* r : found) {
                Add32(body, uint32_t(r->channel));
                Add32(body, uint32_t(r->kind));
                Add32(body, r->size);
                Bytes name(108, 0);
                std::memcpy(name.data(), r->name.data(), std::min<size_t>(107, r->name.size()));
                body.insert(body.end(), name.begin(), name.end());
                AddTime(body, r->start);
                AddTime(body, r->end);
            }
            break;
        }
        default:
            // An unknown kind ends the login service without a reply, and Serve then shuts the
            // socket down.
            return; // not a request of a login connection
        }
        // Stall is checked again in case it was set while this request was being handled; such a
        // reply is dropped.
        if (!stall)
            SendOn(conn, Message(replyKind, m.request, status, body));
    }
    // Reached when reading fails, on close, silence or stop. The session goes away, so later
    // stream opens with this token are refused.
    std::lock_guard<std::mutex> g(lock);
    sessions.erase(conn.token);
}

// The frames of the recordings that show [from, to): in each, from the key
// frame at or before `from` up to the first picture at or after `to`.
std::vector<Device::Impl::Timed> Device::Impl::SpanFrames(const std::vector<const Recording*>& items,
                                                          time_t from, time_t to)
{
    // Position counts payload bytes across all items, so it keeps growing from one recording to
    // the next.
    std::vector<Timed> out;
    uint32_t position = 0;
    for (const Recording* r : items) {
        std::vector<SimFrame> frames = RecordingFrames(*r);
        std::vector<time_t> when(frames.size());
        size_t first = 0, end = frames.size();
        int video = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            // A frame's time is the recording start plus the number of video frames before it
            // divided by 25. Audio takes the time of the video before it.
            when[i] = r->start + video / kRate;
            // `first` ends up at the last key frame at or before `from`, and stays 0 when `from`
            // is before the start. `end` is the first video frame at or after `to`. Synthetic
            // example with from = start+3 and to = start+5: keys fall on video frames 0, 25, 50
            // and 75. The range runs from video frame 75 up to, but not including, video frame
            // 125, with the audio in between.
            if (frames[i].type == 1 && when[i] <= from)
                first = i;
            if (frames[i].type != 3) {
                if (when[i] >= to && end == frames.size())
                    end = i;
                ++video;
            }
        }
        for (size_t i = first; i < end; ++i) {
            position += uint32_t(frames[i].payload.size());
            out.push_back({std::move(frames[i]), when[i], position});
        }
    }
    return out;
}

void Device::Impl::StreamFrames(Conn& conn, const std::vector<Timed>& frames, bool download,
                                std::atomic<bool>& paused, std::atomic<int64_t>& seekTo)
{
    // Downloads run at full speed unless downloadPace is set. Playback always follows config.pace.
    const bool paced = !download || config.downloadPace > 0;
    const double basePace = download ? config.downloadPace : config.pace;
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size();) {
        pollfd p{stopPipe[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            return;
        // Seek is a byte offset, and -1 means none; exchange consumes it. The stream jumps to the
        // first key frame whose starting offset (position minus its own size) is at or after the
        // seek. If there is none, i becomes the size and the stream ends.
        const int64_t seek = seekTo.exchange(-1);
        if (seek >= 0) {
            size_t j = 0;
            while (j < frames.size() &&
                   !(frames[j].frame.type == 1 &&
                     int64_t(frames[j].position - frames[j].frame.payload.size()) >= seek))
                ++j;
            i = j;
            continue;
        }
        // While paused or stalled, the schedule is reset to now, so frames don't come in a burst
        // on resume.
        if (paused || stall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            next = std::chrono::steady_clock::now();
            continue;
        }
        const Timed& it = frames[i];
        // Once a frame's position passes cutDownloadsAfter, the connection is shut down without an
        // end message.
        if (download && config.cutDownloadsAfter > 0 && it.position > config.cutDownloadsAfter) {
            shutdown(conn.fd, SHUT_RDWR);
            return;
        }
        if (!SendFrame(conn, it.frame.type, it.when, it.frame.payload, it.position))
            return;
        ++i;
        if (paced && it.frame.type != 3) {
            // Only video frames are paced. At pace 1 the gap is 1e6 / 25 = 40000 µs; at level 1
            // the pace doubles and the gap becomes 20000 µs.
            const double pace = basePace * std::pow(2.0, paceLevel.load());
            next += std::chrono::microseconds(int64_t(1e6 / (kRate * pace)));
            std::this_thread::sleep_until(next);
        }
    }
    // End message with kind kEnd and an empty body, sent only when every frame has gone out.
    SendOn(conn, Message(kEnd, 0, 0, {}));
}

// Body: token and mode, then mode-specific arguments. Mode 1 (live) takes channel and stream. Mode
// 2 (by time) takes channel and two 8-byte times. Mode 3 (by file) takes channel, a 108-byte name
// and 16 more bytes that are not read. Mode 4 (talk) takes none.
void Device::Impl::ServeStream(Conn& conn, const Received& open)
{
    const Bytes& b = open.body;
    const uint8_t replyKind = kOpen | 0x80;
    if (b.size() < 8) {
        SendOn(conn, Message(replyKind, open.request, kMalformed, {}));
        return;
    }
    const uint32_t token = Be32(b.data());
    const uint32_t mode = Be32(b.data() + 4);
    {
        std::lock_guard<std::mutex> g(lock);
        if (!sessions.count(token)) {
            SendOn(conn, Message(replyKind, open.request, kRefused, {}));
            return;
        }
    }
    const uint8_t* a = b.data() + 8;
    const size_t args = b.size() - 8;
    std::vector<const Recording*> items;
    time_t spanFrom = 0, spanTo = 0; // by time: the span asked for
    uint32_t total = 0;
    int liveChannel = 0, liveStream = 0;
    if (mode == 1) {
        if (args != 8) {
            SendOn(conn, Message(replyKind, open.request, kMalformed, {}));
            return;
        }
        liveChannel = int(Be32(a));
        liveStream = int(Be32(a + 4));
        if (liveChannel < 0 || liveChannel >= config.analogChannels + config.ipChannels ||
            liveStream < 0 || liveStream > 1) {
            SendOn(conn, Message(replyKind, open.request, kRefused, {}));
            return;
        }
    } else if (mode == 2) {
        if (args != 4 + 16) {
            SendOn(conn, Message(replyKind, open.request, kMalformed, {}));
            return;
        }
        const int channel = int(Be32(a));
        const time_t from = ReadTime(a + 4), to = ReadTime(a + 12);
        spanFrom = from;
        spanTo = to;
        // Unlike a query, this overlap test is strict at `from` (r.end > from).
        for (const Recording& r : recordings)
            if (r.channel == channel && r.start < to && r.end > from)
                items.push_back(&r);
    } else if (mode == 3) {
        if (args != 4 + 108 + 16) {
            SendOn(conn, Message(replyKind, open.request, kMalformed, {}));
            return;
        }
        const std::string name(reinterpret_cast<const char*>(a + 4), strnlen(reinterpret_cast<const char*>(a + 4), 108));
        for (const Recording& r : recordings)
            if (r.name == name && r.channel == int(Be32(a)))
                items.push_back(&r);
    } else if (mode != 4 || args != 0) {
        SendOn(conn, Message(replyKind, open.request, kMalformed, {}));
        return;
    }
    if ((mode == 2 || mode == 3) && items.empty()) {
        SendOn(conn, Message(replyKind, open.request, kRefused, {}));
        return;
    }
    // By time the span asked for; by file (a download) the whole items.
    const std::vector<Timed> frames =
        mode == 2 ? SpanFrames(items, spanFrom, spanTo) : SpanFrames(items, 0, std::numeric_limits<time_t>::max());
    if (!frames.empty())
        total = frames.back().position;
    Bytes reply;
    Add32(reply, total);
    if (!SendOn(conn, Message(replyKind, open.request, kOk, reply)))
        return;
    // These counters rise only after the open reply was sent, and fall at the very end of this
    // method.
    ++openStreams;
    ++openByMode[mode];

    // The client's messages on a stream connection: controls and talk audio.
    std::atomic<bool> closed{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> seekTo{-1};
    // Reads the client's messages on the stream: talk audio, with the 20-byte frame prefix
    // skipped, and controls. Actions: 0 pause, 1 resume, 2 seek to a byte offset, 3 set the pace
    // level to value, 4 set it to -value. Every control is recorded. Outside mode 2 it is answered
    // as refused after the action has been applied.
    std::thread reader([&] {
        Received m;
        while (!closed) {
            pollfd p[2] = {{conn.fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            // The 100 ms poll lets the loop notice `closed` being set by the streaming side.
            if (poll(p, 2, 100) <= 0)
                continue;
            if ((p[1].revents & POLLIN) || !ReadMessage(conn.fd, stopPipe[0], readingPaused, &m))
                break;
            if (m.kind == kFrame && mode == 4 && m.body.size() >= 20) {
                std::lock_guard<std::mutex> g(lock);
                talkReceived.insert(talkReceived.end(), m.body.begin() + 20, m.body.end());
            } else if (m.kind == kControl && m.body.size() == 8) {
                const uint32_t action = Be32(m.body.data());
                const int32_t value = int32_t(Be32(m.body.data() + 4));
                {
                    std::lock_guard<std::mutex> g(lock);
                    controls.push_back({action, value});
                }
                int32_t status = kOk;
                switch (action) {
                case 0: paused = true; break;
                case 1: paused = false; break;
                case 2: seekTo = value; break;
                case 3: paceLevel = value; break;
                case 4: paceLevel = -value; break;
                default: status = kRefused; break;
                }
                if (mode != 2)
                    status = kRefused;
                SendOn(conn, Message(kControl | 0x80, m.request, status, {}));
            }
        }
        // Setting closed and shutting down the socket makes the streaming side's next send fail,
        // so both sides stop together.
        closed = true;
        shutdown(conn.fd, SHUT_RDWR);
    });

    if (mode == 2 || mode == 3) {
        StreamFrames(conn, frames, mode == 3, paused, seekTo);
    } else {
        // Live and talk run until the client leaves. Live shows the
        // channel's normal recording, looped and dated now.
        std::vector<SimFrame> recorded;
        // Live shows the kind-0 recording, with a file, of channel liveChannel modulo
        // recordChannels. max(1, ...) keeps the modulo defined when recordChannels is 0.
        for (const Recording& r : recordings)
            if (mode == 1 && !r.file.empty() && r.kind == 0 && r.channel == liveChannel % std::max(1, config.recordChannels))
                recorded = RecordingFrames(r);
        const uint32_t seed = uint32_t(liveChannel * 2 + liveStream) * 7919u;
        size_t at = 0; // next recorded frame
        auto next = std::chrono::steady_clock::now();
        for (uint32_t i = 0; !closed; ++i) {
            pollfd p{stopPipe[0], POLLIN, 0};
            if (poll(&p, 1, 0) > 0)
                break;
            bool sent = true;
            if (stall) {
            } else if (mode == 1 && !recorded.empty()) {
                // One picture and the audio behind it.
                for (bool picture = false; sent;) {
                    if (at == recorded.size())
                        at = 0;
                    const SimFrame& f = recorded[at];
                    if (f.type != 3 && picture)
                        break;
                    picture = picture || f.type != 3;
                    sent = SendFrame(conn, f.type, time(nullptr), f.payload, 0);
                    ++at;
                }
                if (sent)
                    ++liveFrames;
            } else if (mode == 1) {
                const bool key = i % kRate == 0;
                sent = SendFrame(conn, key ? 1 : 2, time(nullptr),
                                 FramePayload(key ? 1 : 2, seed + i, key ? 600 : 120), 0);
                if (sent && i % 2 == 1)
                    sent = SendFrame(conn, 3, time(nullptr), FramePayload(3, seed + i + 7777, 640), 0);
                if (sent)
                    ++liveFrames;
            } else if (tone.size() >= 320) {
                // 320 bytes of the tone every 40 ms: 8000 samples a second.
                const size_t off = (size_t(i) * 320) % (tone.size() - tone.size() % 320);
                sent = SendFrame(conn, 3, time(nullptr), Bytes(tone.begin() + long(off), tone.begin() + long(off + 320)), 0);
            } else if (i % 2 == 0) {
                sent = SendFrame(conn, 3, time(nullptr), FramePayload(3, 4242 + i, 320), 0);
            }
            if (!sent)
                break;
            // Live and talk tick every 1e6 / (25 × config.pace) µs. paceLevel does not change this
            // rate.
            next += std::chrono::microseconds(int64_t(1e6 / (kRate * config.pace)));
            std::this_thread::sleep_until(next);
        }
    }
    // Playback and download wait for the client to leave after the end.
    while (!closed) {
        pollfd p{stopPipe[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            break;
    }
    // Shutting down wakes the reader's poll. The reader is joined before the counters fall, so
    // OpenStreams drops only after it has finished.
    closed = true;
    shutdown(conn.fd, SHUT_RDWR);
    reader.join();
    --openByMode[mode];
    --openStreams;
}

// Recordings are built once here and never changed afterwards, which is why Recordings() reads
// them without the lock.
Device::Device(Config config) : m_impl(std::make_unique<Impl>())
{
    m_impl->config = std::move(config);
    m_impl->MakeRecordings();
}

Device::~Device()
{
    Stop();
}

namespace {
// `host` must be a dotted IPv4 address. Port 0 gets a port from the system, and *bound reports the
// one actually bound. SO_REUSEADDR allows binding a port that was just released.
int BindLoopback(int type, const std::string& host, uint16_t port, uint16_t* bound)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return fd;
}
} // namespace

// The stop pipe is created first so that every thread can be woken. When a bind fails, whatever is
// already open stays open until Stop, which the destructor also runs.
bool Device::Start(std::string* error)
{
    Impl& d = *m_impl;
    if (pipe2(d.stopPipe, O_CLOEXEC) != 0) {
        if (error)
            *error = "pipe";
        return false;
    }
    d.listenFd = BindLoopback(SOCK_STREAM, d.config.host, d.config.port, &d.port);
    d.searchFd = BindLoopback(SOCK_DGRAM, d.config.host, d.config.searchPort, &d.searchPort);
    if (d.listenFd < 0 || d.searchFd < 0) {
        if (error)
            *error = "cannot bind " + d.config.host;
        return false;
    }
    // Each accepted connection gets TCP_NODELAY and a thread of its own. Finished connections are
    // pruned on every accept.
    d.acceptThread = std::thread([&d] {
        while (true) {
            pollfd p[2] = {{d.listenFd, POLLIN, 0}, {d.stopPipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno == EINTR)
                continue;
            if (p[1].revents & POLLIN)
                return;
            const int fd = accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<Impl::Conn>();
            conn->fd = fd;
            std::lock_guard<std::mutex> g(d.lock);
            d.Prune();
            d.conns.push_back(conn);
            // The thread holds its own shared_ptr, so the Conn outlives its removal from the list.
            conn->thread = std::thread([&d, conn] {
                d.Serve(conn);
                conn->done = true;
            });
        }
    });
    d.searchThread = std::thread([&d] {
        while (true) {
            pollfd p[2] = {{d.searchFd, POLLIN, 0}, {d.stopPipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno == EINTR)
                continue;
            if (p[1].revents & POLLIN)
                return;
            uint8_t in[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(d.searchFd, in, sizeof in, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            // Only exact 24-byte datagrams with the magic and kSearch are answered. The reply goes
            // to the sender and echoes its request id.
            if (n != ssize_t(kHeader) || Be32(in) != kMagic || in[5] != kSearch)
                continue;
            Bytes body;
            // Body: count 1, the IPv4 address in network order, the port, 0, the device type, and
            // the MAC text in a 32-byte field that always ends with a zero.
            Add32(body, 1);
            // The address the device listens on, as a device reports its own.
            in_addr self{};
            inet_pton(AF_INET, d.config.host.c_str(), &self);
            const auto* a = reinterpret_cast<const uint8_t*>(&self.s_addr);
            body.insert(body.end(), a, a + 4);
            Add16(body, d.port);
            Add16(body, 0);
            Add32(body, uint32_t(d.config.deviceType));
            Bytes mac(32, 0);
            std::memcpy(mac.data(), d.config.mac.data(), std::min<size_t>(31, d.config.mac.size()));
            body.insert(body.end(), mac.begin(), mac.end());
            const Bytes reply = Message(kSearch | 0x80, Be32(in + 8), 0, body);
            sendto(d.searchFd, reply.data(), reply.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    return true;
}

// A second call returns at once, because stopPipe[1] is -1 by then. The byte written is never
// read, so the pipe stays readable and wakes every poll on it. The accept thread is joined first
// so no new connections appear. The list is swapped out under the lock and joined outside it,
// because serving threads take the lock themselves.
void Device::Stop()
{
    Impl& d = *m_impl;
    if (d.stopPipe[1] < 0)
        return;
    const char x = 'x';
    (void)!write(d.stopPipe[1], &x, 1);
    if (d.acceptThread.joinable())
        d.acceptThread.join();
    if (d.searchThread.joinable())
        d.searchThread.join();
    DropLinks();
    std::list<std::shared_ptr<Impl::Conn>> conns;
    {
        std::lock_guard<std::mutex> g(d.lock);
        conns.swap(d.conns);
    }
    for (auto& c : conns) {
        c->thread.join();
        std::lock_guard<std::mutex> g(c->sendLock);
        close(c->fd);
        c->fd = -1;
    }
    for (int* fd : {&d.listenFd, &d.searchFd, &d.stopPipe[0], &d.stopPipe[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

uint16_t Device::Port() const { return m_impl->port; }
uint16_t Device::SearchPort() const { return m_impl->searchPort; }

// Per-channel commands with channel -1 cover all 32 channels: command 24 gives 32 × 1688 bytes.
int Device::RecordSize(int command, int channel)
{
    const int base = BaseSize(command);
    if (base < 0)
        return -1;
    return IsPerChannel(command) && channel == -1 ? 32 * base : base;
}

// Deterministic fill: byte i is i*7 + command*13 + (channel+1)*29 + i/256, modulo 256. For command
// 21, channel 0 and i = 0: 273 + 29 = 302, which gives 46.
std::vector<uint8_t> Device::Pattern(int command, int channel, size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 7 + size_t(command) * 13 + size_t(channel + 1) * 29 + (i >> 8));
    return b;
}

// Unknown commands give an empty vector. The channel is not checked here.
std::vector<uint8_t> Device::Record(int command, int channel) const
{
    if (BaseSize(command) < 0)
        return {};
    return m_impl->ReadRecord(command, channel);
}

DecoderRecords& Device::Decoder()
{
    return m_impl->decoder;
}

// Returns a copy taken under the lock, so it can be read while connections keep recording calls.
std::vector<PtzCall> Device::PtzCalls() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->ptz;
}

std::vector<ControlCall> Device::ControlCalls() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->controls;
}

std::vector<uint8_t> Device::TalkReceived() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->talkReceived;
}

std::vector<Recording> Device::Recordings() const
{
    return m_impl->recordings;
}

std::vector<uint8_t> Device::TalkTone() const
{
    return m_impl->tone;
}

// The live and playback pace; download pacing is not reflected.
double Device::CurrentPace() const
{
    return m_impl->config.pace * std::pow(2.0, m_impl->paceLevel.load());
}

int Device::OpenStreams() const { return m_impl->openStreams; }
int Device::StalledRequests() const { return m_impl->stalledRequests; }

// Modes outside 1..4 report 0 instead of indexing past the array.
int Device::OpenLinks(LinkMode mode) const
{
    const int m = int(mode);
    return m >= 1 && m <= 4 ? m_impl->openByMode[m].load() : 0;
}

int Device::LiveFramesSent() const { return m_impl->liveFrames; }

// Body: channel, type and state, 9 bytes. Targets are collected under the lock and sent outside
// it, so a slow peer never holds the lock. A pruned connection's send simply fails.
void Device::RaiseAlarm(int32_t channel, int32_t type, uint8_t state)
{
    Bytes body;
    Add32(body, uint32_t(channel));
    Add32(body, uint32_t(type));
    body.push_back(state);
    const Bytes m = Message(kAlarm, 0, 0, body);
    std::vector<std::shared_ptr<Impl::Conn>> targets;
    {
        std::lock_guard<std::mutex> g(m_impl->lock);
        for (auto& c : m_impl->conns) {
            const auto it = m_impl->sessions.find(c->token);
            if (c->token != 0 && it != m_impl->sessions.end() && it->second)
                targets.push_back(c);
        }
    }
    for (auto& c : targets)
        m_impl->SendOn(*c, m);
}

// Only shuts down live sockets. Their threads see the close and finish; Prune or Stop closes the
// descriptors later.
void Device::DropLinks()
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    for (auto& c : m_impl->conns)
        if (!c->done)
            shutdown(c->fd, SHUT_RDWR);
}

void Device::SetStall(bool stall)
{
    m_impl->stall = stall;
}

void Device::StallQueries(bool stall)
{
    m_impl->stallQueries = stall;
}

// While set, ReadExact reads nothing and its silence timer does not run, so no connection times
// out during the pause.
void Device::PauseReading(bool paused)
{
    m_impl->readingPaused = paused;
}

} // namespace devsim::quor
