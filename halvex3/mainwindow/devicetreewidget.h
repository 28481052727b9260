// The live view's device tree: devices in groups with their channels, icons
// that follow logins and open video, double click to log in or open video,
// and the context menu.
//
// The tree keeps no device data of its own: every node carries a small record
// (group, device or channel with device id and channel number) and every
// other fact is read from the data store and the runtime registry when it is
// needed. The items live in a hidden tree widget that is shown through a
// filtering view.
//
// Threads: built, changed and destroyed on the GUI thread. OnDeviceStatusNotify
// and OnLogoutReply run on the main window's dispatcher thread; they only read
// the store and hand every item change or message box to the GUI thread
// (queued). Nodes are found by device id on the GUI thread, so a device
// deleted meanwhile leaves nothing dangling.
#pragma once

#include <QIcon>
#include <QModelIndex>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct CMD_MSG;
struct DEVICE_INFO;
struct TREE_NODE_INFO;
class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class CMyFilterTreeView;
class QMyTreeWidget;

class CDeviceTreeWidget : public QWidget {
    Q_OBJECT
public:
    // Icon numbers of the icon list.
    enum Icon {
        IconGroup = 0,
        IconRecorderOn = 1,
        IconRecorderOff = 2,
        IconChannelOpen = 3,
        IconChannelClosed = 4,
        IconCameraOn = 5,
        IconCameraOff = 6,
    };
    // Node kinds of the record's level field.
    enum NodeType { NodeGroup = 0, NodeDevice = 1, NodeChannel = 2 };
    // Role of column 0 that holds the node record's address (64-bit integer).
    static constexpr int kNodeRole = Qt::UserRole + 1;
    // Action numbers of the context menu.
    enum MenuAction {
        ActionRemoteConfig = 300,
        ActionSyncTime = 301,
        ActionTalk = 302,
        ActionRefreshNames = 303,
        ActionMainStream = 304,
        ActionSubStream = 305,
        ActionOpenAllMain = 306,
        ActionOpenAllSub = 307,
        ActionCloseAll = 308,
    };

    explicit CDeviceTreeWidget(QWidget* parent);
    ~CDeviceTreeWidget() override;

    // Dispatcher thread; hand their widget work to the GUI thread.
    // Acts on notification 1 (device login state changed) only.
    int OnDeviceStatusNotify(CMD_MSG* msg);
    // Acts on the reply to request 203 (remove device) only.
    int OnLogoutReply(CMD_MSG* request, CMD_MSG* reply);

    // How the next pane becomes the active one after an open (default: the
    // main window's SetActiveLiveWnd). Tests put their own.
    void SetActivePaneSetter(std::function<void(int pane)> setter);

    // ---- for the side panel and tests ------------------------------------------
    CMyFilterTreeView* TreeView() const { return m_devTreeView; }
    QTreeWidget* HiddenTree() const;
    // The newest node of the device; null when the device has none.
    QTreeWidgetItem* DeviceNode(long lDevID) const;
    QTreeWidgetItem* EncoderGroup() const { return m_pEncodeRoot; }
    QTreeWidgetItem* DecoderGroup() const { return m_pDecodeRoot; }
    // The node's record; null for an item the tree does not own.
    const TREE_NODE_INFO* NodeInfo(const QTreeWidgetItem* item) const;
    // The number of the icon the node shows; -1 for none of the list's.
    int IconNumber(const QTreeWidgetItem* item) const;
    // The view's index of a node (invalid when the filter hides it).
    QModelIndex ViewIndex(const QTreeWidgetItem* item) const;

signals:
    // Carry the dispatcher thread's work to the GUI thread (device ids, not
    // items: the node is looked up when the signal arrives).
    void OnCreateDevChannelItem(long lDevID, int channelCount);
    void OnSetDevImage(long lDevID, int state, bool ipc);
    void OnDeleteDevTreeItem(long lDevID, bool removeNode);

public slots:
    // Double click: log in, close all video of a device, or open / close a
    // channel in the active pane.
    void OnNMDblclkTree1(const QModelIndex& index);
    // Right click: builds and shows the node's context menu.
    void OnClickTreeItem(const QModelIndex& index);
    // Carries out a chosen menu entry on the view's current node.
    void Onmenutriggered(QAction* action);

    // The main window's device signals (device identifiers, not tree items).
    void slot_AddDevice(long lDevID);
    void slot_UpdateDevice(long lDevID);
    void slot_DeleteDevTreeItem(long lDevID, bool removeNode);
    void slot_SetDevImage(long lDevID, int state, bool ipc);
    void slot_CreateDevChannelItem(long lDevID, int channelCount);
    void slot_SetChannelImage(long lDevID, int channel, int state);
    void slot_RefreshChannelName(long lDevID);
    // Removes every node below the device's node and keeps the node.
    void slot_DestroyDevChannelItem(long lDevID);
    // Removes the node with everything below it, a group node too.
    void slot_DeleteItemNode(QTreeWidgetItem* item);

private slots:
    void ShowLogoutWarning();

private:
    void setupUi();
    void InitTree();
    void LoadIcons();
    void LoadDevices();

    QTreeWidgetItem* NewNode(const QString& text, int icon, const TREE_NODE_INFO& record);
    // Removes the node's children (each with everything below it).
    void RemoveChildren(QTreeWidgetItem* item);
    // Frees the node with everything below it and forgets what pointed to it.
    void FreeNode(QTreeWidgetItem* item);
    void DeleteNode(QTreeWidgetItem* item, bool removeNode);
    void SetIcon(QTreeWidgetItem* item, int icon);
    void ExpandInView(QTreeWidgetItem* item);
    QTreeWidgetItem* ItemOf(const QModelIndex& index) const;
    QString ChannelText(int32_t devId, int channel) const;

    // ---- double click and menu (GUI thread) ---------------------------------
    struct ActivePane {
        int pane = 0;
        bool hasSlot = false;
        bool recording = false;  // the pane's window records locally
        bool polling = false;    // the running monitor plan filled the pane
    };
    ActivePane ReadActivePane() const;
    bool AskStopRecording();
    bool AskStopPolling();
    void AdvanceActivePane(int pane);
    void StreamAction(const TREE_NODE_INFO& node, int streamType);
    void TalkAction(const DEVICE_INFO& dev);
    QMenu* BuildMenu(const TREE_NODE_INFO& node, const DEVICE_INFO& dev);

    // Generated form.
    QVBoxLayout* verticalLayout = nullptr;
    CMyFilterTreeView* m_devTreeView = nullptr;
    // Icon numbers per node kind (group, recorder, channel, network camera):
    // "connected" then "disconnected"; the group uses its first entry.
    int m_iconTable[4][2] = {{IconGroup, IconGroup},
                             {IconRecorderOn, IconRecorderOff},
                             {IconChannelOpen, IconChannelClosed},
                             {IconCameraOn, IconCameraOff}};
    QVector<QIcon> m_icons;
    QTreeWidgetItem* m_pDecodeRoot = nullptr;
    QTreeWidgetItem* m_pEncodeRoot = nullptr;
    QMyTreeWidget* m_pTree = nullptr;

    // The records of the nodes, owned here and freed with their node.
    std::map<const QTreeWidgetItem*, std::unique_ptr<TREE_NODE_INFO>> m_records;
    // The newest node of each device.
    std::map<long, QTreeWidgetItem*> m_devNodes;
    std::function<void(int)> m_setActivePane;
};
