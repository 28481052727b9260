// Cutting received bytes into messages; malformed server input.
#include "assembler.h"
#include "ddns_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace farwire;

namespace {

struct Recorder : ICmdListener {
    std::vector<std::string> commands; // class name and sequence
    std::vector<int> errors;
    std::vector<int> largeLengths;
    std::string lastLargeBody;
    int OnCommand(int, int, CQXMessage* m) override
    {
        commands.push_back(std::string(m->ClassName()) + "#" + std::to_string(m->sequence));
        return 0;
    }
    int OnLargeCommand(int, int, CQXMessage*, const char* body, int length) override
    {
        largeLengths.push_back(length);
        lastLargeBody.assign(body, static_cast<size_t>(length));
        return 0;
    }
    int OnParseError(int, int, int code) override
    {
        errors.push_back(code);
        return 0;
    }
};

std::string LoginAnswer(int sequence, const std::string& lengthLine = "", const std::string& operation = "cuDDNSLogin")
{
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body useless=\"\">\n    <msgtype>LoginResponse</msgtype>\n"
                       "    <type>0</type>\n</body>\n";
    std::string length = lengthLine.empty() ? "Content-Length: " + std::to_string(body.size()) : lengthLine;
    return "HTTP/1.1 200 OK\r\n" + (length == "-" ? std::string() : length + "\r\n") + "Content-Type: text/xml\r\nData_Param:version=1.0.0.0&operation="
        + operation + "&session=0&sequence=" + std::to_string(sequence) + "&unit=UnKnown&id=0\r\n\r\n" + body;
}

void Feed(CmdAssembler& a, const std::string& s)
{
    a.Feed(s.data(), static_cast<int>(s.size()));
}

} // namespace

TEST(Assembler, TwoInOneBlockAndOneInThree)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    Feed(a, LoginAnswer(1) + LoginAnswer(2));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#1", "Cu2DDNS_LoginRsp#2"}));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(a.fill(), 0);

    const std::string text = LoginAnswer(3);
    size_t third = text.size() / 3;
    Feed(a, text.substr(0, third));
    Feed(a, text.substr(third, third));
    EXPECT_EQ(r.errors, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.commands.size(), 2u);
    Feed(a, text.substr(2 * third));
    EXPECT_EQ(r.commands.back(), "Cu2DDNS_LoginRsp#3");
}

// A listener that throws: the message it was handed is let go, and the bytes
// read before the throw are not read again.
TEST(Assembler, AListenerThatThrowsKeepsNothingAndGetsNothingTwice)
{
    struct Throwing : Recorder {
        CQXMessage* kept = nullptr;
        int OnCommand(int tag, int connection, CQXMessage* m) override
        {
            Recorder::OnCommand(tag, connection, m);
            if (kept)
                return 0;
            kept = m;
            m->AddRef();
            throw std::runtime_error("listener failed");
        }
    } r;
    CmdAssembler a(0, 5, &r);
    EXPECT_THROW(Feed(a, LoginAnswer(1) + LoginAnswer(2)), std::runtime_error);
    ASSERT_NE(r.kept, nullptr);
    EXPECT_EQ(r.kept->RefCount(), 1) << "the assembler still holds the message";
    r.kept->Release();
    Feed(a, LoginAnswer(3));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#1", "Cu2DDNS_LoginRsp#2", "Cu2DDNS_LoginRsp#3"}));
    EXPECT_EQ(a.fill(), 0);
}

TEST(Assembler, OverflowDropsTheWaitingBytes)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    Feed(a, std::string(30000, 'w'));
    EXPECT_EQ(a.fill(), 30000);
    Feed(a, std::string(40000, 'n'));
    EXPECT_EQ(r.errors.front(), 1);
    EXPECT_NE(std::find(r.errors.begin(), r.errors.end(), 2), r.errors.end());
    EXPECT_EQ(a.fill(), 40000);

    // A full 65536-byte block, as one receive can hand over, fits with its
    // terminating NUL; a larger one is taken in pieces.
    CmdAssembler b(0, 5, &r);
    Feed(b, std::string(65536, 'x'));
    EXPECT_EQ(b.fill(), 65536);
    CmdAssembler c(0, 5, &r);
    Feed(c, std::string(70000, 'x') + LoginAnswer(9));
    EXPECT_LE(c.fill(), 65536);
}

TEST(Assembler, LargeBodiesArriveWhole)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    std::string body(10000, 'b');
    body[0] = 'B';
    body[9999] = 'E';
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nData_Param:operation=cuQueryPoint&sequence=4\r\n\r\n";
    Feed(a, head + body.substr(0, 5000));
    EXPECT_TRUE(r.largeLengths.empty());
    EXPECT_TRUE(a.HasPendingMessage());
    Feed(a, body.substr(5000) + LoginAnswer(5));
    ASSERT_EQ(r.largeLengths, (std::vector<int>{10000}));
    EXPECT_EQ(r.lastLargeBody, body);
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#5"}));
}

// What a server may send instead of an answer. None may crash, allocate
// after the announced size or keep later answers from arriving: what does
// not decode is skipped by its framing, or up to the next start line.
TEST(Assembler, MalformedServerInput)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> errors; // parse errors reported for the text alone
        bool laterAnswerArrives;
    };
    const std::string good = LoginAnswer(1);
    const std::string unknownBig = "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\nData_Param:operation=nothing&\r\n\r\nxx";
    const std::string noType = "<?xml version=\"1.0\" ?>\n<body useless=\"\"><msgtype>LoginResponse</msgtype></body>\n";
    const std::string undecodable = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(noType.size())
        + "\r\nData_Param:operation=cuDDNSLogin&sequence=1&\r\n\r\n" + noType;
    const Case cases[] = {
        // The body without a length is no message; it is skipped once the
        // next start line is there.
        {"missing length", LoginAnswer(1, "-"), {3, 1}, true},
        {"non-numeric length", LoginAnswer(1, "Content-Length: 1x"), {3}, true},
        {"huge length", LoginAnswer(1, "Content-Length: 2000000000"), {3}, true},
        {"huge length, unknown operation", unknownBig, {3}, true},
        {"negative length", LoginAnswer(1, "Content-Length: -5"), {3}, true},
        {"overflowing length", LoginAnswer(1, "Content-Length: 4294967297"), {3}, true},
        {"lower-case length", LoginAnswer(1, "content-length: 96"), {3, 1}, true},
        {"unknown operation", LoginAnswer(1, "", "cuDDNSLoginX"), {}, true},
        {"content its class refuses", undecodable, {3}, true},
        // The next answer's first bytes complete the cut body, so it is lost
        // with it; the one after arrives.
        {"truncated", good.substr(0, good.size() - 20), {1}, false},
        {"not a message", std::string("\x00\xff junk\r\n\r\n", sizeof "\x00\xff junk\r\n\r\n" - 1), {3}, true},
        {"empty head", "\r\n\r\n", {3}, true},
    };
    for (const Case& c : cases) {
        Recorder r;
        CmdAssembler a(0, 5, &r);
        Feed(a, c.text);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_TRUE(r.commands.empty() || c.text.find("LoginX") != std::string::npos) << c.name;
        EXPECT_FALSE(a.HasPendingMessage()) << c.name;
        Feed(a, LoginAnswer(2));
        bool arrived = !r.commands.empty() && r.commands.back() == "Cu2DDNS_LoginRsp#2";
        EXPECT_EQ(arrived, c.laterAnswerArrives) << c.name;
        Feed(a, LoginAnswer(3));
        EXPECT_TRUE(!r.commands.empty() && r.commands.back() == "Cu2DDNS_LoginRsp#3") << c.name;
        EXPECT_EQ(a.fill(), 0) << c.name;
    }
}

TEST(Assembler, ParserNeverWritesIntoItsInput)
{
    // The text sits at the very end of a read-only page: a write, or a read
    // one byte past the length, faults.
    const std::string texts[] = {
        LoginAnswer(1),
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nData_Param:operation=none&\r\n\r\nabc",
        "POST /x HTTP/1.1\r\nContent-Length: 3\r\nData_Param:operation=none&\r\n\r\nk=v",
        "POST /x HTTP/1.1\r\nContent-Length: 4\r\nData_Param:operation=msgNotify&\r\n\r\ndata",
    };
    long page = sysconf(_SC_PAGESIZE);
    for (const std::string& text : texts) {
        ASSERT_LT(static_cast<long>(text.size()), page);
        void* mem = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        char* end = static_cast<char*>(mem) + page;
        char* start = end - text.size();
        std::memcpy(start, text.data(), text.size());
        ASSERT_EQ(mprotect(mem, static_cast<size_t>(page) * 2, PROT_READ), 0);
        ASSERT_EQ(mprotect(end, static_cast<size_t>(page), PROT_NONE), 0);
        int consumed = 0;
        CQXMessage* m = CQXParsePacket(start, static_cast<int>(text.size()), &consumed);
        delete m;
        munmap(mem, static_cast<size_t>(page) * 2);
    }
}

TEST(Assembler, RefusedLengthSkipsToTheNextMessage)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    Feed(a, LoginAnswer(1, "Content-Length: 2000000000") + LoginAnswer(2) + LoginAnswer(3, "Content-Length: -1"));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#2"}));
    EXPECT_EQ(r.errors, (std::vector<int>{3, 3}));
    EXPECT_EQ(a.fill(), 0);
}

// An answer whose class refuses a body this large never decodes: its bytes
// are dropped as they arrive, and the next answer is read.
TEST(Assembler, LargeBodyItsClassRefusesIsSkipped)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nData_Param:operation=cuDDNSLogin&sequence=1\r\n\r\n";
    Feed(a, head + std::string(30000, 'b'));
    EXPECT_EQ(r.errors, (std::vector<int>{3}));
    EXPECT_EQ(a.fill(), 0);
    Feed(a, std::string(69999, 'b'));
    Feed(a, "b" + LoginAnswer(2));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#2"}));
    EXPECT_EQ(a.fill(), 0);
}

// Junk skipped up to the end of a block keeps an end that may be the start
// of the next answer.
TEST(Assembler, JunkBeforeAStartLineCutByTheBlock)
{
    Recorder r;
    CmdAssembler a(0, 5, &r);
    const std::string answer = LoginAnswer(2);
    Feed(a, "junk\r\n\r\n" + answer.substr(0, 3));
    EXPECT_EQ(a.fill(), 3);
    Feed(a, answer.substr(3));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"Cu2DDNS_LoginRsp#2"}));
    EXPECT_EQ(r.errors, (std::vector<int>{3, 1}));
}
