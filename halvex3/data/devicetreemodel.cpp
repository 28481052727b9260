/*
 * Builds Qt item trees of the data store's devices: encoder and decoder roots, device items under
 * them and channel or alarm-input leaves under those. Every item carries, under kNodeRole, the
 * address of a TREE_NODE_INFO record owned by m_records, and NodeInfo accepts an address only when
 * it is found there. A shared relay carries add, delete, update and channel-name signals to every
 * connected model, whose slots rebuild or rename the affected items. CMyDeviceListModel lists
 * every device; CMyDeviceListModeModel lists at most one kind, with leaves chosen by a mode
 * bitmask.
 */
#include "data/devicetreemodel.h"

#include "data/datamanage.h"
#include "data/textfield.h"
#include "base/globalfunc.h"
#include "base/language.h"

#include <QBrush>
#include <QDataStream>
#include <QIODevice>
#include <QStandardItem>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kNamedChannels = 32;  // entries of CHANNEL_NAME_CONFIG
CMyDeviceListModel* g_listModel = nullptr;

// Name of channel i from the record: 32 bytes in the device's code page, not
// always terminated. Empty for channels the record has no entry for.
QString ChannelName(const CHANNEL_NAME_CONFIG& names, int channel)
{
    if (channel < 0 || channel >= kNamedChannels)
        return QString();
    // One byte wider and zeroed, so a name filling every byte of its entry still ends in a
    // terminator.
    char buffer[sizeof names.entries[0].name + 1] = {};
    std::memcpy(buffer, names.entries[channel].name, sizeof names.entries[0].name);
    QString text;
    return AnsiToQString(text, buffer);
}

bool IsDecoder(const DEVICE_INFO& info)
{
    return info.DevType == 3;
}

} // namespace

// ---- CDeviceTreeRelay -------------------------------------------------------------

CDeviceTreeRelay* CDeviceTreeRelay::Instance()
{
    // Every tree model connects to this one object, so a single emit reaches all of them.
    static CDeviceTreeRelay* relay = new CDeviceTreeRelay;  // kept to the end of the process
    return relay;
}

// ---- CDeviceTreeModelBase ---------------------------------------------------------------

CDeviceTreeModelBase::CDeviceTreeModelBase(QObject* parent)
    : QStandardItemModel(0, 1, parent)
    , m_rootIcon(QStringLiteral(":/resources/icon/Area.png"))
    , m_deviceIcon(QStringLiteral(":/resources/icon/DVRConnected.png"))
    , m_channelIcon(QStringLiteral(":/resources/icon/CameraConnected.png"))
    , m_alarmIcon(QStringLiteral(":/resources/icon/Alarm.png"))
{
}

CDeviceTreeModelBase::~CDeviceTreeModelBase()
{
    ClearTree();
}

void CDeviceTreeModelBase::ConnectRelay()
{
    CDeviceTreeRelay* relay = CDeviceTreeRelay::Instance();
    // A login reuses the channel-name refresh below.
    connect(relay, &CDeviceTreeRelay::sig_AddDevice, this, &CDeviceTreeModelBase::slot_AddDevice);
    connect(relay, &CDeviceTreeRelay::sig_DelDevice, this, &CDeviceTreeModelBase::slot_DelDevice);
    connect(relay, &CDeviceTreeRelay::sig_UpdateDevice, this, &CDeviceTreeModelBase::slot_UpDateDevice);
    connect(relay, &CDeviceTreeRelay::sig_RefreshChannelName, this, &CDeviceTreeModelBase::slot_RefreshChannelName);
    connect(relay, &CDeviceTreeRelay::sig_deviceLogined, this, &CDeviceTreeModelBase::slot_RefreshChannelName);
}

TREE_NODE_INFO* CDeviceTreeModelBase::NodeInfo(const QStandardItem* item) const
{
    if (!item)
        return nullptr;
    // The role holds only an integer; it becomes a record only when m_records owns that address,
    // so a stale or forged value yields null instead of being dereferenced.
    const auto* record = reinterpret_cast<const TREE_NODE_INFO*>(
        static_cast<intptr_t>(item->data(kNodeRole).toLongLong()));
    const auto it = m_records.find(record);
    return it == m_records.end() ? nullptr : it->second.get();
}

std::vector<std::optional<TREE_NODE_INFO>> CDeviceTreeModelBase::NodesOfDrag(const QByteArray& bytes) const
{
    std::vector<std::optional<TREE_NODE_INFO>> out;
    // The stream constructor used here needs a writable array, so the const input is copied.
    QByteArray copy = bytes;
    QDataStream stream(&copy, QIODevice::ReadOnly);
    // A drag holds a handful of rows; the bound keeps a forged one short.
    for (int n = 0; !stream.atEnd() && n < 4096; ++n) {
        int row = 0;
        int column = 0;
        QMap<int, QVariant> roles;
        // Each entry of Qt's item-model drag format is row, column and a map of roles.
        stream >> row >> column >> roles;
        if (stream.status() != QDataStream::Ok)
            break;
        const qlonglong value = roles.value(kNodeRole).toLongLong();
        if (value == 0)
            break;
        // A throwaway item sends the value through NodeInfo's registry check; a found record is
        // copied out, so the caller keeps no pointer into the model.
        QStandardItem probe;
        probe.setData(QVariant::fromValue<qlonglong>(value), kNodeRole);
        const TREE_NODE_INFO* node = NodeInfo(&probe);
        out.push_back(node ? std::optional<TREE_NODE_INFO>(*node) : std::nullopt);
    }
    return out;
}

bool CDeviceTreeModelBase::removeRows(int, int, const QModelIndex&)
{
    // Public removal is refused while reporting success; the tree changes only through RemoveItem
    // and RemoveTopRow, which call the base class and keep m_records in step.
    return true;
}

QStandardItem* CDeviceTreeModelBase::NewItem(const QString& text, const QIcon& icon, TREE_NODE_INFO record)
{
    // Heap-owned so its address stays fixed however m_records changes; that address is both the
    // registry key and the item's role value.
    auto owned = std::make_unique<TREE_NODE_INFO>(record);
    const TREE_NODE_INFO* address = owned.get();
    m_records.emplace(address, std::move(owned));
    auto* item = new QStandardItem(icon, text);
    item->setData(QVariant::fromValue<qlonglong>(static_cast<qlonglong>(reinterpret_cast<intptr_t>(address))),
                  kNodeRole);
    return item;
}

QStandardItem* CDeviceTreeModelBase::CreateRoot(bool decoder)
{
    // Root records have level 0 and mark the decoder root with 1 in the last field; roots start
    // neither editable nor draggable.
    QStandardItem* root = NewItem(Text(decoder ? "Tree.Decode Device" : "Tree.Encode Device"), m_rootIcon,
                                  TREE_NODE_INFO{0, 0, 0, decoder ? 1 : 0});
    root->setEditable(false);
    root->setDragEnabled(false);
    appendRow(root);
    (decoder ? m_decoderRoot : m_encoderRoot) = root;
    return root;
}

QString CDeviceTreeModelBase::DeviceText(const DEVICE_INFO& info) const
{
    // Copied into a std::string to gain a terminator for tr(), which returns the name unchanged
    // when it has no translation.
    const std::string name(halvex3::FieldText(info.DevName));
    return tr(name.c_str());
}

QString CDeviceTreeModelBase::ChannelFallback(const char* key, int channel)
{
    // Numbers are shown from 1: key "Channel" and index 0 give its text followed by 1.
    return QStringLiteral("%1%2").arg(Text(key)).arg(channel + 1);
}

void CDeviceTreeModelBase::AddChannelItems(QStandardItem* device, int count)
{
    const TREE_NODE_INFO* record = NodeInfo(device);
    if (!record)
        return;
    CHANNEL_NAME_CONFIG names;
    // Zeroed first, so any entry the store leaves unfilled reads as an empty name and the leaf
    // takes the numbered text; channels past 32 always do.
    std::memset(&names, 0, sizeof names);
    CDataManage::GetInstance()->GetChannelNameConfig(record->lDevID, &names);
    for (int i = 0; i < count; ++i) {
        QString text = ChannelName(names, i);
        if (text.isEmpty())
            text = ChannelFallback("Channel", i);
        QStandardItem* leaf = NewItem(text, m_channelIcon, TREE_NODE_INFO{2, record->lDevID, i, ChannelLeafKind()});
        leaf->setEditable(false);
        leaf->setDragEnabled(true);
        device->appendRow(leaf);
    }
}

// Every row of a base-model device is a channel leaf.
int CDeviceTreeModelBase::ChannelRows(const DEVICE_INFO&, QStandardItem* device) const
{
    return device->rowCount();
}

QStandardItem* CDeviceTreeModelBase::FindDeviceItem(long devId, int devType) const
{
    // Only type 3 searches the decoder root; any other type searches the encoder root, and only
    // its direct device-level children.
    const QStandardItem* root = devType == 3 ? m_decoderRoot : m_encoderRoot;
    if (!root)
        return nullptr;
    for (int row = 0; row < root->rowCount(); ++row) {
        QStandardItem* child = root->child(row);
        const TREE_NODE_INFO* record = NodeInfo(child);
        if (record && record->nLevel == 1 && record->lDevID == devId)
            return child;
    }
    return nullptr;
}

int CDeviceTreeModelBase::RemoveItem(QStandardItem* item, bool fromParent)
{
    if (!item)
        return 0;
    // Always the first child, since each removal shifts the rest up; children go before their
    // parent so their records are released too.
    while (item->rowCount() > 0)
        RemoveItem(item->child(0), true);
    // With fromParent false only the children go and the item stays, as when a device's leaves are
    // rebuilt or a root is emptied.
    if (!fromParent)
        return 0;
    QStandardItem* parent = item->parent();
    const TREE_NODE_INFO* record = NodeInfo(item);
    // The model's own implementation, not the override that refuses.
    QStandardItemModel::removeRows(item->row(), 1, parent ? parent->index() : QModelIndex());
    if (record)
        m_records.erase(record);
    // 1 or 2 tells the caller that the encoder or decoder root is now empty, for it to remove.
    if (parent && parent->rowCount() == 0) {
        if (parent == m_encoderRoot)
            return 1;
        if (parent == m_decoderRoot)
            return 2;
    }
    return 0;
}

void CDeviceTreeModelBase::RemoveTopRow(int row)
{
    QStandardItem* top = item(row);
    const TREE_NODE_INFO* record = NodeInfo(top);
    QStandardItemModel::removeRows(row, 1, QModelIndex());
    if (record)
        m_records.erase(record);
}

void CDeviceTreeModelBase::ClearTree()
{
    // Each existing root is emptied, then its own row removed and its pointer cleared so a later
    // build or add creates it anew.
    for (QStandardItem** root : {&m_encoderRoot, &m_decoderRoot}) {
        if (!*root)
            continue;
        RemoveItem(*root, false);
        RemoveTopRow((*root)->row());
        *root = nullptr;
    }
}

void CDeviceTreeModelBase::slot_AddDevice(long lDevID)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(static_cast<int32_t>(lDevID));
    if (!info)
        return;
    const bool decoder = IsDecoder(*info);
    // Devices of a kind the model does not list are ignored.
    if (!AdmitsKind(decoder))
        return;
    QStandardItem* root = decoder ? m_decoderRoot : m_encoderRoot;
    // A root made here, unlike those of the build, is draggable and drawn black.
    if (!root) {
        root = CreateRoot(decoder);
        root->setDragEnabled(true);
        root->setForeground(QBrush(Qt::black));
    }
    QStandardItem* device = NewItem(DeviceText(*info), m_deviceIcon, TREE_NODE_INFO{1, info->ID, 0, 0});
    device->setEditable(false);
    device->setDragEnabled(true);
    device->setForeground(QBrush(Qt::black));
    // Leaves follow with the first update that brings the channel count.
    root->appendRow(device);
}

void CDeviceTreeModelBase::slot_DelDevice(long lDevID, int nDevType)
{
    QStandardItem* device = FindDeviceItem(lDevID, nDevType);
    if (!device)
        return;
    const int emptied = RemoveItem(device, true);
    // Deleting a root's last device removes the root too, and its pointer is cleared so the next
    // add recreates it.
    QStandardItem** root = emptied == 1 ? &m_encoderRoot : emptied == 2 ? &m_decoderRoot : nullptr;
    if (root && *root) {
        RemoveTopRow((*root)->row());
        *root = nullptr;
    }
}

void CDeviceTreeModelBase::slot_UpDateDevice(long lDevID)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(static_cast<int32_t>(lDevID));
    if (!info)
        return;
    QStandardItem* device = FindDeviceItem(lDevID, info->DevType);
    if (!device)
        return;
    // Leaves are rebuilt only when the row count differs from the channel count: a device added
    // with no rows and then updated with 16 channels gets its leaves here.
    if (device->rowCount() != info->TotalChannel) {
        RemoveItem(device, false);
        AddChannelItems(device, info->TotalChannel);
        AddAlarmInputItems(device, info->AlarmChannel);
    }
    const QString text = DeviceText(*info);
    // Compared first so an unchanged name causes no change signal to the views.
    if (device->text() != text)
        device->setText(text);
}

void CDeviceTreeModelBase::slot_RefreshChannelName(long lDevID)
{
    CDataManage* store = CDataManage::GetInstance();
    const auto info = store->GetDeviceInfo(static_cast<int32_t>(lDevID));
    // Devices whose record holds no tree item are skipped.
    if (!info || !info->TreeItem)
        return;
    QStandardItem* device = FindDeviceItem(lDevID, info->DevType);
    if (!device)
        return;
    CHANNEL_NAME_CONFIG names;
    std::memset(&names, 0, sizeof names);
    // The store returns 0 when it has the device's names.
    const bool stored = store->GetChannelNameConfig(info->ID, &names) == 0;
    // ChannelRows limits renaming to the channel leaves, so alarm leaves keep their text.
    const int rows = std::min(ChannelRows(*info, device), device->rowCount());
    for (int i = 0; i < rows; ++i) {
        QString text;
        // Unlike when leaves are added, an empty stored name is set as empty here.
        if (i >= kNamedChannels)
            text = ChannelFallback("Channel", i);  // the record names 32 channels only
        else if (!stored)
            text = ChannelFallback("Playback.Channel", i);
        else
            text = ChannelName(names, i);
        device->child(i)->setText(text);
    }
}

// ---- CMyDeviceListModel ------------------------------------------------------------------

CMyDeviceListModel* CMyDeviceListModel::GetInstance()
{
    // Made on first use with no parent; ReleaseInstance deletes it so the next call builds a fresh
    // tree.
    if (!g_listModel)
        g_listModel = new CMyDeviceListModel;
    return g_listModel;
}

void CMyDeviceListModel::ReleaseInstance()
{
    delete g_listModel;
    g_listModel = nullptr;
}

CMyDeviceListModel::CMyDeviceListModel(QObject* parent)
    : CDeviceTreeModelBase(parent)
{
    BuildTree();
    ConnectRelay();
}

void CMyDeviceListModel::BuildTree()
{
    // Every device is listed; roots appear with their first device and stay non-draggable, device
    // names are editable and not draggable, and no alarm leaves are added.
    for (const DEVICE_INFO& info : CDataManage::GetInstance()->GetDevices()) {
        const bool decoder = IsDecoder(info);
        QStandardItem* root = decoder ? m_decoderRoot : m_encoderRoot;
        if (!root)
            root = CreateRoot(decoder);
        QStandardItem* device = NewItem(DeviceText(info), m_deviceIcon, TREE_NODE_INFO{1, info.ID, 0, 0});
        device->setEditable(true);
        device->setDragEnabled(false);
        root->appendRow(device);
        AddChannelItems(device, info.TotalChannel);
    }
}

// ---- CMyDeviceListModeModel ----------------------------------------------------------------

CMyDeviceListModeModel::CMyDeviceListModeModel(ListMode mode, QObject* parent)
    : CDeviceTreeModelBase(parent)
    , m_mode(mode)
{
    BuildTree();
    ConnectRelay();
}

void CMyDeviceListModeModel::slot_changeListMode(ListMode mode)
{
    // The same mode is ignored; any other rebuilds the whole tree.
    if (mode == m_mode)
        return;
    m_mode = mode;
    ClearTree();
    BuildTree();
}

bool CMyDeviceListModeModel::AdmitsKind(bool decoder) const
{
    // Encoders are listed when the encoder or channel bit is set.
    if (!decoder)
        return (m_mode & (LM_ENCODER | LM_CHANNEL)) != 0;
    // Decoders are listed only when the decoder bit is set without the encoder or channel bit, so
    // at most one kind is admitted: LM_DECODER | LM_CHANNEL lists encoders.
    return (m_mode & LM_DECODER) && !(m_mode & (LM_ENCODER | LM_CHANNEL));
}

void CMyDeviceListModeModel::BuildTree()
{
    // The admitted root exists even with no devices; devices of the other kind find no root and
    // are skipped.
    if (AdmitsKind(false))
        CreateRoot(false);
    else if (AdmitsKind(true))
        CreateRoot(true);
    for (const DEVICE_INFO& info : CDataManage::GetInstance()->GetDevices()) {
        const bool decoder = IsDecoder(info);
        QStandardItem* root = decoder ? m_decoderRoot : m_encoderRoot;
        if (!root)
            continue;
        QStandardItem* device = NewItem(DeviceText(info), m_deviceIcon, TREE_NODE_INFO{1, info.ID, 0, 0});
        device->setEditable(false);
        // Decoder devices are dragged whole; encoder devices become draggable only when no channel
        // leaves are listed.
        device->setDragEnabled(decoder);
        root->appendRow(device);
        AddChannelItems(device, info.TotalChannel);
        AddAlarmInputItems(device, info.AlarmChannel);
    }
}

void CMyDeviceListModeModel::AddChannelItems(QStandardItem* device, int count)
{
    if (!(m_mode & LM_CHANNEL)) {
        device->setDragEnabled(true);
        return;
    }
    CDeviceTreeModelBase::AddChannelItems(device, count);
}

void CMyDeviceListModeModel::AddAlarmInputItems(QStandardItem* device, int count)
{
    const TREE_NODE_INFO* record = NodeInfo(device);
    // Alarm leaves come after the channel leaves, numbered from 1 and with 0 in the record's last
    // field.
    if (count <= 0 || !(m_mode & LM_ALARMIN) || !record)
        return;
    for (int i = 0; i < count; ++i) {
        QStandardItem* leaf = NewItem(ChannelFallback("AlarmChannel", i), m_alarmIcon,
                                      TREE_NODE_INFO{2, record->lDevID, i, 0});
        leaf->setEditable(false);
        leaf->setDragEnabled(true);
        device->appendRow(leaf);
    }
}

int CMyDeviceListModeModel::ChannelRows(const DEVICE_INFO& info, QStandardItem* device) const
{
    // Without channel leaves the rows are alarm inputs, which keep their text.
    if (!(m_mode & LM_CHANNEL))
        return 0;
    // Channel leaves come first, so 8 channels followed by 4 alarm leaves give 8.
    return std::min(info.TotalChannel, device->rowCount());
}
