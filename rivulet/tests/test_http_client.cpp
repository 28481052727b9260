// The HTTP(S) client against tools/httpsim: URL parsing, the request head
// byte for byte (and beside curl's), answer heads of every ending and the
// hostile ones, time-outs made of empty waits, the stop flag, strict
// Content-Length, and TLS with certificates made here by openssl.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClient.h"
#include "LastError.h"
#include "httpsim_process.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

// Fills size bytes with (7*i+3) mod 251: i=0 gives 3, i=1 gives 10, i=36 gives 255 mod 251 = 4.
// The cycle is 251 bytes long, so a dropped, doubled or misplaced chunk of a /file body breaks the
// comparison.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((7 * i + 3) % 251);
    return s;
}

// Reads the body until Content-Length is reached, the peer closes, or an
// error; the last RecvBody result goes to *last.
std::string ReadBody(CHttpclient& c, int* last, int64_t limit = -1)
{
    // Sets *last to 0 when the body stops at limit, so callers can tell a length-delimited end
    // from RecvBody's 0 or -2.
    std::string body;
    char buf[65536];
    // The count bounds the loop even when a peer keeps sending.
    for (int i = 0; i < 100000; ++i) {
        if (limit >= 0 && int64_t(body.size()) >= limit) {
            *last = 0;
            break;
        }
        // Each read waits up to 2000 ms; any result of 0 or less ends the body.
        const int n = c.RecvBody(buf, sizeof buf, 2000);
        *last = n;
        if (n <= 0)
            break;
        body.append(buf, size_t(n));
    }
    return body;
}

// -1 marks a step that was never reached, and status stays 0 when no head was parsed.
struct Exchange {
    int open = -1, send = -1, head = -1, status = 0, last = 0, error = 0;
    std::string body;
};

// Runs one GET from open to body and records each step's result; the last error is cleared first,
// so error shows only codes set during this exchange.
Exchange Get(const std::string& url, uint32_t headTimeout = 3000, const char* auth = nullptr)
{
    Exchange e;
    CHttpclient c;
    SetLastError(0);
    e.open = c.OpenConnection(HTTP_METHOD_GET, url.c_str(), auth, 3000);
    if (e.open == 0) {
        e.send = c.SendRequest(nullptr, nullptr, 0, 3000);
        e.head = c.RecvHead_Ex(headTimeout, nullptr);
        // Read even when the head fails, since a failed parse leaves the status at 0.
        e.status = *c.GetStatusCode();
        if (e.head == 0) {
            // ContentLength leaves -1 when the head has no length, and ReadBody then reads until
            // the peer closes.
            int64_t length = -1;
            c.ContentLength(&length);
            e.body = ReadBody(c, &e.last, length);
        }
    }
    e.error = GetLastError();
    c.CloseConnection();
    return e;
}

}  // namespace

TEST(RivuletHttpUrl, Parsing)
{
    struct Case {
        const char* url;
        bool ok;
        bool https;
        int family;
        const char* host;
        int port;
        const char* uri;
    };
    // Default ports are 80 and 443, a bracketed host keeps its brackets, a URL without a scheme is
    // taken as http, and the query and fragment stay in the URI; a bad or missing port, an empty
    // host or another scheme is refused.
    const Case cases[] = {
        {"http://192.168.1.64:8080/cfg/x?a=1", true, false, 2, "192.168.1.64", 8080, "/cfg/x?a=1"},
        {"http://192.168.1.64/cfg/x?a=1#f", true, false, 2, "192.168.1.64", 80, "/cfg/x?a=1#f"},
        {"https://dev.example/a", true, true, 2, "dev.example", 443, "/a"},
        {"HTTPS://dev.example:8443/", true, true, 2, "dev.example", 8443, "/"},
        {"http://[fe80::1]:80/a", true, false, 23, "[fe80::1]", 80, "/a"},
        {"https://[::1]/a", true, true, 23, "[::1]", 443, "/a"},
        {"http://[::1]", true, false, 23, "[::1]", 80, "/"},
        {"192.168.1.5/x", true, false, 2, "192.168.1.5", 80, "/x"},
        {"http://h/path:with:colons", true, false, 2, "h", 80, "/path:with:colons"},
        // The scheme counts only at the start.
        {"https://good.example/r?to=http://evil.example/", true, true, 2, "good.example", 443,
         "/r?to=http://evil.example/"},
        {"http://host", false, false, 0, "", 0, ""},
        {"http://host:80", false, false, 0, "", 0, ""},
        {"http://[::1:80/x", false, false, 0, "", 0, ""},
        {"http://h:1234567890123456/x", false, false, 0, "", 0, ""},
        {"http://h:12a/x", false, false, 0, "", 0, ""},
        {"http://h:70000/x", false, false, 0, "", 0, ""},
        {"http://h:/x", false, false, 0, "", 0, ""},
        {"http:///x", false, false, 0, "", 0, ""},
        {"ftp://h/x", false, false, 0, "", 0, ""},
        {"rtsp://h/x", false, false, 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        CHttpclient::UrlParts p;
        const int r = CHttpclient::ParseUrl(c.url, &p);
        ASSERT_EQ(r == 0, c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(p.https, c.https) << c.url;
        EXPECT_EQ(p.family, c.family) << c.url;
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_EQ(p.requestUri, c.uri) << c.url;
    }
    // Longer than the fields: refused, never cut.
    CHttpclient::UrlParts p;
    // 127 host characters are accepted and 128 refused; a path of "/" plus 510 characters (511 in
    // all) is accepted, one more is refused.
    EXPECT_EQ(CHttpclient::ParseUrl(("http://" + std::string(127, 'h') + "/x").c_str(), &p), 0);
    EXPECT_EQ(CHttpclient::ParseUrl(("http://" + std::string(128, 'h') + "/x").c_str(), &p), -1);
    EXPECT_EQ(CHttpclient::ParseUrl(("http://h/" + std::string(510, 'u')).c_str(), &p), 0);
    EXPECT_EQ(CHttpclient::ParseUrl(("http://h/" + std::string(511, 'u')).c_str(), &p), -1);
}

// One server for the plain cases: starting python is the slow part.
class RivuletHttp : public ::testing::Test {
protected:
    // The suite shares one server, made before the first test and deleted after the last; each
    // test's SetUp fails it when the server got no port.
    static void SetUpTestSuite() { s_sim = new HttpSimProcess; }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override { ASSERT_NE(sim.port, 0) << "httpsim did not start"; }
    static HttpSimProcess* s_sim;
    // Bound when each fixture is built, which is after SetUpTestSuite has set s_sim.
    HttpSimProcess& sim = *s_sim;
};
HttpSimProcess* RivuletHttp::s_sim = nullptr;

TEST_F(RivuletHttp, RequestHeadByteForByteAndBesideCurl)
{
    const std::string body(120, 'b');
    CHttpclient c;
    // The credential text goes after "Basic " unchanged.
    ASSERT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url("/echo?q=1").c_str(), "YWRtaW46MTIzNDU=", 3000), 0);
    // The Content-Type added here is replaced by SendRequest's "application/xml" and sent only
    // once, as the expected head shows.
    c.AddHeader("Connection", "keep-alive");
    c.AddHeader("Content-Type", "text/plain");
    ASSERT_EQ(c.SendRequest("application/xml", body.data(), int(body.size()), 3000), 0);
    ASSERT_EQ(c.RecvHead_Ex(3000, nullptr), 0);
    EXPECT_EQ(*c.GetStatusCode(), 200);
    int64_t length = 0;
    ASSERT_EQ(c.ContentLength(&length), 1);
    int last = 0;
    const std::string seen = ReadBody(c, &last, length);
    c.CloseConnection();
    // /echo answers with the raw request bytes as its body, so the seen text is the client's whole
    // request; note that the HOST line carries no port.
    const std::string want =
        "GET /echo?q=1 HTTP/1.1\r\n"
        "HOST: 127.0.0.1\r\n"
        "User-Agent: BRELVANE-HTTP/1.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*.*;q=0.8\r\n"
        "Accept-Language: ZH-cn;zh;q=0.5\r\n"
        "Accept-Charset: gb2312,utf8;q=0.7,*;q=0.7\r\n"
        "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
        "Connection: keep-alive\r\n"
        "Content-Type: application/xml\r\n"
        "Content-Length: 120\r\n"
        "\r\n" +
        body;
    EXPECT_EQ(seen, want);

    if (!HasProgram("curl"))
        HALVEX_PEER_MISSING("curl");
    TempDir dir;
    halvex::test::WriteFile(dir.file("body"), body);
    // curl builds its own Authorization from -u, so only the request line, three fields and the
    // body are compared; its other headers differ from the client's.
    const auto r = RunCommand({"curl", "-s", "-X", "GET", "-u", "admin:12345", "-H", "Content-Type: application/xml",
                               "--data-binary", "@" + dir.file("body"), sim.Url("/echo?q=1")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto field = [](const std::string& head, const std::string& name) {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string("<none>");
        // Skips the CRLF and ": " around the name, 4 characters: for "Content-Length" (14) the
        // value starts 18 past the CR.
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    };
    EXPECT_EQ(r.output.substr(0, r.output.find("\r\n")), want.substr(0, want.find("\r\n")));
    for (const char* name : {"Authorization", "Content-Type", "Content-Length"})
        EXPECT_EQ(field(r.output, name), field(want, name)) << name;
    EXPECT_EQ(r.output.substr(r.output.size() - body.size()), body);
}

TEST_F(RivuletHttp, AnswerHeads)
{
    struct Case {
        const char* path;
        int head;
        int status;
        const char* body;  // null: not read
        int error;         // last error after the exchange
    };
    // Heads ending in CRLF CRLF, LF LF or LF CRLF all parse; a missing or short code or a cut head
    // fails with -1 and last error 18, while a 404 or 401 still parses and its body is read.
    const Case cases[] = {
        {"/raw/crlf", 0, 200, "hello", 0},
        {"/raw/lflf", 0, 200, "hello", 0},
        {"/raw/lfcrlf", 0, 200, "hello", 0},
        {"/raw/noreason", 0, 500, "", 0},
        {"/raw/lower", 0, 200, "abc", 0},
        {"/raw/nocolon", 0, 200, "ok", 0},
        {"/raw/nocode", -1, 0, nullptr, 18},
        {"/raw/shortcode", -1, 0, nullptr, 18},
        {"/raw/truncatedhead", -1, 0, nullptr, 18},
        {"/status?code=404", 0, 404, "status", 0},
        {"/status?code=401", 0, 401, "status", 0},
    };
    for (const auto& c : cases) {
        const Exchange e = Get(sim.Url(c.path));
        ASSERT_EQ(e.open, 0) << c.path;
        EXPECT_EQ(e.head, c.head) << c.path;
        EXPECT_EQ(e.status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(e.body, c.body) << c.path;
        }
        EXPECT_EQ(e.error, c.error) << c.path;
    }

    // Header names match without regard to case; a line without ':' is skipped.
    CHttpclient c;
    ASSERT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url("/raw/lower").c_str(), nullptr, 3000), 0);
    ASSERT_EQ(c.SendRequest(nullptr, nullptr, 0, 3000), 0);
    ASSERT_EQ(c.RecvHead_Ex(3000, nullptr), 0);
    EXPECT_STREQ(c.GetResponseHeader("Content-Length"), "3");
    EXPECT_STREQ(c.GetResponseHeader("CONTENT-TYPE"), "text/xml");
    // A line with no ':' never becomes a header, so asking for its text finds nothing.
    EXPECT_EQ(c.GetResponseHeader("this line has no colon"), nullptr);
    c.CloseConnection();
}

TEST_F(RivuletHttp, StrictContentLength)
{
    struct Case {
        const char* path;
        int result;
        int64_t length;
    };
    // 1 with a single valid length, 0 with none, -1 for a huge, negative, non-numeric or doubled
    // length or any chunked answer; length stays -1 unless the result is 1.
    const Case cases[] = {
        {"/raw/crlf", 1, 5},
        {"/raw/samelengths", 1, 3},
        {"/file?size=10&nolength=1", 0, -1},
        {"/raw/hugelength", -1, -1},
        {"/raw/negativelength", -1, -1},
        {"/raw/badlength", -1, -1},
        {"/raw/twolengths", -1, -1},
        {"/raw/chunked", -1, -1},
        {"/raw/chunkedlength", -1, -1},
    };
    for (const auto& k : cases) {
        CHttpclient c;
        ASSERT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url(k.path).c_str(), nullptr, 3000), 0);
        ASSERT_EQ(c.SendRequest(nullptr, nullptr, 0, 3000), 0);
        ASSERT_EQ(c.RecvHead_Ex(3000, nullptr), 0) << k.path;
        int64_t length = -1;
        EXPECT_EQ(c.ContentLength(&length), k.result) << k.path;
        EXPECT_EQ(length, k.length) << k.path;
        c.CloseConnection();
    }
    // A body cut short by a close ends in -2 after what came.
    const Exchange e = Get(sim.Url("/raw/closemidbody"));
    EXPECT_EQ(e.body, "only this");
    EXPECT_EQ(e.last, -2);
    // 300 000 bytes until the close, without a length.
    const Exchange big = Get(sim.Url("/file?size=300000&nolength=1"));
    EXPECT_EQ(big.body, Pattern(300000));
    EXPECT_EQ(big.last, -2);
}

TEST_F(RivuletHttp, HeadWaits)
{
    using Clock = std::chrono::steady_clock;
    // Nothing comes: the time-out is the sum of empty 100 ms waits.
    auto t0 = Clock::now();
    // 300 ms for the head; the 290 ms lower bound allows for timer slack.
    Exchange e = Get(sim.Url("/silent"), 300);
    auto waited = Clock::now() - t0;
    EXPECT_EQ(e.head, -1);
    EXPECT_EQ(e.error, 18);
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(3));

    // One byte per 50 ms for about 2 s: never an empty wait, so a 1 s
    // time-out does not end it.
    e = Get(sim.Url("/dribble"), 1000);
    EXPECT_EQ(e.head, 0);
    EXPECT_EQ(e.body, "ok");

    // A head that fills the buffer without its end fails at once, long
    // before its time-out; 16383 bytes with the end still work.
    t0 = Clock::now();
    // A 16384-byte head with no end fails at once instead of waiting the 20 s.
    e = Get(sim.Url("/bighead?size=16384"), 20000);
    EXPECT_EQ(e.head, -1);
    EXPECT_EQ(e.error, 18);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

    // The stop flag ends the wait with 1.
    CHttpclient c;
    ASSERT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url("/silent").c_str(), nullptr, 3000), 0);
    ASSERT_EQ(c.SendRequest(nullptr, nullptr, 0, 3000), 0);
    // The stop flag is set from another thread after 150 ms; with a time-out of 0xFFFFFFFF only
    // the flag can end this wait.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = true;
    });
    EXPECT_EQ(c.RecvHead_Ex(0xFFFFFFFFu, &stop), 1);
    stopper.join();
    c.CloseConnection();
}

TEST_F(RivuletHttp, ConnectFailures)
{
    struct Case {
        std::string url;
        std::string auth;  // empty: none
        int error;
    };
    // The free port has no listener, a .invalid name never resolves, gopher is not an accepted
    // scheme, and 122 credential characters plus "Basic " (6) make 128, past the 127 limit.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(halvex::test::FreeTcpPort()) + "/x", "", 16},
        {"http://no-such-host.invalid/x", "", 21},
        {"gopher://127.0.0.1/x", "", 25},
        {sim.Url("/echo"), std::string(122, 'A'), 5},
    };
    for (const auto& c : cases) {
        CHttpclient client;
        SetLastError(0);
        EXPECT_EQ(client.OpenConnection(HTTP_METHOD_GET, c.url.c_str(), c.auth.empty() ? nullptr : c.auth.c_str(),
                                        2000),
                  -1)
            << c.url;
        EXPECT_EQ(GetLastError(), c.error) << c.url;
        client.CloseConnection();
    }
    // 121 characters of credentials still fit "Basic " + text in 127.
    CHttpclient ok;
    EXPECT_EQ(ok.OpenConnection(HTTP_METHOD_GET, sim.Url("/echo").c_str(), std::string(121, 'A').c_str(), 2000), 0);
    ok.CloseConnection();
}

TEST_F(RivuletHttp, PeerClosingMidUploadLeavesTheProcessAlive)
{
    // SIGPIPE at its default disposition: a write to a closed peer would
    // end the process unless the client suppresses it.
    signal(SIGPIPE, SIG_DFL);
    CHttpclient c;
    ASSERT_EQ(c.OpenConnection(HTTP_METHOD_PUT, sim.Url("/reject").c_str(), nullptr, 3000), 0);
    const std::string piece(10240, 'u');
    // The announced length is far more than is sent before /reject closes; up to 20000 pieces of
    // 10240 bytes are written until SendBody returns 0 or less.
    c.AddHeader("Content-Length", "104857600");
    ASSERT_EQ(c.SendRequest("application/octet-stream", nullptr, 0, 3000), 0);
    int result = 1;
    for (int i = 0; i < 20000 && result > 0; ++i)
        result = c.SendBody(piece.data(), uint32_t(piece.size()), 1000);
    EXPECT_LT(result, 0);
    c.CloseConnection();
}

// TLS with a CA, server certificates and the wrong ones made for this run.
class RivuletHttps : public ::testing::Test {
protected:
    // Without openssl s_dir stays null and every test in the suite stops in SetUp.
    static void SetUpTestSuite()
    {
        if (!HasProgram("openssl"))
            return;
        s_dir = new TempDir;
        const std::string d = s_dir->path() + "/";
        auto run = [](std::vector<std::string> argv) {
            const auto r = RunCommand(argv);
            EXPECT_EQ(r.exitCode, 0) << r.output;
        };
        // A CA valid for two days signs every leaf; a leaf given -days -1 ends before it starts,
        // and "self" is self-signed, not made by the CA.
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
             d + "ca.pem", "-days", "2", "-subj", "/CN=Halvex Test CA"});
        auto leaf = [&](const std::string& name, const std::string& san, const std::string& days) {
            run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + name + ".key", "-out",
                 d + name + ".csr", "-subj", "/CN=" + name});
            halvex::test::WriteFile(d + name + ".ext", "subjectAltName=" + san + "\n");
            run({"openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                 "-CAcreateserial", "-out", d + name + ".pem", "-days", days, "-extfile", d + name + ".ext"});
        };
        leaf("good", "IP:127.0.0.1,DNS:localhost", "2");
        leaf("wrongname", "DNS:device.example", "2");
        leaf("expired", "IP:127.0.0.1,DNS:localhost", "-1");
        // One certificate per way of naming the server: a client that does
        // not send the name gets the address-only one and fails its check.
        leaf("addressonly", "IP:127.0.0.1", "2");
        leaf("nameonly", "DNS:localhost", "2");
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "self.key", "-out",
             d + "self.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"});
        // Points SSL_CERT_FILE at the test CA for the whole suite; RefusedCertificates swaps it to
        // show the client's trust follows it.
        setenv("SSL_CERT_FILE", (d + "ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (!s_dir)
            HALVEX_PEER_MISSING("openssl");
    }
    // Builds httpsim arguments naming one certificate and key, plus a pinned TLS version when one
    // is given.
    static std::vector<std::string> Cert(const std::string& name, const char* version = nullptr)
    {
        std::vector<std::string> args = {"--cert", s_dir->file(name + ".pem"), "--key", s_dir->file(name + ".key")};
        if (version) {
            args.push_back("--tls-version");
            args.push_back(version);
        }
        return args;
    }
    static TempDir* s_dir;
};
TempDir* RivuletHttps::s_dir = nullptr;

TEST_F(RivuletHttps, HandshakesAtBothVersionsAndCloseDelimitedBodies)
{
    for (const char* version : {"1.2", "1.3"}) {
        HttpSimProcess sim(Cert("good", version));
        ASSERT_NE(sim.port, 0);
        for (const char* host : {"127.0.0.1", "localhost"}) {
            // The good certificate names both the address and "localhost", so both hosts pass
            // verification.
            Exchange e = Get(sim.Url("/file?size=200000", "https", host));
            EXPECT_EQ(e.open, 0) << version << " " << host;
            EXPECT_EQ(e.status, 200);
            EXPECT_EQ(e.body, Pattern(200000));
        }
        // The server closes without close_notify: the body simply ends.
        Exchange e = Get(sim.Url("/file?size=70000&nolength=1", "https"));
        EXPECT_EQ(e.body, Pattern(70000)) << version;
        EXPECT_EQ(e.last, -2);
    }
}

namespace {

// `openssl s_server -HTTP` on 127.0.0.1 in `folder`, serving its files (which
// carry their own answer heads) until close, at one pinned TLS version. The
// address-only certificate is its default; a client naming "localhost"
// through SNI gets the name-only one. Its output, with the TLS extensions it
// received, goes to a log; it ends after
// `connections` connections or when the object goes.
class SServerProcess {
public:
    // Up to three free ports are tried, since another process may take a port between FreeTcpPort
    // and the launch; a failed try is killed before the next.
    SServerProcess(const TempDir& certs, const std::string& folder, const char* version, int connections)
        : m_log(folder + "/s_server.log")
    {
        for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
            const uint16_t candidate = halvex::test::FreeTcpPort();
            if (Launch(certs, folder, version, connections, candidate))
                port = candidate;
            else
                Kill();
        }
    }
    ~SServerProcess() { Kill(); }
    SServerProcess(const SServerProcess&) = delete;
    SServerProcess& operator=(const SServerProcess&) = delete;

    std::string Log() const { return halvex::test::ReadFile(m_log); }
    // Waits for it to end after its last connection, its log flushed.
    bool Ended()
    {
        // s_server exits by itself after its -naccept connections; the reaped pid is cleared so
        // Kill does not signal it again.
        const bool ended = m_pid > 0 && halvex::test::WaitUntil([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                                                std::chrono::seconds(10));
        if (ended)
            m_pid = -1;
        return ended;
    }

    uint16_t port = 0;

private:
    bool Launch(const TempDir& certs, const std::string& folder, const char* version, int connections,
                uint16_t candidate)
    {
        const std::vector<std::string> args = {
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(candidate), "-naccept",
            std::to_string(connections), version, "-HTTP", "-http_server_binmode",
            "-cert", certs.file("addressonly.pem"), "-key", certs.file("addressonly.key"),
            "-servername", "localhost", "-cert2", certs.file("nameonly.pem"), "-key2", certs.file("nameonly.key"),
            "-tlsextdebug"};
        unlink(m_log.c_str());  // the readiness check must not read an earlier run's log
        m_pid = fork();
        if (m_pid == 0) {
            // O_CLOEXEC closes these two descriptors at exec, while the dup2 copies on 0, 1 and 2
            // stay open because dup2 clears that flag.
            const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
            // Exit code 127 makes the parent see the child end before "ACCEPT" and fail the
            // launch.
            if (log < 0 || none < 0 || chdir(folder.c_str()) != 0)
                _exit(127);
            dup2(none, 0);
            dup2(log, 1);
            dup2(log, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            _exit(127);
        }
        // It writes "ACCEPT" once it listens.
        return m_pid > 0 && halvex::test::WaitUntil([&] {
                   return Log().find("ACCEPT") != std::string::npos || waitpid(m_pid, nullptr, WNOHANG) == m_pid;
               }, std::chrono::seconds(10)) && Log().find("ACCEPT") != std::string::npos;
    }
    void Kill()
    {
        if (m_pid > 0) {
            // SIGKILL cannot be ignored, and the blocking waitpid then reaps the child.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    std::string m_log;
    pid_t m_pid = -1;
};

}  // namespace

// A second TLS peer: openssl's own server, whose answers end at close. The
// name-only certificate verifies only when the client named the host
// through SNI, and s_server logs the name it received.
TEST_F(RivuletHttps, OpensslServerAtBothVersionsSeesTheServerName)
{
    TempDir www;
    const std::string body = Pattern(150000);
    // -HTTP with -http_server_binmode serves the file's bytes as they are, so the file carries its
    // own head; with no length the body ends at close, hence -2.
    halvex::test::WriteFile(www.file("page.bin"),
                            "HTTP/1.0 200 ok\r\nContent-Type: application/octet-stream\r\n\r\n" + body);
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        SServerProcess server(*s_dir, www.path(), version, 2);
        ASSERT_NE(server.port, 0) << server.Log();
        for (const char* host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(host);
            const std::string url = std::string("https://") + host + ":" + std::to_string(server.port) + "/page.bin";
            Exchange e = Get(url);
            ASSERT_EQ(e.open, 0) << e.error << "\n" << server.Log();
            EXPECT_EQ(e.status, 200);
            EXPECT_EQ(e.body, body);
            EXPECT_EQ(e.last, -2);
        }
        // The named connection carried the name; the address sent none.
        ASSERT_TRUE(server.Ended());
        const std::string log = server.Log();
        const size_t named = log.find("Hostname in TLS extension: \"localhost\"");
        EXPECT_NE(named, std::string::npos) << log;
        // The first and last hostname lines are the same one, so only the localhost connection
        // sent a name.
        EXPECT_EQ(named, log.rfind("Hostname in TLS extension")) << log;
    }
}

TEST_F(RivuletHttps, RefusedCertificates)
{
    // Each certificate fails a different check, and every refusal leaves last error 16.
    for (const char* name : {"self", "wrongname", "expired"}) {
        HttpSimProcess sim(Cert(name));
        ASSERT_NE(sim.port, 0);
        CHttpclient c;
        SetLastError(0);
        EXPECT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url("/echo", "https").c_str(), "c2VjcmV0", 3000), -1)
            << name;
        EXPECT_EQ(GetLastError(), 16) << name;
        c.CloseConnection();
    }
    // Without the test CA the good certificate is unknown too.
    HttpSimProcess sim(Cert("good"));
    // The saved path is put back at the end; meanwhile only the self-signed certificate is
    // trusted, so the CA-signed one is unknown.
    const std::string ca = getenv("SSL_CERT_FILE");
    setenv("SSL_CERT_FILE", s_dir->file("self.pem").c_str(), 1);
    CHttpclient c;
    EXPECT_EQ(c.OpenConnection(HTTP_METHOD_GET, sim.Url("/echo", "https").c_str(), nullptr, 3000), -1);
    EXPECT_EQ(GetLastError(), 16);
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

TEST_F(RivuletHttps, PeerClosingMidUploadLeavesTheProcessAlive)
{
    signal(SIGPIPE, SIG_DFL);
    HttpSimProcess sim(Cert("good"));
    CHttpclient c;
    ASSERT_EQ(c.OpenConnection(HTTP_METHOD_PUT, sim.Url("/reject", "https").c_str(), nullptr, 3000), 0);
    const std::string piece(10240, 'u');
    c.AddHeader("Content-Length", "104857600");
    ASSERT_EQ(c.SendRequest("application/octet-stream", nullptr, 0, 3000), 0);
    int result = 1;
    for (int i = 0; i < 20000 && result > 0; ++i)
        result = c.SendBody(piece.data(), uint32_t(piece.size()), 1000);
    EXPECT_LT(result, 0);
    c.CloseConnection();
}

TEST(RivuletHttpHead, RandomHeadsParseCleanly)
{
    std::mt19937 rng(halvex::test::TestSeed("head", 20261217));
    const std::string base = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\ncontent-type: text/xml\r\nX: y\r\n\r\n";
    const char alphabet[] = "HTP/1. 0123456789:\r\n\t-xX";
    for (int round = 0; round < 20000; ++round) {
        std::string s = base;
        // Each round applies 1 to 5 random edits to the valid head: insert one character, erase
        // one, or cut the text at a random point.
        for (int m = 1 + int(rng() % 5); m > 0; --m) {
            const size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            // sizeof alphabet minus one keeps the terminating NUL out of the picks.
            case 0: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 1: if (at < s.size()) s.erase(at, 1); break;
            default: s = s.substr(0, at); break;
            }
        }
        HttpMessage m;
        // A parsed head must give a status from 0 to 999 and a refused one must leave 0;
        // FindHeader is called only to run it on whatever was parsed.
        if (m.SetResponseHead(s.data(), uint32_t(s.size())) == 0) {
            ASSERT_GE(m.StatusCode(), 0) << s;
            ASSERT_LE(m.StatusCode(), 999) << s;
        } else {
            ASSERT_EQ(m.StatusCode(), 0) << s;
        }
        (void)m.FindHeader("content-length");
    }
}
