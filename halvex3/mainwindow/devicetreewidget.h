// The live view's device tree: devices in groups with their channels, icons
// that follow logins and open video, double click to log in or open video,
// and the context menu.
#pragma once

#include <QWidget>

struct CMD_MSG;

class CDeviceTreeWidget : public QWidget {
    Q_OBJECT
public:
    explicit CDeviceTreeWidget(QWidget* parent);
    ~CDeviceTreeWidget() override;

    // Dispatcher thread; hand their widget work to the GUI thread.
    int OnDeviceStatusNotify(CMD_MSG* msg);
    int OnLogoutReply(CMD_MSG* request, CMD_MSG* reply);

public slots:
    // The main window's device signals (device identifiers, not tree items).
    void slot_AddDevice(long lDevID);
    void slot_UpdateDevice(long lDevID);
    void slot_DeleteDevTreeItem(long lDevID, bool removeNode);
    void slot_SetDevImage(long lDevID, int state, bool ipc);
    void slot_CreateDevChannelItem(long lDevID, int channelCount);
    void slot_SetChannelImage(long lDevID, int channel, int state);
};
