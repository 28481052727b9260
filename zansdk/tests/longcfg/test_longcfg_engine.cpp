// Long-configuration sessions through the engine against the simulated
// device: status, progress and list commands, the record ring with its
// acknowledgements, malformed answers, the stop of a session whose receive
// thread waits for ring room, attaches, logout and the engine's checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/longcfg_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "login/UserCtrl.h"
#include "longcfg/LongCfgEngine.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;
using Bytes = std::vector<uint8_t>;

namespace {

// One callback call as the tests see it; each callback fills only the fields it receives, so the
// others keep their defaults (type 0, value 0, empty record, session -1).
struct Event {
    uint32_t type = 0;
    uint32_t value = 0;   // status value, or the 32-bit value pointed at
    Bytes record;         // a delivered record
    // Stays -1 for events from OnData, which gets no session index.
    int session = -1;
};

// The callbacks run on engine threads while the test body reads, so every touch of g_events takes
// this mutex.
std::mutex g_mu;
std::vector<Event> g_events;

// Picks one of three readings of `value`: for type 2 it is the address of `length` record bytes,
// which are copied. Otherwise a non-null user pointer means it is the address of a 32-bit value,
// read as 4 bytes. Otherwise it is the value itself, cut to 32 bits.
void OnData(uint32_t type, uintptr_t value, uint32_t length, void* user)
{
    Event e;
    e.type = type;
    const bool pointed = user != nullptr;   // the progress commands point at their value
    // Type 2 carries a record; StreamInfoListDeliversRecords expects 72 bytes per record here.
    if (type == 2)
        e.record.assign(reinterpret_cast<const uint8_t*>(value), reinterpret_cast<const uint8_t*>(value) + length);
    else if (pointed)
        std::memcpy(&e.value, reinterpret_cast<const void*>(value), 4);
    else
        e.value = uint32_t(value);
    // The lock is taken only for the push, after the record copy, so the copy never holds up the
    // reader.
    std::lock_guard<std::mutex> lock(g_mu);
    g_events.push_back(std::move(e));
}

// The state callback gives a session and a result; type stays 0, so tests read the result from
// `value`.
void OnState(int session, uint32_t result, void*)
{
    Event e;
    e.session = session;
    e.value = result;
    std::lock_guard<std::mutex> lock(g_mu);
    g_events.push_back(std::move(e));
}

// The buffer may be null, as for notices, and then the record stays empty;
// StatusListThroughEitherCallback checks exactly that for its last event.
void OnSession(int session, uint32_t type, void* buffer, uint32_t length, void*)
{
    Event e;
    e.session = session;
    e.type = type;
    if (buffer != nullptr)
        e.record.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    std::lock_guard<std::mutex> lock(g_mu);
    g_events.push_back(std::move(e));
}

// Returns a copy taken under the lock, so callers can index it while callbacks keep appending;
// each call is a fresh snapshot.
std::vector<Event> Events()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_events;
}

// Waits for at least n events, so more may already be there; tests that need an exact count check
// the size themselves.
bool WaitEvents(size_t n)
{
    return WaitUntil([&] { return Events().size() >= n; }, 5s);
}

// Reads the SDK's last error through the global control object.
uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

// Concatenates `count` records made from seeds first, first+1, and so on; the seed is a uint8_t,
// so it wraps past 255. Example: Records(ListRecord280, 3, 10) gives 840 bytes from seeds 10, 11
// and 12.
Bytes Records(Bytes (*make)(uint8_t), int count, uint8_t first = 0)
{
    Bytes all;
    for (int i = 0; i < count; ++i) {
        const Bytes r = make(uint8_t(first + i));
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

// Only its address matters: passed as the user pointer, it makes OnData take the pointed path; its
// value is never read.
int g_pointedMarker = 1;   // user pointer of progress sessions

// Each test starts the SDK, clears old events, starts the simulated device and logs in as one
// user. TearDown puts the ring retry period and receive timeout back to 0 before cleanup, so later
// tests start from those settings.
struct LongCfg : ::testing::Test {
    void SetUp() override
    {
        // ZAN_Init, ZAN_Cleanup and ZAN_Logout report success as 1 in these tests; engine calls
        // use 0.
        ASSERT_EQ(ZAN_Init(), 1);
        {
            // Drops events left over from an earlier test before any callback can run.
            std::lock_guard<std::mutex> lock(g_mu);
            g_events.clear();
        }
        ASSERT_TRUE(device.Start());
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
        engine = GetLongCfgEngine();
    }
    void TearDown() override
    {
        SetLongCfgRingRetryPeriod(0);
        SetLongCfgRecvTimeout(0);
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }

    // Starts a session with a data callback and waits for its link.
    int Start(uint32_t command, bool pointed = false)
    {
        // Counting links before the start and waiting for one more proves that this session opened
        // its own link.
        const int links = svc.LinksOpened();
        // Init comes before each start; EngineChecks shows that a start while the module is unused
        // fails with error 12.
        engine->Init();
        int session = -1;
        // Six bytes that RequestCarriesCommandAndBody expects to see unchanged as the request
        // payload.
        char body[6] = {'b', 'o', 'd', 'y', '-', '1'};
        EXPECT_EQ(engine->StartLongCfg(user, command, body, sizeof body, &OnData,
                                       pointed ? &g_pointedMarker : nullptr, &session),
                  0)
            << LastError();
        // EXPECT rather than ASSERT, because an ASSERT cannot stop a helper that returns a value;
        // the session index is returned either way.
        EXPECT_TRUE(svc.WaitForLinks(links + 1, 5s));
        return session;
    }
    // Like Start, but with no body and the state callback, which reports the session index with
    // each result.
    int StartWithState(uint32_t command)
    {
        const int links = svc.LinksOpened();
        engine->Init();
        int session = -1;
        EXPECT_EQ(engine->StartLongCfgWithState(user, command, nullptr, 0, &OnState, nullptr, &session), 0)
            << LastError();
        EXPECT_TRUE(svc.WaitForLinks(links + 1, 5s));
        return session;
    }
    uint32_t State(int session)
    {
        // Starts at 0xFFFF, so a call that writes nothing shows up as a mismatch.
        uint32_t s = 0xFFFF;
        EXPECT_EQ(engine->GetLongCfgState(session, &s), 0);
        return s;
    }
    // Zero-fills `size` bytes and asks for the next `size` bytes from the session's ring; the
    // returned status tells pending, record or finished apart.
    uint32_t Next(int session, Bytes* out, uint32_t size)
    {
        out->assign(size, 0);
        uint32_t status = 0;
        EXPECT_EQ(engine->GetNextLongCfg(session, out->data(), size, &status), 0);
        return status;
    }
    // The long-configuration link count that the user table keeps; it stays -1 if the call writes
    // nothing.
    int LinkCount()
    {
        int n = -1;
        GetUserCtrl()->GetModuleLinkNum(MODULE_LONG_CFG, &n);
        return n;
    }

    // Declared before svc, which is built on it; members are built in declaration order.
    devsim::Device device;
    devsim::LongCfgService svc{device};
    int user = -1;
    CLongCfgEngine* engine = nullptr;
};

TEST_F(LongCfg, RequestCarriesCommandAndBody)
{
    // The close sends the end message and brings the link count back to 0.
    const int s = Start(kLongCfgCmdRaidScan);
    const auto requests = svc.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.command, kLongCfgCmdRaidScan);
    EXPECT_EQ(requests[0].payload, (Bytes{'b', 'o', 'd', 'y', '-', '1'}));
    EXPECT_EQ(LinkCount(), 1);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
    EXPECT_TRUE(svc.WaitForControls(kLongCfgAckEnd, 1, 5s));
    EXPECT_EQ(LinkCount(), 0);
}

// Device status → result code for the three status commands, through the
// data callback and through the state callback; a running status keeps the
// link, which the second answer proves.
TEST_F(LongCfg, StatusCommandsMapToResultCodes)
{
    // One device status per row, the result code both the callback and GetLongCfgState must give,
    // and whether the link stays open for a second answer.
    struct Row {
        uint32_t command;
        uint32_t status;
        uint32_t code;
        bool keeps;
    };
    const Row rows[] = {
        {kLongCfgCmdAccessCamera, 500, 1, false}, {kLongCfgCmdAccessCamera, 501, 2, false},
        {kLongCfgCmdAccessCamera, 502, 3, true},  {kLongCfgCmdAccessCamera, 77, 2, false},
        {kLongCfgCmdRaidPullDisk, 600, 1, false}, {kLongCfgCmdRaidPullDisk, 602, 3, true},
        {kLongCfgCmdRaidPullDisk, 603, 4, false}, {kLongCfgCmdRaidPullDisk, 604, 5, false},
        {kLongCfgCmdRaidScan, 700, 1, false},     {kLongCfgCmdRaidScan, 702, 3, true},
        {kLongCfgCmdRaidScan, 703, 4, false},     {kLongCfgCmdRaidScan, 704, 2, false},
    };
    // Counts the runs: 12 rows, each with the data callback and the state callback, make 24.
    int n = 0;
    for (const Row& row : rows) {
        for (bool withState : {false, true}) {
            SCOPED_TRACE(::testing::Message() << std::hex << row.command << std::dec << " status " << row.status
                                              << (withState ? " state callback" : " data callback"));
            {
                std::lock_guard<std::mutex> lock(g_mu);
                g_events.clear();
            }
            const int s = withState ? StartWithState(row.command) : Start(row.command);
            // The second argument, a count of 0, sends a bare status with nothing after it.
            ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(row.status, 0)));
            ASSERT_TRUE(WaitEvents(1));
            EXPECT_EQ(Events()[0].value, row.code);
            if (withState) {
                EXPECT_EQ(Events()[0].session, s);
            }
            EXPECT_EQ(State(s), row.code);
            // A kept link must take another answer: the command's first status in the table (500,
            // 600 or 700), which the rows map to code 1, must arrive as a second event.
            if (row.keeps) {
                ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(row.command == kLongCfgCmdRaidPullDisk ? 600
                                                            : row.command == kLongCfgCmdRaidScan   ? 700
                                                                                                   : 500,
                                                            0)));
                ASSERT_TRUE(WaitEvents(2));
                EXPECT_EQ(Events()[1].value, 1u);
            }
            EXPECT_EQ(engine->CloseLongCfg(s), 0);
            ++n;
        }
    }
    EXPECT_EQ(n, 24);
}

// A receive error ends a status command as result 2 on both callbacks; a
// frame too short for its status word takes the same path.
TEST_F(LongCfg, ReceiveErrorAndShortFrameReportFailure)
{
    // Variants 0 and 1 drop the link, and 2 and 3 send a short frame; even variants use the data
    // callback, odd ones the state callback.
    for (int variant = 0; variant < 4; ++variant) {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_events.clear();
        }
        const bool withState = variant % 2 == 1;
        const int s = withState ? StartWithState(kLongCfgCmdAccessCamera) : Start(kLongCfgCmdAccessCamera);
        if (variant < 2)
            svc.DropLinks();
        else
            ASSERT_TRUE(svc.Send({0, 0, 0, 7, 0, 0, 1}));   // length 7: no room for the status
        ASSERT_TRUE(WaitEvents(1)) << variant;
        EXPECT_EQ(Events()[0].value, 2u);
        EXPECT_EQ(State(s), 2u);
        EXPECT_EQ(engine->CloseLongCfg(s), 0);
    }
}

TEST_F(LongCfg, ProgressCommandReportsProgressEndAndFailure)
{
    // The pointed flag makes OnData read each reported value through its address.
    const int s = Start(kLongCfgCmdProgressA, true);
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 40)));
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 101)));   // out of range: a 1002 report, link kept
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 100)));
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1000, 0)));
    // Four events in order: progress 40 (type 1), failure 1002 for the value 101 (type 0),
    // progress 100, end 1000.
    ASSERT_TRUE(WaitEvents(4));
    auto e = Events();
    EXPECT_EQ(e[0].type, 1u);
    EXPECT_EQ(e[0].value, 40u);
    EXPECT_EQ(e[1].type, 0u);
    EXPECT_EQ(e[1].value, 1002u);
    EXPECT_EQ(e[2].type, 1u);
    EXPECT_EQ(e[2].value, 100u);
    EXPECT_EQ(e[3].type, 0u);
    EXPECT_EQ(e[3].value, 1000u);
    // Success sends the end message.
    EXPECT_TRUE(svc.WaitForControls(kLongCfgAckEnd, 1, 5s));
    // The link stays after success; its end later brings a failure report.
    svc.DropLinks();
    // The fifth event comes from the dropped link after the success.
    ASSERT_TRUE(WaitEvents(5));
    e = Events();
    EXPECT_EQ(e[4].type, 0u);
    EXPECT_EQ(e[4].value, 1002u);
    // The state keeps the last status reported, here the failure after the drop.
    EXPECT_EQ(State(s), 1002u);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

TEST_F(LongCfg, ProgressCommandTimesOutAtTheLimit)
{
    // With this receive timeout, silence after one progress report ends the session with a 1002
    // report.
    SetLongCfgRecvTimeout(50);
    const int s = Start(kLongCfgCmdProgressB, true);
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 5)));
    ASSERT_TRUE(WaitEvents(2));
    const auto e = Events();
    EXPECT_EQ(e[0].value, 5u);
    EXPECT_EQ(e[1].type, 0u);
    EXPECT_EQ(e[1].value, 1002u);
    EXPECT_EQ(State(s), 1002u);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

// Both list commands: batches land in the ring as caller records, each
// batch acknowledged with 0x2000, the end with 0x2001 and status 1002.
TEST_F(LongCfg, ListBatchesFillTheRing)
{
    // The command, the device-side record maker, and the caller's record size, which the first 4
    // bytes of each read record must equal.
    struct Case {
        uint32_t command;
        Bytes (*make)(uint8_t);
        uint32_t sdkSize;
    };
    for (const Case& c : {Case{kLongCfgCmdList16387, &devsim::ListRecord280, 728},
                          Case{kLongCfgCmdList16388, &devsim::ListRecord164, 612}}) {
        // Control counts carry over between the two cases on the same service, so each case waits
        // for counts above its starting ones.
        const size_t acks = svc.ControlCount(kLongCfgAckBatch);
        const size_t ends = svc.ControlCount(kLongCfgAckEnd);
        const int s = Start(c.command);
        Bytes rec;
        // Before any batch arrives, a read reports pending.
        EXPECT_EQ(Next(s, &rec, c.sdkSize), kLongCfgNextPending);
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 3, Records(c.make, 3, 10))));
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 2, Records(c.make, 2, 20))));
        ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, acks + 2, 5s));
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1000, 0)));
        ASSERT_TRUE(svc.WaitForControls(kLongCfgAckEnd, ends + 1, 5s));
        // Records come back in arrival order: seeds 10 to 12 from the first batch, then 20 and 21.
        // Only the 32 bytes after the size word are compared with the device record.
        for (uint8_t seed : {10, 11, 12, 20, 21}) {
            ASSERT_EQ(Next(s, &rec, c.sdkSize), kLongCfgNextRecord);
            uint32_t size = 0;
            std::memcpy(&size, rec.data(), 4);
            EXPECT_EQ(size, c.sdkSize);
            EXPECT_EQ(0, std::memcmp(&rec[4], &c.make(seed)[4], 32)) << int(seed);
        }
        // Once all five are read after the end, the read reports finished and the state is 0.
        EXPECT_EQ(Next(s, &rec, c.sdkSize), kLongCfgNextFinished);
        EXPECT_EQ(State(s), 0u);
        EXPECT_EQ(engine->CloseLongCfg(s), 0);
        // The close sends its own end message; the next case counts from there.
        EXPECT_TRUE(svc.WaitForControls(kLongCfgAckEnd, ends + 2, 5s));
    }
}

// Reads of another length cross record boundaries; more than is stored
// copies nothing.
TEST_F(LongCfg, ReadsAreAllOrNothingAcrossRecords)
{
    const int s = Start(kLongCfgCmdList16388);
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 2, Records(&devsim::ListRecord164, 2, 1))));
    ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, 1, 5s));
    // 1836 bytes asked while 1224 are stored: nothing is copied, so the first byte keeps 0x55 and
    // the status is pending.
    Bytes big(3 * 612, 0x55);
    uint32_t status = 0;
    ASSERT_EQ(engine->GetNextLongCfg(s, big.data(), uint32_t(big.size()), &status), 0);
    EXPECT_EQ(status, kLongCfgNextPending);
    EXPECT_EQ(big[0], 0x55);
    Bytes part;
    ASSERT_EQ(Next(s, &part, 700), kLongCfgNextRecord);   // the first record and 88 bytes of the second
    uint32_t size = 0;
    std::memcpy(&size, &part[612], 4);
    EXPECT_EQ(size, 612u);
    // 524 bytes finish the second record; the ring is then empty, so even a 1-byte read is
    // pending.
    ASSERT_EQ(Next(s, &part, 612 - 88), kLongCfgNextRecord);
    EXPECT_EQ(Next(s, &part, 1), kLongCfgNextPending);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

// 129 records announced: nothing stored, no acknowledgement, and the link
// still takes the next batch. A third record that fails conversion keeps the
// first two and still gets its acknowledgement.
TEST_F(LongCfg, OversizeBatchAndFailedConversion)
{
    // The first batch announces 129 records; per the test comment above, it is stored and
    // acknowledged not at all.
    const int s = Start(kLongCfgCmdList16387);
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 129, Records(&devsim::ListRecord280, 129))));
    Bytes bad = Records(&devsim::ListRecord280, 4, 40);
    bad[2 * 280 + 3] = 0x10;   // the third record's length word no longer says 280
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 4, bad)));
    // The only acknowledgement is the one for the four-record batch.
    ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, 1, 5s));
    Bytes rec;
    ASSERT_EQ(Next(s, &rec, 728), kLongCfgNextRecord);
    EXPECT_EQ(0, std::memcmp(&rec[4], &devsim::ListRecord280(40)[4], 32));
    ASSERT_EQ(Next(s, &rec, 728), kLongCfgNextRecord);
    EXPECT_EQ(0, std::memcmp(&rec[4], &devsim::ListRecord280(41)[4], 32));
    // Records 42 and 43 are both missing: storing stops at the record that fails conversion.
    EXPECT_EQ(Next(s, &rec, 728), kLongCfgNextPending);
    EXPECT_EQ(svc.ControlCount(kLongCfgAckBatch), 1u);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

// Answers that do not hold what they announce fail the list: state 1002,
// nothing stored, no acknowledgement.
TEST_F(LongCfg, MalformedListAnswersFailTheSession)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Announces 3 records but holds only 2.
    Bytes pastEnd = devsim::LongCfgMessage(1001, 3, Records(&devsim::ListRecord280, 2));
    Bytes countMissing = {0, 0, 0, 8, 0, 0, 0x03, 0xE9};   // 1001 without a count
    const Case cases[] = {{"count past the message", pastEnd},
                          {"count without room", countMissing},
                          {"status 1002", devsim::LongCfgMessage(1002, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int s = Start(kLongCfgCmdList16387);
        ASSERT_TRUE(svc.Send(c.bytes));
        // Polls the state, since a failed list sends no acknowledgement to wait for.
        ASSERT_TRUE(WaitUntil([&] { return State(s) == 1002u; }, 5s));
        Bytes rec;
        EXPECT_EQ(Next(s, &rec, 728), kLongCfgNextPending);
        EXPECT_EQ(engine->CloseLongCfg(s), 0);
    }
    // No acknowledgement was sent in any of the three cases.
    EXPECT_EQ(svc.ControlCount(kLongCfgAckBatch), 0u);
}

// A reader that stops: the receive thread waits for room and takes the
// rest once the reader frees it.
TEST_F(LongCfg, FullRingWaitsForTheReader)
{
    // Eleven batches make 1408 records; a twelfth would make 1536, past 1440, so the receive
    // thread waits and only 11 acknowledgements come.
    const int s = Start(kLongCfgCmdList16387);
    // 1440 caller records fit into the ring; twelve batches hold 1536.
    for (int batch = 0; batch < 12; ++batch)
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 128, Records(&devsim::ListRecord280, 128, uint8_t(batch)))));
    ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, 11, 10s));
    // The wait proves at least 11; this check proves the twelfth was not taken.
    EXPECT_EQ(svc.ControlCount(kLongCfgAckBatch), 11u);
    Bytes rec;
    int read = 0;
    // Reading 200 leaves 1208 stored; adding 128 gives 1336, within 1440, so the twelfth batch
    // fits and is acknowledged.
    for (; read < 200; ++read)
        ASSERT_EQ(Next(s, &rec, 728), kLongCfgNextRecord);
    ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, 12, 5s));
    while (Next(s, &rec, 728) == kLongCfgNextRecord)
        ++read;
    // 200 read before the twelfth acknowledgement plus the rest makes all 1536.
    EXPECT_EQ(read, 1536);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

// Closing while the receive thread waits for room returns at once, even
// with a retry period far longer than the test allows.
TEST_F(LongCfg, CloseWhileTheRingIsFullReturnsPromptly)
{
    // A retry period of 60000, so a close that waited out one retry would break the 5 s bound
    // below.
    SetLongCfgRingRetryPeriod(60000);
    const int s = Start(kLongCfgCmdList16387);
    for (int batch = 0; batch < 12; ++batch)
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 128, Records(&devsim::ListRecord280, 128))));
    ASSERT_TRUE(svc.WaitForControls(kLongCfgAckBatch, 11, 10s));
    // Waits until the service has sent everything, so the twelfth batch is out before the close
    // starts.
    ASSERT_TRUE(svc.WaitForSent(10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The waiting batch is never acknowledged, and the close still frees the link.
    EXPECT_EQ(svc.ControlCount(kLongCfgAckBatch), 11u);
    EXPECT_EQ(LinkCount(), 0);
}

// Status list: records to the data callback as type 2 or to the session
// callback as type 1; kind 25 reports 0 and keeps, kind 70 reports 2.
TEST_F(LongCfg, StatusListThroughEitherCallback)
{
    for (bool sessionCallback : {false, true}) {
        SCOPED_TRACE(sessionCallback ? "session callback" : "data callback");
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_events.clear();
        }
        int s = -1;
        // Start takes only a data callback, so the session-callback run opens its session here,
        // with the same link wait.
        if (sessionCallback) {
            const int links = svc.LinksOpened();
            engine->Init();
            ASSERT_EQ(engine->StartLongCfgWithSession(user, kLongCfgCmdStatusList, nullptr, 0, &OnSession, nullptr,
                                                      &s),
                      0);
            ASSERT_TRUE(svc.WaitForLinks(links + 1, 5s));
        } else {
            s = Start(kLongCfgCmdStatusList);
        }
        // Two 68-byte items seeded 3 and 4 under status 20; the word at offset 8 must read 3000
        // and 4000.
        Bytes items = devsim::StatusItem68(3);
        const Bytes second = devsim::StatusItem68(4);
        items.insert(items.end(), second.begin(), second.end());
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(20, 2, items)));
        // Notice 25 reports 0 and keeps the link, so notice 70 can still arrive and report 2.
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(25, 0)));
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(70, 0)));
        ASSERT_TRUE(WaitEvents(4));
        const auto e = Events();
        ASSERT_EQ(e.size(), 4u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(e[i].type, sessionCallback ? 1u : 2u);
            ASSERT_EQ(e[i].record.size(), 68u);
            uint32_t v = 0;
            std::memcpy(&v, &e[i].record[8], 4);
            EXPECT_EQ(v, uint32_t(3 + i) * 1000);
        }
        // Notices: the session callback carries them as its type, the data
        // callback as a type-0 value.
        EXPECT_EQ(sessionCallback ? e[2].type : e[2].value, 0u);
        EXPECT_EQ(sessionCallback ? e[3].type : e[3].value, 2u);
        if (sessionCallback) {
            EXPECT_TRUE(e[3].record.empty());
        }
        EXPECT_EQ(engine->CloseLongCfg(s), 0);
    }
}

TEST_F(LongCfg, StatusAndStreamListsRefuseCountsPastTheMessage)
{
    // 0x03C3C3C4 items of 68 bytes wrap a 32-bit total to 16 bytes.
    for (uint32_t count : {2u, 0x03C3C3C4u}) {
        // Count 2 with one item runs past the message; the huge count would pass a wrapped size
        // check. Both must end with a type-0 report of 3 and state 1002.
        SCOPED_TRACE(count);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_events.clear();
        }
        const int a = Start(kLongCfgCmdStatusList);
        ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(20, count, devsim::StatusItem68(1))));
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(Events()[0].type, 0u);
        EXPECT_EQ(Events()[0].value, 3u);
        EXPECT_EQ(State(a), 1002u);
        EXPECT_EQ(engine->CloseLongCfg(a), 0);
    }
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_events.clear();
    }
    // Five items announced with one present: a single type-0 report of 1002 and nothing else.
    const int b = Start(kLongCfgCmdStreamInfo);
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 5, devsim::StreamInfoItem72(1))));
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(Events()[0].type, 0u);
    EXPECT_EQ(Events()[0].value, 1002u);
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(engine->CloseLongCfg(b), 0);
}

TEST_F(LongCfg, StreamInfoListDeliversRecords)
{
    const int s = Start(kLongCfgCmdStreamInfo);
    Bytes items = devsim::StreamInfoItem72(7);
    const Bytes second = devsim::StreamInfoItem72(8);
    items.insert(items.end(), second.begin(), second.end());
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1001, 2, items)));
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(1000, 0)));
    ASSERT_TRUE(WaitEvents(3));
    const auto e = Events();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i].type, 2u);
        ASSERT_EQ(e[i].record.size(), 72u);
        // The record is copied into the SDK struct before its size, channel and id prefix are
        // checked.
        ZXR_STREAM_INFO info;
        std::memcpy(&info, e[i].record.data(), sizeof info);
        EXPECT_EQ(info.dwSize, 72u);
        EXPECT_EQ(info.dwChannel, uint32_t(7 + i));
        EXPECT_EQ(0, std::memcmp(info.byId, "stream-", 7));
    }
    EXPECT_EQ(e[2].type, 0u);
    EXPECT_EQ(e[2].value, 1000u);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

// An attach never takes over or ends a session that runs a link, whatever
// user id it names; the session goes on receiving.
TEST_F(LongCfg, FailedAttachKeepsALinkedSession)
{
    const int s = Start(kLongCfgCmdRaidScan);
    // Both the session's own user and another id must fail with 12; the pipe supplies a real open
    // descriptor, and both ends are closed after each try.
    for (int who : {user, user + 1}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        EXPECT_EQ(engine->AttachLongCfgLink(who, s, fds[0]), -1);
        EXPECT_EQ(LastError(), 12u);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // 702 maps to code 3 and keeps the link for this command, so state 3 and one link show that
    // the failed attaches left the session running.
    ASSERT_TRUE(svc.Send(devsim::LongCfgMessage(702, 0)));
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(State(s), 3u);
    EXPECT_EQ(LinkCount(), 1);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
}

TEST_F(LongCfg, LogoutClosesTheUsersSessions)
{
    // Two sessions of the same user; the logout must send two end messages, make both indexes
    // invalid and leave no link and no session.
    const int a = Start(kLongCfgCmdRaidScan);
    const int b = Start(kLongCfgCmdList16388);
    EXPECT_EQ(LinkCount(), 2);
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(svc.WaitForControls(kLongCfgAckEnd, 2, 5s));
    uint32_t state = 0;
    EXPECT_EQ(engine->GetLongCfgState(a, &state), -1);
    EXPECT_EQ(engine->GetLongCfgState(b, &state), -1);
    EXPECT_EQ(LinkCount(), 0);
    EXPECT_EQ(CLongCfgEngine::SessionCount(), 0u);
}

TEST_F(LongCfg, RefusedRequestFreesTheSlot)
{
    // The device refuses the request with status 13; the failed start must leave no session slot
    // and no link behind.
    svc.SetRequestStatus(13);
    engine->Init();
    int s = -1;
    EXPECT_EQ(engine->StartLongCfg(user, kLongCfgCmdRaidScan, nullptr, 0, &OnData, nullptr, &s), -1);
    EXPECT_NE(LastError(), 0u);
    EXPECT_EQ(CLongCfgEngine::SessionCount(), 0u);
    EXPECT_EQ(LinkCount(), 0);
}

TEST_F(LongCfg, EngineChecks)
{
    int s = -1;
    uint32_t value = 0;
    char buffer[16];
    // The process starts with the module unused.
    if (CLongCfgEngine::UseCount() == 0) {
        EXPECT_EQ(engine->StartLongCfg(user, kLongCfgCmdRaidScan, nullptr, 0, &OnData, nullptr, &s), -1);
        EXPECT_EQ(LastError(), 12u);
        EXPECT_EQ(engine->GetLongCfgState(0, &value), -1);
        EXPECT_EQ(LastError(), 12u);
    }
    engine->Init();
    // A null pointer for the session index fails with 17.
    EXPECT_EQ(engine->StartLongCfg(user, kLongCfgCmdRaidScan, nullptr, 0, &OnData, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    struct Row {
        int index;
        uint32_t error;
    };
    // -1 and 512 are out of range and give 17; 7 is in range but holds no session and gives 12,
    // for each of the four calls.
    for (const Row& r : {Row{-1, 17}, Row{512, 17}, Row{7, 12}}) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(engine->GetLongCfgState(r.index, &value), -1);
        EXPECT_EQ(LastError(), r.error);
        EXPECT_EQ(engine->GetNextLongCfg(r.index, buffer, sizeof buffer, &value), -1);
        EXPECT_EQ(LastError(), r.error);
        EXPECT_EQ(engine->CloseLongCfg(r.index), -1);
        EXPECT_EQ(LastError(), r.error);
        EXPECT_EQ(engine->AttachLongCfgLink(user, r.index, -1), -1);
        EXPECT_EQ(LastError(), r.error);
    }
    s = Start(kLongCfgCmdRaidScan);
    // A null state pointer, and a null read buffer, give 17 on a live session.
    EXPECT_EQ(engine->GetLongCfgState(s, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->GetNextLongCfg(s, nullptr, 4, &value), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->CloseLongCfg(s), 0);
    // A second close of the same index fails, since the first close freed it.
    EXPECT_EQ(engine->CloseLongCfg(s), -1);
}

} // namespace
