#include "media/newplayer.h"
#include "media/medialog.h"

#include "media/qimagerender.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------- CWndInfo

CWndInfo::CWndInfo(DISPLAY_WND* wnd, QObject* parent) : QObject(parent), m_wnd(wnd)
{
    MakeRingLocked();
    connect(this, &CWndInfo::sig_StartTimer, this, &CWndInfo::Slot_StartTimer);
    connect(this, &CWndInfo::sig_StopTimer, this, &CWndInfo::Slot_StopTimer);
}

CWndInfo::~CWndInfo()
{
    QMutexLocker lock(&m_lock);
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
    m_lastDrawn = nullptr;
    delete m_render;
    m_render = nullptr;
    m_ring.reset();
}

void CWndInfo::MakeRingLocked()
{
    // Behind each picture, room for the converters' reads past its last
    // row, rounded to whole cache lines so that every slot starts on one.
    constexpr size_t kSlack = 256;
    m_slotBytes = (static_cast<size_t>(m_picSize) + kSlack + 63) & ~size_t{63};
    // Not value-initialised: pages of a slot that only ever holds shrunk
    // pictures are never touched, so they take no memory.
    m_ring = std::shared_ptr<uint8_t[]>(new uint8_t[m_slotBytes * kSlots]);
    m_stamps.assign(kSlots, 0);
    m_slotW.assign(kSlots, m_width);
    m_slotH.assign(kSlots, m_height);
}

void CWndInfo::ResizeLocked(int width, int height)
{
    m_width = width;
    m_height = height;
    m_picSize = width * height * 3 / 2;
    m_dropped += m_waiting; // pictures of the old size are never drawn
    m_waiting = 0;
    m_write = 0;
    m_read = 0;
    m_lastDrawn = nullptr;
    // The renderer may still show the last picture from the old ring, which
    // its reference keeps until it draws the next one.
    MakeRingLocked();
    m_reduceW = m_reduceH = 0;
}

void CWndInfo::Slot_StartTimer()
{
    QMutexLocker lock(&m_lock);
    if (m_timerId)
        killTimer(m_timerId);
    m_state = 1;
    m_timerId = startTimer(TimerIntervalLocked());
    if (!m_render) {
        m_render = NewPlayer::GetInstance()->MakeRenderer();
        // A failed set-up is retried by the renderer at every picture.
        if (m_render && m_wnd)
            m_render->Init(m_wnd->hWnd, m_width, m_height, true);
    }
    // Pictures that waited while the window was stopped are drawn now.
    if (m_waiting > 0)
        RequestDrawLocked(0);
}

int CWndInfo::TimerIntervalLocked() const
{
    // A playing window draws each picture on its arrival (or books a later
    // draw), so its timer only sweeps up; waking the GUI thread at the
    // stream's rate for every pane would cost more than the drawing.
    return m_state == 2 ? 1000 / m_rate : kPlayingSweepMs;
}

void CWndInfo::RestartTimerLocked()
{
    if (!m_timerId)
        return;
    killTimer(m_timerId);
    m_timerId = startTimer(TimerIntervalLocked());
}

void CWndInfo::Slot_StopTimer()
{
    QMutexLocker lock(&m_lock);
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
}

void CWndInfo::DrawLocked(const uint8_t* pic, int width, int height)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const uint8_t* y = pic;
    const uint8_t* u = y + luma;
    const uint8_t* v = y + luma * 5 / 4;
    RenderRect zoom{m_zoomX1, m_zoomY1, m_zoomX2, m_zoomY2};
    const bool zoomed = m_zoomX2 != 0 && m_zoomY2 != 0;
    if (zoomed && (width != m_width || height != m_height)) {
        // A shrunk picture zoomed while paused: the region is in the
        // stream's pixels.
        auto scale = [](int c, int to, int from) { return static_cast<int>(int64_t{c} * to / from); };
        zoom = RenderRect{scale(zoom.left, width, m_width), scale(zoom.top, height, m_height),
                          scale(zoom.right, width, m_width), scale(zoom.bottom, height, m_height)};
    }
    // The ring slot stays unwritten while it is the last drawn, and the
    // reference keeps the ring itself.
    m_render->RenderHeld(y, u, v, width, height, zoomed ? &zoom : nullptr, m_ring);
    UpdateReduceLocked();
}

void CWndInfo::UpdateReduceLocked()
{
    m_reduceW = m_reduceH = 0;
    if (!m_render || !m_render->AcceptsReducedPictures() || (m_zoomX2 != 0 && m_zoomY2 != 0))
        return;
    int w = 0, h = 0;
    m_render->GetDisplaySize(&w, &h);
    if (w <= 0 || h <= 0)
        return;
    // Even, as every I420 picture of the ring; smaller both ways, or the
    // picture is copied whole.
    w = (w + 1) & ~1;
    h = (h + 1) & ~1;
    if (w < m_width && h < m_height) {
        m_reduceW = w;
        m_reduceH = h;
    }
}

void CWndInfo::RequestDrawLocked(int delayMs)
{
    if (m_drawPending)
        return;
    m_drawPending = true;
    // Both forms are dropped with this object if it goes first.
    if (delayMs <= 0)
        QMetaObject::invokeMethod(this, &CWndInfo::OnDrawRequest, Qt::QueuedConnection);
    else
        QTimer::singleShot(delayMs, this, &CWndInfo::OnDrawRequest);
}

void CWndInfo::OnDrawRequest()
{
    QMutexLocker lock(&m_lock);
    m_drawPending = false;
    DrainLocked();
}

void CWndInfo::DrainLocked()
{
    if (m_state != 1 || !m_render || !m_ring || m_waiting <= 0)
        return;
    NewPlayer* player = NewPlayer::GetInstance();
    const int64_t now = player->Now();
    const int64_t interval = 1000000 / player->MaxPaintRate();
    // An eighth of an interval of slack: pictures of a stream at exactly the
    // repaint rate arrive with some jitter and must not wait a whole tick.
    const int64_t since = now - m_lastPaintUs;
    if (m_painting && since >= 0 && since < interval - interval / 8) {
        RequestDrawLocked(static_cast<int>((interval - since + 999) / 1000));
        return;
    }
    const uint8_t* pic = m_ring.get() + static_cast<size_t>(m_read) * m_slotBytes;
    const int64_t entered = m_stamps[static_cast<size_t>(m_read)];
    m_lastDrawn = pic;
    m_lastW = m_slotW[static_cast<size_t>(m_read)];
    m_lastH = m_slotH[static_cast<size_t>(m_read)];
    DrawLocked(pic, m_lastW, m_lastH);
    ++m_painted;
    m_lastPaintUs = now;
    if (!m_painting)
        m_firstPaintUs = now;
    m_painting = true;
    if (entered != 0) {
        // Once the bound is reached the oldest samples are overwritten in turn.
        const int64_t latency = std::max<int64_t>(0, player->Now() - entered);
        if (m_latencies.size() < NewPlayer::kMaxLatencySamples)
            m_latencies.push_back(latency);
        else
            m_latencies[m_latencyNext++ % NewPlayer::kMaxLatencySamples] = latency;
    }
    --m_waiting;
    if (++m_read >= kSlots)
        m_read = 0;
    if (m_waiting > 0)
        RequestDrawLocked(static_cast<int>((interval + 999) / 1000));
}

void CWndInfo::timerEvent(QTimerEvent* event)
{
    QMutexLocker lock(&m_lock);
    if (event->timerId() != m_timerId || m_timerId == 0 || !m_render)
        return;
    if (m_state == 1) {
        DrainLocked();
    } else if (m_state == 2) {
        // A paused window keeps its picture and follows moves and resizes.
        if (m_lastDrawn)
            DrawLocked(m_lastDrawn, m_lastW, m_lastH);
    }
}

// ---------------------------------------------------------------- NewPlayer

NewPlayer::NewPlayer()
{
    m_tickTimer = new QTimer(this);
    m_tickTimer->setSingleShot(true);
    connect(m_tickTimer, &QTimer::timeout, this, &NewPlayer::OnTick);
    connect(this, &NewPlayer::sig_addWindow, this, &NewPlayer::slot_AddWindow);
    connect(this, &NewPlayer::sig_RemovWindow, this, &NewPlayer::slot_RemWindow);
    connect(this, &NewPlayer::sig_PlayWnd, this, &NewPlayer::slot_PlayWnd);
    connect(this, &NewPlayer::sig_PauseWnd, this, &NewPlayer::slot_PauseWnd);
}

NewPlayer* NewPlayer::GetInstance()
{
    // Lives until the process ends, like the panes it draws into.
    static NewPlayer* instance = new NewPlayer;
    return instance;
}

CWndInfo* NewPlayer::FindLocked(DISPLAY_WND* wnd) const
{
    auto it = m_windows.find(wnd);
    return it == m_windows.end() ? nullptr : it->second;
}

VideoRender* NewPlayer::MakeRenderer()
{
    // Called from a window's start, which slot_PlayWnd runs under m_lock.
    if (m_factory)
        return m_factory();
    return new QImageRender;
}

void NewPlayer::SetRendererFactory(RendererFactory factory)
{
    QMutexLocker lock(&m_lock);
    m_factory = std::move(factory);
}

void NewPlayer::SetMaxPaintRate(int perSecond)
{
    m_maxPaintRate = perSecond > 0 ? std::min(perSecond, 1000) : kDefaultPaintRate;
}

int NewPlayer::MaxPaintRate() const
{
    return m_maxPaintRate.load();
}

void NewPlayer::SetClock(Clock clock)
{
    QMutexLocker lock(&m_clockLock);
    m_clock = std::move(clock);
}

int64_t NewPlayer::Now() const
{
    {
        QMutexLocker lock(&m_clockLock);
        if (m_clock)
            return m_clock();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool NewPlayer::TakeLatencies(DISPLAY_WND* wnd, std::vector<int64_t>* out)
{
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return false;
    QMutexLocker wl(&info->m_lock);
    if (out)
        out->swap(info->m_latencies);
    info->m_latencies.clear();
    info->m_latencyNext = 0;
    return true;
}

void NewPlayer::AddWnd(DISPLAY_WND* wnd)
{
    if (!wnd)
        return;
    wnd->AddRef();
    emit sig_addWindow(wnd);
}

void NewPlayer::RemoveWnd(DISPLAY_WND* wnd)
{
    if (!wnd)
        return;
    wnd->AddRef();
    emit sig_RemovWindow(wnd);
}

void NewPlayer::PlayWnd(DISPLAY_WND* wnd)
{
    if (!wnd)
        return;
    wnd->AddRef();
    emit sig_PlayWnd(wnd);
}

void NewPlayer::PauseWnd(DISPLAY_WND* wnd)
{
    // No reference: the slot only uses the record as a key.
    emit sig_PauseWnd(wnd);
}

void NewPlayer::slot_AddWindow(void* p)
{
    auto* wnd = static_cast<DISPLAY_WND*>(p);
    {
        QMutexLocker lock(&m_lock);
        if (!FindLocked(wnd))
            m_windows.emplace(wnd, new CWndInfo(wnd, this));
    }
    wnd->Release();
}

void NewPlayer::slot_RemWindow(void* p)
{
    auto* wnd = static_cast<DISPLAY_WND*>(p);
    {
        QMutexLocker lock(&m_lock);
        auto it = m_windows.find(wnd);
        if (it != m_windows.end()) {
            delete it->second;
            m_windows.erase(it);
        }
    }
    RestartSweeps();
    wnd->Release();
}

void NewPlayer::slot_PlayWnd(void* p)
{
    auto* wnd = static_cast<DISPLAY_WND*>(p);
    {
        QMutexLocker lock(&m_lock);
        if (CWndInfo* info = FindLocked(wnd)) {
            int state;
            {
                QMutexLocker wl(&info->m_lock);
                state = info->m_state;
            }
            // The start runs right here on the GUI thread and takes the
            // window's lock itself.
            if (state != 1)
                emit info->sig_StartTimer();
        }
    }
    RestartSweeps();
    wnd->Release();
}

void NewPlayer::slot_PauseWnd(void* p)
{
    auto* wnd = static_cast<DISPLAY_WND*>(p);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return;
    QMutexLocker wl(&info->m_lock);
    qCDebug(lcMedia) << "slot_PauseWnd last state" << info->m_state;
    if (info->m_state == 1)
        info->m_state = 2;
    else if (info->m_state == 2)
        info->m_state = 1;
    // The slot runs on the GUI thread, which owns the window's timer.
    info->RestartTimerLocked();
}

int NewPlayer::StopWnd(DISPLAY_WND* wnd)
{
    WndRef ref(wnd);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return -1;
    emit info->sig_StopTimer();
    QMutexLocker wl(&info->m_lock);
    info->m_state = 0;
    return 0;
}

int NewPlayer::SetWndFrameSize(DISPLAY_WND* wnd, int width, int height)
{
    // The size comes from the decoder; one that no I420 picture can have would
    // make a wrong ring size (or overflow the size arithmetic).
    if (!IsValidPictureSize(width, height))
        return -1;
    WndRef ref(wnd);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return 0;
    QMutexLocker wl(&info->m_lock);
    if (info->m_state == 1 && (width != info->m_width || height != info->m_height))
        info->ResizeLocked(width, height);
    return 0;
}

int NewPlayer::InputWndFrame(DISPLAY_WND* wnd, const void* data, int length, int64_t enteredUs)
{
    // The window's size is checked against the length under its lock below;
    // a length that is no I420 picture's never gets that far.
    CI420Shrinker::Planes src;
    int w = 0, h = 0;
    {
        WndRef ref(wnd);
        QMutexLocker lock(&m_lock);
        CWndInfo* info = FindLocked(wnd);
        if (!info)
            return 1;
        QMutexLocker wl(&info->m_lock);
        w = info->m_width;
        h = info->m_height;
        if (!data || length != info->m_picSize) {
            ++info->m_decoded;
            ++info->m_dropped;
            return 1;
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    src.data[0] = bytes;
    src.data[1] = bytes + luma;
    src.data[2] = bytes + luma + chroma;
    src.stride[0] = w;
    src.stride[1] = src.stride[2] = (w + 1) / 2;
    return StorePicture(wnd, &src, w, h, enteredUs);
}

int NewPlayer::InputWndPlanes(DISPLAY_WND* wnd, const uint8_t* const* planes, const int* strides, int width,
                              int height, int64_t enteredUs)
{
    CI420Shrinker::Planes src;
    if (planes && strides && IsValidPictureSize(width, height)) {
        for (int p = 0; p < 3; ++p) {
            src.data[p] = planes[p];
            src.stride[p] = strides[p];
        }
    }
    const bool usable = src.data[0] && src.data[1] && src.data[2] && src.stride[0] >= width &&
                        src.stride[1] >= (width + 1) / 2 && src.stride[2] >= (width + 1) / 2;
    return StorePicture(wnd, usable ? &src : nullptr, width, height, enteredUs);
}

int NewPlayer::StorePicture(DISPLAY_WND* wnd, const CI420Shrinker::Planes* src, int width, int height,
                            int64_t enteredUs)
{
    WndRef ref(wnd);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return 1;
    QMutexLocker wl(&info->m_lock);
    // The copy below runs under the window's lock only, so that the decode
    // threads of other panes do not queue behind it. The window cannot go
    // meanwhile: its removal deletes it under the player's lock, and the
    // destructor first takes the window's lock.
    lock.unlock();
    ++info->m_decoded;
    // A full ring drops the new picture and keeps the waiting ones; a
    // picture of another size than the window's (it changed in between) is
    // refused too. With at most kMaxWaiting waiting, the slot written next
    // is never the one drawn last, which the renderer may be showing.
    if (!src || !info->m_ring || info->m_waiting >= CWndInfo::kMaxWaiting || width != info->m_width ||
        height != info->m_height) {
        ++info->m_dropped;
        return 1;
    }
    uint8_t* slot = info->m_ring.get() + static_cast<size_t>(info->m_write) * info->m_slotBytes;
    const size_t at = static_cast<size_t>(info->m_write);
    const bool zoomed = info->m_zoomX2 != 0 && info->m_zoomY2 != 0;
    const bool reduce = info->m_reduceW > 0 && !zoomed;
    const int outW = reduce ? info->m_reduceW : width, outH = reduce ? info->m_reduceH : height;
    const int ocw = (outW + 1) / 2;
    CI420Shrinker::OutPlanes out;
    out.data[0] = slot;
    out.data[1] = slot + static_cast<size_t>(outW) * outH;
    out.data[2] = out.data[1] + static_cast<size_t>(ocw) * ((outH + 1) / 2);
    out.stride[0] = outW;
    out.stride[1] = out.stride[2] = ocw;
    if (reduce) {
        info->m_shrinker.Shrink(*src, width, height, out, outW, outH);
    } else {
        // Row by row: the source rows may be longer than the picture.
        const int cw = (width + 1) / 2;
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? width : cw, ph = p == 0 ? height : (height + 1) / 2;
            if (src->stride[p] == pw) {
                std::memcpy(out.data[p], src->data[p], static_cast<size_t>(pw) * ph);
                continue;
            }
            for (int r = 0; r < ph; ++r)
                std::memcpy(out.data[p] + static_cast<size_t>(r) * pw,
                            src->data[p] + static_cast<size_t>(r) * src->stride[p], static_cast<size_t>(pw));
        }
    }
    info->m_slotW[at] = outW;
    info->m_slotH[at] = outH;
    info->m_stamps[at] = enteredUs;
    if (++info->m_write >= CWndInfo::kSlots)
        info->m_write = 0;
    ++info->m_waiting;
    if (info->m_state == 1)
        RequestTick();
    return 0;
}

void NewPlayer::RequestTick()
{
    // One outstanding request for all windows: arrivals while it waits (or
    // while the batching timer runs) are drawn by it without waking the GUI
    // thread again.
    if (!m_tickPending.exchange(true))
        QMetaObject::invokeMethod(this, &NewPlayer::OnTick, Qt::QueuedConnection);
}

void NewPlayer::RestartSweeps()
{
    // The batching follows the streams that were playing; with a window
    // more or less it starts again from the arrivals, and whatever waits is
    // drawn now.
    m_tickTimer->stop();
    m_tickPending = false;
    RequestTick();
}

void NewPlayer::OnTick()
{
    // Cleared before the sweep: a picture stored during it asks anew.
    m_tickPending = false;
    ++m_sweeps;
    int drawn = 0;
    {
        QMutexLocker lock(&m_lock);
        for (auto& [w, info] : m_windows) {
            QMutexLocker wl(&info->m_lock);
            if (info->m_waiting <= 0)
                continue;
            const long long before = info->m_painted;
            info->DrainLocked();
            if (info->m_painted != before)
                ++drawn;
        }
    }
    // Several panes drew in one sweep, or sweeps come faster than the
    // repaint interval: streams are arriving side by side, so the next sweep
    // waits a repaint interval and takes whatever came in meanwhile, instead
    // of one wake-up of the GUI thread per picture; this goes on until such
    // a sweep finds nothing to draw (or only one pane, long after the last
    // sweep). A single stream keeps drawing each picture on its arrival.
    const int64_t now = Now();
    // A clock that went back (it was replaced) tells nothing.
    const int64_t since = now - m_lastSweepUs;
    const bool frequent = m_lastSweepUs != 0 && since >= 0 && since < 1000000 / MaxPaintRate();
    m_lastSweepUs = now;
    const bool batch = drawn >= 2 || (frequent && drawn >= 1);
    if (batch && !m_tickPending.exchange(true))
        m_tickTimer->start(std::max(1, 1000 / MaxPaintRate()));
}

void NewPlayer::SetOutlineRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2)
{
    WndRef ref(wnd);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return;
    QMutexLocker wl(&info->m_lock);
    if (info->m_state != 0 && info->m_render)
        info->m_render->SetOutlineRect(!(x1 == x2 && y1 == y2), x1, y1, x2, y2);
}

void NewPlayer::SetZoomRect(DISPLAY_WND* wnd, int x1, int y1, int x2, int y2, bool enable)
{
    WndRef ref(wnd);
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return;
    QMutexLocker wl(&info->m_lock);
    if (info->m_state == 0)
        return;
    if (!enable) {
        info->m_zoomX1 = info->m_zoomY1 = info->m_zoomX2 = info->m_zoomY2 = 0;
        info->UpdateReduceLocked();
        return;
    }
    if (x2 < 0)
        x2 = 0;
    if (y2 < 0)
        y2 = 0;
    if (!info->m_render)
        return;
    int w = 0, h = 0;
    info->m_render->GetDisplaySize(&w, &h);
    if (w == 0 || h == 0)
        return;
    // Window pixels to picture pixels; 64-bit so that no mouse position can
    // overflow the product.
    auto map = [](int v, int pic, int disp) { return static_cast<int>(int64_t{v} * pic / disp); };
    info->m_zoomX1 = map(x1, info->m_width, w);
    info->m_zoomY1 = map(y1, info->m_height, h);
    info->m_zoomX2 = map(x2, info->m_width, w);
    info->m_zoomY2 = map(y2, info->m_height, h);
    // Pictures arriving from now on are kept whole for the zoomed region.
    info->UpdateReduceLocked();
}

bool NewPlayer::TakeTargetStats(void* target, WndStatus* status, std::vector<int64_t>* latencies)
{
    DISPLAY_WND* wnd = nullptr;
    {
        QMutexLocker lock(&m_lock);
        for (const auto& [w, info] : m_windows)
            if (w->hWnd == target)
                wnd = w;
    }
    // A window removed in between makes the calls below answer false.
    return wnd && GetWndStatus(wnd, status) && TakeLatencies(wnd, latencies);
}

bool NewPlayer::GetWndStatus(DISPLAY_WND* wnd, WndStatus* out)
{
    QMutexLocker lock(&m_lock);
    CWndInfo* info = FindLocked(wnd);
    if (!info)
        return false;
    QMutexLocker wl(&info->m_lock);
    if (out) {
        out->width = info->m_width;
        out->height = info->m_height;
        out->state = info->m_state;
        out->waiting = info->m_waiting;
        out->hasRenderer = info->m_render != nullptr;
        out->timerRunning = info->m_timerId != 0;
        out->zoomX1 = info->m_zoomX1;
        out->zoomY1 = info->m_zoomY1;
        out->zoomX2 = info->m_zoomX2;
        out->zoomY2 = info->m_zoomY2;
        out->decoded = info->m_decoded;
        out->painted = info->m_painted;
        out->dropped = info->m_dropped;
        out->firstPaintUs = info->m_firstPaintUs;
    }
    return true;
}
