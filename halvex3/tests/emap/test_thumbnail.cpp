// The map thumbnail: scales, frame, dots, clicks, folding and aspect,
// checked on the pixels it paints.
#include "emap_fixture.h"

#include "emap/thumbnail.h"

#include <QGraphicsWidget>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace emaptest;

namespace {

class EMapThumbnail : public EMapTest {};

QPixmap Grey(int w, int h)
{
    QPixmap p(w, h);
    p.fill(QColor(128, 128, 128));
    return p;
}

} // namespace

TEST_F(EMapThumbnail, FrameDotAndClickFollowTheScales)
{
    QWidget parent;
    parent.resize(400, 300);
    CThumbnail thumb(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    thumb.setAspect(0.75);
    thumb.setPicture(Grey(800, 600));
    EXPECT_DOUBLE_EQ(thumb.xScale(), 0.25);
    EXPECT_DOUBLE_EQ(thumb.yScale(), 0.25);
    thumb.scaled(2);
    thumb.translate(400, 300);
    EXPECT_EQ(thumb.framePos(), QPoint(50, 38));
    EXPECT_EQ(thumb.frameCorner(2), QPoint(100, 75));
    QGraphicsWidget hotPoint;
    hotPoint.setPos(401, 299);
    QMap<int, QGraphicsWidget*> items{{1, &hotPoint}};
    thumb.updateItems(items);
    ASSERT_EQ(thumb.dots().size(), 1);
    EXPECT_EQ(thumb.dots().first(), QPoint(100, 74));

    thumb.toggleButton()->click();
    ASSERT_EQ(thumb.size(), QSize(201, 151));
    const QImage shot = thumb.grab().toImage();
    const QColor green(0, 255, 0), red(255, 0, 0);
    // The frame's corners and edges in green, its inside the picture.
    EXPECT_EQ(shot.pixelColor(50, 38), green);
    EXPECT_EQ(shot.pixelColor(150, 113), green);
    EXPECT_EQ(shot.pixelColor(100, 38), green);
    EXPECT_EQ(shot.pixelColor(75, 60), QColor(128, 128, 128));
    EXPECT_EQ(shot.pixelColor(49, 37), QColor(128, 128, 128));
    // The dot: a red ring of radius 3 around (100, 74).
    EXPECT_EQ(shot.pixelColor(103, 74), red);
    EXPECT_EQ(shot.pixelColor(100, 71), red);

    QSignalSpy moved(&thumb, &CThumbnail::translateto);
    QTest::mouseClick(&thumb, Qt::LeftButton, {}, QPoint(20, 30));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toPoint(), QPoint(80, 120));

    // Below ratio 1 the frame is the whole overview, at (0, 0).
    thumb.scaled(0.8);
    thumb.translate(400, 300);
    EXPECT_EQ(thumb.framePos(), QPoint(0, 0));
    EXPECT_EQ(thumb.frameCorner(2), QPoint(200, 150));
}

TEST_F(EMapThumbnail, FoldsAspectAndANullPictureResets)
{
    QWidget parent;
    parent.resize(400, 300);
    CThumbnail thumb(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(thumb.size(), QSize(15, 15));
    EXPECT_FALSE(thumb.toggleButton()->isChecked());
    thumb.setAspect(0.5625);
    EXPECT_EQ(thumb.overviewHeight(), 112);
    thumb.setAspect(0.75);
    EXPECT_EQ(thumb.overviewHeight(), 150);
    thumb.setPicture(Grey(800, 600));
    thumb.toggleButton()->click();
    EXPECT_EQ(thumb.size(), QSize(201, 151));
    // It keeps to the bottom-right corner of its parent.
    EXPECT_EQ(thumb.geometry().bottomRight(), QPoint(399, 299));
    thumb.toggleButton()->click();
    EXPECT_EQ(thumb.size(), QSize(15, 15));
    thumb.toggleButton()->click();
    // A null picture folds it although its button stays checked.
    thumb.setPicture(QPixmap());
    EXPECT_EQ(thumb.size(), QSize(15, 15));
    EXPECT_TRUE(thumb.toggleButton()->isChecked());
    EXPECT_FALSE(thumb.hasPicture());
    EXPECT_EQ(thumb.geometry().bottomRight(), QPoint(399, 299));
    // Without a picture scaling is ignored.
    thumb.scaled(3);
    EXPECT_EQ(thumb.ratio(), 1);
}
