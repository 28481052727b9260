// The PTZ panel of the live view: direction pad, lens, speed, presets, tours,
// scan, pattern, light and wiper for the camera of the active pane, and the
// two PTZ setup dialogs.
#pragma once

#include <QFrame>

struct CMD_MSG;

class PTZContralWidget : public QFrame {
    Q_OBJECT
public:
    explicit PTZContralWidget(QWidget* parent);
    ~PTZContralWidget() override;

    void SetActiveWnd(int wnd);
    // Dispatcher thread.
    int OnBusReply(CMD_MSG* request, CMD_MSG* reply);
};
