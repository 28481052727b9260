// The device tree's context menu: stream choice for a channel, open or close
// all channels of a recorder, voice talk, channel names from the device and
// its time synchronisation. The entries depend on the node, the login state,
// the device's plug-in key and its SVAC flag.
#include "mainwindow/devicetreewidget.h"

#include "data/datamanage.h"
#include "base/treenodeinfo.h"
#include "logic/busmsg.h"
#include "logic/configurehandle.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "media/decodechannelmanager.h"
#include "base/language.h"
#include "base/widgets/myfiltertreeview.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTreeWidgetItem>

#include <algorithm>
#include <string>

namespace {

// Device type of a network camera. Its menu offers single-stream entries where other devices get
// open-all and close-all entries.
constexpr int kCameraType = 2;
// Of the device states, only 0 and this one fill the menu. Any other state leaves it empty, and
// OnClickTreeItem then shows nothing.
constexpr int kLoggedIn = 2;
// Opener recorded for panes opened from this menu.
constexpr int kOpenerOperator = 1;
// Plug-in keys that change the menu of a logged-in device.
constexpr int kFacFull = 0;    // offers time synchronisation
constexpr int kFacNoMenu = 1;  // no menu at all
constexpr int kFacNoTalk = 6;  // neither talk nor channel names
// Talk type passed to StartTalk.
constexpr int kTalkType = 2;

bool Svac(const DEVICE_INFO& d)
{
    // The SVAC flag the plug-in reports at login (the same byte the live
    // controller reads before it opens a channel).
    return d.byCapability[0] != 0;
}

// The action's data carries the action number that Onmenutriggered switches on.
void Add(QMenu* menu, const char* key, int number)
{
    QAction* action = menu->addAction(Text(key));
    action->setData(number);
}

} // namespace

// Builds the context menu for one node; the caller owns the result. It returns null only for a
// logged-in device with plug-in key 1. Example: a logged-in recorder with key 0 and no SVAC gets
// seven entries: remote config, sync time, talk, refresh names, open all main, open all sub, close
// all.
QMenu* CDeviceTreeWidget::BuildMenu(const TREE_NODE_INFO& node, const DEVICE_INFO& dev)
{
    const bool svac = Svac(dev);
    const bool camera = dev.DevType == kCameraType;
    if (node.nLevel == NodeChannel) {
        auto* menu = new QMenu(m_devTreeView);
        Add(menu, svac ? "Dev.Base_Enhance Layer" : "Dev.Main Stream", ActionMainStream);
        Add(menu, svac ? "Dev.Base Layer" : "Dev.Extern Stream", ActionSubStream);
        return menu;
    }
    const int32_t state = CDataManage::GetInstance()->GetDeviceState(dev.ID);
    if (state == kLoggedIn && dev.DevFac == kFacNoMenu)
        return nullptr;
    // A state other than 0 or kLoggedIn returns this menu still empty.
    auto* menu = new QMenu(m_pTree);
    if (state == 0) {
        if (camera) {
            Add(menu, "Dev.Main Stream", ActionMainStream);
            Add(menu, "Dev.Extern Stream", ActionSubStream);
        }
        return menu;
    }
    if (state != kLoggedIn)
        return menu;
    if (dev.DevFac == kFacFull) {
        Add(menu, "Dev.RemoteConfig", ActionRemoteConfig);
        Add(menu, "Dev.Sync time", ActionSyncTime);
    }
    if (dev.DevFac != kFacNoTalk) {
        // The talk entry toggles: it reads "stop" only while this device holds the talk.
        const bool talking = CRuntimeRegistry::GetInstance()->m_talkDevId.load() == dev.ID;
        Add(menu, talking ? "Dev.StopTalk" : "Dev.StartTalk", ActionTalk);
        Add(menu, "Dev.Refush ChanName", ActionRefreshNames);
    }
    if (svac) {
        Add(menu, camera ? "Dev.Base_Enhance Layer" : "Dev.Open all Base_Enhance Layer", ActionMainStream);
        Add(menu, camera ? "Dev.Base Layer" : "Dev.Open all Base Layer", ActionSubStream);
    } else if (camera) {
        Add(menu, "Dev.Main Stream", ActionMainStream);
        Add(menu, "Dev.Extern Stream", ActionSubStream);
    } else {
        Add(menu, "Dev.Open All MainStream", ActionOpenAllMain);
        Add(menu, "Dev.Open All SubStream", ActionOpenAllSub);
        Add(menu, "Dev.Close All Channel", ActionCloseAll);
    }
    return menu;
}

// Group nodes and devices missing from the store show no menu. exec blocks until the menu closes,
// so the triggered slot has already run by the delete below.
void CDeviceTreeWidget::OnClickTreeItem(const QModelIndex& index)
{
    const TREE_NODE_INFO* node = NodeInfo(ItemOf(index));
    if (!node || node->nLevel == NodeGroup)
        return;
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(node->lDevID);
    if (!dev)
        return;
    QMenu* menu = BuildMenu(*node, *dev);
    if (!menu)
        return;
    // A menu without entries would only show an empty frame: nothing to
    // choose, so nothing is shown.
    if (!menu->actions().isEmpty()) {
        connect(menu, &QMenu::triggered, this, &CDeviceTreeWidget::Onmenutriggered);
        menu->exec(QCursor::pos());
    }
    delete menu;
}

void CDeviceTreeWidget::Onmenutriggered(QAction* action)
{
    if (!action)
        return;
    // Reads the view's current item rather than the clicked one and copies it before acting.
    const TREE_NODE_INFO* current = NodeInfo(ItemOf(m_devTreeView->currentIndex()));
    if (!current)
        return;
    const TREE_NODE_INFO node = *current;
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(node.lDevID);
    const int number = action->data().toInt();
    const bool deviceNode = node.nLevel == NodeDevice;
    CRealPlayHandle* live = CRealPlayHandle::GetInstance();

    switch (number) {
    case ActionRemoteConfig:
        if (deviceNode && dev && g_pMainWidget) {
            DEVICE_INFO record = *dev;
            g_pMainWidget->slot_ShowRemoteConfigure(&record);
        }
        break;
    case ActionSyncTime:
        if (deviceNode && dev) {
            // Payload slot 6 carries the device whose time is synchronised.
            CMD_MSG m = MakeCmdMsg(NTF_CFG_SYNC_TIME, MSG_NOTIFY);
            m.nPayload[6] = dev->ID;
            live->PostOrShow(&m);
        }
        break;
    case ActionTalk:
        if (deviceNode && dev)
            TalkAction(*dev);
        break;
    case ActionRefreshNames:
        if (deviceNode && dev)
            CConfigureHandle::GetInstance()->RefreshChannelName(dev->ID);
        break;
    case ActionMainStream:
    case ActionSubStream:
        // Stream entries act on device and channel nodes: main maps to stream 1, sub to stream 2.
        if (node.nLevel == NodeDevice || node.nLevel == NodeChannel)
            StreamAction(node, number == ActionMainStream ? 1 : 2);
        break;
    case ActionOpenAllMain:
    case ActionOpenAllSub:
        if (deviceNode && dev) {
            const int stream = number == ActionOpenAllMain ? 1 : 2;
            // Channel i goes to pane i, bounded by both the channel count and the panes shown.
            // Example: a 16-channel recorder with 9 panes shown fills panes 0-8 with channels 0-8.
            // Each channel is first closed wherever it plays.
            const int n = std::min(dev->TotalChannel, CRuntimeRegistry::GetInstance()->m_livePanesShown.load());
            for (int i = 0; i < n; ++i) {
                live->CloseVideoByCamera(dev->ID, i);
                live->OpenVideo(dev->ID, i, stream, i, kOpenerOperator, true);
            }
        }
        break;
    case ActionCloseAll:
        // Close all covers every channel, however many panes are shown.
        if (deviceNode && dev)
            for (int i = 0; i < dev->TotalChannel; ++i)
                live->CloseVideoByCamera(dev->ID, i);
        break;
    default:
        break;
    }
}

// Stops the talk when this device holds it. Otherwise it silences every pane, ends the talk of any
// other device (a non-zero ID) and starts this one.
void CDeviceTreeWidget::TalkAction(const DEVICE_INFO& dev)
{
    CRealPlayHandle* live = CRealPlayHandle::GetInstance();
    const int32_t talking = CRuntimeRegistry::GetInstance()->m_talkDevId.load();
    if (talking == dev.ID) {
        live->StopTalk(dev.ID);
        return;
    }
    // No pane plays sound while the talk runs.
    CDecodeChannelManager::GetInstance()->StopAllSound();
    if (talking != 0)
        live->StopTalk(talking);
    live->StartTalk(dev.ID, kTalkType);
}

// A device node acts on channel 0. Choosing the stream that already plays closes the channel.
// Choosing the other stream closes it and reopens it in the active pane. A closed channel opens in
// the active pane. Declining any question leaves everything unchanged.
void CDeviceTreeWidget::StreamAction(const TREE_NODE_INFO& node, int streamType)
{
    CDataManage* store = CDataManage::GetInstance();
    CRealPlayHandle* live = CRealPlayHandle::GetInstance();
    const int32_t dev = node.lDevID;
    const int32_t channel = node.nLevel == NodeChannel ? node.nIndex : 0;
    const std::string key = ChannelKey(dev, channel);
    const ActivePane active = ReadActivePane();
    CHANNEL_STATUS status{};
    const bool open = store->GetChannelStatus(key, &status) && status.nOpened == 1;
    const bool channelRecords = store->GetHandleRecordState(key);

    // Example: channel 3 plays stream 1 and the operator picks main (1), so the channel is closed.
    if (open && status.nStreamType == streamType) {
        // Choosing the stream that already plays switches the channel off.
        if (channelRecords && !AskStopRecording())
            return;
        live->CloseVideoByCamera(dev, channel);
        return;
    }
    // The close happens even without an active pane; only the reopen needs one.
    if (open) {
        if (active.polling && !AskStopPolling())
            return;
        if ((channelRecords || active.recording) && !AskStopRecording())
            return;
        live->CloseVideoByCamera(dev, channel);
        if (active.hasSlot)
            live->OpenVideo(dev, channel, streamType, active.pane, kOpenerOperator, true);
        return;
    }
    // With no valid active pane a closed channel is not opened.
    if (!active.hasSlot)
        return;
    if (active.polling && !AskStopPolling())
        return;
    if (active.recording && !AskStopRecording())
        return;
    live->OpenVideo(dev, channel, streamType, active.pane, kOpenerOperator, true);
}
