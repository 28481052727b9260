// The local-record page of the playback window: searches the index of the
// recordings and pictures on the local disk for one channel of a configured
// device on one day, lists the hits, plays a video in the current pane or
// opens a picture, and reports the position of a playing local file once a
// second. Runs on the GUI thread only; the index query is synchronous.
#pragma once

#include "Orvo_Plugin.h"
#include "playback/recordsearchpage.h"

#include <QString>

#include <vector>

class CPlayBackDlg;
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

class CLocalRecordSearchWidget : public CRecordSearchPage {
    Q_OBJECT
public:
    explicit CLocalRecordSearchWidget(QWidget* parent = nullptr);
    ~CLocalRecordSearchWidget() override;

    void SetPlayBackDlg(CPlayBackDlg* dlg);
    void DeleteDevice(long devId);
    void UpdateDevice(long devId);
    // One round of the position timer (the timer's; tests call it).
    void PositionTick();

    const Ui::CLocalRecordSearchWidget& form() const { return *ui; }
    const RECORD_QUERY_PARAM& LastQuery() const { return m_queryParam; }
    // The chosen channel (device, channel), false when none.
    bool CurrentChannel(int32_t* devId, int* channel) const;

signals:
    void sig_setWndPose(int window, int position);
    void sig_PlayeMode(int item);
    void sig_Searched(long devId, int channel, QString text);

public slots:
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
    void PlayVideo(int row);
    void OpenPictures(int row);
    QTreeWidgetItem* CurrentItem() const;

    Ui::CLocalRecordSearchWidget* ui = nullptr;
    CPlayBackDlg* m_pPlayBackDlg = nullptr;
    int m_nTimerId = 0;
};
