// What the device-record and local-record pages of the playback window
// share: the device tree with its chosen channels, the record/picture
// choice and the record type it shifts, the result table and the window
// the page plays in, and the parts of their forms.
#pragma once

#include "Orvo_Plugin.h"
#include "playback/playbackcommon.h"

#include <QDateTime>
#include <QWidget>

#include <vector>

class CPlaybackControl;
struct PLAYBACK_FILE_INFO;
class QBoxLayout;
class QButtonGroup;
class QDateEdit;
class QRadioButton;
class QTableWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace pbui {

// The device tree of a search page: one column, no header.
QTreeWidget* NewDeviceTree(QWidget* parent);
QDateEdit* NewDateEdit(QWidget* parent, const char* name);
QTimeEdit* NewTimeEdit(QWidget* parent, const char* name);
QRadioButton* NewRadio(QWidget* parent, const char* name);
// The record and picture buttons side by side, as a row of `layout`.
void AddKindRow(QWidget* parent, QBoxLayout* layout, QRadioButton** record, QRadioButton** picture);

} // namespace pbui

class CRecordSearchPage : public QWidget {
    Q_OBJECT
public:
    void SetResultTable(QTableWidget* table);
    void SetPlayWnd(int window);
    void InsertDevice(long devId);

    int RecordType() const { return m_nRecordType; }
    const std::vector<RECORD_FILE_INFO>& ShownItems() const { return m_items; }

public slots:
    void slot_refreshChannel(QTreeWidgetItem* item);

protected:
    CRecordSearchPage(QWidget* parent, int recordType);

    // Binds the form's device tree and its record/picture pair (made by
    // now) as the buttons 0 and 1 of `m_kindGroup`; record is chosen.
    void BindForm(QTreeWidget* tree, QRadioButton* record, QRadioButton* picture);
    // Drops the device's item and its chosen channels.
    void RemoveDeviceItem(long devId);
    // Records (id 0) or pictures (id 1): pictures use the record type + 10.
    void SetKind(int id);
    // A type button went on or off: `code` is its record type.
    void TypeToggled(bool on, int code);
    // True when the first item chosen by `row` (-1: the checked rows) is a
    // picture.
    bool IsPictureRow(int row) const;
    // Starts `info` for playing files in the page's window and its partner
    // and returns the control to play it with; null without a control or a
    // result table, and (with a warning) while a multi-channel play runs or
    // when the window does not exist.
    CPlaybackControl* BeginFilePlay(PLAYBACK_FILE_INFO* info);

    QTreeWidget* m_tree = nullptr;
    QButtonGroup* m_kindGroup = nullptr;
    QTableWidget* m_pResultTable = nullptr;
    CChosenChannels m_chosen{nullptr};
    QDateTime m_startTime;
    QDateTime m_endTime;
    int m_nCurWnd = 0;
    int m_nRecordType = 0;
    int m_nPicOrRecord = 0;
    RECORD_QUERY_PARAM m_queryParam{};
    // The result shown in the table, copied: rows refer to it by index.
    std::vector<RECORD_FILE_INFO> m_items;
};
