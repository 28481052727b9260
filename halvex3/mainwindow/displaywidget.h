// The centre of the live view: the 36-pane live grid, what the operator does
// in its panes, and the reconnect timer for panes waiting for their device.
//
// Threads: GUI thread only. Live window slots 0-35 of the registry are the
// panes 0-35; their fields are read and written under the registry's slot
// lock, and nothing is posted or emitted while that lock is held.
#pragma once

#include <panegrid.h>

#include <QDateTime>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QGridLayout;
class QMenu;
class CPlayWndInfo;

class CDisplayWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPaneCount = 36;
    static constexpr int kReconnectInterval = 1000;  // ms

    explicit CDisplayWidget(QWidget* parent);
    ~CDisplayWidget() override;

    void SetAudioButton(int pane, bool on);
    void SetRecordButton(int pane, bool on);
    void SetVolumeSlider(int value);
    // Picture file of a snapshot of the pane; empty when the pane shows no
    // live video, its device is unknown, or no safe name fits the bus text.
    QString MakeCaptureFileName(int pane, int* pictureFormat);
    CPanegrid* Panegrid() const { return m_pPanegrid; }
    const QTimer& ReconnectTimer() const { return m_reconnectTimer; }

    // The PTZ command of a mouse direction of the grid; -1 for none.
    static int PtzCommandOfDirection(int direction);

    // ---- what tests replace ---------------------------------------------------
    // Free-space check of the manual-recording folder: 0 more than the limit
    // (MiB) free, -1 unreadable, -2 not enough. Default: CheckDiskSpace.
    using DiskCheck = std::function<int(const QString& path, uint32_t limitMiB)>;
    void SetDiskCheck(DiskCheck check);
    // The recording index's cleanup, run and waited for when the disk is full
    // and old recordings may be overwritten.
    void SetIndexCleanup(std::function<void()> cleanup);
    // Runs the pane menu. Default: modal at the cursor.
    void SetMenuRunner(std::function<void(QMenu*)> runner);
    void SetClock(std::function<QDateTime()> clock);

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
    void slot_OnRBtnWnd(int pane);
    void slot_OnMenuTriggered(QAction* action);
    void slot_OnPTZSend(int pane, int direction, int stop);
    void slot_RectanglePoint(int pane, QPoint from, QPoint to);
    void slot_RealRange(int pane, QPoint from, QPoint to);
    void slot_DbClickWnd(int pane);
    void refreshWndStatus(CPlayWndInfo* slot);

private:
    void StopClicked(int pane);
    void RecordClicked(int pane);
    void CaptureClicked(int pane);
    void AudioClicked(int pane);
    // The picture path and, when refused, the text key of the reason.
    QString CaptureFileName(int pane, int* pictureFormat, const char** refusal);
    void ResetRecordButton(int pane);
    void PostRegion(int code, int pane, QPoint from, QPoint to, int enable);
    void SetMouseMode(int pane, int mode);

    QGridLayout* m_pLayout = nullptr;
    CPanegrid* m_pPanegrid = nullptr;
    QTimer m_reconnectTimer;

    DiskCheck m_diskCheck;
    std::function<void()> m_indexCleanup;
    std::function<void(QMenu*)> m_menuRunner;
    std::function<QDateTime()> m_clock;
};
