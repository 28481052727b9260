// The device side of the Pallnet protocol: one thread per client link reads
// requests, one pump thread per link sends stream data at the recording's
// pace (times the pace factor), and a UDP thread answers LAN searches.
#include "devsim/pallnet_device.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devsim::pallnet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What the README fixes for the wire.
constexpr uint32_t kMagic = 0x504C4E54;
constexpr uint8_t kVersion = 1;
// Frame header as Frame writes it and ReadLoop parses it: magic, a word holding version, kind and
// two zero bytes, then request id, status and body length, each 4 bytes.
constexpr size_t kHeader = 20;
// A larger declared body makes ReadLoop close the link instead of waiting for it.
constexpr uint32_t kBodyMax = 1u << 20;

// Negative results carried in a reply's status word; 0 means success.
constexpr int32_t kStatusRefused = -1;
constexpr int32_t kStatusUnknownKind = -2;
constexpr int32_t kStatusNoChannel = -3;
constexpr int32_t kStatusNoFile = -4;
constexpr int32_t kStatusPtzRefused = -5;

// A missing or unreadable file gives an empty vector, which callers treat as no data.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends big-endian fields; each method returns *this so calls chain.
struct Out {
    std::vector<uint8_t> b;
    Out& be32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
        return *this;
    }
    Out& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Writes at most width - 1 characters and pads with zeros to exactly width bytes, so the field
    // always ends in a zero: "Channel 1" in 32 bytes is 9 characters and 23 zeros. width must be
    // at least 1.
    Out& text(const std::string& t, size_t width)
    {
        const size_t n = std::min(t.size(), width - 1);
        b.insert(b.end(), t.begin(), t.begin() + std::ptrdiff_t(n));
        b.insert(b.end(), width - n, 0);
        return *this;
    }
};

// Reads big-endian fields from b. A read past the end sets bad and returns 0 or an empty string
// without moving at, so callers read every field first and test bad once.
struct In {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool bad = false;
    uint32_t be32()
    {
        if (at + 4 > b.size()) {
            bad = true;
            return 0;
        }
        const uint32_t v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        at += 4;
        return v;
    }
    int32_t s32() { return int32_t(be32()); }
    std::string text(size_t width)
    {
        if (at + width > b.size()) {
            bad = true;
            return {};
        }
        const char* p = reinterpret_cast<const char*>(b.data() + at);
        at += width;
        // The string stops at the first zero byte in the field, or at width.
        return std::string(p, strnlen(p, width));
    }
    void skip(size_t n)
    {
        if (at + n > b.size())
            bad = true;
        else
            at += n;
    }
};

std::vector<uint8_t> Frame(uint8_t kind, uint32_t request, int32_t status, const std::vector<uint8_t>& body)
{
    Out o;
    // Byte 4 is the version, byte 5 the kind, and bytes 6 and 7 are zero; ReadLoop takes the kind
    // from bits 16..23 of that word.
    o.be32(kMagic).u8(kVersion).u8(kind).u8(0).u8(0).be32(request).be32(uint32_t(status)).be32(uint32_t(body.size()));
    o.b.insert(o.b.end(), body.begin(), body.end());
    return o.b;
}

// Local date and time of the device <-> epoch seconds.
void PutTime(Out& o, int64_t epoch)
{
    // Six words in the device's local time zone: year, month 1..12, day, hour, minute and second.
    const time_t t = time_t(epoch);
    tm v{};
    localtime_r(&t, &v);
    o.be32(uint32_t(v.tm_year + 1900)).be32(uint32_t(v.tm_mon + 1)).be32(uint32_t(v.tm_mday));
    o.be32(uint32_t(v.tm_hour)).be32(uint32_t(v.tm_min)).be32(uint32_t(v.tm_sec));
}

int64_t GetTime(In& in)
{
    tm v{};
    v.tm_year = in.s32() - 1900;
    v.tm_mon = in.s32() - 1;
    v.tm_mday = in.s32();
    v.tm_hour = in.s32();
    v.tm_min = in.s32();
    v.tm_sec = in.s32();
    // A value of -1 lets mktime decide daylight saving time for the date, and mktime also
    // normalises out-of-range fields.
    v.tm_isdst = -1;
    return int64_t(mktime(&v));
}

// Offsets of the Matroska cluster ids in a recording: where a seek resumes.
std::vector<size_t> Clusters(const std::vector<uint8_t>& bytes)
{
    // Scans byte by byte for the 4-byte cluster id; offsets come out in increasing order.
    std::vector<size_t> out;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 0x1F && bytes[i + 1] == 0x43 && bytes[i + 2] == 0xB6 && bytes[i + 3] == 0x75)
            out.push_back(i);
    return out;
}

// An EBML variable-size number at `at` (its length marker kept when `id`);
// false past the end.
bool ReadVint(const std::vector<uint8_t>& b, size_t* at, uint64_t* value, bool id)
{
    // A zero first byte has no length marker and is rejected, which also keeps the length loop
    // below from running past the byte.
    if (*at >= b.size() || b[*at] == 0)
        return false;
    // The length is the position of the first set bit from the top: 0x1A has its first set bit at
    // 0x10, so len is 4.
    size_t len = 1;
    while (!(b[*at] & (0x80 >> (len - 1))))
        ++len;
    if (*at + len > b.size())
        return false;
    // For sizes the marker bit is masked off, so 0x1A with len 4 keeps 0x0A. An id keeps its
    // marker, so the Timestamp id stays 0xE7.
    uint64_t v = id ? b[*at] : b[*at] & (0xFF >> len);
    for (size_t k = 1; k < len; ++k)
        v = v << 8 | b[*at + k];
    *at += len;
    *value = v;
    return true;
}

// The time (ms from the recording's start) of the cluster at `off`: its
// Timestamp child, after an optional CRC-32; -1 when unreadable.
int64_t ClusterTime(const std::vector<uint8_t>& b, size_t off)
{
    // Skips the 4-byte cluster id; the cluster's size is read only to step past it.
    size_t at = off + 4;
    uint64_t size = 0, id = 0, len = 0;
    if (!ReadVint(b, &at, &size, false))
        return -1;
    // Looks at no more than two children: the Timestamp itself, or one CRC-32 element before it.
    // Lengths above 8 are refused because the value must fit in 64 bits.
    for (int child = 0; child < 2; ++child) {
        if (!ReadVint(b, &at, &id, true) || !ReadVint(b, &at, &len, false) || len > 8 || at + len > b.size())
            return -1;
        if (id == 0xE7) {
            uint64_t v = 0;
            for (size_t k = 0; k < len; ++k)
                v = v << 8 | b[at + k];
            return int64_t(v);
        }
        at += len; // CRC-32
    }
    return -1;
}

// Keeps of a recording the header and the clusters that show the span
// [fromMs, toMs) of it: from the last cluster starting at or before fromMs
// (a key frame) up to the first one starting at or after toMs.
void CutToSpan(std::vector<uint8_t>& bytes, int64_t fromMs, int64_t toMs)
{
    const std::vector<size_t> clusters = Clusters(bytes);
    if (clusters.empty())
        return;
    // The defaults keep everything from cluster 0 to the end when no cluster bounds the span.
    size_t first = 0, end = clusters.size();
    for (size_t i = 0; i < clusters.size(); ++i) {
        const int64_t t = ClusterTime(bytes, clusters[i]);
        if (t < 0)
            return; // unreadable: the whole recording
        // Clusters come in file order, so first ends at the last one starting at or before fromMs,
        // and end is set once, at the first one starting at or after toMs.
        if (t <= fromMs)
            first = i;
        if (t >= toMs && end == clusters.size())
            end = i;
    }
    // An empty or reversed span still keeps one cluster. Example: clusters at 0, 2000, 4000 and
    // 6000 ms with span 3000..5000 keep the 2000 and 4000 clusters and cut at the 6000 one.
    if (end <= first)
        end = first + 1;
    const size_t stop = end < clusters.size() ? clusters[end] : bytes.size();
    // The bytes before the first cluster form the stream's header; they are kept, and the chosen
    // clusters follow them directly.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(clusters[0]));
    cut.insert(cut.end(), bytes.begin() + std::ptrdiff_t(clusters[first]), bytes.begin() + std::ptrdiff_t(stop));
    bytes.swap(cut);
}

// Moves the stream's date (DateUTC, ns since 2001-01-01) to now.
void RedateNow(std::vector<uint8_t>& bytes)
{
    // Only the first 4096 bytes are searched, and only the first match is rewritten. The bound i +
    // 11 fits the 3 bytes of id and size plus the 8-byte value.
    for (size_t i = 0; i + 11 <= bytes.size() && i < 4096; ++i) {
        if (bytes[i] == 0x44 && bytes[i + 1] == 0x61 && bytes[i + 2] == 0x88) {
            const int64_t ns = (int64_t(std::time(nullptr)) - 978307200) * 1000000000LL;
            for (int k = 0; k < 8; ++k)
                bytes[i + 3 + size_t(k)] = uint8_t(uint64_t(ns) >> (56 - 8 * k));
            return;
        }
    }
}

enum class SKind { Live, Playback, Download, Talk };

// One stream on one link. All fields are guarded by the link's streamMu and are changed by both
// the reader and the pump threads.
struct DevStream {
    uint32_t id = 0;
    SKind kind = SKind::Live;
    std::vector<uint8_t> bytes; // what is sent
    // Index of the next byte of bytes to send.
    size_t offset = 0;
    double bytesPerSecond = 0; // 0: link speed
    bool loop = false;
    bool paused = false;
    bool ended = false;
    bool started = false; // data goes out only after the reply that names the stream
    // Bytes the stream may still send at its pace. PumpLoop adds to it each pass and caps it at
    // 256 KiB.
    double credit = 0;
    // Time of the pump's last look at this stream. It is updated on every pass, even while the
    // stream waits, is paused or has ended.
    SteadyClock::time_point last = SteadyClock::now();
    std::vector<uint8_t> tone;
    size_t toneOffset = 0;
};

} // namespace

std::vector<Recording> ReadIndex(const std::string& dir, std::string* error)
{
    std::vector<Recording> out;
    std::ifstream in(dir + "/index.txt");
    if (!in) {
        if (error)
            *error = "cannot read " + dir + "/index.txt";
        return out;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Recording r;
        if (s >> r.channel >> r.kind >> r.start >> r.end >> r.size >> r.file)
            out.push_back(r);
    }
    return out;
}

// Shared by the accept, search, reader and pump threads.
struct Device::Impl {
    Config config;
    std::vector<Recording> index;
    int listenFd = -1;
    int udpFd = -1;
    uint16_t port = 0;
    uint16_t searchPort = 0;
    std::atomic<bool> running{false};
    // While set, the search thread, the request readers and the pumps all idle, and requests wait
    // unread in the sockets.
    std::atomic<bool> stalled{false};
    // Unlike stalled, this only stops reading requests; the pumps keep sending.
    std::atomic<bool> readingPaused{false};
    std::thread acceptThread;
    std::thread udpThread;

    // Lock order: mu before a link's streamMu or sendMu; streamMu before
    // faultMu or sendMu.
    mutable std::mutex mu;
    std::mutex faultMu;
    std::vector<PtzCall> ptz;
    std::vector<uint8_t> talkIn;
    std::vector<std::pair<int, int>> seeks;
    // A single pending fault, set by SetFault and consumed by the next reply, or, for Garbage and
    // CountBeyond, by the pump or a query.
    Fault fault = Fault::None;
    // Stream ids come from one counter for the whole device, so they start at 1 and are unique
    // across links.
    std::atomic<uint32_t> nextStream{1};

    // A client link: its reader thread handles requests and its pump thread sends stream data,
    // both over fd.
    struct Conn {
        int fd = -1;
        std::thread reader;
        std::thread pump;
        std::mutex sendMu;
        std::mutex streamMu; // held while a stream chunk goes out
        std::map<uint32_t, DevStream> streams;
        // Touched only by the link's reader thread.
        bool loggedIn = false;
        std::atomic<bool> alarms{false};
        // Set by the reader when it ends, by DropLinks and by Stop. Reader and pump check it to
        // end their loops, and AcceptLoop reaps links that have it set.
        std::atomic<bool> closed{false};
        int talkType = 1;
    };
    std::vector<std::shared_ptr<Conn>> conns;

    // sendMu makes each call write its bytes whole, so replies from the reader, data from the pump
    // and alarm pushes never interleave inside a frame. Blocks until all bytes are written or the
    // peer fails; MSG_NOSIGNAL reports a closed peer as an error instead of raising SIGPIPE.
    bool Send(Conn& c, const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(c.sendMu);
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            off += size_t(n);
        }
        return true;
    }

    Fault TakeFault()
    {
        std::lock_guard<std::mutex> lock(faultMu);
        const Fault f = fault;
        // Garbage is cleared by PumpLoop after one chunk and CountBeyond by the next query, so
        // both stay set here for those to see.
        if (f != Fault::Garbage && f != Fault::CountBeyond)
            fault = Fault::None;
        return f;
    }

    void Reply(Conn& c, uint8_t kind, uint32_t request, int32_t status, const std::vector<uint8_t>& body)
    {
        switch (TakeFault()) {
        case Fault::Truncated: {
            std::vector<uint8_t> m = Frame(kind | 0x80, request, status, body);
            // Bytes 16..19 are the length field; 0x00001000 announces 4096 body bytes. The link is
            // then shut down, so the body never completes.
            m[16] = 0x00; m[17] = 0x00; m[18] = 0x10; m[19] = 0x00; // promises 4096 bytes
            Send(c, m);
            ::shutdown(c.fd, SHUT_RDWR);
            return;
        }
        case Fault::Oversized: {
            std::vector<uint8_t> m = Frame(kind | 0x80, request, status, {});
            // Setting the top byte of the length makes it at least 0x7F000000, with no body sent.
            m[16] = 0x7F;
            Send(c, m);
            return;
        }
        case Fault::WrongMagic: {
            std::vector<uint8_t> m = Frame(kind | 0x80, request, status, body);
            m[0] ^= 0xFF;
            Send(c, m);
            return;
        }
        // UnknownKind and UnknownRequest send an extra frame first, then the real reply after the
        // switch.
        case Fault::UnknownKind:
            Send(c, Frame(0x7E, request, 0, {1, 2, 3}));
            break;
        case Fault::UnknownRequest:
            Send(c, Frame(kind | 0x80, request + 1000, status, body));
            break;
        default:
            break;
        }
        Send(c, Frame(kind | 0x80, request, status, body));
    }

    const Recording* FindFile(int channel, const std::string& name)
    {
        for (const Recording& r : index) {
            // Compares only the part after the last '/'. With no '/', rfind gives npos, npos + 1
            // is 0, and the whole path is compared. The first match in index order wins.
            const std::string base = r.file.substr(r.file.rfind('/') + 1);
            if (r.channel == channel && base == name)
                return &r;
        }
        return nullptr;
    }

    uint32_t AddStream(Conn& c, DevStream s)
    {
        // The id is taken before locking streamMu; the atomic counter does not need the lock.
        s.id = nextStream++;
        std::lock_guard<std::mutex> lock(c.streamMu);
        const uint32_t id = s.id;
        // The stream is added with started false, so the pump sends nothing of it until
        // StartSending runs after the reply that names its id.
        c.streams[id] = std::move(s);
        return id;
    }

    void StartSending(Conn& c, uint32_t id)
    {
        std::lock_guard<std::mutex> lock(c.streamMu);
        auto it = c.streams.find(id);
        if (it != c.streams.end()) {
            it->second.started = true;
            // Restarts the pace clock at the moment sending may begin.
            it->second.last = SteadyClock::now();
        }
    }

    DevStream RecordingStream(const Recording& r, SKind kind)
    {
        DevStream s;
        s.kind = kind;
        s.bytes = ReadAll(r.file);
        // A duration of at least one second keeps the rate finite. Example: a 6,000,000-byte
        // recording spanning 60 s at pace 2 sends 200,000 bytes a second.
        const double seconds = double(std::max<int64_t>(1, r.end - r.start));
        // Downloads keep a rate of 0 and go out as fast as the pump allows.
        if (kind != SKind::Download)
            s.bytesPerSecond = double(s.bytes.size()) / seconds * config.pace;
        return s;
    }

    void HandleRequest(Conn& c, uint8_t kind, uint32_t request, const std::vector<uint8_t>& body)
    {
        In in{body};
        // Before a login succeeds, only login (1) and kind 3 are answered normally; every other
        // request is refused.
        if (!c.loggedIn && kind != 1 && kind != 3) {
            Reply(c, kind, request, kStatusRefused, {});
            return;
        }
        switch (kind) {
        case 1: { // login
            // Two 32-byte zero-padded fields, user then password; the whole account list is
            // searched.
            const std::string user = in.text(32);
            const std::string password = in.text(32);
            bool ok = false;
            for (const auto& a : config.accounts)
                ok = ok || (a.first == user && a.second == password);
            if (in.bad || !ok) {
                Reply(c, kind, request, kStatusRefused, {});
                return;
            }
            c.loggedIn = true;
            // A 64-byte device record: the serial from byte 0 (at most 47 bytes, so byte 47 stays
            // zero), then alarm inputs, alarm outputs, two constant bytes and the channel count at
            // bytes 48..52.
            std::vector<uint8_t> rec(64, 0);
            std::memcpy(rec.data(), config.serial.data(), std::min<size_t>(config.serial.size(), 47));
            rec[48] = uint8_t(config.alarmIn);
            rec[49] = uint8_t(config.alarmOut);
            rec[50] = 1;
            rec[51] = 3;
            rec[52] = uint8_t(config.channels);
            Reply(c, kind, request, 0, rec);
            return;
        }
        // Replies first, then shuts the socket, so the reader sees end of input and the link
        // closes.
        case 2:
            Reply(c, kind, request, 0, {});
            ::shutdown(c.fd, SHUT_RDWR);
            return;
        case 3:
            Reply(c, kind, request, 0, {});
            return;
        case 4:
        case 5:
            // Kind 4 turns alarm pushes on for this link, and kind 5 turns them off.
            c.alarms = kind == 4;
            Reply(c, kind, request, 0, {});
            return;
        case 7: { // live
            const int channel = in.s32();
            in.s32(); // stream code: every stream carries the channel's pictures
            const Recording* rec = nullptr;
            for (const Recording& r : index)
                if (r.channel == channel && r.kind == 0) {
                    rec = &r;
                    break;
                }
            if (in.bad || channel < 0 || channel >= config.channels || !rec) {
                Reply(c, kind, request, kStatusNoChannel, {});
                return;
            }
            // The rate is taken from the index recording before its bytes may be replaced, so a
            // _live.mkv file plays at the recording's pace.
            DevStream s = RecordingStream(*rec, SKind::Live);
            // The channel's live stream when the media folder has one.
            const std::string live = config.mediaDir + "/ch" + std::to_string(channel) + "_live.mkv";
            std::vector<uint8_t> liveBytes = ReadAll(live);
            if (!liveBytes.empty())
                s.bytes = std::move(liveBytes);
            // Live streams carry the current time rather than the recording's.
            RedateNow(s.bytes);
            s.loop = true;
            const uint32_t id = AddStream(c, std::move(s));
            Out o;
            o.be32(id).be32(0);
            Reply(c, kind, request, 0, o.b);
            // The reply goes out before StartSending, so the client learns the id before any data
            // frame for it.
            StartSending(c, id);
            return;
        }
        case 8: { // stop
            const uint32_t id = in.be32();
            size_t erased;
            {
                // Once erased, the pump sends nothing more of the stream;
                // the reply goes out after its last message.
                std::lock_guard<std::mutex> lock(c.streamMu);
                // The pump holds streamMu for its whole pass, so this erase waits for any pass in
                // progress, and the pump sends nothing more for this id afterwards.
                erased = c.streams.erase(id);
            }
            if (erased == 0) {
                Reply(c, kind, request, kStatusRefused, {});
                return;
            }
            Out o;
            o.be32(id);
            Reply(c, kind, request, 0, o.b);
            return;
        }
        case 9:
        case 15: { // playback or download by file
            const int channel = in.s32();
            const std::string name = in.text(128);
            // After the name come one word and 52 bytes, which are read past without use.
            in.be32();
            in.skip(48 + 4);
            const Recording* r = in.bad ? nullptr : FindFile(channel, name);
            if (!r) {
                Reply(c, kind, request, kStatusNoFile, {});
                return;
            }
            DevStream s = RecordingStream(*r, kind == 9 ? SKind::Playback : SKind::Download);
            // total is the full file size given in the reply; the progress frames report the same
            // size.
            const uint32_t total = uint32_t(s.bytes.size());
            const uint32_t id = AddStream(c, std::move(s));
            Out o;
            o.be32(id).be32(total);
            Reply(c, kind, request, 0, o.b);
            StartSending(c, id);
            return;
        }
        case 10: { // playback by time: the span of the first recording overlapping it
            const int channel = in.s32();
            const int64_t from = GetTime(in);
            const int64_t to = GetTime(in);
            const Recording* r = nullptr;
            for (const Recording& x : index)
                if (x.channel == channel && x.kind != 4 && x.start < to && x.end > from) {
                    r = &x;
                    break;
                }
            if (in.bad || !r) {
                Reply(c, kind, request, kStatusNoFile, {});
                return;
            }
            DevStream s = RecordingStream(*r, SKind::Playback);
            // Offsets into the recording are in ms: a recording starting at 1000 with from 1010
            // and to 1040 keeps 10000..40000 ms. The total in the reply is the size after the cut.
            CutToSpan(s.bytes, (from - r->start) * 1000, (to - r->start) * 1000);
            const uint32_t total = uint32_t(s.bytes.size());
            const uint32_t id = AddStream(c, std::move(s));
            Out o;
            o.be32(id).be32(total);
            Reply(c, kind, request, 0, o.b);
            StartSending(c, id);
            return;
        }
        case 11:
        case 12: { // pause, seek
            const uint32_t id = in.be32();
            const int32_t a = in.s32();
            const int32_t b = kind == 12 ? in.s32() : 0;
            bool found = false;
            {
                std::lock_guard<std::mutex> lock(c.streamMu);
                auto it = c.streams.find(id);
                // Only playback streams can be paused or moved; download, live and talk ids are
                // refused.
                if (!in.bad && it != c.streams.end() && it->second.kind == SKind::Playback) {
                    found = true;
                    DevStream& s = it->second;
                    if (kind == 11) {
                        s.paused = a != 0;
                    } else {
                        // b counts KiB: 3 seeks to the first cluster at or after byte 3072. With
                        // no such cluster the offset stays put, and a negative b counts as 0.
                        const size_t target = size_t(std::max(0, b)) * 1024;
                        for (size_t off : Clusters(s.bytes))
                            if (off >= target) {
                                s.offset = off;
                                break;
                            }
                    }
                }
            }
            // mu is taken only after streamMu is released, keeping the lock order.
            if (found && kind == 12) {
                std::lock_guard<std::mutex> lock(mu);
                seeks.emplace_back(a, b);
            }
            Reply(c, kind, request, found ? 0 : kStatusRefused, {});
            return;
        }
        case 14: { // query
            const int channel = in.s32();
            const int want = in.s32();
            const int64_t from = GetTime(in);
            const int64_t to = GetTime(in);
            const uint32_t capacity = in.be32();
            if (in.bad) {
                Reply(c, kind, request, kStatusRefused, {});
                return;
            }
            Out items;
            uint32_t n = 0;
            for (const Recording& r : index) {
                if (n >= capacity)
                    break;
                // Kind 4 records match when their start lies in [from, to]; other kinds match when
                // they overlap the span at all.
                const bool overlaps = r.kind == 4 ? (r.start >= from && r.start <= to) : (r.start < to && r.end > from);
                // A want of 0xFF matches every kind.
                if (r.channel != channel || !overlaps || (want != 0xFF && want != r.kind))
                    continue;
                items.be32(uint32_t(r.channel)).text(r.file.substr(r.file.rfind('/') + 1), 128);
                // Size in KiB, rounded up: 1025 bytes give 2.
                items.be32(uint32_t((r.size + 1023) / 1024));
                PutTime(items, r.start);
                PutTime(items, r.end);
                // Each item is 188 bytes: channel, 128-byte name, size, two 24-byte times, and
                // four bytes of kind and padding.
                items.u8(uint8_t(r.kind)).u8(0).u8(0).u8(0);
                ++n;
            }
            Out o;
            bool beyond = false;
            {
                std::lock_guard<std::mutex> lock(faultMu);
                beyond = fault == Fault::CountBeyond;
                if (beyond)
                    fault = Fault::None;
            }
            // With CountBeyond, the count promises 5 more items than actually follow.
            o.be32(beyond ? n + 5 : n);
            o.b.insert(o.b.end(), items.b.begin(), items.b.end());
            Reply(c, kind, request, 0, o.b);
            return;
        }
        case 16: { // channel names
            Out o;
            // Always 32 names of 32 bytes, 1024 bytes in all; names beyond the channel count are
            // empty.
            for (int i = 0; i < 32; ++i)
                o.text(i < config.channels ? "Channel " + std::to_string(i + 1) : "", 32);
            Reply(c, kind, request, 0, o.b);
            return;
        }
        case 17: { // talk formats
            Out o;
            o.be32(uint32_t(config.talkFormats));
            for (int i = 0; i < config.talkFormats; ++i) {
                // Formats cycle through the three types, so four formats give 1, 2, 3, 1. Each
                // format is sent as type, bits per sample and 8000 Hz.
                const int type = i % 3 + 1; // 1 A-law, 2 mu-law, 3 PCM
                o.be32(uint32_t(type)).be32(type == 3 ? 16 : 8).be32(8000);
            }
            Reply(c, kind, request, 0, o.b);
            return;
        }
        case 18: { // PTZ
            // Braced initialisation evaluates its elements left to right, so the six words are
            // taken in wire order.
            PtzCall call{in.s32(), in.s32(), in.s32(), in.s32(), in.s32(), in.s32()};
            if (in.bad || call.channel < 0 || call.channel >= config.channels) {
                Reply(c, kind, request, kStatusPtzRefused, {});
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                ptz.push_back(call);
            }
            Reply(c, kind, request, 0, {});
            return;
        }
        case 19:
            c.talkType = in.s32();
            Reply(c, kind, request, in.bad ? kStatusRefused : 0, {});
            return;
        case 20: { // talk start: the device's tone goes out while the talk runs
            DevStream s;
            s.kind = SKind::Talk;
            // Type 2 gets the mu-law tone; any other type gets the A-law one.
            s.bytes = ReadAll(config.mediaDir + (c.talkType == 2 ? "/tone.mulaw" : "/tone.alaw"));
            s.loop = true;
            // 8000 bytes a second times pace; with 320-byte chunks that is one chunk every 40 ms
            // at pace 1.
            s.bytesPerSecond = 8000 * config.pace;
            const uint32_t id = AddStream(c, std::move(s));
            Out o;
            o.be32(id);
            Reply(c, kind, request, 0, o.b);
            StartSending(c, id);
            return;
        }
        case 21: { // talk data, no reply
            in.be32();
            std::lock_guard<std::mutex> lock(mu);
            // The leading 4-byte word is skipped, and a body shorter than that adds nothing.
            talkIn.insert(talkIn.end(), body.begin() + std::min<std::ptrdiff_t>(4, std::ptrdiff_t(body.size())), body.end());
            return;
        }
        default:
            Reply(c, kind, request, kStatusUnknownKind, {});
            return;
        }
    }

    void ReadLoop(std::shared_ptr<Conn> c)
    {
        std::vector<uint8_t> buf;
        uint8_t chunk[16384];
        for (;;) {
            // While paused the loop neither polls nor reads, so requests pile up in the socket; it
            // still ends on stop or close.
            if (readingPaused && running && !c->closed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{c->fd, POLLIN, 0};
            // The 200 ms timeout bounds how long the thread takes to notice running or closed.
            const int r = ::poll(&p, 1, 200);
            if (!running || c->closed)
                break;
            // While stalled, incoming bytes stay in the socket.
            if (r <= 0 || stalled)
                continue;
            const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buf.insert(buf.end(), chunk, chunk + n);
            for (;;) {
                if (buf.size() < kHeader)
                    break;
                std::vector<uint8_t> head(buf.begin(), buf.begin() + kHeader);
                In h{head};
                const uint32_t magic = h.be32();
                const uint32_t word = h.be32();
                const uint32_t request = h.be32();
                h.be32();
                const uint32_t length = h.be32();
                // A bad magic, version or oversized length closes the link without a reply.
                if (magic != kMagic || (word >> 24) != kVersion || length > kBodyMax) {
                    c->closed = true;
                    break;
                }
                // Waits for the whole body; bytes of the next frame stay in buf.
                if (buf.size() < kHeader + length)
                    break;
                std::vector<uint8_t> body(buf.begin() + kHeader, buf.begin() + std::ptrdiff_t(kHeader + length));
                buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(kHeader + length));
                // Requests are handled one at a time on this thread, in arrival order.
                HandleRequest(*c, uint8_t(word >> 16), request, body);
            }
            if (c->closed)
                break;
        }
        // The shutdown makes the pump's next Send fail and tells the client the link has ended.
        c->closed = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }

    void PumpLoop(std::shared_ptr<Conn> c)
    {
        // A fixed seed means garbage chunks repeat the same bytes from one link to the next.
        std::mt19937 rng(1);
        while (running && !c->closed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stalled)
                continue;
            std::lock_guard<std::mutex> lock(c->streamMu);
            for (auto it = c->streams.begin(); it != c->streams.end();) {
                DevStream& s = it->second;
                const auto now = SteadyClock::now();
                const double dt = std::chrono::duration<double>(now - s.last).count();
                // last moves even for streams that are not sending, so time spent paused or
                // waiting adds no credit.
                s.last = now;
                if (!s.started || s.paused || s.ended || s.bytes.empty()) {
                    ++it;
                    continue;
                }
                // Without a rate, a pass may send up to 256 KiB.
                size_t budget = 256 << 10;
                if (s.bytesPerSecond > 0) {
                    // Example: at 200,000 bytes a second, a 10 ms pass adds 2000 bytes, so an
                    // 8192-byte chunk goes out about every 41 ms.
                    s.credit = std::min(s.credit + dt * s.bytesPerSecond, double(256 << 10));
                    budget = size_t(s.credit);
                }
                const size_t chunk = s.kind == SKind::Talk ? 320 : 8192;
                // The last, shorter piece of a stream needs only its own size in budget.
                while (budget >= std::min(chunk, s.bytes.size() - s.offset) && s.offset < s.bytes.size()) {
                    const size_t n = std::min(chunk, s.bytes.size() - s.offset);
                    std::vector<uint8_t> part(s.bytes.begin() + std::ptrdiff_t(s.offset),
                                              s.bytes.begin() + std::ptrdiff_t(s.offset + n));
                    {
                        std::lock_guard<std::mutex> f(faultMu);
                        // The Garbage fault scrambles exactly one chunk and then clears itself.
                        if (fault == Fault::Garbage) {
                            for (auto& b : part)
                                b = uint8_t(rng());
                            fault = Fault::None;
                        }
                    }
                    const uint8_t kind = s.kind == SKind::Talk ? 0x24 : 0x20;
                    Send(*c, Frame(kind, s.id, 0, part));
                    s.offset += n;
                    budget -= n;
                    if (s.bytesPerSecond > 0)
                        s.credit -= double(n);
                    // After each chunk of a playback or download, a progress frame gives the total
                    // size and the new offset.
                    if (s.kind == SKind::Playback || s.kind == SKind::Download) {
                        Out o;
                        o.be32(uint32_t(s.bytes.size())).be32(uint32_t(s.offset));
                        Send(*c, Frame(0x21, s.id, 0, o.b));
                    }
                    if (s.offset >= s.bytes.size() && s.loop)
                        s.offset = 0;
                }
                // A non-looping stream sends one end frame and then stays in streams, marked
                // ended, until it is stopped.
                if (s.offset >= s.bytes.size() && !s.loop && !s.ended) {
                    s.ended = true;
                    Send(*c, Frame(0x22, s.id, 0, {}));
                }
                ++it;
            }
        }
    }

    void AcceptLoop()
    {
        while (running) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // TCP_NODELAY sends small frames without waiting to batch them.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_shared<Conn>();
            c->fd = fd;
            std::vector<std::shared_ptr<Conn>> ended;
            {
                std::lock_guard<std::mutex> lock(mu);
                // Closed links are removed only here, on the next accept, or in Stop.
                for (auto it = conns.begin(); it != conns.end();) {
                    if ((*it)->closed) {
                        ended.push_back(*it);
                        it = conns.erase(it);
                    } else {
                        ++it;
                    }
                }
                // Both threads start while mu is held, so a request that needs mu waits until the
                // link is in conns.
                c->reader = std::thread([this, c] { ReadLoop(c); });
                c->pump = std::thread([this, c] { PumpLoop(c); });
                conns.push_back(c);
            }
            // Links that ended are joined outside the lock their threads may want.
            for (auto& e : ended) {
                e->reader.join();
                e->pump.join();
                ::close(e->fd);
            }
        }
    }

    void UdpLoop()
    {
        while (running) {
            pollfd p{udpFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(udpFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Requests shorter than a header, and any request while stalled, get no answer.
            if (n < ssize_t(kHeader) || stalled)
                continue;
            std::vector<uint8_t> head(buf, buf + kHeader);
            In h{head};
            const uint32_t magic = h.be32();
            const uint32_t word = h.be32();
            const uint32_t request = h.be32();
            // Only search requests, kind 0x40, are answered, and the answer has kind 0xC0.
            if (magic != kMagic || (word >> 24) != kVersion || uint8_t(word >> 16) != 0x40)
                continue;
            Out o;
            // A 124-byte body: 16-byte host, the port, a 40-byte MAC and a 64-byte type text.
            o.text(config.host, 16).be32(port).text(config.mac, 40).text(config.typeText, 64);
            const std::vector<uint8_t> reply = Frame(0xC0, request, 0, o.b);
            ::sendto(udpFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
};

Device::Device(Config config) : impl_(new Impl)
{
    impl_->config = std::move(config);
}

Device::~Device()
{
    Stop();
}

bool Device::Start(std::string* error)
{
    Impl& d = *impl_;
    // Without a media folder the device starts with an empty index. With one, an empty index fails
    // the start, whether the file was unreadable or just had no valid lines.
    if (!d.config.mediaDir.empty()) {
        d.index = ReadIndex(d.config.mediaDir, error);
        if (d.index.empty())
            return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname reads back.
    sa.sin_port = htons(d.config.port);
    if (inet_pton(AF_INET, d.config.host.c_str(), &sa.sin_addr) != 1) {
        if (error)
            *error = "bad address " + d.config.host;
        return false;
    }
    d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof sa;
    if (::bind(d.listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(d.listenFd, 16) != 0 ||
        ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (error)
            *error = std::string("pallnet listen: ") + std::strerror(errno);
        ::close(d.listenFd);
        d.listenFd = -1;
        return false;
    }
    d.port = ntohs(sa.sin_port);
    sockaddr_in ua{};
    ua.sin_family = AF_INET;
    ua.sin_port = htons(d.config.searchPort);
    // This is the same host checked above, so the conversion succeeds here.
    inet_pton(AF_INET, d.config.host.c_str(), &ua.sin_addr);
    d.udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    len = sizeof ua;
    if (::bind(d.udpFd, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0 ||
        ::getsockname(d.udpFd, reinterpret_cast<sockaddr*>(&ua), &len) != 0) {
        if (error)
            *error = std::string("pallnet search port: ") + std::strerror(errno);
        ::close(d.udpFd);
        ::close(d.listenFd);
        d.udpFd = d.listenFd = -1;
        return false;
    }
    d.searchPort = ntohs(ua.sin_port);
    // running is set before the threads start, since their loops end as soon as it is false.
    d.running = true;
    d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
    d.udpThread = std::thread([&d] { d.UdpLoop(); });
    return true;
}

void Device::Stop()
{
    Impl& d = *impl_;
    // A second Stop, or Stop on a device that never started, returns at once.
    if (!d.running.exchange(false))
        return;
    // The accept and search threads end first, so no new link joins conns after it is swapped out.
    d.acceptThread.join();
    d.udpThread.join();
    std::vector<std::shared_ptr<Impl::Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        conns.swap(d.conns);
    }
    // Each link is marked closed and shut down before its threads are joined, so the reader and
    // pump leave their loops.
    for (auto& c : conns) {
        c->closed = true;
        ::shutdown(c->fd, SHUT_RDWR);
        c->reader.join();
        c->pump.join();
        ::close(c->fd);
    }
    ::close(d.listenFd);
    ::close(d.udpFd);
    d.listenFd = d.udpFd = -1;
}

uint16_t Device::Port() const { return impl_->port; }
uint16_t Device::SearchPort() const { return impl_->searchPort; }
const std::string& Device::Host() const { return impl_->config.host; }

std::vector<PtzCall> Device::PtzLog() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->ptz;
}

std::vector<uint8_t> Device::TalkReceived() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->talkIn;
}

std::vector<std::pair<int, int>> Device::SeekLog() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->seeks;
}

void Device::RaiseAlarm(int kind, const std::vector<uint8_t>& message)
{
    Out o;
    o.be32(uint32_t(kind));
    // Messages longer than 1024 bytes are cut, and the push goes out as kind 0x23 with request 0.
    o.b.insert(o.b.end(), message.begin(), message.begin() + std::ptrdiff_t(std::min<size_t>(message.size(), 1024)));
    const std::vector<uint8_t> push = Frame(0x23, 0, 0, o.b);
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Sent while mu is held, and only to links that asked for alarms and are not closed.
    for (auto& c : impl_->conns)
        if (c->alarms && !c->closed)
            impl_->Send(*c, push);
}

// Links are only marked and shut down here; their threads and sockets are reaped by the next
// accept or by Stop.
void Device::DropLinks()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& c : impl_->conns) {
        c->closed = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
}

void Device::Stall(bool on) { impl_->stalled = on; }

void Device::PauseReading(bool paused) { impl_->readingPaused = paused; }

void Device::SetFault(Fault fault)
{
    std::lock_guard<std::mutex> lock(impl_->faultMu);
    impl_->fault = fault;
}

// Unlike EndedStreams and ActiveStreams, this also counts streams on links that are closed but not
// yet reaped.
int Device::PausedStreams() const
{
    int n = 0;
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& c : impl_->conns) {
        std::lock_guard<std::mutex> s(c->streamMu);
        for (auto& [id, st] : c->streams)
            n += st.paused ? 1 : 0;
    }
    return n;
}

int Device::EndedStreams() const
{
    int n = 0;
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& c : impl_->conns) {
        if (c->closed)
            continue;
        std::lock_guard<std::mutex> s(c->streamMu);
        for (const auto& entry : c->streams)
            n += entry.second.ended ? 1 : 0;
    }
    return n;
}

int Device::ActiveStreams() const
{
    int n = 0;
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& c : impl_->conns) {
        if (c->closed)
            continue;
        std::lock_guard<std::mutex> s(c->streamMu);
        n += int(c->streams.size());
    }
    return n;
}

} // namespace devsim::pallnet
