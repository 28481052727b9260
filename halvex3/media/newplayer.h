// The frame renderer: takes the decoded pictures that the decode channels
// receive on the player library's decode threads and shows them in the panes
// on the GUI thread, each picture as soon as it arrives, at most at the
// pane's repaint rate.
//
// Ownership and threads: the decode threads only copy pictures into a
// preallocated ring per window (InputWndFrame) and never wait for drawing;
// a window whose renderer shows pictures smaller than the stream's gets them
// shrunk to its display size instead of copied whole. An arrival
// asks the GUI thread for one sweep over all windows (at most one request is
// outstanding for all of them); while several panes draw in each sweep, the
// sweeps run at the repaint interval instead, so that many streams wake the
// GUI thread at most at that rate rather than once per picture. Each
// window's timer, its slots and every renderer call run on the GUI thread.
// The timer redraws a paused window and picks up anything a sweep could not
// draw yet (slowly: arrivals book their own sweeps). A picture that finds
// the ring full is refused and counted as dropped.
// Lock order: the player's lock, then a window's lock.
#pragma once

#include "media/displaywnd.h"
#include "media/i420shrink.h"
#include "media/videorender.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;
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
    // The ring: kSlots pictures of m_slotBytes each (the picture and room
    // behind it for the converters' reads). At most kMaxWaiting wait to be
    // drawn; the slot drawn last is never written while it is the last, so
    // the renderer shows it from here instead of copying it. The renderer
    // holds a reference, which keeps the ring alive when a new picture size
    // replaces it.
    std::shared_ptr<uint8_t[]> m_ring;
    size_t m_slotBytes = 0;
    static constexpr int kSlots = 4;
    static constexpr int kMaxWaiting = kSlots - 1;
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
    // Entry time (microseconds, 0 unknown) of the packet of each ring slot.
    std::vector<int64_t> m_stamps;
    // The size of the picture in each ring slot: the stream's size, or a
    // smaller one when the picture was shrunk on its way in.
    std::vector<int> m_slotW;
    std::vector<int> m_slotH;
    int m_lastW = 0;
    int m_lastH = 0;
    // Size (even, smaller than the stream's both ways) into which arriving
    // pictures are shrunk instead of copied whole, 0 when they are copied:
    // set after each draw from a renderer that accepts reduced pictures,
    // while the window is not zoomed.
    int m_reduceW = 0;
    int m_reduceH = 0;
    CI420Shrinker m_shrinker;
    // Pictures offered by the decoder, drawn (pause redraws not counted) and
    // refused (ring full, or a size that is not the window's).
    long long m_decoded = 0;
    long long m_painted = 0;
    long long m_dropped = 0;
    int64_t m_lastPaintUs = 0;
    int64_t m_firstPaintUs = 0;
    bool m_painting = false; // m_lastPaintUs is meaningful
    bool m_drawPending = false;
    // Packet-to-paint times of the pictures drawn, at most
    // NewPlayer::kMaxLatencySamples, the oldest overwritten first.
    std::vector<int64_t> m_latencies;
    size_t m_latencyNext = 0;

    // Sets a new picture size and makes the ring anew; caller holds m_lock.
    void ResizeLocked(int width, int height);
    // A new ring for pictures of m_picSize bytes; caller holds m_lock.
    void MakeRingLocked();
    // From any thread, m_lock held: one draw on the GUI thread after delayMs,
    // unless a request is already outstanding.
    void RequestDrawLocked(int delayMs);
    // Follows the renderer's display size and the zoom for the pictures
    // that arrive next; caller holds m_lock.
    void UpdateReduceLocked();
    // The timer's period: the stream's rate while paused (redraws), a slow
    // sweep while playing. Restarted on the GUI thread when the state changes.
    int TimerIntervalLocked() const;
    void RestartTimerLocked();
    // Draws the oldest waiting picture when the repaint rate allows it, and
    // books a later draw when it does not or when more are waiting; caller
    // holds m_lock, on the GUI thread.
    void DrainLocked();
    static constexpr int kPlayingSweepMs = 500;

signals:
    void sig_StartTimer();
    void sig_StopTimer();

public slots:
    void Slot_StartTimer();
    void Slot_StopTimer();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void DrawLocked(const uint8_t* pic, int width, int height);
    void OnDrawRequest();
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
        long long decoded = 0; // pictures offered to the window
        long long painted = 0; // of those, drawn
        long long dropped = 0; // of those, refused; decoded - painted - dropped still wait
        int64_t firstPaintUs = 0; // clock time of the first picture drawn, 0 none yet
    };
    // Microseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;
    // Latencies kept per window between two TakeLatencies calls.
    static constexpr size_t kMaxLatencySamples = 4096;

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
    // 0 when the picture was stored, 1 when not (counted as dropped when the
    // window exists). enteredUs: when the picture's packet entered the
    // client, on Now()'s clock; 0 when unknown.
    int InputWndFrame(DISPLAY_WND* wnd, const void* data, int length, int64_t enteredUs = 0);
    // The same for a picture given plane by plane (Y, U, V with their row
    // strides), as a decoder holds it: shrunk straight from the planes or
    // copied row by row, never packed first. The size must be the window's.
    int InputWndPlanes(DISPLAY_WND* wnd, const uint8_t* const* planes, const int* strides, int width, int height,
                       int64_t enteredUs = 0);
    void SetOutlineRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2);
    void SetZoomRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2, bool enable);

    // False when the window is not in the table.
    bool GetWndStatus(DISPLAY_WND* wnd, WndStatus* out);
    // Replaces the renderer of windows started from now on; an empty
    // function restores the Qt image renderer.
    void SetRendererFactory(RendererFactory factory);
    // The most pictures a window draws per second (default 60, the usual
    // screen refresh); 0 or less restores the default.
    void SetMaxPaintRate(int perSecond);
    int MaxPaintRate() const;
    // Replaces the clock of the repaint-rate rule and of the latencies; an
    // empty function restores the steady clock.
    void SetClock(Clock clock);
    int64_t Now() const;
    // Moves out the packet-to-paint times (microseconds) of the pictures the
    // window drew since the last call. False when the window is not in the table.
    bool TakeLatencies(DISPLAY_WND* wnd, std::vector<int64_t>* out);
    // The same two for the window that draws into `target` (its hWnd), for
    // callers that know panes rather than records. False when none does.
    bool TakeTargetStats(void* target, WndStatus* status, std::vector<int64_t>* latencies);
    // Sweeps of the GUI thread over the windows so far (each one wake-up
    // for drawing), for diagnostics and tests.
    long long SweepCount() const { return m_sweeps.load(); }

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
    // Stores one picture into the window's ring; its size must be the
    // window's. 0 stored, 1 refused (counted as dropped).
    int StorePicture(DISPLAY_WND* wnd, const CI420Shrinker::Planes* src, int width, int height, int64_t enteredUs);
    VideoRender* MakeRenderer();
    // From any thread: a sweep of the GUI thread over every window that has
    // pictures waiting, unless one is already outstanding.
    void RequestTick();
    // The sweep: draws what the repaint rate allows in every window.
    void OnTick();
    // GUI thread: ends the batching and sweeps once now.
    void RestartSweeps();

    friend class CWndInfo;

    QMutex m_lock;
    std::map<DISPLAY_WND*, CWndInfo*> m_windows;
    RendererFactory m_factory;
    std::atomic<int> m_maxPaintRate{kDefaultPaintRate};
    // A sweep is requested or the batching timer runs.
    std::atomic<bool> m_tickPending{false};
    std::atomic<long long> m_sweeps{0};
    int64_t m_lastSweepUs = 0; // GUI thread only
    QTimer* m_tickTimer = nullptr;
    mutable QMutex m_clockLock;
    Clock m_clock;
    static constexpr int kDefaultPaintRate = 60;
};
