// The alarm video pop-up: nine alarm panes (window slots 36-44) in which
// linked alarms open their cameras, with sound, snapshot, preset and TV-wall
// actions and a stay timer that closes each window again.
//
// Threads: the dialog and its grid belong to the GUI thread. HandleAlarm runs
// on the dispatcher thread and touches no widget: pane resets and sounds go
// out as the dialog's own signals, which reach its slots queued. HandleAlarm
// and the stay check take the dialog's alarm lock, so a window is never
// reopened and closed at the same time; slot fields are read and written
// under the registry's slot lock.
#pragma once

#include "data/alarmlinkconfig.h"
#include "logic/runtimeregistry.h"
#include "base/dialogbase.h"

#include <panegrid.h>

#include <QDateTime>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

class CAlarmSoundPlayer;
class QGridLayout;

class CAlarmVideoDlg : public CTitleDialog {
    Q_OBJECT
public:
    static constexpr int kWindowCount = 9;
    static constexpr int kStayCheckInterval = 1000;  // ms

    explicit CAlarmVideoDlg(QWidget* parent);
    ~CAlarmVideoDlg() override;

    // Dispatcher thread; touches no widget. -1 without an action or for an
    // unknown source device, else 0.
    int HandleAlarm(ALARM_LINK_CONTEXT context);
    void StopTimer();
    int CloseAlarmWnd(int window);
    int OpenAlarmVideo(int contextId, ALARM_LINK_POLICY policy, int window, bool capture, const QString& path,
                       int alarmType);
    int CaptureAlarmWnd(ALARM_LINK_POLICY policy, const QString& path, int alarmType);
    // The picture of an alarm snapshot; empty (no snapshot) when the policy's
    // device is unknown or no safe name fits the bus text.
    QString MakeSnapshotFileName(const QString& alarmText, const QString& sourceText, const ALARM_LINK_POLICY& policy,
                                 const QDateTime& time);

    CPanegrid* Panegrid() const { return m_pPanegrid; }
    const QTimer& StayTimer() const { return m_stayTimer; }
    // The sound file of an alarm type beside the program; empty for other types.
    static QString SoundFile(int alarmType);

    // ---- what tests replace ---------------------------------------------------
    // Seconds since 1970 (stay times, open times, snapshot names).
    void SetClock(std::function<time_t()> clock);
    void SetSoundPlayer(std::unique_ptr<CAlarmSoundPlayer> player);
    // The recording index's cleanup, started without waiting before a snapshot.
    void SetIndexCleanup(std::function<void()> cleanup);

signals:
    void sig_setWndTitle(int window, QString title);
    void sig_refreshWnd(int window);
    void sig_playSound(int alarmType);

public slots:
    void slot_timerOut();
    void slot_setActiveWnd(int window);
    void slot_refreshWnd(int window);
    void slot_OnWndBtnClicked(int window, Btn_type_EX button);
    void slot_playSound(int alarmType);
    void onLinkWallResponse(bool ok);

private:
    time_t Now() const;
    // As MakeSnapshotFileName; `refusal` names the text key of a refused name.
    QString SnapshotFileName(const QString& alarmText, const QString& sourceText, const ALARM_LINK_POLICY& policy,
                             const QDateTime& time, const char** refusal);
    int CloseAlarmWndLocked(int window);

    QTimer m_stayTimer;
    QGridLayout* m_pLayout = nullptr;
    CPanegrid* m_pPanegrid = nullptr;

    // Serialises HandleAlarm (dispatcher thread) with the stay check (GUI).
    std::recursive_mutex m_alarmLock;
    mutable std::mutex m_hookLock;
    std::function<time_t()> m_clock;
    std::function<void()> m_indexCleanup;
    std::unique_ptr<CAlarmSoundPlayer> m_player;
};
