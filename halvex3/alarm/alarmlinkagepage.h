// The page on which the operator decides what one alarm source sets off,
// per alarm type: cameras shown in the alarm pop-up (window, stay time,
// preset, TV-wall decoder output), recording by the backup process, and the
// map, snapshot and sound notices.
//
// Edits change a working copy of the source; Save commits it into the
// source list, which hands every source to the data store and writes
// alarmlink.xml. Only after that write succeeded is the backup process
// offered a restart, so that it reads the new file.
//
// Device-tree clicks are kept as values (kind, device, channel), never as
// the model's node, which a model refresh may free.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

class CAlarmLinkAction;
struct ALARM_LINK_POLICY;
class CAlarmLinkSource;
class CMyListItem;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableWidget;
class QTreeView;

class CAlarmLinkagePage : public QWidget {
    Q_OBJECT
public:
    // The camera of a device-tree entry as the page keeps it.
    struct TREE_ENTRY {
        int kind = 0;  // 0 neither device nor channel, 1 device, 2 channel
        int32_t devId = 0;
        int channel = 0;
    };
    static constexpr int kDataRole = 5;  // what's-this role: device, channel, decoder

    explicit CAlarmLinkagePage(QWidget* parent = nullptr);
    ~CAlarmLinkagePage() override;

    QComboBox* m_cmbAlarmType = nullptr;
    QTableWidget* m_tableAlarm = nullptr;
    QTreeView* m_treeDevice = nullptr;
    QLineEdit* m_editStayTime = nullptr;
    QComboBox* m_spPreset = nullptr;
    QComboBox* m_cmbWndNo = nullptr;
    QComboBox* m_cmbDecoder = nullptr;
    QComboBox* m_cmbDecoderChannel = nullptr;
    QCheckBox* m_ckLinkSave = nullptr;
    QComboBox* m_cmbTimeBefore = nullptr;
    QComboBox* m_cmbTimeAfter = nullptr;
    QPushButton* m_btnEmap = nullptr;
    QPushButton* m_btnAlarmCap = nullptr;
    QPushButton* m_btnSound = nullptr;
    QWidget* m_widgetLinkSave = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnCancel = nullptr;

    const CAlarmLinkSource* editSource() const { return m_pEditSource.get(); }
    const CAlarmLinkAction* currentAction() const { return m_pCurAction; }
    int currentRow() const { return m_nCurRow; }

signals:
    void sig_saveAlarmSource();
    void sig_sendBackProgressInfo(int code);

public slots:
    void slot_ShowCurrentAlarmLinkInfo(int state, CMyListItem* item);
    void slot_ShowAlarmPage(bool show);
    void slot_updateDecoder();
    // The source list's answer to sig_saveAlarmSource: 0 written, else failed.
    void slot_alarmSourceSaved(int result);
    // The source list is about to be rebuilt: the page lets go of its source.
    void slot_forgetSource();

    void slot_AlarmTypeChanged(int index);
    void slot_selectAlarmTypeChanged(int index);
    void slot_CellClicked(int row, int column);
    void slot_DbClickDeviceTree(const QModelIndex& index);
    void slot_ClickDeviceTree(const QModelIndex& index);
    void slot_btnAdd();
    void slot_btnSave();
    void slot_btnCancel();
    void slot_decoderChanged(int index);
    void slot_decoderActived(int index);
    void slot_decoderChannelChanged(int index);
    void slot_wndnoChanged(int index);
    void slot_stayTimeChanged(const QString& text);
    void slot_presetChanged(int index);
    void slot_DelbtnClicked();

private:
    void BuildForm();
    void AddRow(int32_t devId, int channel, int window, int stayTime, int preset, int decoder, int decoderChannel);
    void SetDecoderCell(int row, int decoder, int decoderChannel);
    // The policy of the selected row; false when there is none.
    bool RowPolicy(int row, ALARM_LINK_POLICY* out) const;
    void UpdateRowPolicy(const ALARM_LINK_POLICY& policy);
    int SelectedType() const;
    TREE_ENTRY EntryAt(const QModelIndex& index) const;

    CAlarmLinkSource* m_pAlarmSource = nullptr;  // owned by the source list
    std::unique_ptr<CAlarmLinkSource> m_pEditSource;
    CAlarmLinkAction* m_pCurAction = nullptr;
    TREE_ENTRY m_treeEntry;
    bool m_hasTreeEntry = false;
    int m_nCurRow = -1;
    int m_nSourceState = 0;
    int m_saveResult = 0;
};
