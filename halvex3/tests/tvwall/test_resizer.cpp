// The resizable frame: which handle changes what, the lower bound of the
// size, when the release is reported, and the handles' states.
#include "tvwall_fixture.h"

#include "business/tvwallformresizer.h"
#include "business/tvwallsizehandle.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>

namespace {

using namespace tvtest;

class TvWallResizer : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(600, 600);
        resizer = new FormResizer(&host);
        auto* inner = new QLabel(QStringLiteral("hosted"));
        inner->setMinimumSize(40, 30);
        resizer->setFormWindow(inner);
        resizer->setGeometry(50, 50, 200, 100);
        host.show();
        QCoreApplication::processEvents();
    }
    SizeHandleRect* Handle(int direction) { return resizer->handles().at(direction); }
    // Mouse events on a handle at points given in the resizer's own
    // coordinates (its top-left never moves, the handles do).
    void At(int direction, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held)
    {
        SizeHandleRect* h = Handle(direction);
        const QPoint global = resizer->mapToGlobal(p);
        QMouseEvent e(type, QPointF(h->mapFromGlobal(global)), QPointF(global), b, held, Qt::NoModifier);
        QApplication::sendEvent(h, &e);
    }
    QPoint Centre(int direction) { return Handle(direction)->geometry().center(); }
    // Drags the handle by `by` with the left button and releases.
    void Drag(int direction, QPoint by)
    {
        const QPoint from = Centre(direction);
        At(direction, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        At(direction, QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
        At(direction, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, {});
    }

    QWidget host;
    FormResizer* resizer = nullptr;
};

TEST_F(TvWallResizer, EachHandleChangesOnlyItsEdges)
{
    struct Case {
        int direction;
        QPoint by;
        QSize expected;
        Qt::CursorShape cursor;
    } cases[] = {
        {0, {40, 30}, {200, 100}, Qt::ArrowCursor},      // top-left: nothing
        {1, {40, -30}, {200, 100}, Qt::ArrowCursor},     // top: nothing
        {7, {-40, 30}, {200, 100}, Qt::ArrowCursor},     // left: nothing
        {2, {0, 40}, {200, 100}, Qt::SizeHorCursor},     // top-right up or down: nothing
        {2, {30, 40}, {230, 100}, Qt::SizeHorCursor},    // top-right sideways: width only
        {3, {-20, 15}, {180, 100}, Qt::SizeHorCursor},   // right: width only
        {6, {50, 0}, {200, 100}, Qt::SizeVerCursor},     // bottom-left sideways: nothing
        {6, {50, 25}, {200, 125}, Qt::SizeVerCursor},    // bottom-left down: height only
        {5, {9, -20}, {200, 80}, Qt::SizeVerCursor},     // bottom: height only
        {4, {11, 22}, {211, 122}, Qt::SizeFDiagCursor},  // bottom-right: both
    };
    for (const Case& c : cases) {
        resizer->resize(200, 100);
        QSignalSpy released(resizer, &FormResizer::formWindowSizeChanged);
        Drag(c.direction, c.by);
        EXPECT_EQ(resizer->size(), c.expected) << "direction " << c.direction;
        EXPECT_EQ(Handle(c.direction)->cursor().shape(), c.cursor) << c.direction;
        EXPECT_EQ(released.count(), c.expected == QSize(200, 100) ? 0 : 1) << c.direction;
        EXPECT_EQ(resizer->pos(), QPoint(50, 50));
    }
    // The handles follow the frame: the bottom-right one sits on its corner.
    resizer->resize(200, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(Handle(4)->pos(), QPoint(195, 95));
    EXPECT_EQ(Handle(1)->pos(), QPoint(95, -5));
}

TEST_F(TvWallResizer, SizeStopsAtTheMinimumAndAReturnToTheStartReportsNothing)
{
    resizer->resize(200, 100);
    const QSize floor = resizer->minimumSizeHint();
    ASSERT_GE(floor.width(), 40);
    QSignalSpy released(resizer, &FormResizer::formWindowSizeChanged);
    const QPoint c = Centre(4);
    At(4, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    At(4, QEvent::MouseMove, c - QPoint(500, 500), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(resizer->size(), floor);
    // Back to exactly the size at the press, then released: nothing.
    At(4, QEvent::MouseMove, c, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(resizer->size(), QSize(200, 100));
    At(4, QEvent::MouseButtonRelease, c, Qt::LeftButton, {});
    EXPECT_EQ(released.count(), 0);

    // A right-button release does not end a left drag.
    At(4, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    At(4, QEvent::MouseMove, c + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    At(4, QEvent::MouseButtonRelease, c + QPoint(20, 0), Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(released.count(), 0);
    At(4, QEvent::MouseMove, c + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(resizer->width(), 230);
    At(4, QEvent::MouseButtonRelease, c + QPoint(30, 0), Qt::LeftButton, {});
    EXPECT_EQ(released.count(), 1);
    // A move without the left button held changes nothing.
    At(4, QEvent::MouseMove, c + QPoint(90, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(resizer->width(), 230);
}

TEST_F(TvWallResizer, StatesShowAndHideTheHandles)
{
    for (SizeHandleRect* h : resizer->handles()) {
        EXPECT_EQ(h->state(), 2);
        EXPECT_TRUE(h->isVisible());
    }
    resizer->setState(2);
    for (SizeHandleRect* h : resizer->handles())
        EXPECT_EQ(h->state(), 2);
    resizer->setState(7);  // not a state: nothing changes
    EXPECT_EQ(Handle(0)->state(), 2);
    resizer->setState(0);
    for (SizeHandleRect* h : resizer->handles())
        EXPECT_FALSE(h->isVisible());
    resizer->setState(1);
    EXPECT_TRUE(Handle(3)->isVisible());
    // Red outline over the filled square.
    const QImage red = Handle(3)->grab().toImage();
    EXPECT_EQ(QColor(red.pixel(0, 0)), QColor(Qt::red));
    resizer->setState(2);
    const QImage blue = Handle(3)->grab().toImage();
    EXPECT_EQ(QColor(blue.pixel(9, 9)), QColor(Qt::blue));
}

TEST_F(TvWallResizer, ReplacingTheHostedWidgetKeepsTheOldOne)
{
    QWidget* first = resizer->formWindow();
    auto* second = new QLabel(QStringLiteral("second"));
    resizer->setFormWindow(second);
    EXPECT_EQ(resizer->formWindow(), second);
    EXPECT_EQ(resizer->innerFrame()->layout()->count(), 1);
    delete first;  // still ours: not deleted by the frame
    resizer->setFormWindow(nullptr);
    EXPECT_EQ(resizer->innerFrame()->layout()->count(), 0);
    delete second;
}

} // namespace
