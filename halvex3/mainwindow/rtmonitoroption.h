// The live view's side panel: screen division, device list, PTZ control and
// tools, and the hub that hands bus results from the dispatcher thread to the
// panel that owns them.
#pragma once

#include <QScrollArea>

struct CMD_MSG;
class CDeviceTreeWidget;
class PTZContralWidget;
class CToolsWidget;

class CRTMonitorOption : public QScrollArea {
    Q_OBJECT
public:
    explicit CRTMonitorOption(QWidget* parent);
    ~CRTMonitorOption() override;

    void ChangeWndNum(int count);
    void OnActiveWndChanged(int pane);
    // Dispatcher thread: they only forward.
    int OnBusNotify(CMD_MSG* msg);
    int OnBusReply(CMD_MSG* request, CMD_MSG* reply);

    CDeviceTreeWidget* DeviceTree() const { return m_pDevTree; }
    PTZContralWidget* PtzPanel() const { return m_pPtz; }
    CToolsWidget* ToolsPanel() const { return m_pTools; }

signals:
    void sig_ChangeWndNum(int count);
    void sig_ShowAlarmPanegrid();

private:
    PTZContralWidget* m_pPtz = nullptr;
    CToolsWidget* m_pTools = nullptr;
    CDeviceTreeWidget* m_pDevTree = nullptr;
};
