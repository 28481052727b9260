// Every catalogue operation round-trips; the rules in which rows differ.
#include "catalogue.h"
#include "ddns_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <memory>
#include <string>

using namespace farwire;

namespace {

// Gives back a reference instead of deleting, so a MessagePtr ends with Release rather than
// delete.
struct Released {
    void operator()(CQXMessage* m) const { m->Release(); }
};
using MessagePtr = std::unique_ptr<CQXMessage, Released>;

// Takes one added reference for the MessagePtr to give back. A null message stays an empty
// pointer, which the tests check with ASSERT_TRUE or EXPECT_FALSE to see whether a parse failed.
MessagePtr Hold(CQXMessage* m)
{
    if (m)
        m->AddRef();
    return MessagePtr(m);
}

std::string Text(const CQXMessage& m)
{
    // Framing is reached through a non-const reference. The text is copied by its output length,
    // so zero bytes inside a body, as in the msgNotify data, survive.
    auto& f = const_cast<CQXMessage&>(m).Framing();
    return std::string(f.Output(), static_cast<size_t>(f.OutputLength()));
}

std::string BodyOf(const std::string& text)
{
    // Everything after the first blank line; callers pass complete encoded texts whose head ends
    // in one.
    return text.substr(text.find("\r\n\r\n") + 4);
}

MessagePtr Parse(const std::string& text, int* consumed = nullptr)
{
    int c = 0;
    // CQXParsePacket reports in c how far it got: the whole text length on success, -1 or -2 on
    // the failures the tests below compare.
    MessagePtr m = Hold(CQXParsePacket(text.data(), static_cast<int>(text.size()), &c));
    if (consumed)
        *consumed = c;
    return m;
}

MessagePtr NewRequest(uint32_t id)
{
    // The class is found by id through the operation name, the same registry a parsed text uses.
    const CQXRegistryEntry* e = EntryFromName(OperationNameFromId(id));
    MessagePtr m = Hold(e->createRequest());
    auto* r = static_cast<CQXMessageRequest*>(m.get());
    std::strcpy(r->targetHost, "192.0.2.10");
    r->targetPort = 9000;
    return m;
}

MessagePtr NewResponse(uint32_t id)
{
    return Hold(EntryFromName(OperationNameFromId(id))->createResponse());
}

std::string RequestText(const char* operation, const std::string& body, const char* target = nullptr)
{
    std::string t = target ? target : std::string("http://h:1/") + operation;
    return "POST " + t + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\nData_Param:operation=" + operation
        + "&sequence=1\r\n\r\n" + body;
}

std::string ResponseText(const char* operation, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nData_Param:operation=" + operation
        + "&sequence=1\r\n\r\n" + body;
}

// Reaches Fields, Payload and the response arrays through the catalogue classes; the dynamic_cast
// result is dereferenced as is.
CatalogueRequest& Req(const MessagePtr& m) { return *dynamic_cast<CatalogueRequest*>(m.get()); }
CatalogueResponse& Rsp(const MessagePtr& m) { return *dynamic_cast<CatalogueResponse*>(m.get()); }

// Distinct values per field; texts at their full length.
void Fill(FieldStore& s, bool forXml, size_t textLimit)
{
    // Each value depends on the field index i, so a value read into the wrong field shows up as a
    // mismatch.
    const auto& fields = s.Shape().fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        switch (f.type) {
        case FieldType::Text: {
            if (f.key == "useless") {
                s.SetText(f.key, forXml ? "<&\"" : "u_x");
                break;
            }
            // Request bodies are key=value pieces joined by '&', so the request pattern holds
            // neither '&' nor '='. The XML pattern holds the characters that XML output must
            // escape.
            std::string pattern = forXml ? "<a&b\"c'd>" : "Ab-9_.:/";
            std::string v;
            // The text gets f.size - 1 characters, capped by textLimit, and the pattern is rotated
            // by i.
            size_t n = std::min<size_t>(static_cast<size_t>(f.size - 1), textLimit);
            for (size_t k = 0; k < n; ++k)
                v += pattern[(k + i) % pattern.size()];
            s.SetText(f.key, v);
            break;
        }
        case FieldType::Mask32:
        case FieldType::Flags256:
            // Bit b is set when (7b + i) % 3 == 0: for field 0 that is bits 0, 3, 6 and so on; for
            // field 1 it is bits 2, 5, 8.
            for (int b = 0; b < f.size; ++b)
                s.SetFlag(f.key, b, (b * 7 + static_cast<int>(i)) % 3 == 0);
            break;
        case FieldType::Const:
            break;
        default:
            // Each repeated slot gets a value, but only U8 and Low64 mix in the slot r; the other
            // types repeat one value across slots.
            for (int r = 0; r < f.repeat; ++r) {
                uint64_t v = 0;
                switch (f.type) {
                // The values lie past the signed range of their width: 200 for 8 bits, 60000 for
                // 16, 3000000000 for 32, and the top bit set for U64. Reading any of them as
                // signed shows up.
                case FieldType::U8: v = 200 + i + static_cast<size_t>(r); break;
                case FieldType::U16: v = 60000 + i; break;
                // Negative values are stored in 64-bit two's-complement form; S8 at field 2 holds
                // -5.
                case FieldType::S8: v = static_cast<uint64_t>(-3 - static_cast<int64_t>(i)); break;
                case FieldType::S16: v = static_cast<uint64_t>(-300 - static_cast<int64_t>(i)); break;
                case FieldType::U64: v = 0xF234567890ABCDEFull + i; break;
                // For field 3, slot 1, this gives 4000000031.
                case FieldType::Low64: v = 4000000000u + i * 10 + static_cast<size_t>(r); break;
                default: v = 3000000000u + i; break;
                }
                s.SetNumber(f.key, v, r);
            }
        }
    }
}

void ExpectSameFields(const FieldStore& sent, const FieldStore& read, const std::string& what)
{
    // The comparison walks the sent store's shape. Constants, and fields whose definition has no
    // decode flag, are not expected to come back.
    const auto& fields = sent.Shape().fields;
    for (const FieldDef& f : fields) {
        if (!f.decode || f.type == FieldType::Const)
            continue;
        for (int r = 0; r < f.repeat; ++r)
            EXPECT_EQ(sent.Number(f.key, r), read.Number(f.key, r)) << what << " " << f.key;
        EXPECT_EQ(sent.Text(f.key), read.Text(f.key)) << what << " " << f.key;
        for (int b = 0; b < f.size && f.type != FieldType::Text; ++b)
            EXPECT_EQ(sent.Flag(f.key, b) != 0, read.Flag(f.key, b) != 0) << what << " " << f.key << "[" << b << "]";
    }
}

} // namespace

TEST(Catalogue, EveryOperationRoundTrips)
{
    int requests = 0, responses = 0;
    // Entry 0 is skipped. Every other entry goes out as a request and, when its id is below 200,
    // as a response.
    for (int e = 1; e < RegistrySize(); ++e) {
        const CQXRegistryEntry& entry = RegistryEntries()[e];
        const std::string op = entry.operation;

        // Request: encode, parse back through the registry, same fields.
        MessagePtr req = NewRequest(entry.id);
        ASSERT_TRUE(req) << op;
        auto& sent = Req(req);
        const uint32_t flags = FindOperationDef(entry.id)->request.flags;
        // Texts of query-file requests are capped at 40 characters; all other requests use each
        // field's full length.
        Fill(sent.Fields(), false, (flags & kQueryFile) ? 40 : 100000);
        if (flags & kRawBody)
            sent.SetBody("raw body bytes", 14);
        // The payload bytes follow k * 13 wrapping at 256, so a shifted offset shows.
        for (size_t k = 0; k < sent.Payload().size(); ++k)
            sent.Payload()[k] = static_cast<uint8_t>(k * 13);
        // 256 is the largest size that still encodes; 257 makes Encode fail in the notify test
        // below.
        if (flags & kMsgNotify)
            sent.Fields().SetNumber("size", 256);
        sent.sequence = 77;
        ASSERT_EQ(sent.Encode(), 0) << op;
        const std::string text = Text(sent);
        int consumed = 0;
        MessagePtr back = Parse(text, &consumed);
        ASSERT_TRUE(back) << op << "\n" << text;
        // A consumed count equal to the text length means the parse took the whole head and body.
        EXPECT_EQ(consumed, static_cast<int>(text.size())) << op;
        EXPECT_STREQ(back->ClassName(), sent.ClassName()) << op;
        // Kind 1 marks a request here and kind 2 a response below.
        EXPECT_EQ(back->GetKind(), 1);
        EXPECT_EQ(back->operationId, static_cast<int>(entry.id)) << op;
        EXPECT_EQ(back->sequence, 77u);
        auto& read = Req(back);
        // Useless-only requests carry just the useless text and raw ones just their body, so only
        // that is compared; all others compare every field and the payload.
        if (flags & kUselessOnly) {
            EXPECT_STREQ(read.useless, "u_x") << op;
        } else if (flags & kRawBody) {
            EXPECT_EQ(std::string(read.body), "raw body bytes") << op;
        } else {
            ExpectSameFields(sent.Fields(), read.Fields(), op);
            EXPECT_EQ(sent.Payload(), read.Payload()) << op;
        }
        ++requests;

        // Response.
        MessagePtr rsp = NewResponse(entry.id);
        ASSERT_TRUE(rsp) << op;
        // Responses of ids 200 and above leave the loop after creation, so those entries count as
        // requests only.
        if (entry.id >= 200)
            continue; // the DDNS answers have their own test
        auto& out = Rsp(rsp);
        // The flags come from the message's own operationId rather than entry.id, because a shared
        // class can report another operation: the response made for 79 reports 78.
        const uint32_t rflags = FindOperationDef(static_cast<uint32_t>(out.operationId))->response.flags;
        Fill(out.Fields(), true, 100000);
        if (rflags & kRawBody)
            out.SetBody("<raw>", 5);
        if (rflags & kPointRecords) {
            // Three records of 36 bytes each are filled with 0 to 107.
            out.pointCount = 3;
            for (size_t k = 0; k < 3 * 36; ++k)
                out.pointRecords[k] = static_cast<uint8_t>(k);
        }
        if (rflags & kGroupList) {
            out.groups = 3;
            // 4000000000 and 0 check that ids past the signed 32-bit range, and zero, come back
            // unchanged.
            out.groupIds = {7, 4000000000u, 0};
        }
        if (rflags & kFormXml)
            out.Fields().SetText("xml", "<cruise a=\"1\"/>");
        out.sequence = 78;
        ASSERT_EQ(out.Encode(), 0) << op;
        const std::string rtext = Text(out);
        MessagePtr rback = Parse(rtext, &consumed);
        ASSERT_TRUE(rback) << op << "\n" << rtext;
        EXPECT_EQ(consumed, static_cast<int>(rtext.size())) << op;
        EXPECT_STREQ(rback->ClassName(), out.ClassName()) << op;
        EXPECT_EQ(rback->GetKind(), 2);
        auto& rread = Rsp(rback);
        ExpectSameFields(out.Fields(), rread.Fields(), op + " response");
        EXPECT_STREQ(rread.useless, out.useless) << op;
        if (rflags & kRawBody) {
            EXPECT_EQ(std::string(rread.body), "<raw>");
        }
        EXPECT_EQ(rread.pointCount, out.pointCount);
        EXPECT_EQ(rread.pointRecords, out.pointRecords);
        EXPECT_EQ(rread.groups, out.groups);
        EXPECT_EQ(rread.groupIds, out.groupIds);
        ++responses;
    }
    // Every entry from 1 counts as a request, but only those below id 200 count as responses. The
    // gap of 4 is the entries at 200 and above.
    EXPECT_EQ(requests, 122);
    EXPECT_EQ(responses, 118);
}

TEST(Catalogue, PrePointAndCloseMatrixAnswersUseTheirSharedClass)
{
    // The response made for 79 has the class used for 78 and reports 78. The one made for 95 uses
    // the stop-matrix class and writes cuStopMatrix as its operation.
    MessagePtr pre = NewResponse(79);
    EXPECT_STREQ(pre->ClassName(), "CQXCUPointResponse");
    EXPECT_EQ(pre->operationId, 78);
    MessagePtr close = NewResponse(95);
    EXPECT_STREQ(close->ClassName(), "CQXCUMatrixStopResponse");
    ASSERT_EQ(close->Encode(), 0);
    EXPECT_NE(Text(*close).find("operation=cuStopMatrix&"), std::string::npos);
}

TEST(Catalogue, WrittenForms)
{
    struct Case {
        uint32_t id;
        std::function<void(CatalogueRequest&)> set;
        std::string target; // end of the request target
        std::string body;
    };
    // For 95, output bits 0 and 2 are written as 5. For 61, ptzChannel flags 0 and 2 print as
    // "101", and the value 9 counts as set. For 12, configtype 4294967295 is written as -1. For
    // 111, recordDBID is written in full but begintime 1 << 32 as 0, followed by five alarmTime
    // pieces.
    const Case cases[] = {
        {71, [](CatalogueRequest& r) { r.Fields().SetNumber("session", 12); }, "/stopPlayback", "session=12"},
        {50, [](CatalogueRequest& r) { r.Fields().SetNumber("session", 12); }, "/cuStopVideo", "session=12&useless="},
        {119, [](CatalogueRequest& r) { r.Fields().SetNumber("window", 3); }, "/cuControlDecoder",
         "type=0&streamtype=1&cameraid=&decodeId=&window=3&configtype=0"},
        {118, [](CatalogueRequest& r) { r.Fields().SetText("cameraid", "c1"); }, "/funContinueRecord",
         "id=0&alarmTime=0&continueTime=0&cameraid=c1&"},
        {95, [](CatalogueRequest& r) { r.Fields().SetFlag("output", 0, 1); r.Fields().SetFlag("output", 2, 1); },
         "/cuCloseMatrix", "clientid=0&output=5&matrixId=0"},
        {12, [](CatalogueRequest& r) { r.Fields().SetNumber("configtype", 4294967295u); }, "/getMTSConfig?configtype=-1", "useless="},
        {44, [](CatalogueRequest& r) { r.Fields().SetNumber("id", 5); r.Fields().SetNumber("type", 1); r.Fields().SetText("filename", "a.dat"); },
         "/cuGetFile?id=5&type=1&filename=a.dat", "useless="},
        {48, [](CatalogueRequest& r) { r.Fields().SetNumber("id", 7); }, "/cuGetUserGroups?id=7", ""},
        {97, [](CatalogueRequest& r) { r.Fields().SetNumber("id", 2); }, "/cuQueryFile?", "id=2"},
        {27, [](CatalogueRequest& r) { r.Fields().SetNumber("oldsession", 11); r.Fields().SetNumber("newsession", 12); },
         "/changeSesKey", "oldsession=11&newsession=12&useless="},
        {47, [](CatalogueRequest& r) { r.Fields().SetNumber("code", 0xFFFF); }, "/cuFunMessage",
         "code=4294967295&fromtype=0&totype=0&param1=0&param2=0&msg2=&msg1="},
        {61, [](CatalogueRequest& r) { r.Fields().SetFlag("ptzChannel", 0, 1); r.Fields().SetFlag("ptzChannel", 2, 9); },
         "/dmsGrantClient", "id=&reserved=0&diskspace=0&diskfailed=0&clientid=0&level=0&ptzRight=0&ptzChannel=101&configRight=0&"
         "configChannel=0&alarmRight=0&alarmChannel=0&statusRight=0&videoRight=0&videoChannel=0"},
        {111, [](CatalogueRequest& r) { r.Fields().SetNumber("recordDBID", 0x100000005ull); r.Fields().SetNumber("begintime", 1ull << 32); },
         "/funRecordFileNotify", "isPreSSRecord=0&recordDBID=4294967301&planId=0&cameraid=&rectype=0&recmode=0&begintime=0&endtime=0&"
         "handle=0&filename=&ssId=0&diskid=&fileLength=0&alarmTime=0&alarmTime=0&alarmTime=0&alarmTime=0&alarmTime=0"},
    };
    for (const Case& c : cases) {
        MessagePtr m = NewRequest(c.id);
        c.set(Req(m));
        ASSERT_EQ(m->Encode(), 0) << c.id;
        std::string text = Text(*m);
        std::string start = text.substr(0, text.find("\r\n"));
        std::string target = start.substr(start.find(' ') + 1);
        target = target.substr(0, target.rfind(' '));
        EXPECT_TRUE(target.size() >= c.target.size() && target.compare(target.size() - c.target.size(), c.target.size(), c.target) == 0)
            << c.id << ": " << target;
        EXPECT_EQ(BodyOf(text), c.body) << c.id;
        // Ids 12, 44 and 48 go out with GET and every other case with POST; rfind at position 0
        // tests the prefix.
        EXPECT_EQ(start.rfind(c.id == 12 || c.id == 44 || c.id == 48 ? "GET " : "POST ", 0), 0u) << c.id;
        // Reading the text back restores what was set.
        MessagePtr back = Parse(text);
        ASSERT_TRUE(back) << c.id;
        // Values sent in the query string, as for 12 and 44, must come back just like body fields.
        ExpectSameFields(Req(m).Fields(), Req(back).Fields(), std::to_string(c.id));
    }
}

TEST(Catalogue, ReadingRules)
{
    // An empty piece ends the walk with the rest as one piece.
    MessagePtr ptz = Parse(RequestText("internalPtz", "direct=1&&step=2&id=A"));
    ASSERT_TRUE(ptz);
    EXPECT_EQ(Req(ptz).Fields().Number("direct"), 1u);
    // step=2 and id=A lie after the empty piece, so step stays 0 and id stays empty.
    EXPECT_EQ(Req(ptz).Fields().Number("step"), 0u);
    EXPECT_EQ(Req(ptz).Fields().Text("id"), "");

    // Width, sign and length of values.
    MessagePtr ptz2 = Parse(RequestText("cuPtz", "direct=300&clientid=-1&id=" + std::string(40, 'x') + "&channelno= 7x"));
    ASSERT_TRUE(ptz2);
    // 300 reads as 44, its value modulo 256, and -1 reads as 4294967295. The 40 characters shrink
    // to 31, and " 7x" reads as 7: the space is skipped and the trailing letter ignored.
    EXPECT_EQ(Req(ptz2).Fields().Number("direct"), 44u);
    EXPECT_EQ(Req(ptz2).Fields().Number("clientid"), 4294967295u);
    EXPECT_EQ(Req(ptz2).Fields().Text("id"), std::string(31, 'x'));
    EXPECT_EQ(Req(ptz2).Fields().Number("channelno"), 7u);

    // "addCamera" does not read useless; "addDiskConfig" does.
    MessagePtr cam = Parse(RequestText("addCamera", "devport=9&useless=xyz"));
    ASSERT_TRUE(cam);
    // useless in the body is left unread for addCamera but read for addDiskConfig.
    EXPECT_STREQ(cam->useless, "");
    MessagePtr disk = Parse(RequestText("addDiskConfig", "type=1&root=/data&ip=10.0.0.9&useless=ab"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(Req(disk).Fields().Text("root"), "/data");
    EXPECT_STREQ(disk->useless, "ab");

    // Useless-only requests.
    MessagePtr svr = Parse(RequestText("rebootSvr", "useless= abcdef"));
    ASSERT_TRUE(svr);
    // The leading space is dropped and at most three characters of useless are kept, as in the
    // cuPtz response test.
    EXPECT_STREQ(svr->useless, "abc");

    // Channel flags: any character but '0' sets; later flags keep their value.
    MessagePtr grant = Parse(RequestText("cuDeviceGrant", "ptzChannel=0a&videoChannel=" + std::string(300, 'z')));
    ASSERT_TRUE(grant);
    // In "0a", '0' clears flag 0 and 'a' sets flag 1; flag 2 has no character and stays clear. 300
    // characters still reach flag 255.
    EXPECT_EQ(Req(grant).Fields().Flag("ptzChannel", 0), 0);
    EXPECT_EQ(Req(grant).Fields().Flag("ptzChannel", 1), 1);
    EXPECT_EQ(Req(grant).Fields().Flag("ptzChannel", 2), 0);
    EXPECT_EQ(Req(grant).Fields().Flag("videoChannel", 255), 1);

    // alarmTime pieces fill in order; more than five are ignored.
    std::string alarms;
    for (int i = 1; i <= 7; ++i)
        alarms += "alarmTime=" + std::to_string(i) + "&planId=9&";
    MessagePtr notify = Parse(RequestText("funRecordFileNotify", alarms + "recordDBID=-2"));
    ASSERT_TRUE(notify);
    // Seven alarmTime pieces, interleaved with planId, fill slots 0 to 4 with 1 to 5.
    // recordDBID=-2 reads as 2^64 - 2.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Req(notify).Fields().Number("alarmTime", i), static_cast<uint64_t>(i + 1));
    EXPECT_EQ(Req(notify).Fields().Number("recordDBID"), ~uint64_t(0) - 1);
    MessagePtr three = Parse(RequestText("funRecordFileNotify", "alarmTime=1&alarmTime=2&alarmTime=3"));
    EXPECT_EQ(Req(three).Fields().Number("alarmTime", 2), 3u);
    // Only three pieces were sent, so slot 3 keeps its zero value.
    EXPECT_EQ(Req(three).Fields().Number("alarmTime", 3), 0u);

    // Query requests read the URL; no '?' fails.
    MessagePtr cfg = Parse(RequestText("getSSConfig", "useless=q", "http://h:1/getSSConfig?configtype=3"));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(Req(cfg).Fields().Number("configtype"), 3u);
    EXPECT_STREQ(cfg->useless, "q");
    int consumed = 0;
    // A query request whose target has no '?' fails with consumed set to -1.
    EXPECT_FALSE(Parse(RequestText("cuGetFile", "useless=", "http://h:1/cuGetFile"), &consumed));
    EXPECT_EQ(consumed, -1);

    // A strict request with a short body fails, a raw one waits.
    std::string shortStrict = RequestText("cuLogout", "id=1");
    // Content-Length is raised from 4 to 9, so the body comes up five bytes short.
    shortStrict.replace(shortStrict.find("Length: 4"), 9, "Length: 9");
    EXPECT_FALSE(Parse(shortStrict, &consumed));
    EXPECT_EQ(consumed, -1);
    std::string shortRaw = RequestText("cuSaveData", "abc");
    shortRaw.replace(shortRaw.find("Length: 3"), 9, "Length: 9");
    // The strict cuLogout request failed with -1; the raw cuSaveData one answers -2, as for a body
    // still to come.
    EXPECT_FALSE(Parse(shortRaw, &consumed));
    EXPECT_EQ(consumed, -2);
}

TEST(Catalogue, NotifyDataIsBoundedByItsSizeAndTheBody)
{
    MessagePtr m = NewRequest(30);
    // Data is written as exactly size bytes, zeros included: size 3 with 0x41, 0x00, 0x42 gives a
    // 25-byte body with a NUL inside.
    Req(m).Fields().SetNumber("msgtype", 7);
    Req(m).Fields().SetNumber("size", 3);
    Req(m).Payload()[0] = 0x41;
    Req(m).Payload()[1] = 0x00;
    Req(m).Payload()[2] = 0x42;
    ASSERT_EQ(m->Encode(), 0);
    std::string body = BodyOf(Text(*m));
    EXPECT_EQ(body, std::string("msgtype=7&size=3&data=A\0B", 25));
    MessagePtr back = Parse(Text(*m));
    ASSERT_TRUE(back);
    EXPECT_EQ(Req(back).Payload()[1], 0);
    EXPECT_EQ(Req(back).Payload()[2], 0x42);

    MessagePtr big = NewRequest(30);
    Req(big).Fields().SetNumber("size", 257);
    // A size of 257 makes Encode answer -1 instead of writing anything.
    EXPECT_EQ(big->Encode(), -1);

    // A size beyond the member or beyond the bytes that arrived is refused.
    for (const std::string& bad : {std::string("msgtype=1&size=300&data=") + std::string(300, 'd'),
                                   std::string("msgtype=1&size=200&data=abc")}) {
        int consumed = 0;
        // Both texts fail at once with consumed -1 rather than waiting for more bytes.
        EXPECT_FALSE(Parse(RequestText("msgNotify", bad), &consumed)) << bad.substr(0, 20);
        EXPECT_EQ(consumed, -1);
    }
}

TEST(Catalogue, DnsNotifyRecordsTravelWhole)
{
    MessagePtr m = NewRequest(93); // zero bytes included
    Req(m).Payload()[5] = 'x';
    ASSERT_EQ(m->Encode(), 0);
    std::string text = Text(*m);
    // The body carries the whole 272-byte record, one nonzero byte among zeros, and Content-Length
    // says so.
    EXPECT_NE(text.find("Content-Length: 272\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(text).size(), 272u);
    MessagePtr back = Parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(Req(back).Payload(), Req(m).Payload());
}

TEST(Catalogue, ResponseArraysAreBounded)
{
    // More than 128 records: the array keeps 128, the count stops at 128.
    std::string records(8192, 'r');
    int consumed = 0;
    MessagePtr points = Parse(ResponseText("cuQueryPoint", records), &consumed);
    ASSERT_TRUE(points);
    // 8192 bytes hold 227 whole 36-byte records; both the count and the array stop at 128.
    EXPECT_EQ(Rsp(points).pointCount, 128);
    EXPECT_EQ(Rsp(points).pointRecords.size(), 128u * 36u);
    MessagePtr some = Parse(ResponseText("cuQueryPoint", std::string(100, 'r')));
    // 100 bytes hold two whole 36-byte records, and the 28 bytes left over are not counted.
    EXPECT_EQ(Rsp(some).pointCount, 2);

    // Groups: the count as sent, at most 32 ids read.
    std::string many = "<body groups=\"40\">";
    for (int i = 0; i < 40; ++i)
        many += "<groupid>" + std::to_string(i) + "</groupid>";
    many += "</body>";
    MessagePtr groups = Parse(ResponseText("cuGetUserGroups", many));
    ASSERT_TRUE(groups);
    // Only the first 32 of the 40 ids are read.
    EXPECT_EQ(Rsp(groups).groupIds.size(), 32u);
    MessagePtr two = Parse(ResponseText("cuGetUserGroups", "<body groups=\"2\"><groupid>5</groupid><groupid>6</groupid><groupid>7</groupid></body>"));
    // groups=2 stops reading after two ids even though a third follows. With one id sent, groups
    // still reports 2 while only one id is read.
    EXPECT_EQ(Rsp(two).groupIds, (std::vector<uint32_t>{5, 6}));
    MessagePtr one = Parse(ResponseText("cuGetUserGroups", "<body groups=\"2\"><groupid>5</groupid></body>"));
    EXPECT_EQ(Rsp(one).groups, 2u);
    EXPECT_EQ(Rsp(one).groupIds.size(), 1u);
}

TEST(Catalogue, ResponseReadingRules)
{
    MessagePtr talk = Parse(ResponseText("cuStartTalk", "<body token=\"5\"/>"));
    ASSERT_TRUE(talk);
    // The body has neither audiobit nor auSampleRate, yet the answer reads 8 and 8000.
    EXPECT_EQ(Rsp(talk).Fields().Number("audiobit"), 8u);
    EXPECT_EQ(Rsp(talk).Fields().Number("auSampleRate"), 8000u);

    MessagePtr ptz = Parse(ResponseText("cuPtz", "<body useless=\"abcdef\" level=\"300\"/>"));
    ASSERT_TRUE(ptz);
    // As in requests, useless keeps three characters and level 300 reads as 44.
    EXPECT_STREQ(ptz->useless, "abc");
    EXPECT_EQ(Rsp(ptz).Fields().Number("level"), 44u);

    MessagePtr cruise = Parse(ResponseText("cuLoadCruise", "xml=<a>&b=1"));
    ASSERT_TRUE(cruise);
    // The cruise answer is read as key=value pieces, not as XML, so xml takes "<a>" and ends at
    // '&'.
    EXPECT_EQ(Rsp(cruise).Fields().Text("xml"), "<a>");

    // Signed and unsigned writing of one value.
    for (uint32_t id : {84u, 85u}) {
        MessagePtr m = NewResponse(id);
        Rsp(m).Fields().SetNumber("token", 3000000000u);
        ASSERT_EQ(m->Encode(), 0);
        // 84 writes the token signed, as 3000000000 - 4294967296 = -1294967296, and 85 writes it
        // unsigned. Both read back as 3000000000.
        EXPECT_NE(Text(*m).find(id == 84 ? "token=\"-1294967296\"" : "token=\"3000000000\""), std::string::npos) << id;
        EXPECT_EQ(Rsp(Parse(Text(*m))).Fields().Number("token"), 3000000000u);
    }

    // A result-only answer prints an empty "body" element.
    MessagePtr ro = NewResponse(71);
    ASSERT_EQ(ro->Encode(), 0);
    // The answer prints the declaration and a self-closed body holding only its empty useless
    // attribute, the form PrintElement gives an element without children or text.
    EXPECT_EQ(BodyOf(Text(*ro)), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body useless=\"\" />\n");
    EXPECT_NE(Text(*ro).find("Content-Type: text/xml\r\n"), std::string::npos);

    // Not XML: -1, and the library prints nothing unless FARWIRE_DEBUG asks
    // for it. Short body: strict -1, lenient -2.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int consumed = 0;
    // A body that is not XML fails with -1 and prints nothing to stdout or stderr.
    EXPECT_FALSE(Parse(ResponseText("cuSit", "not xml <"), &consumed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(consumed, -1);
    std::string strict = ResponseText("cuSit", std::string(60, ' '));
    // Content-Length is raised from 60 to 99. The strict cuSit answer then fails with -1 and the
    // lenient cuDevSet one with -2.
    strict.replace(strict.find("Length: 60"), 10, "Length: 99");
    EXPECT_FALSE(Parse(strict, &consumed));
    EXPECT_EQ(consumed, -1);
    std::string lenient = ResponseText("cuDevSet", std::string(60, ' '));
    lenient.replace(lenient.find("Length: 60"), 10, "Length: 99");
    EXPECT_FALSE(Parse(lenient, &consumed));
    EXPECT_EQ(consumed, -2);
}
