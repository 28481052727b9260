// The editor page driven offscreen: adding pictures through the source
// dialog, opening maps, dropping hot points, following links, the picture
// menu, Clear, Recover, the leave-page question and saving (checked with
// python3's ElementTree and xmllint, schema included).
#include "emap_fixture.h"

#include "data/devicetreemodel.h"
#include "emap/editmapsources.h"
#include "emap/emapdlg.h"
#include "emap/emapdocument.h"
#include "emap/emapeditpage.h"
#include "emap/emapentry.h"
#include "emap/listwidgetwithdrag.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "emap/mylistwidgetitem.h"
#include "base/mymimedata.h"
#include "base/language.h"
#include "base/widgets/myfiltertreeview.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

using namespace emaptest;
using tinyxml2::XMLElement;

namespace {

// The element table of map.info as a schema: element and attribute order
// as the program writes them.
const char* const kSchema = R"(<grammar xmlns="http://relaxng.org/ns/structure/1.0"
         datatypeLibrary="http://www.w3.org/2001/XMLSchema-datatypes">
  <start>
    <element name="EMAPDATA">
      <element name="GlobalID"><attribute name="id"><data type="int"/></attribute></element>
      <element name="IMGINFO">
        <zeroOrMore><element name="IMG">
          <attribute name="id"><data type="int"/></attribute>
          <attribute name="name"/><attribute name="image"/><attribute name="desc"/>
        </element></zeroOrMore>
      </element>
      <element name="MAPINFO">
        <zeroOrMore><element name="SCENE">
          <attribute name="id"><data type="int"/></attribute>
          <zeroOrMore><choice>
            <element name="IDEV">
              <attribute name="id"><data type="unsignedInt"/></attribute>
              <attribute name="channel"><data type="unsignedInt"/></attribute>
              <attribute name="channelType"><choice><value>0</value><value>1</value></choice></attribute>
              <attribute name="posx"><data type="int"/></attribute>
              <attribute name="posy"><data type="int"/></attribute>
            </element>
            <element name="IIMG">
              <attribute name="id"><data type="int"/></attribute>
              <attribute name="posx"><data type="int"/></attribute>
              <attribute name="posy"><data type="int"/></attribute>
              <optional><attribute name="name"/></optional>
            </element>
          </choice></zeroOrMore>
        </element></zeroOrMore>
      </element>
    </element>
  </start>
</grammar>)";

// Prints the file's tree: element, attributes in file order, one per line.
const char* const kDump = R"(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
print('DECL' if data.lstrip().startswith(b'<?xml') else 'NODECL')
def walk(e, depth):
    print('  ' * depth + e.tag + ''.join(' %s=%s' % kv for kv in e.attrib.items()))
    for c in e:
        walk(c, depth + 1)
walk(ET.fromstring(data), 0)
)";

// Extends the common fixture with a device named Gate and four source pictures. Two of them share
// the file name hall.png, in different folders and colours, so name clashes show up in the copies
// and thumbnails.
class EMapEditor : public EMapTest {
protected:
    void SetUp() override
    {
        EMapTest::SetUp();
        // The device id is kept because the saved IDEV elements must carry it.
        gate = AddDevice("Gate");
        ASSERT_TRUE(MakePicture(user.file("src/hall.png"), 800, 600, "gray"));
        ASSERT_TRUE(MakePicture(user.file("other/hall.png"), 800, 600, "red"));
        ASSERT_TRUE(MakePicture(user.file("src/yard.png"), 400, 300, "blue"));
        ASSERT_TRUE(MakePicture(user.file("src/roof.png"), 200, 100, "green"));
    }

    // The page is sized and shown, and the test waits until it is exposed, so grabs, item rects
    // and mouse clicks have real geometry.
    std::unique_ptr<CEMapEditPage> Page()
    {
        auto page = std::make_unique<CEMapEditPage>();
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }

    // Runs the picture source dialog as a user would fill it.
    void WillChoose(const std::string& path, const QString& name, const QString& desc = {})
    {
        // The browse button receives this path from the replaced file chooser. dialogDriver then
        // fills in the form as a user would, presses OK and returns the dialog's result.
        chosenFile = Q(path);
        dialogDriver = [name, desc](QDialog* d) {
            auto* dlg = static_cast<CEditMapSources*>(d);
            dlg->form().browse->click();
            dlg->form().mapName->setText(name);
            dlg->form().description->setPlainText(desc);
            dlg->form().ok->click();
            return dlg->result();
        };
    }

    void Add(CEMapEditPage* page, const std::string& path, const QString& name, const QString& desc = {})
    {
        WillChoose(path, name, desc);
        // Clicking New opens the source dialog, which the driver set just above fills in.
        page->form().newMapSource->click();
    }

    static CListWidgetWithDrag* List(CEMapEditPage* p) { return p->form().mapSourceList; }
    static CMyListWidgetItem* Entry(CEMapEditPage* p, int row)
    {
        // List rows are CMyListWidgetItem entries, which carry the IMG element of their picture.
        return dynamic_cast<CMyListWidgetItem*>(List(p)->item(row));
    }
    // Emits itemActivated directly, the signal an activated row gives, so the page opens that
    // picture as the current map.
    static void Open(CEMapEditPage* p, int row) { emit List(p)->itemActivated(List(p)->item(row)); }

    std::string Dump()
    {
        // Without python3 the check fails instead of passing silently; the empty result then
        // mismatches any expected dump.
        if (!HavePython()) {
            ADD_FAILURE() << "python3 is needed";
            return {};
        }
        // The output is DECL or NODECL, then one line per element with two spaces per depth and
        // attributes as unquoted name=value pairs, e.g. "  GlobalID id=10001".
        return Python(kDump, {MapInfo()});
    }

    void ExpectValid()
    {
        if (!halvex::test::HasProgram("xmllint")) {
            ADD_FAILURE() << "xmllint is needed";
            return;
        }
        // The schema fixes element order and attribute sets: IDEV channelType is only 0 or 1, the
        // IIMG name is optional and all ids are numeric. xmllint exits with 0 only when the file
        // matches.
        halvex::test::WriteFile(user.file("map.rng"), kSchema);
        const auto r = halvex::test::RunCommand({"xmllint", "--noout", "--relaxng", user.file("map.rng"), MapInfo()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    // Right press on a list entry, as the user opens its menu.
    void RightClick(CEMapEditPage* p, int row)
    {
        QListWidget* list = List(p);
        // visualItemRect gives the row's rectangle in viewport coordinates, so the click lands on
        // the item itself.
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualItemRect(list->item(row)).center());
    }

    int32_t gate = 0;
};

} // namespace

TEST_F(EMapEditor, APictureIsCopiedListedAndSavedAsTheFirstId)
{
    auto page = Page();
    // Before the first add there is an empty list and no maps folder.
    EXPECT_EQ(List(page.get())->count(), 0);
    EXPECT_FALSE(std::filesystem::exists(MapsDir()));
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"), QStringLiteral("Ground floor"));
    // Adding copies the picture into the maps folder at once, but map.info is only written on
    // save.
    EXPECT_TRUE(std::filesystem::exists(MapsDir() + "/hall.png"));
    ASSERT_EQ(List(page.get())->count(), 1);
    CMyListWidgetItem* hall = Entry(page.get(), 0);
    EXPECT_EQ(hall->text(), QStringLiteral("Hall"));
    EXPECT_EQ(hall->toolTip(), QStringLiteral("Ground floor"));
    // The thumbnail is 130x90, and the entry is 20 pixels taller than its icon.
    EXPECT_EQ(hall->icon().availableSizes().value(0), QSize(130, 90));
    EXPECT_EQ(hall->sizeHint(), QSize(130, 110));
    EXPECT_TRUE(page->isChanged());
    EXPECT_FALSE(std::filesystem::exists(MapInfo()));

    page->form().saveBtn->click();
    EXPECT_FALSE(page->isChanged());
    // The skeleton's GlobalID 10000 becomes 10001 and the picture takes that id. Attributes come
    // out as id, name, image, desc, and no declaration is written when none was loaded.
    EXPECT_EQ(Dump(), "NODECL\nEMAPDATA\n  GlobalID id=10001\n  IMGINFO\n"
                      "    IMG id=10001 name=Hall image=hall.png desc=Ground floor\n  MAPINFO\n");
    ExpectValid();

    // Opening it as a map and saving adds SCENE with its id only.
    Open(page.get(), 0);
    EXPECT_EQ(page->form().m_leMapName->text(), QStringLiteral("Hall"));
    ASSERT_NE(page->mapView()->currentScene(), nullptr);
    // Opening a map alone is no change, yet the save that follows still writes its SCENE.
    EXPECT_FALSE(page->isChanged());
    page->form().saveBtn->click();
    // The scene carries only its id, which equals the picture's id.
    EXPECT_NE(Dump().find("  MAPINFO\n    SCENE id=10001\n"), std::string::npos);
    ExpectValid();
}

TEST_F(EMapEditor, TheSourceDialogWarnsCopiesUnderAFreeNameAndReportsAFailedCopy)
{
    auto page = Page();
    // Empty path, empty name, a source gone: warned, the dialog stays open.
    chosenFile.clear();
    dialogDriver = [](QDialog* d) {
        auto* dlg = static_cast<CEditMapSources*>(d);
        dlg->form().browse->click();
        dlg->form().mapName->setText(QStringLiteral("X"));
        dlg->form().ok->click();
        EXPECT_FALSE(dlg->form().filepath->isEnabled());
        return dlg->result();
    };
    // Three failed attempts give one warning each: no path, no name, and a source that does not
    // exist, so the copy fails.
    page->form().newMapSource->click();
    Add(page.get(), user.file("src/hall.png"), QString());
    Add(page.get(), user.file("src/nothing.png"), QStringLiteral("Nothing"));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Tip.The path of picture is empty!"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("Tip.The name of picture is empty!"));
    EXPECT_EQ(boxes[2].text, QStringLiteral("Tip.Copy the picture failed!"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("System.Prompt"));
    // None of the failed attempts adds an entry or marks the page changed.
    EXPECT_EQ(List(page.get())->count(), 0);
    EXPECT_FALSE(page->isChanged());

    // Two pictures of one file name: each keeps its own file and picture.
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"));
    // The second hall.png must not overwrite the first copy, so it is stored as hall_1.png.
    Add(page.get(), user.file("other/hall.png"), QStringLiteral("Hall red"));
    ASSERT_EQ(List(page.get())->count(), 2);
    EXPECT_STREQ(Entry(page.get(), 1)->element()->Attribute("image"), "hall_1.png");
    // Sampling the middle of each 130x90 thumbnail shows entry 1 red and entry 0 still grey, so
    // each thumbnail comes from its own copy.
    const QImage grey = Entry(page.get(), 0)->icon().pixmap(130, 90).toImage();
    const QImage red = Entry(page.get(), 1)->icon().pixmap(130, 90).toImage();
    EXPECT_LT(red.pixelColor(60, 40).green(), 40);
    EXPECT_GT(red.pixelColor(60, 40).red(), 200);
    EXPECT_GT(grey.pixelColor(60, 40).green(), 100);
}

TEST_F(EMapEditor, IdsAreNeverReusedAndTheMenuRemovesOncePerClick)
{
    auto page = Page();
    // Ids follow the order of adding: One is 10001, Two 10002, Three 10003.
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("One"));
    Add(page.get(), user.file("src/yard.png"), QStringLiteral("Two"));
    Add(page.get(), user.file("src/roof.png"), QStringLiteral("Three"));
    Open(page.get(), 1);
    // Only the opened map is loaded into the view, keyed by its picture id.
    ASSERT_EQ(page->mapView()->maps().keys(), (QList<int>{10002}));
    page->form().saveBtn->click();
    // Several recovers keep one menu per right click.
    Open(page.get(), 0);
    // Recover runs twice in a row; the right click below must still open exactly one menu, not one
    // per recover.
    page->form().backBtn->click();
    page->form().backBtn->click();
    menus = 0;
    // With chooseFirstAction the fixture picks the menu's first action, which removes the selected
    // entry, Two.
    List(page.get())->setCurrentRow(1);
    RightClick(page.get(), 1);
    EXPECT_EQ(menus, 1);
    ASSERT_EQ(List(page.get())->count(), 2);
    EXPECT_EQ(Entry(page.get(), 1)->text(), QStringLiteral("Three"));
    // Its map went with it.
    EXPECT_FALSE(page->mapView()->maps().contains(10002));
    // The new picture gets 10004, not the freed 10002, because GlobalID only grows; the saved
    // GlobalID reads 10004.
    Add(page.get(), user.file("src/yard.png"), QStringLiteral("Four"));
    page->form().saveBtn->click();
    if (!halvex::test::HasProgram("xmllint"))
        HALVEX_PEER_MISSING("xmllint");
    const auto r = halvex::test::RunCommand({"xmllint", "--xpath", "string(/EMAPDATA/GlobalID/@id)", MapInfo()});
    EXPECT_EQ(r.output, "10004\n");
    // The removed picture's SCENE is gone from the saved file as well.
    EXPECT_EQ(Dump().find("SCENE id=10002"), std::string::npos);
    ExpectValid();
}

TEST_F(EMapEditor, DraggedDevicesAndPicturesBecomeHotPointsThatAreSaved)
{
    auto page = Page();
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"));
    Add(page.get(), user.file("src/yard.png"), QStringLiteral("Yard"));
    Open(page.get(), 0);
    // The page is saved first, so the changed flag checked below can come only from the drops.
    page->form().saveBtn->click();
    ASSERT_FALSE(page->isChanged());
    CMyFilterTreeView* tree = page->form().m_deviceTreeView;
    CMapView* view = page->mapView();
    auto* model = qobject_cast<CMyDeviceListModeModel*>(tree->proxy()->sourceModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Mode(), ListMode(15));
    // Past AddDevice's default four channels (rows 0 to 3), row 4 + 1 is the second alarm input.
    // It is saved as channel 1 with channelType 0, while the camera row 0 gives channel 0 with
    // channelType 1.
    QStandardItem* device = model->EncoderRoot()->child(0);
    // Rows are taken from the source model and mapped through the filter proxy, because mimeData
    // works on the view's own indexes.
    const auto row = [&](int r) { return tree->proxy()->mapFromSource(device->child(r)->index()); };
    std::unique_ptr<QMimeData> camera(tree->model()->mimeData({row(0)}));
    std::unique_ptr<QMimeData> input(tree->model()->mimeData({row(4 + 1)}));
    // Drops use the view position of scene point (100, 60). The expected posy values 100 and 140
    // show that the 40-pixel steps land unscaled in the scene.
    const QPoint at = view->mapFromScene(QPointF(100, 60));
    ASSERT_TRUE(view->handleDrop(camera.get(), tree, at));
    ASSERT_TRUE(view->handleDrop(input.get(), tree, at + QPoint(0, 40)));
    MyMimeData link;
    link.setItemData(static_cast<QListWidgetItem*>(Entry(page.get(), 1)));
    // A list entry dropped on the map becomes an IIMG link to that picture, saved with its name.
    ASSERT_TRUE(view->handleDrop(&link, List(page.get()), at + QPoint(0, 80)));
    MyMimeData self;
    self.setItemData(static_cast<QListWidgetItem*>(Entry(page.get(), 0)));
    // Dropping the open map's own picture onto it is refused. The result is not asserted, but the
    // dump below has no IIMG for 10001.
    view->handleDrop(&self, List(page.get()), at);
    EXPECT_TRUE(page->isChanged());
    page->form().saveBtn->click();
    const std::string g = std::to_string(gate);
    EXPECT_NE(Dump().find("    SCENE id=10001\n      IDEV id=" + g + " channel=0 channelType=1 posx=100 posy=60\n"
                          "      IDEV id=" + g + " channel=1 channelType=0 posx=100 posy=100\n"
                          "      IIMG id=10002 posx=100 posy=140 name=Yard\n"),
              std::string::npos)
        << Dump();
    ExpectValid();
}

TEST_F(EMapEditor, ControlClickFollowsLinksAndOffersToRemoveABrokenOne)
{
    // The pictures go straight into the maps folder and map.info is written by hand, so the page
    // loads them when it is created. 10009 is linked but has no IMG.
    ASSERT_TRUE(MapPicture("a.png"));
    ASSERT_TRUE(MapPicture("b.png", 400, 300));
    // A -> B, B -> A and A -> A: a cycle written by hand.
    WriteMapInfo("<EMAPDATA><GlobalID id=\"10003\"/><IMGINFO>"
                 "<IMG id=\"10001\" name=\"A\" image=\"a.png\" desc=\"\"/>"
                 "<IMG id=\"10002\" name=\"B\" image=\"b.png\" desc=\"\"/>"
                 "<IMG id=\"10003\" name=\"\" image=\"a.png\" desc=\"\"/>"
                 "</IMGINFO><MAPINFO>"
                 "<SCENE id=\"10001\"><IIMG id=\"10002\" posx=\"100\" posy=\"100\" name=\"B\"/>"
                 "<IIMG id=\"10001\" posx=\"300\" posy=\"100\" name=\"A\"/>"
                 "<IIMG id=\"10003\" posx=\"500\" posy=\"100\"/>"
                 "<IIMG id=\"10009\" posx=\"100\" posy=\"300\"/></SCENE>"
                 "<SCENE id=\"10002\"><IIMG id=\"10001\" posx=\"50\" posy=\"50\" name=\"A\"/></SCENE>"
                 "</MAPINFO></EMAPDATA>");
    auto page = Page();
    // All three IMG entries are listed, the unnamed 10003 included.
    ASSERT_EQ(List(page.get())->count(), 3);
    CMapView* view = page->mapView();
    Open(page.get(), 0);
    const auto linkOf = [&](int target) {
        // Scene items are found by key; a link's key is its target id times 1024, the MakeKey
        // value with the other parts zero.
        return dynamic_cast<CMapLabelItem*>(view->currentScene()->items().value(target * 1024));
    };
    const auto follow = [&](CMapLabelItem* item) {
        // Emits the view's click signal and lets pending events run before the scene is checked.
        emit view->itemClicked(static_cast<void*>(item));
        QApplication::processEvents();
    };
    // Without Control nothing happens.
    follow(linkOf(10002));
    EXPECT_EQ(view->currentScene()->id(), 10001);
    // Following a link needs Control held; the key press on the page sets the state that
    // isControlHeld reports.
    QTest::keyPress(page.get(), Qt::Key_Control);
    ASSERT_TRUE(page->isControlHeld());
    follow(linkOf(10002));
    EXPECT_EQ(view->currentScene()->id(), 10002);
    EXPECT_EQ(page->form().m_leMapName->text(), QStringLiteral("B"));
    follow(linkOf(10001));
    EXPECT_EQ(view->currentScene()->id(), 10001);
    follow(linkOf(10001));  // the self-link: one map per click, no loop
    EXPECT_EQ(view->currentScene()->id(), 10001);
    follow(linkOf(10003));  // a picture without name (of the same file)
    EXPECT_EQ(view->currentScene()->id(), 10003);
    // The unnamed picture still opens, but the name field shows the failure text instead of a
    // name.
    EXPECT_EQ(page->form().m_leMapName->text(), QStringLiteral("Emap.Get map's name failed!"));
    // Goes back to A without a click, so the broken link can be tried.
    view->showMap(10001);

    // A link whose picture is gone: Cancel keeps it, OK removes it.
    answers = {false};
    // The box for a missing target offers Cancel; the answer false keeps the link and leaves the
    // page unchanged.
    follow(linkOf(10009));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Tip.Map source error!"));
    EXPECT_TRUE(boxes[0].withCancel);
    ASSERT_NE(linkOf(10009), nullptr);
    EXPECT_FALSE(page->isChanged());
    // answers is used up, so this box gets the default true. The link is removed, which marks the
    // page changed.
    follow(linkOf(10009));
    EXPECT_EQ(linkOf(10009), nullptr);
    EXPECT_TRUE(page->isChanged());
    QTest::keyRelease(page.get(), Qt::Key_Control);
    EXPECT_FALSE(page->isControlHeld());
    // Once Control is released, no timer started through the timer source is left running.
    EXPECT_EQ(timers.Live(), 0);
}

TEST_F(EMapEditor, ClearRecoverAndTheLeavePageQuestion)
{
    auto page = Page();
    // Recover without a map shown does nothing.
    page->form().backBtn->click();
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"));
    Open(page.get(), 0);
    page->form().saveBtn->click();
    CMapView* view = page->mapView();
    // A map cannot take a link to itself, so the drop of its own element is refused.
    EXPECT_FALSE(view->dropElement(Entry(page.get(), 0)->element(), 1, 1));
    // A hot point, saved; then Clear and Recover bring it back.
    Add(page.get(), user.file("src/yard.png"), QStringLiteral("Yard"));
    ASSERT_TRUE(view->dropElement(Entry(page.get(), 1)->element(), 10, 10));
    page->form().saveBtn->click();
    // Clear empties the scene and marks a change. Recover reloads the saved file, bringing back
    // the one hot point and clearing the flag, while the list keeps both entries.
    page->form().clearBtn->click();
    EXPECT_TRUE(view->currentScene()->items().isEmpty());
    EXPECT_TRUE(page->isChanged());
    page->form().backBtn->click();
    EXPECT_FALSE(page->isChanged());
    ASSERT_NE(page->mapView()->currentScene(), nullptr);
    EXPECT_EQ(page->mapView()->currentScene()->id(), 10001);
    EXPECT_EQ(page->mapView()->currentScene()->items().size(), 1);
    EXPECT_EQ(List(page.get())->count(), 2);

    // Leaving: Cancel keeps the change unsaved and asks again only after
    // the next change; OK saves.
    page->form().clearBtn->click();
    answers = {false};
    // The answer false is Cancel: nothing is saved, and the cleared scene stays unsaved.
    page->onShowWaringMesaage();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Tip.The map setting has changed,do you want to save now?"));
    EXPECT_TRUE(boxes[0].withCancel);
    // There has been no further change, so the question is not asked a second time.
    page->onShowWaringMesaage();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(Dump().find("IIMG"), std::string::npos);
    // Adding a picture is a new change, so the question comes again. Its default answer true saves
    // both the cleared scene and the new picture.
    Add(page.get(), user.file("src/roof.png"), QStringLiteral("Roof"));
    page->onShowWaringMesaage();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Dump().find("IIMG"), std::string::npos);
    EXPECT_NE(Dump().find("Roof"), std::string::npos);
}

TEST_F(EMapEditor, AFailedSaveWarnsKeepsTheFlagAndLogsNothing)
{
    CEMapDlg viewer;
    // The viewer is registered so the successful save below can be seen reaching it; it is
    // unregistered at the end.
    CEMapDlg::SetMainViewer(&viewer);
    auto page = Page();
    QSignalSpy updated(page.get(), &CEMapEditPage::sig_updateMap);
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"));
    Open(page.get(), 0);
    // The maps folder replaced by a plain file: nothing can be written.
    std::filesystem::remove_all(MapsDir());
    // A plain file where the maps folder should be makes every write fail.
    halvex::test::WriteFile(MapsDir(), "not a folder");
    page->form().saveBtn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Tip.Save emap configure failed!"));
    EXPECT_TRUE(page->isChanged());
    // A failed save emits no update, posts no record and leaves the viewer's tree empty.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(viewer.form().m_structureTree->topLevelItemCount(), 0);

    // Restored, a save posts exactly one operation record and the viewer
    // reloads and lists the map.
    std::filesystem::remove(MapsDir());
    ASSERT_TRUE(MapPicture("hall.png"));
    page->form().saveBtn->click();
    EXPECT_FALSE(page->isChanged());
    EXPECT_EQ(updated.count(), 1);
    ASSERT_EQ(posted.size(), 1u);
    const CMD_MSG& m = posted[0];
    EXPECT_EQ(m.nCmdCode, 5);
    EXPECT_EQ(m.nMsgKind, 2);
    EXPECT_EQ(m.nPayload[1], 10);
    // The time field must equal this fixed moment in seconds since the epoch, taken as an int32_t.
    EXPECT_EQ(m.nPayload[7], int32_t(QDateTime(QDate(2026, 12, 14), QTime(8, 30, 15)).toSecsSinceEpoch()));
    EXPECT_STREQ(m.szText1, "Tip.Edit emap configure!");
    // OR-ing the fields checks in one step that each of them, and the first byte of szText2, is
    // zero.
    EXPECT_EQ(m.nPayload[0] | m.nPayload[2] | m.nPayload[6] | m.nPayload[8] | m.nParkId | m.szText2[0], 0);
    ASSERT_EQ(viewer.form().m_structureTree->topLevelItemCount(), 1);
    EXPECT_EQ(viewer.form().m_structureTree->topLevelItem(0)->text(0), QStringLiteral("Hall"));
    CEMapDlg::SetMainViewer(nullptr);
}

TEST_F(EMapEditor, TheOperationTextIsCutAtACharacterBoundary)
{
    std::filesystem::create_directories(user.file("Language"));
    // One byte, then characters of three bytes: byte 255 falls inside one.
    std::string text = "a";
    for (int i = 0; i < 100; ++i)
        text += "\xe7\xbc\x96";
    halvex::test::WriteFile(user.file("Language/Test.ini"),
                            "[Info]\nLanguage=Test\n[String]\nTip.Edit emap configure!=" + text + "\n");
    halvex::test::WriteFile(user.file("Config.ini"), "[Basic]\nLanguage=Test\n");
    // Loads the test language, so the record's text is this long string rather than the key.
    CInitLanguage::GetInstance()->Init(Q(user.file("bin")));
    ASSERT_TRUE(CInitLanguage::GetInstance()->LoadLanguage(Q(user.file("Config.ini"))));
    auto page = Page();
    Add(page.get(), user.file("src/hall.png"), QStringLiteral("Hall"));
    page->form().saveBtn->click();
    ASSERT_EQ(posted.size(), 1u);
    // The 85th three-byte character spans bytes 254 to 256, across byte 255, so the text ends
    // after the 84th: 1 + 84 * 3 = 253 bytes.
    const std::string cut(posted[0].szText1);
    EXPECT_EQ(cut.size(), 253u);
    EXPECT_EQ(cut, text.substr(0, 253));
    // Decoding and re-encoding gives back the same bytes only if the cut left valid UTF-8.
    EXPECT_TRUE(QString::fromUtf8(cut.c_str()).toUtf8().toStdString() == cut);
}

TEST_F(EMapEditor, TheFactoryMakesTheEditorPage)
{
    // With a null parent the page is owned by the unique_ptr; the cast checks that the factory's
    // QWidget is the editor page.
    std::unique_ptr<QWidget> page(CreateEMapEditPage(nullptr));
    EXPECT_NE(qobject_cast<CEMapEditPage*>(page.get()), nullptr);
}
