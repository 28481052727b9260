// The tools section of the live side panel: the tab bar over the colour,
// plan-task and more-tools panels.
#pragma once

#include <QWidget>

struct CMD_MSG;

class CToolsWidget : public QWidget {
    Q_OBJECT
public:
    explicit CToolsWidget(QWidget* parent);
    ~CToolsWidget() override;

    void SetActiveWnd(int wnd);
    // Dispatcher thread.
    int OnBusNotify(CMD_MSG* msg);

signals:
    void sig_ShowAlarmPanegrid();
};
