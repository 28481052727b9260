// The pane surface as the renderer's drawing target: the program's Qt
// renderer draws into GetHWND(i) inside the 2-pixel frame, the frame stays,
// mouse input still reaches the surface, and after release the surface shows
// its own background and message again.
#include "media/qimagerender.h"
#include "panegrid.h"

#include "../media/i420bars.h"

#include <gtest/gtest.h>

#include <testsupport.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

const Yuv kRed{81, 90, 240};

struct Host {
    std::unique_ptr<QWidget> window;
    CPanegrid* grid = nullptr;
};

Host MakeGrid(_WND_TYPE type, int panes, int shown)
{
    Host h;
    h.window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(h.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    h.grid = new CPanegrid(h.window.get(), type, panes);
    layout->addWidget(h.grid);
    h.window->resize(900, 700);
    h.grid->SetShowWndNo(shown);
    h.window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
    QCoreApplication::processEvents();
    return h;
}

QWidget* SurfaceOf(CPanegrid* g, int i)
{
    return static_cast<QWidget*>(g->GetHWND(i));
}

// Draws one solid picture into pane i through the renderer.
void Show(QImageRender& r, CPanegrid* g, int i)
{
    const auto pic = MakeSolid(64, 48, kRed);
    ASSERT_EQ(r.Init(g->GetHWND(i), 64, 48, false), 0);
    ASSERT_EQ(r.Render(pic.data(), pic.data() + 64 * 48, pic.data() + 64 * 48 * 5 / 4, 64, 48, nullptr), 0);
    QCoreApplication::processEvents();
}

void ExpectPictureInFrame(QWidget* s, const QColor& frame)
{
    const QImage img = s->grab().toImage();
    const int w = s->width(), h = s->height();
    const QColor red = ExpectedRgb(kRed);
    for (QPoint p : {QPoint(2, h / 2), QPoint(w - 3, h / 2), QPoint(w / 2, 2), QPoint(w / 2, h - 3),
                     QPoint(w / 2, h / 2), QPoint(10, 10)})
        EXPECT_TRUE(Near(img.pixelColor(p), red)) << p.x() << "," << p.y() << " " << img.pixelColor(p).name().toStdString();
    for (QPoint p : {QPoint(0, h / 2), QPoint(1, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 2)})
        EXPECT_EQ(img.pixelColor(p), frame) << p.x() << "," << p.y();
}

} // namespace

TEST(PanegridRender, PictureFillsTheInsetAndTheFrameStays)
{
    auto h = MakeGrid(WND_MONITOR, 36, 4);
    h.grid->SetActiveWnd(1);
    QImageRender active, inactive;
    Show(active, h.grid, 1);
    Show(inactive, h.grid, 2);
    ExpectPictureInFrame(SurfaceOf(h.grid, 1), QColor("cyan"));
    ExpectPictureInFrame(SurfaceOf(h.grid, 2), QColor("gray"));
    // Activation re-frames a pane that shows a picture.
    h.grid->SetActiveWnd(2);
    ExpectPictureInFrame(SurfaceOf(h.grid, 2), QColor("cyan"));
    ExpectPictureInFrame(SurfaceOf(h.grid, 1), QColor("gray"));

    // Released: the surface's own background and message are back.
    h.grid->SetMessage(2, "Disconnected");
    QWidget* s = SurfaceOf(h.grid, 2);
    EXPECT_TRUE(Near(s->grab().toImage().pixelColor(s->width() / 2, 10), ExpectedRgb(kRed)));
    inactive.Release();
    QCoreApplication::processEvents();
    const QImage img = s->grab().toImage();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(10, 20, 30));
    int text = 0;
    for (int x = 0; x < s->width(); ++x)
        text += img.pixelColor(x, s->height() / 2) != QColor(10, 20, 30);
    EXPECT_GT(text, 5);
    EXPECT_EQ(img.pixelColor(0, s->height() / 2), QColor("cyan"));
}

TEST(PanegridRender, ThePictureNeverSwallowsTheSurfaceMouse)
{
    auto h = MakeGrid(WND_ALARM, 9, 9);
    QImageRender r;
    Show(r, h.grid, 4);
    QWidget* s = SurfaceOf(h.grid, 4);
    ASSERT_NE(r.View(), nullptr);
    ASSERT_TRUE(r.View()->isVisible());
    const QPoint c(s->width() / 2, s->height() / 2);

    // Activation by press.
    QSignalSpy active(h.grid, &CPanegrid::sig_activeWnd);
    QTest::mouseClick(s, Qt::LeftButton, {}, c);
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active.at(0).at(0).toInt(), 4);

    // PTZ: a press right of the dead zone and its release.
    QSignalSpy ptz(h.grid, &CPanegrid::sig_SendPtzCommand);
    h.grid->SetFunctionParam(4, 1);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(s->width() - 10, c.y()));
    QTest::mouseMove(s, QPoint(c.x(), 5));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(c.x(), 5));
    ASSERT_EQ(ptz.count(), 4);
    EXPECT_EQ(ptz.at(0), (QList<QVariant>{4, 4, 0}));
    EXPECT_EQ(ptz.at(2), (QList<QVariant>{4, 1, 0}));
    EXPECT_EQ(ptz.at(3), (QList<QVariant>{4, 1, 1}));

    // Region: the drag reaches the surface through the picture.
    h.grid->SetFunctionParam(4, 2);
    QSignalSpy region(h.grid, &CPanegrid::sig_SelectRegion);
    QSignalSpy points(h.grid, &CPanegrid::sig_RectanglePoint);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(s, QPoint(60, 40));
    EXPECT_TRUE(points.wait(2000));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(60, 40));
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.at(0), (QList<QVariant>{4, QPoint(10, 10), QPoint(60, 40)}));

    // Double click: in region mode reported, in normal mode enlarged.
    QSignalSpy db(h.grid, &CPanegrid::sig_DbClickWnd);
    QTest::mouseDClick(s, Qt::LeftButton, {}, c);
    EXPECT_EQ(db.count(), 1);
    h.grid->SetFunctionParam(4, 0);
    QTest::mouseDClick(s, Qt::LeftButton, {}, c);
    EXPECT_TRUE(SurfaceOf(h.grid, 0)->isHidden() || !SurfaceOf(h.grid, 0)->isVisible());
    EXPECT_TRUE(s->isVisible());
}
