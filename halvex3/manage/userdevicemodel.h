// The rights tree of the user pages: one check-box row per device of the
// logged-in user's device list, under an encoder group and a decoder group.
// The operator grants a user a device by checking its row; the model itself
// stores no rights, it mirrors the device list and holds check states.
//
// One instance for the program, made by the main window before the user page
// exists. It lives on the GUI thread; the main window's device signals reach
// it there (queued when emitted on another thread).
#pragma once

#include <QIcon>
#include <QList>
#include <QStandardItemModel>

#include <cstdint>

class QStandardItem;

// What every row carries under item-data role 33, as a 64-bit integer holding
// the record's address; the model owns the record and frees it with its row.
// The address field is as wide as the device record's, so a row is found by
// any address the device list can hold.
struct USER_TREE_NODE {
    int32_t nKind;       // 0 group, 1 device
    int32_t lDevID;      // device identifier (0 for groups)
    int32_t nChannel;    // always 0 here
    int32_t nGroupType;  // groups: 1 decoder group, 0 encoder group
    int32_t nReserved;
    char szAddress[256];  // devices: the device's address, zero-terminated
    QStandardItem* item;  // the row that carries the record
};

class CUserDeviceModel : public QStandardItemModel {
    Q_OBJECT
public:
    static constexpr int kNodeRole = Qt::UserRole + 1;

    static CUserDeviceModel* GetInstance();
    static void ReleaseInstance();
    // True while an instance exists (tests, the main window's teardown).
    static bool HasInstance();

    ~CUserDeviceModel() override;

    // The device row whose record holds `address`: devType 0 searches the
    // encoder group and then the decoder group, 3 the decoder group only,
    // any other value the encoder group only.
    QStandardItem* FindDeviceItem(const char* address, int devType) const;
    // Walks a group's device rows; the cursor is shared by both groups.
    QStandardItem* FirstDeviceItem(bool decoder);
    QStandardItem* NextDeviceItem(bool decoder);
    void UncheckAll();

    QStandardItem* EncoderGroup() const { return m_encoderGroup; }
    QStandardItem* DecoderGroup() const { return m_decoderGroup; }
    static const USER_TREE_NODE* NodeOf(const QStandardItem* item);
    static const USER_TREE_NODE* NodeOf(const QModelIndex& index);

public slots:
    void slot_UpDateDevice(long devId);
    void slot_AddDevice(long devId);
    void slot_DelDevice(long devId, int devType);

private:
    CUserDeviceModel();
    void InitModel();
    void LoadIcons();
    void BuildDeviceTree();
    void ClearModel();
    int RemoveItem(QStandardItem* item, bool removeSelf);
    // The row of the device in the group of that type, or in the other group
    // when the device moved meanwhile; null when it has no row.
    QStandardItem* FindDeviceItemById(long devId, int devType) const;
    static QStandardItem* FindChildByAddress(QStandardItem* group, const char* address);
    static QStandardItem* FindChildById(QStandardItem* group, long devId);
    static void SetChildrenCheckState(QStandardItem* group, bool checked);

    QStandardItem* GroupFor(bool decoder, bool built);
    QStandardItem* MakeDeviceRow(const struct DEVICE_INFO& info, bool built);
    void DropGroupIfEmpty(QStandardItem* group);
    static void FreeNode(QStandardItem* item);

    QStandardItem* m_decoderGroup = nullptr;
    QStandardItem* m_encoderGroup = nullptr;
    int m_groupIcon = 0;
    int m_deviceIcon = 1;
    QList<QIcon> m_icons;
    int m_childCursor = 0;
};
