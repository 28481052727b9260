// Malformed and hostile map files and pictures: every case ends in the
// documented outcome or a clean refusal, in the viewer and in the editor.
#include "emap_fixture.h"

#include "emap/emapdlg.h"
#include "emap/emapdocument.h"
#include "emap/emapeditpage.h"
#include "emap/listwidgetwithdrag.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "emap/mylistwidgetitem.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeWidget>

#include <climits>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace emaptest;

namespace {

// Adds two builders to EMapTest that assemble map-file text; the tests then write it with
// WriteMapInfo.
class EMapHostile : public EMapTest {
protected:
    // The image value is inserted raw, without XML escaping, so a case can put entity text such as
    // "&#10;" into the attribute. The default id 10001 matches the SCENE id the cases use, so that
    // scene finds its picture.
    static std::string Img(const std::string& image, const std::string& id = "10001")
    {
        return "<IMG id=\"" + id + "\" name=\"A\" image=\"" + image + "\" desc=\"\"/>";
    }
    // Both parts go in verbatim, so callers can pass empty or malformed fragments. The GlobalID is
    // fixed at 10001.
    static std::string File(const std::string& imgs, const std::string& scenes)
    {
        return "<EMAPDATA><GlobalID id=\"10001\"/><IMGINFO>" + imgs + "</IMGINFO><MAPINFO>" + scenes +
               "</MAPINFO></EMAPDATA>";
    }
};

} // namespace

// For each case, the test removes or writes the map file, then opens the viewer and the editor
// page one after the other and counts what each built. Last, it checks that the file is byte for
// byte as written.
TEST_F(EMapHostile, EveryMalformedFileOrPictureEndsInItsOutcome)
{
    ASSERT_TRUE(MapPicture("a.png"));
    // outside.png lies in the user folder, not in the maps folder. The "../" and absolute cases
    // point at it, so a real picture exists on the far side of each path.
    ASSERT_TRUE(MakePicture(user.file("outside.png"), 800, 600));
    ASSERT_TRUE(MapPicture("sub/b.png"));
    ASSERT_TRUE(MapPicture("locked.png"));
    ASSERT_TRUE(MapPicture("huge.png", 6000, 4000));
    // The file begins with the 8-byte PNG signature but continues with text, so it looks like a
    // PNG yet cannot decode. The explicit length keeps the constructor from reading past the
    // signature.
    halvex::test::WriteFile(MapsDir() + "/corrupt.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
    // Removing every permission makes the picture unreadable for any user except root.
    std::filesystem::permissions(MapsDir() + "/locked.png", std::filesystem::perms::none,
        std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
    // A root process reads the file despite its permissions, so the "unreadable picture" case
    // expects one built map and one listed picture when run as root.
    const bool root = geteuid() == 0;

    struct Case {
        const char* what;
        std::string text;     // empty with `absent`: no file
        // Separates "no file at all" from a file that exists but is empty. With true, the empty
        // text is never written.
        bool absent;
        int listed;           // maps in the viewer's list
        int built;            // maps the viewer's view holds
        int pictures;         // entries of the editor's picture list
    };
    // Its id matches the IMG id, so with a loadable picture the scene becomes a map.
    const std::string sceneA = "<SCENE id=\"10001\"/>";
    // A picture the editor refuses still leaves its SCENE listed in the viewer (listed 1, built
    // 0). "truncated" keeps 60 characters, which end three letters into the first IMG tag's name
    // attribute. "another root" and "no GlobalID" still build.
    const Case cases[] = {
        {"no file", "", true, 0, 0, 0},
        {"empty file", "", false, 0, 0, 0},
        {"truncated", File(Img("a.png"), sceneA).substr(0, 60), false, 0, 0, 0},
        {"not well-formed", "<EMAPDATA><IMGINFO></MAPINFO></EMAPDATA>", false, 0, 0, 0},
        {"another root", "<PLANS><IMGINFO>" + Img("a.png") + "</IMGINFO><MAPINFO>" + sceneA + "</MAPINFO></PLANS>",
         false, 1, 1, 1},
        {"no IMGINFO", "<EMAPDATA><GlobalID id=\"3\"/><MAPINFO>" + sceneA + "</MAPINFO></EMAPDATA>", false, 0, 0, 0},
        {"no MAPINFO", "<EMAPDATA><IMGINFO>" + Img("a.png") + "</IMGINFO></EMAPDATA>", false, 0, 0, 1},
        {"no GlobalID", "<EMAPDATA><IMGINFO>" + Img("a.png") + "</IMGINFO><MAPINFO>" + sceneA + "</MAPINFO></EMAPDATA>",
         false, 1, 1, 1},
        {"SCENE without id or picture", File(Img("a.png"), "<SCENE/><SCENE id=\"10042\"/>" + sceneA), false, 1, 1, 1},
        {"picture ../", File(Img("../outside.png"), sceneA), false, 1, 0, 0},
        {"absolute picture", File(Img(user.file("outside.png")), sceneA), false, 1, 0, 0},
        {"picture in a folder", File(Img("sub/b.png"), sceneA), false, 1, 0, 0},
        {"control character", File(Img("a&#10;.png"), sceneA), false, 1, 0, 0},
        {"missing picture", File(Img("gone.png"), sceneA), false, 1, 0, 0},
        {"corrupt picture", File(Img("corrupt.png"), sceneA), false, 1, 0, 0},
        {"unreadable picture", File(Img("locked.png"), sceneA), false, 1, root ? 1 : 0, root ? 1 : 0},
        {"6000 x 4000 picture", File(Img("huge.png"), sceneA), false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's file, so the "no file" case really starts without one.
        std::filesystem::remove(MapInfo());
        if (!c.absent)
            WriteMapInfo(c.text);
        // A snapshot taken before either window opens, compared after both have closed.
        const std::string before = c.absent ? std::string() : halvex::test::ReadFile(MapInfo());
        {
            CEMapDlg viewer;
            EXPECT_EQ(viewer.form().m_structureTree->topLevelItemCount(), c.listed);
            EXPECT_EQ(viewer.mapView()->maps().size(), c.built);
            // Shows each built map, so the display path also runs on the hostile input, not only
            // loading.
            for (int id : viewer.mapView()->maps().keys())
                viewer.mapView()->showMap(id);
        }
        {
            CEMapEditPage page;
            EXPECT_EQ(page.form().mapSourceList->count(), c.pictures);
            for (int i = 0; i < page.form().mapSourceList->count(); ++i) {
                const QIcon icon = page.form().mapSourceList->item(i)->icon();
                // value(0) returns an empty QSize when no size is available, so an item without an
                // icon fails here. Even the 6000 x 4000 picture must give a 130 x 90 icon.
                EXPECT_EQ(icon.availableSizes().value(0), QSize(130, 90));
            }
        }
        // Reading never writes.
        EXPECT_EQ(std::filesystem::exists(MapInfo()), !c.absent);
        if (!c.absent) {
            EXPECT_EQ(halvex::test::ReadFile(MapInfo()), before);
        }
    }
}

TEST_F(EMapHostile, APictureBeyondTheAllocationLimitCannotBeLoaded)
{
    ASSERT_TRUE(MapPicture("a.png"));  // 800 x 600: 1.9 MB decoded
    WriteMapInfo(File(Img("a.png"), "<SCENE id=\"10001\"/>"));
    // A 1 MB limit is below the 1.9 MB the picture needs. The scene is still listed, but no map is
    // built and the editor lists no picture.
    EMapServices().imageAllocationLimitMb = 1;
    {
        CEMapDlg viewer;
        EXPECT_EQ(viewer.form().m_structureTree->topLevelItemCount(), 1);
        EXPECT_TRUE(viewer.mapView()->maps().isEmpty());
        CEMapEditPage page;
        EXPECT_EQ(page.form().mapSourceList->count(), 0);
    }
    // A viewer built after raising the limit loads the same file, so the refusal depends only on
    // the limit in force at load time.
    EMapServices().imageAllocationLimitMb = 256;
    CEMapDlg viewer;
    EXPECT_EQ(viewer.mapView()->maps().size(), 1);
}

TEST_F(EMapHostile, OddHotPointsLoadWithoutHarm)
{
    ASSERT_TRUE(MapPicture("a.png"));
    const int32_t gate = AddDevice("Gate");
    const std::string g = std::to_string(gate);
    // The second IMG with id 10002 gives the scene a second picture entry. The seven SCENE
    // children cover a missing id, a repeated key, unparsable and overflowing coordinates, a link
    // to an absent picture, a wide device id, a negative id and an unknown element.
    WriteMapInfo(File(Img("a.png") + Img("a.png", "10002"),
                      "<SCENE id=\"10001\">"
                      "<IDEV channel=\"0\" channelType=\"1\" posx=\"5\" posy=\"5\"/>"                // no id
                      "<IDEV id=\"" + g + "\" channel=\"0\" channelType=\"1\" posx=\"10\" posy=\"10\"/>"
                      "<IDEV id=\"" + g + "\" channel=\"0\" channelType=\"1\" posx=\"20\" posy=\"20\"/>"  // same key
                      "<IIMG id=\"10009\" posx=\" 12abc\" posy=\"99999999999\"/>"                    // target gone
                      "<IDEV id=\"5000000\" channel=\"3\" channelType=\"1\" posx=\"-\" posy=\"-99999999999\"/>"
                      "<IDEV id=\"-5\" channel=\"abc\" posx=\"1\" posy=\"1\"/>"
                      "<NOTE id=\"1\"/>"
                      "</SCENE>"));
    CEMapDlg viewer;
    CMapScene* map = viewer.mapView()->maps().value(10001);
    ASSERT_NE(map, nullptr);
    // Seven children listed, six of them hot points on the map.
    EXPECT_EQ(viewer.form().m_structureTree->topLevelItem(0)->childCount(), 7);
    int labels = 0;
    // The qualified call reaches the graphics items; CMapScene's own items() returns the keyed map
    // instead.
    for (QGraphicsItem* item : map->QGraphicsScene::items())
        labels += dynamic_cast<CMapLabelItem*>(item) != nullptr;
    EXPECT_EQ(labels, 6);
    // The later of two hot points with one key owns it.
    EXPECT_EQ(map->items().value(gate * 1024 + 512)->pos(), QPointF(20, 20));
    // Read from the document, a link's key has no 512. " 12abc" reads as 12, and the overflowing
    // posy is clamped to INT_MAX.
    EXPECT_EQ(map->items().value(10009 * 1024)->pos(), QPointF(12, INT_MAX));
    // 5000000 * 1024 is 5,120,000,000, above INT_MAX (2,147,483,647).
    const int wide = emap::MakeKey(5000000, 1, 3);
    ASSERT_TRUE(map->items().contains(wide));
    // "-" reads as 0, and -99999999999 is clamped to INT_MIN.
    EXPECT_EQ(map->items().value(wide)->pos(), QPointF(0, INT_MIN));
    EXPECT_TRUE(map->items().contains(emap::MakeKey(0, 0, 0)));
    // An alarm of a device whose key leaves 32 bits finds nothing wrong.
    viewer.mapView()->on_emapAlarm(5000000, 3, 1, 1);
    EXPECT_TRUE(dynamic_cast<CMapLabelItem*>(map->items().value(wide))->isBlinking());
    // Class -1 ends every alarm of the device. No live timer left means the wide item's blinking
    // stopped too.
    viewer.mapView()->on_emapAlarm(5000000, 0, -1, 0);
    EXPECT_EQ(timers.Live(), 0);
}

TEST_F(EMapHostile, AFileThatDoesNotParseIsKeptAsideAndTheUserToldOnce)
{
    ASSERT_TRUE(MakePicture(user.file("src/hall.png"), 800, 600));
    // The file is cut off inside an attribute, so it cannot parse.
    WriteMapInfo("<EMAPDATA><IMGINFO><IMG id=\"10001\"");
    CEMapEditPage page;
    // The answer the fixture gives to the file dialog that browsing opens; the picture lies
    // outside the maps folder.
    chosenFile = Q(user.file("src/hall.png"));
    // Stands in for the modal run of the new-map dialog: it browses, names the map and confirms.
    // The dialog's result is returned as its exec value.
    dialogDriver = [](QDialog* d) {
        d->findChild<QLineEdit*>(QStringLiteral("mapName"));
        QMetaObject::invokeMethod(d, "on_browse_clicked");
        d->findChild<QLineEdit*>(QStringLiteral("mapName"))->setText(QStringLiteral("Hall"));
        QMetaObject::invokeMethod(d, "on_ok_clicked");
        return d->result();
    };
    QMetaObject::invokeMethod(&page, "on_newMapSource_clicked");
    QMetaObject::invokeMethod(&page, "on_saveBtn_clicked");
    // Only the first save that replaces an unparsable file shows a message, naming where the old
    // bytes were kept.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Tip.The unreadable map file was kept as %1").arg(Q(MapInfo() + ".unreadable")));
    EXPECT_EQ(halvex::test::ReadFile(MapInfo() + ".unreadable"), "<EMAPDATA><IMGINFO><IMG id=\"10001\"");
    // The second save finds a parsable file, so no further box appears.
    QMetaObject::invokeMethod(&page, "on_saveBtn_clicked");
    EXPECT_EQ(boxes.size(), 1u);
    CEMapDocument saved;
    // The file written over the broken one parses.
    EXPECT_EQ(saved.Load(Q(MapInfo())), CEMapDocument::Parsed);
}

TEST_F(EMapHostile, AHundredThousandHotPointsLoadInTheViewer)
{
    ASSERT_TRUE(MapPicture("a.png"));
    std::string text = "<EMAPDATA><GlobalID id=\"10001\"/><IMGINFO>" + Img("a.png") +
                       "</IMGINFO><MAPINFO><SCENE id=\"10001\">";
    // Each line runs to about 210 characters, so 21 MiB holds all 100000 without reallocating.
    text.reserve(21 << 20);
    // A 140-character note pads each hot point, so the file passes 20 MiB.
    const std::string pad(140, 'x');
    // id = 1 + i/512 and channel = i%512 make every (id, channel) pair unique. For example, i =
    // 513 gives id 2 and channel 1. So no key repeats and all 100000 hot points stay.
    for (int i = 0; i < 100000; ++i)
        text += "<IDEV id=\"" + std::to_string(1 + i / 512) + "\" channel=\"" + std::to_string(i % 512) +
                "\" channelType=\"1\" posx=\"" + std::to_string(i % 800) + "\" posy=\"" + std::to_string(i % 600) +
                "\" note=\"" + pad + "\"/>\n";
    text += "</SCENE></MAPINFO></EMAPDATA>";
    ASSERT_GT(text.size(), 20u << 20);
    WriteMapInfo(text);
    QElapsedTimer clock;
    clock.start();
    CEMapDlg viewer;
    EXPECT_EQ(viewer.mapView()->maps().value(10001)->items().size(), 100000);
    EXPECT_EQ(viewer.form().m_structureTree->topLevelItem(0)->childCount(), 100000);
    // The load time is recorded in the test report, not asserted.
    RecordProperty("load_ms", int(clock.elapsed()));
}
