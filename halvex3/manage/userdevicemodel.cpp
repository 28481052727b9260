/*
 * Keeps a singleton item model of the data store's devices as a two-level tree: up to two group
 * rows, one for decoders (device type 3) and one for encoders (every other type), each holding one
 * checkable row per device. Each group and device item carries a heap-allocated USER_TREE_NODE
 * whose address is stored as an integer under kNodeRole. NodeOf reads it back, and FreeNode must
 * delete it before its row is removed. Groups are created on first need by GroupFor and dropped
 * when emptied, so either group pointer may be null at any time. The add, update and delete slots
 * keep the tree in step with the store.
 */
#include "manage/userdevicemodel.h"

#include "data/datamanage.h"
#include "data/deviceinfo.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "base/language.h"

#include <QBrush>
#include <QStandardItem>

#include <cstring>
#include <string_view>

namespace {

// Set by GetInstance, cleared by ReleaseInstance and by the destructor of that instance.
CUserDeviceModel* g_instance = nullptr;

// DevType value that files a device under the decoder group. Every other value goes to the encoder
// group.
constexpr int kDecoderType = 3;

// Allocates the node that the item owns from here on and stores its pointer in the item as a
// qint64 under kNodeRole. Groups use kind 0 and devices kind 1. nGroupType is 1 only for the
// decoder group node.
USER_TREE_NODE* NewNode(QStandardItem* item, int kind, int devId, int groupType, std::string_view address)
{
    auto* node = new USER_TREE_NODE{};
    node->nKind = kind;
    node->lDevID = devId;
    node->nGroupType = groupType;
    halvex3::SetField(node->szAddress, address);
    node->item = item;
    item->setData(QVariant::fromValue(static_cast<qint64>(reinterpret_cast<intptr_t>(node))),
                  CUserDeviceModel::kNodeRole);
    return node;
}

// An item without kNodeRole data gives an invalid QVariant, so this returns null rather than
// casting zero.
USER_TREE_NODE* MutableNode(const QStandardItem* item)
{
    if (!item)
        return nullptr;
    const QVariant v = item->data(CUserDeviceModel::kNodeRole);
    return v.isValid() ? reinterpret_cast<USER_TREE_NODE*>(static_cast<intptr_t>(v.toLongLong())) : nullptr;
}

} // namespace

CUserDeviceModel* CUserDeviceModel::GetInstance()
{
    if (!g_instance)
        g_instance = new CUserDeviceModel;
    return g_instance;
}

void CUserDeviceModel::ReleaseInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

bool CUserDeviceModel::HasInstance()
{
    return g_instance != nullptr;
}

CUserDeviceModel::CUserDeviceModel() : QStandardItemModel(nullptr)
{
    InitModel();
}

// ClearModel frees every node before QStandardItemModel deletes the items. Afterwards the
// singleton pointer is dropped only if it points here.
CUserDeviceModel::~CUserDeviceModel()
{
    ClearModel();
    if (g_instance == this)
        g_instance = nullptr;
}

const USER_TREE_NODE* CUserDeviceModel::NodeOf(const QStandardItem* item)
{
    return MutableNode(item);
}

const USER_TREE_NODE* CUserDeviceModel::NodeOf(const QModelIndex& index)
{
    const QVariant v = index.data(kNodeRole);
    return v.isValid() ? reinterpret_cast<const USER_TREE_NODE*>(static_cast<intptr_t>(v.toLongLong())) : nullptr;
}

void CUserDeviceModel::InitModel()
{
    m_decoderGroup = nullptr;
    m_encoderGroup = nullptr;
    LoadIcons();
    BuildDeviceTree();
}

// The two indices are positions in m_icons. m_icons.value() yields an empty icon if an index is
// out of range.
void CUserDeviceModel::LoadIcons()
{
    m_icons.clear();
    m_icons.append(QIcon(QStringLiteral(":/resources/icon/Area.png")));
    m_groupIcon = int(m_icons.size()) - 1;
    m_icons.append(QIcon(QStringLiteral(":/resources/icon/DVRConnected.png")));
    m_deviceIcon = int(m_icons.size()) - 1;
}

// Returns the existing group, or creates it and appends it as a top-level row. Rows made while the
// tree is first built (built true) lose drag. Rows made later keep drag and get a black
// foreground.
QStandardItem* CUserDeviceModel::GroupFor(bool decoder, bool built)
{
    QStandardItem*& group = decoder ? m_decoderGroup : m_encoderGroup;
    if (group)
        return group;
    group = new QStandardItem(Text(decoder ? "Tree.Decode Device" : "Tree.Encode Device"));
    Qt::ItemFlags flags = group->flags() & ~Qt::ItemIsEditable;
    if (built)
        flags &= ~Qt::ItemIsDragEnabled;
    else
        group->setForeground(QBrush(Qt::black));
    group->setFlags(flags | Qt::ItemIsUserCheckable);
    group->setCheckState(Qt::Unchecked);
    group->setIcon(m_icons.value(m_groupIcon));
    NewNode(group, 0, 0, decoder ? 1 : 0, std::string_view(""));
    appendRow(group);
    return group;
}

// The device node keeps the device ID and a copy of its address; FindChildById and
// FindChildByAddress compare against these.
QStandardItem* CUserDeviceModel::MakeDeviceRow(const DEVICE_INFO& info, bool built)
{
    auto* item = new QStandardItem(DeviceName(info));
    Qt::ItemFlags flags = item->flags() & ~Qt::ItemIsEditable;
    if (built)
        flags &= ~Qt::ItemIsDragEnabled;
    else
        item->setForeground(QBrush(Qt::black));
    item->setFlags(flags | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setIcon(m_icons.value(m_deviceIcon));
    NewNode(item, 1, info.ID, 0, halvex3::FieldText(info.Adress));
    return item;
}

void CUserDeviceModel::BuildDeviceTree()
{
    CDataManage* store = CDataManage::GetInstance();
    // The store's own copy, so the shared cursor of the device list is left
    // to its other users.
    for (const DEVICE_INFO& info : store->GetDevices()) {
        QStandardItem* group = GroupFor(info.DevType == kDecoderType, true);
        group->appendRow(MakeDeviceRow(info, true));
    }
}

// The role is cleared before the delete, so a later lookup on the same item yields null instead of
// a freed pointer.
void CUserDeviceModel::FreeNode(QStandardItem* item)
{
    if (USER_TREE_NODE* node = MutableNode(item)) {
        item->setData(QVariant(), kNodeRole);
        delete node;
    }
}

// The group row is read before removeRow, because removeRow deletes the item. The member is then
// nulled so GroupFor can rebuild it.
void CUserDeviceModel::ClearModel()
{
    for (QStandardItem** group : {&m_encoderGroup, &m_decoderGroup}) {
        if (!*group)
            continue;
        RemoveItem(*group, false);
        FreeNode(*group);
        removeRow((*group)->row());
        *group = nullptr;
    }
}

// Depth-first: children are freed and removed before the item itself. The result is 1 or 2 when
// the removed item was the last child of the encoder or decoder group, and 0 otherwise. For
// example, an encoder group with two devices gives 0 for the first delete and 1 for the second.
// The count is taken before removeRow, while the item is still there.
int CUserDeviceModel::RemoveItem(QStandardItem* item, bool removeSelf)
{
    if (!item)
        return 0;
    while (item->rowCount() > 0)
        RemoveItem(item->child(0), true);
    if (!removeSelf)
        return 0;
    QStandardItem* parent = item->parent();
    if (!parent)
        return 0;
    int result = 0;
    if (parent->rowCount() == 1) {
        if (parent == m_encoderGroup)
            result = 1;
        else if (parent == m_decoderGroup)
            result = 2;
    }
    FreeNode(item);
    parent->removeRow(item->row());
    return result;
}

QStandardItem* CUserDeviceModel::FindChildByAddress(QStandardItem* group, const char* address)
{
    if (!group || !address)
        return nullptr;
    for (int row = 0; row < group->rowCount(); ++row) {
        QStandardItem* child = group->child(row);
        const USER_TREE_NODE* node = MutableNode(child);
        if (node && std::strcmp(node->szAddress, address) == 0)
            return child;
    }
    return nullptr;
}

QStandardItem* CUserDeviceModel::FindChildById(QStandardItem* group, long devId)
{
    if (!group)
        return nullptr;
    for (int row = 0; row < group->rowCount(); ++row) {
        QStandardItem* child = group->child(row);
        const USER_TREE_NODE* node = MutableNode(child);
        if (node && node->nKind == 1 && node->lDevID == devId)
            return child;
    }
    return nullptr;
}

// Type 0 means the type is unknown, so both groups are searched, encoder first. Any other type
// searches only its own group.
QStandardItem* CUserDeviceModel::FindDeviceItem(const char* address, int devType) const
{
    if (devType == 0) {
        if (QStandardItem* item = FindChildByAddress(m_encoderGroup, address))
            return item;
        return FindChildByAddress(m_decoderGroup, address);
    }
    return FindChildByAddress(devType == kDecoderType ? m_decoderGroup : m_encoderGroup, address);
}

// The type only orders the search: the other group is still tried. This lets an update find a
// device whose type has moved it to the other side.
QStandardItem* CUserDeviceModel::FindDeviceItemById(long devId, int devType) const
{
    QStandardItem* first = devType == kDecoderType ? m_decoderGroup : m_encoderGroup;
    QStandardItem* second = devType == kDecoderType ? m_encoderGroup : m_decoderGroup;
    if (QStandardItem* item = FindChildById(first, devId))
        return item;
    return FindChildById(second, devId);
}

// m_childCursor is a single cursor shared by both groups, so a walk must keep the same decoder
// argument from First to Next.
QStandardItem* CUserDeviceModel::FirstDeviceItem(bool decoder)
{
    m_childCursor = 0;
    QStandardItem* group = decoder ? m_decoderGroup : m_encoderGroup;
    return group && group->rowCount() > 0 ? group->child(0) : nullptr;
}

// With three rows, First returns row 0 and the next two calls return rows 1 and 2. The third call
// moves the cursor to 3 and returns null, and later calls keep clamping it back to 3.
QStandardItem* CUserDeviceModel::NextDeviceItem(bool decoder)
{
    ++m_childCursor;
    QStandardItem* group = decoder ? m_decoderGroup : m_encoderGroup;
    if (!group || m_childCursor >= group->rowCount()) {
        // Stays past the end until the next FirstDeviceItem.
        if (group)
            m_childCursor = group->rowCount();
        return nullptr;
    }
    return group->child(m_childCursor);
}

void CUserDeviceModel::SetChildrenCheckState(QStandardItem* group, bool checked)
{
    if (!group)
        return;
    for (int row = 0; row < group->rowCount(); ++row)
        group->child(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CUserDeviceModel::UncheckAll()
{
    SetChildrenCheckState(m_encoderGroup, false);
    SetChildrenCheckState(m_decoderGroup, false);
}

// The member is nulled before the row goes, so the next GroupFor builds a fresh group instead of
// returning a deleted item.
void CUserDeviceModel::DropGroupIfEmpty(QStandardItem* group)
{
    if (!group || group->rowCount() > 0)
        return;
    if (group == m_encoderGroup)
        m_encoderGroup = nullptr;
    else if (group == m_decoderGroup)
        m_decoderGroup = nullptr;
    FreeNode(group);
    removeRow(group->row());
}

void CUserDeviceModel::slot_AddDevice(long devId)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    if (!info)
        return;
    QStandardItem* group = GroupFor(info->DevType == kDecoderType, false);
    group->appendRow(MakeDeviceRow(*info, false));
}

void CUserDeviceModel::slot_UpDateDevice(long devId)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    if (!info)
        return;
    QStandardItem* item = FindDeviceItemById(devId, info->DevType);
    if (!item)
        return;
    // The row follows the device: its name, its address (the key the user
    // pages look rows up by) and its group when the type changed sides.
    item->setText(DeviceName(*info));
    if (USER_TREE_NODE* node = MutableNode(item))
        halvex3::SetField(node->szAddress, halvex3::FieldText(info->Adress));
    const bool decoder = info->DevType == kDecoderType;
    QStandardItem* oldGroup = item->parent();
    if (oldGroup == (decoder ? m_decoderGroup : m_encoderGroup))
        return;
    // takeRow detaches the item without deleting it, so its node and check state travel with it.
    // The old group may become empty here and is removed before the target group is looked up or
    // created.
    const QList<QStandardItem*> taken = oldGroup->takeRow(item->row());
    DropGroupIfEmpty(oldGroup);
    QStandardItem* group = GroupFor(decoder, false);
    group->appendRow(taken);
}

// devType only chooses which group is searched first. The group is dropped only when RemoveItem
// reports that it took the group's last row.
void CUserDeviceModel::slot_DelDevice(long devId, int devType)
{
    QStandardItem* item = FindDeviceItemById(devId, devType);
    if (!item)
        return;
    const int emptied = RemoveItem(item, true);
    if (emptied == 1)
        DropGroupIfEmpty(m_encoderGroup);
    else if (emptied == 2)
        DropGroupIfEmpty(m_decoderGroup);
}
