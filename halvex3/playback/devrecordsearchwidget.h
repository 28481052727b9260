// The device-record page of the playback window: the operator picks one
// channel (or up to four in multi-channel mode), a span, records or pictures
// and a type; the page posts one record query (402) per chosen channel, one
// after the other, and fills the result table with what comes back. From a
// row it plays in the active pane, plays the span on all chosen channels in
// step, queues downloads or opens a picture.
//
// Threads: everything here runs on the GUI thread; the playback dialog hands
// the query replies over to it by queued calls, so the search sequence
// (m_multiQuery, m_lSearchId) is never shared between threads.
#pragma once

#include "Orvo_Plugin.h"
#include "data/playbackdatamanage.h"
#include "playback/playbackmetatypes.h"
#include "playback/recordsearchpage.h"

#include <QString>

#include <vector>

class CPlayBackDlg;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTableWidget;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
struct CDevRecordSearchWidget {
    QGroupBox* m_gpDevice = nullptr;
    QCheckBox* m_checkMulti = nullptr;
    QTreeWidget* m_deviceTree = nullptr;
    QGroupBox* m_group2 = nullptr;
    QLabel* m_lbDate = nullptr;
    QDateEdit* m_dateBeg = nullptr;
    QTimeEdit* m_timeBeg = nullptr;
    QLabel* m_lbTime = nullptr;
    QDateEdit* m_dateEnd = nullptr;
    QTimeEdit* m_timeEnd = nullptr;
    QGroupBox* groupBox = nullptr;
    QRadioButton* m_radioRecord = nullptr;
    QRadioButton* m_radioPicture = nullptr;
    QRadioButton* m_radioBtn = nullptr;
    QRadioButton* m_radioBtn1 = nullptr;
    QRadioButton* m_radioBtn2 = nullptr;
    QRadioButton* m_radioBtn3 = nullptr;
    QRadioButton* m_radioBtn4 = nullptr;
    QToolButton* m_btnSearch = nullptr;
    void setupUi(QWidget* form);
};
} // namespace Ui

struct MULTI_QUERY_LIST {
    int nCurIndex = 0;
    std::vector<RECORD_QUERY_PARAM> vecQuery;
};

class CDevRecordSearchWidget : public CRecordSearchPage {
    Q_OBJECT
public:
    explicit CDevRecordSearchWidget(QWidget* parent = nullptr);
    ~CDevRecordSearchWidget() override;

    void SetPlayBackDlg(CPlayBackDlg* dlg);
    void DeleteDevice(long devId);

    void QueryNext();
    long GetSearchId(unsigned index, bool multi) const;
    void EnableSearch(bool enable);

    const Ui::CDevRecordSearchWidget& form() const { return *ui; }
    const std::vector<SEARCH_CHANNEL>& ChosenChannels() const { return m_chosen.List(); }
    long CurrentSearchId() const { return m_lSearchId; }

signals:
    void sig_EnableSearch(bool enable);
    void sig_Searched(long devId, int channel, QString text);
    void sig_MultiChecked(bool multi);
    void sig_PlayeMode(int item = 0);

public slots:
    void slot_InsertRecords(QH_Record_Result_Info info);
    void slot_btnPlay(int row = -1);
    void slot_btnDown(int row = -1);
    void slot_cellClicked(int row, int column);
    void slot_btnSearch();
    void slot_btnRecordOrPic(int id);
    void slot_toggled(bool on);
    void slot_toggled1(bool on);
    void slot_toggled2(bool on);
    void slot_toggled3(bool on);
    void slot_toggled4(bool on);
    void slot_MultiChecked(bool on);
    void slot_OnClickTree(QTreeWidgetItem* item, int column);
    void slot_chanelListChange(QTreeWidgetItem* item);
    void StartSiglePlay(int row = -1);
    void StartMultiPlay(int row = -1);

private:
    bool ReadSpan(uint32_t* start, uint32_t* end);
    bool MakeQuery();
    bool MakeMultiQuery();
    RECORD_QUERY_PARAM NewQuery(const SEARCH_CHANNEL& entry, uint32_t start, uint32_t end) const;
    void StartQuery(int index);
    void PostQueryCmd(long searchId, bool flag);
    void ShowItems(const std::vector<RECORD_FILE_INFO>& items);
    void OpenPicture(int row);

    Ui::CDevRecordSearchWidget* ui = nullptr;
    CPlayBackDlg* m_pPlayBackDlg = nullptr;
    bool m_bMultiSearch = false;
    long m_lSearchId = 0;
    MULTI_QUERY_LIST m_multiQuery;
};
