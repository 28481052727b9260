// The alarm sources (a video channel or an alarm input of a device) that
// have a linkage entry, as a list in the option column of the business
// page; and the dialog that adds one.
//
// The list keeps its own copy of the data store's alarm-link store and hands
// it back (and has alarmlink.xml written) after a removal and when the
// linkage page saves. Each row carries its source (owned by the copy) in
// kSourceRole; a refresh rebuilds rows and sources together.
#pragma once

#include "base/dialogbase.h"
#include "base/widgets/myctrllist.h"

#include <cstdint>
#include <memory>

class CAlarmLinkConfig;
class CAlarmLinkSource;
class QComboBox;
class QLabel;
class QToolButton;

class CAlarmSourceList : public CListManageBase {
    Q_OBJECT
public:
    // The row's source as a 64-bit number (the list's own copy owns it).
    static constexpr int kSourceRole = Qt::UserRole + 10;

    explicit CAlarmSourceList(QWidget* parent = nullptr);
    ~CAlarmSourceList() override;

    static CAlarmLinkSource* SourceOf(const CMyListItem* item);
    static QString RowText(const CAlarmLinkSource& source);
    CAlarmLinkConfig* linkConfig() const { return m_pLinkConfig.get(); }

    void removeItem(int row) override;

signals:
    void sig_ShowCurrentAlarmLinkInfo(int state, CMyListItem* item);
    void sig_ShowAlarmPage(bool show);
    // After every hand-back: 0, or the negative result of writing the file.
    void sig_saveFinished(int result);

public slots:
    void newItem() override;
    void slot_currentitemChanged(CMyListItem* item);
    void slot_setAlarmSource(QString text);
    void slot_removeItem(CMyListItem* item);
    void slot_saveAlarmSource();
    void slot_refreshAllAlarmList();

private:
    // Replaces the store's copy with the list's and writes the file; a failed
    // write is reported to the operator.
    int HandBack();

    std::unique_ptr<CAlarmLinkConfig> m_pLinkConfig;
};

class CAddAlarmSourceDlg : public CTitleDialog {
    Q_OBJECT
public:
    explicit CAddAlarmSourceDlg(QWidget* parent = nullptr);
    ~CAddAlarmSourceDlg() override;

    int32_t m_lDevId = 0;
    int m_nChannel = 0;
    int m_nChannelType = 0;

    QComboBox* m_cmbDevice = nullptr;
    QComboBox* m_cmbChannel = nullptr;
    QLabel* m_lbMessages = nullptr;
    QToolButton* m_btnOk = nullptr;
    QToolButton* m_btnCancel = nullptr;

public slots:
    void slot_DeviceChanged(int index);
    void slot_onOk();

private:
    void ShowMessage(const char* key);
};
