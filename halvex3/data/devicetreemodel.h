// The device list of the data store as a one-column tree: encoder and
// decoder roots, device items under them, channel (and alarm-input) leaves
// under the devices. Every item carries a TREE_NODE_INFO record, owned by the
// model, whose address is the item's role-33 value (also in drag data, which
// only a drop target of this process may accept).
//
// The models live on the GUI thread. They follow the device list through the
// signals of CDeviceTreeRelay: the main window and the configuration
// controller forward their device signals into it, and since they may emit
// them on the dispatcher thread, the models receive them queued.
#pragma once

#include "base/treenodeinfo.h"

#include <QIcon>
#include <QObject>
#include <QStandardItemModel>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct DEVICE_INFO;

// One place for the device signals the tree models follow, so that the
// models need nothing from the windows and controllers that raise them.
class CDeviceTreeRelay : public QObject {
    Q_OBJECT
public:
    // Created on first use; lives on the thread that made it (the GUI thread).
    static CDeviceTreeRelay* Instance();

signals:
    void sig_AddDevice(long lDevID);
    void sig_DelDevice(long lDevID, int nDevType);
    void sig_UpdateDevice(long lDevID);
    void sig_RefreshChannelName(long lDevID);
    void sig_deviceLogined(long lDevID);
};

enum ListMode : int {
    LM_ENCODER = 1,  // encoder root and encoders
    LM_DECODER = 2,  // decoder root and decoders, without LM_ENCODER and LM_CHANNEL
    LM_CHANNEL = 4,  // channel leaves; brings the encoder root too
    LM_ALARMIN = 8,  // alarm-input leaves
};

class CDeviceTreeModelBase : public QStandardItemModel {
    Q_OBJECT
public:
    static constexpr int kNodeRole = Qt::UserRole + 1;  // 33
    ~CDeviceTreeModelBase() override;

    // The record behind an item, or null for an item this model did not make.
    TREE_NODE_INFO* NodeInfo(const QStandardItem* item) const;
    // The records an item-model drag of this model's view names (the bytes of
    // "application/x-qabstractitemmodeldatalist"): one per row up to the first
    // row without a node value, nullopt for a value that is no record of this
    // model. Values are only looked up, never used as addresses; a forged
    // payload is cut at 4096 rows.
    std::vector<std::optional<TREE_NODE_INFO>> NodesOfDrag(const QByteArray& bytes) const;
    QStandardItem* EncoderRoot() const { return m_encoderRoot; }
    QStandardItem* DecoderRoot() const { return m_decoderRoot; }

    // Reports success and removes nothing: a view finishing a move-drag must
    // not delete devices. The model's own removals bypass it.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

public slots:
    void slot_AddDevice(long lDevID);
    void slot_DelDevice(long lDevID, int nDevType);
    void slot_UpDateDevice(long lDevID);
    void slot_RefreshChannelName(long lDevID);

protected:
    explicit CDeviceTreeModelBase(QObject* parent);
    // Built by the derived constructor, once its own members are set.
    virtual void BuildTree() = 0;
    virtual void AddChannelItems(QStandardItem* device, int count);
    virtual void AddAlarmInputItems(QStandardItem*, int) {}
    // Whether this model shows devices of that kind at all.
    virtual bool AdmitsKind(bool decoder) const { (void)decoder; return true; }
    // nKind of a channel leaf.
    virtual int32_t ChannelLeafKind() const { return 0; }
    // How many leading children are channel rows.
    virtual int ChannelRows(const DEVICE_INFO& info, QStandardItem* device) const;

    void ConnectRelay();
    QStandardItem* NewItem(const QString& text, const QIcon& icon, TREE_NODE_INFO record);
    QStandardItem* CreateRoot(bool decoder);
    QStandardItem* FindDeviceItem(long devId, int devType) const;
    QString DeviceText(const DEVICE_INFO& info) const;
    static QString ChannelFallback(const char* key, int channel);
    // Removes the item's children and, with fromParent, the item itself,
    // freeing their records. 1 or 2 when that left the encoder or decoder
    // root empty, else 0.
    int RemoveItem(QStandardItem* item, bool fromParent);
    void RemoveTopRow(int row);
    void ClearTree();

    QStandardItem* m_encoderRoot = nullptr;
    QStandardItem* m_decoderRoot = nullptr;
    QIcon m_rootIcon;
    QIcon m_deviceIcon;
    QIcon m_channelIcon;
    QIcon m_alarmIcon;

private:
    std::unordered_map<const TREE_NODE_INFO*, std::unique_ptr<TREE_NODE_INFO>> m_records;
};

// The process-wide tree of every device with its channels.
class CMyDeviceListModel : public CDeviceTreeModelBase {
    Q_OBJECT
public:
    static CMyDeviceListModel* GetInstance();
    static void ReleaseInstance();
    explicit CMyDeviceListModel(QObject* parent = nullptr);

protected:
    void BuildTree() override;
};

// A tree of the branches a list mode selects; one per page that shows it.
class CMyDeviceListModeModel : public CDeviceTreeModelBase {
    Q_OBJECT
public:
    explicit CMyDeviceListModeModel(ListMode mode, QObject* parent = nullptr);
    ListMode Mode() const { return m_mode; }

public slots:
    void slot_changeListMode(ListMode mode);

protected:
    void BuildTree() override;
    void AddChannelItems(QStandardItem* device, int count) override;
    void AddAlarmInputItems(QStandardItem* device, int count) override;
    bool AdmitsKind(bool decoder) const override;
    int32_t ChannelLeafKind() const override { return 1; }
    int ChannelRows(const DEVICE_INFO& info, QStandardItem* device) const override;

private:
    ListMode m_mode;
};
