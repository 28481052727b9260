// Framing, envelope, registry and parser of received texts.
#include "catalogue.h"
#include "message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <set>
#include <string>

using namespace farwire;

namespace {

// Empty subclasses give the tests concrete request and response objects to build and parse.
struct TestRequest : HTTPRequest {};
struct TestResponse : HTTPResponse {};

} // namespace

// Build writes the start line, a Content-Length equal to the body's text length (4 for "a=1&"),
// the content type, a blank line and then the body; a response with nothing set still builds a 200
// status with Content-Length 0.
TEST(Framing, RequestBuildsStartLineHeadersAndBody)
{
    TestRequest r;
    r.method = 2;
    std::strcpy(r.uri, "http://10.0.0.1:8080/x");
    r.contentType = 5;
    std::strcpy(r.body, "a=1&");
    ASSERT_EQ(r.Build(), 0);
    EXPECT_EQ(std::string(r.Output(), static_cast<size_t>(r.OutputLength())),
              "POST http://10.0.0.1:8080/x HTTP/1.1\r\nContent-Length: 4\r\n"
              "Content-Type: application/octet-stream\r\n\r\na=1&");

    TestResponse empty;
    ASSERT_EQ(empty.Build(), 0);
    EXPECT_EQ(std::string(empty.Output()), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

// Build returns -1 when the declared content length alone, or the head plus the body, would not
// fit the output; this first case declares 8192 bytes and has an empty body.
TEST(Framing, BuildRefusesWhatDoesNotFit)
{
    TestRequest r;
    r.method = 2;
    r.contentLength = 8192;
    EXPECT_EQ(r.Build(), -1);
    TestRequest big;
    big.method = 2;
    big.SetHeader("Via", std::string(127, 'v'));
    // The 8191 fill bytes plus the terminator at index 8191 leave a body text of 8191 characters.
    std::memset(big.body, 'b', 8191);
    big.body[8191] = '\0';
    // A head of a few hundred bytes and 8191 body bytes exceed the output.
    big.SetHeader("Accept", std::string(127, 'a'));
    for (const char* h : {"From", "To", "Call-ID", "Contact", "Date", "Host", "Server", "Cookie", "Allow",
                          "Range", "Session", "Vary", "Expires", "Public", "Speed", "Scale", "Timestamp"})
        big.SetHeader(h, std::string(63, 'h'));
    EXPECT_EQ(big.Build(), -1);
}

// Each case checks the method code, the content type code and the raw Content-Type text; the code
// is set only when the trimmed value matches a known type exactly, so " text/xml " gives 1 while
// "text/xml; charset=UTF-8" keeps -1 but its whole text.
TEST(Framing, ParsesHeadersAsWritten)
{
    struct Case {
        const char* text;
        int method;
        int contentType;
        std::string typeText;
    };
    const Case cases[] = {
        {"GET /REGISTER HTTP/1.1\r\n\r\n", 15, -1, ""},
        {"POST /x HTTP/1.1\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n", 2, -1, "text/xml; charset=UTF-8"},
        {"POST /x HTTP/1.1\r\nContent-Type:  text/xml \r\n\r\n", 2, 1, "text/xml"},
        {"SETUP rtsp://a RTSP/1.0\r\n\r\n", 24, -1, ""},
    };
    for (const Case& c : cases) {
        TestRequest r;
        // A complete head makes Parse return a positive count of consumed bytes.
        EXPECT_GT(r.Parse(c.text, static_cast<int>(std::strlen(c.text))), 0) << c.text;
        EXPECT_EQ(r.method, c.method) << c.text;
        EXPECT_EQ(r.contentType, c.contentType) << c.text;
        EXPECT_EQ(std::string(r.contentTypeText), c.typeText) << c.text;
    }
    TestRequest r;
    const char* text = "POST /x HTTP/1.1\r\nAccept-Encoding: gzip\r\nMax-Forwards: 70\r\n\r\n";
    r.Parse(text, static_cast<int>(std::strlen(text)));
    // Header lookup matches the whole name, so "Accept" does not find "Accept-Encoding" and yields
    // an empty string; NumberHeader reads the value as an integer.
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.Header("Accept"), "");
    EXPECT_EQ(r.NumberHeader("Max-Forwards"), 70);
    // uri holds the request target as written, here a bare path.
    EXPECT_STREQ(r.uri, "/x");

    TestResponse rsp;
    const char* status = "HTTP/1.1 404 Not Found\r\n\r\n";
    rsp.Parse(status, static_cast<int>(std::strlen(status)));
    // A response's status line splits into the numeric code and the reason phrase after it.
    EXPECT_EQ(rsp.statusCode, 404);
    EXPECT_STREQ(rsp.reasonPhrase, "Not Found");
}

// Content-Length must be plain decimal digits no larger than 2097152; signs, junk, empty text and
// overflowing values make Parse return kParseBadLength and leave contentLength at 0.
TEST(Framing, ContentLengthIsStrictAndBounded)
{
    struct Case {
        const char* value;
        int parse; // answer of Parse on "<head>" + 10 body bytes
        int contentLength;
    };
    const Case cases[] = {
        {"10", 0, 10},           // head + 10
        {"4", 0, 4},
        {"1x", kParseBadLength, 0}, // no digit-by-digit reading of junk
        {"-5", kParseBadLength, 0},
        {"+5", kParseBadLength, 0},
        {"", kParseBadLength, 0},
        {"2000000000", kParseBadLength, 0},
        {"99999999999999999999", kParseBadLength, 0},
        {"2097153", kParseBadLength, 0},
        {"2097152", 0, 2097152}, // accepted, body short
    };
    for (const Case& c : cases) {
        std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n";
        std::string text = head + "0123456789";
        TestResponse r;
        int rc = r.Parse(text.data(), static_cast<int>(text.size()));
        // On success Parse consumes the head plus as many body bytes as arrived, capped by the
        // declared length: "4" takes the head and 4 of the 10 bytes, "2097152" takes the head and
        // all 10 and counts 10 received.
        if (c.parse == 0) {
            EXPECT_EQ(rc, static_cast<int>(head.size()) + std::min(c.contentLength, 10)) << c.value;
            EXPECT_EQ(r.receivedBodyLength, std::min(c.contentLength, 10)) << c.value;
        } else {
            EXPECT_EQ(rc, c.parse) << c.value;
        }
        EXPECT_EQ(r.contentLength, c.contentLength) << c.value;
    }
    // A lower-case name is not Content-Length: the header goes to the owner.
    TestResponse lower;
    std::string text = "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nabcd";
    // With no length known, Parse stops right after the head and the four body bytes stay
    // unconsumed.
    EXPECT_EQ(lower.Parse(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()) - 4);
    EXPECT_EQ(lower.receivedBodyLength, 0);
}

TEST(Framing, IncompleteHeadAndOverlongParts)
{
    TestRequest r;
    // Without the blank line that ends the head, Parse answers kParseNoHead; a text that begins
    // with its own blank line has no start line and gets the same answer.
    EXPECT_EQ(r.Parse("POST /x HTTP/1.1\r\nContent-Length: 3\r\n", 38), kParseNoHead);
    EXPECT_EQ(r.Parse("\r\n\r\n", 4), kParseNoHead);
    // An unrecognised method gives kParseBadStart, yet a method code is still stored.
    EXPECT_EQ(r.Parse("BREW /pot HTTP/1.1\r\n\r\n", 22), kParseBadStart);
    EXPECT_EQ(r.method, 7);

    // A head beyond the 2047-character work copy, a long value cut to its field.
    std::string head = "POST /x HTTP/1.1\r\nVia: " + std::string(300, 'v') + "\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n";
    TestRequest longHead;
    // The whole oversized head is consumed even though only part of it fits the work copy.
    EXPECT_EQ(longHead.Parse(head.data(), static_cast<int>(head.size())), static_cast<int>(head.size()));
    EXPECT_EQ(longHead.Header("Via").size(), 126u); // 127 characters after the colon, trimmed

    // Short body: the count tells.
    std::string shortBody = "POST /x HTTP/1.1\r\nContent-Length: 20\r\n\r\nabc";
    TestRequest s;
    // A body shorter than Content-Length is not an error: Parse consumes what is there, and
    // receivedBodyLength (3) against contentLength (20) shows what is still missing.
    EXPECT_EQ(s.Parse(shortBody.data(), static_cast<int>(shortBody.size())), static_cast<int>(shortBody.size()));
    EXPECT_EQ(s.receivedBodyLength, 3);
    EXPECT_EQ(s.contentLength, 20);
}

// ParseDataParam reads the fields after the prefix; a sequence above 32 bits clamps to 4294967295,
// an id of -1 is stored as 4294967295, and BuildDataParam writes the fields back in a fixed order
// ending with CRLF.
TEST(Envelope, DataParamRoundTrip)
{
    CQXMessage* m = CreateCatalogueRequest(71);
    ASSERT_NE(m, nullptr);
    // The reference taken here is the one dropped by Release at the end.
    m->AddRef();
    EXPECT_EQ(m->ParseDataParam("Data_Param:version=2.0&operation=stopPlayback&session=7&sequence=4294967296&unit=VMS&id=-1"), 0);
    EXPECT_STREQ(m->version, "2.0");
    EXPECT_EQ(m->operationId, 71);
    EXPECT_EQ(m->session, 7u);
    EXPECT_EQ(m->sequence, 4294967295u);
    EXPECT_EQ(m->id, 4294967295u);
    EXPECT_EQ(m->unit, 6);
    char out[kOutputSize] = {};
    m->BuildDataParam(out);
    EXPECT_STREQ(out, "Data_Param:version=2.0&operation=stopPlayback&session=7&sequence=4294967295&unit=VMS&id=4294967295\r\n");

    // An "X-Data_Param:" prefix is accepted too, but operation and unit names match
    // case-sensitively, so "vms" and "LoginSvr" both give 0.
    EXPECT_EQ(m->ParseDataParam("X-Data_Param: unit=vms&operation=LoginSvr"), 0);
    EXPECT_EQ(m->unit, 0);
    EXPECT_EQ(m->operationId, 0);
    // A hyphenated prefix is rejected with -1, leaving unit and operation at 0, which
    // BuildDataParam renders as UnKnown and invalidOperation.
    EXPECT_EQ(m->ParseDataParam("Data-Param: unit=VMS"), -1);
    out[0] = '\0';
    m->BuildDataParam(out);
    EXPECT_NE(std::string(out).find("operation=invalidOperation&"), std::string::npos);
    EXPECT_NE(std::string(out).find("unit=UnKnown&"), std::string::npos);
    m->Release();
}

// The registry holds 123 entries with distinct ids and distinct names; ids 15, 16, 18, 19, 73 and
// 116 are gaps.
TEST(Registry, TableIsCompleteAndLookupsExact)
{
    ASSERT_EQ(RegistrySize(), 123);
    std::set<uint32_t> ids;
    std::set<std::string> names;
    for (int i = 0; i < RegistrySize(); ++i) {
        ids.insert(RegistryEntries()[i].id);
        names.insert(RegistryEntries()[i].operation);
    }
    EXPECT_EQ(ids.size(), 123u);
    EXPECT_EQ(names.size(), 123u);
    for (uint32_t unused : {15u, 16u, 18u, 19u, 73u, 116u})
        EXPECT_EQ(ids.count(unused), 0u);
    // Name lookup is exact and case-sensitive and uses the names as the table spells them; an
    // unknown name gives 0 and an unknown id gives "invalidOperation".
    EXPECT_EQ(OperationIdFromName("loginSvr"), 1u);
    EXPECT_EQ(OperationIdFromName("LoginSvr"), 0u);
    EXPECT_EQ(OperationIdFromName("login"), 0u);
    EXPECT_EQ(OperationIdFromName("invalidOperation"), 0u);
    EXPECT_EQ(OperationIdFromName("funMaxtrixConfig"), 123u);
    EXPECT_EQ(OperationIdFromName("funCamerarecordStuatus"), 117u);
    EXPECT_STREQ(OperationNameFromId(999), "invalidOperation");
    EXPECT_STREQ(OperationNameFromId(202), "cuDDNSQueryByID");
}

// CQXParsePacket picks the registered class only when operation is the envelope's first field and
// names a registered operation; otherwise it falls back to the unknown-packet class for the start
// line's kind. Another method, a lower-case method or an incomplete head yields null.
TEST(Parser, PicksTheClassFromStartLineAndOperation)
{
    const std::string body = "<?xml version=\"1.0\" ?>\n<body><msgtype>x</msgtype><devid>A</devid><code>1</code></body>";
    auto head = [&](const std::string& start, const std::string& param) {
        return start + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nData_Param:" + param + "\r\n\r\n" + body;
    };
    struct Case {
        std::string text;
        const char* className; // null: no message
        int operationId;
    };
    const Case cases[] = {
        {head("HTTP/1.1 200 OK", "operation=cuDDNSQueryByID&sequence=5"), "Cu2DDNS_QueryDeviceByIDRsp", 202},
        {head("HTTP/1.1 200 OK", "sequence=5&operation=cuDDNSQueryByID"), "CQXUnknownPacketResponse", 202},
        {head("HTTP/1.1 200 OK", "operation=cuddnsquerybyid&sequence=5"), "CQXUnknownPacketResponse", 0},
        {head("POST http://h:1/x HTTP/1.1", "operation=nothing&"), "CQXUnknownPacketRequest", 0},
        {head("PUT /x HTTP/1.1", "operation=cuDDNSQueryByID&"), nullptr, 0},
        {head("post /x HTTP/1.1", "operation=cuDDNSQueryByID&"), nullptr, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", nullptr, 0},
    };
    for (const Case& c : cases) {
        // The sentinel shows that the parser wrote consumed; every parsed case consumes the whole
        // text.
        int consumed = 12345;
        CQXMessage* m = CQXParsePacket(c.text.data(), static_cast<int>(c.text.size()), &consumed);
        if (!c.className) {
            EXPECT_EQ(m, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_STREQ(m->ClassName(), c.className);
        EXPECT_EQ(m->operationId, c.operationId) << c.text;
        EXPECT_EQ(consumed, static_cast<int>(c.text.size()));
        // sequence is read from the envelope whatever class was chosen; texts without it leave 0.
        EXPECT_EQ(m->sequence, c.text.find("sequence=5") != std::string::npos ? 5u : 0u);
        delete m;
    }
}

// With 100 bytes declared and 60 arrived, Decode returns -2. With 9000 declared it takes the 60
// bytes that are there, consumes the whole text and leaves the non-XML body untouched.
TEST(UnknownPacket, LenientAndUntouchedBody)
{
    const std::string shortText = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'a');
    CQXUnknownPacketResponse r;
    EXPECT_EQ(r.Decode(shortText.data(), static_cast<int>(shortText.size())), -2);

    const std::string longText = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\nnot <xml" + std::string(52, 'a');
    CQXUnknownPacketResponse l;
    EXPECT_EQ(l.Decode(longText.data(), static_cast<int>(longText.size())), static_cast<int>(longText.size()));
    EXPECT_EQ(l.receivedBodyLength, 60);

    CQXUnknownPacketRequest q;
    const std::string req = "POST http://h:1/zz HTTP/1.1\r\nContent-Length: 3\r\nData_Param:operation=zz&\r\n\r\nk=v";
    ASSERT_GT(q.Decode(req.data(), static_cast<int>(req.size())), 0);
    EXPECT_EQ(q.operationId, 0);
    // The unknown request keeps its body as the raw text it received.
    EXPECT_EQ(std::string(q.body), "k=v");
    // Encode addresses the host and port set here and writes the operation from operationId, which
    // 0 renders as invalidOperation.
    std::strcpy(q.targetHost, "10.1.1.1");
    q.targetPort = 9;
    ASSERT_EQ(q.Encode(), 0);
    EXPECT_EQ(std::string(q.Output()).rfind("POST http://10.1.1.1:9/invalidOperation HTTP/1.1\r\n", 0), 0u);
}
