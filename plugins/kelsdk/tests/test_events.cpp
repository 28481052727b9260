// Alarm states, broken links and LAN search through the plug-in.
#include "plugin_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <thread>
#include <map>

using namespace kelsdk_test;
using halvex::test::WaitUntil;

namespace {

struct AlarmLog {
    struct Entry {
        int login, alarmClass;
        Bytes states;
    };
    std::mutex lock;
    std::vector<Entry> entries;

    static void Callback(int login, int alarmClass, uint8_t* states, int length, void* user)
    {
        auto* self = static_cast<AlarmLog*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->entries.push_back({login, alarmClass, Bytes(states, states + length)});
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return entries.size();
    }
    Entry Last()
    {
        std::lock_guard<std::mutex> g(lock);
        return entries.back();
    }
};

Bytes States(std::initializer_list<int> on)
{
    Bytes b(32, 0);
    for (int ch : on)
        b[size_t(ch)] = 1;
    return b;
}

} // namespace

TEST_F(KelsdkPlugin, AlarmsBecomeClassStatesPerLogin)
{
    auto device = StartDevice();
    AlarmLog log;
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&AlarmLog::Callback), &log);
    const int login = Login(*device);
    ASSERT_GT(login, 0);

    struct Step {
        int channel, type;
        uint8_t state;
        int alarmClass; // -1: ignored
        Bytes states;
    };
    const Step steps[] = {
        {0, 1, 1, 0, States({0})},
        {5, 2, 1, 0, States({0, 5})}, // accumulates in one 32-byte copy
        {3, 3, 1, -1, {}},            // type 3: nothing
        {40, 1, 1, -1, {}},           // outside the state arrays
        {-1, 1, 1, -1, {}},
        {2, 4, 1, 1, States({2})},
        {7, 6, 1, 2, States({7})},
        {31, 5, 1, 3, States({31})},
        {9, 7, 1, -1, {}},
        {0, 1, 0, 0, States({5})},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "channel " << s.channel << " type " << s.type);
        const size_t before = log.Count();
        device->RaiseAlarm(s.channel, s.type, s.state);
        if (s.alarmClass < 0) {
            // A following accepted alarm shows the ignored one produced nothing.
            device->RaiseAlarm(30, 4, 0);
            ASSERT_TRUE(WaitUntil([&] { return log.Count() > before; }));
            EXPECT_EQ(log.Count(), before + 1);
            EXPECT_EQ(log.Last().alarmClass, 1);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return log.Count() > before; }));
        const auto e = log.Last();
        EXPECT_EQ(e.login, login);
        EXPECT_EQ(e.alarmClass, s.alarmClass);
        EXPECT_EQ(e.states, s.states);
    }

    // Kinds 1, 2 and 4 change nothing; null clears.
    for (int kind : {1, 2, 4})
        plugin.Orvo_SetMessageCallback(kind, nullptr, nullptr);
    size_t before = log.Count();
    device->RaiseAlarm(1, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() > before; }));
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr);
    AlarmLog second;
    const int other = Login(*device); // its alarms show delivery goes on
    ASSERT_GT(other, 0);
    before = log.Count();
    device->RaiseAlarm(2, 1, 1);
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&AlarmLog::Callback), &second);
    device->RaiseAlarm(4, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return second.Count() >= 2; }));
    EXPECT_EQ(log.Count(), before);

    // Logout clears the login's states.
    ASSERT_TRUE(plugin.Orvo_Logout(login));
    const size_t n = second.Count();
    device->RaiseAlarm(6, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return second.Count() > n; }));
    const auto e = second.Last();
    EXPECT_EQ(e.login, other);
    // Channel 2 was raised while no callback was set: whether it was kept
    // depends on when the library handed it over, so it is not checked.
    Bytes states = e.states;
    states[2] = 0;
    EXPECT_EQ(states, States({4, 6}));
}

TEST_F(KelsdkPlugin, BrokenLinkCallsTheExceptionCallbackOnce)
{
    auto device = StartDevice();
    struct Lost {
        std::mutex lock;
        std::vector<std::array<int, 3>> calls;
    } lost;
    auto cb = [](int login, int a, int b, void* user) {
        auto* l = static_cast<Lost*>(user);
        std::lock_guard<std::mutex> g(l->lock);
        l->calls.push_back({login, a, b});
    };
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(+cb), &lost);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    Collected live;
    const int real = plugin.Orvo_StartRealPlay(login, 0, 0, 0, &Collected::Data, &live);
    ASSERT_GT(real, 0);
    ASSERT_TRUE(WaitUntil([&] { return live.calls > 0; }));
    device->DropLinks();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lost.lock);
        return !lost.calls.empty();
    }));
    // A second login on the same device is still alive and serves as the
    // positive control that a second report would have arrived by now.
    const int again = Login(*device);
    ASSERT_GT(again, 0);
    PTZ_CTRL_PARAM p{};
    EXPECT_TRUE(plugin.Orvo_SendPtzCtrl(again, 0, 0, &p, nullptr, 0, false));
    {
        std::lock_guard<std::mutex> g(lost.lock);
        ASSERT_EQ(lost.calls.size(), 1u);
        EXPECT_EQ(lost.calls[0][0], login);
        EXPECT_EQ(lost.calls[0][1], 1); // link lost
    }
    EXPECT_TRUE(plugin.Orvo_StopRealPlay(real, 0, 0));
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login, 0, 0, &p, nullptr, 0, false));
}

TEST_F(KelsdkPlugin, StalledDeviceIsNoticedByTheKeepAlive)
{
    auto device = StartDevice();
    std::atomic<int> lost{0};
    auto cb = [](int, int, int, void* user) { ++*static_cast<std::atomic<int>*>(user); };
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(+cb), &lost);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    device->SetStall(true);
    ASSERT_TRUE(WaitUntil([&] { return lost == 1; }, std::chrono::seconds(8)));
}

// A device that stops reading while large records go out on its login link
// and yet keeps pushing alarms: every call returns within its bounds, and
// the login, which can send no more, is reported lost once through the
// plug-in's exception callback although bytes keep arriving.
TEST_F(KelsdkPlugin, DeviceThatStopsReadingIsReportedLostAndItsCallsReturn)
{
    using Clock = std::chrono::steady_clock;
    devsim::quor::Config config;
    config.decoder = true;
    auto device = StartDevice(config);
    std::atomic<int> lost{0};
    auto cb = [](int, int code, int, void* user) {
        if (code == 1)
            ++*static_cast<std::atomic<int>*>(user);
    };
    plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(+cb), &lost);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    Bytes tours(214660, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 5, 2, tours.data(), 0, 0, true));
    std::atomic<bool> pushing{true};
    auto pusher = std::async(std::launch::async, [&] {
        while (pushing) {
            device->RaiseAlarm(0, 1, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = false; }
    } stopPushing{pushing};
    device->PauseReading(true);
    // Writers enough to fill the buffers between the library and the device
    // many times over; each stops at its first failure.
    constexpr int kWriters = 64;
    std::atomic<int64_t> longestMs{0};
    std::vector<std::future<void>> writers;
    ReadingResumed resumed{device};
    const auto start = Clock::now();
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 8; ++i) {
                const auto t0 = Clock::now();
                const bool ok = plugin.Orvo_SetDevConfig(login, 5, 2, tours.data(), 0, true);
                const int64_t ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
                for (int64_t seen = longestMs; ms > seen && !longestMs.compare_exchange_weak(seen, ms);) {
                }
                if (!ok)
                    return;
            }
        }));
    // A write waits at most a bound for the link and for room, then two
    // seconds for the device's answer.
    const auto callBound = 2 * kSendBound + std::chrono::seconds(2);
    for (auto& w : writers)
        ASSERT_TRUE(w.wait_until(start + 2 * callBound) == std::future_status::ready)
            << "a write to a device that stopped reading never returned";
    EXPECT_LT(longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(callBound + std::chrono::seconds(2)).count());
    ASSERT_TRUE(WaitUntil([&] { return lost == 1; }, std::chrono::seconds(20))) << "the login was never reported lost";
    // Calls on the lost login fail at once; its receive side, the only one
    // that reports, has ended.
    PTZ_CTRL_PARAM p{};
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login, 0, 0, &p, nullptr, 0, false));
    EXPECT_EQ(lost, 1);
}

TEST_F(KelsdkPlugin, LanSearchListsEveryDeviceOfTheFamily)
{
    devsim::quor::Config a, b, c;
    a.deviceType = 1;
    a.mac = "02:00:00:00:00:0a";
    b.deviceType = 5;
    b.mac = "02:00:00:00:00:0b";
    c.deviceType = 9; // unknown: the caller's class stays
    c.mac = "02:00:00:00:00:0c";
    auto da = StartDevice(a), db = StartDevice(b), dc = StartDevice(c);
    const std::string targets = "127.0.0.1:" + std::to_string(da->SearchPort()) + ",127.0.0.1:" +
                                std::to_string(db->SearchPort()) + ",127.0.0.1:" +
                                std::to_string(dc->SearchPort());
    setenv("QUORLIB_SEARCH_TARGETS", targets.c_str(), 1);
    std::vector<SEARCH_DEVICE_INFO> items(100);
    for (auto& i : items)
        i.deviceClass = 55;
    int count = -1;
    ASSERT_TRUE(plugin.Orvo_SearchDevice(items.data(), &count, 100));
    ASSERT_EQ(count, 3);
    std::map<int, const SEARCH_DEVICE_INFO*> byPort;
    for (int i = 0; i < count; ++i)
        byPort[items[size_t(i)].port] = &items[size_t(i)];
    struct Expect {
        const devsim::quor::Device* device;
        const char* mac;
        int deviceClass;
    };
    for (const Expect& e : {Expect{da, "02:00:00:00:00:0a", 3},
                            Expect{db, "02:00:00:00:00:0b", 7},
                            Expect{dc, "02:00:00:00:00:0c", 55}}) {
        ASSERT_TRUE(byPort.count(e.device->Port()));
        const SEARCH_DEVICE_INFO& item = *byPort[e.device->Port()];
        EXPECT_STREQ(item.address, "127.0.0.1");
        EXPECT_STREQ(item.address2, "127.0.0.1");
        EXPECT_STREQ(item.mac, e.mac);
        EXPECT_EQ(item.deviceClass, e.deviceClass);
        EXPECT_EQ(item.fac, kFac);
    }

    // Nobody answering: false and the count untouched.
    const uint16_t silent = halvex::test::FreeTcpPort();
    setenv("QUORLIB_SEARCH_TARGETS", ("127.0.0.1:" + std::to_string(silent)).c_str(), 1);
    count = 77;
    EXPECT_FALSE(plugin.Orvo_SearchDevice(items.data(), &count, 100));
    EXPECT_EQ(count, 77);
    unsetenv("QUORLIB_SEARCH_TARGETS");
}

namespace {

// The logins that alarm and exception reports named, per kind, through one
// pair of host callbacks.
struct HostReports {
    std::mutex lock;
    std::vector<int> alarms, lost;

    static void Alarm(int login, int, uint8_t*, int, void* user)
    {
        auto* self = static_cast<HostReports*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->alarms.push_back(login);
    }
    static void Lost(int login, int, int, void* user)
    {
        auto* self = static_cast<HostReports*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->lost.push_back(login);
    }
    void Install(const Plugin& plugin)
    {
        plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&Alarm), this);
        plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&Lost), this);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return alarms.size() + lost.size();
    }
    // Reports of either kind that named `login`.
    size_t Naming(int login)
    {
        std::lock_guard<std::mutex> g(lock);
        return size_t(std::count(alarms.begin(), alarms.end(), login) + std::count(lost.begin(), lost.end(), login));
    }
    bool Has(const std::vector<int> HostReports::*kind, int login)
    {
        std::lock_guard<std::mutex> g(lock);
        const auto& v = this->*kind;
        return std::find(v.begin(), v.end(), login) != v.end();
    }
};

} // namespace

// Uninit while a stalled configuration read still holds the old manager:
// nothing of that manager reaches the host once uninit returned. Its device
// raises an alarm and drops its links afterwards; the plug-in initialised
// again, logged in to the same device, receives both reports for its own
// login (the positive control), while neither the old callbacks nor any
// report naming an old login reach the host.
TEST_F(KelsdkPlugin, NothingOfTheOldManagerReachesTheHostAfterUnInit)
{
    auto device = StartDevice();
    auto stalled = StartDevice();
    HostReports old, fresh;
    old.Install(plugin);
    const int login = Login(*device);
    const int stalledLogin = Login(*stalled);
    ASSERT_GT(login, 0);
    ASSERT_GT(stalledLogin, 0);
    device->RaiseAlarm(0, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return old.Has(&HostReports::alarms, login); }));

    std::jthread config = StalledConfigRead(*stalled, stalledLogin);
    plugin.Orvo_UnInitSDK();
    const size_t oldReports = old.Count();
    device->RaiseAlarm(1, 1, 1);
    device->DropLinks();

    ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
    fresh.Install(plugin);
    const int again = Login(*device);
    ASSERT_GT(again, 0);
    device->RaiseAlarm(2, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return fresh.Has(&HostReports::alarms, again); }));
    device->DropLinks();
    ASSERT_TRUE(WaitUntil([&] { return fresh.Has(&HostReports::lost, again); }));
    EXPECT_EQ(old.Count(), oldReports) << "a callback the old manager set was called after uninit";
    EXPECT_EQ(fresh.Naming(login), 0u) << "a report of the old manager's login reached the host";
    EXPECT_EQ(fresh.Naming(stalledLogin), 0u);
}
