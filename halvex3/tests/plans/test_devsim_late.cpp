// Late open answers against the simulated devices: device 1 answers at once
// and streams; device 2's logins wait until the test says how each ends (a
// device that does not answer, or answers late). Logins run one at a time,
// so an open of a device-2 camera waits behind them while its pane moves on.
// Whatever the login's end brings, the pane keeps what it shows now, its
// stop closes that, and no stream is left behind.
#include "plans/runner_fixture.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

#ifdef PLANS_HAVE_ZINSDK

namespace {

using namespace plantest;
using namespace std::chrono_literals;

constexpr int32_t kLate = 2;
constexpr int kOpenerLivePage = 1;
constexpr int kOpenerPlan = 3;

// Where device 2's logins wait for the test's word: each ends as told by
// Let (in turn) or LetAll (every later one); unanswered, it is refused after
// kLimit.
class LoginGate {
public:
    static constexpr auto kLimit = 60s;

    // On the device's thread: true lets the login be checked, false refuses it.
    bool Pass()
    {
        std::unique_lock lock(m_lock);
        ++m_asked;
        m_changed.notify_all();
        m_changed.wait_for(lock, kLimit, [&] { return !m_words.empty() || m_rest.has_value(); });
        bool ok = m_rest.value_or(false);
        if (!m_words.empty()) {
            ok = m_words.front();
            m_words.pop_front();
        }
        ++m_answered;
        m_changed.notify_all();
        return ok;
    }
    void Let(bool ok)
    {
        std::lock_guard lock(m_lock);
        m_words.push_back(ok);
        m_changed.notify_all();
    }
    void LetAll(bool ok)
    {
        std::lock_guard lock(m_lock);
        m_rest = ok;
        m_changed.notify_all();
    }
    bool WaitAsked(int count) { return WaitFor(m_asked, count); }
    bool WaitAnswered(int count) { return WaitFor(m_answered, count); }

private:
    bool WaitFor(const int& counter, int count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 20s, [&] { return counter >= count; });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<bool> m_words;
    std::optional<bool> m_rest;
    int m_asked = 0;
    int m_answered = 0;
};

// The device library's wait for an answer (its default), which the tests
// lengthen: here the test, not that wait, decides when a login ends.
constexpr uint32_t kLibraryAnswerWaitMs = 5000;

void SetLibraryAnswerWait(uint32_t ms)
{
    void* lib = dlopen("libZANSDK.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "the device plug-in has not loaded the device library";
    auto set = reinterpret_cast<int32_t (*)(uint32_t)>(dlsym(lib, "ZAN_SetRecvTimeOut"));
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set(ms), 0);
    dlclose(lib);
}

class LateOpenAnswer : public DevsimRunnerFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // Its port is known once it runs; the record is set to it below.
        moreDevices = "<Device ID=\"2\" bIp=\"0\" MAC=\"\" DevName=\"Late\" Adress=\"127.0.0.1\" Port=\"1\" "
                      "UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"4\" DigitChannel=\"0\" "
                      "AlarmChannel=\"4\" DevFac=\"" +
                      std::to_string(kZinKey) + "\" DevType=\"1\" OrgID=\"0\"/>";
        DevsimRunnerFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(lv::StartSimCamera(0, sample.h264Path, &lateDevice, &lateRtsp, &lateService));
        lateDevice->SetLoginGate([gate = gate] { return gate->Pass(); });
        store->UpdateDevice(kLate, [&](DEVICE_INFO& d) { d.Port = lateDevice->Port(); });
        SetLibraryAnswerWait(uint32_t(std::chrono::milliseconds(LoginGate::kLimit).count()) + 10000);
    }
    void TearDown() override
    {
        gate->LetAll(false);
        DevsimRunnerFixture::TearDown();
        if (lateDevice) {
            lateService.reset();
            lateDevice->Stop();
            lateRtsp->Stop();
        }
        SetLibraryAnswerWait(kLibraryAnswerWaitMs);
    }

    // The pane holds the camera.
    bool Shows(int pane, int32_t devId, int channel) const
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(pane);
        return w && w->nState == 1 && w->lDevId == devId && w->nChannel == channel;
    }
    int ColourAnswers() const
    {
        int n = 0;
        for (const OpsCall& c : ops.CallsNamed("RTMonitorOnBusNotify"))
            n += c.msg.nCmdCode == NTF_COLOUR_VALUES ? 1 : 0;
        return n;
    }
    // A round trip through the live-view module and the dispatcher: once its
    // answer is handled, so is whatever either held before it.
    bool RoundTrip()
    {
        const int before = ColourAnswers();
        CMD_MSG m = MakeCmdMsg(NTF_RP_GET_COLOUR, MSG_NOTIFY);
        return ops.PostCommand(&m) == 0 && WaitUntil([&] { return ColourAnswers() > before; }, 20s);
    }
    // Ends device 2's next login as `ok` says and waits until its answer has
    // gone through the modules that waited for it and reached the GUI: for
    // an open of the live page the GUI's SVAC query waits for it (behind the
    // configuration module), for the others the live-view module.
    ::testing::AssertionResult EndLogin(bool ok, int answeredBefore, int opener)
    {
        const size_t pending = live->PendingCount();
        gate->Let(ok);
        if (!gate->WaitAnswered(answeredBefore + 1))
            return ::testing::AssertionFailure() << "device 2 never saw the login";
        if (ok && !WaitUntil([&] { return store->GetDeviceState(kLate) == 2; }, 20s))
            return ::testing::AssertionFailure() << "the login did not succeed";
        const bool guiWaits = opener == kOpenerLivePage;
        if (!WaitUntil([&] { return guiWaits ? registry->PendingRequestCount() == 0 : live->PendingCount() < pending; },
                       20s))
            return ::testing::AssertionFailure() << "the login's answer never came back";
        if (!RoundTrip())
            return ::testing::AssertionFailure() << "no round trip through the bus";
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<LoginGate> gate = std::make_shared<LoginGate>();
    std::unique_ptr<devsim::Device> lateDevice;
    std::unique_ptr<devsim::RtspServer> lateRtsp;
    std::unique_ptr<devsim::PreviewService> lateService;
};

// Device 2's camera is opened into pane 0 and waits for its login; device
// 1's camera is opened into the same pane and plays; then the login ends.
// The pane goes on playing device 1's camera, its stop closes it, and
// device 2 never streams into it.
TEST_P(LateOpenAnswer, TheLoginsEndLeavesThePaneToTheCameraOpenedSince)
{
    const int opener = GetParam();
    int answered = 0;
    for (bool loginSucceeds : {false, true}) {
        SCOPED_TRACE(loginSucceeds ? "the login succeeds late" : "the login fails");
        handle->OpenVideo(kLate, 0, 1, 0, opener, true);
        ASSERT_TRUE(gate->WaitAsked(answered + 1));
        handle->OpenVideo(kSim, 1, 1, 0, opener, true);
        ASSERT_TRUE(Plays(1)) << Seen();

        ASSERT_TRUE(EndLogin(loginSucceeds, answered, opener));
        ++answered;
        EXPECT_TRUE(Shows(0, kSim, 1));
        EXPECT_FALSE(live->HasSession(ChannelKey(kLate, 0)));
        EXPECT_EQ(rtsp->PlayingSessions(), 1u);

        handle->CloseWndVideo(0, opener);
        EXPECT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 0 && live->SessionCount() == 0; }, 20s))
            << "device 1 streams " << rtsp->PlayingSessions() << ", sessions " << live->SessionCount() << "\n"
            << Seen();
        EXPECT_EQ(lateRtsp->PlayingSessions(), 0u);
        EXPECT_EQ(lateRtsp->Requests().size(), 0u) << "device 2 was asked for a stream";
        EXPECT_EQ(live->ParkedCount(), 0u);
        EXPECT_EQ(handle->ParkedOpens(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Openers, LateOpenAnswer, ::testing::Values(kOpenerLivePage, kOpenerPlan),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == kOpenerLivePage ? "LivePage" : "Plan");
                         });

// A tour in three panes, each between a camera of device 2 (whose logins
// take longer than a stay) and one of device 1, for three rounds; one login
// fails while the panes show device 1. Each of device 1's cameras stops when
// its pane turns to device 2, and device 1 never streams more than once per
// pane.
TEST_F(LateOpenAnswer, ATourPastLoginsThatDoNotAnswerLeavesNoStream)
{
    constexpr int kPanes = 3;
    XMLTask task(1, "Tour", 1);
    task.CreateWindows(kPanes);
    for (int p = 0; p < kPanes; ++p) {
        task.GetWindow(p)->AddChannel(kLate, p, 1, 5, 0);
        task.GetWindow(p)->AddChannel(kSim, p, 1, 5, 0);
    }
    runner->SetTask(&task, false);
    runner->Start();
    ASSERT_TRUE(WaitUntil([&] { return timer && timer->Waits() >= 1; }));
    ASSERT_TRUE(gate->WaitAsked(1));
    size_t maxStreams = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        Step(5);
        for (int p = 0; p < kPanes; ++p)
            ASSERT_TRUE(Plays(p)) << Seen();
        ASSERT_TRUE(WaitUntil([&] {
            maxStreams = std::max(maxStreams, rtsp->PlayingSessions());
            return rtsp->PlayingSessions() == size_t(kPanes);
        }, 20s)) << Seen();
        ASSERT_TRUE(EndLogin(false, round, kOpenerPlan));

        Step(5);
        EXPECT_TRUE(WaitUntil([&] {
            maxStreams = std::max(maxStreams, rtsp->PlayingSessions());
            return rtsp->PlayingSessions() == 0;
        }, 20s)) << "device 1 still streams " << rtsp->PlayingSessions() << " with every pane on device 2\n"
                 << Seen();
        for (int p = 0; p < kPanes; ++p)
            EXPECT_TRUE(Shows(p, kLate, p)) << "pane " << p;
    }
    EXPECT_LE(maxStreams, size_t(kPanes));
    runner->Stop();
    EXPECT_TRUE(WaitUntil([&] { return live->SessionCount() == 0; }));
    EXPECT_EQ(lateRtsp->PlayingSessions(), 0u);
}

} // namespace

#else

TEST(LateOpenAnswer, NeedsTheDevicePlugin)
{
    HALVEX_PEER_MISSING("the ZINSDK device plug-in is not built");
}

#endif
