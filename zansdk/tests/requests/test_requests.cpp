// The request modules against the simulated device: each request's command
// and body as the device received them, the statuses that end a link and
// those that do not, failed and silent links, short status frames, a
// refused user that logs on again, and the logout that closes the sessions.
#include "request_fixture.h"

#include <ctime>
#include <string>

#include "fastconfig/FastConfigEngine.h"
#include "networkflow/NetworkFlowEngine.h"
#include "backup/BackupEngine.h"
#include "emailtest/EmailTestEngine.h"
#include "expand/ExpandEngine.h"

namespace {

using namespace reqtest;

// Reads four bytes as a big-endian number, the order the checks expect in what the device
// received; bytes 00 00 01 00 give 256.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Writes v in the host's own byte order at offset at, as the records given to the library hold it;
// there is no bounds check, so at plus 4 must not pass the record's size.
void PutU32(std::vector<uint8_t>& r, size_t at, uint32_t v)
{
    std::memcpy(r.data() + at, &v, 4);
}

// Seconds since 1970 of a local time, as the device reads it.
uint32_t LocalSeconds(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // With -1, mktime decides from the local zone rules whether daylight saving applies, so the
    // expected seconds match this machine's reading of the same local time.
    t.tm_isdst = -1;
    // A failure of mktime, -1, would come out here as 0xFFFFFFFF.
    return uint32_t(std::mktime(&t));
}

// Lays out six host-order 32-bit words, year through second, 24 bytes in all; in the type-1 record
// the two times sit at 4 + 100 and 4 + 124, exactly one block apart.
void PutTime(std::vector<uint8_t>& r, size_t at, int y, int mo, int d, int h, int mi, int s)
{
    const uint32_t v[6] = {uint32_t(y), uint32_t(mo), uint32_t(d), uint32_t(h), uint32_t(mi), uint32_t(s)};
    std::memcpy(r.data() + at, v, sizeof v);
}

// Has the simulated device answer the five backup commands and those of the mail test, expand,
// fast configuration and network flow; the fixture's SetUp reads this list.
class Requests : public RequestLinks {
protected:
    std::vector<uint32_t> Commands() const override
    {
        return {devsim::kCmdBackupType1, devsim::kCmdBackupType2, devsim::kCmdBackupType3,
                devsim::kCmdBackupType4, devsim::kCmdBackupType5, devsim::kCmdEmailTest,
                devsim::kCmdExpand, devsim::kCmdFastConfig, devsim::kCmdNetworkFlow};
    }
    // The engine takes the logged-in user's handle as the first 4 bytes, host order, with the
    // record after it; a failed start returns -1 so the caller can read LastError.
    int StartBackup(int type, const std::vector<uint8_t>& record)
    {
        std::vector<uint8_t> request(4 + record.size());
        std::memcpy(request.data(), &user, 4);
        std::memcpy(request.data() + 4, record.data(), record.size());
        CBackupEngine* engine = GetBackupEngine();
        engine->Init();
        int handle = -1;
        if (engine->StartBackup(request.data(), 0, type, &handle) != 0)
            return -1;
        return handle;
    }
    // The lookup is itself an expectation, so a handle the engine no longer knows fails the test
    // and also yields -1.
    int BackupState(int handle)
    {
        int status = -1;
        EXPECT_EQ(GetBackupEngine()->GetBackupState(handle, &status), 0);
        return status;
    }
};

// Every backup type: its command and the body the device received, byte
// checks on what each conversion writes.
TEST_F(Requests, BackupRequestsOfTheFiveTypes)
{
    // One backup type: its device command, the size of the record it is built from, the body size
    // the device must receive, and functions that fill the record and check the body.
    struct Row {
        int type;
        uint32_t command;
        size_t recordSize;
        size_t bodySize;
        void (*fill)(std::vector<uint8_t>&);
        void (*check)(const std::vector<uint8_t>&);
    };
    const Row rows[] = {
        {1, devsim::kCmdBackupType1, 3798, 1672,
         [](std::vector<uint8_t>& r) {
             PutU32(r, 0, 7);
             // A 40-character name goes as its first 32 characters.
             std::memcpy(r.data() + 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", 40);
             PutTime(r, 4 + 100, 2024, 3, 1, 8, 30, 0);
             PutTime(r, 4 + 124, 2024, 3, 1, 9, 0, 15);
             PutU32(r, 4 + 148, 0x01020304);
             std::memcpy(r.data() + 4 + 152, "text", 4);
             r[4 + 184] = 9;
             // Record offset 4 + 3760 comes out at body offset 1604, and the two bytes after its
             // 32-byte field at 1636 and 1637.
             std::memcpy(r.data() + 4 + 3760, "TAIL-32", 7);
             r[4 + 3760 + 32] = 0xA1;
             r[4 + 3760 + 33] = 0xA2;
         },
         [](const std::vector<uint8_t>& b) {
             // The first word and both times come back big-endian; each six-word time block
             // becomes a single 4-byte count of seconds, so later fields move up.
             EXPECT_EQ(Be32(b.data()), 7u);
             EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 36), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
             EXPECT_EQ(Be32(b.data() + 36), LocalSeconds(2024, 3, 1, 8, 30, 0));
             EXPECT_EQ(Be32(b.data() + 40), LocalSeconds(2024, 3, 1, 9, 0, 15));
             EXPECT_EQ(Be32(b.data() + 44), 0x01020304u);
             EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 52), "text");
             // Record byte 4 + 184 lands at body byte 80.
             EXPECT_EQ(b[80], 9);
             EXPECT_EQ(std::string(b.begin() + 1604, b.begin() + 1611), "TAIL-32");
             EXPECT_EQ(b[1636], 0xA1);
             EXPECT_EQ(b[1637], 0xA2);
         }},
        {2, devsim::kCmdBackupType2, 87, 124,
         [](std::vector<uint8_t>& r) {
             // Thirteen words, 100 to 112, at the same offsets in record and body.
             for (uint32_t i = 0; i < 13; ++i)
                 PutU32(r, 4 * i, 100 + i);
             std::memcpy(r.data() + 52, "thirty-two", 10);
             r[84] = 1;
             r[85] = 2;
             r[86] = 3;
         },
         [](const std::vector<uint8_t>& b) {
             for (uint32_t i = 0; i < 13; ++i)
                 EXPECT_EQ(Be32(b.data() + 4 * i), 100 + i);
             EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 62), "thirty-two");
             // The three bytes at 84 to 86 come out as 1, 0, 2, 3: a zero byte follows the first
             // one.
             EXPECT_EQ(std::vector<uint8_t>(b.begin() + 84, b.begin() + 88), (std::vector<uint8_t>{1, 0, 2, 3}));
         }},
        {3, devsim::kCmdBackupType3, 8242, 7276,
         [](std::vector<uint8_t>& r) {
             // The first word, 0xDEAD here, is not carried: the check finds the body size, 7276,
             // in its place.
             PutU32(r, 0, 0xDEAD);
             PutU32(r, 4, 42);
             // Record offset 8208 comes out at 7208, 1000 bytes earlier; of the bytes at 8240 and
             // 8241 only the second is carried, the first reads 0.
             std::memcpy(r.data() + 8208, "disk", 4);
             r[8240] = 0x55;
             r[8241] = 0x66;
         },
         [](const std::vector<uint8_t>& b) {
             EXPECT_EQ(Be32(b.data()), 7276u);
             EXPECT_EQ(Be32(b.data() + 4), 42u);
             EXPECT_EQ(std::string(b.begin() + 7208, b.begin() + 7212), "disk");
             EXPECT_EQ(b[7240], 0);
             EXPECT_EQ(b[7241], 0x66);
         }},
        {4, devsim::kCmdBackupType4, 164, 364,
         [](std::vector<uint8_t>& r) {
             // Type 4 keeps every checked offset of the record in the body, 84 + 44 through 84 +
             // 52 included.
             PutU32(r, 0, 3);
             PutU32(r, 4, 11);
             PutU32(r, 84 + 44, 22);
             r[84 + 48] = 7;
             // The 16-bit value goes in host order and must come out big-endian, 0x12 then 0x34.
             const uint16_t v = 0x1234;
             std::memcpy(r.data() + 84 + 50, &v, 2);
             PutU32(r, 84 + 52, 0xCAFE);
         },
         [](const std::vector<uint8_t>& b) {
             EXPECT_EQ(Be32(b.data()), 3u);
             EXPECT_EQ(Be32(b.data() + 4), 11u);
             EXPECT_EQ(Be32(b.data() + 84 + 44), 22u);
             EXPECT_EQ(b[84 + 48], 7);
             EXPECT_EQ(b[84 + 50], 0x12);
             EXPECT_EQ(b[84 + 51], 0x34);
             EXPECT_EQ(Be32(b.data() + 84 + 52), 0xCAFEu);
         }},
        {5, devsim::kCmdBackupType5, 166, 196,
         [](std::vector<uint8_t>& r) {
             // The first word stays zero in the record; the check finds the body size, 196, there
             // instead.
             std::memcpy(r.data() + 4, "name", 4);
             std::memcpy(r.data() + 36, "path/on/device", 14);
             r[164] = 4;
             r[165] = 5;
         },
         [](const std::vector<uint8_t>& b) {
             EXPECT_EQ(Be32(b.data()), 196u);
             EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), "name");
             EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 50), "path/on/device");
             EXPECT_EQ(b[164], 4);
             EXPECT_EQ(b[165], 5);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        std::vector<uint8_t> record(row.recordSize, 0);
        row.fill(record);
        // The channel count runs across the whole test, so the wait is for one more than before
        // this row's start.
        const int opened = service->ChannelsOpened();
        const int handle = StartBackup(row.type, record);
        ASSERT_GE(handle, 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        const auto requests = RequestsOf(row.command);
        // One request per row shows each start sends once; waiting for the close before the next
        // row keeps rows apart.
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].payload.size(), row.bodySize);
        row.check(requests[0].payload);
        // With no status frame sent yet, the state is expected to be 0.
        EXPECT_EQ(BackupState(handle), 0);
        EXPECT_EQ(GetBackupEngine()->StopBackup(handle), 0);
        EXPECT_TRUE(service->WaitForClosed(5s));
    }
    // An unknown type starts nothing.
    EXPECT_EQ(StartBackup(6, std::vector<uint8_t>(200, 0)), -1);
    // The unknown type is refused with a parameter error, and a session count of 0 also shows that
    // every stop above released its session.
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(CBackupEngine::SessionCount(), 0u);
}

// End statuses end the link, others only update the status; a status
// frame shorter than 8 bytes and a silent device fail the link (400, 0x8014).
TEST_F(Requests, BackupStatusesAndFailures)
{
    // 87 bytes, the type-2 record size of the previous test.
    const std::vector<uint8_t> record(87, 0);
    struct Row {
        std::vector<std::vector<uint8_t>> frames;
        int state;
        bool ends;
        int exceptions;
    };
    // 99 then 601 leaves state 601 with the link open; 101, 600 and 100 each end it; the
    // seven-byte frame and silence both fail it with state 400 and one exception.
    const Row rows[] = {
        {{devsim::StatusFrame(99), devsim::StatusFrame(601)}, 601, false, 0},
        {{devsim::StatusFrame(101)}, 101, true, 0},
        {{devsim::StatusFrame(600)}, 600, true, 0},
        {{devsim::StatusFrame(100)}, 100, true, 0},
        {{{0, 0, 0, 7, 0, 0, 0}}, 400, true, 1},   // short frame
        {{}, 400, true, 1},                        // silence past six time-outs
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        exceptions.Clear();
        // At 40 ms and six tolerated time-outs a silent link fails after about 240 ms, well inside
        // the 5 s waits; the other rows keep 400 ms.
        SetRequestLinkRecvTimeout(row.frames.empty() ? kSilentTimeoutMs : kRecvTimeoutMs);
        const int opened = service->ChannelsOpened();
        const int handle = StartBackup(2, record);
        ASSERT_GE(handle, 0) << LastError();
        ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
        for (auto& f : row.frames)
            ASSERT_TRUE(service->SendRaw(f));
        // Polled, since the state changes only after SendRaw has returned.
        ASSERT_TRUE(WaitUntil([&] { return BackupState(handle) == row.state; }, 5s)) << BackupState(handle);
        if (row.ends) {
            EXPECT_TRUE(service->WaitForClosed(5s));
        } else {
            // A later end status shows every earlier frame was handled.
            ASSERT_TRUE(service->SendStatus(500));
            ASSERT_TRUE(WaitUntil([&] { return BackupState(handle) == 500; }, 5s));
            EXPECT_TRUE(service->WaitForClosed(5s));
        }
        // Exceptions reach the application on the message threads.
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_BACKUP) == row.exceptions; }, 5s));
        // The first stop frees the handle, so the second finds nothing and returns -1.
        EXPECT_EQ(GetBackupEngine()->StopBackup(handle), 0);
        EXPECT_EQ(GetBackupEngine()->StopBackup(handle), -1);
    }
}

// A refused user (30) logs on again and the request goes out on a new link.
TEST_F(Requests, BackupAfterRelogon)
{
    // The device answers the first type-2 request with status 30.
    device.Script(devsim::kCmdBackupType2, devsim::Action::Status(30));
    const int handle = StartBackup(2, std::vector<uint8_t>(87, 0));
    ASSERT_GE(handle, 0) << LastError();
    // The requests are read as soon as the start returns, so both the refused request and the one
    // after the new log-on must have reached the device by then.
    const auto requests = RequestsOf(devsim::kCmdBackupType2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
    EXPECT_EQ(service->OpenChannels(), 1);
    EXPECT_EQ(GetBackupEngine()->StopBackup(handle), 0);
}

// The mail test ends on 100 and 500, not on a status of 400; a dropped link
// reports 0x8013 with status 400.
TEST_F(Requests, EmailTest)
{
    CEmailTestEngine* engine = GetEmailTestEngine();
    engine->Init();
    int handle = -1;
    // A null handle pointer is refused with a parameter error, and no link is opened, as the later
    // count of 1 shows.
    EXPECT_EQ(engine->StartEmailTest(user, nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    ASSERT_EQ(engine->StartEmailTest(user, &handle), 0) << LastError();
    ASSERT_TRUE(service->WaitForChannels(1, 5s));
    const auto requests = RequestsOf(devsim::kCmdEmailTest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].payload.empty());
    auto state = [&] {
        int s = -1;
        engine->GetEmailTestState(handle, &s);
        return s;
    };
    // Reaching state 7 shows the 400 before it was handled without ending the link, which the
    // single open channel confirms.
    ASSERT_TRUE(service->SendStatus(400));
    ASSERT_TRUE(service->SendStatus(7));
    ASSERT_TRUE(WaitUntil([&] { return state() == 7; }, 5s));
    EXPECT_EQ(service->OpenChannels(), 1);
    ASSERT_TRUE(service->SendStatus(500));
    EXPECT_TRUE(service->WaitForClosed(5s));
    EXPECT_EQ(state(), 500);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_EMAILTEST), 0);
    EXPECT_EQ(engine->StopEmailTest(handle), 0);

    engine->Init();   // every stop gives back one use of the engine
    ASSERT_EQ(engine->StartEmailTest(user, &handle), 0) << LastError();
    // Channels are counted across the test, so the second link makes 2.
    ASSERT_TRUE(service->WaitForChannels(2, 5s));
    // Dropping the link makes the library report one mail-test exception and set state 400.
    service->DropChannels();
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_EMAILTEST) == 1; }, 5s));
    EXPECT_EQ(state(), 400);
    EXPECT_EQ(engine->StopEmailTest(handle), 0);
}

// Expand sends its value and never ends on a status; fast configuration
// sends its text cut to 16 bytes, and a status of 450 gives error 33 while
// the link stays.
TEST_F(Requests, ExpandAndFastConfig)
{
    CExpandEngine* expand = GetExpandEngine();
    expand->Init();
    // The value goes out big-endian: 0x0A0B0C0D as bytes 0A 0B 0C 0D.
    const ExpandRequest er{user, 0x0A0B0C0D};
    int handle = -1;
    ASSERT_EQ(expand->StartExpand(&er, 0, &handle), 0) << LastError();
    ASSERT_TRUE(service->WaitForChannels(1, 5s));
    EXPECT_EQ(RequestsOf(devsim::kCmdExpand).at(0).payload, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    // 100 and 500 end backup and mail-test links but not this one; state 1 with one channel still
    // open shows all three were taken as plain statuses.
    for (uint32_t s : {100u, 500u, 1u})
        ASSERT_TRUE(service->SendStatus(s));
    ASSERT_TRUE(WaitUntil([&] {
        int s = -1;
        expand->GetExpandState(handle, &s);
        return s == 1;
    }, 5s));
    EXPECT_EQ(service->OpenChannels(), 1);
    EXPECT_EQ(expand->StopExpand(handle), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));

    EXPECT_EQ(expand->StopExpand(handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));   // the engine's last use went with the stop

    CFastConfigEngine* fast = GetFastConfigEngine();
    fast->Init();
    FastConfigRequest fr{user, {}};
    std::memcpy(fr.text, "0123456789abcdef", 16);   // no terminating zero
    ASSERT_EQ(fast->StartFastConfig(&fr, 0, &handle), 0) << LastError();
    ASSERT_TRUE(service->WaitForChannels(2, 5s));
    const auto body = RequestsOf(devsim::kCmdFastConfig).at(0).payload;
    // All 16 bytes arrive even though no terminating zero follows them.
    EXPECT_EQ(std::string(body.begin(), body.end()), "0123456789abcdef");
    ASSERT_TRUE(service->SendStatus(450));
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return fast->GetFastConfigState(handle, &status) == 0 && status == 450; }, 5s));
    // Status 450 sets the last error to 33 while the link stays open.
    EXPECT_EQ(LastError(), 33u);
    ASSERT_TRUE(service->SendStatus(2));
    ASSERT_TRUE(WaitUntil([&] { return fast->GetFastConfigState(handle, &status) == 0 && status == 2; }, 5s));
    // The next ordinary status puts the last error back to 0.
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(service->OpenChannels(), 1);
    EXPECT_EQ(fast->StopFastConfig(handle), 0);
    // After the stop the handle is unknown, and the lookup fails with an order error.
    EXPECT_EQ(fast->GetFastConfigState(handle, &status), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
}

// Gathers the three words of each network-flow callback under a lock, as the test polls Size while
// callbacks may still arrive.
struct FlowResults {
    std::mutex mu;
    std::vector<std::vector<uint32_t>> got;
    static void Callback(int, const uint32_t result[3], void* user)
    {
        auto* self = static_cast<FlowResults*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->got.push_back({result[0], result[1], result[2]});
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

// Network flow: a start without callback is refused; every frame reaches
// the callback; a frame too short for its three words fails the link once
// with 0x8018 and nothing more is read from it.
TEST_F(Requests, NetworkFlow)
{
    CNetworkFlowEngine* engine = GetNetworkFlowEngine();
    engine->Init();
    FlowResults results;
    // The callback member starts null, so the first start is refused.
    NetworkFlowRequest request{0, 1000, 2000, 0, 0, nullptr, user, &results};
    int handle = -1;
    EXPECT_EQ(engine->StartNetworkFlow(&request, &handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    request.callback = &FlowResults::Callback;
    ASSERT_EQ(engine->StartNetworkFlow(&request, &handle), 0) << LastError();
    ASSERT_TRUE(service->WaitForChannels(1, 5s));
    const auto body = RequestsOf(devsim::kCmdNetworkFlow).at(0).payload;
    // The 20-byte body starts with its own size, then 1000, 2000 and 0, all big-endian.
    ASSERT_EQ(body.size(), 20u);
    EXPECT_EQ(Be32(body.data()), 20u);
    EXPECT_EQ(Be32(body.data() + 4), 1000u);
    EXPECT_EQ(Be32(body.data() + 8), 2000u);
    EXPECT_EQ(Be32(body.data() + 12), 0u);

    // With 4 and 5 extra bytes, the first words delivered, 12 and 13, are the 8-byte status frame
    // plus those bytes; the third is the first four extra bytes big-endian, so 00 00 01 00 gives
    // 256 and 0xFF is not read.
    ASSERT_TRUE(service->SendStatus(5, {0, 0, 0, 9}));
    ASSERT_TRUE(service->SendStatus(6, {0, 0, 1, 0, 0xFF}));
    ASSERT_TRUE(WaitUntil([&] { return results.Size() == 2; }, 5s));
    EXPECT_EQ(results.got[0], (std::vector<uint32_t>{12, 5, 9}));
    EXPECT_EQ(results.got[1], (std::vector<uint32_t>{13, 6, 256}));

    ASSERT_TRUE(service->SendStatus(7));   // 8 bytes: too short
    ASSERT_TRUE(service->SendStatus(8, {0, 0, 0, 1}));
    // Exactly one network-flow exception is expected, from the short frame.
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_NETWORKFLOW) == 1; }, 5s));
    // Receiving ended, so a frame after it is never delivered; the positive
    // control is the exception above, raised on the frame before it.
    EXPECT_EQ(results.Size(), 2u);
    EXPECT_EQ(engine->StopNetworkFlow(handle), 0);
    EXPECT_TRUE(service->WaitForClosed(5s));
    // Stopping the already failed link raises no further exception.
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_NETWORKFLOW), 1);
}

// A logout closes the user's sessions of every request module through the
// close callbacks registered at load.
TEST_F(Requests, LogoutClosesTheSessions)
{
    // A backup and an expand session of the same user, two links in all.
    int backup = StartBackup(2, std::vector<uint8_t>(87, 0));
    ASSERT_GE(backup, 0);
    CExpandEngine* expand = GetExpandEngine();
    expand->Init();
    const ExpandRequest er{user, 1};
    int handle = -1;
    ASSERT_EQ(expand->StartExpand(&er, 0, &handle), 0);
    ASSERT_TRUE(service->WaitForChannels(2, 5s));
    // The logout alone, with no stop call, must close both links.
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(service->WaitForClosed(5s));
    int status = 0;
    // Both handles are unknown afterwards, and both engines hold no session.
    EXPECT_EQ(GetBackupEngine()->GetBackupState(backup, &status), -1);
    EXPECT_EQ(expand->GetExpandState(handle, &status), -1);
    EXPECT_EQ(CBackupEngine::SessionCount() + CExpandEngine::SessionCount(), 0u);
    // Closing at logout raises no backup exception.
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_BACKUP), 0);
}

} // namespace
