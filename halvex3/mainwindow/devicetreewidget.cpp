// The tree itself: nodes, icons, channel names, and the login and logout
// reports. The double click is in devicetreeopen.cpp, the context menu in
// devicetreemenu.cpp.
#include "base/translatedbox.h"
#include "mainwindow/devicetreewidget.h"

#include "data/datamanage.h"
#include "base/treenodeinfo.h"
#include "data/devicename.h"
#include "logic/busmsg.h"
#include "logic/configurehandle.h"
#include "base/globalfunc.h"
#include "base/language.h"
#include "base/widgets/myfiltertreeview.h"

#include <QBrush>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSizePolicy>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <cstring>

namespace {

constexpr int kDecoderType = 3;
constexpr int kCameraType = 2;
constexpr int kLoggedIn = 2;
// The channel-name record names this many channels.
constexpr int kNamedChannels = int(sizeof(CHANNEL_NAME_CONFIG::entries) / sizeof(CHANNEL_NAME_CONFIG::entries[0]));

} // namespace

// The view shows the hidden tree widget's model through its filter proxy. Every item is created
// and removed in m_pTree, and indexes from the view have to be mapped back through ItemOf.
CDeviceTreeWidget::CDeviceTreeWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    m_pTree = new QMyTreeWidget(this);
    m_pTree->hide();
    m_pTree->setColumnCount(1);
    m_devTreeView->setFocusPolicy(Qt::NoFocus);
    m_devTreeView->setModel(m_pTree->model());
    m_devTreeView->setExpandOnDoubleClick(false);

    // Double click does not expand or collapse a node, because expand on double click is turned
    // off above. Expanding is left to ExpandInView.
    connect(m_devTreeView, &QAbstractItemView::doubleClicked, this, &CDeviceTreeWidget::OnNMDblclkTree1);
    connect(m_devTreeView, &CMyFilterTreeView::rightClicked, this, &CDeviceTreeWidget::OnClickTreeItem);
    // Emitted on the dispatcher thread: delivered queued to this GUI-thread
    // object.
    connect(this, &CDeviceTreeWidget::OnCreateDevChannelItem, this, &CDeviceTreeWidget::slot_CreateDevChannelItem);
    connect(this, &CDeviceTreeWidget::OnSetDevImage, this, &CDeviceTreeWidget::slot_SetDevImage);
    connect(this, &CDeviceTreeWidget::OnDeleteDevTreeItem, this, &CDeviceTreeWidget::slot_DeleteDevTreeItem);
    connect(CConfigureHandle::GetInstance(), &CConfigureHandle::sig_RefreshChannelName, this,
            &CDeviceTreeWidget::slot_RefreshChannelName);
    // Runs last, once the view has its model and the signals are connected, so the first devices
    // added already appear in the view.
    InitTree();
}

// Runs before the hidden tree goes. Each device whose store record still points at one of this
// tree's nodes gets its TreeItem cleared. A record that already points elsewhere, such as another
// tree, is left alone.
CDeviceTreeWidget::~CDeviceTreeWidget()
{
    // The store keeps each device's node address; none may outlive the tree.
    CDataManage* store = CDataManage::GetInstance();
    for (const auto& [id, item] : m_devNodes) {
        store->UpdateDevice(int32_t(id), [node = item](DEVICE_INFO& d) {
            if (d.TreeItem == node)
                d.TreeItem = nullptr;
        });
    }
    m_devNodes.clear();
    // The items go with the hidden tree widget; their records with the map.
    delete m_pTree;
    m_pTree = nullptr;
    m_records.clear();
}

void CDeviceTreeWidget::setupUi()
{
    setObjectName(QStringLiteral("CDeviceTreeWidget"));
    resize(241, 326);
    setMaximumWidth(241);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_devTreeView = new CMyFilterTreeView(this);
    m_devTreeView->setObjectName(QStringLiteral("m_devTreeView"));
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_devTreeView->setSizePolicy(policy);
    m_devTreeView->setMaximumWidth(241);
    m_devTreeView->setFocusPolicy(Qt::NoFocus);
    m_devTreeView->setProperty("showDropIndicator", QVariant(true));
    // A default section size of 0 leaves the single column's width to the header's own resizing.
    m_devTreeView->header()->setDefaultSectionSize(0);
    m_devTreeView->setStyleSheet(QStringLiteral(
        "QTreeView{\nborder:0px;\nborder-top:1px solid rgb(176, 176, 176);\nbackground:qlineargradient(spread:pad, "
        "x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 255),stop:1 rgba(212, 212, 212, 255));\n}"));
    verticalLayout->addWidget(m_devTreeView);
    setWindowTitle(QCoreApplication::translate("Form", "CDeviceTreeWidget"));
}

void CDeviceTreeWidget::SetActivePaneSetter(std::function<void(int)> setter)
{
    m_setActivePane = std::move(setter);
}

QTreeWidget* CDeviceTreeWidget::HiddenTree() const
{
    return m_pTree;
}

// ---- building --------------------------------------------------------------------------

void CDeviceTreeWidget::InitTree()
{
    LoadIcons();
    LoadDevices();
    // Only the first top-level group is expanded at start. Whether that is the encoder or the
    // decoder group depends on which device type was added first.
    if (m_pTree->topLevelItemCount() > 0)
        ExpandInView(m_pTree->topLevelItem(0));
}

void CDeviceTreeWidget::LoadIcons()
{
    static const char* const kFiles[] = {
        ":/resources/icon/Area.png",
        ":/resources/icon/DVRConnected.png",
        ":/resources/icon/DVRDisConnected.png",
        ":/resources/icon/CameraConnected.png",
        ":/resources/icon/CamearDisconnected.png",
        ":/resources/icon/IPC.png",
        ":/resources/icon/IPCDiscon.png",
    };
    // Cleared first, so that calling this again does not append a second copy and shift the icon
    // numbers.
    m_icons.clear();
    for (const char* file : kFiles)
        m_icons.push_back(QIcon(QString::fromLatin1(file)));
}

void CDeviceTreeWidget::LoadDevices()
{
    // A copy of the list rather than the store's shared cursor, which another
    // thread may be walking at the same time.
    for (const DEVICE_INFO& d : CDataManage::GetInstance()->GetDevices())
        slot_AddDevice(d.ID);
}

// Each item carries its record's address in kNodeRole, and the record itself is owned in m_records
// under the item's address. The record is a copy of the argument, so the caller's record may be a
// temporary.
QTreeWidgetItem* CDeviceTreeWidget::NewNode(const QString& text, int icon, const TREE_NODE_INFO& record)
{
    auto* item = new QTreeWidgetItem;
    auto owned = std::make_unique<TREE_NODE_INFO>(record);
    item->setText(0, text);
    item->setData(0, kNodeRole, QVariant::fromValue<qint64>(qint64(reinterpret_cast<quintptr>(owned.get()))));
    item->setForeground(0, QBrush(Qt::black, Qt::SolidPattern));
    SetIcon(item, icon);
    m_records[item] = std::move(owned);
    return item;
}

void CDeviceTreeWidget::SetIcon(QTreeWidgetItem* item, int icon)
{
    // An icon number outside the loaded list is ignored. The item keeps its previous icon, or
    // none.
    if (item && icon >= 0 && icon < m_icons.size())
        item->setIcon(0, m_icons[icon]);
}

int CDeviceTreeWidget::IconNumber(const QTreeWidgetItem* item) const
{
    if (!item)
        return -1;
    // Compares cache keys: a copy of a QIcon shares its key. An icon set from anywhere other than
    // m_icons therefore gives -1.
    const qint64 key = item->icon(0).cacheKey();
    for (int i = 0; i < m_icons.size(); ++i)
        if (m_icons[i].cacheKey() == key)
            return i;
    return -1;
}

const TREE_NODE_INFO* CDeviceTreeWidget::NodeInfo(const QTreeWidgetItem* item) const
{
    const auto it = m_records.find(item);
    return it == m_records.end() ? nullptr : it->second.get();
}

QTreeWidgetItem* CDeviceTreeWidget::DeviceNode(long lDevID) const
{
    const auto it = m_devNodes.find(lDevID);
    return it == m_devNodes.end() ? nullptr : it->second;
}

QModelIndex CDeviceTreeWidget::ViewIndex(const QTreeWidgetItem* item) const
{
    if (!item)
        return {};
    const QModelIndex source = m_pTree->indexFromItem(item, 0);
    // Gives an invalid index when the filter currently hides the node.
    return m_devTreeView->proxy()->mapFromSource(source);
}

QTreeWidgetItem* CDeviceTreeWidget::ItemOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    // Accepts indexes from either the proxy or the hidden tree's own model. An index from any
    // other model gives null.
    if (index.model() == m_devTreeView->proxy())
        return m_pTree->itemFromIndex(m_devTreeView->proxy()->mapToSource(index));
    if (index.model() == m_pTree->model())
        return m_pTree->itemFromIndex(index);
    return nullptr;
}

void CDeviceTreeWidget::ExpandInView(QTreeWidgetItem* item)
{
    const QModelIndex index = ViewIndex(item);
    if (index.isValid())
        m_devTreeView->expand(index);
}

void CDeviceTreeWidget::slot_AddDevice(long lDevID)
{
    CDataManage* store = CDataManage::GetInstance();
    const auto dev = store->GetDeviceInfo(int32_t(lDevID));
    if (!dev)
        return;
    const bool decoder = dev->DevType == kDecoderType;
    // A reference to the member, so assigning the group below stores the new group node in
    // m_pDecodeRoot or m_pEncodeRoot. The group is created lazily on the first device of its kind.
    QTreeWidgetItem*& group = decoder ? m_pDecodeRoot : m_pEncodeRoot;
    if (!group) {
        TREE_NODE_INFO record{};
        record.nLevel = NodeGroup;
        // nKind is 1 for the decoder group and 0 for the encoder group. Only devices with DevType
        // kDecoderType go to the decoder group.
        record.nKind = decoder ? 1 : 0;
        group = NewNode(Text(decoder ? "Tree.Decode Device" : "Tree.Encode Device"), IconGroup, record);
        m_pTree->addTopLevelItem(group);
    }
    TREE_NODE_INFO record{};
    record.nLevel = NodeDevice;
    record.lDevID = dev->ID;
    const bool camera = dev->DevType == kCameraType;
    // A new device node always starts with the disconnected icon of its row: the camera row for
    // DevType kCameraType, the recorder row otherwise. OnSetDevImage changes it after a login.
    QTreeWidgetItem* node = NewNode(DeviceName(*dev), m_iconTable[camera ? 3 : 1][1], record);
    group->addChild(node);
    // A repeated add makes a second node; the newest is the device's node.
    m_devNodes[dev->ID] = node;
    // The store is pointed at the newest node. FreeNode and the destructor clear this pointer only
    // while it still names their node.
    store->UpdateDevice(dev->ID, [node](DEVICE_INFO& d) { d.TreeItem = node; });
}

void CDeviceTreeWidget::slot_UpdateDevice(long lDevID)
{
    QTreeWidgetItem* node = DeviceNode(lDevID);
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(int32_t(lDevID));
    if (!node || !dev)
        return;
    const QString name = DeviceName(*dev);
    // Renames only when the text differs.
    if (node->text(0) != name)
        node->setText(0, name);
}

QString CDeviceTreeWidget::ChannelText(int32_t devId, int channel) const
{
    // The record names the first 32 channels, each in a fixed field that is
    // not always terminated: read at most the field, and give every channel
    // beyond the record its default name.
    CHANNEL_NAME_CONFIG names;
    // Zeroed, so a failed read leaves nothing stale. A negative return from GetChannelNameConfig
    // means the store has no names, and the default name is used.
    std::memset(&names, 0, sizeof names);
    const bool stored = CDataManage::GetInstance()->GetChannelNameConfig(devId, &names) >= 0;
    if (stored && channel >= 0 && channel < kNamedChannels) {
        const auto& field = names.entries[channel].name;
        char buffer[sizeof field + 1] = {};
        std::memcpy(buffer, field, sizeof field);
        QString text;
        return AnsiToQString(text, buffer);
    }
    // The default text is the translated word plus the channel number counted from 1, so channel 4
    // shows as that word followed by 5.
    return QStringLiteral("%1%2").arg(Text("Playback.Channel")).arg(channel + 1);
}

void CDeviceTreeWidget::slot_CreateDevChannelItem(long lDevID, int channelCount)
{
    QTreeWidgetItem* node = DeviceNode(lDevID);
    // A node that already has channels is left as it is. A repeated login report therefore does
    // not add a second set.
    if (!node || node->childCount() > 0)
        return;
    // Channel records are numbered 0 to channelCount-1 in child order. slot_RefreshChannelName
    // relies on that order.
    for (int i = 0; i < channelCount; ++i) {
        TREE_NODE_INFO record{};
        record.nLevel = NodeChannel;
        record.lDevID = int32_t(lDevID);
        record.nIndex = i;
        node->addChild(NewNode(ChannelText(int32_t(lDevID), i), m_iconTable[2][1], record));
    }
    // ExpandInView does nothing while the filter hides the device node.
    ExpandInView(node);
}

void CDeviceTreeWidget::slot_RefreshChannelName(long lDevID)
{
    QTreeWidgetItem* node = DeviceNode(lDevID);
    if (!node || !CDataManage::GetInstance()->GetDeviceInfo(int32_t(lDevID)))
        return;
    // The channel number is taken from the child's position, not its record.
    for (int i = 0; i < node->childCount(); ++i)
        node->child(i)->setText(0, ChannelText(int32_t(lDevID), i));
}

void CDeviceTreeWidget::slot_SetDevImage(long lDevID, int state, bool ipc)
{
    QTreeWidgetItem* node = DeviceNode(lDevID);
    if (!node)
        return;
    // State 0 picks column 0 (connected). Any other state picks column 1. ipc picks the camera row
    // instead of the recorder row.
    SetIcon(node, m_iconTable[ipc ? 3 : 1][state == 0 ? 0 : 1]);
}

void CDeviceTreeWidget::slot_SetChannelImage(long lDevID, int channel, int state)
{
    QTreeWidgetItem* node = DeviceNode(lDevID);
    if (!node)
        return;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const TREE_NODE_INFO* record = NodeInfo(child);
        // Matches on the record's channel number, not the position. Only the first match is
        // changed.
        if (record && record->nIndex == channel) {
            SetIcon(child, m_iconTable[2][state == 0 ? 0 : 1]);
            return;
        }
    }
}

// ---- removing ----------------------------------------------------------------------------

void CDeviceTreeWidget::RemoveChildren(QTreeWidgetItem* item)
{
    // FreeNode deletes the child, and a deleted item leaves its parent, so child(0) is always the
    // next remaining child.
    while (item->childCount() > 0)
        FreeNode(item->child(0));
}

void CDeviceTreeWidget::FreeNode(QTreeWidgetItem* item)
{
    RemoveChildren(item);
    // The group pointers are cleared so that the next slot_AddDevice of that kind builds a fresh
    // group.
    if (item == m_pDecodeRoot)
        m_pDecodeRoot = nullptr;
    if (item == m_pEncodeRoot)
        m_pEncodeRoot = nullptr;
    const TREE_NODE_INFO* record = NodeInfo(item);
    if (record && record->nLevel == NodeDevice) {
        const long id = record->lDevID;
        const auto it = m_devNodes.find(id);
        if (it != m_devNodes.end() && it->second == item) {
            // An older node of the same device (a repeated add) takes over;
            // else the device has no node any more.
            QTreeWidgetItem* other = nullptr;
            // When several other nodes of this device exist, the last one in the map's address
            // order wins.
            for (const auto& [node, rec] : m_records)
                if (node != item && rec->nLevel == NodeDevice && rec->lDevID == id)
                    other = const_cast<QTreeWidgetItem*>(node);
            if (other)
                it->second = other;
            else
                m_devNodes.erase(it);
            // The store's pointer is moved to the replacement, or cleared, only if it still named
            // this node.
            CDataManage::GetInstance()->UpdateDevice(int32_t(id), [item, other](DEVICE_INFO& d) {
                if (d.TreeItem == item)
                    d.TreeItem = other;
            });
        }
    }
    delete item;  // takes itself out of its parent
    m_records.erase(item);
}

void CDeviceTreeWidget::DeleteNode(QTreeWidgetItem* item, bool removeNode)
{
    if (!item)
        return;
    RemoveChildren(item);
    if (!removeNode)
        return;
    QTreeWidgetItem* parent = item->parent();
    if (!parent)
        return;  // a top-level node is never removed here
    // Computed before FreeNode, because the count drops once the item is gone. Example: a group
    // holding one device gives true, so the group is freed after it.
    const bool lastOfGroup = (parent == m_pDecodeRoot || parent == m_pEncodeRoot) && parent->childCount() == 1;
    FreeNode(item);
    if (lastOfGroup)
        FreeNode(parent);
}

void CDeviceTreeWidget::slot_DeleteDevTreeItem(long lDevID, bool removeNode)
{
    DeleteNode(DeviceNode(lDevID), removeNode);
}

void CDeviceTreeWidget::slot_DestroyDevChannelItem(long lDevID)
{
    DeleteNode(DeviceNode(lDevID), false);
}

void CDeviceTreeWidget::slot_DeleteItemNode(QTreeWidgetItem* item)
{
    // Only items that carry a record from this tree are freed.
    if (item && NodeInfo(item))
        FreeNode(item);
}

// ---- reports from the dispatcher thread -------------------------------------------------

int CDeviceTreeWidget::OnDeviceStatusNotify(CMD_MSG* msg)
{
    if (!msg || msg->nCmdCode != NTF_DEVICE_LOGIN_STATE)
        return 0;
    CDataManage* store = CDataManage::GetInstance();
    // Payload word 6 carries the device id. The login state itself is read from the store, not
    // from the message.
    const int32_t id = msg->nPayload[6];
    const int32_t state = store->GetDeviceState(id);
    const auto dev = store->GetDeviceInfo(id);
    if (!dev)
        return 0;
    const bool camera = dev->DevType == kCameraType;
    // On login, a camera gets only its icon change. Other devices also get channel nodes. On any
    // other state the icon turns disconnected and the channels are removed, while the device node
    // stays.
    if (state == kLoggedIn) {
        if (!camera)
            emit OnCreateDevChannelItem(id, dev->TotalChannel);
        emit OnSetDevImage(id, 0, camera);
    } else {
        emit OnSetDevImage(id, 1, camera);
        emit OnDeleteDevTreeItem(id, false);
    }
    return 0;
}

int CDeviceTreeWidget::OnLogoutReply(CMD_MSG* request, CMD_MSG* reply)
{
    if (!request || !reply || request->nCmdCode != REQ_REMOVE_DEVICE)
        return 0;
    // The device id comes from the request, because the reply is only checked for its result.
    const long id = request->nPayload[6];
    // A result of 0 removes the device node, and its group too when it was the last one. Any other
    // result shows a warning. Both are queued to the GUI thread.
    if (reply->nResult == 0) {
        QMetaObject::invokeMethod(
            this, [this, id] { slot_DeleteDevTreeItem(id, true); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, &CDeviceTreeWidget::ShowLogoutWarning, Qt::QueuedConnection);
    }
    return 0;
}

void CDeviceTreeWidget::ShowLogoutWarning()
{
    halvex3::WarnKeys(this, "Dev.Prompt", "Dev.Delete the device error,make sure the Device is login out!");
}
