// Hot points: labels and icons, hit shape, close mark, dragging, size under
// zoom, and blinking stepped through the timer source (colours read from the
// grabbed view).
#include "emap_fixture.h"

#include "emap/emapdocument.h"
#include "emap/mapimageitem.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"

#include <QGraphicsView>
#include <QSignalSpy>
#include <QTest>

#include <QApplication>

#include <cmath>
#include <memory>

using namespace emaptest;

namespace {

// Builds one scene straight from a SCENE fragment in a 400 x 200 view, so scene coordinates equal
// viewport pixels, and reads colours from grabs of that view.
class EMapItems : public EMapTest {
protected:
    void SetUp() override
    {
        EMapTest::SetUp();
        // Two registered device names. The tests also use the unregistered id 42 to see a label
        // without a name.
        lobby = AddDevice("Lobby");
        gate = AddDevice("Gate");
    }

    // A scene built from the SCENE element of `xml`, shown 1:1 in a view.
    void Build(const std::string& xml, bool editable)
    {
        // The document is kept as a member because the items keep pointers into it (element()).
        // Each Build replaces document, scene and view together, so older item pointers become
        // invalid.
        doc = std::make_unique<tinyxml2::XMLDocument>();
        ASSERT_EQ(doc->Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        scene = std::make_unique<CMapScene>(nullptr, editable);
        scene->setSceneRect(0, 0, 400, 200);
        scene->loadItems(doc->FirstChildElement("SCENE"));
        view = std::make_unique<QGraphicsView>(scene.get());
        // Without a frame or scroll bars the viewport is exactly 400 x 200 at offset 0, which the
        // pixel checks rely on.
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(400, 200);
        view->setSceneRect(0, 0, 400, 200);
        view->show();
        // Waits for the window to be exposed, so grabs contain painted pixels.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Returns the index-th label in ascending stacking order. For equal z values this is insertion
    // order, which follows the order of the XML children. Returns nullptr when there are fewer
    // labels.
    CMapLabelItem* Item(int index)
    {
        int i = 0;
        for (QGraphicsItem* it : scene->QGraphicsScene::items(Qt::AscendingOrder))
            if (auto* label = dynamic_cast<CMapLabelItem*>(it); label && i++ == index)
                return label;
        return nullptr;
    }

    // Viewport position of an item-local point.
    QPoint At(CMapLabelItem* item, QPointF local) { return view->mapFromScene(item->mapToScene(local)); }

    // Pixels of exactly this colour inside the item's text rectangle.
    int TextPixels(CMapLabelItem* item, const QColor& colour)
    {
        // Flushes pending repaints, so the grab shows the current colour.
        QApplication::processEvents();
        // The size is not mapped because the view shows the scene 1:1.
        const QRect r(At(item, item->textRect().topLeft()), item->textRect().size());
        return CountColour(view->viewport()->grab().toImage().copy(r), colour);
    }

    int32_t lobby = 0, gate = 0;
    std::unique_ptr<tinyxml2::XMLDocument> doc;
    std::unique_ptr<CMapScene> scene;
    std::unique_ptr<QGraphicsView> view;
};

std::string Dev(int32_t id, int channel, int type, int x, int y)
{
    return "<IDEV id=\"" + std::to_string(id) + "\" channel=\"" + std::to_string(channel) + "\" channelType=\"" +
           std::to_string(type) + "\" posx=\"" + std::to_string(x) + "\" posy=\"" + std::to_string(y) + "\"/>";
}

} // namespace

TEST_F(EMapItems, LabelsAndIconsFollowTheDeviceTheChannelAndItsType)
{
    // Device 42 is not registered, so its label shows the raw id. Channels are shown one-based:
    // channel 0 becomes "1", channel 3 becomes "Channel4".
    Build("<SCENE id=\"10001\">" + Dev(lobby, 0, 1, 60, 40) + Dev(42, 0, 1, 60, 90) + Dev(gate, 3, 0, 60, 140) +
              "<IIMG id=\"10002\" posx=\"250\" posy=\"40\" name=\"Hall\"/><IIMG id=\"10003\" posx=\"250\" posy=\"90\"/>"
              "</SCENE>",
          false);
    ASSERT_EQ(scene->items().size(), 5);
    EXPECT_EQ(Item(0)->text(), QStringLiteral("Lobby:1"));
    EXPECT_EQ(Item(1)->text(), QStringLiteral("42:1"));
    EXPECT_EQ(Item(2)->text(), QStringLiteral("Gate:Emap.Alarm Channel4"));
    EXPECT_EQ(Item(3)->text(), QStringLiteral("Map:Hall"));
    EXPECT_EQ(Item(4)->text(), QStringLiteral("Map:"));
    // The alarm input carries the red alarm icon, the camera the grey one.
    const QColor alarmRed(220, 40, 40);
    const QImage shot = view->viewport()->grab().toImage();
    // One shared grab, with a 16 x 16 crop at each item's iconPos.
    const auto icon = [&](CMapLabelItem* item) { return shot.copy(QRect(At(item, item->iconPos()), QSize(16, 16))); };
    EXPECT_GT(CountColour(icon(Item(2)), alarmRed), 10);
    EXPECT_EQ(CountColour(icon(Item(0)), alarmRed), 0);
    EXPECT_GT(CountColour(icon(Item(0)), QColor(200, 200, 200)), 10);
}

TEST_F(EMapItems, OnlyPressesInsideTheEllipseReachTheItemAndEmitTheClicks)
{
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + "</SCENE>", false);
    CMapLabelItem* item = Item(0);
    QSignalSpy plain(item, qOverload<>(&CMapLabelItem::Clicked));
    QSignalSpy keyed(item, qOverload<int>(&CMapLabelItem::Clicked));
    QSignalSpy pointer(item, qOverload<void*>(&CMapLabelItem::Clicked));
    QSignalSpy right(item, qOverload<int>(&CMapLabelItem::RClicked));
    const QRectF box = item->boundingRect();
    // Points 2 px inside the corners of the bounding box lie outside the inscribed ellipse, so
    // these presses must not reach the item.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(item, box.topLeft() + QPointF(2, 2)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(item, box.bottomRight() - QPointF(2, 2)));
    EXPECT_EQ(plain.count(), 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(item, box.center()));
    EXPECT_EQ(plain.count(), 1);
    ASSERT_EQ(keyed.count(), 1);
    EXPECT_EQ(keyed.at(0).at(0).toInt(), item->key());
    ASSERT_EQ(pointer.count(), 1);
    EXPECT_EQ(pointer.at(0).at(0).value<void*>(), static_cast<void*>(item));
    // A right click emits RClicked, with the key as argument.
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, At(item, box.center()));
    EXPECT_EQ(right.count(), 1);
    // Viewing mode: no close mark.
    EXPECT_TRUE(item->closeRect().isEmpty());
}

TEST_F(EMapItems, InEditingModeTheCloseMarkShowsOnHoverAndOnlyRemoves)
{
    // The second hot point lets the test check that removal takes only the clicked one.
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + Dev(gate, 1, 1, 100, 160) + "</SCENE>", true);
    CMapLabelItem* item = Item(0);
    // Empty in viewing mode (see the test above). Here it must exist before any hover.
    const QRect mark = item->closeRect();
    ASSERT_FALSE(mark.isEmpty());
    const QColor markRed(200, 50, 50);
    const QImage before = view->viewport()->grab().toImage();
    QTest::mouseMove(view->viewport(), At(item, item->boundingRect().center()));
    QTRY_VERIFY(item->isUnderMouse());
    // The mark is painted only while hovered, so the item is repainted after the hover state
    // changes.
    item->update();
    QApplication::processEvents();
    const QImage hovered = view->viewport()->grab().toImage();
    // The area is the mark widened by 4 px on each side, to catch its whole outline.
    const QRect area(At(item, QPointF(mark.topLeft()) - QPointF(4, 4)), mark.size() + QSize(8, 8));
    EXPECT_EQ(CountColour(before.copy(area), markRed), 0);
    EXPECT_GT(CountColour(hovered.copy(area), markRed), 20);

    QSignalSpy clicked(item, qOverload<>(&CMapLabelItem::Clicked));
    QSignalSpy removed(item, &CMapLabelItem::itemRmoved);
    QSignalSpy changed(scene.get(), &CMapScene::itemChanged);
    // Saved before the press, since the item is gone after it.
    const int key = item->key();
    // A press alone removes the item: removal happens on press, without any click signal.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, At(item, QRectF(mark).center()));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(scene->items().contains(key));
    // The release goes to the remaining hot point's origin, ending the mouse sequence that the
    // press began.
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, At(Item(0), QPointF()));
    QApplication::processEvents();
    // Its element went with it; the other hot point stays.
    tinyxml2::XMLElement* left = doc->FirstChildElement("SCENE")->FirstChildElement();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->NextSiblingElement(), nullptr);
    // Channel 1 belongs to the Gate hot point, the one that was not clicked.
    EXPECT_EQ(emap::AttrInt(left, "channel"), 1);
}

TEST_F(EMapItems, DraggingRewritesThePositionInWholeNumbersAndReportsOnce)
{
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + "</SCENE>", true);
    CMapLabelItem* item = Item(0);
    QSignalSpy moved(item, &CMapLabelItem::itemMoved);
    QSignalSpy changed(scene.get(), &CMapScene::itemChanged);
    const QPoint start = At(item, QPointF(item->textRect().center()));
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(view->viewport(), start + QPoint(15, -5));
    QTest::mouseMove(view->viewport(), start + QPoint(30, -10));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, start + QPoint(30, -10));
    // Two moves give one report, sent on release.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    tinyxml2::XMLElement* e = item->element();
    // Starting at (100, 100), moving by (+30, -10) writes 130 and 90 as whole numbers.
    EXPECT_STREQ(e->Attribute("posx"), "130");
    EXPECT_STREQ(e->Attribute("posy"), "90");
    // A viewing-mode item never moves or writes.
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + "</SCENE>", false);
    item = Item(0);
    const QPoint from = At(item, QPointF(item->textRect().center()));
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), from + QPoint(30, -10));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, from + QPoint(30, -10));
    EXPECT_EQ(item->pos(), QPointF(100, 100));
    EXPECT_STREQ(item->element()->Attribute("posx"), "100");
}

TEST_F(EMapItems, TheTagKeepsItsPixelSizeWhateverTheZoom)
{
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + "</SCENE>", false);
    CMapLabelItem* item = Item(0);
    const QSizeF natural = item->boundingRect().size();
    // These are 1.125 to the power -20 and +20 (about 0.095 and 10.5), the scales of zoom levels
    // 30 and 70 when each step from level 50 multiplies by 1.125.
    for (double factor : {std::pow(1.125, 30 - 50), std::pow(1.125, 70 - 50)}) {
        view->resetTransform();
        view->scale(factor, factor);
        // The device transform maps the item to viewport pixels. An unchanged size means the tag
        // ignores the view's scaling.
        const QRectF shown = item->deviceTransform(view->viewportTransform()).mapRect(item->boundingRect());
        EXPECT_NEAR(shown.width(), natural.width(), 0.01);
        EXPECT_NEAR(shown.height(), natural.height(), 0.01);
    }
}

TEST_F(EMapItems, BlinkingAlternatesYellowAndGreenEvery400msAndStopsWhite)
{
    Build("<SCENE id=\"1\">" + Dev(lobby, 0, 1, 100, 100) + "</SCENE>", false);
    CMapLabelItem* item = Item(0);
    const QColor white(Qt::white), yellow(0xff, 0xff, 0), green(0, 0xff, 0);
    // Stopping an item that never blinked touches no timer.
    item->stop();
    EXPECT_EQ(timers.killed, 0);
    EXPECT_GT(TextPixels(item, white), 0);

    item->start();
    // start() arms one timer but leaves the text white until the first tick.
    EXPECT_EQ(timers.Live(), 1);
    EXPECT_GT(TextPixels(item, white), 0);
    // At 399 ms nothing has changed. The tick at 400 ms turns the text yellow, and the tick at 800
    // ms turns it green.
    timers.Step(399);
    EXPECT_EQ(TextPixels(item, yellow), 0);
    timers.Step(1);
    EXPECT_GT(TextPixels(item, yellow), 0);
    EXPECT_EQ(TextPixels(item, white), 0);
    timers.Step(400);
    EXPECT_GT(TextPixels(item, green), 0);
    EXPECT_EQ(TextPixels(item, yellow), 0);
    item->stop();
    EXPECT_GT(TextPixels(item, white), 0);
    EXPECT_EQ(timers.Live(), 0);

    // A second start restarts the one timer: after stop nothing blinks.
    item->start();
    // The second start() reuses the one timer, so a single stop() leaves nothing live.
    item->start();
    EXPECT_EQ(timers.Live(), 1);
    item->stop();
    EXPECT_EQ(timers.Live(), 0);
    // Stepping 2000 ms after stop() changes no colour.
    timers.Step(2000);
    EXPECT_EQ(TextPixels(item, yellow) + TextPixels(item, green), 0);
    EXPECT_GT(TextPixels(item, white), 0);
}
