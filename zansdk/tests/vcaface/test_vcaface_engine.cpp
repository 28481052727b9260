// Face and snapshot queries through the engine against the simulated
// device: the request bodies byte for byte, results of all four types with
// their pictures, the result tag, progress and end, malformed records and
// status frames, and the engine's checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/faceseach_records.h"
#include "devsim/longcfg_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "login/UserCtrl.h"
#include "testsupport.h"
#include "vcaface/FaceSearchEngine.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds a copy of one delivered result, because the callback's buffer is only read while the
// callback runs.
struct Result {
    int session = -1;
    uint32_t tag = 0;
    Bytes buffer;
    bool pointerOnPicture = false;   // checked while the buffer was alive
};

std::mutex g_mu;
// Shared between the engine's callback thread and the test, always under g_mu; it is cleared in
// SetUp and before each type in the per-type loop.
std::vector<Result> g_results;

// Offset of the picture pointer in the delivered record of each type.
const size_t kPointerAt[5] = {0, 304, 312, 216, 216};
// The size of each type's delivered record without a picture, indexed by query type 1 to 4; index
// 0 is unused.
const size_t kDeliveredSize[5] = {0, 312, 320, 224, 224};
// Set by Start before the query begins, so OnResult knows which layout to read; only one type is
// in flight at a time.
int g_type = 0;

// A length above the record size means a picture follows the record. The pointer is read with
// memcpy because it can sit at an unaligned offset. Example for type 1: length 1312 exceeds 312,
// so the pointer at offset 304 must equal buffer plus 312.
void OnResult(int session, uint32_t, uint32_t tag, char* buffer, uint32_t length, void*)
{
    Result r;
    r.session = session;
    r.tag = tag;
    r.buffer.assign(buffer, buffer + length);
    const size_t size = kDeliveredSize[g_type];
    if (length > size) {
        uint8_t* p = nullptr;
        std::memcpy(&p, buffer + kPointerAt[g_type], sizeof p);
        r.pointerOnPicture = p == reinterpret_cast<uint8_t*>(buffer) + size;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    g_results.push_back(std::move(r));
}

// Returns a copy, so callers read it without holding the lock.
std::vector<Result> Results()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_results;
}

uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

// Reads a big-endian word, the order in which request bodies go to the device.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads a word in host order, the order of the records delivered to the application.
uint32_t Host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

float HostFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutHost32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A position-dependent pattern (5, 18, 31, and so on, wrapping at 256), so a picture that is
// copied shifted or cut short fails the memcmp.
Bytes Picture(size_t n)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(i * 13 + 5);
    return p;
}

struct FaceSearch : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_results.clear();
        }
        ASSERT_TRUE(device.Start());
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        engine = GetFaceSearchEngine();
    }
    void TearDown() override
    {
        // Undoes the short idle limit that ProgressEndAndFailures sets; the call takes no session,
        // so the limit would otherwise carry into later tests.
        SetFaceSearchRecvTimeout(0);
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    FACE_SEARCH_REQUEST Request()
    {
        FACE_SEARCH_REQUEST r{};
        r.lUserID = user;
        return r;
    }
    // Starts one query of the given type and waits up to 5 s for the device to see one more link
    // than before. It returns the session index, or -1 after a failed expectation.
    int Start(int type, FACE_SEARCH_REQUEST r)
    {
        g_type = type;
        // The count is taken before the start, so the wait is for this query's link and not for
        // links that earlier queries opened.
        const int links = svc.LinksOpened();
        engine->Init();
        int s = -1;
        EXPECT_EQ(engine->StartFaceSearch(&r, 0, type, &OnResult, nullptr, &s), 0) << LastError();
        EXPECT_TRUE(svc.WaitForLinks(links + 1, 5s));
        return s;
    }
    int Start(int type) { return Start(type, Request()); }
    int Progress(int s)
    {
        int p = -1;
        EXPECT_EQ(engine->GetFaceSearchProgress(s, &p), 0);
        return p;
    }
    bool WaitResults(size_t n)
    {
        return WaitUntil([&] { return Results().size() >= n; }, 5s);
    }
    // Stays -1 if the user control does not fill in the count.
    int LinkCount()
    {
        int n = -1;
        GetUserCtrl()->GetModuleLinkNum(MODULE_FACE_SEARCH, &n);
        return n;
    }

    devsim::Device device;
    // Declared after device because it is built from it; members are constructed in declaration
    // order.
    devsim::LongCfgService svc{device, devsim::kFaceSearchCommands};
    int user = -1;
    CFaceSearchEngine* engine = nullptr;
};

// Every type: the command, the body length, and a result delivered as the
// grown record with its picture behind it and the pointer on the picture.
TEST_F(FaceSearch, ResultsOfEveryTypeCarryTheirPicture)
{
    const uint32_t commands[5] = {0, devsim::kFaceInquireCmd, devsim::kFaceSearchCmd, devsim::kSnapInquireCmd,
                                  devsim::kSnapSearchCmd};
    // The request payload size that each type must send.
    const size_t bodies[5] = {0, 204, 328, 156, 348};
    // The offset of the picture length word inside each type's delivered record.
    const size_t pictureLengthAt[5] = {0, 220, 224, 128, 132};
    for (int type = 1; type <= 4; ++type) {
        SCOPED_TRACE(type);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_results.clear();
        }
        const int s = Start(type);
        const auto requests = svc.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header.command, commands[type]);
        EXPECT_EQ(requests.back().payload.size(), bodies[type]);
        const Bytes picture = Picture(1000);
        ASSERT_TRUE(svc.Send(devsim::FaceStatus(20, devsim::FaceResultRecord(type, 7, 875, picture))));
        ASSERT_TRUE(svc.Send(devsim::FaceStatus(20, devsim::FaceResultRecord(type, 8, 875, {}))));
        ASSERT_TRUE(WaitResults(2));
        const auto r = Results();
        ASSERT_EQ(r[0].buffer.size(), kDeliveredSize[type] + 1000);
        const uint8_t* d = r[0].buffer.data();
        // The first word of a delivered record is its own size, for example 312 for type 1.
        EXPECT_EQ(Host32(d), kDeliveredSize[type]);
        EXPECT_EQ(Host32(d + 4), 7u);
        EXPECT_EQ(Host32(d + 8), 8u);
        EXPECT_EQ(Host32(d + pictureLengthAt[type]), 1000u);
        EXPECT_TRUE(r[0].pointerOnPicture);
        EXPECT_EQ(0, std::memcmp(d + kDeliveredSize[type], picture.data(), 1000));
        EXPECT_EQ(r[0].session, s);
        if (type <= 2) {
            EXPECT_STREQ(reinterpret_cast<const char*>(d + 120), "camera-7");
            EXPECT_STREQ(reinterpret_cast<const char*>(d + 152), "name-7");
            EXPECT_STREQ(reinterpret_cast<const char*>(d + 24), "face-7");   // inside the information block
        } else {
            EXPECT_STREQ(reinterpret_cast<const char*>(d + 60), "snap-7");
            EXPECT_STREQ(reinterpret_cast<const char*>(d + 92), "site-7");
            EXPECT_EQ(Host32(d + 12), 17u);
            EXPECT_EQ(d[36], 36);
        }
        if (type == 2) {
            EXPECT_FLOAT_EQ(HostFloat(d + 216), 0.875f);
        }
        if (type == 4) {
            EXPECT_FLOAT_EQ(HostFloat(d + 124), 0.875f);
        }
        // Without a picture: no pointer, nothing behind the record.
        ASSERT_EQ(r[1].buffer.size(), kDeliveredSize[type]);
        // Preset to a non-null value, so the null check proves that the record holds zero and that
        // the pointer was not merely left unset.
        uint8_t* p = reinterpret_cast<uint8_t*>(1);
        std::memcpy(&p, r[1].buffer.data() + kPointerAt[type], sizeof p);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(engine->StopFaceSearch(s), 0);
    }
}

// Type 4 with a kind-1 reference and type 2 with a kind-0 picture block:
// host words become big-endian, texts are copied, the rectangle's floats
// become thousandths.
TEST_F(FaceSearch, RequestBodiesFromTheCondition)
{
    FACE_SEARCH_REQUEST r = Request();
    uint8_t* c = r.byCondition;
    // Each of the 14 words gets a different value, so a word that is not swapped, or is swapped
    // into the wrong slot, shows up.
    for (uint32_t i = 0; i < 14; ++i)
        PutHost32(c + 4 * i, 0x100 + i);
    c[56] = 0x56;
    std::memcpy(c + 80, "text-at-80", 10);
    std::memcpy(c + 112, "text-at-112", 11);
    PutHost32(c + 144, 1);
    PutHost32(c + 148, 11);
    PutHost32(c + 152, 22);
    PutHost32(c + 156, 33);
    PutHost32(c + 264, 0x264);
    // Written in host order; the body must carry it big-endian as 0x12 then 0x34.
    const uint16_t value = 0x1234;
    std::memcpy(c + 268, &value, 2);
    int s = Start(4, r);
    Bytes body = svc.Requests().back().payload;
    ASSERT_EQ(body.size(), 348u);
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_EQ(Be32(&body[4 * i]), 0x100 + i);
    EXPECT_EQ(body[56], 0x56);
    EXPECT_EQ(0, std::memcmp(&body[80], "text-at-80", 10));
    EXPECT_EQ(0, std::memcmp(&body[112], "text-at-112", 11));
    EXPECT_EQ(Be32(&body[144]), 1u);
    EXPECT_EQ(Be32(&body[148]), 11u);
    EXPECT_EQ(Be32(&body[156]), 33u);
    EXPECT_EQ(Be32(&body[264]), 0x264u);
    EXPECT_EQ(body[268], 0x12);
    EXPECT_EQ(body[269], 0x34);
    EXPECT_EQ(engine->StopFaceSearch(s), 0);

    r = Request();
    c = r.byCondition;
    PutHost32(c, 0xC0FFEE);
    // Reference kind 0 at offset 124 selects the picture block, whose rectangle starts at 136.
    PutHost32(c + 124, 0);
    PutHost32(c + 128, 5);
    PutHost32(c + 132, 6);
    const float rect[4] = {0.1f, 0.25f, 0.5f, 1.0f};
    std::memcpy(c + 136, rect, sizeof rect);
    s = Start(2, r);
    body = svc.Requests().back().payload;
    ASSERT_EQ(body.size(), 328u);
    EXPECT_EQ(Be32(&body[0]), 0xC0FFEEu);
    EXPECT_EQ(Be32(&body[124]), 0u);
    EXPECT_EQ(Be32(&body[128]), 5u);
    EXPECT_EQ(Be32(&body[132]), 6u);
    // Each float is scaled by 1000 and sent as a big-endian 16-bit value: 0.1 becomes 100, 1.0
    // becomes 1000.
    const uint16_t thousandths[4] = {100, 250, 500, 1000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(uint16_t(body[136 + 2 * i] << 8 | body[137 + 2 * i]), thousandths[i]) << i;
    EXPECT_EQ(engine->StopFaceSearch(s), 0);
}

// A tag record makes its value the third argument of later results; a
// record with a wrong size word, or whose picture runs past what arrived,
// is dropped and the next one still delivered.
TEST_F(FaceSearch, TagAndMalformedRecords)
{
    const int s = Start(4);
    ASSERT_TRUE(svc.Send(devsim::FaceWord(160, 0x5151)));
    Bytes wrongSize = devsim::FaceResultRecord(4, 1, 0, Picture(10));
    wrongSize[3] = 0xDC + 4;   // 224: not the device size
    Bytes pastEnd = devsim::FaceResultRecord(4, 2, 0, Picture(10));
    pastEnd[132 + 3] = 11;     // 11 picture bytes announced, 10 sent
    Bytes overflow = devsim::FaceResultRecord(4, 3, 0, Picture(10));
    // A picture length of 0xFFFFFFFF, so the record's end cannot be reached without wrapping a
    // 32-bit offset.
    std::memset(&overflow[132], 0xFF, 4);
    Bytes shortRecord = devsim::FaceResultRecord(4, 4, 0, {});
    // Cut to 100 bytes, shorter than any whole type-4 record.
    shortRecord.resize(100);
    for (const Bytes& bad : {wrongSize, pastEnd, overflow, shortRecord})
        ASSERT_TRUE(svc.Send(devsim::FaceStatus(20, bad)));
    ASSERT_TRUE(svc.Send(devsim::FaceStatus(20, devsim::FaceResultRecord(4, 9, 500, Picture(10)))));
    ASSERT_TRUE(WaitResults(1));
    const auto r = Results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Host32(r[0].buffer.data() + 4), 9u);
    EXPECT_EQ(r[0].tag, 0x5151u);
    // None of the dropped records changed the progress.
    EXPECT_EQ(Progress(s), 0);
    EXPECT_EQ(engine->StopFaceSearch(s), 0);
}

// Progress values, the end (100, the link closed at once, the session kept
// until stopped), and the failures that end a query with 400: a status
// frame too short for its status word, a dropped link, silence past the
// idle limit.
TEST_F(FaceSearch, ProgressEndAndFailures)
{
    int s = Start(3);
    ASSERT_TRUE(svc.Send(devsim::FaceWord(2, 37)));
    ASSERT_TRUE(WaitUntil([&] { return Progress(s) == 37; }, 5s));
    ASSERT_TRUE(svc.Send(devsim::FaceStatus(1)));
    ASSERT_TRUE(WaitUntil([&] { return Progress(s) == 100; }, 5s));
    // After the end the client closes the link by itself, yet the module still counts it until
    // StopFaceSearch releases the session.
    EXPECT_TRUE(WaitUntil([&] { return svc.LinksClosedByClient() == 1; }, 5s));
    EXPECT_EQ(LinkCount(), 1);
    EXPECT_EQ(engine->StopFaceSearch(s), 0);
    EXPECT_EQ(LinkCount(), 0);

    // A short idle limit, so the silent variant 2 fails well inside the 10 s wait.
    SetFaceSearchRecvTimeout(30);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        s = Start(1);
        // A frame whose length word announces 6 bytes, too few for a status word.
        if (variant == 0)
            ASSERT_TRUE(svc.Send({0, 0, 0, 6, 0, 0}));
        else if (variant == 1)
            svc.DropLinks();
        // variant 2: the device stays silent.
        ASSERT_TRUE(WaitUntil([&] { return Progress(s) == kFaceProgressFailed; }, 10s));
        EXPECT_EQ(engine->StopFaceSearch(s), 0);
    }
}

TEST_F(FaceSearch, RefusedStartsLeaveNothingBehind)
{
    // Init comes first, so each refusal below comes from the checks and not from a missing Init.
    engine->Init();
    FACE_SEARCH_REQUEST r = Request();
    int s = -1;
    // Type 5 is outside the four query types.
    EXPECT_EQ(engine->StartFaceSearch(&r, 0, 5, &OnResult, nullptr, &s), -1);
    PutHost32(r.byCondition + 144, 2);   // reference kind 2
    EXPECT_EQ(engine->StartFaceSearch(&r, 0, 4, &OnResult, nullptr, &s), -1);
    EXPECT_EQ(LastError(), 17u);
    r = Request();
    const float rect[4] = {0.1f, 0.1f, 70.0f, 0.5f};   // a width the device form cannot hold
    std::memcpy(r.byCondition + 136, rect, sizeof rect);
    EXPECT_EQ(engine->StartFaceSearch(&r, 0, 2, &OnResult, nullptr, &s), -1);
    EXPECT_EQ(LastError(), 17u);
    // The device answers the start request with status 13, so the engine opens no link.
    svc.SetRequestStatus(13);
    EXPECT_EQ(engine->StartFaceSearch(&r, 0, 1, &OnResult, nullptr, &s), -1);
    EXPECT_EQ(svc.LinksOpened(), 0);
    EXPECT_EQ(svc.Requests().size(), 1u);   // only the refused one reached the device
    EXPECT_EQ(CFaceSearchEngine::SessionCount(), 0u);
    EXPECT_EQ(LinkCount(), 0);
}

TEST_F(FaceSearch, EngineChecksAndLogout)
{
    int progress = 0;
    FACE_SEARCH_REQUEST r = Request();
    int s = -1;
    // Only reachable when no test in this process has called Init yet; without Init the start
    // fails with 12 rather than 17.
    if (CFaceSearchEngine::UseCount() == 0) {
        EXPECT_EQ(engine->StartFaceSearch(&r, 0, 1, &OnResult, nullptr, &s), -1);
        EXPECT_EQ(LastError(), 12u);
    }
    engine->Init();
    EXPECT_EQ(engine->StartFaceSearch(nullptr, 0, 1, &OnResult, nullptr, &s), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->StartFaceSearch(&r, 0, 1, &OnResult, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    struct Row {
        int index;
        uint32_t error;
    };
    // -1 and 512 are refused as out of range with 17; index 9 is in range but holds no session, so
    // it gets 12.
    for (const Row& row : {Row{-1, 17}, Row{512, 17}, Row{9, 12}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(engine->StopFaceSearch(row.index), -1);
        EXPECT_EQ(LastError(), row.error);
        EXPECT_EQ(engine->GetFaceSearchProgress(row.index, &progress), -1);
        EXPECT_EQ(LastError(), row.error);
    }
    const int a = Start(1);
    const int b = Start(4);
    EXPECT_EQ(engine->GetFaceSearchProgress(a, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(LinkCount(), 2);
    // Logout ends both open sessions and closes their links.
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(engine->GetFaceSearchProgress(a, &progress), -1);
    EXPECT_EQ(engine->GetFaceSearchProgress(b, &progress), -1);
    EXPECT_EQ(LinkCount(), 0);
    EXPECT_EQ(CFaceSearchEngine::SessionCount(), 0u);
}

} // namespace
