// The viewer window: its list of maps and hot points, clicks on the list,
// reloading after the editor saved (and keeping what it held when the file
// cannot be read), window buttons, hiding, and alarms from another thread.
#include "emap_fixture.h"

#include "emap/emapdlg.h"
#include "emap/emapdocument.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "base/dialogbase.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <thread>

using namespace emaptest;

namespace {

class EMapViewer : public EMapTest {
protected:
    void SetUp() override
    {
        EMapTest::SetUp();
        // AddDevice's id is written into every Gate IDEV element that File builds, so those hot
        // points resolve to a device named Gate. Id 77 is never added, so its point stays
        // unresolved.
        gate = AddDevice("Gate");
        // a.png is made at the helper's default size and b.png at 400x300. C's missing.png is
        // never written, so map C is listed but cannot be loaded.
        ASSERT_TRUE(MapPicture("a.png"));
        ASSERT_TRUE(MapPicture("b.png", 400, 300));
    }

    // Builds map.info with maps A, B and C and six hot points on A in a fixed order. They are two
    // Gate channels, a link to B, the unknown device 77, a link to map id 10009 (which has no IMG
    // entry) and a Gate channel without channelType. extraOnA goes after the sixth point, so a
    // reload can add a seventh without moving the others.
    std::string File(const std::string& extraOnA = "")
    {
        const std::string g = std::to_string(gate);
        return "<EMAPDATA><GlobalID id=\"10003\"/><IMGINFO>"
               "<IMG id=\"10001\" name=\"A\" image=\"a.png\" desc=\"\"/>"
               "<IMG id=\"10002\" name=\"B\" image=\"b.png\" desc=\"\"/>"
               "<IMG id=\"10003\" name=\"C\" image=\"missing.png\" desc=\"\"/>"
               "</IMGINFO><MAPINFO><SCENE id=\"10001\">"
               "<IDEV id=\"" + g + "\" channel=\"0\" channelType=\"1\" posx=\"120\" posy=\"45\"/>"
               "<IDEV id=\"" + g + "\" channel=\"1\" channelType=\"0\" posx=\"600\" posy=\"500\"/>"
               "<IIMG id=\"10002\" posx=\"300\" posy=\"200\" name=\"B\"/>"
               "<IDEV id=\"77\" channel=\"0\" channelType=\"1\" posx=\"1\" posy=\"1\"/>"
               "<IIMG id=\"10009\" posx=\"2\" posy=\"2\" name=\"gone\"/>"
               "<IDEV id=\"" + g + "\" channel=\"2\" posx=\"3\" posy=\"3\"/>" +
               extraOnA +
               "</SCENE><SCENE id=\"10002\"/><SCENE id=\"10003\"/></MAPINFO></EMAPDATA>";
    }

    // Shows the viewer at 900x600 and waits until it is exposed, so that clicks and geometry
    // checks see laid-out sizes. The tests write map.info before calling this and read the list
    // straight after it returns.
    std::unique_ptr<CEMapDlg> Open()
    {
        auto dlg = std::make_unique<CEMapDlg>();
        dlg->resize(900, 600);
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }

    static QTreeWidget* List(CEMapDlg* d) { return d->form().m_structureTree; }

    // Scene point under the middle of the viewport, rounded to integers. It shows where the view
    // is centred after a click or a pan.
    static QPoint ShownCentre(CMapView* v)
    {
        return v->mapToScene(v->viewport()->rect().center()).toPoint();
    }

    int32_t gate = 0;
};

} // namespace

// With no map.info the viewer shows nothing, keeps its untranslated title key, and does not create
// the file merely by opening.
TEST_F(EMapViewer, AFreshUserSeesAnEmptyListAndNoMap)
{
    auto dlg = Open();
    EXPECT_EQ(List(dlg.get())->topLevelItemCount(), 0);
    EXPECT_TRUE(dlg->mapView()->maps().isEmpty());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Emap.Emap"));
    EXPECT_FALSE(std::filesystem::exists(MapInfo()));
}

TEST_F(EMapViewer, ListsMapsAndHotPointsWithTheirTextsAndIcons)
{
    WriteMapInfo(File());
    auto dlg = Open();
    QTreeWidget* list = List(dlg.get());
    // Each of the three IMG entries becomes a top-level row, in file order, including C whose
    // picture is missing.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem* a = list->topLevelItem(0);
    EXPECT_EQ(a->text(0), QStringLiteral("A"));
    // Data roles as the list stores them: 33 holds the element kind, 34 the id, and 35/36 the
    // position as text.
    EXPECT_EQ(a->data(0, 33).toString(), QStringLiteral("SCENE"));
    EXPECT_EQ(a->data(0, 34).toInt(), 10001);
    EXPECT_FALSE(a->icon(0).isNull());
    EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("C"));
    struct Row {
        const char* text;
        const char* kind;
        bool icon;
    };
    // Expected child rows in file order. A Gate point shows "name:channel", and channel 1 with
    // channelType 0 reads "Gate:AlarmChannel1". The unknown device shows "77:0", the unknown map
    // shows its bare id 10009, and these two have no icon.
    const Row rows[] = {{"Gate:0", "IDEV", true},       {"Gate:AlarmChannel1", "IDEV", true},
                        {"B", "IIMG", true},             {"77:0", "IDEV", false},
                        {"10009", "IIMG", false},        {"Gate:2", "IDEV", true}};
    ASSERT_EQ(a->childCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a->child(i)->text(0).toStdString(), rows[i].text);
        EXPECT_EQ(a->child(i)->data(0, 33).toString().toStdString(), rows[i].kind);
        EXPECT_EQ(!a->child(i)->icon(0).isNull(), rows[i].icon);
    }
    // The position is kept as the text from the file, so posx 120 and posy 45 come back as "120"
    // and "45".
    EXPECT_EQ(a->child(0)->data(0, 35).toString(), QStringLiteral("120"));
    EXPECT_EQ(a->child(0)->data(0, 36).toString(), QStringLiteral("45"));
    EXPECT_EQ(a->child(2)->data(0, 34).toInt(), 10002);
    // C is listed, but its picture cannot be loaded: the view has no map.
    EXPECT_EQ(dlg->mapView()->maps().keys(), (QList<int>{10001, 10002}));
}

TEST_F(EMapViewer, ClicksShowTheMapCentreOnHotPointsAndFollowNoLink)
{
    WriteMapInfo(File());
    auto dlg = Open();
    CMapView* view = dlg->mapView();
    QTreeWidget* list = List(dlg.get());
    // Scrolls first so that the item's visual rectangle lies inside the viewport before the click
    // lands on its centre.
    const auto click = [&](QTreeWidgetItem* item) {
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    };
    click(list->topLevelItem(1));
    EXPECT_EQ(view->currentScene()->id(), 10002);
    QTreeWidgetItem* a = list->topLevelItem(0);
    a->setExpanded(true);
    click(a->child(1));
    EXPECT_EQ(view->currentScene()->id(), 10001);
    // A tolerance of 2 in Manhattan distance absorbs rounding between viewport pixels and scene
    // coordinates.
    EXPECT_LE((ShownCentre(view) - QPoint(600, 500)).manhattanLength(), 2);
    // A link row only centres on the link's own position on A (300,200); it never switches the
    // view to B.
    click(a->child(2));  // the link to B stays on A
    EXPECT_EQ(view->currentScene()->id(), 10001);
    EXPECT_LE((ShownCentre(view) - QPoint(300, 200)).manhattanLength(), 2);
    click(list->topLevelItem(2));  // C cannot be shown
    EXPECT_EQ(view->currentScene()->id(), 10001);
}

TEST_F(EMapViewer, AReloadKeepsTheMapShownAndAFailedOneKeepsEverything)
{
    WriteMapInfo(File());
    auto dlg = Open();
    CMapView* view = dlg->mapView();
    view->showMap(10001);
    // Pans away from the initial centre so that the check after the reload proves the position was
    // kept rather than reset.
    view->panelForm().up->click();
    const QPoint centre = view->currentCenter();
    ASSERT_EQ(centre, QPoint(400, 250));
    WriteMapInfo(File("<IDEV id=\"" + std::to_string(gate) + "\" channel=\"3\" channelType=\"1\" posx=\"9\" posy=\"9\"/>"));
    // onUpdateMap reads the file again. The seventh point from extraOnA raises A's child count to
    // 7, while the current map and centre survive.
    dlg->onUpdateMap();
    EXPECT_EQ(List(dlg.get())->topLevelItem(0)->childCount(), 7);
    ASSERT_NE(view->currentScene(), nullptr);
    EXPECT_EQ(view->currentScene()->id(), 10001);
    EXPECT_EQ(view->currentCenter(), centre);
    EXPECT_EQ(view->currentScene()->items().size(), 7);

    // Truncated XML fails to parse. The list, the current map and both loaded maps stay as they
    // were.
    WriteMapInfo("<EMAPDATA><IMGINFO>");
    dlg->onUpdateMap();
    EXPECT_EQ(List(dlg.get())->topLevelItemCount(), 3);
    EXPECT_EQ(view->currentScene()->id(), 10001);
    EXPECT_EQ(view->maps().size(), 2);
    // A deleted file is treated like an unreadable one: the list keeps its three rows.
    std::filesystem::remove(MapInfo());
    dlg->onUpdateMap();
    EXPECT_EQ(List(dlg.get())->topLevelItemCount(), 3);
}

TEST_F(EMapViewer, WindowButtonsHidingAndLayoutKeepState)
{
    WriteMapInfo(File());
    auto dlg = Open();
    dlg->move(30, 40);
    dlg->resize(830, 516);
    // processEvents lets the move and resize settle, so that `before` is the geometry the window
    // actually took.
    QApplication::processEvents();
    const QRect before = dlg->geometry();
    // The first click fills the screen's available area. The second click restores the exact
    // earlier rectangle.
    dlg->form().maxBtn->click();
    QApplication::processEvents();
    EXPECT_EQ(dlg->geometry(), dlg->screen()->availableGeometry());
    dlg->form().maxBtn->click();
    QApplication::processEvents();
    EXPECT_EQ(dlg->geometry(), before);

    // The window buttons at the right end of the strip, the list toggle at
    // the bottom-left corner of the map area.
    dlg->resize(1000, 700);
    QApplication::processEvents();
    const QWidget* strip = dlg->form().m_topWidget;
    EXPECT_EQ(dlg->form().sysButton->geometry().right(), strip->width() - 2);
    const QRect area = dlg->form().m_mapWidget->geometry();
    // The toggle's top edge sits 41 pixels above the bottom of the map area, at the area's left
    // edge.
    EXPECT_EQ(dlg->listToggle()->pos(), QPoint(area.x(), area.y() + area.height() - 40 - 1));
    dlg->listToggle()->click();
    EXPECT_FALSE(dlg->form().m_structureTree->isVisible());
    dlg->listToggle()->click();
    EXPECT_TRUE(dlg->form().m_structureTree->isVisible());

    // Closing hides; list, map and blinking stay.
    dlg->mapView()->on_emapAlarm(gate, 0, 1, 1);
    CMapLabelItem* cam =
        dynamic_cast<CMapLabelItem*>(dlg->mapView()->maps().value(10001)->items().value(gate * 1024 + 512));
    ASSERT_TRUE(cam && cam->isBlinking());
    // The close button only hides the window, so the same items, scene and rows are still there
    // after show().
    dlg->form().closeBtn->click();
    EXPECT_FALSE(dlg->isVisible());
    dlg->show();
    EXPECT_TRUE(cam->isBlinking());
    EXPECT_EQ(dlg->mapView()->currentScene()->id(), 10001);
    EXPECT_EQ(List(dlg.get())->topLevelItemCount(), 3);
}

TEST_F(EMapViewer, AlarmsFromTheDispatcherThreadReachTheViewOnTheGuiThread)
{
    WriteMapInfo(File());
    auto dlg = Open();
    CMapLabelItem* cam =
        dynamic_cast<CMapLabelItem*>(dlg->mapView()->maps().value(10001)->items().value(gate * 1024 + 512));
    // gate * 1024 + 1 is the key these lookups use for Gate's channel-1, channelType-0 point.
    CMapLabelItem* input =
        dynamic_cast<CMapLabelItem*>(dlg->mapView()->maps().value(10001)->items().value(gate * 1024 + 1));
    ASSERT_TRUE(cam && input);
    CEMapDlg* d = dlg.get();
    const quint32 id = quint32(gate);
    // The worker is joined before any check, so both emits finish off the GUI thread. Their effect
    // can only arrive through queued delivery, which QTRY_VERIFY runs by spinning the event loop.
    std::thread([d, id] {
        d->EmitEmapAlarm(id, 0, 1, 1);
        d->EmitEmapAlarm(id, 1, 0, 1);
    }).join();
    EXPECT_FALSE(cam->isBlinking());  // queued: nothing happened yet
    QTRY_VERIFY(cam->isBlinking() && input->isBlinking());
    EXPECT_EQ(dlg->mapView()->currentScene()->id(), 10001);
    // Every blink timer must have been started on the GUI thread, never on the emitting worker.
    for (QThread* t : timers.startThreads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    // A device alarm from another thread stops both points blinking. Live() of 0 means no blink
    // timer is left running.
    std::thread([d, id] { d->EmitEmapDeviceAlarm(id); }).join();
    QTRY_VERIFY(!cam->isBlinking() && !input->isBlinking());
    EXPECT_EQ(timers.Live(), 0);
}
