/*
 * Simulates a camera's RTSP server for tests, serving live and recorded H.264 from two sample
 * files. An accept thread hands each TCP connection to its own thread, which parses requests,
 * applies Basic or Digest authorisation and answers OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE,
 * TEARDOWN and GET_PARAMETER. A PLAY starts one streamer thread per session: StreamLoop for live
 * paths and RecordingLoop for /tracks/ paths. These threads send RTP either interleaved on the
 * connection or over a UDP pair. All shared state sits under Impl::mutex with one condition
 * variable, writes to a connection are serialised by its writeMutex, and test hooks can stall,
 * hold, script or inject traffic and read back what happened.
 */
#include "devsim/rtsp_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "rtsp_sample.h"

#ifndef DEVSIM_SAMPLE_DIR
// Without a build-time definition, DefaultSample resolves main.h264 and sub.h264 against the
// process's working directory.
#define DEVSIM_SAMPLE_DIR "."
#endif

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// A buffered head that grows past this without a blank line closes the connection without an
// answer.
constexpr size_t kMaxRequestHead = 8192;
// A larger declared body gets 400 and the connection closes.
constexpr size_t kMaxRequestBody = 65536;

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Strip(const std::string& s)
{
    // Leading spaces and tabs are removed, and trailing carriage returns as well; " abc \r"
    // becomes "abc".
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

// Gives lowercase hex, which is the form the Digest check compares against after lowering the
// client's response.
std::string Md5(const std::string& s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        hex += b;
    }
    return hex;
}

std::string B64(const std::vector<uint8_t>& data)
{
    // Room for 4 characters per started group of 3 bytes plus the NUL that EVP_EncodeBlock writes;
    // 5 bytes reserve 9, n comes back as 8, and the NUL is cut off.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
    out.resize(size_t(std::max(n, 0)));
    return out;
}

bool UnB64(const std::string& text, std::string* out)
{
    // Rejects empty text, lengths that are not a multiple of 4, and text over 1024 characters.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 1024)
        return false;
    std::string buf(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' takes one off: 8
    // characters ending in "==" decode to 6 and keep 4.
    size_t len = size_t(n);
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --len;
    buf.resize(len);
    *out = buf;
    return true;
}

// key="value", key=value pairs of an Authorization header.
std::map<std::string, std::string> AuthFields(const std::string& s)
{
    // Keys are stripped and lowercased, quoted values keep backslash-escaped characters, and a
    // repeated key keeps its last value; parsing stops at text with no '='. For username="a\"b",
    // nc=00000001 the result is username a"b and nc 00000001.
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ','))
            ++i;
        size_t k = i;
        while (i < s.size() && s[i] != '=')
            ++i;
        if (i >= s.size())
            break;
        const std::string key = Lower(Strip(s.substr(k, i - k)));
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size())
                    ++i;
                value += s[i++];
            }
            ++i;
        } else {
            while (i < s.size() && s[i] != ',')
                value += s[i++];
            value = Strip(value);
        }
        out[key] = value;
    }
    return out;
}

std::string PathOf(const std::string& uri)
{
    std::string path = uri;
    const size_t scheme = uri.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = uri.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : uri.substr(slash);
    }
    return path;
}

// Describes the stream a request path names; path is the part that later requests must repeat
// exactly.
struct Stream {
    int channel = 0;
    bool sub = false;
    bool playback = false;   // /tracks/: the sample as a finite recording
    std::string path;   // /mpeg4/chNN/main/av_stream, /channels/101, /tracks/101
};

// /channels/C0S and /tracks/C0S: C the channel (1..channels), S 1 main or 2 sub.
bool ParseNumberedPath(const std::string& path, int channels, Stream* stream)
{
    std::string prefix;
    for (const char* p : {"/channels/", "/tracks/"})
        if (path.rfind(p, 0) == 0)
            prefix = p;
    if (prefix.empty())
        return false;
    size_t end = prefix.size();
    // Between 3 and 5 digits are taken, and they must end the path or be followed by '/'.
    while (end < path.size() && end - prefix.size() < 5 && std::isdigit(static_cast<unsigned char>(path[end])))
        ++end;
    if (end - prefix.size() < 3 || (end < path.size() && path[end] != '/'))
        return false;
    // The last two digits give the kind and the rest the channel: /channels/102 is channel 1 sub,
    // and /tracks/1201 is channel 12 main as a recording.
    const int number = std::atoi(path.substr(prefix.size(), end - prefix.size()).c_str());
    const int channel = number / 100;
    const int kind = number % 100;
    if (channel < 1 || channel > channels || (kind != 1 && kind != 2))
        return false;
    stream->channel = channel;
    stream->sub = kind == 2;
    stream->playback = prefix == "/tracks/";
    stream->path = path.substr(0, end);
    return true;
}

// Range "npt=a-b" (either side may be empty; "now" is the current place):
// false for another unit or an unreadable value.
bool ParseNptRange(const std::string& value, double* start, double* end)
{
    *start = -1;
    *end = -1;
    // -1 marks a side that was left open or given as "now"; after a failure, one side may already
    // be set.
    std::string v = Strip(value);
    if (v.rfind("npt=", 0) != 0)
        return false;
    v = v.substr(4);
    const size_t dash = v.find('-');
    if (dash == std::string::npos)
        return false;
    auto number = [](const std::string& t, double* out) {
        if (t.empty() || t == "now")
            return true;
        char* stop = nullptr;
        const double d = std::strtod(t.c_str(), &stop);
        // Rejects trailing text, negative values, NaN (which fails d >= 0) and values over 1e7
        // seconds.
        if (!stop || *stop || !(d >= 0) || d > 1e7)
            return false;
        *out = d;
        return true;
    };
    return number(Strip(v.substr(0, dash)), start) && number(Strip(v.substr(dash + 1)), end);
}

bool ParseStreamPath(const std::string& path, int channels, Stream* stream)
{
    if (ParseNumberedPath(path, channels, stream))
        return true;
    // /mpeg4/chNN/(main|sub)/av_stream, optionally followed by /something
    int ch = 0;
    char kind[8] = {0};
    int consumed = 0;
    // %n is stored only if the literal av_stream matched, and it is not counted in the return
    // value, so a consumed value of 0 means the match stopped early. For
    // "/mpeg4/ch01/main/av_stream/trackID=1", ch is 1, kind is main and consumed is 26.
    if (std::sscanf(path.c_str(), "/mpeg4/ch%2d/%4[a-z]/av_stream%n", &ch, kind, &consumed) != 2 || consumed == 0)
        return false;
    // %2d would also take one digit or a sign, so two literal digits are required here.
    if (path.compare(0, 9, "/mpeg4/ch") != 0 || !std::isdigit(static_cast<unsigned char>(path[9])) ||
        !std::isdigit(static_cast<unsigned char>(path[10])))
        return false;
    const std::string rest = path.substr(size_t(consumed));
    if (!rest.empty() && rest[0] != '/')
        return false;
    const std::string k = kind;
    // Live preview counts cameras from 0 (ch00 is the first) while PTZ and
    // configuration count from 1; the simulated device answers both forms,
    // so paths ch00 to chNN with NN = the channel count are served.
    if ((k != "main" && k != "sub") || ch < 0 || ch > channels)
        return false;
    stream->channel = ch;
    stream->sub = k == "sub";
    stream->path = path.substr(0, size_t(consumed));
    return true;
}

bool WriteAll(int fd, const std::string& data)
{
    // MSG_NOSIGNAL makes a closed peer show up as an error rather than SIGPIPE. The 5-second send
    // timeout set on accepted sockets makes a stalled peer fail the call, and any zero or
    // non-EINTR result gives false.
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

} // namespace

std::string RtspRequestRecord::Header(const std::string& name) const
{
    // The match ignores case and the first header wins; an absent header and an empty value both
    // give an empty string.
    const std::string want = Lower(name);
    for (const auto& [k, v] : headers)
        if (Lower(k) == want)
            return v;
    return {};
}

// Threads capture shared_from_this, so Impl lives until the last accept, connection and streamer
// thread ends.
struct RtspServer::Impl : std::enable_shared_from_this<RtspServer::Impl> {
    // done is set as the last step of CloseConnection; writeMutex orders replies, interleaved
    // packets, injected bytes and the final shutdown on the descriptor.
    struct Connection {
        int fd = -1;
        int id = 0;
        std::mutex writeMutex;
        sockaddr_storage peer{};
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct Session {
        std::string id;
        Stream stream;
        std::shared_ptr<Connection> connection;
        std::string setupUri;
        bool tcp = true;
        // Interleaved channel numbers for RTP and RTCP when tcp is true.
        int ch0 = 0, ch1 = 1;
        int udpRtp = -1, udpRtcp = -1;
        sockaddr_storage clientRtp{};
        socklen_t clientLength = 0;
        // ssrc, seq and tsBase are random per session unless firstSequence fixes seq.
        uint32_t ssrc = 0;
        // Written by the sending thread, read by a PLAY answered on the connection's thread.
        std::atomic<uint16_t> seq{0};
        uint32_t tsBase = 0;
        std::atomic<bool> stop{false};
        std::atomic<bool> playing{false};
        // Refreshed by FindSession; both live and leftover session time-outs measure from it.
        Clock::time_point lastRequest = Clock::now();
        // Raw bytes written by StreamLoop before its next frame.
        std::deque<std::string> injects;
        std::thread streamer;
        sockaddr_storage clientRtcp{};
        // Recording state, under the server's mutex.
        size_t position = 0;        // next access unit
        size_t endUnit = 0;         // one past the last unit to send
        double scale = 1.0;
        bool paused = false;
        bool finished = false;
        bool answering = false;     // a PLAY's answer is on its way: no frame starts before it
        uint64_t generation = 0;    // bumped by every PLAY and PAUSE, so the pace restarts
        std::mutex sendMutex;       // held while one frame goes out
    };

    RtspConfig config;
    // When set, each new session's first RTP sequence number.
    std::optional<uint16_t> firstSequence; // guarded by mutex
    rtsp::Sample mainSample, subSample;
    int listenFd = -1;
    uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> running{false};
    // stalled makes requests go unanswered and streams send nothing; when reading is false,
    // connections stop reading between requests.
    std::atomic<bool> stalled{false};
    std::atomic<bool> reading{true};
    std::atomic<size_t> packetsSent{0};
    std::atomic<size_t> expired{0};
    std::atomic<size_t> finishedPlaybacks{0};

    mutable std::mutex mutex;   // everything below
    std::condition_variable cv;
    std::vector<std::shared_ptr<Connection>> connections;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    std::vector<RtspRequestRecord> records;
    std::vector<std::string> playbackLog;
    // Scripted raw answers keyed by method, each with a flag to close the connection; each is used
    // once.
    std::multimap<std::string, std::pair<std::string, bool>> scripts;
    std::set<std::string> held;            // methods whose requests wait
    size_t heldWaiting = 0;
    // Each issued nonce is kept, and a Digest answer must name one of them.
    std::set<std::string> nonces;
    int nextConnection = 0;
    // Used only under mutex.
    std::mt19937 rng{std::random_device{}()};

    const rtsp::Sample& SampleOf(bool sub) const { return sub ? subSample : mainSample; }

    // Under `mutex`: the playback lines, bounded like the request records.
    void LogPlayback(std::string line)
    {
        // A recordLimit of 0 leaves this log capped at 100000; the oldest lines are erased so the
        // size after the push equals the limit, e.g. 3 lines at limit 3 lose 1 before the new one.
        const size_t limit = config.recordLimit > 0 ? config.recordLimit : 100000;
        if (playbackLog.size() >= limit)
            playbackLog.erase(playbackLog.begin(), playbackLog.begin() + std::ptrdiff_t(playbackLog.size() - limit + 1));
        playbackLog.push_back(std::move(line));
    }

    // Under `mutex`: records a request, dropping the oldest beyond the limit
    // so a long-running device does not grow without bound.
    void Keep(RtspRequestRecord r)
    {
        // A recordLimit of 0 leaves the records unbounded.
        if (config.recordLimit > 0 && records.size() >= config.recordLimit)
            records.erase(records.begin(), records.begin() + std::ptrdiff_t(records.size() - config.recordLimit + 1));
        records.push_back(std::move(r));
    }

    // Joins and closes the connections that ended, so descriptors and threads
    // do not pile up while the server runs.
    void ReapFinished()
    {
        // The list is taken under the lock, and the joins happen outside it, because a connection
        // thread ending in CloseConnection needs that lock. This runs only when a connection is
        // accepted, so ended connections wait until then or until Stop.
        std::vector<std::shared_ptr<Connection>> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->done) {
                    finished.push_back(*it);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished) {
            if (c->thread.joinable())
                c->thread.join();
            ::close(c->fd);
        }
    }

    std::string RandomHex(int bytes)
    {
        std::string out;
        char b[3];
        for (int i = 0; i < bytes; ++i) {
            std::snprintf(b, sizeof b, "%02x", unsigned(rng() & 0xFF));
            out += b;
        }
        return out;
    }

    void AcceptLoop()
    {
        while (running) {
            pollfd p{listenFd, POLLIN, 0};
            // The 100 ms poll lets the loop notice Stop clearing running.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ReapFinished();
            // A 5-second send timeout bounds every write to a peer that stops reading.
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->peer = peer;
            // The connection is listed and its thread started under the lock, so ReapFinished and
            // Stop never see it without its thread.
            std::lock_guard<std::mutex> lock(mutex);
            c->id = ++nextConnection;
            connections.push_back(c);
            c->thread = std::thread([self = shared_from_this(), c] { self->Serve(c); });
        }
    }

    void Serve(const std::shared_ptr<Connection>& c)
    {
        std::string buffer;
        char chunk[16384];
        bool open = true;
        while (running && open) {
            // Reading pauses only between requests. Bytes already buffered are still completed,
            // while new bytes pile up in the kernel and, in time, at the client.
            if (!reading && buffer.empty()) {
                // Stopped after a whole request: the client's bytes stay unread.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{c->fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 100);
            if (n < 0 && errno != EINTR)
                break;
            if (n <= 0)
                continue;
            const ssize_t got = ::recv(c->fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            buffer.append(chunk, size_t(got));
            while (open && !buffer.empty()) {
                if (buffer[0] == '$') {
                    // Interleaved data from the client (RTCP): skip it.
                    if (buffer.size() < 4)
                        break;
                    // Interleaved frame: '$', channel byte, 16-bit big-endian length; "$" 01 00 08
                    // followed by 8 bytes is erased as 12.
                    const size_t len = (size_t(uint8_t(buffer[2])) << 8) | uint8_t(buffer[3]);
                    if (buffer.size() < 4 + len)
                        break;
                    buffer.erase(0, 4 + len);
                    continue;
                }
                const size_t end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // A partial head under the limit waits for more bytes.
                    if (buffer.size() > kMaxRequestHead)
                        open = false;
                    break;
                }
                RtspRequestRecord request;
                request.connection = c->id;
                std::string head = buffer.substr(0, end);
                size_t bodyLength = 0;
                // A malformed head gets an answer without CSeq, and the connection closes because
                // the stream can no longer be framed.
                if (!ParseHead(head, &request, &bodyLength) || bodyLength > kMaxRequestBody) {
                    WriteAll(c->fd, "RTSP/1.0 400 Bad Request\r\n\r\n");
                    open = false;
                    break;
                }
                // The whole body must arrive before the request is handled; it is then discarded.
                if (buffer.size() < end + 4 + bodyLength)
                    break;
                buffer.erase(0, end + 4 + bodyLength);
                // Handle gives false when the connection should close, e.g. after a failed write
                // or a scripted close.
                open = Handle(c, request);
            }
        }
        CloseConnection(c);
    }

    static bool ParseHead(const std::string& head, RtspRequestRecord* r, size_t* bodyLength)
    {
        // The URI is everything between the first and last spaces of the request line, which must
        // end in RTSP/1.0. Every later line needs a colon, and more than 64 headers fail.
        size_t pos = head.find("\r\n");
        const std::string line = head.substr(0, pos);
        const size_t s1 = line.find(' ');
        const size_t s2 = line.rfind(' ');
        if (s1 == std::string::npos || s2 == s1 || line.substr(s2 + 1) != "RTSP/1.0")
            return false;
        r->method = line.substr(0, s1);
        r->uri = line.substr(s1 + 1, s2 - s1 - 1);
        while (pos != std::string::npos) {
            const size_t start = pos + 2;
            pos = head.find("\r\n", start);
            const std::string h = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
            const size_t colon = h.find(':');
            if (colon == std::string::npos)
                return false;
            r->headers.emplace_back(Strip(h.substr(0, colon)), Strip(h.substr(colon + 1)));
            if (r->headers.size() > 64)
                return false;
        }
        *bodyLength = 0;
        // An empty Content-Length counts as absent; any text after the digits fails the parse.
        const std::string cl = r->Header("Content-Length");
        if (!cl.empty()) {
            char* e = nullptr;
            const unsigned long v = std::strtoul(cl.c_str(), &e, 10);
            if (!e || *e != '\0')
                return false;
            *bodyLength = v;
        }
        return true;
    }

    std::string UrlBase() const
    {
        // The port is the bound one, so a configured port of 0 gives the ephemeral port picked in
        // Start.
        return "rtsp://" + config.host + ":" + std::to_string(port);
    }

    bool Authorised(const RtspRequestRecord& r)
    {
        // OPTIONS is always allowed, so clients can learn the methods before authenticating.
        if (config.auth == RtspAuth::None || r.method == "OPTIONS")
            return true;
        const std::string value = r.Header("Authorization");
        if (config.auth == RtspAuth::Basic) {
            if (value.compare(0, 6, "Basic ") != 0)
                return false;
            std::string plain;
            // Basic credentials must decode to exactly "user:password" for one of the accounts.
            if (!UnB64(Strip(value.substr(6)), &plain))
                return false;
            for (const Account& a : config.accounts)
                if (plain == a.user + ":" + a.password)
                    return true;
            return false;
        }
        if (value.compare(0, 7, "Digest ") != 0)
            return false;
        auto f = AuthFields(value.substr(7));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Only nonces issued by Challenge are accepted.
            if (!nonces.count(f["nonce"]))
                return false;
        }
        // The uri field must equal the request URI exactly, and it is hashed into ha2.
        if (f["realm"] != config.realm || f["uri"] != r.uri)
            return false;
        // Only the first account with the given username is tried. With qop, the response also
        // covers nc, cnonce and qop; without qop, it is accepted only if no qop was offered.
        for (const Account& a : config.accounts) {
            if (a.user != f["username"])
                continue;
            const std::string ha1 = Md5(a.user + ":" + config.realm + ":" + a.password);
            const std::string ha2 = Md5(r.method + ":" + f["uri"]);
            std::string expected;
            if (f.count("qop"))
                expected = Md5(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" + f["qop"] + ":" + ha2);
            else if (config.digestQop)
                return false;  // qop was offered and must be used
            else
                expected = Md5(ha1 + ":" + f["nonce"] + ":" + ha2);
            return Lower(f["response"]) == expected;
        }
        return false;
    }

    std::string Challenge()
    {
        // Every Digest challenge issues a new nonce.
        if (config.auth == RtspAuth::Basic)
            return "WWW-Authenticate: Basic realm=\"" + config.realm + "\"\r\n";
        std::string nonce;
        {
            std::lock_guard<std::mutex> lock(mutex);
            nonce = RandomHex(16);
            nonces.insert(nonce);
        }
        std::string h = "WWW-Authenticate: Digest realm=\"" + config.realm + "\", nonce=\"" + nonce + "\"";
        if (config.digestQop)
            h += ", qop=\"auth\"";
        return h + "\r\n";
    }

    std::string Sdp(const Stream& s)
    {
        const rtsp::Sample& sample = SampleOf(s.sub);
        char profile[8];
        // profile-level-id comes from SPS bytes 1 to 3 (profile, constraint flags, level); an SPS
        // shorter than 4 bytes falls back to 42001E.
        std::snprintf(profile, sizeof profile, "%02X%02X%02X", sample.sps.size() > 3 ? sample.sps[1] : 0x42,
                      sample.sps.size() > 3 ? sample.sps[2] : 0, sample.sps.size() > 3 ? sample.sps[3] : 0x1E);
        uint32_t origin;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The origin id is random for each description.
            origin = uint32_t(rng() % 1000000000);
        }
        std::string sdp = "v=0\r\n";
        sdp += "o=- " + std::to_string(origin) + " 1 IN IP4 " + config.host + "\r\n";
        sdp += s.playback ? "s=devsim playback\r\n" : "s=devsim live\r\n";
        sdp += "c=IN IP4 0.0.0.0\r\n";
        sdp += "t=0 0\r\n";
        if (s.playback) {
            char range[64];
            // Duration at 25 frames per second: 250 units advertise npt=0-10.000.
            std::snprintf(range, sizeof range, "a=range:npt=0-%.3f\r\n", double(sample.units.size()) / Fps());
            sdp += range;
        }
        sdp += "a=control:*\r\n";
        sdp += "m=video 0 RTP/AVP 96\r\n";
        sdp += "a=rtpmap:96 H264/90000\r\n";
        sdp += "a=fmtp:96 packetization-mode=1;profile-level-id=" + std::string(profile) +
               ";sprop-parameter-sets=" + B64(sample.sps) + "," + B64(sample.pps) + "\r\n";
        sdp += "a=framerate:25\r\n";
        // SETUP must name this control appended to the Content-Base.
        sdp += "a=control:trackID=1\r\n";
        if (config.mediaHeader)
            sdp += "a=x-media-header:" + *config.mediaHeader + "\r\n";
        return sdp;
    }

    bool Reply(const std::shared_ptr<Connection>& c, RtspRequestRecord& r, int status, const std::string& reason,
               const std::string& headers = {}, const std::string& body = {})
    {
        std::string out = "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
        // CSeq is echoed as given, or empty when the request had none.
        out += "CSeq: " + r.Header("CSeq") + "\r\n";
        out += "Server: devsim\r\n";
        out += headers;
        if (!body.empty())
            out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        out += "\r\n" + body;
        // A non-zero status tells Handle that this request is already recorded.
        r.status = status;
        {
            // Recorded before the client can see the answer.
            std::lock_guard<std::mutex> lock(mutex);
            Keep(r);
        }
        std::lock_guard<std::mutex> lock(c->writeMutex);
        // The result is whether the whole answer was written; false closes the connection.
        return WriteAll(c->fd, out);
    }

    std::shared_ptr<Session> FindSession(const RtspRequestRecord& r, const std::shared_ptr<Connection>& c)
    {
        std::string id = r.Header("Session");
        // Parameters after ';' such as timeout are ignored.
        id = id.substr(0, id.find(';'));
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(Strip(id));
        // A session is found only from the connection that set it up.
        if (it == sessions.end() || it->second->connection != c)
            return nullptr;
        // Any request that finds its session, including OPTIONS and GET_PARAMETER, keeps it from
        // timing out.
        it->second->lastRequest = Clock::now();
        return it->second;
    }

    bool Handle(const std::shared_ptr<Connection>& c, RtspRequestRecord r)
    {
        const bool open = HandleInner(c, r);
        if (r.status == 0) {
            // Not answered (stalled or scripted): recorded here instead.
            std::lock_guard<std::mutex> lock(mutex);
            Keep(std::move(r));
        }
        return open;
    }

    bool HandleInner(const std::shared_ptr<Connection>& c, RtspRequestRecord& r)
    {
        // The request is consumed and dropped; the connection stays open.
        if (stalled)
            return true;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits in 100 ms steps until HoldRequests releases the method or the server stops,
            // counted in heldWaiting meanwhile; a released request can still take a scripted
            // answer.
            if (held.count(r.method)) {
                ++heldWaiting;
                // Bounded waits: Stop clears `running` without the lock.
                while (held.count(r.method) && running)
                    cv.wait_for(lock, std::chrono::milliseconds(100));
                --heldWaiting;
            }
            auto it = scripts.find(r.method);
            if (it != scripts.end()) {
                // The raw bytes go out verbatim and the request is recorded with status 0; close
                // chooses whether the connection ends.
                const auto [raw, close] = it->second;
                scripts.erase(it);
                lock.unlock();
                std::lock_guard<std::mutex> wl(c->writeMutex);
                WriteAll(c->fd, raw);
                return !close;
            }
        }
        if (!Authorised(r))
            return Reply(c, r, 401, "Unauthorized", Challenge());
        const std::string path = PathOf(r.uri);
        if (r.method == "OPTIONS" || r.method == "GET_PARAMETER") {
            // Only refreshes the session's time-out; a missing session is not an error here.
            FindSession(r, c);
            return Reply(c, r, 200, "OK",
                         r.method == "OPTIONS" ? "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n" : "");
        }
        if (r.method == "DESCRIBE") {
            Stream s;
            // DESCRIBE must name a stream exactly, with nothing after it.
            if (!ParseStreamPath(path, config.channels, &s) || s.path != path)
                return Reply(c, r, 404, "Not Found");
            std::string base = r.uri;
            // The trailing slash lets the relative trackID=1 resolve to the path SETUP requires.
            if (base.empty() || base.back() != '/')
                base += '/';
            return Reply(c, r, 200, "OK", "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", Sdp(s));
        }
        if (r.method == "SETUP")
            return Setup(c, r, path);
        if (r.method == "PLAY") {
            auto s = FindSession(r, c);
            if (!s)
                return Reply(c, r, 454, "Session Not Found");
            if (s->stream.playback)
                return PlayRecording(c, r, s);
            // rtptime is always tsBase, since a new live streamer stamps its first frame with
            // tsBase; seq is the next number to be sent.
            const uint32_t ts = s->tsBase;
            char info[256];
            std::snprintf(info, sizeof info, "RTP-Info: url=%s;seq=%u;rtptime=%u\r\nRange: npt=0.000-\r\n",
                          s->setupUri.c_str(), unsigned(s->seq.load()), unsigned(ts));
            if (!Reply(c, r, 200, "OK", "Session: " + s->id + "\r\n" + info))
                return false;
            // exchange keeps one streamer per session, started only after the 200 is written so
            // the client sees the answer before any RTP.
            if (!s->playing.exchange(true))
                s->streamer = std::thread([self = shared_from_this(), s] { self->StreamLoop(s); });
            return true;
        }
        if (r.method == "PAUSE") {
            auto s = FindSession(r, c);
            if (!s)
                return Reply(c, r, 454, "Session Not Found");
            if (!s->stream.playback)
                return Reply(c, r, 501, "Not Implemented");
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Bumping generation wakes RecordingLoop, which then sees paused before it starts
                // another frame.
                s->paused = true;
                ++s->generation;
                LogPlayback("PAUSE");
            }
            cv.notify_all();
            {
                // A frame already on its way goes out before the answer; none follows it.
                std::lock_guard<std::mutex> sending(s->sendMutex);
            }
            return Reply(c, r, 200, "OK", "Session: " + s->id + "\r\n");
        }
        if (r.method == "TEARDOWN") {
            auto s = FindSession(r, c);
            if (!s)
                return Reply(c, r, 454, "Session Not Found");
            // Stops and joins the streamer before the answer goes out.
            EndSession(s);
            return Reply(c, r, 200, "OK");
        }
        return Reply(c, r, 501, "Not Implemented");
    }

    bool OpenUdp(Session* s)
    {
        // Binds an ephemeral port and keeps it only if it is even and the next port can be bound
        // for RTCP. If the kernel gives 40001, the socket is closed and a new one tried; if it
        // gives 40000, 40001 is bound. The search gives up after 64 tries.
        for (int attempt = 0; attempt < 64; ++attempt) {
            int a = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            inet_pton(AF_INET, config.host.c_str(), &addr.sin_addr);
            if (a < 0 || ::bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (a >= 0)
                    ::close(a);
                // Failing to create or bind the first socket ends the search at once.
                return false;
            }
            socklen_t len = sizeof addr;
            ::getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
            const int p = ntohs(addr.sin_port);
            if (p % 2 == 0 && p < 65535) {
                int b = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                addr.sin_port = htons(uint16_t(p + 1));
                if (b >= 0 && ::bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    // A 1 MiB send buffer lets a frame's burst of packets leave without blocking.
                    const int big = 1 << 20;
                    ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
                    s->udpRtp = a;
                    s->udpRtcp = b;
                    return true;
                }
                if (b >= 0)
                    ::close(b);
            }
            ::close(a);
        }
        return false;
    }

    static int LocalPort(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    bool Setup(const std::shared_ptr<Connection>& c, RtspRequestRecord& r, const std::string& path)
    {
        Stream stream;
        // One track per session: the path must be a stream followed by /trackID=1, and a Session
        // header (a second track) is refused.
        if (!ParseStreamPath(path, config.channels, &stream) || path != stream.path + "/trackID=1")
            return Reply(c, r, 404, "Not Found");
        if (!r.Header("Session").empty())
            return Reply(c, r, 459, "Aggregate Operation Not Allowed");
        const std::string transport = r.Header("Transport");
        auto s = std::make_shared<Session>();
        s->stream = stream;
        s->connection = c;
        s->setupUri = r.uri;
        {
            std::lock_guard<std::mutex> lock(mutex);
            s->id = RandomHex(8);
            s->ssrc = uint32_t(rng());
            // firstSequence fixes the first RTP sequence number; otherwise it is random.
            s->seq = firstSequence ? *firstSequence : uint16_t(rng());
            s->tsBase = uint32_t(rng());
        }
        // Only the first alternative the client lists is considered.
        const std::string first = transport.substr(0, transport.find(','));
        char ssrc[16];
        std::snprintf(ssrc, sizeof ssrc, "%08X", s->ssrc);
        std::string answer;
        if (first.rfind("RTP/AVP/TCP", 0) == 0) {
            int a = 0, b = 1;
            const size_t at = first.find("interleaved=");
            // Without interleaved= the channels default to 0-1; "interleaved=5" alone scans one
            // value and gets 400.
            if (at != std::string::npos && std::sscanf(first.c_str() + at, "interleaved=%d-%d", &a, &b) != 2)
                return Reply(c, r, 400, "Bad Request");
            // Channel numbers must fit the one-byte channel field of an interleaved frame.
            if (a < 0 || a > 255 || b < 0 || b > 255)
                return Reply(c, r, 400, "Bad Request");
            s->ch0 = a;
            s->ch1 = b;
            answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(a) + "-" + std::to_string(b) + ";ssrc=" + ssrc;
        } else if (first.rfind("RTP/AVP", 0) == 0 && first.find("multicast") == std::string::npos) {
            int a = 0, b = 0;
            const size_t at = first.find("client_port=");
            // Only client_port is required; without a second port, RTCP goes to the next one:
            // client_port=5000 answers 5000-5001.
            if (at == std::string::npos || std::sscanf(first.c_str() + at, "client_port=%d-%d", &a, &b) < 1 ||
                a <= 0 || a > 65535)
                return Reply(c, r, 461, "Unsupported Transport");
            if (!OpenUdp(s.get()))
                return Reply(c, r, 500, "Internal Server Error");
            s->tcp = false;
            // Packets go to the host that holds the RTSP connection only.
            std::memcpy(&s->clientRtp, &c->peer, sizeof c->peer);
            reinterpret_cast<sockaddr_in&>(s->clientRtp).sin_port = htons(uint16_t(a));
            std::memcpy(&s->clientRtcp, &c->peer, sizeof c->peer);
            reinterpret_cast<sockaddr_in&>(s->clientRtcp).sin_port = htons(uint16_t(b ? b : a + 1));
            s->clientLength = sizeof(sockaddr_in);
            const int sp = LocalPort(s->udpRtp);
            answer = "RTP/AVP;unicast;client_port=" + std::to_string(a) + "-" + std::to_string(b ? b : a + 1) +
                     ";server_port=" + std::to_string(sp) + "-" + std::to_string(sp + 1) + ";ssrc=" + ssrc;
        } else {
            return Reply(c, r, 461, "Unsupported Transport");
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The session is listed only after its transport succeeded.
            sessions[s->id] = s;
        }
        return Reply(c, r, 200, "OK",
                     "Session: " + s->id + ";timeout=" + std::to_string(config.sessionTimeout) + "\r\nTransport: " +
                         answer + "\r\n");
    }

    bool SendPacket(Session& s, const std::vector<uint8_t>& payload, bool marker, uint32_t ts, bool endMark = false)
    {
        std::string packet(12, '\0');
        // Version 2, plus the extension bit when endMark is set.
        packet[0] = char(endMark ? 0x90 : 0x80);
        packet[1] = char((marker ? 0x80 : 0) | 96);
        // Each packet takes the next sequence number, wrapping at 65536.
        const uint16_t seq = s.seq.fetch_add(1);
        packet[2] = char(seq >> 8);
        packet[3] = char(seq & 0xFF);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = char(ts >> (24 - 8 * i));
            packet[8 + i] = char(s.ssrc >> (24 - 8 * i));
        }
        if (endMark) {
            // Extension 0xABAC, three words; bit 0x80 of its byte 12 says "last packet".
            std::string ext(16, '\0');
            ext[0] = char(0xAB);
            ext[1] = char(0xAC);
            ext[3] = 3;
            ext[12] = char(0x80);
            packet += ext;
        }
        packet.append(reinterpret_cast<const char*>(payload.data()), payload.size());
        // Interleaved on channel ch0 with a 16-bit length, or sent by UDP; only a failed TCP write
        // returns false, so UDP packets count as sent either way.
        if (s.tcp) {
            std::string frame = "$";
            frame += char(s.ch0);
            frame += char(packet.size() >> 8);
            frame += char(packet.size() & 0xFF);
            frame += packet;
            std::lock_guard<std::mutex> lock(s.connection->writeMutex);
            if (!WriteAll(s.connection->fd, frame))
                return false;
        } else {
            ::sendto(s.udpRtp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&s.clientRtp),
                     s.clientLength);
        }
        ++packetsSent;
        return true;
    }

    // Media time of a recording: the samples' 25 frames per second, as the
    // description says. frameInterval only sets how fast they are sent.
    static double Fps() { return 25.0; }

    static bool KeyUnit(const std::vector<rtsp::Nal>& unit)
    {
        // An access unit holding an IDR slice, type 5.
        return std::any_of(unit.begin(), unit.end(), [](const rtsp::Nal& n) { return !n.empty() && (n[0] & 0x1F) == 5; });
    }

    bool PlayRecording(const std::shared_ptr<Connection>& c, RtspRequestRecord& r, const std::shared_ptr<Session>& s)
    {
        const rtsp::Sample& sample = SampleOf(s->stream.sub);
        const std::string rangeText = r.Header("Range");
        const std::string scaleText = r.Header("Scale");
        // A scale of 0 means no Scale header; accepted scales are above 0 and at most 16.
        double start = -1, end = -1, scale = 0;
        if (!rangeText.empty() && !ParseNptRange(rangeText, &start, &end))
            return Reply(c, r, 457, "Invalid Range");
        if (!scaleText.empty()) {
            // The end pointer points into this text, so it must outlive the check below.
            const std::string number = Strip(scaleText);
            char* stop = nullptr;
            scale = std::strtod(number.c_str(), &stop);
            if (!stop || *stop || !(scale > 0) || scale > 16)
                return Reply(c, r, 400, "Bad Request");
        }
        const size_t units = sample.units.size();
        // start is turned into a unit index with a small epsilon: 2.0 s gives unit 50. A start at
        // or past the last unit is refused.
        if (start >= 0 && size_t(start * Fps() + 1e-6) >= units)
            return Reply(c, r, 457, "Invalid Range");
        uint32_t rtpTime = 0;
        double from = 0, to = 0, speed = 1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A Range start seeks back to the nearest key unit and reopens the whole recording.
            // Without one, playing resumes from the current position, as after PAUSE, and the
            // first PLAY covers every unit.
            if (start >= 0) {
                size_t first = size_t(start * Fps() + 1e-6);
                // Decoding can only begin at a key frame.
                while (first > 0 && !KeyUnit(sample.units[first]))
                    --first;
                s->position = first;
                s->endUnit = units;
                s->finished = false;
            } else if (s->endUnit == 0) {
                s->endUnit = units;
            }
            if (end >= 0)
                s->endUnit = std::clamp<size_t>(size_t(end * Fps() + 0.999), s->position + 1, units);
            else if (start >= 0)
                s->endUnit = units;
            if (scale > 0)
                s->scale = scale;
            s->paused = false;
            // While answering is set, RecordingLoop starts no frame, so no RTP overtakes the 200.
            // The generation bumps here and after the reply restart the pacing from the moment of
            // the answer.
            s->answering = true;
            ++s->generation;
            char line[256];
            std::snprintf(line, sizeof line, "PLAY range=%s scale=%s from=%zu", rangeText.empty() ? "-" : rangeText.c_str(),
                          scaleText.empty() ? "-" : Strip(scaleText).c_str(), s->position);
            LogPlayback(line);
            // 90000 Hz clock over 25 frames per second gives 3600 ticks a unit, so position 50 is
            // tsBase plus 180000.
            rtpTime = s->tsBase + uint32_t(s->position * 3600);
            from = double(s->position) / Fps();
            to = double(s->endUnit) / Fps();
            speed = s->scale;
        }
        uint16_t seq;
        {
            // A frame of the old range already going out ends first, so the
            // sequence number told is the one the new range starts with.
            std::lock_guard<std::mutex> sending(s->sendMutex);
            seq = s->seq.load();
        }
        char info[512];
        std::snprintf(info, sizeof info, "RTP-Info: url=%s;seq=%u;rtptime=%u\r\nRange: npt=%.3f-%.3f\r\nScale: %g\r\n",
                      s->setupUri.c_str(), unsigned(seq), unsigned(rtpTime), from, to, speed);
        const std::string answer = info;
        const bool sent = Reply(c, r, 200, "OK", "Session: " + s->id + "\r\n" + answer);
        {
            std::lock_guard<std::mutex> lock(mutex);
            s->answering = false;
            ++s->generation;
        }
        cv.notify_all();
        // answering is cleared even on a failed write, so the loop is not left waiting.
        if (!sent)
            return false;
        // Only the first PLAY starts the loop; later ones steer it through the shared state.
        if (!s->playing.exchange(true))
            s->streamer = std::thread([self = shared_from_this(), s] { self->RecordingLoop(s); });
        return true;
    }

    void SendBye(Session& s)
    {
        // An empty receiver report (report count 0, length 1: header plus SSRC) followed by a BYE
        // for this SSRC, sent as one compound packet.
        std::string rtcp = {char(0x80), char(201), 0, 1};   // empty receiver report, then BYE
        for (int i = 0; i < 4; ++i)
            rtcp += char(s.ssrc >> (24 - 8 * i));
        rtcp += std::string{char(0x81), char(203), 0, 1};
        for (int i = 0; i < 4; ++i)
            rtcp += char(s.ssrc >> (24 - 8 * i));
        // Goes on the RTCP interleaved channel ch1 or to the client's RTCP port.
        if (s.tcp) {
            std::string frame = "$";
            frame += char(s.ch1);
            frame += char(rtcp.size() >> 8);
            frame += char(rtcp.size() & 0xFF);
            frame += rtcp;
            std::lock_guard<std::mutex> lock(s.connection->writeMutex);
            WriteAll(s.connection->fd, frame);
        } else {
            ::sendto(s.udpRtcp, rtcp.data(), rtcp.size(), 0, reinterpret_cast<const sockaddr*>(&s.clientRtcp),
                     s.clientLength);
        }
    }

    // Sends the recording at its pace from the current place; waits while
    // paused; at the end marks the last packet, says goodbye and closes.
    void RecordingLoop(const std::shared_ptr<Session>& s)
    {
        const rtsp::Sample& sample = SampleOf(s->stream.sub);
        auto next = Clock::now();
        uint64_t generation = 0;
        while (!s->stop && running) {
            size_t unit = 0;
            bool last = false;
            std::unique_lock<std::mutex> sending(s->sendMutex, std::defer_lock);
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A changed generation restarts the pace from now, so a PLAY or PAUSE never causes
                // a burst of overdue frames.
                if (s->generation != generation) {
                    generation = s->generation;
                    next = Clock::now();
                }
                cv.wait_until(lock, next, [&] { return s->stop.load() || !running.load() || s->generation != generation; });
                if (s->stop || !running)
                    break;
                if (s->generation != generation)
                    continue;
                // These states poll every 50 ms; a finished loop keeps waiting, so a later PLAY
                // with a Range can restart it.
                if (s->answering || s->paused || s->finished || stalled) {
                    next = Clock::now() + std::chrono::milliseconds(50);
                    continue;
                }
                // Reaching the end this way, e.g. after a range change, neither counts as a
                // finished playback nor marks a last packet.
                if (s->position >= s->endUnit) {
                    s->finished = true;
                    continue;
                }
                unit = s->position++;
                last = s->position >= s->endUnit;
                // Taken before the state lock is let go, so a PAUSE answered after this waits for the frame.
                sending.lock();
                // Sending speeds up with scale: a 40 ms interval at scale 2 becomes 20 ms.
                const auto interval = std::chrono::duration_cast<Clock::duration>(config.frameInterval / s->scale);
                next += interval;
                if (last) {
                    s->finished = true;
                    ++finishedPlaybacks;
                }
            }
            // Timestamps follow the unit index, so a seek moves them with the position.
            const uint32_t ts = s->tsBase + uint32_t(unit * 3600);
            const auto payloads = rtsp::Payloads(sample.units[unit], config.maxPayload);
            bool ok = true;
            for (size_t i = 0; i < payloads.size() && ok; ++i) {
                const bool lastPacket = i + 1 == payloads.size();
                ok = SendPacket(*s, payloads[i], lastPacket, ts, last && lastPacket && config.playbackEndMark);
            }
            sending.unlock();
            if (!ok) {
                s->stop = true;
                break;
            }
            // After the last frame, a BYE is sent, UDP gets up to 100 ms of head start, and the
            // connection is shut down so its Serve thread ends and CloseConnection cleans up.
            if (last && config.playbackSessionEnd) {
                SendBye(*s);
                if (!s->tcp) {
                    // The goodbye travels on its own socket: give it a head start over the close.
                    std::unique_lock<std::mutex> lock(mutex);
                    cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return s->stop.load(); });
                }
                std::lock_guard<std::mutex> lock(s->connection->writeMutex);
                ::shutdown(s->connection->fd, SHUT_RDWR);
                break;
            }
        }
    }

    void StreamLoop(const std::shared_ptr<Session>& s)
    {
        const rtsp::Sample& sample = SampleOf(s->stream.sub);
        size_t unit = 0;
        uint64_t frameCount = 0;
        auto next = Clock::now();
        while (!s->stop && running) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Frames are paced on fixed deadlines, so a late frame is followed by quicker ones
                // until the schedule is caught up.
                cv.wait_until(lock, next, [&] { return s->stop.load() || !running.load(); });
                if (s->stop || !running)
                    break;
                // No time-out while stalled or while reading is off, since clients then cannot
                // refresh the session.
                if (!stalled && reading && Clock::now() - s->lastRequest > std::chrono::seconds(config.sessionTimeout)) {
                    // No request within the time-out: the session is gone.
                    ++expired;
                    s->stop = true;
                    ::shutdown(s->connection->fd, SHUT_RDWR);
                    break;
                }
            }
            next += config.frameInterval;
            // While stalled, time keeps passing but nothing is sent.
            if (stalled)
                continue;
            std::deque<std::string> injects;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Swapped out under the lock and written without it.
                injects.swap(s->injects);
            }
            for (const std::string& raw : injects) {
                std::lock_guard<std::mutex> lock(s->connection->writeMutex);
                WriteAll(s->connection->fd, raw);
            }
            if (unit >= sample.units.size()) {
                // Without looping, the session idles after the last unit but stays subject to the
                // time-out.
                if (!config.loop)
                    continue;
                unit = 0;
            }
            // frameCount keeps rising across loops, so wrapping to unit 0 does not rewind
            // timestamps.
            const uint32_t ts = s->tsBase + uint32_t(frameCount * 3600);
            const auto payloads = rtsp::Payloads(sample.units[unit], config.maxPayload);
            for (size_t i = 0; i < payloads.size(); ++i)
                if (!SendPacket(*s, payloads[i], i + 1 == payloads.size(), ts)) {
                    s->stop = true;
                    break;
                }
            ++unit;
            ++frameCount;
        }
    }

    void EndSession(const std::shared_ptr<Session>& s)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            s->stop = true;
            // Unlisting under the lock means no other request can find the session after this.
            sessions.erase(s->id);
        }
        cv.notify_all();
        // A streamer that ends its own session is not joined by itself; the UDP sockets are closed
        // only after the join, so no send uses them after they close.
        if (s->streamer.joinable() && s->streamer.get_id() != std::this_thread::get_id())
            s->streamer.join();
        if (s->udpRtp >= 0)
            ::close(s->udpRtp);
        if (s->udpRtcp >= 0)
            ::close(s->udpRtcp);
        s->udpRtp = s->udpRtcp = -1;
    }

    // Stops what a session sends; the session itself stays listed.
    void StopStreaming(const std::shared_ptr<Session>& s)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            s->stop = true;
            // The session stays listed, so counts and the expiry check still see it.
            s->playing = false;
        }
        cv.notify_all();
        if (s->streamer.joinable() && s->streamer.get_id() != std::this_thread::get_id())
            s->streamer.join();
    }

    // Under `mutex`: a session left by its connection that outlived its time-out.
    bool Expired(const Session& s, Clock::time_point now) const
    {
        // Only sessions whose connection has ended expire here; live connections rely on
        // StreamLoop's check.
        return s.connection->done && now - s.lastRequest > std::chrono::seconds(config.sessionTimeout);
    }

    void CloseConnection(const std::shared_ptr<Connection>& c)
    {
        std::vector<std::shared_ptr<Session>> mine;
        std::vector<std::shared_ptr<Session>> expiredLeft;
        {
            // Sessions are gathered under the lock and ended outside it, because EndSession takes
            // the lock and joins threads. Sessions left by other connections that timed out are
            // swept at the same time.
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            for (auto& [id, s] : sessions) {
                if (s->connection == c)
                    mine.push_back(s);
                else if (Expired(*s, now))
                    expiredLeft.push_back(s);
            }
        }
        for (auto& s : expiredLeft)
            EndSession(s);
        for (auto& s : mine) {
            // sessionsOutliveConnection keeps the session listed after its streaming stops.
            if (config.sessionsOutliveConnection)
                StopStreaming(s);
            else
                EndSession(s);
        }
        {
            // Shutdown under writeMutex cannot cut a frame in half; the descriptor is closed later
            // by ReapFinished or Stop.
            std::lock_guard<std::mutex> lock(c->writeMutex);
            ::shutdown(c->fd, SHUT_RDWR);
        }
        // Set last, so ReapFinished joins only a thread that has finished its cleanup.
        c->done = true;
    }
};

RtspServer::RtspServer(RtspConfig config) : impl_(std::make_shared<Impl>())
{
    impl_->config = std::move(config);
    if (impl_->config.mainSample.empty())
        impl_->config.mainSample = DefaultSample(false);
    if (impl_->config.subSample.empty())
        impl_->config.subSample = DefaultSample(true);
    // At least 16 bytes keep the FU-A fragment size, maxPayload minus 2, positive.
    if (impl_->config.maxPayload < 16)
        impl_->config.maxPayload = 16;
}

RtspServer::~RtspServer()
{
    Stop();
}

std::string RtspServer::DefaultSample(bool sub)
{
    return std::string(DEVSIM_SAMPLE_DIR) + (sub ? "/sub.h264" : "/main.h264");
}

bool RtspServer::Start(std::string* error)
{
    // Both samples must load before anything listens.
    std::string why;
    if (!rtsp::LoadSample(impl_->config.mainSample, &impl_->mainSample, &why) ||
        !rtsp::LoadSample(impl_->config.subSample, &impl_->subSample, &why)) {
        if (error)
            *error = why;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Taken over by every accepted connection.
    if (impl_->config.receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &impl_->config.receiveBuffer, sizeof impl_->config.receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(impl_->config.port);
    if (inet_pton(AF_INET, impl_->config.host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        if (error)
            *error = "cannot listen on " + impl_->config.host + ":" + std::to_string(impl_->config.port) + ": " +
                     std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Reads back the bound port, which differs from the configured one when that was 0.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->listenFd = fd;
    impl_->port = ntohs(addr.sin_port);
    impl_->running = true;
    // The thread shares ownership of Impl.
    impl_->acceptThread = std::thread([impl = impl_] { impl->AcceptLoop(); });
    return true;
}

void RtspServer::Stop()
{
    // exchange makes Stop run only once; held requests and streamer waits see running cleared
    // within their 100 ms or wake on the notify.
    if (!impl_->running.exchange(false))
        return;
    impl_->cv.notify_all();
    // The accept thread is joined first so no connection is added while the list is copied.
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();
    std::vector<std::shared_ptr<Impl::Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        connections = impl_->connections;
    }
    for (auto& c : connections) {
        ::shutdown(c->fd, SHUT_RDWR);
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
    // Sessions their connections left behind.
    std::vector<std::shared_ptr<Impl::Session>> left;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& [id, s] : impl_->sessions)
            left.push_back(s);
    }
    // Sessions still listed, such as those kept by sessionsOutliveConnection, are ended here.
    for (auto& s : left)
        impl_->EndSession(s);
    ::close(impl_->listenFd);
    impl_->listenFd = -1;
}

uint16_t RtspServer::Port() const { return impl_->port; }

std::string RtspServer::Url(int channel, bool sub) const
{
    char path[64];
    // The channel is padded to two digits: channel 1 main gives /mpeg4/ch01/main/av_stream.
    std::snprintf(path, sizeof path, "/mpeg4/ch%02d/%s/av_stream", channel, sub ? "sub" : "main");
    return impl_->UrlBase() + path;
}

size_t RtspServer::PacketsPerPass(bool sub) const
{
    size_t n = 0;
    // Recomputes the fragmentation of every unit with the current maxPayload.
    for (const auto& unit : impl_->SampleOf(sub).units)
        n += rtsp::Payloads(unit, impl_->config.maxPayload).size();
    return n;
}

size_t RtspServer::FramesPerPass(bool sub) const { return impl_->SampleOf(sub).units.size(); }

std::string RtspServer::PlaybackUrl(int channel, bool sub) const
{
    // Channel 3 sub gives /tracks/302.
    return "rtsp://" + impl_->config.host + ":" + std::to_string(impl_->port) + "/tracks/" +
           std::to_string(channel * 100 + (sub ? 2 : 1));
}

std::string RtspServer::LiveChannelsUrl(int channel, bool sub) const
{
    return "rtsp://" + impl_->config.host + ":" + std::to_string(impl_->port) + "/channels/" +
           std::to_string(channel * 100 + (sub ? 2 : 1));
}

size_t RtspServer::FinishedPlaybacks() const { return impl_->finishedPlaybacks; }

std::vector<std::string> RtspServer::PlaybackLog() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->playbackLog;
}

void RtspServer::DropConnections()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only shuts down; each Serve thread then closes its connection and sessions itself.
    for (auto& c : impl_->connections)
        if (!c->done)
            ::shutdown(c->fd, SHUT_RDWR);
}

void RtspServer::SetStalled(bool stalled) { impl_->stalled = stalled; }

void RtspServer::SetReading(bool reading) { impl_->reading = reading; }

void RtspServer::SetFirstSequence(std::optional<uint16_t> first)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->firstSequence = first;
}

void RtspServer::ScriptReply(const std::string& method, std::string raw, bool close)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripts.emplace(method, std::make_pair(std::move(raw), close));
}

void RtspServer::InjectRaw(std::string bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only TCP sessions that are playing get the bytes, and StreamLoop is the only loop that sends
    // them.
    for (auto& [id, s] : impl_->sessions)
        if (s->tcp && s->playing)
            s->injects.push_back(bytes);
}

std::vector<RtspRequestRecord> RtspServer::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records;
}

size_t RtspServer::CountRequests(const std::string& method) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return size_t(std::count_if(impl_->records.begin(), impl_->records.end(),
                                [&](const RtspRequestRecord& r) { return r.method == method; }));
}

size_t RtspServer::PacketsSent() const { return impl_->packetsSent; }

size_t RtspServer::PlayingSessions() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return size_t(std::count_if(impl_->sessions.begin(), impl_->sessions.end(),
                                [](const auto& kv) { return kv.second->playing.load(); }));
}

size_t RtspServer::Sessions() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto now = Clock::now();
    // Sessions left by their connection past the time-out are not counted, even before they are
    // swept.
    return size_t(std::count_if(impl_->sessions.begin(), impl_->sessions.end(),
                                [&](const auto& kv) { return !impl_->Expired(*kv.second, now); }));
}

size_t RtspServer::HeldRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->heldWaiting;
}

void RtspServer::HoldRequests(const std::string& method, bool hold)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (hold)
            impl_->held.insert(method);
        else
            impl_->held.erase(method);
    }
    // Wakes held requests so a released method goes on at once.
    impl_->cv.notify_all();
}

size_t RtspServer::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return size_t(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                [](const auto& c) { return !c->done.load(); }));
}

size_t RtspServer::ExpiredSessions() const { return impl_->expired; }

} // namespace devsim
