// The tools section of the live side panel: the tab bar over the colour,
// plan-task and more-tools panels, and the more-tools panel itself (e-map,
// alarm video window, time-record switch, SVAC display settings).
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

struct CMD_MSG;
class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QToolButton;
class CColorControlWidget;
class CPlanTaskContralWidget;
class CToolsMoreWidget;

class CToolsWidget : public QFrame {
    Q_OBJECT
public:
    explicit CToolsWidget(QWidget* parent);
    ~CToolsWidget() override;

    // GUI thread: the side panel's new active live window (slot 0-35).
    void SetActiveWnd(int wnd);
    // Dispatcher thread: touches no widget; a colour answer for the active
    // window's channel reaches the colour panel as a queued signal.
    int OnBusNotify(CMD_MSG* msg);

    // Panels, null until their tab is first chosen.
    CColorControlWidget* ColorPanel() const { return m_pColorWidget; }
    CPlanTaskContralWidget* PlanTaskPanel() const { return m_pPlanTaskWidget; }
    CToolsMoreWidget* MorePanel() const { return m_pMoreWidget; }
    QWidget* CurrentPanel() const { return m_pCurrentWidget; }
    QToolButton* PlanTaskTab() const { return m_btnPlanTask; }
    QToolButton* ColorTab() const { return m_btnColor; }
    QToolButton* MoreTab() const { return m_btnMore; }

signals:
    void sig_ShowAlarmPanegrid();
    void sig_setColor(int brightness, int contrast, int saturation, int hue);

public slots:
    void slot_tabChange(QAbstractButton* button);
    void slot_showAlarmPanegrid();

private:
    QGridLayout* m_layout = nullptr;
    QWidget* m_tabRow = nullptr;
    QToolButton* m_btnPlanTask = nullptr;
    QToolButton* m_btnColor = nullptr;
    QToolButton* m_btnMore = nullptr;
    QButtonGroup* m_group = nullptr;
    QWidget* m_pCurrentWidget = nullptr;
    CColorControlWidget* m_pColorWidget = nullptr;
    CPlanTaskContralWidget* m_pPlanTaskWidget = nullptr;
    CToolsMoreWidget* m_pMoreWidget = nullptr;
};

namespace Ui {

class CToolsMoreWidget {
public:
    QWidget* widget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* m_lbEMap = nullptr;
    QToolButton* m_btnEmap = nullptr;
    QLabel* m_lbAlarmLink = nullptr;
    QToolButton* m_btnAlarm = nullptr;
    QLabel* m_lbRdPlan = nullptr;
    QToolButton* m_btnStoragePlan = nullptr;
    QLabel* m_lbSVAC = nullptr;
    QToolButton* m_btnShowType = nullptr;

    void setupUi(QWidget* form);
};

} // namespace Ui

class CToolsMoreWidget : public QWidget {
    Q_OBJECT
public:
    // What the panel asks of the main window. By default the main window's
    // own operations (g_pMainWidget); each ends by emitting the main window's
    // sig_BackStatusChange, which re-syncs the time-record switch.
    struct MainWindowCalls {
        std::function<void(bool withTimeRecord)> startBackupProcess;
        std::function<void()> pauseBackupRecord;
        std::function<void()> resumeBackupRecord;
        std::function<void()> showEmap;
    };
    // Replaces the calls for panels built afterwards; an empty member keeps
    // the main window's operation. Tests put recording ones.
    static void SetMainWindowCalls(MainWindowCalls calls);

    explicit CToolsMoreWidget(QWidget* parent);
    ~CToolsMoreWidget() override;

    void SetActiveWnd(int wnd);
    const Ui::CToolsMoreWidget& form() const { return *m_ui; }

signals:
    void sig_showAlarmPanegrid();

public slots:
    void slot_ShowEmap();
    void slot_ShowAlarmPanegrid();
    void slot_ChangeStoragePlan(bool);
    void slot_ChangeBackUpBtn();
    void slot_ChangeShowType();

private:
    Ui::CToolsMoreWidget* m_ui = nullptr;
    MainWindowCalls m_calls;
};
