// The DDNS texts as the server sees them, and the answers the client reads.
#include "catalogue.h"
#include "ddns_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <string>

using namespace farwire;

namespace {

// Checks the DDNS messages as exact text. Requests built with CreateCatalogueRequest must encode
// to a fixed HTTP POST with a Data_Param line and a form body, answer objects must encode to the
// XML the server sends, and that text must parse back through CQXParsePacket into the same typed
// answer. Encoded takes a message's wire text after a successful Encode, and Answer writes a 200
// OK response around a given body. ParseAs turns text back into a typed message. The last test
// feeds hand-written answers to show what the reader accepts, cuts short or rejects.
std::string Encoded(CQXMessage& m)
{
    EXPECT_EQ(m.Encode(), 0);
    return std::string(m.Framing().Output(), static_cast<size_t>(m.Framing().OutputLength()));
}

// Wraps body in the same envelope the encoder writes, with Content-Length taken from the body size
// and param placed as the sequence value, so Answer("cuDDNSLogin", "3", body) carries
// "operation=cuDDNSLogin&session=0&sequence=3&".
std::string Answer(const std::string& operation, const std::string& param, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\nData_Param:"
        + "version=1.0.0.0&operation=" + operation + "&session=0&sequence=" + param + "&unit=UnKnown&id=0\r\n\r\n" + body;
}

template <typename T>
T* ParseAs(const std::string& text, int* consumed = nullptr)
{
    int c = 0;
    CQXMessage* m = CQXParsePacket(text.data(), static_cast<int>(text.size()), &c);
    if (consumed)
        *consumed = c;
    if (!m)
        return nullptr;
    T* typed = dynamic_cast<T*>(m);
    if (!typed)
        delete m;
    return typed;
}

} // namespace

TEST(DdnsText, LoginAndQueryRequestsAsWritten)
{
    CQXMessage* login = CreateCatalogueRequest(kOpDdnsLogin);
    // The created message is reference counted; this AddRef is balanced by the Release after the
    // check.
    login->AddRef();
    auto& l = static_cast<CatalogueRequest&>(*login);
    std::strcpy(l.targetHost, "10.0.0.5");
    l.targetPort = 7070;
    l.sequence = 1;
    l.Fields().SetText("userId", "12");
    l.Fields().SetText("username", "a");
    l.Fields().SetText("userpsw", "b");
    // Form fields follow msgtype in the order they were set, each ending in '&'; 52 is the body
    // length: 21 for "msgtype=LoginRequest&", plus 10, 11 and 10 for the three fields.
    EXPECT_EQ(Encoded(l),
              "POST http://10.0.0.5:7070/cuDDNSLogin HTTP/1.1\r\n"
              "Content-Length: 52\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Data_Param:version=1.0.0.0&operation=cuDDNSLogin&session=0&sequence=1&unit=UnKnown&id=0\r\n"
              "\r\n"
              "msgtype=LoginRequest&userId=12&username=a&userpsw=b&");
    login->Release();

    CQXMessage* query = CreateCatalogueRequest(kOpDdnsQueryById);
    query->AddRef();
    auto& q = static_cast<CatalogueRequest&>(*query);
    std::strcpy(q.targetHost, "10.0.0.5");
    q.targetPort = 7070;
    q.sequence = 2;
    q.Fields().SetText("devid", "DEV-0001");
    // 40 is 25 bytes for "msgtype=QueryRequestByID&" plus 15 for "devid=DEV-0001&".
    EXPECT_EQ(Encoded(q),
              "POST http://10.0.0.5:7070/cuDDNSQueryByID HTTP/1.1\r\n"
              "Content-Length: 40\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Data_Param:version=1.0.0.0&operation=cuDDNSQueryByID&session=0&sequence=2&unit=UnKnown&id=0\r\n"
              "\r\n"
              "msgtype=QueryRequestByID&devid=DEV-0001&");
    query->Release();
}

TEST(DdnsText, AnswersAsWritten)
{
    Cu2DDNS_LoginRsp login;
    login.sequence = 3;
    login.operationId = kOpDdnsLogin;
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                             "<body useless=\"\">\n"
                             "    <msgtype>LoginResponse</msgtype>\n"
                             "    <type>0</type>\n"
                             "</body>\n";
    // With type left at its default, the login answer encodes to exactly the text Answer builds
    // for operation cuDDNSLogin and sequence 3.
    EXPECT_EQ(Encoded(login), Answer("cuDDNSLogin", "3", body));

    Cu2DDNS_QueryDeviceByIDRsp query;
    query.sequence = 4;
    std::strcpy(query.devid, "D1");
    std::strcpy(query.devinfo.devid, "D1");
    std::strcpy(query.devinfo.trueip, "1.2.3.4");
    query.devinfo.mediaport = 8000;
    // The password holds '&', '"' and '<', which must be written as entities in the attribute and
    // restored when read back.
    std::strcpy(query.devinfo.userpsw, "p&\"<");
    std::string text = Encoded(query);
    EXPECT_NE(text.find("    <devinfo devid=\"D1\" trueip=\"1.2.3.4\" lanip=\"\" webport=\"0\" mediaport=\"8000\" mobileport=\"0\" "
                        "webupnpport=\"0\" mediaupnpport=\"0\" mobileupnpport=\"0\" username=\"\" userpsw=\"p&amp;&quot;&lt;\" "
                        "status=\"0\" />\n"),
              std::string::npos)
        << text;
    auto* back = ParseAs<Cu2DDNS_QueryDeviceByIDRsp>(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->sequence, 4u);
    // Compares the whole record byte for byte, so every field read back must equal the written
    // one, not only those set above.
    EXPECT_EQ(std::memcmp(&back->devinfo, &query.devinfo, sizeof query.devinfo), 0);
    delete back;

    Cu2DDNS_QueryDeviceRsp list;
    list.count = 2;
    std::strcpy(list.devlist[1].lanip, "10.9.9.9");
    auto* listBack = ParseAs<Cu2DDNS_QueryDeviceRsp>(Encoded(list));
    ASSERT_NE(listBack, nullptr);
    EXPECT_EQ(listBack->count, 2u);
    EXPECT_STREQ(listBack->devlist[1].lanip, "10.9.9.9");
    delete listBack;
    list.count = 65;
    // Count 2 encodes, count 65 makes Encode fail with -1.
    EXPECT_EQ(list.Encode(), -1);

    Cu2DDNS_HBRsp hb;
    auto* hbBack = ParseAs<Cu2DDNS_HBRsp>(Encoded(hb));
    EXPECT_NE(hbBack, nullptr);
    delete hbBack;
}

TEST(DdnsText, QueryAnswerReading)
{
    const std::string head = "<?xml version=\"1.0\" ?><body><msgtype>x</msgtype><devid>D</devid>";
    // Not found: no devinfo needed, record stays zero.
    auto* none = ParseAs<Cu2DDNS_QueryDeviceByIDRsp>(Answer("cuDDNSQueryByID", "1", head + "<code>1</code></body>"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->code, 1u);
    // A not-found answer leaves every byte of the record zero.
    FarwireDeviceInfo zero{};
    EXPECT_EQ(std::memcmp(&none->devinfo, &zero, sizeof zero), 0);
    delete none;

    // Found without devinfo: not an answer.
    int consumed = 0;
    EXPECT_EQ(ParseAs<Cu2DDNS_QueryDeviceByIDRsp>(Answer("cuDDNSQueryByID", "1", head + "<code>0</code></body>"), &consumed), nullptr);
    // Code 0 with no devinfo element is rejected outright, and the parser reports -1 consumed.
    EXPECT_EQ(consumed, -1);

    // Long texts are cut to their fields, numbers are 32 bits wide.
    auto* edge = ParseAs<Cu2DDNS_QueryDeviceByIDRsp>(Answer(
        "cuDDNSQueryByID", "1",
        head + "<code>0</code><devinfo trueip=\"" + std::string(40, '9') + "\" webport=\"70000\" status=\"-1\" userpsw=\""
            + std::string(80, 'p') + "\"/></body>"));
    ASSERT_NE(edge, nullptr);
    // A 40-character address keeps 31 characters and 80 password characters keep 63, one byte of
    // each field being left for the terminator.
    EXPECT_EQ(std::string(edge->devinfo.trueip), std::string(31, '9'));
    EXPECT_EQ(std::string(edge->devinfo.userpsw), std::string(63, 'p'));
    EXPECT_EQ(edge->devinfo.webport, 70000u);
    // 70000 does not fit 16 bits yet is kept whole, and status -1 reads as 4294967295, the
    // unsigned 32-bit value of -1.
    EXPECT_EQ(edge->devinfo.status, 4294967295u);
    delete edge;

    // Login: an empty type is 0; type is required.
    auto* empty = ParseAs<Cu2DDNS_LoginRsp>(Answer("cuDDNSLogin", "1", "<body><msgtype/><type/></body>"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, 0u);
    delete empty;
    // A missing type element rejects the answer, and so does a root element other than body on the
    // next line.
    EXPECT_EQ(ParseAs<Cu2DDNS_LoginRsp>(Answer("cuDDNSLogin", "1", "<body><msgtype/></body>")), nullptr);
    EXPECT_EQ(ParseAs<Cu2DDNS_LoginRsp>(Answer("cuDDNSLogin", "1", "<other><msgtype/><type>0</type></other>")), nullptr);

    // An answer to cuDDNSQuery with count 0 is read as the by-type answer.
    auto* byType = ParseAs<Cu2DDNS_QueryDeviceRsp>(Answer("cuDDNSQuery", "1", "<body><msgtype/><count>0</count></body>"));
    ASSERT_NE(byType, nullptr);
    delete byType;
}
