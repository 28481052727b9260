// The storage-plan page: which cameras the backup process records and in
// which half hours of each weekday. Save writes backup.xml and
// backupPeriod.xml through the data store, offers to restart a running
// backup process so that it takes the plan up, and logs the change.
#pragma once

#include <QList>
#include <QMultiMap>
#include <QWidget>

#include <optional>

#include "base/treenodeinfo.h"

class CCameraItem;
class CMyFilterTreeView;
class CStorePlanTable;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// One applied camera.
struct STORE_CHANNEL {
    int devId = 0;
    int number = 0;  // channel from 0, or the port number
    int kind = 2;    // 2 camera channel, 3 port
};

namespace Ui {
class CStorePlanPage {
public:
    QGridLayout* gridLayout = nullptr;
    QWidget* center = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* top = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QLabel* m_lbPlanName = nullptr;
    QLineEdit* m_taskName = nullptr;
    QLabel* m_lbPackInterval = nullptr;
    QComboBox* m_cmbPlanPackettime = nullptr;
    QLabel* m_lbAlarmRdTime = nullptr;
    QLineEdit* m_EditAlarmPacketTime = nullptr;
    QCheckBox* m_ckbOverWrite = nullptr;
    QWidget* mid = nullptr;
    QGridLayout* table_layout = nullptr;
    QLabel* m_lbRecordPlanTime = nullptr;
    QLabel* label_6 = nullptr;
    QWidget* cameras = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* m_lbCamersApply = nullptr;
    QListWidget* CameraList = nullptr;
    QWidget* search = nullptr;
    QVBoxLayout* searchLayout = nullptr;
    CMyFilterTreeView* m_TreeDevice = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* addCamera = nullptr;
    QWidget* bottom = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* m_btnSavePlan = nullptr;
    QToolButton* m_btnCancel = nullptr;

    void setupUi(QWidget* form);
};
} // namespace Ui

class CStorePlanPage : public QWidget {
    Q_OBJECT
public:
    explicit CStorePlanPage(QWidget* parent = nullptr);
    ~CStorePlanPage() override;

    // Throws unsaved edits away: the page shows the stored plan again.
    void loadPlan();
    bool isChannelAdded(int devId, int number) const;

    Ui::CStorePlanPage* form() const { return ui; }
    CStorePlanTable* table() const { return m_table; }
    const QList<STORE_CHANNEL>& channels() const { return m_channels; }
    std::optional<TREE_NODE_INFO> currentNode() const { return m_curNode; }
    // The chip of each camera row, in list order.
    QList<CCameraItem*> chips() const;

signals:
    void sig_SendBackUpProgressInfo(int code);

public slots:
    void on_addCamera_clicked();
    void slot_ClickDeviceTree(const QModelIndex& index);
    void slot_DbClickDeviceTree(const QModelIndex& index);
    void slot_deleteChannel(QListWidgetItem* item);
    void slot_SaveStoragePlan();
    void slot_CancelStoragePlan();
    void slot_UpdateDevice(long devId);

private:
    void addRow(int devId, int number, int kind);
    bool writePlan();

    Ui::CStorePlanPage* ui = nullptr;
    CStorePlanTable* m_table = nullptr;
    // A copy of the record of the entry last clicked: the tree may be
    // rebuilt meanwhile.
    std::optional<TREE_NODE_INFO> m_curNode;
    QList<STORE_CHANNEL> m_channels;
    QMultiMap<int, CCameraItem*> m_rowsByDevice;
};
