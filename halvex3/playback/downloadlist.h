// The download queue of the playback window: one row per queued download
// (camera, span, state, progress), run one at a time in queue order into
// named files under the download folder. The controller carries out the
// transfers; the queue picks the next task, names its file, asks for starts
// and stops, and turns the controller's reports into row states.
//
// Threads: rows, tasks and the scheduler live on the GUI thread. Position
// reports arrive through EmitDownLoadPose (any thread; a queued signal);
// state reports through the playback dialog's queued signal. The mutex
// guards the task map and the rows; it is never held while the controller
// is called, so a report the controller makes at once cannot deadlock.
#pragma once

#include "playback/playbackrecords.h"
#include "base/widgets/myctrllist.h"

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

class QLabel;
class QProgressBar;
class QTimerEvent;
class QToolButton;

class CDownloadListItem : public CMyListItem {
    Q_OBJECT
public:
    static constexpr int kRoleTask = Qt::UserRole + 1;   // 33
    static constexpr int kRoleState = Qt::UserRole + 2;  // 34

    explicit CDownloadListItem(QWidget* parent = nullptr);

    void setData(int role, const QVariant& value) override;

    void SetCameraText(const QString& text);
    void SetStartTime(const QString& text);
    void SetEndTime(const QString& text);
    void SetProgress(int position);
    void SetStatusText(const QString& text);

    QLabel* cameraLabel() const { return m_lbCamera; }
    QLabel* percentageLabel() const { return m_lbPercentage; }
    QLabel* startLabel() const { return m_lbSartTime; }
    QLabel* endLabel() const { return m_lbEndTime; }
    QProgressBar* progressBar() const { return m_ProgressBar; }
    QToolButton* stopButton() const { return m_btnStop; }
    QToolButton* deleteButton() const { return m_btnDelete; }

signals:
    void pause(bool paused, CDownloadListItem* row);
    void remove(CDownloadListItem* row);

public slots:
    void on_m_btnStop_clicked(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The plain button's handlers: this row has no close mark.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_lbIcon = nullptr;
    QLabel* m_lbCamera = nullptr;
    QToolButton* m_btnStop = nullptr;
    QToolButton* m_btnDelete = nullptr;
    QLabel* m_lbSartTime = nullptr;
    QLabel* m_lbTo = nullptr;
    QLabel* m_lbEndTime = nullptr;
    QLabel* m_lbComplete = nullptr;
    QLabel* m_lbPercentage = nullptr;
    QProgressBar* m_ProgressBar = nullptr;
};

class CDownloadList : public CMyCtrlList {
    Q_OBJECT
public:
    enum State { StateWaiting = 0, StateLoading = 1, StateStopped = 2, StateDone = 3, StateFailed = 4 };

    explicit CDownloadList(QWidget* parent = nullptr);
    ~CDownloadList() override;

    // Takes ownership; always true.
    bool AddTask(DOWNLOAD_TASK* task);
    void SetTaskStatus(ulong handle, int state, const QString& text);
    // Any thread.
    void EmitDownLoadPose(ulong handle, int position);
    // One scheduler round (the timer's; tests call it directly).
    void Tick();

    // For tests and the dialog: the task of a row (copy), the loading row.
    bool TaskOfRow(int row, DOWNLOAD_TASK* out) const;
    int LoadingRow() const;
    bool IsRunning() const;
    CDownloadListItem* Row(int row) const;

signals:
    void sig_downLoadPose(ulong handle, int position);

public slots:
    void slot_DownLoadPose(ulong handle, int position);
    void slot_itemPause(bool paused, CDownloadListItem* row);
    void slot_itemRemoved(CDownloadListItem* row);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    DOWNLOAD_TASK* TaskOf(const CDownloadListItem* row) const;
    void AddRow(int taskId, const QString& devName, int channel, int64_t start, int64_t end);
    // Starts the task (mutex not held): false when it could not be asked for.
    bool StartTask(DOWNLOAD_TASK* task, QString* failText);
    void StopTask(const DOWNLOAD_TASK& task);
    void ApplyState(int row, DOWNLOAD_TASK* task, int state);

    mutable QMutex m_mutex;
    std::map<int, std::unique_ptr<DOWNLOAD_TASK>> m_tasks;
    bool m_running = false;
    int m_loadingRow = -1;
    int m_timerId = 0;
};
