// The message-callback holder: which receiver gets a device message, and
// how exceptions reach the application.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "globalctrl/GlobalCtrl.h"
#include "messcallback/MessCallBack.h"
#include "testsupport.h"

using halvex::test::WaitUntil;

namespace {

// What the last message receiver saw.
struct Seen {
    // kind stays -1 when no receiver ran, which tells apart "nothing called" from any real kind.
    int kind = -1;
    int32_t command = 0;
    int32_t user = 0;
    std::string ip;
    uint16_t port = 0;
    void* pUser = nullptr;
    uint32_t length = 0;
    const ZXR_ALARMER_EX* ex = nullptr;
};
// A global, because the receivers of kinds 0 to 2 take no user pointer to reach test state.
Seen g_seen;

// Each receiver stores its kind number and only the arguments its signature carries, zeroing the
// rest.
ZAN_BOOL Cb0(int32_t c, char* ip, char*, uint32_t n)
{
    g_seen = {0, c, 0, ip, 0, nullptr, n, nullptr};
    return 1;
}
ZAN_BOOL Cb1(int32_t c, int32_t user, char*, uint32_t n)
{
    g_seen = {1, c, user, "", 0, nullptr, n, nullptr};
    return 1;
}
ZAN_BOOL Cb2(int32_t c, char* ip, char*, uint32_t n, uint16_t port)
{
    g_seen = {2, c, 0, ip, port, nullptr, n, nullptr};
    return 1;
}
ZAN_BOOL Cb3(int32_t c, char* ip, char*, uint32_t n, void* user)
{
    g_seen = {3, c, 0, ip, 0, user, n, nullptr};
    return 1;
}
ZAN_BOOL Cb4(int32_t c, ZXR_ALARMER_EX* ex, char*, uint32_t n, void* user)
{
    g_seen = {4, c, 0, "", 0, user, n, ex};
    return 1;
}

struct MessCallBackHolder : ::testing::Test {
    void SetUp() override
    {
        // Init makes the holder instance exist; TearDown checks it is gone after Fini.
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        holder = GetMsgCallBackInstance();
        ASSERT_NE(holder, nullptr);
        std::memset(&alarmer, 0, sizeof alarmer);
        // Command, user, IP and port each differ, so the check per kind shows which field reached
        // the receiver.
        alarmer.lCommand = 0x4000;
        alarmer.lUserID = 7;
        std::strcpy(alarmer.sDeviceIP, "10.1.2.3");
        alarmer.wLinkPort = 8000;
        g_seen = {};
    }
    void TearDown() override
    {
        // The poster is cleared before Fini so a later test does not post to this test's lambda.
        SetExceptionWindowPoster(nullptr);
        GetGlobalCtrl()->Fini();
        EXPECT_EQ(GetMsgCallBackInstance(), nullptr);
    }

    CMessCallBack* holder = nullptr;
    ZXR_ALARMER alarmer;
    // Seven characters plus the terminator fill the array; 7 is passed as the length.
    char data[8] = "payload";
};

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

} // namespace

// The last setter decides the receiver; each kind gets its own argument
// list; with no receiver nothing is called and the result is still 0.
TEST_F(MessCallBackHolder, MessageGoesToTheLastSetKind)
{
    int tag = 0;
    // With no receiver set the call still returns 0.
    EXPECT_EQ(holder->ProcessMessCallBack(&alarmer, data, 7), 0);
    EXPECT_EQ(g_seen.kind, -1);

    struct Case {
        std::function<void()> set;
        int kind;
    } cases[] = {
        {[&] { holder->SetMessCallBack(&Cb0); }, 0},
        {[&] { holder->SetMessCallBackUID(&Cb1); }, 1},
        {[&] { holder->SetMessCallBackPort(&Cb2); }, 2},
        {[&] { holder->SetMessCallBack3(&Cb3, &tag); }, 3},
        {[&] { holder->SetMessageCallBack(&Cb4, &tag); }, 4},
        {[&] { holder->SetMessCallBack(&Cb0); }, 0},   // earlier callbacks stay stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.set();
        g_seen = {};
        ASSERT_EQ(holder->ProcessMessCallBack(&alarmer, data, 7), 0);
        EXPECT_EQ(g_seen.kind, c.kind);
        EXPECT_EQ(g_seen.command, 0x4000);
        EXPECT_EQ(g_seen.length, 7u);
        switch (c.kind) {
        case 0: EXPECT_EQ(g_seen.ip, "10.1.2.3"); break;
        case 1: EXPECT_EQ(g_seen.user, 7); break;
        case 2: EXPECT_EQ(g_seen.port, 8000); break;
        case 3: EXPECT_EQ(g_seen.pUser, &tag); break;
        case 4:
            EXPECT_EQ(g_seen.ex, &alarmer.struAlarmerEx);
            EXPECT_EQ(g_seen.pUser, &tag);
            break;
        }
    }
    // A kind whose callback is null delivers nothing.
    holder->SetMessCallBackUID(nullptr);
    g_seen = {};
    EXPECT_EQ(holder->ProcessMessCallBack(&alarmer, data, 7), 0);
    EXPECT_EQ(g_seen.kind, -1);
}

TEST_F(MessCallBackHolder, NullRecordOrDataIsRefused)
{
    holder->SetMessCallBack(&Cb0);
    EXPECT_EQ(holder->ProcessMessCallBack(&alarmer, nullptr, 7), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    // A null record is refused the same way, and the receiver is not called.
    EXPECT_EQ(holder->ProcessMessCallBack(nullptr, data, 7), -1);
    EXPECT_EQ(g_seen.kind, -1);
    EXPECT_EQ(holder->ProcessRegMessCallBack(1, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
}

// Receivers no export sets answer -1 while unset.
TEST_F(MessCallBackHolder, UnsetDispatchersAnswerMinusOne)
{
    int record = 0;
    EXPECT_EQ(holder->ProcessRegMessCallBack(1, &record, &record), -1);
    EXPECT_EQ(holder->ProcessPushPreviewCallBack(1, 2, &record), -1);
    EXPECT_EQ(holder->ProcessPushPlaybackCallBack(1, 2, &record), -1);
    EXPECT_EQ(holder->ProcessPushVoiceCallBack(1, 2, 3, 4), -1);
    EXPECT_EQ(holder->ProcessPictureViewCallBack(&record), -1);
    EXPECT_EQ(holder->ProcessAlarmSetupResponse(1, 2), -1);

    // Static so the captureless lambda, converted to a plain function pointer, can reach it.
    static std::atomic<int> got{0};
    holder->SetAlarmSetupResponseCallBack([](int32_t u, int32_t h, void* p) { got = u * 100 + h + (p ? 1000 : 0); },
                                          &record);
    EXPECT_EQ(holder->ProcessAlarmSetupResponse(3, 4), 0);
    // u 3, h 4 and a non-null p give 3*100 + 4 + 1000 = 1304.
    EXPECT_EQ(got.load(), 1304);
}

// Exceptions run the callback on a pool thread, never on the reporting
// thread; with a window and a poster only the window message goes out.
TEST_F(MessCallBackHolder, ExceptionsByPoolOrWindow)
{
    struct Record {
        std::mutex mu;
        std::vector<std::tuple<uint32_t, int32_t, int32_t>> calls;
        std::thread::id thread;
    };
    // Static for the same reason: cb has no captures so it can be passed as a function pointer.
    static Record rec;
    rec.calls.clear();
    auto cb = [](uint32_t type, int32_t handle, int32_t value, void* user) {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.calls.emplace_back(type, handle, value);
        rec.thread = std::this_thread::get_id();
        EXPECT_EQ(user, &rec);
    };
    // The holder's own sender with no callback set returns 0 and calls nothing.
    EXPECT_EQ(holder->SendExceptionMessage(0x8000, 1, 2), 0);   // nobody listens: nothing

    // Message id 0x400 with a null window takes the pool path.
    holder->SetExceptionCallBack(0x400, nullptr, cb, &rec);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(SendExceptionMessage(0x8000, i, i + 1), 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(rec.mu);
        return rec.calls.size() == 30;
    }));
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        // The last call ran on a thread other than the test's.
        EXPECT_NE(rec.thread, std::this_thread::get_id());
        for (auto& [type, handle, value] : rec.calls) {
            EXPECT_EQ(type, 0x8000u);
            // value equal to handle + 1 shows each call kept its own arguments paired.
            EXPECT_EQ(value, handle + 1);
        }
    }

    static std::vector<std::tuple<void*, uint32_t, uint32_t, int32_t>> posted;
    posted.clear();
    SetExceptionWindowPoster([](void* w, uint32_t id, uint32_t type, int32_t value) {
        posted.emplace_back(w, id, type, value);
    });
    int window = 0;
    // With a window and a poster set, the exception goes out as a window message carrying id, type
    // and value, but not the handle.
    holder->SetExceptionCallBack(0x401, &window, cb, &rec);
    ASSERT_EQ(SendExceptionMessage(0x8017, 5, 6), 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::make_tuple(static_cast<void*>(&window), 0x401u, 0x8017u, 6));
    // Message id and window alone, by the other setter.
    holder->SetDVRMessage(0x402, &window);
    ASSERT_EQ(SendExceptionMessage(0x8000, 5, 9), 0);
    ASSERT_EQ(posted.size(), 2u);
    // The second setter replaces the message id with 0x402.
    EXPECT_EQ(std::get<1>(posted[1]), 0x402u);
    std::lock_guard<std::mutex> lock(rec.mu);
    // Still 30: neither posted exception ran the callback.
    EXPECT_EQ(rec.calls.size(), 30u);
}
