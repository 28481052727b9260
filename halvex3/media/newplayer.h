// The frame renderer: takes the decoded pictures that the decode channels
// receive on the player library's decode threads and shows them in the panes
// at a steady 25 pictures a second on the GUI thread.
//
// Ownership and threads: the decode threads only copy pictures into a
// preallocated ring of three per window (InputWndFrame) and never wait for
// drawing; each window's timer, its slots and every renderer call run on the
// GUI thread. Lock order: the player's lock, then a window's lock.
#pragma once

#include "media/displaywnd.h"
#include "media/videorender.h"

#include <QMutex>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QTimerEvent;

// The state of one display window.
class CWndInfo : public QObject {
    Q_OBJECT
public:
    CWndInfo(DISPLAY_WND* wnd, QObject* parent);
    ~CWndInfo() override;

    int m_width = 352;
    int m_height = 288;
    int m_rate = 25;
    int m_picSize = 352 * 288 * 3 / 2;
    QMutex m_lock;
    std::unique_ptr<uint8_t[]> m_ring;
    int m_ringBytes = 0;
    int m_slots = 3;
    int m_waiting = 0;
    DISPLAY_WND* m_wnd = nullptr;
    const uint8_t* m_lastDrawn = nullptr;
    int m_write = 0;
    int m_read = 0;
    int m_state = 0; // 0 stopped, 1 playing, 2 paused
    VideoRender* m_render = nullptr;
    int m_zoomX1 = 0;
    int m_zoomY1 = 0;
    int m_zoomX2 = 0;
    int m_zoomY2 = 0;
    int m_timerId = 0;

    // Sets a new picture size and makes the ring anew; caller holds m_lock.
    void ResizeLocked(int width, int height);

signals:
    void sig_StartTimer();
    void sig_StopTimer();

public slots:
    void Slot_StartTimer();
    void Slot_StopTimer();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void DrawLocked(const uint8_t* pic);
};

class NewPlayer : public QObject {
    Q_OBJECT
public:
    // Makes the renderer of a window at its first start.
    using RendererFactory = std::function<VideoRender*()>;

    // A copy of one window's state, for diagnostics and tests.
    struct WndStatus {
        int width = 0;
        int height = 0;
        int state = 0;
        int waiting = 0;
        bool hasRenderer = false;
        bool timerRunning = false;
        int zoomX1 = 0, zoomY1 = 0, zoomX2 = 0, zoomY2 = 0;
    };

    // The one instance, made on the first call; the main window makes it on
    // the GUI thread, which then owns its slots and timers.
    static NewPlayer* GetInstance();

    void AddWnd(DISPLAY_WND* wnd);
    void RemoveWnd(DISPLAY_WND* wnd);
    void PlayWnd(DISPLAY_WND* wnd);
    void PauseWnd(DISPLAY_WND* wnd);
    int StopWnd(DISPLAY_WND* wnd);
    // 0, or -1 for a size that no I420 picture can have (left unchanged).
    int SetWndFrameSize(DISPLAY_WND* wnd, int width, int height);
    // 0 when the picture was stored, 1 when not.
    int InputWndFrame(DISPLAY_WND* wnd, const void* data, int length);
    void SetOutlineRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2);
    void SetZoomRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2, bool enable);

    // False when the window is not in the table.
    bool GetWndStatus(DISPLAY_WND* wnd, WndStatus* out);
    // Replaces the renderer of windows started from now on; an empty
    // function restores the Qt image renderer.
    void SetRendererFactory(RendererFactory factory);

signals:
    void sig_addWindow(void* wnd);
    void sig_RemovWindow(void* wnd);
    void sig_PlayWnd(void* wnd);
    void sig_PauseWnd(void* wnd);

public slots:
    void slot_AddWindow(void* wnd);
    void slot_RemWindow(void* wnd);
    void slot_PlayWnd(void* wnd);
    void slot_PauseWnd(void* wnd);

private:
    NewPlayer();
    CWndInfo* FindLocked(DISPLAY_WND* wnd) const;
    VideoRender* MakeRenderer();

    friend class CWndInfo;

    QMutex m_lock;
    std::map<DISPLAY_WND*, CWndInfo*> m_windows;
    RendererFactory m_factory;
};
