// The centre of the live view: the 36-pane live grid, what the operator does
// in its panes, and the reconnect timer for panes waiting for their device.
#pragma once

#include <panegrid.h>

#include <QPoint>
#include <QTimer>
#include <QWidget>

class QAction;
class QGridLayout;
class CPlayWndInfo;

class CDisplayWidget : public QWidget {
    Q_OBJECT
public:
    explicit CDisplayWidget(QWidget* parent);
    ~CDisplayWidget() override;

    void SetAudioButton(int pane, bool on);
    void SetRecordButton(int pane, bool on);
    void SetVolumeSlider(int value);
    QString MakeCaptureFileName(int pane, int* pictureFormat);
    CPanegrid* Panegrid() const { return m_pPanegrid; }

public slots:
    void setPageNum(int count);
    void onWndNumberChanged(int count);
    void slot_setActiveWnd(int pane);
    void slot_OnWndBtnClicked(int pane, Btn_type_EX button);
    void slot_refreshWnd(int pane);
    void slot_TimerOut();
    void slot_startReconnectTimer();
    void slot_SetWndBtnState(int pane, Btn_type_EX button, int on);
    void slot_SetMessage(int pane, QString text);
    void refreshWndStatus(CPlayWndInfo* slot);

private:
    QGridLayout* m_pLayout = nullptr;
    CPanegrid* m_pPanegrid = nullptr;
    QTimer m_reconnectTimer;
};
