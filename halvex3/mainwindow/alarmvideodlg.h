// The alarm video pop-up: nine alarm panes (window slots 36-44) in which
// linked alarms open their cameras, with sound, snapshot, preset and TV-wall
// actions and a stay timer that closes each window again.
#pragma once

#include "logic/runtimeregistry.h"

#include <panegrid.h>

#include <QDialog>

class CAlarmVideoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAlarmVideoDlg(QWidget* parent);
    ~CAlarmVideoDlg() override;

    // Dispatcher thread; touches no widget.
    int HandleAlarm(ALARM_LINK_CONTEXT context);
    void StopTimer();
    void CloseAlarmWnd(int window);

public slots:
    void slot_OnWndBtnClicked(int window, Btn_type_EX button);
};
