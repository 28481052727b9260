// Double click in the device tree: a channel opens in the active pane (or
// closes wherever it plays), a network camera does the same for its only
// channel, a recorder or decoder logs in or closes all of its video.
#include "base/translatedbox.h"
#include "mainwindow/devicetreewidget.h"

#include "data/datamanage.h"
#include "base/treenodeinfo.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "base/language.h"
#include "base/widgets/myfiltertreeview.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidgetItem>

#include <string>

namespace {

constexpr int kCameraType = 2;
constexpr int kOpenerOperator = 1;
constexpr int kOpenerPlan = 3;
constexpr int kMainStream = 1;

} // namespace

CDeviceTreeWidget::ActivePane CDeviceTreeWidget::ReadActivePane() const
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    ActivePane out;
    out.pane = registry->m_activeLiveWnd.load();
    if (out.pane < 0 || out.pane >= CRuntimeRegistry::kLiveWndCount)
        return out;
    auto lock = registry->LockSlots();
    const CPlayWndInfo* slot = registry->GetWndInfo(out.pane);
    if (!slot)
        return out;
    out.hasSlot = true;
    out.recording = slot->bRecording != 0;
    out.polling = registry->m_systemState.nPlanRunning.load() == 1 && slot->nOpener == kOpenerPlan;
    return out;
}

bool CDeviceTreeWidget::AskStopRecording()
{
    return halvex3::AskKeys(this, "System.Prompt", "Tip.This operation will stop local record,continue or not?");
}

bool CDeviceTreeWidget::AskStopPolling()
{
    // Opening over the plan's pane takes it from the plan; the runner leaves a
    // pane the operator opened alone, so nothing else has to be stopped here.
    return halvex3::AskKeys(this, "System.Prompt",
                            "Tip.The window is polling now,the operation will stop polling until you close the window "
                            "again,continue or not?");
}

void CDeviceTreeWidget::AdvanceActivePane(int pane)
{
    // The next double click fills the next pane, back to pane 0 after the
    // last one shown.
    int next = pane + 1;
    if (next >= CRuntimeRegistry::GetInstance()->m_livePanesShown.load())
        next = 0;
    if (m_setActivePane)
        m_setActivePane(next);
    else if (g_pMainWidget)
        g_pMainWidget->SetActiveLiveWnd(next);
}

void CDeviceTreeWidget::OnNMDblclkTree1(const QModelIndex& index)
{
    const QModelIndex current = m_devTreeView->currentIndex();
    if (!current.isValid() || index != current)
        return;
    const TREE_NODE_INFO* node = NodeInfo(ItemOf(index));
    if (!node || node->nLevel == NodeGroup)
        return;
    const TREE_NODE_INFO record = *node;  // the node may go while a question is open
    const ActivePane active = ReadActivePane();

    CDataManage* store = CDataManage::GetInstance();
    CRealPlayHandle* live = CRealPlayHandle::GetInstance();
    const auto dev = store->GetDeviceInfo(record.lDevID);
    if (!dev)
        return;
    const bool camera = dev->DevType == kCameraType;
    if (record.nLevel == NodeDevice && !camera) {
        switch (store->GetDeviceState(dev->ID)) {
        case 0:
            live->LoginDevice(dev->ID);
            break;
        case 2:
            live->CloseDevice(dev->ID);
            break;
        default:
            break;
        }
        return;
    }

    const bool wholeCamera = record.nLevel == NodeDevice;
    const int32_t channel = wholeCamera ? 0 : record.nIndex;
    const std::string key = ChannelKey(dev->ID, channel);
    CHANNEL_STATUS status{};
    const bool open = store->GetChannelStatus(key, &status) && status.nOpened == 1;
    const bool channelRecords = store->GetHandleRecordState(key);

    if (open) {
        if (channelRecords && !AskStopRecording())
            return;
        if (wholeCamera)
            live->CloseDevice(dev->ID);
        else
            live->CloseVideoByCamera(dev->ID, channel);
        return;
    }
    if (!active.hasSlot)
        return;
    if (active.polling && !AskStopPolling())
        return;
    if ((channelRecords || active.recording) && !AskStopRecording())
        return;
    live->OpenVideo(dev->ID, channel, kMainStream, active.pane, kOpenerOperator, true);
    AdvanceActivePane(active.pane);
}
