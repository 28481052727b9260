// The client's parsers of server replies and its authentication, checked
// against tables of good and bad input and against independent references
// (RFC test vectors, ffprobe).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/rtsp_server.h"
#include "parse.h"
#include "testsupport.h"

using namespace cordline;

namespace {

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// First NAL unit of `type` in an Annex-B stream.
std::string FirstNal(const std::string& data, int type)
{
    const std::string startCode("\0\0\1", 3);
    size_t pos = 0;
    while ((pos = data.find(startCode, pos)) != std::string::npos) {
        pos += 3;
        if (pos < data.size() && (data[pos] & 0x1F) == type) {
            size_t end = data.find(startCode, pos);
            if (end == std::string::npos)
                end = data.size();
            while (end > pos && data[end - 1] == 0)
                --end;
            return data.substr(pos, end - pos);
        }
    }
    return {};
}

TEST(CordlineParse, RepliesAndFrames)
{
    struct Case {
        const char* name;
        std::string input;
        Parsed expected;
        size_t consumed;
    };
    const std::string sdpReply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nv=0\r\nNEXT";
    const Case cases[] = {
        {"reply with body", sdpReply, Parsed::Response, sdpReply.size() - 4},
        {"reply without reason", "RTSP/1.0 200\r\nCSeq: 1\r\n\r\n", Parsed::Response, 25},
        {"frame", std::string("$\x01\x00\x02xyz", 7), Parsed::Interleaved, 6},
        {"empty frame", std::string("$\x00\x00\x00", 4), Parsed::Interleaved, 4},
        {"partial header", "RTSP/1.0 200 OK\r\nCSe", Parsed::NeedMore, 0},
        {"partial body", "RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nv=0", Parsed::NeedMore, 0},
        {"partial frame head", "$\x01", Parsed::NeedMore, 0},
        {"partial frame", std::string("$\x00\x01\x00", 4) + "abc", Parsed::NeedMore, 0},
        {"partial prefix", "RTS", Parsed::NeedMore, 0},
        {"garbage", "xyz$", Parsed::Garbage, 3},
        {"garbage up to R", "..RTSP", Parsed::Garbage, 2},
        {"other protocol", "HTTP/1.0 200 OK\r\n\r\n", Parsed::Garbage, 19},
        {"version 2", "RTSP/2.0 200 OK\r\n\r\n", Parsed::Error, 0},
        {"status 2000", "RTSP/1.0 2000 OK\r\n\r\n", Parsed::Error, 0},
        {"status letters", "RTSP/1.0 2x0 OK\r\n\r\n", Parsed::Error, 0},
        {"status 099", "RTSP/1.0 099 OK\r\n\r\n", Parsed::Error, 0},
        {"length huge", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", Parsed::Error, 0},
        {"length past limit", "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", Parsed::Error, 0},
        {"length negative", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", Parsed::Error, 0},
        {"length text", "RTSP/1.0 200 OK\r\nContent-Length: 12a\r\n\r\n", Parsed::Error, 0},
        {"header without colon", "RTSP/1.0 200 OK\r\nBroken\r\n\r\n", Parsed::Error, 0},
        {"continuation first", "RTSP/1.0 200 OK\r\n folded\r\n\r\n", Parsed::Error, 0},
        {"header too long", "RTSP/1.0 200 OK\r\nX: " + std::string(kMaxHeaderBlock, 'a'), Parsed::Error, 0},
        {"too many lines", "RTSP/1.0 200 OK\r\n" + [] {
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "X: 1\r\n";
             return s + "\r\n";
         }(), Parsed::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        size_t consumed = 99;
        std::string error;
        EXPECT_EQ(ParseNext(U(c.input), c.input.size(), &m, &consumed, &error), c.expected);
        EXPECT_EQ(consumed, c.consumed);
        if (c.expected == Parsed::Error) {
            EXPECT_FALSE(error.empty());
        }
    }
    Message m;
    size_t used = 0;
    std::string error;
    ASSERT_EQ(ParseNext(U(sdpReply), sdpReply.size(), &m, &used, &error), Parsed::Response);
    EXPECT_EQ(m.response.status, 200);
    EXPECT_EQ(m.response.reason, "OK");
    EXPECT_EQ(m.response.body, "v=0\r\n");
    ASSERT_NE(m.response.Header("cseq"), nullptr);
    EXPECT_EQ(*m.response.Header("CSEQ"), "2");

    const std::string folded = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\",\r\n  nonce=\"n\"\r\n"
                               "WWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    ASSERT_EQ(ParseNext(U(folded), folded.size(), &m, &used, &error), Parsed::Response);
    EXPECT_EQ(m.response.Headers("www-authenticate"),
              (std::vector<std::string>{"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"r\""}));
    const std::string frame("$\x03\x00\x02zz", 6);
    ASSERT_EQ(ParseNext(U(frame), frame.size(), &m, &used, &error), Parsed::Interleaved);
    EXPECT_EQ(m.channel, 3);
    EXPECT_EQ(m.payloadLength, 2u);
}

TEST(CordlineParse, EveryTruncationOfAReplyWaitsForMore)
{
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 1234;timeout=30\r\nContent-Length: 3\r\n\r\nabc";
    for (size_t n = 1; n < reply.size(); ++n) {
        Message m;
        size_t used = 0;
        std::string error;
        ASSERT_EQ(ParseNext(U(reply), n, &m, &used, &error), Parsed::NeedMore) << n;
    }
}

TEST(CordlineParse, SessionDescription)
{
    const std::string good =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\na=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n"
        "a=framerate:25\r\na=control:trackID=1\r\n"
        "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
    Sdp sdp;
    std::string error;
    ASSERT_TRUE(ParseSdp(good, &sdp, &error)) << error;
    EXPECT_EQ(sdp.control, "*");
    ASSERT_EQ(sdp.media.size(), 2u);
    EXPECT_EQ(sdp.media[0].encoding, "H264");
    EXPECT_EQ(sdp.media[0].clockRate, 90000u);
    EXPECT_EQ(sdp.media[0].control, "trackID=1");
    EXPECT_DOUBLE_EQ(sdp.media[0].frameRate, 25.0);
    EXPECT_EQ(FmtpValue(sdp.media[0].fmtp, "packetization-mode"), "1");
    EXPECT_EQ(sdp.media[1].payloadType, 0);

    std::string many = "v=0\n";
    for (int i = 0; i < 17; ++i)
        many += "m=video 0 RTP/AVP 96\n";
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"no version", "m=video 0 RTP/AVP 96\r\n"},
        {"version 1", "v=1\r\nm=video 0 RTP/AVP 96\r\n"},
        {"no media", "v=0\r\ns=x\r\n"},
        {"short media line", "v=0\r\nm=video 0\r\n"},
        {"payload type 300", "v=0\r\nm=video 0 RTP/AVP 300\r\n"},
        {"not a line", "v=0\r\nhello\r\nm=video 0 RTP/AVP 96\r\n"},
        {"too many media", many},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(ParseSdp(b.text, &sdp, &error));
    }
}

TEST(CordlineParse, MediaHeaderFromTheDescription)
{
    Sdp sdp;
    std::string error;
    // Parameter sets of the 176x144 sample.
    const std::string sample = halvex::test::ReadFile(devsim::RtspServer::DefaultSample(true));
    const std::string sps = FirstNal(sample, 7), pps = FirstNal(sample, 8);
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());
    ASSERT_TRUE(ParseSdp("v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                         "a=fmtp:96 sprop-parameter-sets=" + Base64Encode(sps) + "," + Base64Encode(pps) +
                         "\na=framerate:12.5\nm=audio 0 RTP/AVP 8\n",
                         &sdp, &error))
        << error;
    const MediaHeader h = BuildMediaHeader(sdp);
    auto u16 = [&](size_t at) { return h[at] | h[at + 1] << 8; };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), 4), "MVXS");
    EXPECT_EQ(u16(4), 1);          // layout version
    EXPECT_EQ(u16(8), 4);          // RTP packets follow
    EXPECT_EQ(u16(12), 1);         // H.264
    EXPECT_EQ(u16(16), 2);         // PCMA
    EXPECT_EQ(h[20], 96);
    EXPECT_EQ(h[21], 8);
    EXPECT_EQ(u16(22), 176);
    EXPECT_EQ(u16(24), 144);
    EXPECT_EQ(u16(26), 1250);
    EXPECT_EQ(u32(28), 90000u);
    EXPECT_EQ(u32(32), 8000u);
    EXPECT_EQ(h[36], 1);
    for (size_t at : {6, 7, 10, 11, 14, 15, 18, 19, 37, 38, 39})
        EXPECT_EQ(h[at], 0) << at;

    // Without parameter sets, frame rate or audio: those fields stay 0; an
    // absurd frame rate does not wrap into a plausible one.
    ASSERT_TRUE(ParseSdp("v=0\nm=video 0 RTP/AVP 97\na=rtpmap:97 H265/90000\na=framerate:700\n", &sdp, &error))
        << error;
    const MediaHeader bare = BuildMediaHeader(sdp);
    EXPECT_EQ(bare[8], 4);
    EXPECT_EQ(bare[12], 2);        // H.265
    EXPECT_EQ(bare[20], 97);
    for (size_t at : {16, 21, 22, 23, 24, 25, 26, 27, 32, 36})
        EXPECT_EQ(bare[at], 0) << at;

    // A header the server sends itself is taken as it stands, in either case.
    const std::string own = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    ASSERT_TRUE(ParseSdp("v=0\nm=video 0 RTP/AVP 96\na=x-media-header:" + own + "\n", &sdp, &error));
    const MediaHeader taken = BuildMediaHeader(sdp);
    std::string upper = own;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(HexUpper(taken.data(), taken.size()), upper);
    // One that is not 80 hex digits is ignored.
    ASSERT_TRUE(ParseSdp("v=0\nm=video 0 RTP/AVP 96\na=x-media-header:12XY\n", &sdp, &error));
    EXPECT_EQ(BuildMediaHeader(sdp)[0], 'M');
}

// Sequence parameter sets of real encodes, sized by ffprobe.
TEST(CordlineParse, SequenceParameterSetSizesMatchFfprobe)
{
    halvex::test::TempDir dir;
    struct Encode {
        const char* size;
        const char* profile;
    } encodes[] = {{"1920x1080", "high"}, {"318x238", "baseline"}};
    for (const Encode& e : encodes) {
        SCOPED_TRACE(e.size);
        const std::string file = dir.file(std::string(e.size) + ".h264");
        auto r = halvex::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                           std::string("testsrc=size=") + e.size + ":rate=25", "-frames:v", "1",
                                           "-c:v", "libx264", "-profile:v", e.profile, "-pix_fmt", "yuv420p",
                                           "-f", "h264", file});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto probe = halvex::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height", "-of", "csv=p=0", file});
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        int pw = 0, ph = 0;
        ASSERT_EQ(std::sscanf(probe.output.c_str(), "%d,%d", &pw, &ph), 2);
        const std::string sps = FirstNal(halvex::test::ReadFile(file), 7);
        ASSERT_FALSE(sps.empty());
        int w = 0, h = 0;
        ASSERT_TRUE(ParseH264Sps(U(sps), sps.size(), &w, &h));
        EXPECT_EQ(w, pw);
        EXPECT_EQ(h, ph);
        // Every truncation fails cleanly or still reads the size.
        for (size_t n = 0; n < sps.size(); ++n) {
            int tw = 0, th = 0;
            if (ParseH264Sps(U(sps), n, &tw, &th)) {
                EXPECT_TRUE(tw == pw && th == ph) << n;
            }
        }
    }
    int w, h;
    const uint8_t notSps[] = {0x68, 0xCE, 0x3C, 0x80};
    EXPECT_FALSE(ParseH264Sps(notSps, sizeof notSps, &w, &h));
    const uint8_t endless[] = {0x67, 0x42, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(ParseH264Sps(endless, sizeof endless, &w, &h));
}

TEST(CordlineParse, Base64)
{
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        std::string out;
        EXPECT_TRUE(Base64Decode(encoded, &out));
        EXPECT_EQ(out, plain);
    }
    std::string out;
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zm9 v"})
        EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
}

TEST(CordlineParse, Urls)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    } cases[] = {
        {"rtsp://10.1.2.3:8554/mpeg4/ch01/main/av_stream", true, "10.1.2.3", 8554, "/mpeg4/ch01/main/av_stream", "", ""},
        {"RTSP://cam.local/x?y=1", true, "cam.local", 554, "/x?y=1", "", ""},
        {"rtsp://admin:p%40ss@[::1]:10554/a", true, "::1", 10554, "/a", "admin", "p@ss"},
        {"rtsp://user@host", true, "host", 554, "/", "user", ""},
        {"http://host/x", false, "", 0, "", "", ""},
        {"rtsp://host:0/x", false, "", 0, "", "", ""},
        {"rtsp://host:65536/x", false, "", 0, "", "", ""},
        {"rtsp://host:12ab/x", false, "", 0, "", "", ""},
        {"rtsp://[::1/x", false, "", 0, "", "", ""},
        {"rtsp:///x", false, "", 0, "", "", ""},
        {"rtsp://host/a\r\nInjected: 1", false, "", 0, "", "", ""},
        {"rtsp://ho st/x", false, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Url url;
        std::string error;
        ASSERT_EQ(ParseRtspUrl(c.text, &url, &error), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.Plain().find('@'), std::string::npos);
    }
    EXPECT_EQ(RedactUrl("rtsp://admin:secret@1.2.3.4/x"), "rtsp://admin:***@1.2.3.4/x");
    EXPECT_EQ(RedactUrl("rtsp://1.2.3.4/x@y"), "rtsp://1.2.3.4/x@y");
    EXPECT_EQ(RedactUrl("rtsp://a:b:c@h"), "rtsp://a:***@h");
}

TEST(CordlineParse, RtpHeaders)
{
    auto packet = [](std::initializer_list<int> bytes) {
        std::vector<uint8_t> p;
        for (int b : bytes)
            p.push_back(uint8_t(b));
        return p;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"plain", packet({0x80, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0x65}), true},
        {"header only", packet({0x80, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}), true},
        {"short", packet({0x80, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3}), false},
        {"version 1", packet({0x40, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0}), false},
        {"CSRC past end", packet({0x81, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9}), false},
        {"one CSRC", packet({0x81, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9, 9, 9}), true},
        {"extension head cut", packet({0x90, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xBE, 0xDE}), false},
        {"extension past end", packet({0x90, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xBE, 0xDE, 0, 2, 1, 1, 1, 1}), false},
        {"extension", packet({0x90, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xBE, 0xDE, 0, 1, 1, 1, 1, 1}), true},
        {"padding zero", packet({0xA0, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 7, 0}), false},
        {"padding past end", packet({0xA0, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 7, 9}), false},
        {"padding", packet({0xA0, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 7, 2}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidRtp(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

TEST(CordlineParse, TransportAndSessionHeaders)
{
    TransportReply t;
    ASSERT_TRUE(ParseTransport("RTP/AVP/TCP;unicast;interleaved=4-5;ssrc=0A0b0C0d", &t));
    EXPECT_TRUE(t.interleaved);
    EXPECT_EQ(t.channel0, 4);
    EXPECT_EQ(t.channel1, 5);
    EXPECT_EQ(t.ssrc, 0x0A0B0C0Du);
    ASSERT_TRUE(ParseTransport("RTP/AVP;unicast;client_port=5000-5001;server_port=6000", &t));
    EXPECT_FALSE(t.interleaved);
    EXPECT_EQ(t.serverPort0, 6000);
    EXPECT_EQ(t.serverPort1, 6001);
    ASSERT_TRUE(ParseTransport("RTP/AVP;multicast;destination=239.1.2.3;port=7000-7001;ttl=4", &t));
    EXPECT_TRUE(t.multicast);
    EXPECT_EQ(t.destination, "239.1.2.3");
    EXPECT_EQ(t.port0, 7000);
    for (const char* bad : {"RAW/RAW/UDP;unicast", "RTP/AVP/TCP;interleaved=300-301", "RTP/AVP;server_port=70000",
                            "RTP/AVP;ssrc=123456789", "RTP/AVP;ssrc=xyz", "RTP/AVP;server_port=-1"})
        EXPECT_FALSE(ParseTransport(bad, &t)) << bad;

    std::string id;
    int timeout = 0;
    ASSERT_TRUE(ParseSession("47112344;timeout=30", &id, &timeout));
    EXPECT_EQ(id, "47112344");
    EXPECT_EQ(timeout, 30);
    ASSERT_TRUE(ParseSession("abc", &id, &timeout));
    EXPECT_EQ(timeout, 60);
    ASSERT_TRUE(ParseSession("abc;timeout=junk", &id, &timeout));
    EXPECT_EQ(timeout, 60);
    EXPECT_FALSE(ParseSession("", &id, &timeout));
    EXPECT_FALSE(ParseSession("a b", &id, &timeout));
    EXPECT_FALSE(ParseSession(std::string(300, 'x'), &id, &timeout));
}

TEST(CordlineParse, DigestMatchesTheRfcExample)
{
    // RFC 2617 section 3.5.
    Challenge c;
    ASSERT_TRUE(ParseChallenges({"Basic realm=\"testrealm@host.com\"",
                                 "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
                                &c));
    EXPECT_EQ(c.scheme, Challenge::Scheme::Digest);
    const std::string header = DigestAuthorization("Mufasa", "Circle Of Life", c, "GET", "/dir/index.html", "0a4f113b", 1);
    EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << header;
    EXPECT_NE(header.find("nc=00000001"), std::string::npos);
    EXPECT_NE(header.find("qop=auth,"), std::string::npos);
    EXPECT_NE(header.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);

    EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    const struct {
        std::vector<std::string> values;
        bool ok;
        Challenge::Scheme scheme;
    } cases[] = {
        {{"Basic realm=\"x\""}, true, Challenge::Scheme::Basic},
        {{"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256", "Basic realm=\"x\""}, true, Challenge::Scheme::Basic},
        {{"Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""}, false, Challenge::Scheme::None},
        {{"Digest realm=\"x\""}, false, Challenge::Scheme::None},
        {{"Negotiate abc"}, false, Challenge::Scheme::None},
        {{"Digest realm=\"unterminated, nonce=\"n"}, false, Challenge::Scheme::None},
        {{"Digest realm=\"a\\\"b\", nonce=\"n\", stale=TRUE"}, true, Challenge::Scheme::Digest},
    };
    for (const auto& t : cases) {
        Challenge got;
        EXPECT_EQ(ParseChallenges(t.values, &got), t.ok) << t.values[0];
        if (t.ok) {
            EXPECT_EQ(got.scheme, t.scheme) << t.values[0];
        }
    }
    Challenge stale;
    ASSERT_TRUE(ParseChallenges({"Digest realm=\"a\\\"b\", nonce=\"n\", stale=TRUE"}, &stale));
    EXPECT_EQ(stale.realm, "a\"b");
    EXPECT_TRUE(stale.stale);
}

TEST(CordlineParse, ControlUrls)
{
    EXPECT_EQ(ResolveControl("rtsp://h/a/", "trackID=1"), "rtsp://h/a/trackID=1");
    EXPECT_EQ(ResolveControl("rtsp://h/a", "trackID=1"), "rtsp://h/a/trackID=1");
    EXPECT_EQ(ResolveControl("rtsp://h/a", "*"), "rtsp://h/a");
    EXPECT_EQ(ResolveControl("rtsp://h/a", ""), "rtsp://h/a");
    EXPECT_EQ(ResolveControl("rtsp://h/a", "rtsp://other/b"), "rtsp://other/b");
}

} // namespace

TEST(CordlineParse, PlayRangesAndScales)
{
    struct Case {
        const char* start;
        const char* end;
        const char* header;   // null: refused
    } cases[] = {
        {"0", nullptr, "Range: npt=0-\r\n"},
        {"12.5", "20", "Range: npt=12.5-20\r\n"},
        {nullptr, "20", "Range: npt=-20\r\n"},
        {"clock=20240101T000000Z", "20240101T000100Z", "Range: clock=20240101T000000Z-20240101T000100Z\r\n"},
        {"20240101T000000Z", "clock=20240101T000100Z", "Range: clock=20240101T000000Z-20240101T000100Z\r\n"},
        {"clock=1", "smpte=2", nullptr},     // two units
        {nullptr, nullptr, nullptr},
        {"", "", nullptr},
        {"1\r\nX-Injected: 1", nullptr, nullptr},
        {"1 2", nullptr, nullptr},
        {"1,2", nullptr, nullptr},
        {"=5", nullptr, nullptr},
        {"a=b=c", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string header;
        const bool ok = cordline::RangeHeader(c.start, c.end, &header);
        SCOPED_TRACE(std::string(c.start ? c.start : "(null)") + " / " + (c.end ? c.end : "(null)"));
        EXPECT_EQ(ok, c.header != nullptr);
        if (c.header && ok) {
            EXPECT_EQ(header, c.header);
        }
    }
    std::string longText(129, '1'), header;
    EXPECT_FALSE(cordline::RangeHeader(longText.c_str(), nullptr, &header));

    const std::pair<float, const char*> scales[] = {{1.0f, "1"}, {0.25f, "0.25"}, {0.5f, "0.5"}, {2.0f, "2"},
                                                    {4.0f, "4"}, {1.5f, "1.5"}, {0.125f, "0.125"}};
    for (const auto& [speed, text] : scales) {
        std::string out;
        EXPECT_TRUE(cordline::ScaleText(speed, &out)) << speed;
        EXPECT_EQ(out, text);
    }
    for (float bad : {0.0f, -1.0f, 0.0001f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        std::string out;
        EXPECT_FALSE(cordline::ScaleText(bad, &out)) << bad;
    }
}

TEST(CordlineParse, EndMarkAndGoodbye)
{
    // 12-byte header with X set, extension 0xABAC of 3 words, byte 12 of the extension 0x80.
    std::vector<uint8_t> p = {0x90, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xAB, 0xAC, 0, 3};
    p.resize(28, 0);
    p[12 + 12] = 0x80;
    p.push_back(0x65);
    EXPECT_TRUE(cordline::IsEndMark(p.data(), p.size()));
    auto variant = [&](size_t at, uint8_t value) {
        auto q = p;
        q[at] = value;
        return cordline::IsEndMark(q.data(), q.size());
    };
    EXPECT_FALSE(variant(0, 0x80));        // no extension bit
    EXPECT_FALSE(variant(13, 0xAD));       // another profile
    EXPECT_FALSE(variant(15, 2));          // too short an extension
    EXPECT_FALSE(variant(24, 0x7F));       // bit clear
    // The same mark behind two CSRCs.
    auto csrc = p;
    csrc[0] = 0x92;
    csrc.insert(csrc.begin() + 12, 8, 0);
    EXPECT_TRUE(cordline::IsEndMark(csrc.data(), csrc.size()));
    // Cut before byte 12 of the extension: not read past the end.
    for (size_t n = 0; n <= 24; ++n)
        EXPECT_FALSE(cordline::IsEndMark(p.data(), n)) << n;

    const std::vector<uint8_t> rrBye = {0x80, 201, 0, 1, 1, 2, 3, 4, 0x81, 203, 0, 1, 1, 2, 3, 4};
    EXPECT_TRUE(cordline::RtcpHasBye(rrBye.data(), rrBye.size()));
    EXPECT_FALSE(cordline::RtcpHasBye(rrBye.data(), 8));            // the report alone
    EXPECT_FALSE(cordline::RtcpHasBye(rrBye.data(), rrBye.size() - 1)); // BYE cut short
    auto lying = rrBye;
    lying[3] = 40;                                                   // first length past the end
    EXPECT_FALSE(cordline::RtcpHasBye(lying.data(), lying.size()));
    auto version = rrBye;
    version[0] = 0x40;
    EXPECT_FALSE(cordline::RtcpHasBye(version.data(), version.size()));
}
