// The local-record page of the playback window: searches the index of the
// recordings and pictures on the local disk for one channel of a configured
// device on one day, lists the hits, plays a video in the current pane or
// opens a picture, and reports the position of a playing local file once a
// second. Runs on the GUI thread only; the index query is synchronous.
#pragma once

#include "Orvo_Plugin.h"
#include "playback/playbackcommon.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <vector>

class CPlayBackDlg;
class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTableWidget;
class QTimeEdit;
class QTimerEvent;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
struct CLocalRecordSearchWidget {
    QGroupBox* m_gbDevice = nullptr;
    QTreeWidget* m_deviceTree = nullptr;
    QGroupBox* m_gbParam = nullptr;
    QLabel* m_lbDate = nullptr;
    QDateEdit* m_date = nullptr;
    QLabel* m_lbStartTime = nullptr;
    QTimeEdit* m_timeBeg = nullptr;
    QLabel* m_lbEndTime = nullptr;
    QTimeEdit* m_timeEnd = nullptr;
    QGroupBox* m_groupType = nullptr;
    QRadioButton* m_radioRecord = nullptr;
    QRadioButton* m_radioPicture = nullptr;
    QRadioButton* m_rbRecord = nullptr;
    QRadioButton* m_rbAlarm = nullptr;
    QRadioButton* m_rbMotion = nullptr;
    QRadioButton* m_rbHandRecord = nullptr;
    QToolButton* m_btnSearch = nullptr;
    void setupUi(QWidget* form);
};
} // namespace Ui

class CLocalRecordSearchWidget : public QWidget {
    Q_OBJECT
public:
    explicit CLocalRecordSearchWidget(QWidget* parent = nullptr);
    ~CLocalRecordSearchWidget() override;

    void SetPlayBackDlg(CPlayBackDlg* dlg);
    void SetResultTable(QTableWidget* table);
    void SetPlayWnd(int window);
    void InsertDevice(long devId);
    void DeleteDevice(long devId);
    void UpdateDevice(long devId);
    // One round of the position timer (the timer's; tests call it).
    void PositionTick();

    const Ui::CLocalRecordSearchWidget& form() const { return *ui; }
    int RecordType() const { return m_nRecordType; }
    const RECORD_QUERY_PARAM& LastQuery() const { return m_queryParam; }
    const std::vector<RECORD_FILE_INFO>& ShownItems() const { return m_items; }
    // The chosen channel (device, channel), false when none.
    bool CurrentChannel(int32_t* devId, int* channel) const;

signals:
    void sig_setWndPose(int window, int position);
    void sig_PlayeMode(int item);
    void sig_Searched(long devId, int channel, QString text);

public slots:
    void slot_refreshChannel(QTreeWidgetItem* item);
    void slot_OnClickTree(QTreeWidgetItem* item, int column);
    void slot_toggledTime(bool on);
    void slot_toggledAlarm(bool on);
    void slot_toggledMotion(bool on);
    void slot_toggledHandle(bool on);
    void slot_btnRecordOrPic(int id);
    void slot_btnSearch();
    void slot_btnPlay(int row = -1);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void InitLanguageText();
    void TypeToggled(bool on, int code);
    void PlayVideo(int row);
    void OpenPictures(int row);
    QTreeWidgetItem* CurrentItem() const;

    Ui::CLocalRecordSearchWidget* ui = nullptr;
    QButtonGroup* m_kindGroup = nullptr;
    CPlayBackDlg* m_pPlayBackDlg = nullptr;
    QTableWidget* m_pResultTable = nullptr;
    // The chosen channel (one at most).
    CChosenChannels m_chosen{nullptr};
    QDateTime m_startTime;
    QDateTime m_endTime;
    int m_nCurWnd = 0;
    int m_nRecordType = 3;
    RECORD_QUERY_PARAM m_queryParam{};
    int m_nPicOrRecord = 0;
    int m_nTimerId = 0;
    // The latest result (the previous one is freed with it): rows refer to
    // it by index.
    std::vector<RECORD_FILE_INFO> m_items;
};
