// The remote-configuration host under the real main window, dispatcher and
// router: the component's calls in order, type 0 answered by the host, other
// types through the bus to a configuration module the test controls.
#include "userpages_fixture.h"

#include "data/textfield.h"
#include "logic/logicmdl.h"
#include "logic/processbase.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/mainwidgetform.h"
#include "manage/subremotecfg.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <deque>
#include <memory>
#include <mutex>

namespace up {
namespace {

// A configuration module that answers only when the test says so.
class HeldConfigure : public CProcessBase {
public:
    // Registers itself as the instance tests answer through; the router comes from the main
    // window's module factory.
    explicit HeldConfigure(CLogicMdl* router) : CProcessBase(router, false) { s_instance = this; }
    ~HeldConfigure() override
    {
        Stop(-1);
        s_instance = nullptr;
    }
    // Answers the oldest held request: a read gets `fill` in its copy.
    bool Answer(int result, uint8_t fill)
    {
        MDL_MSG request;
        {
            // Only the pop happens under s_lock; the registry calls and the posting run after it
            // is released.
            std::lock_guard lock(s_lock);
            if (s_held.empty())
                return false;
            request = s_held.front();
            s_held.pop_front();
        }
        // The request's fifth payload word is the buffer token shared through the registry.
        const int token = request.nPayload[4];
        if (request.nCmdCode == REQ_CFG_READ_CONFIG) {
            std::vector<unsigned char> data;
            // For a read the host's buffer is borrowed, filled with fill and handed back; if the
            // registry no longer has it, nothing is filled but the reply is still posted.
            if (CRuntimeRegistry::GetInstance()->LendBuffer(token, &data)) {
                std::memset(data.data(), fill, data.size());
                CRuntimeRegistry::GetInstance()->ReturnBuffer(token, std::move(data));
            }
        } else {
            std::vector<unsigned char> data;
            // A write's buffer is taken from the registry and its bytes are kept in s_written for
            // the test to compare.
            CRuntimeRegistry::GetInstance()->TakeBuffer(token, &data);
            std::lock_guard lock(s_lock);
            s_written = data;
        }
        MDL_MSG reply;
        MakeReply(&request, &reply, result);
        // The reply carries the result and a zeroed token.
        reply.nPayload[4] = 0;
        // True only when a request was held and the reply was posted.
        return PostMessage(&reply) == 0;
    }
    static size_t Held()
    {
        std::lock_guard lock(s_lock);
        return s_held.size();
    }
    // These statics are shared by the test thread and the module's thread and guarded by s_lock;
    // they outlive each test, so SetUp clears the queue and the written bytes.
    static inline HeldConfigure* s_instance = nullptr;
    static inline std::mutex s_lock;
    static inline std::deque<MDL_MSG> s_held;
    static inline std::vector<unsigned char> s_written;

protected:
    int OnRequest(MDL_MSG* m) override
    {
        // Reads and writes are queued unanswered; every request returns 0 and none gets a reply
        // here.
        if (m->nCmdCode == REQ_CFG_READ_CONFIG || m->nCmdCode == REQ_CFG_WRITE_CONFIG) {
            std::lock_guard lock(s_lock);
            s_held.push_back(*m);
        }
        return 0;
    }
};

// Each test runs a real main window whose configuration module is HeldConfigure, and a component
// whose calls only log and keep the host's callbacks.
class RemoteCfg : public Installation {
protected:
    void SetUp() override
    {
        Installation::SetUp();
        HeldConfigure::s_held.clear();
        HeldConfigure::s_written.clear();
        devices = DeviceXml(1, "Gate", "10.0.0.9", 1, 0) + DeviceXml(2, "Yard", "10.0.0.10", 1, 0);
        LoginAs();
        // Device 1 gets counts and capability bytes that the type 0 test reads back.
        CDataManage::GetInstance()->UpdateDevice(1, [](DEVICE_INFO& d) {
            d.TotalChannel = 8;
            d.AlarmChannel = 4;
            d.AlarmOutChannel = 2;
            d.DigitChannel = 3;
            d.byCapability[0] = 0x11;
            d.byCapability[1] = 0x22;
        });
        CONFIGURE_CALLS calls;
        // Each component call logs a line and reports success, so the tests can compare the host's
        // call order.
        calls.language = [this](QString path) { return Log("language " + path); };
        calls.init = [this](QWidget* w) {
            initParent = w;
            return Log("init");
        };
        // The host's read and write callbacks are cast back to their function types, and the user
        // value back to a pointer, which the tests expect to be the host itself.
        calls.setCallbackFunc = [this](void* get, void* set, unsigned long user) {
            get_ = reinterpret_cast<decltype(get_)>(get);
            set_ = reinterpret_cast<decltype(set_)>(set);
            user_ = reinterpret_cast<void*>(uintptr_t(user));
            return Log("callbacks");
        };
        calls.refresh = [this] { return Log("refresh " + QString::number(host()->CurrentDevice())); };
        calls.moveWindow = [this](QRect*, bool show) { return Log(show ? "move true" : "move false"); };
        CSubRemoteCfg::SetConfigureCalls(calls);
        // A wait for a reply ends after 400 ms unless a test changes the bound.
        CSubRemoteCfg::SetWaitBoundMs(400);

        MAINWIDGET_SERVICES s;
        s.loadPlugins = false;
        // Only the configuration module is created; every other id gets no module.
        s.moduleFactory = [](int id, CLogicMdl* router) -> CProcessBase* {
            return id == MDL_CONFIGURE ? new HeldConfigure(router) : nullptr;
        };
        s.closeWaitMs = 3000;
        CMainWidget::SetServices(s);
        // The window is built last, after the calls, the wait bound and the services it uses are
        // set.
        window = std::make_unique<CMainWidget>(nullptr);
    }
    void TearDown() override
    {
        // The window goes first, while the services and calls it was built with are still set.
        window.reset();
        CMainWidget::SetServices({});
        CSubRemoteCfg::SetConfigureCalls({});
        CSubRemoteCfg::SetWaitBoundMs(0);
        Installation::TearDown();
    }
    bool Log(const QString& line)
    {
        log << line;
        return true;
    }
    // Null before the window exists or after it is reset.
    CSubRemoteCfg* host() const { return window ? window->RemoteCfgPage() : nullptr; }

    std::unique_ptr<CMainWidget> window;
    QStringList log;
    QWidget* initParent = nullptr;
    int (*get_)(int, int, int, void*, void*, int) = nullptr;
    int (*set_)(int, int, void*, void*, int) = nullptr;
    void* user_ = nullptr;
};

TEST_F(RemoteCfg, ComponentCallsInOrderAndTheHostIsReused)
{
    QToolButton* tab = window->CurrentTabButton();
    window->intPageRemoteCfg(1);
    ASSERT_NE(host(), nullptr);
    const QString language = CInitLanguage::GetInstance()->GetLanguageFile();
    // Opening for device 1 makes the component calls in this order, parents the component on the
    // host and makes the host the current page without changing the tab button.
    EXPECT_EQ(log, (QStringList{"language " + language, "init", "callbacks", "refresh 1", "move true"}));
    EXPECT_EQ(initParent, host());
    EXPECT_EQ(window->CurrentPage(), host());
    EXPECT_TRUE(window->Form()->OptionWidget->isHidden());
    EXPECT_EQ(window->CurrentTabButton(), tab);
    EXPECT_EQ(user_, host());

    CSubRemoteCfg* first = host();
    log.clear();
    DEVICE_INFO yard = *CDataManage::GetInstance()->GetDeviceInfo(2);
    // Showing another device reuses the same host and only refreshes and moves; two "move true"
    // lines are expected.
    window->slot_ShowRemoteConfigure(&yard);
    EXPECT_EQ(host(), first);
    EXPECT_EQ(log, (QStringList{"refresh 2", "move true", "move true"}));
}

TEST_F(RemoteCfg, TypeZeroIsTheDevicesOwnRecord)
{
    window->intPageRemoteCfg(1);
    uint8_t buffer[24];
    std::memset(buffer, 0xAB, sizeof buffer);
    // Type 0 is filled from the device's own record in the host, so nothing is queued for the
    // module.
    ASSERT_EQ(get_(0, 0, 0, buffer, user_, 0), 0);
    const uint8_t expected[24] = {8, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x11, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    EXPECT_EQ(HeldConfigure::Held(), 0u);  // nothing went over the bus

    // Device 99 is not in the store: the call fails and leaves the buffer untouched.
    window->intPageRemoteCfg(99);
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(get_(0, 0, 0, buffer, user_, 0), -1);
    for (uint8_t b : buffer)
        ASSERT_EQ(b, 0xAB);
    // A type the host cannot size, and a null host, answer without the bus.
    EXPECT_EQ(get_(5, 0, 0, buffer, user_, 0), -1);
    // With a null user value the call returns 0 without using the bus, unlike type 5, which the
    // host cannot size and refuses with -1.
    EXPECT_EQ(get_(23, 0, 0, buffer, nullptr, 0), 0);
    EXPECT_EQ(HeldConfigure::Held(), 0u);
}

TEST_F(RemoteCfg, ReadAndWriteWaitForTheirOwnReply)
{
    window->intPageRemoteCfg(1);
    // During the wait: a reply of another request, then the answer.
    QTimer::singleShot(20, [&] {
        std::lock_guard lock(HeldConfigure::s_lock);
        const int pending = HeldConfigure::s_held.empty() ? 0 : HeldConfigure::s_held.front().nSeqNo;
        // A result for a sequence number 1000 above the pending request's; the wait must ignore it
        // and keep waiting.
        CSubRemoteCfg::DeliverResult(pending + 1000, -7);
    });
    // Both timers fire while get_ waits, so the wait keeps the event loop running; this answer
    // fills the host's copy with 0x5A, which reaches the caller's buffer.
    QTimer::singleShot(80, [&] { HeldConfigure::s_instance->Answer(0, 0x5A); });
    const int size = CSubRemoteCfg::RecordSize(23);
    std::vector<uint8_t> buffer(size_t(size), 0);
    EXPECT_EQ(get_(23, 1, 0, buffer.data(), user_, 0), 0);
    EXPECT_EQ(buffer.front(), 0x5A);
    EXPECT_EQ(buffer.back(), 0x5A);

    // A write waits for its own reply too and returns its result; the bytes
    // went to the module as they were at the call.
    std::vector<uint8_t> record(size_t(size), 0x33);
    // An answer of -1 makes set_ return -1, while s_written shows the module still got the 0x33
    // bytes.
    QTimer::singleShot(30, [&] { HeldConfigure::s_instance->Answer(-1, 0); });
    EXPECT_EQ(set_(23, 1, record.data(), user_, 0), -1);
    std::lock_guard lock(HeldConfigure::s_lock);
    EXPECT_EQ(HeldConfigure::s_written, std::vector<unsigned char>(size_t(size), 0x33));
}

TEST_F(RemoteCfg, SilentModuleEndsTheWaitAndALateReplyTouchesNothingFreed)
{
    window->intPageRemoteCfg(1);
    // The count before the call, to check later that the late reply frees the host's copy.
    const size_t buffersBefore = CRuntimeRegistry::GetInstance()->BufferCount();
    const int size = CSubRemoteCfg::RecordSize(23);
    {
        auto buffer = std::make_unique<std::vector<uint8_t>>(size_t(size), 0);
        // With no answer, the 400 ms bound ends the wait with -1 and the caller's buffer stays
        // zero.
        EXPECT_EQ(get_(23, 0, 0, buffer->data(), user_, 0), -1);
        EXPECT_TRUE(std::all_of(buffer->begin(), buffer->end(), [](uint8_t b) { return b == 0; }));
    }  // the component's buffer is gone
    // The request is still queued; answering it now, after the caller's buffer is destroyed, may
    // only touch the host's copy, which is then freed.
    ASSERT_EQ(HeldConfigure::Held(), 1u);
    ASSERT_TRUE(HeldConfigure::s_instance->Answer(0, 0x77));
    // The late reply frees the host's copy and writes nowhere else.
    EXPECT_TRUE(halvex::test::WaitUntil(
        [&] { return CRuntimeRegistry::GetInstance()->BufferCount() == buffersBefore; }));
}

TEST_F(RemoteCfg, TheWaitHoldsPointerInputUntilItEnds)
{
    // Input held back is input that comes from the window system: only an X
    // server shows it (the halvex3_userpages_remotecfg_x entry runs this).
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    // xdotool sends a real click through the X server.
    ASSERT_TRUE(halvex::test::HasProgram("xdotool"));
    window->intPageRemoteCfg(1);
    QPushButton button(QStringLiteral("Press"));
    button.setGeometry(120, 120, 240, 90);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 clickedAt = -1;
    QObject::connect(&button, &QPushButton::clicked, [&] { clickedAt = clock.elapsed(); });
    const QPoint at = button.mapToGlobal(button.rect().center());
    std::atomic<qint64> clickSent{-1};
    // The click is sent 300 ms in, well inside the 2000 ms wait set below, from another thread
    // because the main thread is blocked in get_.
    std::thread clicker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto r = halvex::test::RunCommand({"xdotool", "mousemove", std::to_string(at.x()),
                                                 std::to_string(at.y()), "click", "1"});
        if (r.exitCode == 0)
            clickSent = clock.elapsed();
    });
    // Nobody answers: the wait runs to its bound while the pointer clicks.
    CSubRemoteCfg::SetWaitBoundMs(2000);
    const int size = CSubRemoteCfg::RecordSize(23);
    std::vector<uint8_t> buffer(size_t(size), 0);
    EXPECT_EQ(get_(23, 0, 0, buffer.data(), user_, 0), -1);
    const qint64 waitEnded = clock.elapsed();
    clicker.join();
    ASSERT_GE(clickSent.load(), 0) << "xdotool failed";
    // The click left xdotool before the wait ended, but the button must not have seen it by then.
    ASSERT_LT(clickSent.load(), waitEnded);
    EXPECT_EQ(clickedAt, -1) << "the click reached the button during the wait";
    // Held, not lost: the click arrives once the wait is over.
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return clickedAt >= 0;
    }));
    EXPECT_GE(clickedAt, waitEnded);
}

} // namespace
} // namespace up
