// The pane's video surface: PTZ by mouse over nine sectors, region
// selection with its 10 ms timer, messages, mouse modes and what it draws.
#include "gridtest.h"

#include <gtest/gtest.h>

#include <testsupport.h>

#include <QCursor>
#include <QPixmap>

namespace {

// Resizes the host until the surface of pane 0 has the given size.
void SizeSurface(GridHost& g, QSize want)
{
    for (int i = 0; i < 3; ++i) {
        Settle(g.get());
        const QSize now = Surface(*g, 0)->size();
        if (now == want)
            return;
        g.host->resize(g.host->size() + (want - now));
    }
    Settle(g.get());
    ASSERT_EQ(Surface(*g, 0)->size(), want);
}

// An alarm grid (no tool bar to set a minimum width) showing one pane whose
// surface is 400 x 300, in mode `mode`.
GridHost OnePane(int mode)
{
    auto g = MakeGrid(WND_ALARM, 9, QSize(500, 400));
    g->SetShowWndNo(1);
    SizeSurface(g, QSize(400, 300));
    g->SetFunctionParam(0, mode);
    return g;
}

using Commands = QList<QList<int>>;

Commands PtzCalls(const QSignalSpy& spy)
{
    Commands out;
    for (const auto& c : spy)
        out.append({c.at(0).toInt(), c.at(1).toInt(), c.at(2).toInt()});
    return out;
}

QImage CursorImage(QWidget* w)
{
    return w->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Resource(const char* name)
{
    return QPixmap(QStringLiteral(":/resources/images/%1").arg(QLatin1String(name)))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(PanegridSurface, PressesInTheNineSectorsAndTheDeadZone)
{
    auto g = OnePane(1);
    QSubWidget* s = Surface(*g, 0);
    QSignalSpy ptz(g.get(), &CPanegrid::sig_SendPtzCommand);
    // Centre (200, 150), dead zone |dx| <= 40 and |dy| <= 30; the limits of
    // the sectors checked apart from this code with pi = 3.1415926.
    const std::pair<QPoint, int> table[] = {
        {{240, 180}, 0}, {{241, 150}, 4}, {{159, 150}, 3}, {{200, 119}, 1}, {{200, 181}, 2}, {{300, 191}, 4},
        {{300, 192}, 8}, {{241, 248}, 8}, {{241, 249}, 2}, {{150, 100}, 5}, {{150, 200}, 6}, {{250, 100}, 7},
    };
    for (auto [point, direction] : table) {
        ptz.clear();
        QTest::mousePress(s, Qt::LeftButton, {}, point);
        QTest::mouseRelease(s, Qt::LeftButton, {}, point);
        EXPECT_EQ(PtzCalls(ptz), (Commands{{0, direction, 0}, {0, direction, 1}}))
            << point.x() << "," << point.y();
    }
}

TEST(PanegridSurface, PtzDragsStopAndStartAcrossSectors)
{
    auto g = OnePane(1);
    QSubWidget* s = Surface(*g, 0);
    QSignalSpy ptz(g.get(), &CPanegrid::sig_SendPtzCommand);

    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(330, 150));
    EXPECT_EQ(CursorImage(s), Resource("ptzright.png"));
    QTest::mouseMove(s, QPoint(340, 150));  // same sector: nothing new
    QTest::mouseMove(s, QPoint(320, 40));
    EXPECT_EQ(CursorImage(s), Resource("ptzrightup.png"));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(320, 40));
    EXPECT_EQ(PtzCalls(ptz), (Commands{{0, 4, 0}, {0, 4, 1}, {0, 7, 0}, {0, 7, 1}}));

    // Out of the surface while held stops at once; back in starts again.
    ptz.clear();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(330, 150));
    QTest::mouseMove(s, QPoint(420, 150));
    EXPECT_EQ(PtzCalls(ptz), (Commands{{0, 4, 0}, {0, 4, 1}}));
    EXPECT_EQ(s->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(s, QPoint(200, 20));
    EXPECT_EQ(CursorImage(s), Resource("ptzup.png"));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(PtzCalls(ptz), (Commands{{0, 4, 0}, {0, 4, 1}, {0, 1, 0}, {0, 1, 1}}));

    // The centre: a start and a stop with direction 0; entering the centre
    // from a sector stops the movement.
    ptz.clear();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(CursorImage(s), Resource("ptzcenter.png"));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(PtzCalls(ptz), (Commands{{0, 0, 0}, {0, 0, 1}}));
    ptz.clear();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(60, 150));
    QTest::mouseMove(s, QPoint(205, 150));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(205, 150));
    EXPECT_EQ(PtzCalls(ptz), (Commands{{0, 3, 0}, {0, 3, 1}, {0, 0, 1}}));

    // In normal mode the same presses send nothing.
    g->SetFunctionParam(0, 0);
    ptz.clear();
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(330, 150));
    EXPECT_TRUE(ptz.isEmpty());
}

TEST(PanegridSurface, RegionDragReportsEveryTenMillisecondsThenTheRegion)
{
    auto g = OnePane(2);
    QSubWidget* s = Surface(*g, 0);
    EXPECT_TRUE(s->RegionMode());
    QSignalSpy points(g.get(), &CPanegrid::sig_RectanglePoint);
    QSignalSpy region(g.get(), &CPanegrid::sig_SelectRegion);
    QList<QString> order;
    QObject::connect(g.get(), &CPanegrid::sig_RectanglePoint, [&](int, QPoint, QPoint to) {
        order << (to.isNull() ? "clear" : "point");
    });
    QObject::connect(g.get(), &CPanegrid::sig_SelectRegion, [&](int, QPoint, QPoint) { order << "region"; });

    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(s, QPoint(200, 120));
    // The timer runs every 10 ms: several emissions within a bounded wait.
    EXPECT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return points.count() >= 4;
    }, std::chrono::seconds(3)));
    for (const auto& call : points)
        EXPECT_EQ(call, (QList<QVariant>{0, QPoint(10, 10), QPoint(200, 120)}));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(200, 120));
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.at(0), (QList<QVariant>{0, QPoint(10, 10), QPoint(200, 120)}));
    EXPECT_EQ(points.last(), (QList<QVariant>{0, QPoint(0, 0), QPoint(0, 0)}));
    EXPECT_EQ(order.last(), "clear");
    EXPECT_EQ(order.at(order.size() - 2), "region");
    // The timer stopped with the release: a later period adds nothing (the
    // wait above proved the timer fires within a few periods).
    const int after = points.count();
    QTest::qWait(60);
    EXPECT_EQ(points.count(), after);

    // A click without movement: the end is (-1, -1).
    region.clear();
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(50, 60));
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.at(0), (QList<QVariant>{0, QPoint(50, 60), QPoint(-1, -1)}));

    // Past the lower right the end is clamped to the surface size.
    region.clear();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(s, QPoint(450, 380));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(450, 380));
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region.at(0), (QList<QVariant>{0, QPoint(100, 100), QPoint(400, 300)}));
}

TEST(PanegridSurface, ModesMessagesAndPixels)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    g->SetShowWndNo(4);
    g->SetActiveWnd(1);
    Settle(g.get());
    QSubWidget* s = Surface(*g, 0);
    for (auto [mode, ptz, region] : {std::tuple{1, true, false}, {2, false, true}, {0, false, false},
                                     {7, false, true}, {-3, false, true}}) {
        g->SetFunctionParam(0, mode);
        EXPECT_EQ(s->PtzMode(), ptz) << mode;
        EXPECT_EQ(s->RegionMode(), region) << mode;
    }

    const QImage plain = s->grab().toImage();
    const QPoint centre(s->width() / 2, s->height() / 2);
    EXPECT_EQ(plain.pixelColor(centre), QColor(10, 20, 30));
    EXPECT_EQ(plain.pixelColor(20, 20), QColor(10, 20, 30));
    // The frame: gray on an inactive pane, cyan on the active one.
    for (QPoint edge : {QPoint(0, s->height() / 2), QPoint(1, s->height() / 2), QPoint(s->width() / 2, 0)})
        EXPECT_EQ(plain.pixelColor(edge), QColor("gray"));
    const QImage active = Surface(*g, 1)->grab().toImage();
    EXPECT_EQ(active.pixelColor(0, Surface(*g, 1)->height() / 2), QColor("cyan"));
    EXPECT_EQ(active.pixelColor(Surface(*g, 1)->width() - 2, 10), QColor("cyan"));

    // A message draws in the centre band only.
    g->SetMessage(0, "Connecting");
    const QImage text = s->grab().toImage();
    int changedCentre = 0, changedElsewhere = 0;
    for (int y = 0; y < s->height(); ++y) {
        for (int x = 0; x < s->width(); ++x) {
            if (text.pixel(x, y) == plain.pixel(x, y))
                continue;
            if (std::abs(y - centre.y()) < 20)
                ++changedCentre;
            else
                ++changedElsewhere;
        }
    }
    EXPECT_GT(changedCentre, 20);
    EXPECT_EQ(changedElsewhere, 0);
    g->SetMessage(0, "");
    EXPECT_EQ(s->grab().toImage(), plain);

    // A live pane never shows a title bar.
    for (int i : {0, 1}) {
        g->ResetWnd(i);
        Settle(g.get());
        EXPECT_TRUE(Pane(*g, i)->TitleBar()->isHidden());
        EXPECT_LT(Surface(*g, i)->geometry().top(), 10);  // frame and margin, no 25-pixel title
    }

    // The record button's picture changes visibly with its state (the reset
    // of the active pane above disabled the bar).
    g->SetToolBtnEnable(true);
    QToolButton* record = ToolBar(*g)->Button("recordBtn");
    const QImage off = record->grab().toImage();
    QTest::mouseClick(record, Qt::LeftButton);
    const QImage on = record->grab().toImage();
    EXPECT_NE(off, on);
    g->SetWndBtnState(1, BTN_RECORD, 0);
    EXPECT_EQ(record->grab().toImage(), off);
}
