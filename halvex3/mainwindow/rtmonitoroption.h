// The live view's side panel: screen division, device list, PTZ control and
// tools, and the hub that hands bus results from the dispatcher thread to the
// panel that owns them.
//
// Threads: built and shown on the GUI thread. OnBusNotify and OnBusReply run
// on the dispatcher thread and only forward; each receiver keeps its own
// widget work on the GUI thread.
#pragma once

#include <QScrollArea>

#include <functional>

struct CMD_MSG;
class CDeviceTreeWidget;
class CElasticWnd;
class PTZContralWidget;
class CToolsWidget;
class QButtonGroup;
class QGridLayout;
class QToolButton;
class QVBoxLayout;
class QWheelEvent;

// The panel's form, set up on its content widget.
struct Ui_CRTMonitorOption {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* screenDivWidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* Widget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QToolButton* m_singleFrame = nullptr;
    QToolButton* m_fourFrame = nullptr;
    QToolButton* m_sixFrame = nullptr;
    QToolButton* m_eightFrame = nullptr;
    QToolButton* m_nineFrame = nullptr;
    QToolButton* m_sixTeenFrame = nullptr;
    QToolButton* m_25Frame = nullptr;
    QToolButton* m_36Frame = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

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
    QWidget* ContentWidget() const { return m_content; }
    QButtonGroup* DivisionButtons() const { return m_pScreenDivGroup; }
    // Sections in the order screen division, device list, PTZ control, tools.
    CElasticWnd* Section(int index) const;

    // Where forwarded calls go; by default the panel's own tree, PTZ and
    // tools widgets. Tests put recorders in their place.
    struct Receivers {
        std::function<int(CMD_MSG*)> treeNotify;
        std::function<int(CMD_MSG*, CMD_MSG*)> treeReply;
        std::function<int(CMD_MSG*, CMD_MSG*)> ptzReply;
        std::function<int(CMD_MSG*)> toolsNotify;
        std::function<void(int)> ptzActive;
        std::function<void(int)> toolsActive;
    };
    void SetReceivers(Receivers receivers);

signals:
    // The chosen pane count; the main window that owns the panel connects it.
    void sig_ChangeWndNum(int count);
    void sig_ShowAlarmPanegrid();

public slots:
    void slot_oneFrame();
    void slot_FourFrame();
    void slot_sixFrame();
    void slot_eightFrame();
    void slot_nineFrame();
    void slot_sixteenFrame();
    void slot_ShowAlarmPanegrid();
    void slot_25Frame();
    void slot_36Frame();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    Receivers DefaultReceivers();

    Ui_CRTMonitorOption* ui = nullptr;
    QWidget* m_content = nullptr;
    CElasticWnd* m_pScreenDivWnd = nullptr;
    CElasticWnd* m_pDeviceListWnd = nullptr;
    CElasticWnd* m_pPtzWnd = nullptr;
    CElasticWnd* m_pToolsWnd = nullptr;
    PTZContralWidget* m_pPtz = nullptr;
    CToolsWidget* m_pTools = nullptr;
    CDeviceTreeWidget* m_pDevTree = nullptr;
    QButtonGroup* m_pScreenDivGroup = nullptr;
    Receivers m_receivers;
};
