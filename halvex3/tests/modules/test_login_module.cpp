// The device login module on the real router and plug-in host, with the
// scripted plug-in: requests 202 and 203, logout 204, the exception callback
// and the reconnect worker, and the alarm-state tracking with its hold time,
// each worker driven pass by pass.
#include "modules_fixture.h"

#include "logic/ddnsfarwire.h"
#include "logic/ddnslookup.h"
#include "logic/logindevicemdl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

#include <atomic>
#include <memory>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

class LoginModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ScriptLogin(4, 2, 0);
        ClearScriptedLog();
        GuiCollector::Get().Clear();
        store = CDataManage::GetInstance();
        CLoginDeviceMdl::Options o;
        o.clock = [this] { return now.load(); };
        o.reconnectTimer = reconnect;
        o.holdTimer = hold;
        logic = std::make_unique<CLogicMdl>([&](int id, CLogicMdl* r) -> CProcessBase* {
            if (id != MDL_LOGINDEV)
                return nullptr;
            module = new CLoginDeviceMdl(r, o);
            return module;
        });
        logic->SetGuiCallback(&GuiCollector::Callback, nullptr);
        // The worker's first pass runs at start; from then on it waits.
        ASSERT_TRUE(WaitUntil([&] { return reconnect->Waits() > 0; }));
    }
    void TearDown() override
    {
        logic.reset();
        CDataManage::ReleaseInstance();
    }

    int32_t Add(DEVICE_INFO d)
    {
        d.ID = 0;
        return store->AddDevice(&d);
    }
    // Posts a request or notification as the GUI does; a request's reply
    // is waited for and returned.
    int Post(int code, int32_t dev, int kind = MSG_REQUEST, int param7 = 0)
    {
        CMD_MSG m = MakeCmdMsg(code, kind);
        m.nSeqNo = ++seq;
        m.nPayload[kPayloadDevice] = dev;
        m.nPayload[7] = param7;
        logic->PostFromGui(&m);
        if (kind != MSG_REQUEST)
            return 0;
        int result = -100;
        WaitUntil([&] {
            for (const CMD_MSG& r : GuiCollector::Get().Find(code, MSG_REPLY))
                if (r.nSeqNo == m.nSeqNo) {
                    result = r.nResult;
                    return true;
                }
            return false;
        });
        return result;
    }
    std::vector<CMD_MSG> StateNotes() const { return GuiCollector::Get().Find(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY); }

    std::atomic<time_t> now{1'700'000'000};
    std::shared_ptr<CManualWorkerTimer> reconnect = std::make_shared<CManualWorkerTimer>();
    std::shared_ptr<CManualWorkerTimer> hold = std::make_shared<CManualWorkerTimer>();
    CDataManage* store = nullptr;
    CLoginDeviceMdl* module = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    int seq = 0;
};

TEST_F(LoginModule, LoginRepliesNotifiesAndStoresWhatThePluginReported)
{
    DEVICE_INFO d = MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey, 8);
    d.byCapability[0] = 5;
    d.byCapability[1] = 9;
    const int32_t dev = Add(d);
    ASSERT_GT(dev, 0);

    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_RECORD_CHANGED, MSG_NOTIFY));
    const auto info = store->GetDeviceInfo(dev);
    ASSERT_TRUE(info);
    EXPECT_EQ(store->GetDeviceState(dev), 2);
    EXPECT_GT(info->LoginHandle, 0);
    EXPECT_EQ(info->TotalChannel, 4);
    EXPECT_EQ(info->AlarmOutChannel, 1);
    // The capability bytes cross the plug-in interface the other way round.
    EXPECT_NE(ScriptedLog().find("LoginDevice 127.0.0.1 8000 admin * 8 9 5"), std::string::npos) << ScriptedLog();
    CHANNEL_NAME_CONFIG names{};
    ASSERT_EQ(store->GetChannelNameConfig(dev, &names), 0);
    EXPECT_STREQ(names.entries[2].name, "Scripted 3");
    // Reply first, then state 0, then the changed record.
    const auto all = GuiCollector::Get().All();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].nMsgKind, MSG_REPLY);
    EXPECT_EQ(all[1].nCmdCode, NTF_DEVICE_LOGIN_STATE);
    EXPECT_EQ(all[1].nPayload[kPayloadDevice], dev);
    EXPECT_EQ(all[1].nPayload[7], 0);
    EXPECT_EQ(all[2].nCmdCode, NTF_DEVICE_RECORD_CHANGED);

    // Again: already logged in, notification 1 again, no new login.
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, dev), 1);
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY, 2));
    EXPECT_EQ(Count(ScriptedLog(), "LoginDevice"), 1);

    // Plain logout.
    Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, 0);
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY, 3));
    EXPECT_EQ(store->GetDeviceState(dev), 0);
    EXPECT_EQ(store->GetDeviceInfo(dev)->LoginHandle, 0);
    EXPECT_EQ(Count(ScriptedLog(), "Logout " + std::to_string(info->LoginHandle)), 1);
}

TEST_F(LoginModule, FailedLoginsReplyTheirCodeWithoutNotification)
{
    DEVICE_INFO wrong = MakeDevice("Wrong", "127.0.0.2", 8000, kScriptedKey);
    std::snprintf(wrong.PassWord, sizeof wrong.PassWord, "wrong");
    const int32_t bad = Add(wrong);
    const int32_t orphan = Add(MakeDevice("Orphan", "127.0.0.3", 8000, 9));
    const int32_t unresolvable = Add(MakeDevice("Nowhere", "no-such-host.invalid", 8000, kScriptedKey));
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, bad), -2);
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, orphan), -1);
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, 999), -1);
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, unresolvable), 0);  // the scripted plug-in takes an empty address
    EXPECT_NE(ScriptedLog().find("LoginDevice  8000"), std::string::npos) << ScriptedLog();
    EXPECT_EQ(StateNotes().size(), 1u);
    EXPECT_EQ(store->GetDeviceState(bad), 0);
    // Unknown requests answer -1.
    EXPECT_EQ(Post(249, bad), -1);
}

TEST_F(LoginModule, LostConnectionIsRetriedUntilTheDeviceAnswers)
{
    const int32_t dev = Add(MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey));
    ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
    const int32_t lost = store->GetDeviceInfo(dev)->LoginHandle;
    store->SetChannelStatus(std::to_string(dev) + ":1", CHANNEL_STATUS{1, 0, 1});
    GuiCollector::Get().Clear();

    RaiseException(lost);
    RaiseException(lost + 5000);  // nobody's handle
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY));
    EXPECT_EQ(StateNotes()[0].nPayload[7], lost);
    EXPECT_EQ(store->GetDeviceState(dev), 3);

    // The GUI's answer: 204 with the lost handle.
    ScriptLogin(4, 2, 1);
    Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, lost);
    ASSERT_TRUE(WaitUntil([&] { return module->ReconnectList().size() == 1; }));
    EXPECT_EQ(Count(ScriptedLog(), "Logout " + std::to_string(lost)), 1);
    CHANNEL_STATUS st{};
    store->GetChannelStatus(std::to_string(dev) + ":1", &st);
    EXPECT_EQ(st.nOpened, 0);
    EXPECT_EQ(st.nOpener, 0);

    // Refused: stays on the list.
    ASSERT_TRUE(reconnect->RunPass());
    ASSERT_TRUE(reconnect->RunPass());
    EXPECT_EQ(module->ReconnectList().size(), 1u);
    EXPECT_EQ(StateNotes().size(), 1u);

    ScriptLogin(4, 2, 0);
    ASSERT_TRUE(reconnect->RunPass());
    EXPECT_TRUE(module->ReconnectList().empty());
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY, 2));
    EXPECT_EQ(StateNotes()[1].nPayload[7], 0);
    EXPECT_EQ(store->GetDeviceState(dev), 2);
    EXPECT_NE(store->GetDeviceInfo(dev)->LoginHandle, lost);
}

TEST_F(LoginModule, RequestWhileOnTheListLeavesOneLoginAndOneNotification)
{
    const int32_t dev = Add(MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey));
    ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
    const int32_t lost = store->GetDeviceInfo(dev)->LoginHandle;
    Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, lost);
    ASSERT_TRUE(WaitUntil([&] { return module->ReconnectList().size() == 1; }));
    GuiCollector::Get().Clear();
    ClearScriptedLog();

    // The request and the worker race; logins of one device are serialised.
    CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
    m.nPayload[kPayloadDevice] = dev;
    logic->PostFromGui(&m);
    ASSERT_TRUE(reconnect->RunPass());
    ASSERT_TRUE(GuiCollector::Get().WaitFor(REQ_LOGIN_DEVICE, MSG_REPLY));
    ASSERT_TRUE(reconnect->RunPass());
    EXPECT_TRUE(module->ReconnectList().empty());
    EXPECT_EQ(Count(ScriptedLog(), "LoginDevice"), 1) << ScriptedLog();
}

// Many lost devices that never answer: the module's end waits for the login
// in progress only, not for a whole pass over the list.
TEST_F(LoginModule, TheEndWaitsForOneLoginOfAPassOnly)
{
    constexpr int kDevices = 12;
    constexpr auto kStall = std::chrono::milliseconds(400);
    for (int i = 0; i < kDevices; ++i) {
        const std::string n = std::to_string(i + 1);
        const int32_t dev = Add(MakeDevice(("Cam" + n).c_str(), ("127.0.0." + n).c_str(), 8000, kScriptedKey));
        ASSERT_GT(dev, 0) << i;
        ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0) << i;
        Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, store->GetDeviceInfo(dev)->LoginHandle);
    }
    ASSERT_TRUE(WaitUntil([&] { return module->ReconnectList().size() == size_t(kDevices); }));
    ASSERT_TRUE(StallLogins(int(kStall.count())));
    ClearScriptedLog();
    reconnect->Tick();
    // The pass is under way: its first login waits on its device.
    ASSERT_TRUE(WaitUntil([&] { return Count(ScriptedLog(), "LoginDevice") >= 1; })) << ScriptedLog();
    const auto t0 = std::chrono::steady_clock::now();
    logic.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    StallLogins(0);
    RecordProperty("end_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 3 * kStall) << "the end took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(Count(ScriptedLog(), "LoginDevice"), 3) << ScriptedLog();
}

TEST_F(LoginModule, RemoveOnlyWhatIsNotLoggedIn)
{
    const int32_t on = Add(MakeDevice("On", "127.0.0.1", 8000, kScriptedKey));
    const int32_t lost = Add(MakeDevice("Lost", "127.0.0.4", 8000, kScriptedKey));
    ASSERT_EQ(Post(REQ_LOGIN_DEVICE, on), 0);
    store->SetDeviceState(lost, 3);
    EXPECT_EQ(Post(REQ_REMOVE_DEVICE, on), -1);
    CMD_MSG m = MakeCmdMsg(REQ_REMOVE_DEVICE, MSG_REQUEST);
    m.nSeqNo = 77;
    m.nPayload[kPayloadDevice] = lost;
    logic->PostFromGui(&m);
    ASSERT_TRUE(WaitUntil([&] { return !store->GetDeviceInfo(lost); }));
    EXPECT_TRUE(store->GetDeviceInfo(on));
    for (const CMD_MSG& r : GuiCollector::Get().Find(REQ_REMOVE_DEVICE, MSG_REPLY))
        EXPECT_NE(r.nSeqNo, 77);
}

// Alarm-state reports: a table of reports at given times and the
// notifications 2 they must give (channel, class, state).
TEST_F(LoginModule, AlarmStatesBecomeBeginAndEndWithTheHoldTime)
{
    const int32_t dev = Add(MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey));
    ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
    const int32_t login = store->GetDeviceInfo(dev)->LoginHandle;
    const time_t t0 = now.load();
    auto states = [](std::initializer_list<std::pair<int, int>> on) {
        std::vector<uint8_t> s(32, 0);
        for (auto [ch, v] : on)
            s[size_t(ch)] = uint8_t(v);
        return s;
    };
    auto alarms = [] { return GuiCollector::Get().Find(NTF_DEVICE_ALARM, MSG_NOTIFY); };
    // Each step ends with a report whose effect is known, so "nothing" is
    // shown by the marker arriving alone.
    size_t seen = 0;
    auto expectNext = [&](int ch, int cls, int state) {
        ASSERT_TRUE(WaitUntil([&] { return alarms().size() > seen; })) << ch << "/" << cls << "/" << state;
        const CMD_MSG m = alarms()[seen++];
        EXPECT_EQ(m.nPayload[0], ch);
        EXPECT_EQ(m.nPayload[1], cls);
        EXPECT_EQ(m.nPayload[2], state);
        EXPECT_EQ(m.nPayload[kPayloadDevice], dev);
        EXPECT_EQ(m.nPayload[7], int32_t(now.load()));
    };

    RaiseAlarm(login, 1, states({{3, 1}}), 32);
    expectNext(3, 1, 1);
    RaiseAlarm(login, 1, states({{3, 1}}), 32);  // the same again: nothing
    now = t0 + 2;
    RaiseAlarm(login, 1, states({}), 32);  // early end: held
    now = t0 + 5;
    RaiseAlarm(login, 1, states({{0, 1}, {3, 1}}), 32);  // channel 0 begins; channel 3 is still in force
    expectNext(0, 1, 1);
    now = t0 + 10;
    ASSERT_TRUE(hold->RunPass());  // channel 3 has lasted 10 s, channel 0 only 5
    expectNext(3, 1, 0);
    now = t0 + 17;
    RaiseAlarm(login, 1, states({}), 32);  // channel 0 ends late: at once
    expectNext(0, 1, 0);

    // Classes 4 and 6, hostile counts and handles give nothing.
    RaiseAlarm(login, 4, states({{0, 1}, {1, 1}}), 2);
    RaiseAlarm(login, 6, states({{0, 1}}), 32);
    for (int bad : {-1, 0})
        RaiseAlarm(login, 1, states({{5, 1}}), bad);
    RaiseAlarm(login + 777, 1, states({{5, 1}}), 32);
    RaiseAlarm(login, -1, states({{5, 1}}), 32);
    RaiseAlarm(login, 99, states({{5, 1}}), 32);
    // Oversized counts are cut to the 32 channels a class keeps.
    std::vector<uint8_t> big(256, 0);
    big[40] = 1;
    big[2] = 1;
    for (int huge : {33, 256, 100000})
        RaiseAlarm(login, 3, big, huge);
    expectNext(2, 3, 1);
    RaiseAlarm(login, 4, states({{0, 1}}), 1);
    expectNext(0, 4, 1);
    ASSERT_TRUE(WaitUntil([&] { return module->QueuedAlarms() == 0; }));
    EXPECT_EQ(alarms().size(), seen);

    // Class 4 is left alone by the hold-time worker.
    now = t0 + 60;
    ASSERT_TRUE(hold->RunPass());
    expectNext(2, 3, 0);
    DEVICE_ALARM_STATE st{};
    ASSERT_TRUE(module->GetAlarmState(dev, &st));
    EXPECT_EQ(st.diskFullState, 1);
}

// A login that goes (lost, logged out) or is made again starts its alarm
// states over; an alarm still in force then is ended, or the GUI would show
// it for ever: no later report or hold pass could end a state already wiped.
TEST_F(LoginModule, AnAlarmInForceWhenTheLoginGoesIsEnded)
{
    const int32_t dev = Add(MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey));
    ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
    auto alarms = [] { return GuiCollector::Get().Find(NTF_DEVICE_ALARM, MSG_NOTIFY); };
    auto on = [](int ch) {
        std::vector<uint8_t> s(32, 0);
        s[size_t(ch)] = 1;
        return s;
    };

    struct Case {
        const char* how;
        int cls;
        int ch;
    };
    for (const Case c : {Case{"lost", ALARM_CLASS_MOTION, 3}, Case{"logged out", ALARM_CLASS_VIDEO_LOST, 7}}) {
        SCOPED_TRACE(c.how);
        const int32_t login = store->GetDeviceInfo(dev)->LoginHandle;
        GuiCollector::Get().Clear();
        RaiseAlarm(login, c.cls, on(c.ch), 32);
        ASSERT_TRUE(WaitUntil([&] { return alarms().size() == 1; }));
        EXPECT_EQ(alarms()[0].nPayload[2], 1);

        if (std::string(c.how) == "lost") {
            RaiseException(login);
            ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_DEVICE_LOGIN_STATE, MSG_NOTIFY));
            Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, login);
            ASSERT_TRUE(WaitUntil([&] { return module->ReconnectList().size() == 1; }));
        } else {
            Post(NTF_LOGOUT_DEVICE, dev, MSG_NOTIFY, 0);
            ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(dev) == 0; }));
        }
        ASSERT_TRUE(WaitUntil([&] { return alarms().size() == 2; })) << "the alarm in force was never ended";
        const CMD_MSG end = alarms()[1];
        EXPECT_EQ(end.nPayload[0], c.ch);
        EXPECT_EQ(end.nPayload[1], c.cls);
        EXPECT_EQ(end.nPayload[2], 0);
        EXPECT_EQ(end.nPayload[kPayloadDevice], dev);

        // In again: the same device's alarms begin anew.
        if (std::string(c.how) == "lost") {
            ASSERT_TRUE(reconnect->RunPass());
            ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(dev) == 2; }));
        } else {
            ASSERT_EQ(Post(REQ_LOGIN_DEVICE, dev), 0);
        }
    }
}

} // namespace

namespace {

// A device registered on the DDNS test server logs in where the server says
// it is, with the credentials it gives (through the scripted plug-in, which
// reaches no network); an off-line device or a failed lookup answers -1.
TEST_F(LoginModule, DdnsDeviceLogsInWithTheServersAnswer)
{
    if (!halvex::test::HasProgram("python3") && std::getenv("CI") == nullptr)
        GTEST_SKIP() << "python3 missing";
    FarwireLibrary library;
    const std::string lib = halvex::test::RuntimeDir() + "/" + kFarwireLibraryName;
    ASSERT_TRUE(library.Load(lib)) << lib;
    const int port = halvex::test::FreeTcpPort();
    const std::string script = halvex::test::SourceDir() + "/tools/ddnssim/ddnssim.py";
    std::vector<std::string> argv = {"python3", script, "--port", std::to_string(port), "--stall-seconds", "3"};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    ASSERT_EQ(posix_spawnp(&server, "python3", &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            GetDDNSSettings()->SetFarwireApi(nullptr);
        }
    } reaper{server};
    DDNS_SETTINGS* ddns = GetDDNSSettings();
    ddns->SetFarwireApi(library.api());
    ddns->SetAnswerTimeoutMs(1500);
    ddns->SetServer("127.0.0.1", port, "admin", "secret");
    ASSERT_TRUE(halvex::test::WaitUntil(
        [&] {
            FarwireDeviceInfo probe{};
            int error = 0;
            return ddns->QueryDDNSDeviceById("DEV-0001", &probe, &error);
        },
        std::chrono::seconds(20)));

    auto ddnsDevice = [&](const char* name, const char* serial) {
        DEVICE_INFO d = MakeDevice(name, name, 1, kScriptedKey);
        d.bIp = 1;
        std::snprintf(d.MAC, sizeof d.MAC, "%s", serial);
        return Add(d);
    };
    const int32_t registered = ddnsDevice("Registered", "DEV-0001");
    const int32_t offline = ddnsDevice("Offline", "DEV-EDGE");
    const int32_t unknown = ddnsDevice("Unknown", "DEV-9999");
    ASSERT_GT(unknown, 0);
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, registered), 0);
    EXPECT_NE(ScriptedLog().find("LoginDevice 203.0.113.7 8000 camuser *"), std::string::npos) << ScriptedLog();
    const auto info = store->GetDeviceInfo(registered);
    EXPECT_STREQ(info->PassWord, "cam&<pw>\"");
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, offline), -1);
    EXPECT_EQ(Post(REQ_LOGIN_DEVICE, unknown), -1);
    EXPECT_EQ(Count(ScriptedLog(), "LoginDevice"), 1);
}

} // namespace
