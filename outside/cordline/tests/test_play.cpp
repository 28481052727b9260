// libCordline.so loaded by name, as the SDK loads it, playing from the
// simulated device's RTSP server.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Cordline.h"
#include "glimmer.h"
#include "media_header.h"
#include "devsim/rtsp_server.h"
#include "rtp_helpers.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;

namespace {

// Holds the library handle and one function pointer per entry point used through the fixture. Each
// pointer is typed with decltype of the declaration in Cordline.h, so a call with the wrong
// arguments fails to compile instead of misbehaving at run time. A non-null handle tells TearDown
// that SetUp opened the library and it must be finished and closed.
struct Api {
    void* handle = nullptr;
    decltype(&Corvak_SetWriteLogFun) SetWriteLogFun = nullptr;
    decltype(&Corvak_InitLib) InitLib = nullptr;
    decltype(&Corvak_FiniLib) FiniLib = nullptr;
    decltype(&Corvak_SetLocalIP) SetLocalIP = nullptr;
    decltype(&Corvak_CreateSessionEx) CreateSessionEx = nullptr;
    decltype(&Corvak_Start) Start = nullptr;
    decltype(&Corvak_Stop) Stop = nullptr;
    decltype(&Corvak_DestroySession) DestroySession = nullptr;
    decltype(&Corvak_GetLastErrorByTls) GetLastErrorByTls = nullptr;
    decltype(&Corvak_StartEx) StartEx = nullptr;
    decltype(&Corvak_PlayEx) PlayEx = nullptr;
    decltype(&Corvak_PauseEx) PauseEx = nullptr;
    decltype(&Corvak_ResumeEx) ResumeEx = nullptr;
    decltype(&Corvak_RandomPlayEx) RandomPlayEx = nullptr;
    decltype(&Corvak_ChangeRateEx) ChangeRateEx = nullptr;
    decltype(&Corvak_ResetDataCallBack) ResetDataCallBack = nullptr;
    decltype(&Corvak_SetTCPPortRange) SetTCPPortRange = nullptr;
    decltype(&Corvak_SetUDPPortRange) SetUDPPortRange = nullptr;
    decltype(&Corvak_GetLastError) GetLastError = nullptr;
};

// dlsym returns an untyped pointer, which is cast to the pointer type of the target field. A
// symbol the library does not export leaves the field null, and SetUp's ASSERT_TRUE over the whole
// group turns that into a test failure instead of a crash at the first call.
template <typename T>
void Bind(void* handle, const char* name, T* fn)
{
    *fn = reinterpret_cast<T>(dlsym(handle, name));
}

// What one session's callbacks saw. The library's callbacks carry only the
// session number, so recorders are found through a table.
struct Recorder {
    // Guards packets, events, header, sdp and ssrcs, which library threads write and the test
    // thread reads; the atomic counters below are read with load() and need no lock.
    std::mutex mutex;
    std::vector<cordtest::Packet> packets;
    // Every message the session received, in arrival order, with its first value, whatever the
    // event type.
    std::vector<std::pair<unsigned, int>> events;   // event, value1
    std::string header;                             // text of the describe record
    std::string sdp;
    std::vector<std::string> ssrcs;
    // Counters and the last error value are bumped from library callback threads while tests poll
    // them from WaitUntil, hence atomics.
    std::atomic<int> heartbeats{0};
    std::atomic<int> ends{0};
    std::atomic<int> errorEvent{0};
    std::atomic<bool> wrongThread{false};

    // Takes the lock because WaitUntil polls this from the test thread while OnData appends from a
    // library thread.
    size_t PacketCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    // Returns a copy made under the lock, so a test can walk the packets while delivery goes on
    // without holding the mutex.
    std::vector<cordtest::Packet> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
};

// g_mutex guards only the g_recorders table. The table maps a session number to a raw pointer into
// the fixture's sessions_, so an entry must be erased before its Recorder is destroyed.
std::mutex g_mutex;
std::map<int, Recorder*> g_recorders;
// Every line the library writes through OnLog accumulates here until TearDown clears it, so log
// checks see only the current test's lines.
std::mutex g_logMutex;
std::vector<std::string> g_log;

// Looks a session up under g_mutex and returns null for numbers with no recorder, such as the
// sessions the table-size test creates directly through CreateSessionEx.
Recorder* Find(int session)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_recorders.find(session);
    return it == g_recorders.end() ? nullptr : it->second;
}

// Message callback registered with each session; the two trailing ints are ignored. An unknown
// session gets -1 and nothing is recorded. The recorder lock is held for the whole body, so a test
// that reads events, header and ssrcs under the same lock sees them consistent with each other.
int OnMessage(int session, unsigned event, void* data, int v1, int, int)
{
    Recorder* r = Find(session);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->events.emplace_back(event, v1);
    // For the describe event data points at a CorvakSdpInfo record; the header is taken as a
    // NUL-terminated string 8 bytes into that record, and a null sdp pointer becomes an empty
    // string.
    if (event == CORVAK_EVENT_DESCRIBE && data) {
        const auto* info = static_cast<const CorvakSdpInfo*>(data);
        // The SDK reads the header text 8 bytes into the record.
        r->header = reinterpret_cast<const char*>(data) + 8;
        r->sdp = info->sdp ? info->sdp : "";
    } else if (event == CORVAK_EVENT_SSRC && data) {
        // The SSRC event hands a NUL-terminated string; tests compare it with the first packet's
        // SSRC printed as eight uppercase hex digits.
        r->ssrcs.emplace_back(static_cast<const char*>(data));
    } else if (event == CORVAK_EVENT_HEARTBEAT_TIMEOUT) {
        ++r->heartbeats;
    } else if (event == CORVAK_EVENT_END) {
        ++r->ends;
    } else if (event == CORVAK_EVENT_ERROR) {
        // Only the latest error value is kept, so a later error event overwrites an earlier one.
        r->errorEvent = v1;
    }
    return 0;
}

// Data callback: the bytes are copied before returning because the buffer belongs to the library,
// and packets are appended in callback order, which the sequence-number checks rely on.
int OnData(int session, int, int, void* data, int length)
{
    Recorder* r = Find(session);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> lock(r->mutex);
    const auto* p = static_cast<const uint8_t*>(data);
    r->packets.emplace_back(p, p + length);
    return 0;
}

// The first argument is ignored; every line from any session lands in the one shared list.
void OnLog(int, const char* text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(text);
}

// Standard base64 with the A–Z, a–z, 0–9, '+', '/' alphabet and '=' padding. For "admin:12345" (11
// bytes) the loop encodes three full groups (9 bytes into 12 characters), and the two bytes left
// take the second branch and add three characters and one '=', 16 in all. Empty input gives empty
// output.
std::string B64(const std::string& s)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The test i + 2 < size admits only complete three-byte groups; inputs shorter than three
    // bytes skip the loop, and i never passes size, so size - i below cannot wrap.
    for (; i + 2 < s.size(); i += 3) {
        // The uint8_t casts stop negative chars from sign-extending into the upper bits; the
        // 24-bit value is then cut into four 6-bit indexes into k.
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One byte left: its 8 bits fill the first character and the top two bits of the second, whose
    // four low bits are zero, then two '=' pad the group to four.
    if (s.size() - i == 1) {
        const uint32_t v = uint8_t(s[i]) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (s.size() - i == 2) {
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

// Fixture that opens the library by path for each test, points its log at OnLog, initialises it,
// and owns the simulated RTSP server and one Recorder per session it creates.
class CordlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here
        // with dlerror's text; RTLD_LOCAL keeps the library's symbols out of the global namespace
        // used by libraries loaded later.
        const std::string path = halvex::test::RuntimeDir() + "/libCordline.so";
        api_.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(api_.handle, nullptr) << dlerror();
        Bind(api_.handle, "Corvak_SetWriteLogFun", &api_.SetWriteLogFun);
        Bind(api_.handle, "Corvak_InitLib", &api_.InitLib);
        Bind(api_.handle, "Corvak_FiniLib", &api_.FiniLib);
        Bind(api_.handle, "Corvak_SetLocalIP", &api_.SetLocalIP);
        Bind(api_.handle, "Corvak_CreateSessionEx", &api_.CreateSessionEx);
        Bind(api_.handle, "Corvak_Start", &api_.Start);
        Bind(api_.handle, "Corvak_Stop", &api_.Stop);
        Bind(api_.handle, "Corvak_DestroySession", &api_.DestroySession);
        Bind(api_.handle, "Corvak_GetLastErrorByTls", &api_.GetLastErrorByTls);
        // The core entry points are checked before the second group is bound, so an ASSERT failure
        // names which group is missing.
        ASSERT_TRUE(api_.SetWriteLogFun && api_.InitLib && api_.FiniLib && api_.SetLocalIP &&
                    api_.CreateSessionEx && api_.Start && api_.Stop && api_.DestroySession &&
                    api_.GetLastErrorByTls);
        Bind(api_.handle, "Corvak_StartEx", &api_.StartEx);
        Bind(api_.handle, "Corvak_PlayEx", &api_.PlayEx);
        Bind(api_.handle, "Corvak_PauseEx", &api_.PauseEx);
        Bind(api_.handle, "Corvak_ResumeEx", &api_.ResumeEx);
        Bind(api_.handle, "Corvak_RandomPlayEx", &api_.RandomPlayEx);
        Bind(api_.handle, "Corvak_ChangeRateEx", &api_.ChangeRateEx);
        Bind(api_.handle, "Corvak_ResetDataCallBack", &api_.ResetDataCallBack);
        Bind(api_.handle, "Corvak_SetTCPPortRange", &api_.SetTCPPortRange);
        Bind(api_.handle, "Corvak_SetUDPPortRange", &api_.SetUDPPortRange);
        Bind(api_.handle, "Corvak_GetLastError", &api_.GetLastError);
        ASSERT_TRUE(api_.StartEx && api_.PlayEx && api_.PauseEx && api_.ResumeEx && api_.RandomPlayEx &&
                    api_.ChangeRateEx && api_.ResetDataCallBack && api_.SetTCPPortRange && api_.SetUDPPortRange &&
                    api_.GetLastError);
        // The log function is installed before InitLib so lines written during initialisation are
        // captured as well.
        api_.SetWriteLogFun(OnLog);
        ASSERT_EQ(api_.InitLib(), 0);
    }

    // Order matters: sessions are destroyed and the library finished while the recorders are still
    // in g_recorders, so callbacks fired during teardown still find them; the table entries are
    // removed only afterwards, and the library is closed last, once FiniLib has returned.
    void TearDown() override
    {
        // A null handle means dlopen failed in SetUp and there is nothing to undo.
        if (!api_.handle)
            return;
        for (auto& [session, r] : sessions_)
            api_.DestroySession(session);
        api_.FiniLib();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (auto& [session, r] : sessions_)
                g_recorders.erase(session);
        }
        dlclose(api_.handle);
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.clear();
    }

    // Replaces any previous server; the old one is destroyed by the unique_ptr assignment. A
    // failed start is reported with the server's error text and returned so callers can ASSERT on
    // it.
    bool StartServer(devsim::RtspConfig config)
    {
        server_ = std::make_unique<devsim::RtspServer>(std::move(config));
        std::string error;
        const bool ok = server_->Start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // A new session with its recorder.
    int NewSession()
    {
        const int s = api_.CreateSessionEx(OnMessage, OnData, nullptr);
        EXPECT_GE(s, 0);
        EXPECT_LT(s, 512);
        auto r = std::make_unique<Recorder>();
        std::lock_guard<std::mutex> lock(g_mutex);
        g_recorders[s] = r.get();
        sessions_[s] = std::move(r);
        return s;
    }

    // at() throws for a number that has no recorder, which fails the test instead of reading a
    // missing entry.
    Recorder& Rec(int s) { return *sessions_.at(s); }

    // Set up without playing, as the stream client starts.
    int StartEx(int s, const std::string& url, int transport, int* error = nullptr)
    {
        const std::string cred = B64("admin:12345");
        const int rc = api_.StartEx(s, url.c_str(), "Uikqwph-9.23.66.654809", transport, cred.c_str());
        if (error)
            *error = api_.GetLastError(s);
        return rc;
    }

    // The lines the simulated server logged for playback requests, in the "PLAY range=… scale=…
    // from=N" form the playback tests match.
    std::vector<std::string> PlaybackLog() const { return server_->PlaybackLog(); }

    // Start with credentials as the SDK passes them: base64 of "user:password".
    int Start(int s, const std::string& url, int transport, const std::string& user = "admin",
              const std::string& password = "12345", int* error = nullptr)
    {
        const std::string cred = user.empty() ? "" : B64(user + ":" + password);
        const int rc = api_.Start(s, url.c_str(), "Uikqwph-9.23.66.654809", transport, cred.c_str());
        if (error)
            *error = api_.GetLastErrorByTls();
        return rc;
    }

    // Returns a copy under the log lock, so callers can scan it while the library keeps logging.
    static std::vector<std::string> LogLines()
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        return g_log;
    }

    // Filled by SetUp; the handle is kept so TearDown can finish and close the library.
    Api api_;
    std::unique_ptr<devsim::RtspServer> server_;
    // Owns each session's Recorder, keyed by session number; TearDown walks it to destroy sessions
    // and unregister recorders.
    std::map<int, std::unique_ptr<Recorder>> sessions_;
};

// With loop off the server sends the sample once, so PacketsPerPass is the exact number of packets
// a complete play delivers.
devsim::RtspConfig OnePass(devsim::RtspAuth auth, std::chrono::milliseconds interval = 2ms)
{
    devsim::RtspConfig c;
    c.auth = auth;
    c.loop = false;
    c.frameInterval = interval;
    return c;
}

// Decoded pictures of the received stream equal those of the sample.
void ExpectSameFrames(const std::vector<cordtest::Packet>& packets, const std::string& sample)
{
    halvex::test::TempDir dir;
    const std::string out = dir.file("received.h264");
    halvex::test::WriteFile(out, cordtest::ToAnnexB(packets));
    const auto expected = cordtest::FrameMd5(sample);
    const auto got = cordtest::FrameMd5(out);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

// Digest-protected interleaved TCP play of the main stream: completeness, order, payload type,
// describe data, decoded frames, and the TEARDOWN that Stop sends.
TEST_F(CordlineTest, InterleavedPlayDeliversEverySamplePacketInOrderAndFramesDecodeAlike)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::Digest)));
    const int s = NewSession();
    int error = -1;
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP, "admin", "12345", &error), 0);
    EXPECT_EQ(error, 0);
    Recorder& r = Rec(s);
    const size_t expected = server_->PacketsPerPass();
    // Waiting for at least the expected count and then asserting equality makes extra or
    // duplicated packets fail as well as missing ones.
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= expected; }, 20s)) << r.PacketCount() << " of " << expected;

    const auto packets = r.Packets();
    ASSERT_EQ(packets.size(), expected);
    for (size_t i = 1; i < packets.size(); ++i)
        ASSERT_EQ(uint16_t(cordtest::Seq(packets[i - 1]) + 1), cordtest::Seq(packets[i])) << "packet " << i;
    for (const auto& p : packets)
        EXPECT_EQ(p[1] & 0x7F, 96);

    // The describe record carries the media header made from the SDP.
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // 80 hex characters encode a 40-byte header. The offsets below count characters, two per
        // byte: 44..51 are bytes 22..25, read little-endian as 0x0140 = 320 and 0x00F0 = 240, and
        // "60" is 0x60 = 96.
        ASSERT_EQ(r.header.size(), 80u);
        EXPECT_EQ(r.header.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(r.header.substr(0, 8), "4D565853");          // "MVXS"
        EXPECT_EQ(r.header.substr(16, 4), "0400");              // RTP packets
        EXPECT_EQ(r.header.substr(24, 4), "0100");              // H.264
        EXPECT_EQ(r.header.substr(40, 2), "60");                // payload type 96
        EXPECT_EQ(r.header.substr(44, 8), "4001F000");          // 320 x 240
        ASSERT_EQ(r.ssrcs.size(), 1u);
        char ssrc[16];
        // A 16-byte buffer holds the eight hex digits of a 32-bit SSRC and the terminating NUL.
        std::snprintf(ssrc, sizeof ssrc, "%08X", cordtest::Ssrc(packets[0]));
        EXPECT_EQ(r.ssrcs[0], ssrc);
        EXPECT_NE(r.sdp.find("H264/90000"), std::string::npos);
    }
    ExpectSameFrames(packets, devsim::RtspServer::DefaultSample(false));

    // Stop must end with a TEARDOWN that names the session and is answered 200, and every request,
    // TEARDOWN included, carries the user agent passed to Start.
    EXPECT_EQ(api_.Stop(s), 0);
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "TEARDOWN");
    EXPECT_FALSE(requests.back().Header("Session").empty());
    EXPECT_EQ(requests.back().status, 200);
    for (const auto& req : requests)
        EXPECT_EQ(req.Header("User-Agent"), "Uikqwph-9.23.66.654809");
}

// Basic auth over UDP against the sub-stream; the 10 ms frame interval slows the sender, and
// PacketsPerPass(true) counts the sub-stream sample's packets.
TEST_F(CordlineTest, UdpPlayOfTheSubStreamDecodesAlike)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::Basic, 10ms)));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(2, true), CORVAK_TRANSPORT_UDP), 0);
    Recorder& r = Rec(s);
    const size_t expected = server_->PacketsPerPass(true);
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= expected; }, 20s)) << r.PacketCount() << " of " << expected;
    const auto requests = server_->Requests();
    // Over UDP the SETUP must offer client ports for the server to send to.
    const auto setup = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.method == "SETUP"; });
    ASSERT_NE(setup, requests.end());
    EXPECT_NE(setup->Header("Transport").find("client_port="), std::string::npos);
    ExpectSameFrames(r.Packets(), devsim::RtspServer::DefaultSample(true));
    EXPECT_EQ(api_.Stop(s), 0);
}

// The server answers a multicast SETUP with 461; the client must retry the same track as unicast
// and still receive the whole pass.
TEST_F(CordlineTest, RefusedMulticastFallsBackToUnicast)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::Digest, 5ms)));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_MULTICAST), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() >= server_->PacketsPerPass(); }, 20s));
    std::vector<std::string> transports;
    // Digest challenges answer 401 before the authorised retry, so those replies are skipped;
    // otherwise each SETUP would appear twice.
    for (const auto& req : server_->Requests())
        if (req.method == "SETUP" && req.status != 401)
            transports.push_back(req.Header("Transport") + " -> " + std::to_string(req.status));
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(transports[0], "RTP/AVP;multicast -> 461");
    EXPECT_NE(transports[1].find("unicast;client_port="), std::string::npos);
    EXPECT_NE(transports[1].find("-> 200"), std::string::npos);
    // The source is announced, so the SDK can filter by it.
    std::lock_guard<std::mutex> lock(Rec(s).mutex);
    ASSERT_EQ(Rec(s).ssrcs.size(), 1u);
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "%08X", cordtest::Ssrc(Rec(s).packets[0]));
    EXPECT_EQ(Rec(s).ssrcs[0], ssrc);
}

// With the framed TCP transport each delivered unit is a 4-byte prefix plus the RTP packet: byte 0
// is 3, byte 1 is 0, and bytes 2–3 give the unit's total length little-endian, so a 1400-byte RTP
// packet arrives as 1404 bytes with bytes 0x7C, 0x05.
TEST_F(CordlineTest, FramedTcpTransportMarksEveryFrame)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::Digest)));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP_FRAMED), 0);
    Recorder& r = Rec(s);
    const size_t expected = server_->PacketsPerPass();
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= expected; }, 20s));
    std::vector<cordtest::Packet> unframed;
    for (const auto& f : r.Packets()) {
        ASSERT_GE(f.size(), 16u);
        EXPECT_EQ(f[0], 3);
        EXPECT_EQ(f[1], 0);
        EXPECT_EQ(size_t(f[2] | (f[3] << 8)), f.size());
        // Inside the frame the SSRC field holds CORVAK_FRAME_MARKER instead of the sender's value;
        // stripping the prefix leaves packets the decoder comparison accepts.
        EXPECT_EQ(cordtest::Ssrc(cordtest::Packet(f.begin() + 4, f.end())), CORVAK_FRAME_MARKER);
        unframed.emplace_back(f.begin() + 4, f.end());
    }
    // The sender's own SSRC still comes through the event.
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ASSERT_EQ(r.ssrcs.size(), 1u);
        EXPECT_NE(r.ssrcs[0], "55667788");
    }
    ExpectSameFrames(unframed, devsim::RtspServer::DefaultSample(false));
}

// One authentication scenario: the server's scheme, whether digest uses qop, the credentials sent,
// where they are sent, and the error both the start and the error event must report.
struct AuthCase {
    const char* name;
    devsim::RtspAuth auth;
    bool qop;
    const char* user;
    const char* password;
    bool inUrl;       // credentials in the URL instead of the credential text
    int error;        // 0: plays
};

// Each case gets a new server whose one account is admin/12345 and a new session, both torn down
// before the next case, so no case sees another's state.
TEST_F(CordlineTest, AuthenticationTable)
{
    const AuthCase cases[] = {
        {"basic", devsim::RtspAuth::Basic, false, "admin", "12345", false, 0},
        {"digest", devsim::RtspAuth::Digest, false, "admin", "12345", false, 0},
        {"digest qop", devsim::RtspAuth::Digest, true, "admin", "12345", false, 0},
        {"digest from URL", devsim::RtspAuth::Digest, false, "admin", "12345", true, 0},
        {"basic wrong password", devsim::RtspAuth::Basic, false, "admin", "54321", false, 100401},
        {"digest wrong password", devsim::RtspAuth::Digest, false, "admin", "secret-pw", false, 100401},
        {"digest unknown user", devsim::RtspAuth::Digest, true, "nobody", "12345", false, 100401},
        {"no credentials", devsim::RtspAuth::Digest, false, "", "", false, 100401},
    };
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OnePass(c.auth);
        config.digestQop = c.qop;
        config.accounts = {{"admin", "12345"}};
        ASSERT_TRUE(StartServer(config));
        const int s = NewSession();
        int error = -1;
        int rc;
        if (c.inUrl) {
            std::string url = server_->Url(1);
            url.insert(7, std::string(c.user) + ":" + c.password + "@");
            rc = api_.Start(s, url.c_str(), "ua", CORVAK_TRANSPORT_TCP, "");
            error = api_.GetLastErrorByTls();
        } else {
            rc = Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP, c.user, c.password, &error);
        }
        EXPECT_EQ(error, c.error);
        // The start returns -1 exactly when an error is expected, and the ERROR event must carry
        // the same code as the call's error.
        EXPECT_EQ(rc, c.error ? -1 : 0);
        EXPECT_EQ(Rec(s).errorEvent.load(), c.error);
        if (c.error == 0) {
            EXPECT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > 0; }, 10s));
        }
        // Packets must arrive on success and none on failure.
        EXPECT_EQ(Rec(s).PacketCount() > 0, c.error == 0);
        api_.DestroySession(s);
        server_->Stop();
    }
    // No log line ever shows a password.
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(line.find("12345"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-pw"), std::string::npos) << line;
    }
}

// The server's session time-out is 2, and the stream loops, so media keeps coming while
// keep-alives are sent. Packets still flowing after the third keep-alive, no expired sessions and
// no heartbeat event show the session was held.
TEST_F(CordlineTest, KeepAliveHoldsASessionPastItsTimeout)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::Digest;
    config.sessionTimeout = 2;
    ASSERT_TRUE(StartServer(config));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_UDP), 0);
    // Three keep-alives span more than twice the time-out.
    ASSERT_TRUE(WaitUntil([&] { return server_->CountRequests("GET_PARAMETER") >= 3; }, 10s));
    const size_t before = Rec(s).PacketCount();
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > before + 10; }, 5s));
    EXPECT_EQ(server_->ExpiredSessions(), 0u);
    EXPECT_EQ(Rec(s).heartbeats.load(), 0);
    for (const auto& req : server_->Requests())
        if (req.method == "GET_PARAMETER") {
            EXPECT_FALSE(req.Header("Session").empty());
            EXPECT_EQ(req.status, 200);
        }
}

// Once the single pass is over no media arrives; four more answered GET_PARAMETER requests with no
// heartbeat event show that answers alone keep the client from declaring the server lost.
TEST_F(CordlineTest, QuietServerThatAnswersIsNotLost)
{
    auto config = OnePass(devsim::RtspAuth::None);
    config.sessionTimeout = 2;
    ASSERT_TRUE(StartServer(config));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() >= server_->PacketsPerPass(); }, 20s));
    // The sample is over: only answered keep-alives show the server is there.
    const size_t asked = server_->CountRequests("GET_PARAMETER");
    ASSERT_TRUE(WaitUntil([&] { return server_->CountRequests("GET_PARAMETER") >= asked + 4; }, 10s));
    EXPECT_EQ(Rec(s).heartbeats.load(), 0);
    EXPECT_EQ(api_.Stop(s), 0);
}

// Two kinds of loss: a stalled server keeps the connection but stops answering, a dropped
// connection closes it. Either must raise exactly one heartbeat event within 8 s.
TEST_F(CordlineTest, LostServerRaisesTheHeartbeatEventOnce)
{
    for (const bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "stalled server" : "dropped connection");
        devsim::RtspConfig config;
        config.auth = devsim::RtspAuth::None;
        config.sessionTimeout = 2;
        ASSERT_TRUE(StartServer(config));
        const int s = NewSession();
        ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP), 0);
        ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > 5; }, 10s));
        if (stall)
            server_->SetStalled(true);
        else
            server_->DropConnections();
        EXPECT_TRUE(WaitUntil([&] { return Rec(s).heartbeats.load() > 0; }, 8s));
        // A server gone quiet may still hold the session: the client ended it
        // before reporting the loss. A dropped connection leaves no way to.
        EXPECT_EQ(server_->CountRequests("TEARDOWN"), stall ? 1u : 0u);
        // Stop after a loss still ends cleanly and reports the missing TEARDOWN.
        EXPECT_EQ(api_.Stop(s), -1);
        // Stop after a loss returns -1 with error 100445, and it must not raise a second heartbeat
        // event.
        EXPECT_EQ(api_.GetLastErrorByTls(), 100445);
        EXPECT_EQ(Rec(s).heartbeats.load(), 1);
        server_->Stop();
    }
}

// Url(3) with a looping 5 ms sender keeps packets coming. The count is taken right after Stop
// returns, so any packet delivered later, even after the session is destroyed, breaks the equality
// below.
TEST_F(CordlineTest, NothingIsDeliveredAfterStopReturns)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    config.frameInterval = 5ms;
    ASSERT_TRUE(StartServer(config));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(3), CORVAK_TRANSPORT_TCP), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > 50; }, 10s));
    ASSERT_EQ(api_.Stop(s), 0);
    const size_t atStop = Rec(s).PacketCount();
    // The server has ended the session; the client no longer delivers anything.
    ASSERT_TRUE(WaitUntil([&] { return server_->PlayingSessions() == 0; }, 5s));
    EXPECT_EQ(api_.DestroySession(s), 0);
    EXPECT_EQ(Rec(s).PacketCount(), atStop);
    // A destroyed session number is unknown to Stop, which reports a parameter error.
    EXPECT_EQ(api_.Stop(s), -1);          // destroyed: unknown session
    EXPECT_EQ(api_.GetLastErrorByTls(), CORVAK_ERR_PARAMETER);
}

// The library's end tears every session down at once: against a server
// that answers nothing it takes one teardown limit (2 s), not one per session.
TEST_F(CordlineTest, FiniLibTearsDownEverySessionAtOnce)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    ASSERT_TRUE(StartServer(config));
    constexpr int kSessions = 4;
    for (int i = 0; i < kSessions; ++i) {
        const int s = NewSession();
        ASSERT_EQ(Start(s, server_->Url(1 + i), CORVAK_TRANSPORT_TCP), 0);
    }
    server_->SetStalled(true);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(api_.FiniLib(), 0);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(server_->CountRequests("TEARDOWN"), size_t(kSessions));   // each went out and waited
    EXPECT_LT(took, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A scripted reply: the request whose answer is replaced, the raw text sent instead, whether the
// server then closes the connection, and the error Start must report.
struct BadReply {
    const char* name;
    const char* method;
    std::string raw;
    bool close;
    int error;
};

// Each case scripts one bad reply on a fresh unauthenticated server and expects Start to fail with
// the listed error and deliver no packets. In "no media" the length 13 matches "v=0\r\ns=none\r\n"
// exactly, so the body is complete but has no m= line; "truncated body" promises 400 bytes, sends
// 5 and closes; "endless header" never ends its header block.
TEST_F(CordlineTest, MalformedRepliesFailTheStartCleanly)
{
    const BadReply cases[] = {
        {"not RTSP", "DESCRIBE", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 100414},
        {"two-digit status", "DESCRIBE", "RTSP/1.0 20 OK\r\nCSeq: 2\r\n\r\n", false, 100414},
        {"huge length", "DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 99999999\r\n\r\n", false, 100414},
        {"negative length", "DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: -5\r\n\r\n", false, 100414},
        {"endless header", "DESCRIBE", "RTSP/1.0 200 OK\r\nX: " + std::string(20000, 'A'), false, 100414},
        {"truncated body", "DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 400\r\n\r\nv=0\r\n", true, 100415},
        {"no media", "DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 13\r\n\r\nv=0\r\ns=none\r\n", false, 100414},
        {"not found", "DESCRIBE", "RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n", false, 100404},
        {"no session", "SETUP", "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", false, 100420},
        {"UDP answer to TCP", "SETUP", "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\nTransport: RTP/AVP;unicast;server_port=5000-5001\r\n\r\n", false, 100420},
        {"setup refused", "SETUP", "RTSP/1.0 500 Internal Server Error\r\nCSeq: 3\r\n\r\n", false, 100426},
        {"closed at play", "PLAY", "", true, 100435},
        {"play refused", "PLAY", "RTSP/1.0 454 Session Not Found\r\nCSeq: 4\r\n\r\n", false, 100436},
    };
    for (const BadReply& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::None)));
        server_->ScriptReply(c.method, c.raw, c.close);
        const int s = NewSession();
        int error = 0;
        EXPECT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP, "", "", &error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Rec(s).PacketCount(), 0u);
        api_.DestroySession(s);
        server_->Stop();
    }
}

// A device keeps a session it set up until it is torn down, whatever
// becomes of the connection. However a start ends after SETUP (closed while
// an answer is out, a later request refused or never answered), the device
// holds no session once Start has returned.
TEST_F(CordlineTest, AStartEndedAfterSetupLeavesTheDeviceNoSession)
{
    using Server = devsim::RtspServer;
    // Set by the closer thread only after Stop has returned; the held-SETUP case uses it to
    // release the answer once the close is done.
    std::atomic<bool> closed{false};
    // True when any log line so far contains the text, used to see that the client is already
    // blocked on the held SETUP.
    auto logSays = [](const std::string& text) {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // script prepares the server, closeWhen says when another thread should call Stop (null lets
    // the start fail on its own), afterClose runs on the test thread after that, and seek makes
    // the failing request a PLAY sent by RandomPlayEx after StartEx.
    struct Case {
        const char* name;
        std::function<void(Server&)> script;          // before the start
        std::function<bool(Server&)> closeWhen;       // none: the start ends by itself
        std::function<void(Server&)> afterClose;
        int error;                                    // of the start
        bool seek = false;                            // set up, then PLAY as a seek
    };
    // A two-track description makes the client send two SETUPs, so the second can be refused after
    // the first has created a session on the device.
    const std::string twoTracks = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=two\r\nt=0 0\r\n"
                                  "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
                                  "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
    const Case cases[] = {
        {"closed while SETUP is unanswered", [](Server& srv) { srv.HoldRequests("SETUP", true); },
         [](Server& srv) { return srv.HeldRequests() == 1; },
         [&](Server& srv) {
             // The answer comes once the client has been asked to close.
             EXPECT_TRUE(WaitUntil([&] { return closed.load() || logSays("waiting for the SETUP answer"); }, 10s));
             // Releasing the held SETUP lets its answer arrive after the close was asked for; the
             // device then holds a session the client must still tear down.
             srv.HoldRequests("SETUP", false);
         },
         CORVAK_ERR_RTSP_BASE + 406},
        {"second SETUP refused",
         [&](Server& srv) {
             // Content-Base makes the two trackID controls resolve under the server's URL.
             srv.ScriptReply("DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: " + srv.Url(1) +
                                             "/\r\nContent-Length: " + std::to_string(twoTracks.size()) +
                                             "\r\n\r\n" + twoTracks);
         },
         nullptr, nullptr, CORVAK_ERR_RTSP_BASE + 404},
        {"closed while PLAY is unanswered", [](Server& srv) { srv.ScriptReply("PLAY", ""); },
         [](Server& srv) { return srv.CountRequests("PLAY") == 1; }, nullptr, CORVAK_ERR_RTSP_BASE + 406},
        {"PLAY refused", [](Server& srv) { srv.ScriptReply("PLAY", "RTSP/1.0 503 Service Unavailable\r\nCSeq: 4\r\n\r\n"); },
         nullptr, nullptr, CORVAK_ERR_RTSP_BASE + 436},
        {"PLAY unanswered past the request time-out", [](Server& srv) { srv.ScriptReply("PLAY", ""); }, nullptr,
         nullptr, CORVAK_ERR_RTSP_BASE + 433},
        {"closed while a seek is unanswered", [](Server& srv) { srv.ScriptReply("PLAY", ""); },
         [](Server& srv) { return srv.CountRequests("PLAY") == 1; }, nullptr, CORVAK_ERR_RTSP_BASE + 435, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OnePass(devsim::RtspAuth::None);
        // The server keeps a session after its connection closes, so only a TEARDOWN removes it;
        // the checks at the end of the loop count on that.
        config.sessionsOutliveConnection = true;
        ASSERT_TRUE(StartServer(config));
        c.script(*server_);
        const int s = NewSession();
        closed = false;
        int rc = 0, error = 0;
        // The start blocks while the server holds or withholds an answer, so it runs on its own
        // thread. rc and error are written there and read only after join.
        std::thread starter([&] {
            if (!c.seek) {
                rc = Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP, "admin", "12345", &error);
                return;
            }
            rc = StartEx(s, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP, &error);
            if (rc == 0) {
                rc = api_.RandomPlayEx(s, "3", nullptr);
                error = api_.GetLastError(s);
            }
        });
        std::thread closer;
        if (c.closeWhen) {
            EXPECT_TRUE(WaitUntil([&] { return c.closeWhen(*server_); }, 10s));
            // Stop is called from a third thread while the start is still blocked, as a host would
            // close a session that is still starting.
            closer = std::thread([&] {
                api_.Stop(s);
                closed = true;
            });
        }
        if (c.afterClose)
            c.afterClose(*server_);
        starter.join();
        if (closer.joinable())
            closer.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error, c.error);
        // Every request the server got was answered, a held SETUP too.
        ASSERT_TRUE(WaitUntil([&] { return server_->CountRequests("SETUP") >= 1 && server_->HeldRequests() == 0; }, 10s));
        EXPECT_EQ(server_->CountRequests("TEARDOWN"), 1u);
        EXPECT_EQ(server_->Sessions(), 0u);
        api_.DestroySession(s);
        // The recorder and the server are dropped before the next case so it starts with a clean
        // device and a new session.
        sessions_.erase(s);
        server_.reset();
    }
}

// Once play is running, malformed interleaved frames are injected into the stream; the client must
// drop them, resynchronise on later frames and keep playing without reporting a loss.
TEST_F(CordlineTest, BrokenFramesWhilePlayingAreDroppedAndPlayGoesOn)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    config.frameInterval = 5ms;
    ASSERT_TRUE(StartServer(config));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > 5; }, 10s));
    // Each entry is '$', a channel byte and a big-endian 16-bit length. 0x8f means version 2 with
    // 15 CSRCs, which need 12 + 60 bytes where 16 are given; 0xa0 sets the padding bit and the
    // last byte claims 0x40 = 64 padding bytes in a 13-byte packet; 0xffff is 65535 bytes of
    // zeros.
    const std::string bad[] = {
        std::string("$\0\0\0", 4),                                           // empty frame
        std::string("$\0\0\5\x80\x60\0\1\0", 9),                             // RTP shorter than its header
        std::string("$\0\0\x0c", 4) + std::string("\x00\x60\0\1\0\0\0\0\0\0\0\0", 12),  // version 0
        std::string("$\0\0\x10", 4) + std::string("\x8f\x60\0\1\0\0\0\0\0\0\0\0\0\0\0\0", 16),  // 15 CSRCs
        std::string("$\0\0\x0d", 4) + std::string("\xa0\x60\0\1\0\0\0\0\0\0\0\0\x40", 13),  // padding past the end
        std::string("$\x07\0\x0c", 4) + std::string("\x80\x60\0\1\0\0\0\0\0\0\0\0", 12),  // unknown channel
        std::string("garbage between frames \r\n\r\n"),
        std::string("$\0\xff\xff", 4) + std::string(65535, '\0'),             // largest frame, not RTP
    };
    for (const auto& b : bad)
        server_->InjectRaw(b);
    const size_t before = Rec(s).PacketCount();
    // Fifty more packets after the injection show play went on past all the bad frames.
    ASSERT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > before + 50; }, 10s));
    // Every delivered packet must be a version-2 RTP packet at least as long as the fixed header
    // and carry the stream's one SSRC, so none of the injected bytes got through.
    for (const auto& p : Rec(s).Packets()) {
        ASSERT_GE(p.size(), 12u);
        EXPECT_EQ(p[0] >> 6, 2);
        EXPECT_EQ(cordtest::Ssrc(p), cordtest::Ssrc(Rec(s).Packets()[0]));
    }
    EXPECT_EQ(Rec(s).heartbeats.load(), 0);
}

// Rejections before and at connect time: a non-rtsp scheme, a space in the path, the HTTP
// transport, a credential that is not base64, and a session number above the 512-entry table.
TEST_F(CordlineTest, StartRefusesBadArgumentsAndUnreachableServers)
{
    const int s = NewSession();
    int error = 0;
    EXPECT_EQ(Start(s, "http://127.0.0.1/x", CORVAK_TRANSPORT_TCP, "", "", &error), -1);
    EXPECT_EQ(error, CORVAK_ERR_PARAMETER);
    EXPECT_EQ(Start(s, "rtsp://127.0.0.1:554/a b", CORVAK_TRANSPORT_TCP, "", "", &error), -1);
    EXPECT_EQ(error, CORVAK_ERR_PARAMETER);
    EXPECT_EQ(Start(s, "rtsp://127.0.0.1:554/x", CORVAK_TRANSPORT_HTTP, "", "", &error), -1);
    EXPECT_EQ(error, CORVAK_ERR_PARAMETER);
    EXPECT_EQ(api_.Start(s, "rtsp://127.0.0.1:554/x", "ua", 0, "!!!!"), -1);
    EXPECT_EQ(api_.GetLastErrorByTls(), CORVAK_ERR_PARAMETER);
    EXPECT_EQ(api_.Start(4711, "rtsp://127.0.0.1/x", "ua", 0, ""), -1);
    EXPECT_EQ(api_.GetLastErrorByTls(), CORVAK_ERR_PARAMETER);

    const int t = NewSession();
    // FreeTcpPort gives a port nothing listens on, so the connect is refused and Start reports a
    // connect error instead of a parameter error.
    const uint16_t port = halvex::test::FreeTcpPort();
    EXPECT_EQ(Start(t, "rtsp://127.0.0.1:" + std::to_string(port) + "/x", CORVAK_TRANSPORT_TCP, "", "", &error), -1);
    EXPECT_EQ(error, CORVAK_ERR_CONNECT);

    // An octet above 255 is refused, and the second argument accepts 2 and 23 but not 7.
    EXPECT_EQ(api_.SetLocalIP("300.1.1.1", 2), -1);
    EXPECT_EQ(api_.SetLocalIP("127.0.0.1", 2), 0);
    EXPECT_EQ(api_.SetLocalIP("127.0.0.1", 7), -1);
    uint8_t any6[16] = {};
    EXPECT_EQ(api_.SetLocalIP(any6, 23), 0);
}

// With the local address bound to loopback, a UDP start against the loopback server still sets up
// and receives packets.
TEST_F(CordlineTest, BoundLocalAddressIsUsedForTheConnection)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::None)));
    ASSERT_EQ(api_.SetLocalIP("127.0.0.1", 2), 0);
    const int s = NewSession();
    EXPECT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_UDP), 0);
    EXPECT_TRUE(WaitUntil([&] { return Rec(s).PacketCount() > 0; }, 10s));
}

// Pictures as the player library shows them: one I420 buffer per picture.
struct Pictures {
    std::mutex mutex;
    std::vector<std::string> md5s;
    int width = 0;
    int height = 0;
};
Pictures g_pictures;

using cordtest::Md5Hex;

// Records the MD5 of each picture buffer in display order; width and height are overwritten each
// time, so only the last picture's size survives.
void OnPicture(int32_t, char* buf, int32_t size, int32_t w, int32_t h, int32_t, int32_t, int32_t)
{
    std::lock_guard<std::mutex> lock(g_pictures.mutex);
    g_pictures.md5s.push_back(Md5Hex(buf, size_t(size)));
    g_pictures.width = w;
    g_pictures.height = h;
}

// The media header the describe event hands over opens the player library's
// stream, and the RTP packets of the session decode there to the very
// pictures ffmpeg decodes from the device's sample.
TEST_F(CordlineTest, DescribeHeaderOpensThePlayersStream)
{
    ASSERT_TRUE(StartServer(OnePass(devsim::RtspAuth::Digest)));
    const int s = NewSession();
    ASSERT_EQ(Start(s, server_->Url(1), CORVAK_TRANSPORT_TCP), 0);
    Recorder& r = Rec(s);
    const size_t expected = server_->PacketsPerPass();
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= expected; }, 20s)) << r.PacketCount() << " of " << expected;

    std::string text;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        text = r.header;
    }
    ASSERT_EQ(text.size(), 80u);
    uint8_t header[40];
    for (size_t i = 0; i < 40; ++i)
        header[i] = uint8_t(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    mediahdr::MediaHeaderInfo info;
    ASSERT_TRUE(mediahdr::ReadMediaHeader(header, sizeof header, &info));
    EXPECT_EQ(info.kind, mediahdr::kMediaKindRtp);
    EXPECT_EQ(info.video, mediahdr::kMediaVideoH264);
    EXPECT_EQ(info.videoPayloadType, 96);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.videoClock, 90000u);

    const std::string path = halvex::test::RuntimeDir() + "/libGlimmer.so";
    void* glimmer = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(glimmer, nullptr) << dlerror();
    auto bind = [&](const char* name) { return dlsym(glimmer, name); };
    auto getPort = reinterpret_cast<decltype(&Glim4_GetPort)>(bind("Glim4_GetPort"));
    auto freePort = reinterpret_cast<decltype(&Glim4_FreePort)>(bind("Glim4_FreePort"));
    auto setDisplay = reinterpret_cast<decltype(&Glim4_SetDisplayCallBack)>(bind("Glim4_SetDisplayCallBack"));
    auto openStream = reinterpret_cast<decltype(&Glim4_OpenStream)>(bind("Glim4_OpenStream"));
    auto play = reinterpret_cast<decltype(&Glim4_Play)>(bind("Glim4_Play"));
    auto input = reinterpret_cast<decltype(&Glim4_InputData)>(bind("Glim4_InputData"));
    auto remain = reinterpret_cast<decltype(&Glim4_GetSourceBufferRemain)>(bind("Glim4_GetSourceBufferRemain"));
    auto stop = reinterpret_cast<decltype(&Glim4_Stop)>(bind("Glim4_Stop"));
    auto closeStream = reinterpret_cast<decltype(&Glim4_CloseStream)>(bind("Glim4_CloseStream"));
    ASSERT_TRUE(getPort && freePort && setDisplay && openStream && play && input && remain && stop && closeStream);

    {
        std::lock_guard<std::mutex> lock(g_pictures.mutex);
        g_pictures.md5s.clear();
        g_pictures.width = g_pictures.height = 0;
    }
    int32_t port = -1;
    ASSERT_TRUE(getPort(&port));
    ASSERT_TRUE(setDisplay(port, &OnPicture));
    // The 40-byte header opens the stream with a source buffer of 2097152 bytes (2 MiB).
    ASSERT_TRUE(openStream(port, header, sizeof header, 2097152));
    ASSERT_TRUE(play(port, nullptr));
    for (const auto& packet : r.Packets()) {
        // InputData returns 0 when the buffer is full; retrying the same packet until it is
        // accepted keeps every packet and their order.
        ASSERT_TRUE(WaitUntil([&] { return input(port, packet.data(), uint32_t(packet.size())) != 0; }, 20s));
    }
    // Waiting until the source buffer is empty means all input reached the decoder before Stop.
    ASSERT_TRUE(WaitUntil([&] { return remain(port) == 0; }, 30s));
    EXPECT_TRUE(stop(port));   // shows what the decoder still holds
    EXPECT_TRUE(closeStream(port));
    EXPECT_TRUE(freePort(port));
    // The library stays loaded, as in a host process: what its globals
    // still hold would read as leaks once its image is gone.

    const auto reference = cordtest::FrameMd5(devsim::RtspServer::DefaultSample(false));
    // The reference must have one MD5 per frame the server sent, and the pictures must match it
    // one for one and in order.
    ASSERT_EQ(reference.size(), server_->FramesPerPass());
    std::lock_guard<std::mutex> lock(g_pictures.mutex);
    EXPECT_EQ(g_pictures.width, 320);
    EXPECT_EQ(g_pictures.height, 240);
    EXPECT_EQ(g_pictures.md5s, reference);
}

// Fills the table directly without recorders; Find returns null for these sessions, so their
// callbacks record nothing. The 513th create fails with a resource error.
TEST_F(CordlineTest, SessionTableHoldsFiveHundredTwelve)
{
    std::vector<int> numbers;
    for (int i = 0; i < 512; ++i) {
        const int s = api_.CreateSessionEx(OnMessage, OnData, nullptr);
        ASSERT_GE(s, 0);
        ASSERT_LT(s, 512);
        numbers.push_back(s);
    }
    EXPECT_EQ(api_.CreateSessionEx(OnMessage, OnData, nullptr), -1);
    EXPECT_EQ(api_.GetLastErrorByTls(), CORVAK_ERR_RESOURCE);
    // Freeing one number leaves exactly one free slot, so the next create must return that same
    // number.
    EXPECT_EQ(api_.DestroySession(numbers[7]), 0);
    EXPECT_EQ(api_.CreateSessionEx(OnMessage, OnData, nullptr), numbers[7]);
    // A null message callback is refused with a parameter error.
    EXPECT_EQ(api_.CreateSessionEx(nullptr, OnData, nullptr), -1);
    EXPECT_EQ(api_.GetLastErrorByTls(), CORVAK_ERR_PARAMETER);
    // FiniLib in TearDown releases them all.
}

// Digest-protected server config for the playback tests; loop is left at its default, unlike
// OnePass.
devsim::RtspConfig Recording(std::chrono::milliseconds interval = 2ms)
{
    devsim::RtspConfig c;
    c.auth = devsim::RtspAuth::Digest;
    c.frameInterval = interval;
    return c;
}

// Matches whole lines only; the tests that need a prefix use rfind(prefix, 0) instead.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every entry named here must be exported, including those the fixture does not bind.
TEST_F(CordlineTest, EveryEntryOfTheStreamClientIsExported)
{
    static const char* const names[] = {
        "Corvak_InitLib", "Corvak_FiniLib", "Corvak_CreateSession", "Corvak_CreateSessionEx",
        "Corvak_DestroySession", "Corvak_SetUDPRetrans", "Corvak_Start", "Corvak_Stop", "Corvak_Pause",
        "Corvak_Resume", "Corvak_RandomPlay", "Corvak_ChangeRate", "Corvak_PrivateTrans",
        "Corvak_ResetDataCallBack", "Corvak_ResetDataCallBackEx", "Corvak_SetTCPPortRange",
        "Corvak_SetUDPPortRange", "Corvak_StartEx", "Corvak_PlayEx", "Corvak_PauseEx", "Corvak_ResumeEx",
        "Corvak_RandomPlayEx", "Corvak_ChangeRateEx", "Corvak_GetLastError"};
    for (const char* name : names)
        EXPECT_NE(dlsym(api_.handle, name), nullptr) << name;
    // The two without a use say so.
    auto retrans = reinterpret_cast<decltype(&Corvak_SetUDPRetrans)>(dlsym(api_.handle, "Corvak_SetUDPRetrans"));
    auto priv = reinterpret_cast<decltype(&Corvak_PrivateTrans)>(dlsym(api_.handle, "Corvak_PrivateTrans"));
    ASSERT_TRUE(retrans && priv);
    // Both return -1 with a not-supported error; the error is read back through GetLastError under
    // session 0 and under -1.
    EXPECT_EQ(retrans(0, 1), -1);
    EXPECT_EQ(api_.GetLastError(0), CORVAK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(priv(0, "x", 1), -1);
    EXPECT_EQ(api_.GetLastError(-1), CORVAK_ERR_NOT_SUPPORTED);
}

// Set up without playing, then PLAY from 2 s at double speed: the server
// sees the range and the speed, the stream starts at the key frame there,
// decodes like the sample from that frame on, and ends with one event 100.
TEST_F(CordlineTest, StartExWaitsForPlayExWhichCarriesRangeAndScale)
{
    // The sample has 100 frames. The server logs from=50 for npt=2 and from=75 for npt=3 in the
    // rate test, so 2 s of recording is 50 frames.
    const auto reference = cordtest::FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_EQ(reference.size(), 100u);
    // Each transport gets its own server and session, dropped at the end of the iteration.
    for (int transport : {CORVAK_TRANSPORT_TCP, CORVAK_TRANSPORT_UDP, CORVAK_TRANSPORT_MULTICAST}) {
        SCOPED_TRACE(transport);
        ASSERT_TRUE(StartServer(Recording()));
        const int s = NewSession();
        int error = -1;
        // StartEx sets up only: no PLAY may reach the server until PlayEx.
        ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), transport, &error), 0);
        EXPECT_EQ(error, 0);
        Recorder& r = Rec(s);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            EXPECT_EQ(r.header.size(), 80u);   // the describe event came before StartEx returned
        }
        // Multicast is refused by this server and set up again over unicast.
        EXPECT_EQ(server_->CountRequests("SETUP"), transport == CORVAK_TRANSPORT_MULTICAST ? 2u : 1u);
        EXPECT_EQ(server_->CountRequests("PLAY"), 0u);

        // Start "2" with no end becomes Range npt=2- and speed 2.0 becomes Scale 2; the server's
        // log records the frame it started from.
        ASSERT_EQ(api_.PlayEx(s, "2", nullptr, 2.0f, 1), 0) << api_.GetLastError(s);
        ASSERT_TRUE(WaitUntil([&] { return r.ends.load() >= 1; }, 20s));
        const auto requests = server_->Requests();
        const auto play = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.method == "PLAY"; });
        ASSERT_NE(play, requests.end());
        EXPECT_EQ(play->Header("Range"), "npt=2-");
        EXPECT_EQ(play->Header("Scale"), "2");
        EXPECT_TRUE(HasLine(PlaybackLog(), "PLAY range=npt=2- scale=2 from=50"));

        halvex::test::TempDir dir;
        const std::string out = dir.file("range.h264");
        halvex::test::WriteFile(out, cordtest::ToAnnexB(r.Packets()));
        // The decoded frames must equal the reference from frame 50 to the end, so play started
        // exactly at that key frame and lost nothing after it.
        EXPECT_EQ(cordtest::FrameMd5(out), std::vector<std::string>(reference.begin() + 50, reference.end()));
        // Exactly one end event and no heartbeat: the end of the recording is not reported as a
        // loss.
        EXPECT_EQ(r.ends.load(), 1);
        EXPECT_EQ(r.heartbeats.load(), 0);
        api_.DestroySession(s);
        sessions_.erase(s);
        server_.reset();
    }
}

// PAUSE holds the recording where it is and PLAY without a range goes on
// from there: over a pause, every packet of the recording arrives once, in order.
TEST_F(CordlineTest, PauseAndResumeContinueWhereTheRecordingStopped)
{
    // Framed TCP at 10 ms per frame leaves time to pause well before the pass is over.
    ASSERT_TRUE(StartServer(Recording(10ms)));
    const int s = NewSession();
    ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP_FRAMED), 0);
    Recorder& r = Rec(s);
    // A null start is sent as npt=0.000- at scale 1, as the log check below shows.
    ASSERT_EQ(api_.PlayEx(s, nullptr, nullptr, 1.0f, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= 20; }, 10s));
    ASSERT_EQ(api_.PauseEx(s), 0) << api_.GetLastError(s);
    EXPECT_TRUE(HasLine(PlaybackLog(), "PAUSE"));
    const size_t atPause = r.PacketCount();
    // A keep-alive exchange proves the session still runs while nothing comes.
    EXPECT_EQ(api_.PauseEx(s), 0);
    // Fewer packets than a full pass and no finished playback show the pause happened
    // mid-recording.
    EXPECT_LT(r.PacketCount(), server_->PacketsPerPass());
    EXPECT_EQ(server_->FinishedPlaybacks(), 0u);
    ASSERT_EQ(api_.ResumeEx(s), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.ends.load() >= 1; }, 20s));
    EXPECT_GT(r.PacketCount(), atPause);
    const auto packets = r.Packets();
    // Exactly one full pass after resuming: nothing was lost or sent twice across the pause.
    ASSERT_EQ(packets.size(), server_->PacketsPerPass());
    // Framed transport: the frame prefix, then the packet; sequence numbers go up by one.
    for (size_t i = 1; i < packets.size(); ++i)
        ASSERT_EQ(uint16_t(((packets[i][6] << 8) | packets[i][7]) - ((packets[i - 1][6] << 8) | packets[i - 1][7])), 1)
            << i;
    const auto log = PlaybackLog();
    EXPECT_TRUE(HasLine(log, "PLAY range=npt=0.000- scale=1 from=0"));
    // Resume sends PLAY with neither range nor scale, logged as "-", and the server carries on
    // from where it paused.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](auto& l) { return l.rfind("PLAY range=- scale=- from=", 0) == 0; }))
        << ::testing::PrintToString(log);
}

// A new range while playing jumps, a new speed keeps the place; both reach
// the server as they were asked.
TEST_F(CordlineTest, RandomPlayAndChangeRateWhilePlaying)
{
    // The sub-stream recording at 20 ms per frame leaves time for three control requests before
    // the end.
    ASSERT_TRUE(StartServer(Recording(20ms)));
    const int s = NewSession();
    ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1, true), CORVAK_TRANSPORT_TCP), 0);
    Recorder& r = Rec(s);
    // Start "0", end "4" become npt=0-4.
    ASSERT_EQ(api_.PlayEx(s, "0", "4", 1.0f, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= 3; }, 10s));
    ASSERT_EQ(api_.RandomPlayEx(s, "3", nullptr), 0) << api_.GetLastError(s);
    ASSERT_EQ(api_.ChangeRateEx(s, 0.5f), 0);
    ASSERT_EQ(api_.ChangeRateEx(s, 4.0f), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.ends.load() >= 1; }, 20s));
    const auto log = PlaybackLog();
    EXPECT_TRUE(HasLine(log, "PLAY range=npt=0-4 scale=1 from=0")) << ::testing::PrintToString(log);
    // A new range alone keeps the scale ("scale=-") and starts at frame 75, the frame for 3 s.
    EXPECT_TRUE(HasLine(log, "PLAY range=npt=3- scale=- from=75"));
    // The trailing space keeps "scale=0.5" from matching a longer value; the scale=4 prefix also
    // accepts anything that begins with 4.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](auto& l) { return l.rfind("PLAY range=- scale=0.5 ", 0) == 0; }));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](auto& l) { return l.rfind("PLAY range=- scale=4", 0) == 0; }));
}

// The recording's end without the mark is still the end: the goodbye alone
// gives event 100, and the close after it no loss.
TEST_F(CordlineTest, GoodbyeAloneEndsTheStream)
{
    // With the end mark off, the server's goodbye alone must raise the end event, over TCP and
    // over UDP.
    for (int transport : {CORVAK_TRANSPORT_TCP, CORVAK_TRANSPORT_UDP}) {
        SCOPED_TRACE(transport);
        devsim::RtspConfig c = Recording();
        c.playbackEndMark = false;
        ASSERT_TRUE(StartServer(c));
        const int s = NewSession();
        ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), transport), 0);
        ASSERT_EQ(api_.PlayEx(s, "3", nullptr, 1.0f, 1), 0);
        Recorder& r = Rec(s);
        ASSERT_TRUE(WaitUntil([&] { return r.ends.load() >= 1; }, 20s));
        // The close that follows the goodbye is seen once the server has counted the connection gone.
        ASSERT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 0; }, 10s));
        // After the end no session is left to control, so PauseEx fails; the close must not raise
        // a second end event or a heartbeat event.
        EXPECT_EQ(api_.PauseEx(s), -1);   // nothing left to control
        EXPECT_EQ(r.ends.load(), 1);
        EXPECT_EQ(r.heartbeats.load(), 0);
        api_.DestroySession(s);
        sessions_.erase(s);
        server_.reset();
    }
}

TEST_F(CordlineTest, ControlRequestsRefuseWhatTheyCannotSend)
{
    ASSERT_TRUE(StartServer(Recording(20ms)));
    const int idle = NewSession();
    // A session that was never started refuses control with a state error; an unknown number such
    // as 777 gives a parameter error.
    EXPECT_EQ(api_.PlayEx(idle, "1", nullptr, 1.0f, 1), -1);   // never started
    EXPECT_EQ(api_.GetLastError(idle), CORVAK_ERR_STATE);
    EXPECT_EQ(api_.PauseEx(777), -1);
    EXPECT_EQ(api_.GetLastError(777), CORVAK_ERR_PARAMETER);

    const int s = NewSession();
    ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP), 0);
    const size_t before = server_->Requests().size();
    // Arguments rejected before anything is sent: CR LF in the start or end, which would put extra
    // lines into the request, mixed clock and npt units, and an infinite speed.
    struct Case {
        const char* start;
        const char* end;
        float speed;
    } refused[] = {
        {"1\r\nX-Injected: yes", nullptr, 1.0f},   // a header smuggled through the range
        {"1", "2\r\n", 1.0f},
        {"clock=1", "npt=2", 1.0f},
        {"1", nullptr, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(api_.PlayEx(s, c.start, c.end, c.speed, 1), -1);
        EXPECT_EQ(api_.GetLastError(s), CORVAK_ERR_PARAMETER);
    }
    // A missing start with an empty end, and a speed of zero, are refused the same way.
    EXPECT_EQ(api_.RandomPlayEx(s, nullptr, ""), -1);
    EXPECT_EQ(api_.ChangeRateEx(s, 0.0f), -1);
    // An unchanged request count proves that none of the refused calls sent a request.
    EXPECT_EQ(server_->Requests().size(), before);   // none of them went out

    // The server's refusal comes back as the PLAY phase's status error.
    EXPECT_EQ(api_.PlayEx(s, "99", nullptr, 1.0f, 1), -1);
    EXPECT_EQ(api_.GetLastError(s), CORVAK_ERR_RTSP_BASE + 436);
    // A live stream has no pause at this server.
    const int live = NewSession();
    ASSERT_EQ(StartEx(live, server_->LiveChannelsUrl(1), CORVAK_TRANSPORT_TCP), 0);
    ASSERT_EQ(api_.PlayEx(live, nullptr, nullptr, 1.0f, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rec(live).PacketCount() > 0; }, 10s));
    // The live channel's refusal of PAUSE comes back as CORVAK_ERR_RTSP_BASE + 456.
    EXPECT_EQ(api_.PauseEx(live), -1);
    EXPECT_EQ(api_.GetLastError(live), CORVAK_ERR_RTSP_BASE + 456);
}

TEST_F(CordlineTest, ResetDataCallBackMovesTheStream)
{
    // A captureless lambda is needed to convert to the library's function-pointer type, so the
    // counter is a static atomic; it is reset because statics keep their value from earlier runs.
    static std::atomic<int> second{0};
    second = 0;
    ASSERT_TRUE(StartServer(Recording(5ms)));
    const int s = NewSession();
    ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP), 0);
    Recorder& r = Rec(s);
    ASSERT_EQ(api_.PlayEx(s, nullptr, nullptr, 1.0f, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= 5; }, 10s));
    // After the switch, packets go only to the new callback and the recorder stops growing.
    ASSERT_EQ(api_.ResetDataCallBack(s, [](int, int, int, void*, int) {
        ++second;
        return 0;
    }), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.ends.load() >= 1; }, 20s));
    EXPECT_GT(second.load(), 0);
    // The two counts add up to exactly one pass, so no packet was lost or delivered twice at the
    // switch.
    EXPECT_EQ(r.PacketCount() + size_t(second.load()), server_->PacketsPerPass());
    // A session number above the table is refused.
    EXPECT_EQ(api_.ResetDataCallBack(600, nullptr), -1);
}

TEST_F(CordlineTest, PortRangesBindTheLocalPorts)
{
    struct Range {
        int min, max;
    } bad[] = {{-1, 10}, {10, 9}, {1, 70000}, {0, 5}};
    for (const Range& b : bad) {
        EXPECT_EQ(api_.SetTCPPortRange(b.min, b.max), -1);
        EXPECT_EQ(api_.GetLastError(-1), CORVAK_ERR_PARAMETER);
        EXPECT_EQ(api_.SetUDPPortRange(b.min, b.max), -1);
    }
    // A single UDP port cannot hold an RTP and RTCP pair.
    EXPECT_EQ(api_.SetUDPPortRange(5000, 5000), -1);   // no room for a pair

    // A free window of ports: the listeners of the test pick it.
    const int tcpBase = halvex::test::FreeTcpPort();
    ASSERT_EQ(api_.SetTCPPortRange(tcpBase, tcpBase), 0);
    // Rounds up to an even base: 40001 gives 40003 & ~1 = 40002, and 40000 gives 40002. The range
    // then spans ten ports.
    int udpBase = (halvex::test::FreeTcpPort() + 2) & ~1;
    ASSERT_EQ(api_.SetUDPPortRange(udpBase, udpBase + 9), 0);

    ASSERT_TRUE(StartServer(Recording()));
    const int s = NewSession();
    ASSERT_EQ(StartEx(s, server_->PlaybackUrl(1), CORVAK_TRANSPORT_UDP), 0) << api_.GetLastError(s);
    const auto requests = server_->Requests();
    const auto setup = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.method == "SETUP"; });
    ASSERT_NE(setup, requests.end());
    int rtp = 0, rtcp = 0;
    const std::string transport = setup->Header("Transport");
    // Parsing starts at "client_port=", and both numbers must be read for the pair checks.
    ASSERT_EQ(std::sscanf(transport.c_str() + transport.find("client_port="), "client_port=%d-%d", &rtp, &rtcp), 2);
    EXPECT_GE(rtp, udpBase);
    EXPECT_LE(rtcp, udpBase + 9);
    // RTP takes the even port and RTCP the next odd one, both inside the configured range.
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_EQ(rtcp, rtp + 1);
    // The one TCP port of the range is taken by this session: the next cannot connect.
    const int other = NewSession();
    // The one TCP port of the range is still bound by the first session, so the second session's
    // connection fails.
    EXPECT_EQ(StartEx(other, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP), -1);
    EXPECT_EQ(api_.SetTCPPortRange(0, 0), 0);
    EXPECT_EQ(api_.SetUDPPortRange(0, 0), 0);
    // Once both ranges are cleared, local ports come from anywhere again, and a third session
    // connects.
    const int third = NewSession();
    EXPECT_EQ(StartEx(third, server_->PlaybackUrl(1), CORVAK_TRANSPORT_TCP), 0);
}

} // namespace
