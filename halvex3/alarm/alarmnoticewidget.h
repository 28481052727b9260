// The information dialog: every alarm and operator message received since
// start-up, sorted by kind into five pages, written to the alarm and
// operation log, and a sixth page that searches that log.
//
// Records arrive as ids of the registry's record pool. The dialog keeps the
// ids (never the pool's pointers) and reads the records by copy, so a record
// returned to the pool meanwhile just looks up as absent. A list that reaches
// 500 entries starts one release pass on a worker thread, which returns 250
// records to the pool, read ones first.
//
// Threads: everything but the release pass runs on the GUI thread; the pass
// holds one list's mutex at a time. The destructor waits for a running pass
// before the lists go.
#pragma once

#include "base/dialogbase.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CMyThread;
class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class QWidget;
struct ALARM_RECORD;

// One operation or system message as the dialog keeps it.
struct OPERATE_INFO {
    uint32_t recordId;  // the pooled record; its time is the message time
    char text[256];     // UTF-8, zero-terminated, cut at a character boundary
};

class CAlarmNoticeWidget : public CTitleDialog {
    Q_OBJECT
public:
    static constexpr int kReleaseAt = 500;
    static constexpr int kReleaseCount = 250;
    static constexpr int kSearchRows = 200;
    static constexpr int kRecordIdRole = Qt::UserRole + 1;

    explicit CAlarmNoticeWidget(QWidget* parent = nullptr);
    ~CAlarmNoticeWidget() override;

    // Category page of an alarm class: 0 to 4, or -1 for a class no page shows.
    static int PageOfClass(int alarmClass);
    // The language key naming an alarm class; empty for classes other than 0 to 7.
    static const char* ClassKey(int alarmClass);

    // ---- what tests and the benchmark look at ----------------------------------
    QTableWidget* table() const { return m_tableAlarm; }
    QToolButton* pageButton(int page) const;
    QWidget* searchPanel() const { return widget_2; }
    int currentPage() const { return m_curPage; }
    int alarmCount() const;
    int operateCount() const;
    QList<uint32_t> alarmIds() const;
    bool ReleaseRunning() const;
    // Waits up to `ms` for a running release pass to end; true when none runs.
    bool WaitRelease(int ms) const;
    int ReleasePasses() const { return m_releasePasses.load(); }
    // Called by the worker at the start and at the end of each pass, outside
    // the locks.
    void SetReleaseHooks(std::function<void()> before, std::function<void()> after)
    {
        m_releaseBefore = std::move(before);
        m_releaseAfter = std::move(after);
    }

    // Search panel.
    QRadioButton* m_radioAlarm = nullptr;
    QRadioButton* m_radioOperate = nullptr;
    QToolButton* m_btSearch = nullptr;
    QLabel* m_lbUser = nullptr;
    QComboBox* m_cmbUser = nullptr;
    QComboBox* m_cmbAlarmType = nullptr;
    QComboBox* m_cmbDevice = nullptr;
    QComboBox* m_cmbChannel = nullptr;
    QDateTimeEdit* m_timeBeg = nullptr;
    QDateTimeEdit* m_timeEnd = nullptr;

public slots:
    void slot_InsertOneAlarmToTalbe(long id);
    void slot_CellClicked(int row, int column);
    void slot_ChangeBtnSelect(int page);
    void slot_btnSearchClicked();
    void slot_btnSearchInfo(int kind);
    void slot_addDevice(long devId);
    void slot_delDevice(long devId, int unused);
    void slot_UpDateDevice(long devId);
    void slot_cmbDevChange(int index);
    void slot_cmgTypeChange(int index);
    void slot_InsertOneSysInfo(long id, QString text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void BuildSearchPanel();
    void InitUserList();
    void InsertAlarmRow(const ALARM_RECORD& record);
    void InsertOperateRow(const OPERATE_INFO& info, const ALARM_RECORD& record);
    void RefreshTable(int page);
    void SearchAlarmLog();
    void SearchOperateLog();
    void FillChannels(int kind);
    int FindDeviceIndex(long devId) const;
    void StartRelease();
    static int ReleaseThreadProc(void* self);
    void ReleasePass();

    QWidget* widget = nullptr;
    QWidget* widget_2 = nullptr;
    QTableWidget* m_tableAlarm = nullptr;
    QButtonGroup* m_pageGroup = nullptr;
    QButtonGroup* m_searchGroup = nullptr;
    QToolButton* m_pageButtons[6] = {};

    std::unique_ptr<CMyThread> m_releaseThread;
    mutable QMutex m_alarmMutex;
    QList<uint32_t> m_alarmRecords;  // ids, oldest first
    mutable QMutex m_operateMutex;
    QList<OPERATE_INFO> m_operateRecords;
    int m_curPage = 0;
    int m_searchKind = 0;
    int m_channelKind = 0;
    std::function<void()> m_releaseBefore;
    std::function<void()> m_releaseAfter;
    std::atomic<int> m_releasePasses{0};
};
