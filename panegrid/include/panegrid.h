// The pane grid: one widget that owns a fixed number of video panes (36 live,
// 9 alarm or 4 playback in the program), lays out 1 … 36 of them, keeps one
// pane active, and turns what happens in the panes into its own signals. Each
// pane's video surface is handed to the renderer as its drawing target
// (GetHWND); everything else addresses panes by index. GUI thread only.
#pragma once

#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QWidget>

#if defined(PANEGRID_BUILD)
#define PANEGRID_EXPORT __attribute__((visibility("default")))
#else
#define PANEGRID_EXPORT
#endif

// Unscoped enums with int as their fixed underlying type: every int is a valid
// value, so a grid type other than the three listed (which builds playback
// panes) is well defined rather than out of the enum's range.
enum _WND_TYPE : int {
    WND_MONITOR = 0,   // live panes and a tool bar
    WND_ALARM = 1,     // alarm panes with a stop button
    WND_PLAYBACK = 2,  // playback panes; every other value behaves the same
};

enum Btn_type_EX : int {
    BTN_STOP = 0,
    BTN_RECORD = 1,   // record (live) or save a clip (playback)
    BTN_CAPTURE = 2,
    BTN_AUDIO = 3,
    BTN_OPEN = 4,
    BTN_PLAY = 5,
    BTN_FAST = 6,
    BTN_SLOW = 7,
    BTN_CONFIG = 8,
};

// Travels only between the grid and its panes.
enum WndMessage_type : int {
    WNDMSG_PROGRESS = 0,
    WNDMSG_SPEED = 1,
    WNDMSG_TEXT = 4,
};

Q_DECLARE_METATYPE(_WND_TYPE)
Q_DECLARE_METATYPE(Btn_type_EX)
Q_DECLARE_METATYPE(WndMessage_type)

class QGridLayout;
class QVBoxLayout;
class CVideoWidget;
class CMonitorToolBar;

class PANEGRID_EXPORT CPanegrid : public QWidget {
    Q_OBJECT
public:
    CPanegrid(QWidget* parent = nullptr, _WND_TYPE type = WND_MONITOR, int paneCount = 64);
    ~CPanegrid() override;

    // The active pane, -1 for none.
    int GetCurrentWnd();
    // The pane's video surface widget (not a native handle), null outside
    // 0 .. pane count - 1. The same pointer for the grid's life.
    void* GetHWND(int pane);
    void ResetWnd(int pane);
    void SetToolBtnEnable(bool enable);
    void SetWndBtnState(int pane, Btn_type_EX btn, int on);
    void SetShowWndNo(int count);
    // Process-wide; only the first call with a path takes effect. Set it
    // before building a live grid: the tool bar reads its labels when built.
    static void SetLanguageFile(QString path);
    void SetMessage(int pane, QString text);
    void SetActiveWnd(int pane);
    // 0 normal, 1 PTZ by mouse, any other value region selection.
    void SetFunctionParam(int pane, int mode);
    void SetSpeedInfo(int pane, int speed);
    void SetProgressValue(int pane, int value);

signals:
    void sig_wndNumberChanged(int count);
    void sig_activeWnd(int pane);
    void sig_OnRightMouseClick(int pane);
    void sig_OnWndBtnClick(int pane, Btn_type_EX btn);
    void sig_OnDbWndClick(int pane);  // declared for callers; never emitted
    void sig_SliderMoved(int pane, int value);
    void sig_SendPtzCommand(int pane, int direction, int stop);
    void sig_RectanglePoint(int pane, QPoint from, QPoint to);
    void sig_SelectRegion(int pane, QPoint from, QPoint to);
    void sig_DbClickWnd(int pane);

public slots:
    void slot_changePageNo(int count);

private slots:
    void slot_setActiveWnd(int pane);
    void slot_OnRightMouseClick(int pane);
    void slot_OnWndBtnClicked(int pane, Btn_type_EX btn);
    void slot_OnWndBtnClicked(Btn_type_EX btn);
    void slot_dbWndClick(int pane, int kind);
    void slot_SliderMoved(int value);

private:
    void SetWndRecord(int pane, bool on);
    void SetWndAudio(int pane, bool on);
    void SetWndPlay(int pane, bool on);
    CVideoWidget* GetVideoWidget(int pane);
    void updatePages();
    void SetEnlarged(CVideoWidget* pane);

    QGridLayout* m_gridLayout = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
    int m_paneCount = 0;
    int m_shown = 0;
    QList<CVideoWidget*> m_panes;
    int m_singleState = 0;  // 0 normal, 1 one pane per page, 2 one pane enlarged
    int m_active = -1;
    _WND_TYPE m_type = WND_MONITOR;
    CMonitorToolBar* m_toolBar = nullptr;
};
