// The frame renderer: the picture ring per window, the timer-driven
// drawing on the GUI thread, pause/stop/size rules, zoom mapping and outline,
// with a recording renderer; and one run through the real Qt renderer.
#include "i420bars.h"
#include "media/newplayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPalette>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct RenderCall {
    int firstByte;
    int width, height;
    std::optional<RenderRect> zoom;
    bool onGuiThread;
};

// What the fake renderers of one test saw.
struct RenderLog {
    std::mutex m;
    std::vector<RenderCall> calls;
    int made = 0;
    int deleted = 0;
    void* initTarget = nullptr;
    int displayW = 352, displayH = 288;
    bool outlineEnable = false;
    int outline[4] = {0, 0, 0, 0};
    int outlineCalls = 0;
    bool acceptsReduced = false;
    // The planes of the last picture drawn, packed.
    std::vector<uint8_t> lastPicture;
    // Where the last picture handed over as held lies, its size in bytes and
    // the reference that keeps it.
    const uint8_t* heldY = nullptr;
    size_t heldBytes = 0;
    std::shared_ptr<const void> held;

    size_t Count()
    {
        std::lock_guard<std::mutex> l(m);
        return calls.size();
    }
    RenderCall Last()
    {
        std::lock_guard<std::mutex> l(m);
        return calls.back();
    }
};

class FakeRender : public VideoRender {
public:
    explicit FakeRender(RenderLog* log) : m_log(log)
    {
        std::lock_guard<std::mutex> l(m_log->m);
        ++m_log->made;
    }
    ~FakeRender() override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        ++m_log->deleted;
    }
    int Init(void* target, int, int, bool) override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        m_log->initTarget = target;
        return 0;
    }
    int Release() override { return 0; }
    int Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h, const RenderRect* zoom) override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        RenderCall c{y[0], w, h, {}, QThread::currentThread() == QCoreApplication::instance()->thread()};
        if (zoom)
            c.zoom = *zoom;
        m_log->calls.push_back(c);
        const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
        m_log->lastPicture.assign(y, y + luma);
        m_log->lastPicture.insert(m_log->lastPicture.end(), u, u + chroma);
        m_log->lastPicture.insert(m_log->lastPicture.end(), v, v + chroma);
        return 0;
    }
    int RenderHeld(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h, const RenderRect* zoom,
                   std::shared_ptr<const void> keep) override
    {
        {
            std::lock_guard<std::mutex> l(m_log->m);
            // The planes are packed in the ring: Y, then U and V behind it.
            m_log->heldY = y;
            m_log->heldBytes = static_cast<size_t>(w) * h * 3 / 2;
            m_log->held = std::move(keep);
        }
        return Render(y, u, v, w, h, zoom);
    }
    int UpdateTargetRect() override { return 0; }
    bool AcceptsReducedPictures() const override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        return m_log->acceptsReduced;
    }
    void SetOutlineRect(bool enable, int x1, int y1, int x2, int y2) override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        m_log->outlineEnable = enable;
        m_log->outline[0] = x1;
        m_log->outline[1] = y1;
        m_log->outline[2] = x2;
        m_log->outline[3] = y2;
        ++m_log->outlineCalls;
    }
    void GetDisplaySize(int* w, int* h) override
    {
        std::lock_guard<std::mutex> l(m_log->m);
        *w = m_log->displayW;
        *h = m_log->displayH;
    }

private:
    RenderLog* m_log;
};

std::vector<uint8_t> Frame(int w, int h, uint8_t value)
{
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3 / 2, value);
}

int Push(DISPLAY_WND* wnd, const std::vector<uint8_t>& f)
{
    return NewPlayer::GetInstance()->InputWndFrame(wnd, f.data(), static_cast<int>(f.size()));
}

NewPlayer::WndStatus Status(DISPLAY_WND* wnd)
{
    NewPlayer::WndStatus s;
    NewPlayer::GetInstance()->GetWndStatus(wnd, &s);
    return s;
}

class FrameRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        player = NewPlayer::GetInstance();
        player->SetRendererFactory([this] { return new FakeRender(&log); });
        wnd = DISPLAY_WND::Create(&surface);
    }
    void TearDown() override
    {
        player->StopWnd(wnd);
        player->RemoveWnd(wnd);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player->GetWndStatus(wnd, nullptr); }, 5000));
        EXPECT_EQ(wnd->nRef.load(), 1);
        wnd->Release();
        player->SetRendererFactory({});
    }
    // Adds the window and waits until the GUI thread has entered it.
    void Add()
    {
        player->AddWnd(wnd);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->GetWndStatus(wnd, nullptr); }, 5000));
    }
    void Play()
    {
        player->PlayWnd(wnd);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(wnd).state == 1; }, 5000));
    }
    bool WaitRenders(size_t n) { return QTest::qWaitFor([&] { return log.Count() >= n; }, 5000); }

    NewPlayer* player = nullptr;
    RenderLog log;
    QWidget surface;
    DISPLAY_WND* wnd = nullptr;
};

} // namespace

TEST_F(FrameRenderer, RingKeepsTheFirstThreeUntilStartedThenDrawsThemInOrder)
{
    Add();
    const auto st = Status(wnd);
    EXPECT_EQ(st.width, 352);
    EXPECT_EQ(st.height, 288);
    EXPECT_EQ(st.state, 0);
    EXPECT_FALSE(st.hasRenderer);

    for (uint8_t v = 1; v <= 5; ++v)
        EXPECT_EQ(Push(wnd, Frame(352, 288, v)), v <= 3 ? 0 : 1) << int(v);
    EXPECT_EQ(Status(wnd).waiting, 3);
    // Wrong length and null data are refused.
    EXPECT_EQ(Push(wnd, Frame(352, 286, 9)), 1);
    EXPECT_EQ(player->InputWndFrame(wnd, nullptr, 152064), 1);

    Play();
    EXPECT_EQ(log.initTarget, &surface);
    ASSERT_TRUE(WaitRenders(3));
    {
        std::lock_guard<std::mutex> l(log.m);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(log.calls[i].firstByte, i + 1);
            EXPECT_EQ(log.calls[i].width, 352);
            EXPECT_FALSE(log.calls[i].zoom);
            EXPECT_TRUE(log.calls[i].onGuiThread);
        }
    }
    EXPECT_EQ(Status(wnd).waiting, 0);
    // The drained ring takes pictures again; an empty ring draws nothing, so
    // the next call is exactly the new picture.
    ASSERT_EQ(Push(wnd, Frame(352, 288, 6)), 0);
    ASSERT_TRUE(WaitRenders(4));
    EXPECT_EQ(log.Last().firstByte, 6);
    EXPECT_EQ(log.Count(), 4u);
}

TEST_F(FrameRenderer, PictureSizeChangesOnlyWhilePlaying)
{
    Add();
    EXPECT_EQ(player->SetWndFrameSize(wnd, 704, 576), 0);
    EXPECT_EQ(Status(wnd).width, 352);
    EXPECT_EQ(Push(wnd, Frame(704, 576, 1)), 1);

    Play();
    EXPECT_EQ(player->SetWndFrameSize(wnd, 704, 576), 0);
    auto st = Status(wnd);
    EXPECT_EQ(st.width, 704);
    EXPECT_EQ(st.height, 576);
    EXPECT_EQ(Push(wnd, Frame(352, 288, 1)), 1);
    EXPECT_EQ(Push(wnd, Frame(704, 576, 2)), 0);
    ASSERT_TRUE(WaitRenders(1));
    EXPECT_EQ(log.Last().width, 704);
    EXPECT_EQ(log.Last().firstByte, 2);

    // Sizes no I420 picture can have are refused and change nothing.
    for (auto [w, h] : {std::pair{0, 288}, {352, 0}, {-352, 288}, {353, 288}, {352, 287}, {8194, 8}, {65536, 65536}})
        EXPECT_EQ(player->SetWndFrameSize(wnd, w, h), -1) << w << "x" << h;
    st = Status(wnd);
    EXPECT_EQ(st.width, 704);
    EXPECT_EQ(st.height, 576);
}

// The renderer shows the last picture from the ring instead of copying it:
// a full ring must not write over it, and a new picture size must not free
// it while the renderer holds it.
TEST_F(FrameRenderer, TheLastDrawnPictureStaysWhereTheRendererHoldsIt)
{
    Add();
    Play();
    ASSERT_EQ(Push(wnd, Frame(352, 288, 1)), 0);
    ASSERT_TRUE(WaitRenders(1));
    auto heldIsAll = [&](uint8_t value) {
        std::lock_guard<std::mutex> l(log.m);
        return log.heldY && log.held &&
               std::all_of(log.heldY, log.heldY + log.heldBytes, [value](uint8_t b) { return b == value; });
    };
    EXPECT_TRUE(heldIsAll(1));
    // Three more wait (nothing draws while this thread pushes); the ring is
    // then full and refuses the next one.
    for (uint8_t value = 2; value <= 4; ++value)
        EXPECT_EQ(Push(wnd, Frame(352, 288, value)), 0) << int(value);
    EXPECT_EQ(Push(wnd, Frame(352, 288, 5)), 1);
    EXPECT_TRUE(heldIsAll(1));

    // A new size makes a new ring; the old one lives while it is held.
    ASSERT_EQ(player->SetWndFrameSize(wnd, 704, 576), 0);
    EXPECT_EQ(Status(wnd).width, 704);
    EXPECT_TRUE(heldIsAll(1));
    ASSERT_EQ(Push(wnd, Frame(704, 576, 6)), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldIsAll(6); }, 5000));
    EXPECT_EQ(log.Last().width, 704);
}

TEST_F(FrameRenderer, PauseRedrawsTheLastPictureAndTwoPausesResume)
{
    Add();
    Play();
    ASSERT_EQ(Push(wnd, Frame(352, 288, 7)), 0);
    ASSERT_TRUE(WaitRenders(1));

    player->PauseWnd(wnd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status(wnd).state == 2; }, 5000));
    // Every tick draws the same picture again.
    const size_t before = log.Count();
    ASSERT_TRUE(WaitRenders(before + 3));
    EXPECT_EQ(log.Last().firstByte, 7);
    // A resize while paused is ignored; pictures queue up but are not drawn.
    player->SetWndFrameSize(wnd, 704, 576);
    EXPECT_EQ(Status(wnd).width, 352);
    ASSERT_EQ(Push(wnd, Frame(352, 288, 8)), 0);
    ASSERT_TRUE(WaitRenders(log.Count() + 2));
    EXPECT_EQ(log.Last().firstByte, 7);

    player->PauseWnd(wnd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status(wnd).state == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Last().firstByte == 8; }, 5000));
}

TEST_F(FrameRenderer, ZoomRectangleMapsWindowToPicturePixels)
{
    Add();
    // A stopped window ignores zoom and outline.
    player->SetZoomRect(wnd, 100, 50, 300, 250, true);
    player->SetOutlineRect(wnd, 1, 2, 3, 4);
    EXPECT_EQ(Status(wnd).zoomX2, 0);
    Play();
    EXPECT_EQ(log.outlineCalls, 0);
    player->SetWndFrameSize(wnd, 704, 576);

    struct Case {
        int x1, y1, x2, y2;
        bool enable;
        int displayW, displayH;
        int want[4];
        bool drawnZoomed;
    } cases[] = {
        {100, 50, 300, 250, true, 352, 288, {200, 100, 600, 500}, true},
        {100, 50, 300, 250, false, 352, 288, {0, 0, 0, 0}, false},
        {0, 0, 696, 496, true, 696, 496, {0, 0, 704, 576}, true},
        // A negative right or bottom edge is raised to 0: the whole picture.
        {10, 10, -5, 100, true, 352, 288, {20, 20, 0, 200}, false},
        {10, 10, 100, -1, true, 352, 288, {20, 20, 200, 0}, false},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> l(log.m);
            log.displayW = c.displayW;
            log.displayH = c.displayH;
        }
        player->SetZoomRect(wnd, c.x1, c.y1, c.x2, c.y2, c.enable);
        const auto st = Status(wnd);
        EXPECT_EQ(st.zoomX1, c.want[0]);
        EXPECT_EQ(st.zoomY1, c.want[1]);
        EXPECT_EQ(st.zoomX2, c.want[2]);
        EXPECT_EQ(st.zoomY2, c.want[3]);
        const size_t n = log.Count();
        ASSERT_EQ(Push(wnd, Frame(704, 576, 3)), 0);
        ASSERT_TRUE(WaitRenders(n + 1));
        const RenderCall call = log.Last();
        ASSERT_EQ(call.zoom.has_value(), c.drawnZoomed);
        if (c.drawnZoomed) {
            EXPECT_EQ(call.zoom->left, c.want[0]);
            EXPECT_EQ(call.zoom->right, c.want[2]);
            EXPECT_EQ(call.zoom->bottom, c.want[3]);
        }
    }

    // A display size of 0 leaves the zoom as it was.
    player->SetZoomRect(wnd, 100, 50, 300, 250, true);
    {
        std::lock_guard<std::mutex> l(log.m);
        log.displayW = 0;
    }
    player->SetZoomRect(wnd, 1, 1, 2, 2, true);
    EXPECT_EQ(Status(wnd).zoomX2, 600);
}

TEST_F(FrameRenderer, OutlineWithEqualCornersIsRemoved)
{
    Add();
    Play();
    player->SetOutlineRect(wnd, 10, 10, 200, 120);
    EXPECT_TRUE(log.outlineEnable);
    EXPECT_EQ(log.outline[2], 200);
    player->SetOutlineRect(wnd, 50, 60, 50, 60);
    EXPECT_FALSE(log.outlineEnable);
    // Equal in one direction only is still an outline.
    player->SetOutlineRect(wnd, 50, 60, 50, 90);
    EXPECT_TRUE(log.outlineEnable);
}

TEST_F(FrameRenderer, StopAndRestartKeepTheRendererAndRemoveDeletesIt)
{
    DISPLAY_WND* stranger = DISPLAY_WND::Create(nullptr);
    EXPECT_EQ(player->StopWnd(stranger), -1);
    EXPECT_EQ(Push(stranger, Frame(352, 288, 1)), 1);
    EXPECT_FALSE(player->GetWndStatus(stranger, nullptr));
    player->PauseWnd(stranger);
    EXPECT_EQ(stranger->nRef.load(), 1);
    stranger->Release();

    Add();
    Play();
    EXPECT_TRUE(Status(wnd).timerRunning);
    EXPECT_EQ(player->StopWnd(wnd), 0);
    EXPECT_EQ(Status(wnd).state, 0);
    EXPECT_FALSE(Status(wnd).timerRunning);
    // Pictures queued while stopped are drawn once the window plays again.
    ASSERT_EQ(Push(wnd, Frame(352, 288, 4)), 0);
    Play();
    ASSERT_TRUE(WaitRenders(1));
    EXPECT_EQ(log.made, 1);
    // Playing twice changes nothing.
    player->PlayWnd(wnd);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.made, 1);

    player->StopWnd(wnd);
    player->RemoveWnd(wnd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->GetWndStatus(wnd, nullptr); }, 5000));
    EXPECT_EQ(log.deleted, 1);
    EXPECT_EQ(wnd->nRef.load(), 1);
}

TEST_F(FrameRenderer, PicturesFromADecodeThreadAreDrawnOnTheGuiThread)
{
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        player->AddWnd(wnd);
        player->PlayWnd(wnd);
        auto frame = Frame(352, 288, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Bounded by count and time; the renderer drains three per 120 ms.
        for (int i = 0; i < 2000000 && accepted < 12 && std::chrono::steady_clock::now() < deadline; ++i) {
            player->SetWndFrameSize(wnd, 352, 288);
            frame[0] = static_cast<uint8_t>(accepted + 1);
            if (Push(wnd, frame) == 0)
                ++accepted;
            else
                std::this_thread::yield();
        }
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load() && log.Count() >= 12; }, 15000);
    decoder.join();
    ASSERT_TRUE(finished);
    std::lock_guard<std::mutex> l(log.m);
    for (size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_TRUE(log.calls[i].onGuiThread);
        EXPECT_EQ(log.calls[i].firstByte, static_cast<int>(i + 1)) << "pictures drawn out of order";
    }
}

// Several streams at once: their pictures are drawn in shared sweeps of the
// GUI thread, far fewer than the pictures, every one is accounted for, and
// once the streams stop a lone picture is still drawn on its arrival.
TEST(FrameRendererSweeps, ManyStreamsShareSweepsAndNothingIsLeftWaiting)
{
    NewPlayer* player = NewPlayer::GetInstance();
    RenderLog log;
    player->SetRendererFactory([&log] { return new FakeRender(&log); });
    constexpr int kWindows = 6, kRounds = 20;
    std::vector<std::unique_ptr<QWidget>> surfaces;
    std::vector<DISPLAY_WND*> wnds;
    for (int i = 0; i < kWindows; ++i) {
        surfaces.push_back(std::make_unique<QWidget>());
        wnds.push_back(DISPLAY_WND::Create(surfaces.back().get()));
        player->AddWnd(wnds.back());
        player->PlayWnd(wnds.back());
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(wnds.begin(), wnds.end(), [](DISPLAY_WND* w) { return Status(w).state == 1; }); },
        5000));
    const long long sweeps0 = player->SweepCount();
    // One decode thread per stream, 40 pictures a second each, as cameras
    // send them: side by side, not in step.
    std::vector<std::thread> decoders;
    for (int i = 0; i < kWindows; ++i)
        decoders.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4 * i));
            auto frame = Frame(352, 288, 1);
            for (int r = 0; r < kRounds; ++r) {
                Push(wnds[size_t(i)], frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        });
    // A real event loop, which wakes as soon as something is posted (a
    // polling wait would batch the arrivals by itself).
    auto allDrawn = [&] {
        return std::all_of(wnds.begin(), wnds.end(), [](DISPLAY_WND* w) {
            const auto st = Status(w);
            return st.decoded == kRounds && st.waiting == 0;
        });
    };
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (allDrawn())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool drained = allDrawn();
    for (auto& d : decoders)
        d.join();
    ASSERT_TRUE(drained);
    long long painted = 0;
    for (DISPLAY_WND* w : wnds) {
        const auto st = Status(w);
        EXPECT_EQ(st.decoded, st.painted + st.dropped);
        EXPECT_GT(st.painted, 0);
        painted += st.painted;
    }
    const long long sweeps = player->SweepCount() - sweeps0;
    // One sweep per picture without the batching; with it, about one per
    // repaint interval (some more on a loaded machine, whose threads wake
    // in bunches).
    EXPECT_LT(sweeps, painted * 3 / 4) << "one wake-up per picture";

    // Nothing stays booked once the streams stop: a single picture is drawn.
    const size_t before = log.Count();
    Push(wnds[0], Frame(352, 288, 7));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.Count() > before; }, 5000));

    for (DISPLAY_WND* w : wnds) {
        player->StopWnd(w);
        player->RemoveWnd(w);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::none_of(wnds.begin(), wnds.end(), [&](DISPLAY_WND* w) { return player->GetWndStatus(w, nullptr); }); },
        5000));
    for (DISPLAY_WND* w : wnds)
        w->Release();
    player->SetRendererFactory({});
}

TEST(FrameRendererOnScreen, LiveWindowShowsPicturesZoomAndOutline)
{
    NewPlayer* player = NewPlayer::GetInstance();
    QWidget surface;
    QPalette pal = surface.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    surface.setPalette(pal);
    surface.setAutoFillBackground(true);
    surface.resize(700, 500);
    surface.show();

    DISPLAY_WND* wnd = DISPLAY_WND::Create(&surface);
    player->AddWnd(wnd);
    player->PlayWnd(wnd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status(wnd).state == 1; }, 5000));
    player->SetWndFrameSize(wnd, 320, 240);
    const auto bars = MakeBars(320, 240);
    auto pixel = [&](int x, int y) { return surface.grab().toImage().pixelColor(x, y); };
    auto showsAt = [&](int x, int y, QColor c) {
        return QTest::qWaitFor(
            [&] {
                player->InputWndFrame(wnd, bars.data(), static_cast<int>(bars.size()));
                return Near(pixel(x, y), c);
            },
            5000);
    };
    const auto& colours = BarColours();
    EXPECT_TRUE(showsAt(10, 250, ExpectedRgb(colours[0])));
    EXPECT_TRUE(Near(pixel(690, 250), ExpectedRgb(colours[3])));
    EXPECT_EQ(pixel(1, 1), QColor(10, 20, 30));

    // Drag over the right half of the drawing area and zoom to it.
    player->SetZoomRect(wnd, 348, 0, 696, 496, true);
    EXPECT_TRUE(showsAt(10, 250, ExpectedRgb(colours[2])));
    player->SetOutlineRect(wnd, 100, 100, 300, 200);
    EXPECT_TRUE(showsAt(102, 150, QColor(0, 255, 0)));
    player->SetZoomRect(wnd, 0, 0, 0, 0, false);
    player->SetOutlineRect(wnd, 0, 0, 0, 0);
    EXPECT_TRUE(showsAt(102, 150, ExpectedRgb(colours[0])));

    player->StopWnd(wnd);
    player->RemoveWnd(wnd);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player->GetWndStatus(wnd, nullptr); }, 5000));
    wnd->Release();
}

// Pictures are drawn as they arrive, up to the pane's repaint rate, on a
// clock the test moves by hand. A stream at the repaint rate loses nothing;
// a faster one loses pictures, and every one is counted.
TEST_F(FrameRenderer, StreamUpToThePaintRateLosesNothingAndDropsAreCounted)
{
    std::atomic<int64_t> now{1000000};
    player->SetClock([&] { return now.load(); });
    player->SetMaxPaintRate(30);
    struct Restore {
        ~Restore()
        {
            NewPlayer::GetInstance()->SetClock({});
            NewPlayer::GetInstance()->SetMaxPaintRate(0);
        }
    } restore;
    Add();
    Play();

    struct Case {
        int fps, frames;
        bool lossless;
    } cases[] = {{30, 90, true}, {25, 50, true}, {60, 60, false}};
    for (const Case& c : cases) {
        const auto st0 = Status(wnd);
        std::vector<int64_t> lat;
        player->TakeLatencies(wnd, &lat);
        for (int i = 0; i < c.frames; ++i) {
            auto f = Frame(352, 288, static_cast<uint8_t>(i % 250 + 1));
            player->InputWndFrame(wnd, f.data(), static_cast<int>(f.size()), now.load() - 5000);
            // The arrival's draw request runs on this, the GUI, thread.
            QCoreApplication::processEvents();
            now += 1000000 / c.fps;
        }
        // Time goes on without new pictures until the ring is drawn empty.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                now += 1000000 / 30;
                return Status(wnd).waiting == 0;
            },
            5000))
            << c.fps;
        const auto st = Status(wnd);
        const long long decoded = st.decoded - st0.decoded, painted = st.painted - st0.painted,
                        dropped = st.dropped - st0.dropped;
        EXPECT_EQ(decoded, c.frames) << c.fps;
        EXPECT_EQ(decoded, painted + dropped) << c.fps;
        if (c.lossless) {
            EXPECT_EQ(dropped, 0) << c.fps;
            // Each picture is drawn on its arrival: 5 ms after its packet.
            ASSERT_TRUE(player->TakeLatencies(wnd, &lat));
            ASSERT_EQ(lat.size(), static_cast<size_t>(painted));
            EXPECT_EQ(*std::max_element(lat.begin(), lat.end()), 5000);
        } else {
            // At most one picture per 1/30 s is drawn; the ring holds three.
            EXPECT_GT(dropped, 0);
            EXPECT_LE(painted, c.frames / 2 + 4);
        }
    }
    EXPECT_GT(Status(wnd).firstPaintUs, 0);
}

// A renderer that accepts reduced pictures gets them at its display size
// (rounded up to even) from the picture after its first draw on; zoomed
// pictures stay whole, and unzooming shrinks them again.
TEST_F(FrameRenderer, PicturesShrinkToTheDisplayUnlessZoomed)
{
    {
        std::lock_guard<std::mutex> l(log.m);
        log.acceptsReduced = true;
        log.displayW = 175;
        log.displayH = 143;
    }
    Add();
    Play();
    player->SetWndFrameSize(wnd, 704, 576);
    auto draw = [&](uint8_t value) {
        const size_t n = log.Count();
        EXPECT_EQ(Push(wnd, Frame(704, 576, value)), 0);
        EXPECT_TRUE(WaitRenders(n + 1));
        return log.Last();
    };
    RenderCall c = draw(10);
    EXPECT_EQ(c.width, 704); // nothing drawn yet: the display size is not known
    c = draw(20);
    EXPECT_EQ(c.width, 176);
    EXPECT_EQ(c.height, 144);
    EXPECT_EQ(c.firstByte, 20);
    EXPECT_FALSE(c.zoom);

    player->SetZoomRect(wnd, 0, 0, 88, 72, true);
    c = draw(30);
    EXPECT_EQ(c.width, 704);
    ASSERT_TRUE(c.zoom);
    EXPECT_EQ(c.zoom->right, 88 * 704 / 175);

    player->SetZoomRect(wnd, 0, 0, 0, 0, false);
    c = draw(40);
    EXPECT_EQ(c.width, 176);
    EXPECT_FALSE(c.zoom);
    EXPECT_EQ(Status(wnd).width, 704); // the stream's size, for zoom and snapshots
}

// A decoder's picture handed over plane by plane, with rows longer than the
// picture, is shown exactly as the same picture handed over packed: shrunk
// for a small display, whole when zoomed. Planes that cannot hold the
// picture are refused and counted.
TEST_F(FrameRenderer, PlanesFromTheDecoderShowAsThePackedPicture)
{
    {
        std::lock_guard<std::mutex> l(log.m);
        log.acceptsReduced = true;
        log.displayW = 175;
        log.displayH = 143;
    }
    Add();
    Play();
    constexpr int kW = 704, kH = 576, kPad = 48;
    player->SetWndFrameSize(wnd, kW, kH);
    std::vector<uint8_t> packed(static_cast<size_t>(kW) * kH * 3 / 2);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<uint8_t>(i * 7 + i / 701);
    // The same picture in planes whose rows carry padding the picture must not show.
    std::vector<uint8_t> planeBuf[3];
    const int strides[3] = {kW + kPad, kW / 2 + kPad, kW / 2 + kPad};
    const uint8_t* planes[3];
    const uint8_t* from = packed.data();
    for (int p = 0; p < 3; ++p) {
        const int pw = p == 0 ? kW : kW / 2, ph = p == 0 ? kH : kH / 2;
        planeBuf[p].assign(static_cast<size_t>(strides[p]) * ph, 0xEE);
        for (int r = 0; r < ph; ++r, from += pw)
            std::memcpy(planeBuf[p].data() + static_cast<size_t>(r) * strides[p], from, static_cast<size_t>(pw));
        planes[p] = planeBuf[p].data();
    }
    auto shown = [&](bool asPlanes) {
        const size_t n = log.Count();
        const int r = asPlanes ? player->InputWndPlanes(wnd, planes, strides, kW, kH)
                               : player->InputWndFrame(wnd, packed.data(), static_cast<int>(packed.size()));
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(WaitRenders(n + 1));
        std::lock_guard<std::mutex> l(log.m);
        return std::make_pair(log.calls.back().width, log.lastPicture);
    };
    shown(false); // the first draw tells the display size
    const auto small = shown(false);
    EXPECT_EQ(small.first, 176);
    EXPECT_EQ(shown(true), small);

    player->SetZoomRect(wnd, 0, 0, 88, 72, true);
    const auto whole = shown(false);
    EXPECT_EQ(whole.first, kW);
    EXPECT_EQ(whole.second, packed);
    EXPECT_EQ(shown(true), whole);

    const long long dropped = Status(wnd).dropped;
    const int shortRows[3] = {kW - 2, kW / 2, kW / 2};
    EXPECT_EQ(player->InputWndPlanes(wnd, planes, shortRows, kW, kH), 1);
    EXPECT_EQ(player->InputWndPlanes(wnd, planes, strides, kW / 2, kH), 1); // not the window's size
    EXPECT_EQ(Status(wnd).dropped, dropped + 2);
}

// The decode channel and the renderer share one holder of a record's
// reference; it holds one while it lives and holds nothing for no record.
TEST(DisplayWndRef, HoldsOneReferenceAndNoneForNull)
{
    DISPLAY_WND* wnd = DISPLAY_WND::Create(nullptr);
    {
        WndRef ref(wnd);
        EXPECT_EQ(wnd->nRef.load(), 2);
    }
    EXPECT_EQ(wnd->nRef.load(), 1);
    {
        WndRef none(nullptr);
    }
    wnd->Release();
}
