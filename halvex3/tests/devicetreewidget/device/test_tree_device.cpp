// The tree against a device: double clicks go through the real bus, router,
// login and live modules, the real device plug-in and the simulated device on
// loopback; the login reports come back on the dispatcher thread and reach
// the tree the way the side panel and the main window hand them over.
#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"
#include "livevideo/simcamera.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"
#include "devsim_program_folder.h"

#include "data/datapaths.h"
#include "data/storyageinfodb.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "logic/alarmhandle.h"
#include "logic/configurehandle.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"
#include "logic/realplayhandle.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/busdispatcher.h"
#include "mainwindow/devicetreewidget.h"
#include "media/decodechannelmanager.h"
#include "base/widgets/myfiltertreeview.h"

#include <QTest>
#include <QTreeWidgetItem>
#include <QWidget>

#include <thread>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef MODULES_HAVE_ZINSDK

namespace {

constexpr int32_t kSim = 1;

// The side panel's and the main window's part: notifications and replies go
// to the tree from the dispatcher thread, the device signals reach it queued.
class PanelOps : public RecordingOps {
public:
    CDeviceTreeWidget* tree = nullptr;
    std::atomic<int> notifiesOffGui{0};

    bool RTMonitorOnBusNotify(const CMD_MSG& m) override
    {
        RecordingOps::RTMonitorOnBusNotify(m);
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++notifiesOffGui;
        CMD_MSG copy = m;
        if (tree && m.nCmdCode != 5 && m.nCmdCode != 15)
            tree->OnDeviceStatusNotify(&copy);
        return true;
    }
    void EmitSetChannelImage(int32_t d, int c, int s) override
    {
        RecordingOps::EmitSetChannelImage(d, c, s);
        QMetaObject::invokeMethod(tree, [t = tree, d, c, s] { t->slot_SetChannelImage(d, c, s); }, Qt::QueuedConnection);
    }
    void EmitSetDevImage(int32_t d, int s, bool f) override
    {
        RecordingOps::EmitSetDevImage(d, s, f);
        QMetaObject::invokeMethod(tree, [t = tree, d, s, f] { t->slot_SetDevImage(d, s, f); }, Qt::QueuedConnection);
    }
    void EmitCreateDevChannelItem(int32_t d, int n) override
    {
        RecordingOps::EmitCreateDevChannelItem(d, n);
        QMetaObject::invokeMethod(
            tree, [t = tree, d, n] { t->slot_CreateDevChannelItem(d, n); }, Qt::QueuedConnection);
    }
};

class TreeDevice : public lv::SimCameraTest {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        ASSERT_NO_FATAL_FAILURE(StartCamera(320, 240));

        store = halvex3test::LoadOneDeviceStore(tmp, port, kZinKey, 2);
        ASSERT_EQ(store->GetDevices().size(), 1u);

        registry = CRuntimeRegistry::GetInstance();
        for (int slot = 0; slot < CRuntimeRegistry::kLiveWndCount; ++slot) {
            panes.push_back(std::make_unique<QWidget>());
            panes.back()->resize(324, 244);
            panes.back()->show();
            registry->SetLiveWndPane(panes.back().get(), slot);
        }
        registry->m_livePanesShown = 4;
        registry->m_activeLiveWnd = 0;

        widget = std::make_unique<CDeviceTreeWidget>(nullptr);
        widget->resize(241, 400);
        widget->SetActivePaneSetter([this](int pane) {
            activeSet.push_back(pane);
            registry->m_activeLiveWnd = pane;
        });
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 5000));
        ops.tree = widget.get();

        CMainWindowOps::SetInstance(&ops);
        dispatcher = std::make_unique<CBusDispatcher>(&ops, ControllerReceivers());
        dispatcher->Start();
        CRealPlayHandle::GetInstance()->SetRecordIndex({[](const RECORD_FILE_INFO&) { return 0; }, [] {}});
        halvex3test::DeviceModules modules;
        modules.live.emplace();
        CLogicMdl* logic = halvex3test::NewDeviceRouter(modules);
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
    }
    void TearDown() override
    {
        if (dispatcher)
            dispatcher->StopDispatcher();
        if (registry)
            registry->DeleteLogicMdl();
        dispatcher.reset();
        ops.tree = nullptr;
        widget.reset();
        CAlarmHandle::ReleaseInstance();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        panes.clear();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
        StopDevice();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    void DoubleClick(QTreeWidgetItem* item)
    {
        CMyFilterTreeView* view = widget->TreeView();
        const QModelIndex index = widget->ViewIndex(item);
        ASSERT_TRUE(index.isValid());
        QWidget* vp = view->viewport();
        QTest::mouseDClick(vp->window()->windowHandle(), Qt::LeftButton, {},
                           vp->mapTo(vp->window(), view->visualRect(index).center()));
    }
    bool ChannelOpen()
    {
        CHANNEL_STATUS st{};
        return store->GetChannelStatus("1:0", &st) && st.nOpened == 1;
    }

    std::vector<std::unique_ptr<QWidget>> panes;
    PanelOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    std::unique_ptr<CDeviceTreeWidget> widget;
    std::vector<int> activeSet;
};

TEST_F(TreeDevice, DoubleClicksLogInOpenAndCloseAgainstTheDevice)
{
    using Icon = CDeviceTreeWidget::Icon;
    QTreeWidgetItem* node = widget->DeviceNode(kSim);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(widget->IconNumber(node), Icon::IconRecorderOff);

    // A recorder not logged in: the double click logs it in. The device
    // answers as a network camera, so the node only changes its icon.
    DoubleClick(node);
    ASSERT_TRUE(WaitUntil([&] { return widget->IconNumber(node) == Icon::IconCameraOn; }, std::chrono::seconds(20)));
    EXPECT_EQ(device->ActiveUsers().size(), 1u);
    EXPECT_EQ(store->GetDeviceState(kSim), 2);
    EXPECT_EQ(node->childCount(), 0);
    // The login's reply can change the icon before the dispatcher thread's
    // notification of it has come in.
    EXPECT_TRUE(WaitUntil([&] { return ops.notifiesOffGui.load() >= 1; }, std::chrono::seconds(10)));

    // The camera's channel 0 opens in the active pane; the next pane is active.
    DoubleClick(node);
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(); }, std::chrono::seconds(20)));
    EXPECT_EQ(activeSet, std::vector<int>{1});
    {
        auto lock = registry->LockSlots();
        EXPECT_EQ(registry->GetWndInfo(0)->nState, 1);
        EXPECT_EQ(registry->GetWndInfo(0)->lDevId, kSim);
    }

    // Open: the double click closes the camera as a device, without a question.
    DoubleClick(node);
    ASSERT_TRUE(WaitUntil([&] { return !ChannelOpen(); }, std::chrono::seconds(20)));
    EXPECT_EQ(activeSet, std::vector<int>{1});
    {
        auto lock = registry->LockSlots();
        EXPECT_EQ(registry->GetWndInfo(0)->nState, 0);
    }
    // Closing the device logs it out; the report turns the icon off.
    ASSERT_TRUE(WaitUntil([&] { return widget->IconNumber(node) == Icon::IconCameraOff; }, std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return device->ActiveUsers().empty(); }));
    EXPECT_EQ(ops.receiver.offGui.load(), 0);
}

} // namespace

#else
TEST(TreeDevice, NeedsTheDevicePlugin)
{
    GTEST_SKIP() << "the device plug-in is not built";
}
#endif
