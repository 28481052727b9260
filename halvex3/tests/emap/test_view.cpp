// Map scene and view: scene rectangle, placing and refusing hot points,
// removal signals, zoom, wheel, panning, resize, the click signal path, the
// alarm search, and drops built from the source views' own drag data.
#include "emap_fixture.h"

#include "data/devicetreedrop.h"
#include "data/devicetreemodel.h"
#include "emap/emapdocument.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "emap/mylistwidgetitem.h"
#include "base/mymimedata.h"
#include "emap/thumbnail.h"
#include "base/widgets/myfiltertreeview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QDataStream>
#include <QLineF>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include <functional>
#include <memory>

using namespace emaptest;
using tinyxml2::XMLElement;

namespace {

std::string Print(const XMLElement* e)
{
    tinyxml2::XMLPrinter p(nullptr, true);
    e->Accept(&p);
    return p.CStr();
}

class EMapView : public EMapTest {
protected:
    void SetUp() override
    {
        EMapTest::SetUp();
        dev = AddDevice("Gate");
        next = AddDevice("Yard");
        ASSERT_EQ(next, dev + 1);
        ASSERT_TRUE(MapPicture("a.png"));
        ASSERT_TRUE(MapPicture("b.png", 400, 300));
        ASSERT_TRUE(MapPicture("c.png", 200, 100));
    }

    void Open(const std::string& scenes, bool editing = true)
    {
        WriteMapInfo("<EMAPDATA><GlobalID id=\"10003\"/><IMGINFO>"
                     "<IMG id=\"10001\" name=\"A\" image=\"a.png\" desc=\"\"/>"
                     "<IMG id=\"10002\" name=\"B\" image=\"b.png\" desc=\"\"/>"
                     "<IMG id=\"10003\" name=\"C\" image=\"c.png\" desc=\"\"/>"
                     "</IMGINFO><MAPINFO>" +
                     scenes + "</MAPINFO></EMAPDATA>");
        view.reset();
        doc = std::make_unique<CEMapDocument>();
        ASSERT_EQ(doc->Load(Q(MapInfo())), CEMapDocument::Parsed);
        view = std::make_unique<CMapView>(editing, nullptr);
        view->resize(640, 480);
        view->setMapInfo(doc->MapInfo(), doc->ImgInfo());
    }

    std::string Dev(int32_t id, int ch, int type, int x = 100, int y = 100)
    {
        return "<IDEV id=\"" + std::to_string(id) + "\" channel=\"" + std::to_string(ch) + "\" channelType=\"" +
               std::to_string(type) + "\" posx=\"" + std::to_string(x) + "\" posy=\"" + std::to_string(y) + "\"/>";
    }

    XMLElement* NewDev(int32_t id, int ch, int type)
    {
        XMLElement* e = doc->Doc()->NewElement("IDEV");
        emap::SetAttrUInt(e, "id", uint32_t(id));
        emap::SetAttrUInt(e, "channel", uint32_t(ch));
        emap::SetAttrUInt(e, "channelType", uint32_t(type));
        return e;
    }

    XMLElement* Img(int id) { return view->findPicture(id); }

    CMapLabelItem* HotPoint(int map, int key)
    {
        CMapScene* s = view->maps().value(map);
        return s ? dynamic_cast<CMapLabelItem*>(s->items().value(key)) : nullptr;
    }

    int32_t dev = 0, next = 0;
    std::unique_ptr<CEMapDocument> doc;
    std::unique_ptr<CMapView> view;
};

} // namespace

TEST_F(EMapView, BuildsEveryMapWithItsMarginAndShowsNoneUntilAsked)
{
    Open("<SCENE id=\"10001\"/><SCENE id=\"10002\"/><SCENE/><SCENE id=\"10009\"/>");
    ASSERT_EQ(view->maps().keys(), (QList<int>{10001, 10002}));
    EXPECT_EQ(view->maps().value(10001)->sceneRect(), QRectF(-500, -500, 1800, 1600));
    EXPECT_EQ(view->currentScene(), nullptr);
    view->showMap(10001);
    EXPECT_EQ(view->currentScene(), view->maps().value(10001));
    EXPECT_EQ(view->currentCenter(), QPoint(400, 300));
    EXPECT_EQ(view->scene(), view->maps().value(10001));
}

TEST_F(EMapView, DropsPlaceKeyedHotPointsAndRefuseDuplicatesAndSelfLinks)
{
    Open("<SCENE id=\"10001\"/><SCENE id=\"10002\">"
         "<IIMG id=\"10001\" posx=\"5\" posy=\"5\" name=\"A\"/></SCENE>");
    QSignalSpy changed(view.get(), &CMapView::mapChanged);
    // No map shown: nothing is placed.
    XMLElement* early = NewDev(dev, 2, 1);
    EXPECT_FALSE(view->dropElement(early, 1, 1));
    doc->Doc()->DeleteNode(early);
    view->showMap(10001);
    CMapScene* a = view->currentScene();
    ASSERT_TRUE(view->dropElement(NewDev(dev, 2, 1), 120, 45));
    EXPECT_TRUE(a->items().contains(dev * 1024 + 512 + 2));
    EXPECT_EQ(Print(a->sceneElement()->LastChildElement()),
              "<IDEV id=\"" + std::to_string(dev) + "\" channel=\"2\" channelType=\"1\" posx=\"120\" posy=\"45\"/>");
    XMLElement* twice = NewDev(dev, 2, 1);
    EXPECT_FALSE(view->dropElement(twice, 300, 300));
    doc->Doc()->DeleteNode(twice);
    ASSERT_TRUE(view->dropElement(NewDev(dev, 0, 0), 130, 45));
    EXPECT_TRUE(a->items().contains(dev * 1024));
    EXPECT_EQ(changed.count(), 2);

    // Picture C dropped on A: a link keyed as placed by a drop.
    ASSERT_TRUE(view->dropElement(Img(10003), 50, 60));
    EXPECT_TRUE(a->items().contains(10003 * 1024 + 512));
    EXPECT_EQ(Print(a->sceneElement()->LastChildElement()), "<IIMG id=\"10003\" posx=\"50\" posy=\"60\" name=\"C\"/>");
    // A itself is refused, and so is B, whose map links back here.
    EXPECT_FALSE(view->dropElement(Img(10001), 10, 10));
    EXPECT_FALSE(view->dropElement(Img(10002), 10, 10));
    EXPECT_EQ(a->sceneElement()->FirstChildElement("IIMG")->NextSiblingElement("IIMG"), nullptr);
    EXPECT_EQ(changed.count(), 3);
    // Built again from the document, the link is keyed without the 512.
    view->setMapInfo(doc->MapInfo(), doc->ImgInfo());
    EXPECT_TRUE(view->maps().value(10001)->items().contains(10003 * 1024));
    EXPECT_EQ(view->maps().value(10001)->items().size(), 3);
}

TEST_F(EMapView, RemovingAllAnnouncesEachHotPointAndEmptiesTheScene)
{
    Open("<SCENE id=\"10001\">" + Dev(dev, 0, 1) + Dev(dev, 1, 1) + "<IIMG id=\"10002\" posx=\"1\" posy=\"1\"/></SCENE>");
    view->showMap(10001);
    CMapScene* a = view->currentScene();
    QSignalSpy changed(a, &CMapScene::itemChanged);
    QSignalSpy updated(a, &CMapScene::updateItems);
    QSignalSpy viewChanged(view.get(), &CMapView::mapChanged);
    a->removeAll();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(viewChanged.count(), 3);
    EXPECT_EQ(a->sceneElement()->FirstChildElement(), nullptr);
    EXPECT_TRUE(a->items().isEmpty());
    // A key the map does not hold removes nothing but still reports.
    a->removeItem(12345);
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(EMapView, ZoomSliderButtonsAndWheel)
{
    Open("<SCENE id=\"10001\"/>");
    view->showMap(10001);
    QSignalSpy zoom(view.get(), &CMapView::zoomChanged);
    QSlider* slider = view->panelForm().slider;
    slider->setValue(52);
    EXPECT_NEAR(view->transform().m11(), 1.265625, 1e-9);
    EXPECT_NEAR(view->transform().m22(), 1.265625, 1e-9);
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.at(0).at(0).toInt(), 52);
    slider->setValue(50);
    EXPECT_NEAR(view->transform().m11(), 1.0, 1e-9);

    slider->setValue(100);
    view->panelForm().larger->click();
    EXPECT_EQ(view->zoomLevel(), 100);
    slider->setValue(1);
    const double atOne = view->transform().m11();
    view->panelForm().smaller->click();
    EXPECT_EQ(view->zoomLevel(), 1);
    EXPECT_EQ(view->transform().m11(), atOne);

    slider->setValue(50);
    for (int notch = 0; notch < 3; ++notch) {
        QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    EXPECT_EQ(view->zoomLevel(), 47);
    EXPECT_EQ(slider->value(), 47);
}

TEST_F(EMapView, PanningMovesTheKeptCentreByFiftyAndResizePlacesTheThumbnail)
{
    Open("<SCENE id=\"10001\"/>");
    view->showMap(10001);
    ASSERT_EQ(view->currentCenter(), QPoint(400, 300));
    struct Step {
        QToolButton* button;
        QPoint expected;
    };
    const ContralPanel& panel = view->panelForm();
    for (const Step& s : {Step{panel.right, {350, 300}}, Step{panel.left, {400, 300}}, Step{panel.left, {450, 300}},
                          Step{panel.right, {400, 300}}, Step{panel.up, {400, 250}}, Step{panel.down, {400, 300}},
                          Step{panel.down, {400, 350}}}) {
        s.button->click();
        EXPECT_EQ(view->currentCenter(), s.expected) << s.button->objectName().toStdString();
    }
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    CThumbnail* thumb = view->thumbnail();
    EXPECT_EQ(thumb->overviewHeight(), 150);
    EXPECT_EQ(thumb->geometry().bottomRight(), QPoint(799, 599));
    // Panel geometry as the form gives it.
    EXPECT_EQ(view->panel()->pos(), QPoint(10, 10));
    EXPECT_EQ(panel.slider->geometry(), QRect(18, 72, 21, 131));
    EXPECT_EQ(panel.larger->geometry(), QRect(20, 59, 16, 16));
}

namespace {

// A left-button drag on the view's viewport from `from` to `to`.
void Drag(CMapView* view, QPoint from, QPoint to)
{
    QWidget* port = view->viewport();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), port->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(port, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i < 4; ++i)
        send(QEvent::MouseMove, from + step * i, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

QPointF VisibleCentre(CMapView* view)
{
    return view->mapToScene(view->viewport()->rect().center());
}

} // namespace

// The kept centre is the scene point in the middle of the view: a hand drag
// at any zoom moves it by the scene distance scrolled, dragging a hot point
// leaves it, and the next pan step starts from where the view is.
TEST_F(EMapView, TheKeptCentreStaysOnTheSceneAfterDragsAndZoom)
{
    Open("<SCENE id=\"10001\">" + Dev(dev, 1, 1, 200, 150) + "</SCENE>", true);
    view->showMap(10001);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    struct Case {
        int zoom;
        QPoint by;
    };
    for (const Case& c : {Case{50, {-100, -60}}, Case{60, {-120, 80}}, Case{44, {90, 40}}}) {
        SCOPED_TRACE(c.zoom);
        view->panelForm().slider->setValue(c.zoom);
        view->translateto(QPoint(400, 300));
        const QPointF before = VisibleCentre(view.get());
        Drag(view.get(), QPoint(320, 240), QPoint(320, 240) + c.by);
        const QPointF after = VisibleCentre(view.get());
        ASSERT_GT(QLineF(before, after).length(), 5.0);  // the view did scroll
        // Within rounding: whole scene pixels, and a screen pixel covers
        // more than one of them below level 50.
        const double slack = 1.0 + 2.0 / view->transform().m11();
        EXPECT_LE(QLineF(QPointF(view->currentCenter()), after).length(), slack);
        // The next pan and a resize start from there: no jump.
        view->panelForm().down->click();
        EXPECT_LE(QLineF(VisibleCentre(view.get()), after + QPointF(0, 50)).length(), slack);
        view->resize(660, 500);
        QApplication::processEvents();
        view->resize(640, 480);
        QApplication::processEvents();
        EXPECT_LE(QLineF(VisibleCentre(view.get()), after + QPointF(0, 50)).length(), slack);
    }

    // Dragging a hot point moves the point, not the view.
    view->panelForm().slider->setValue(60);
    view->translateto(QPoint(200, 150));
    const QPoint kept = view->currentCenter();
    CMapLabelItem* spot = HotPoint(10001, emap::MakeKey(uint32_t(dev), 1, 1));
    ASSERT_NE(spot, nullptr);
    const QPointF centreBefore = VisibleCentre(view.get());
    const QPoint on =
        spot->deviceTransform(view->viewportTransform()).map(QPointF(spot->textRect().center())).toPoint();
    Drag(view.get(), on, on + QPoint(60, 30));
    EXPECT_NE(spot->pos(), QPointF(200, 150));
    EXPECT_LE(QLineF(VisibleCentre(view.get()), centreBefore).length(), 1.0);
    EXPECT_EQ(view->currentCenter(), kept);
}

// Every way the view scrolls leaves the kept centre on the centre shown, so
// the next pan step moves the view by its full step from there, even after
// the view stopped at the map's edge.
TEST_F(EMapView, EveryWayOfScrollingKeepsTheCentreShown)
{
    Open("<SCENE id=\"10001\"/>", true);
    view->showMap(10001);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto key = [this](Qt::Key k, int times) {
        for (int i = 0; i < times; ++i) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &press);
        }
    };
    auto zoomOut = [this](int notches) {
        QWheelEvent w(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &w);
    };
    struct Way {
        const char* name;
        int zoom;
        QPoint from;
        std::function<void()> scroll;
        QToolButton* back;  // a pan step away from where the scroll went
        QPointF step;       // what that step moves the centre shown by
    };
    const ContralPanel& panel = view->panelForm();
    const Way ways[] = {
        {"scroll bars", 50, {400, 300},
         [this] {
             for (int i = 0; i < 5; ++i) {
                 view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                 view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
             }
         },
         panel.left, {50, 0}},
        {"keyboard", 50, {400, 300}, [&] { key(Qt::Key_Left, 4), key(Qt::Key_Down, 3); }, panel.up, {0, -50}},
        // Zooming out beside the edge moves the centre shown into the map.
        {"wheel", 50, {-150, 300}, [&] { zoomOut(4); }, panel.left, {50, 0}},
        {"pan clicks at the edge", 50, {400, 300},
         [&] {
             for (int i = 0; i < 20; ++i)
                 panel.down->click();
         },
         panel.up, {0, -50}},
        // The viewer's list centres the view on a hot point.
        {"centred on a point", 50, {400, 300}, [this] { view->centerOnPoint(qreal(150), qreal(100)); }, panel.left,
         {50, 0}},
        {"hand drag", 50, {400, 300}, [this] { Drag(view.get(), QPoint(320, 240), QPoint(200, 300)); }, panel.right,
         {-50, 0}},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        panel.slider->setValue(50);
        view->translateto(QPoint(400, 300));
        panel.slider->setValue(w.zoom);
        view->translateto(w.from);
        const QPointF before = VisibleCentre(view.get());
        w.scroll();
        QApplication::processEvents();
        const QPointF shown = VisibleCentre(view.get());
        ASSERT_GT(QLineF(before, shown).length(), 5.0);  // the view did scroll
        const double slack = 1.0 + 1.0 / view->transform().m11();
        EXPECT_LE(QLineF(QPointF(view->currentCenter()), shown).length(), slack);
        w.back->click();
        EXPECT_LE(QLineF(VisibleCentre(view.get()), shown + w.step).length(), slack);
        EXPECT_LE(QLineF(QPointF(view->currentCenter()), VisibleCentre(view.get())).length(), slack);
    }
}

TEST_F(EMapView, HotPointClicksReachTheViewWithKeyAndItem)
{
    Open("<SCENE id=\"10001\">" + Dev(dev, 1, 1, 400, 300) + "</SCENE>", false);
    view->showMap(10001);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    CMapLabelItem* item = HotPoint(10001, dev * 1024 + 513);
    ASSERT_NE(item, nullptr);
    QSignalSpy keyed(view.get(), qOverload<int>(&CMapView::itemDoubleClicked));
    QSignalSpy pointer(view.get(), qOverload<void*>(&CMapView::itemDoubleClicked));
    QSignalSpy clicked(view.get(), qOverload<int>(&CMapView::itemClicked));
    const QPoint at = view->mapFromScene(item->mapToScene(QPointF(item->textRect().center())));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), dev * 1024 + 513);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(keyed.count(), 1);
    EXPECT_EQ(keyed.at(0).at(0).toInt(), dev * 1024 + 513);
    ASSERT_EQ(pointer.count(), 1);
    EXPECT_EQ(pointer.at(0).at(0).value<void*>(), static_cast<void*>(item));
}

TEST_F(EMapView, AlarmsFindTheirHotPointSwitchOnlyWhenAllowedAndCountPerMap)
{
    // A: camera 0 and alarm input 1 of Gate; B: camera 1 of Gate, and the
    // camera 0 and alarm input 0 of Yard (the next device id); C: nothing.
    Open("<SCENE id=\"10001\">" + Dev(dev, 0, 1, 100, 120) + Dev(dev, 1, 0, 200, 220) +
         "</SCENE><SCENE id=\"10002\">" + Dev(dev, 1, 1, 150, 80) + Dev(next, 0, 1, 10, 10) + Dev(next, 0, 0, 20, 20) +
         "</SCENE><SCENE id=\"10003\"/>", false);
    CMapScene* a = view->maps().value(10001);
    CMapScene* b = view->maps().value(10002);
    CMapLabelItem* aCam = HotPoint(10001, dev * 1024 + 512);
    CMapLabelItem* aInput = HotPoint(10001, dev * 1024 + 1);
    CMapLabelItem* bCam = HotPoint(10002, dev * 1024 + 513);
    CMapLabelItem* yardCam = HotPoint(10002, next * 1024 + 512);
    CMapLabelItem* yardInput = HotPoint(10002, next * 1024);
    ASSERT_TRUE(aCam && aInput && bCam && yardCam && yardInput);

    // Motion on camera 1 with no map shown: B, centred on its hot point.
    view->on_emapAlarm(dev, 1, 1, 1);
    EXPECT_EQ(view->currentScene(), b);
    EXPECT_EQ(view->currentCenter(), QPoint(150, 80));
    EXPECT_TRUE(bCam->isBlinking());
    EXPECT_EQ(b->activeAlarms(), 1);

    // Tampering (2) and loss (3) of camera 0 address Gate's camera 0, never
    // a hot point of Yard; B has an active alarm, so the view stays there.
    view->on_emapAlarm(dev, 0, 2, 1);
    view->on_emapAlarm(dev, 0, 3, 1);
    EXPECT_TRUE(aCam->isBlinking());
    EXPECT_FALSE(yardCam->isBlinking());
    EXPECT_FALSE(yardInput->isBlinking());
    EXPECT_EQ(view->currentScene(), b);
    EXPECT_EQ(a->activeAlarms(), 1);

    // An alarm of a channel without hot point leaves the map shown.
    view->on_emapAlarm(dev, 3, 1, 1);
    EXPECT_EQ(view->currentScene(), b);
    EXPECT_EQ(view->scene(), b);

    // Ending A's alarm lowers A's count, not B's; ending B's lets the next
    // alarm switch again.
    view->on_emapAlarm(dev, 0, 1, 0);
    EXPECT_FALSE(aCam->isBlinking());
    EXPECT_EQ(a->activeAlarms(), 0);
    EXPECT_EQ(b->activeAlarms(), 1);
    view->on_emapAlarm(dev, 1, 1, 0);
    EXPECT_EQ(b->activeAlarms(), 0);
    view->on_emapAlarm(dev, 1, 0, 1);  // alarm input 1, on A
    EXPECT_EQ(view->currentScene(), a);
    EXPECT_TRUE(aInput->isBlinking());
    // Ends never push a count below zero.
    view->on_emapAlarm(dev, 1, 1, 0);
    view->on_emapAlarm(dev, 1, 1, 0);
    EXPECT_EQ(b->activeAlarms(), 0);

    // The device's every alarm ends (class -1) on every map.
    view->on_emapAlarm(dev, 1, 1, 1);
    EXPECT_TRUE(bCam->isBlinking());
    view->on_emapAlarm(dev, 0, -1, 0);
    EXPECT_FALSE(aInput->isBlinking());
    EXPECT_FALSE(bCam->isBlinking());
    EXPECT_EQ(a->activeAlarms(), 0);
    EXPECT_EQ(b->activeAlarms(), 0);
    EXPECT_EQ(timers.Live(), 0);
    // Classes outside -1..3 are ignored.
    view->on_emapAlarm(dev, 1, 7, 1);
    EXPECT_FALSE(bCam->isBlinking());
}

TEST_F(EMapView, DropsAreTakenOnlyFromTheEditorsOwnViewsAndNeverReadAddresses)
{
    Open("<SCENE id=\"10001\"/><SCENE id=\"10002\"/>");
    const int32_t gone = AddDevice("Gone");
    CMyFilterTreeView tree;
    CMyDeviceListModeModel model(ListMode(15));
    tree.setModel(&model);
    QListWidget pictures;
    auto* entry = new CMyListWidgetItem(QIcon(), QStringLiteral("C"));
    entry->setElement(Img(10003));
    pictures.addItem(entry);
    view->setDropSources(&tree, &pictures);

    // The rows of a device: channels first, then alarm inputs.
    const auto rowOf = [&](int32_t id, int row) {
        QStandardItem* root = model.EncoderRoot();
        for (int r = 0; r < root->rowCount(); ++r) {
            QStandardItem* device = root->child(r);
            if (model.NodeInfo(device)->lDevID == id)
                return tree.model()->index(row, 0, tree.proxy()->mapFromSource(device->index()));
        }
        return QModelIndex();
    };
    const auto mime = [&](std::initializer_list<QModelIndex> rows) {
        return std::unique_ptr<QMimeData>(tree.model()->mimeData(QModelIndexList(rows)));
    };
    const auto sceneChildren = [&]() {
        CMapScene* s = view->currentScene();
        int n = 0;
        for (XMLElement* e = s ? s->sceneElement()->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
            ++n;
        return n;
    };
    const QPointF at(320, 240);

    // No map shown: accepted, nothing placed.
    auto camera2 = mime({rowOf(dev, 2)});
    EXPECT_TRUE(view->handleDrop(camera2.get(), &tree, at));
    view->showMap(10001);
    EXPECT_EQ(sceneChildren(), 0);

    // From outside the program's views, or from another widget: refused.
    EXPECT_FALSE(view->handleDrop(camera2.get(), nullptr, at));
    EXPECT_FALSE(view->handleDrop(camera2.get(), &pictures, at));
    // A value that is no node of the tree: refused without being read.
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        QMap<int, QVariant> roles;
        roles.insert(Qt::DisplayRole, QStringLiteral("forged"));
        roles.insert(33, QVariant::fromValue<qlonglong>(0x1234));
        out << 0 << 0 << roles;
        QMimeData forged;
        forged.setData(QLatin1String(treedrag::kModelFormat), bytes);
        EXPECT_TRUE(view->handleDrop(&forged, &tree, at));
        QMimeData truncated;
        truncated.setData(QLatin1String(treedrag::kModelFormat), bytes.left(bytes.size() - 3));
        EXPECT_TRUE(view->handleDrop(&truncated, &tree, at));
        EXPECT_EQ(sceneChildren(), 0);
    }
    // The shell's drag tree starts "mydata" drags with its own items.
    {
        QTreeWidget shellTree;
        auto* shellItem = new QTreeWidgetItem(&shellTree, QStringList{QStringLiteral("cam")});
        MyMimeData shell;
        shell.setItemData(shellItem);
        EXPECT_FALSE(view->handleDrop(&shell, &tree, at));
        MyMimeData empty;
        EXPECT_FALSE(view->handleDrop(&empty, &pictures, at));
        EXPECT_EQ(sceneChildren(), 0);
    }
    // The editor's own views: a camera channel, an alarm input, a picture.
    auto alarmInput = mime({rowOf(dev, 4 + 1)});
    EXPECT_TRUE(view->handleDrop(camera2.get(), &tree, at));
    EXPECT_TRUE(view->handleDrop(alarmInput.get(), &tree, at));
    MyMimeData picture;
    picture.setItemData(static_cast<QListWidgetItem*>(entry));
    EXPECT_TRUE(view->handleDrop(&picture, &pictures, at));
    ASSERT_EQ(sceneChildren(), 3);
    const QPointF scenePos = view->mapToScene(at.toPoint());
    const std::string x = std::to_string(qRound(scenePos.x())), y = std::to_string(qRound(scenePos.y()));
    XMLElement* first = view->currentScene()->sceneElement()->FirstChildElement();
    EXPECT_EQ(Print(first), "<IDEV id=\"" + std::to_string(dev) + "\" channel=\"2\" channelType=\"1\" posx=\"" + x +
                                "\" posy=\"" + y + "\"/>");
    EXPECT_EQ(Print(first->NextSiblingElement()), "<IDEV id=\"" + std::to_string(dev) +
                                                      "\" channel=\"1\" channelType=\"0\" posx=\"" + x + "\" posy=\"" +
                                                      y + "\"/>");
    EXPECT_STREQ(first->NextSiblingElement()->NextSiblingElement()->Name(), "IIMG");
    // A device the store no longer knows is skipped.
    auto goneRow = mime({rowOf(gone, 0)});
    store->RemoveDevice(gone);
    EXPECT_TRUE(view->handleDrop(goneRow.get(), &tree, at));
    EXPECT_EQ(sceneChildren(), 3);
}
