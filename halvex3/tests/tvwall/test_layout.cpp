// The TV-wall layout: drawing, moving, resizing and removing monitors on the
// 20-pixel grid, decoders dropped from the option panel's tree, and
// TVWall.xml read from hand-written files and written back.
#include "tvwall_fixture.h"

#include "business/tvwall.h"
#include "business/tvwallformresizer.h"
#include "business/tvwallgridpanel.h"
#include "business/tvwallgridpanelitem.h"
#include "business/tvwalllabel.h"
#include "business/tvwalloption.h"
#include "business/tvwallsizehandle.h"

#include <QDataStream>
#include <QIODevice>
#include <QImage>
#include <QKeyEvent>
#include <QMap>
#include <QVariant>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>

#include <tinyxml2.h>

#include <filesystem>
#include <set>
#include <tuple>

namespace {

using namespace tvtest;

// Fixture for every test here: each one gets a newly built, shown wall, and the tests draw on it
// straight away, so a new wall accepts edits without any call to changeEditMode(true).
class TvWallLayout : public TvWallTest {
protected:
    void SetUp() override
    {
        // Base setup first, then the login, and only then the wall is built, so the wall is
        // constructed on a logged-in session.
        TvWallTest::SetUp();
        Login();
        Make();
    }
    void Make()
    {
        // Make can be called again after wall.reset() to rebuild the view, as the reload and
        // per-case tests do.
        wall = std::make_unique<CTVWall>();
        wall->resize(900, 700);
        wall->show();
        // Runs the pending show and layout events so the panel has its real geometry before
        // synthetic mouse events are sent to it.
        QCoreApplication::processEvents();
    }
    CGridPanel* Panel() const { return wall->panel(); }
    std::vector<CGridPanelItem*> Items() const
    {
        // The monitors are the keys of the panel's items map; copying them into a vector lets a
        // caller loop over the result while removing items from the panel.
        const auto keys = Panel()->items().keys();
        return std::vector<CGridPanelItem*>(keys.begin(), keys.end());
    }
    // Draws from the centre of cell (c0, r0) to the centre of cell (c1, r1).
    CGridPanelItem* Draw(int c0, int r0, int c1, int r1)
    {
        // A drawing counts as made only if the item count grew; otherwise nullptr is returned,
        // whatever the panel did with the mouse.
        const size_t before = Items().size();
        // Cell centres sit 10 pixels inside the 20-pixel grid, e.g. cell (1, 1) is pressed at (30,
        // 30) and cell (4, 4) released at (90, 90).
        Press(Panel(), {c0 * 20 + 10, r0 * 20 + 10});
        Move(Panel(), {c1 * 20 + 10, r1 * 20 + 10});
        Release(Panel(), {c1 * 20 + 10, r1 * 20 + 10});
        // The new monitor is taken to be the last key of the items map.
        return Items().size() > before ? Panel()->items().lastKey() : nullptr;
    }
    // Drags the monitor with the mouse by `by` (panel pixels).
    static void DragItem(CGridPanelItem* item, QPoint by)
    {
        // The same item-local offset is used for press, move and release, so the pointer travels
        // exactly `by` relative to where the item started.
        const QPoint at(30, 5);
        Press(item, at);
        Move(item, at + by);
        Release(item, at + by);
    }
    static void Key(QWidget* w, int key)
    {
        // sendEvent delivers synchronously to w itself, so no keyboard focus is needed for the key
        // to reach it.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }
    std::set<std::tuple<int, int, int, int, uint32_t>> Monitors() const
    {
        // A set of (x, y, width, height, device id) from the panel's registered rectangles, so two
        // layouts compare equal regardless of item order.
        std::set<std::tuple<int, int, int, int, uint32_t>> out;
        for (CGridPanelItem* item : Items()) {
            const QRect r = Panel()->registeredRect(item);
            out.insert({r.x(), r.y(), r.width(), r.height(), item->deviceId()});
        }
        return out;
    }

    // Held by unique_ptr so a test can destroy the wall and build a fresh one with Make.
    std::unique_ptr<CTVWall> wall;
};

TEST_F(TvWallLayout, DrawingNeedsFourByFourCells)
{
    EXPECT_EQ(Draw(1, 1, 1, 1), nullptr);  // a press and release in one cell
    EXPECT_EQ(Draw(1, 1, 3, 5), nullptr);  // 3 x 5 cells
    EXPECT_EQ(Draw(6, 6, 2, 2), nullptr);  // drawn up and to the left
    CGridPanelItem* item = Draw(1, 1, 4, 4);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->geometry(), QRect(20, 20, 61, 61));
    EXPECT_EQ(item->title(), Text("Monitor"));
    EXPECT_EQ(item->deviceId(), 0u);
    EXPECT_FALSE(item->divButton()->isEnabled());
    // Out of edit mode nothing is drawn.
    wall->changeEditMode(false);
    // The item count stays at one, proving the view-mode drag created nothing.
    EXPECT_EQ(Draw(10, 10, 15, 15), nullptr);
    EXPECT_EQ(Items().size(), 1u);
}

// Rectangles include both border lines: (0, 0, 61, 61) covers columns 0 to 60, so a neighbour
// starting at 60 shares only that line.
TEST_F(TvWallLayout, MonitorsShareABorderLineButNoArea)
{
    CGridPanelItem* a = Panel()->addItem(QRect(0, 0, 61, 61), false);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(Panel()->addItem(QRect(60, 0, 61, 61), false), nullptr);   // one shared column
    EXPECT_NE(Panel()->addItem(QRect(0, 60, 61, 61), false), nullptr);   // one shared row
    // Columns 59 to 119 and rows 100 to 160 overlap the monitor at (0, 60), which covers columns 0
    // to 60 and rows 60 to 120, in a two-by-twenty area, so it is refused.
    EXPECT_EQ(Panel()->addItem(QRect(59, 100, 61, 61), false), nullptr);  // area of the one below
    // Columns 119 to 179 against 60 to 120 share columns 119 and 120, two lines, which counts as
    // area and is refused.
    EXPECT_EQ(Panel()->addItem(QRect(119, 0, 61, 61), false), nullptr);  // two columns
    EXPECT_EQ(Items().size(), 3u);
}

TEST_F(TvWallLayout, MovesSnapToTheGridAndAvoidOthers)
{
    CGridPanelItem* item = Panel()->addItem(QRect(100, 100, 61, 61), false);
    ASSERT_NE(item, nullptr);
    // Cases run in sequence on one item, each drag starting where the previous one landed.
    struct Case {
        QPoint by;
        QPoint lands;
    } cases[] = {
        {{15, 0}, {100, 100}},    // less than a cell: stays
        {{20, 0}, {120, 100}},    // the next grid line
        {{-135, 0}, {-15 / 20 * 20, 100}},  // -15 truncates to 0
        {{-25, 0}, {-20, 100}},   // from 0 to -25: -20
        {{145, 39}, {120, 120}},
    };
    // Targets snap by truncating toward zero to a multiple of 20: 100+15=115 gives 100,
    // 120-135=-15 gives 0, 0-25=-25 gives -20, and (-20+145, 100+39)=(125, 139) gives (120, 120).
    for (const Case& c : cases) {
        DragItem(item, c.by);
        EXPECT_EQ(item->pos(), c.lands) << c.by.x() << "," << c.by.y();
        EXPECT_EQ(Panel()->registeredRect(item).topLeft(), c.lands);
    }
    // Onto another monitor: stays where it was.
    ASSERT_NE(Panel()->addItem(QRect(200, 120, 61, 61), false), nullptr);
    // From 120, a move of 60 would cover columns 180 to 240, overlapping the monitor at 200, so
    // the item stays put.
    DragItem(item, {60, 0});
    EXPECT_EQ(item->pos(), QPoint(120, 120));
    // At 140 the item covers columns 140 to 200 and shares only column 200 with the neighbour,
    // which is allowed.
    DragItem(item, {20, 0});  // shares the border column only
    EXPECT_EQ(item->pos(), QPoint(140, 120));
    // Out of edit mode a drag moves nothing.
    wall->changeEditMode(false);
    DragItem(item, {-100, 0});
    EXPECT_EQ(item->pos(), QPoint(140, 120));
}

TEST_F(TvWallLayout, ResizesSnapDownToTheGridUnlessTheyOverlap)
{
    CGridPanelItem* item = Panel()->addItem(QRect(100, 100, 61, 61), false);
    ASSERT_NE(item, nullptr);
    // Ensures the widget may really be 75 wide during the drag; a larger minimum would make the
    // live width check meaningless.
    ASSERT_LE(item->minimumSizeHint().width(), 75);
    // The handle named right is pressed at (5, 5) and moved to (19, 5), adding 14 pixels to the
    // width.
    SizeHandleRect* right = item->handles().at(3);
    Press(right, {5, 5});
    Move(right, {19, 5});  // 61 + 14 = 75 wide
    EXPECT_EQ(item->width(), 75);
    Release(right, {19, 5});
    // On release both sides snap down to the grid, not just the dragged one: width 75 becomes 60
    // and the untouched height 61 also becomes 60.
    EXPECT_EQ(item->geometry(), QRect(100, 100, 60, 60));
    EXPECT_EQ(Panel()->registeredRect(item), QRect(100, 100, 60, 60));

    // Growing into a neighbour: back to the registered rectangle.
    ASSERT_NE(Panel()->addItem(QRect(180, 100, 61, 61), false), nullptr);
    SizeHandleRect* corner = item->handles().at(4);
    Press(corner, {5, 5});
    // Dragging the corner by 65 would make the item reach past x=180, into the neighbour, so the
    // release restores the registered 60 by 60 rectangle.
    Move(corner, {70, 5});
    Release(corner, {70, 5});
    EXPECT_EQ(item->geometry(), QRect(100, 100, 60, 60));
}

TEST_F(TvWallLayout, CloseButtonInEditModeAndDeleteKeyInBoth)
{
    CGridPanelItem* a = Panel()->addItem(QRect(0, 0, 81, 81), false);
    CGridPanelItem* b = Panel()->addItem(QRect(100, 0, 81, 81), false);
    CGridPanelItem* c = Panel()->addItem(QRect(200, 0, 81, 81), false);
    ASSERT_TRUE(a && b && c);
    // Decoder 5 is bound to monitor a so the test can check that closing a also drops the binding.
    Online(5, 1);
    wall->onDecoderSeted(5, 0, a);
    ASSERT_TRUE(wall->isDecoderBound(5));

    wall->changeEditMode(false);
    // In view mode a release on the close button is ignored, while the Delete key on a cell still
    // removes monitor b.
    Release(a->closeButton(), {5, 5});
    Settle();
    EXPECT_EQ(Items().size(), 3u);  // view mode: the close button does nothing
    Key(b->cell(0), Qt::Key_Delete);  // a cell's focus, view mode
    Settle();
    EXPECT_EQ(Items().size(), 2u);

    wall->changeEditMode(true);
    // In edit mode both routes work: Delete on c and the close button on a leave no monitors.
    Key(c, Qt::Key_Delete);
    Release(a->closeButton(), {5, 5});
    Settle();
    EXPECT_TRUE(Items().empty());
    // Removing the bound monitor takes its decoder entry with it.
    EXPECT_FALSE(wall->isDecoderBound(5));
}

// The panel is grabbed at 200 by 160 so grid lines can be sampled by counting white pixels along
// single columns and rows.
TEST_F(TvWallLayout, GridIsWhiteAndDottedEveryTwentyPixels)
{
    wall->resizer()->resize(200, 160);
    QCoreApplication::processEvents();
    const QImage image = Panel()->grab().toImage();
    // Returns the number of white pixels in the chosen column or row together with that line's
    // length.
    const auto whiteIn = [&](bool column, int at) {
        int n = 0;
        const int length = column ? image.height() : image.width();
        for (int i = 0; i < length; ++i)
            n += QColor(column ? image.pixel(at, i) : image.pixel(i, at)) == QColor(Qt::white);
        return std::pair<int, int>(n, length);
    };
    // Columns on grid lines must be partly but not wholly white, which is what tells a dotted line
    // from a solid one.
    for (int x : {20, 40, 100}) {
        const auto [white, length] = whiteIn(true, x);
        EXPECT_GT(white, length / 5) << x;
        EXPECT_LT(white, length * 4 / 5) << x;  // dotted, not solid
    }
    // Off-grid columns may be white only where horizontal grid lines cross them; at one row every
    // 20 pixels that is about height/10 with slack, plus one.
    for (int x : {10, 31, 59})
        EXPECT_LE(whiteIn(true, x).first, image.height() / 10 + 1) << x;  // only where rows cross
    EXPECT_GT(whiteIn(false, 60).first, image.width() / 5);
    // A pixel inside a cell shows the panel's background colour rather than white.
    EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(174, 177, 185));
}

TEST_F(TvWallLayout, DecoderDraggedFromTheOptionTreeAsksBeforeMovingIt)
{
    CTVWallOption option;
    option.show();
    QCoreApplication::processEvents();
    QTreeView* tree = option.deviceTree();
    // Drags must come from the option's decoder model; the drop code is handed the tree view as
    // the drag source.
    ASSERT_EQ(tree->model(), option.decoderModel());
    CGridPanelItem* a = Panel()->addItem(QRect(0, 0, 121, 101), false);
    CGridPanelItem* b = Panel()->addItem(QRect(200, 0, 121, 101), false);
    ASSERT_TRUE(a && b);
    Online(5, 4);

    auto wallA = DragRows(tree, {5});
    ASSERT_TRUE(wallA);
    EXPECT_TRUE(a->acceptsDrag(wallA.get(), tree));
    // A null source view counts as foreign, so even valid row data is refused.
    EXPECT_FALSE(a->acceptsDrag(wallA.get(), nullptr));  // not from one of our views
    ASSERT_TRUE(a->handleDrop(wallA.get(), tree));
    EXPECT_EQ(a->title(), "Wall A");
    EXPECT_EQ(a->deviceId(), 5u);
    EXPECT_EQ(a->screenNum(), 4);  // the decoder's division
    EXPECT_TRUE(a->divButton()->isChecked());
    // The first drop of an unbound decoder moves nothing, so no question is asked.
    EXPECT_TRUE(questions.isEmpty());

    // Onto another monitor: the question; Cancel changes nothing.
    answer = false;
    // Decoder 5 already drives monitor a, so a drop on b asks; with answer false the drop fails
    // and both monitors keep their devices.
    EXPECT_FALSE(b->handleDrop(wallA.get(), tree));
    EXPECT_EQ(questions, QStringList{"TVWall.This device has been occupied by other window!"});
    EXPECT_EQ(a->deviceId(), 5u);
    EXPECT_EQ(b->deviceId(), 0u);
    // OK moves it; the old monitor shows no device.
    answer = true;
    // Confirming moves the binding: b takes decoder 5, a reverts to the no-device title, and the
    // decoders map points 5 at b.
    EXPECT_TRUE(b->handleDrop(wallA.get(), tree));
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(b->deviceId(), 5u);
    EXPECT_EQ(a->deviceId(), 0u);
    EXPECT_EQ(a->title(), "TVWall.No Device");
    EXPECT_EQ(wall->decoders().value(5), b);
    // On the monitor it already drives: asked too, keeps its title.
    EXPECT_TRUE(b->handleDrop(wallA.get(), tree));
    EXPECT_EQ(questions.size(), 3);
    EXPECT_EQ(b->title(), "Wall A");
    EXPECT_EQ(wall->decoders().size(), 1);

    // Encoder channels (tour mode's tree) are refused by a monitor.
    option.on_m_MonitorPlanModeBtn_clicked();
    auto channel = DragRows(tree, {1}, 0);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(a->acceptsDrag(channel.get(), tree));
    EXPECT_FALSE(a->handleDrop(channel.get(), tree));
    EXPECT_EQ(a->deviceId(), 0u);
    // A forged row value is no record of the tree: refused, never read.
    QMimeData forged;
    // Built in Qt's item-model drag format, a stream of row, column and a role map, carrying a
    // value in UserRole+1 that matches no record of the tree.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        QMap<int, QVariant> roles;
        roles.insert(Qt::UserRole + 1, QVariant::fromValue<qlonglong>(0x1234));
        out << 0 << 0 << roles;
    }
    forged.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), bytes);
    EXPECT_FALSE(a->acceptsDrag(&forged, tree));
    EXPECT_FALSE(a->handleDrop(&forged, tree));
}

TEST_F(TvWallLayout, DivisionToggleAndViewModeFocus)
{
    CGridPanelItem* item = Panel()->addItem(QRect(0, 0, 121, 101), false);
    ASSERT_NE(item, nullptr);
    Online(5, 1);
    wall->onDecoderSeted(5, 0, item);
    item->setDevice(5);
    wall->changeScreenNum(5);
    // changeScreenNum reads decoder 5's reported division, one picture here, so the button is
    // enabled but unchecked.
    EXPECT_TRUE(item->divButton()->isEnabled());
    EXPECT_FALSE(item->divButton()->isChecked());
    QSignalSpy changed(wall.get(), &CTVWall::screenNumChanged);
    // One click toggles to four pictures and emits screenNumChanged once with the decoder id 5 and
    // the new count 4; the fourth cell becomes visible.
    item->divButton()->click();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<uint32_t>(), 5u);
    EXPECT_EQ(changed.at(0).at(1).toInt(), 4);
    EXPECT_EQ(item->screenNum(), 4);
    EXPECT_TRUE(item->cell(3)->isVisibleTo(item));
    // A decoder not logged in reports no division: one picture, disabled.
    CDataManage::GetInstance()->SetDeviceState(5, 0);
    wall->changeScreenNum(5);
    EXPECT_EQ(item->screenNum(), 1);
    EXPECT_FALSE(item->divButton()->isEnabled());

    // View mode: a press on a cell names the decoder and the cell.
    QSignalSpy focused(wall.get(), &CTVWall::channelFocused);
    Press(item->cell(0), {5, 5});
    // A cell press emits channelFocused only in view mode; in edit mode the count stays zero.
    EXPECT_EQ(focused.count(), 0);  // edit mode
    wall->changeEditMode(false);
    Press(item->cell(0), {5, 5});
    ASSERT_EQ(focused.count(), 1);
    EXPECT_EQ(focused.at(0).at(0).toInt(), 5);
    EXPECT_EQ(focused.at(0).at(1).toInt(), 0);
    wall->setShowMessage(QStringLiteral("10.0.0.1:2"), 5, 0);
    EXPECT_EQ(item->cell(0)->text(), "10.0.0.1:2");
    // Cell 9 does not exist on this monitor; the test only requires the call to return.
    wall->setShowMessage(QStringLiteral("x"), 5, 9);  // no such cell
}

// ---- TVWall.xml -------------------------------------------------------------

const char* const kFixture =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<TVWALL WIDTH=\"1000\" HEIGHT=\" 700\">\n"
    "  <MONITOR INDEX=\"7\" LEFT=\"-20\" TOP=\"0\" WIDTH=\"121\" HEIGHT=\"101\" SCRN=\"1\" DEVID=\"5\"/>\n"
    "  <!-- any later sibling counts, whatever its name -->\n"
    "  <SCREEN LEFT=\"100\" TOP=\"0\" WIDTH=\"61\" HEIGHT=\"61\" DEVID=\"0\"/>\n"
    "  <MONITOR INDEX=\"2\" LEFT=\"300\" TOP=\"200\" WIDTH=\"81\" HEIGHT=\"81\" SCRN=\"4\" DEVID=\"6\"/>\n"
    "</TVWALL>\n";

// Decoder 6 is online with four pictures; decoder 5 was never brought online, so it reports one
// picture.
TEST_F(TvWallLayout, HandWrittenFileIsReadAndWrittenBack)
{
    Online(6, 4);
    // The published map is preset to {9} so the test can see that a successful load replaces it
    // with exactly the loaded decoders.
    CDataManage::GetInstance()->SetTvWallDecoders({{9, 0}});
    WriteFile(WallFile(), kFixture);
    wall->loadFromXML(QString::fromStdString(WallFile()));
    // HEIGHT is written as " 700" with a leading space, and is still read as 700.
    EXPECT_EQ(wall->resizer()->size(), QSize(1000, 700));
    using M = std::tuple<int, int, int, int, uint32_t>;
    // The SCREEN element is loaded like a MONITOR, the negative LEFT is kept, and device 0 gives a
    // monitor with no binding.
    EXPECT_EQ(Monitors(), (std::set<M>{{-20, 0, 121, 101, 5}, {100, 0, 61, 61, 0}, {300, 200, 81, 81, 6}}));
    EXPECT_EQ(wall->decoders().keys(), (QList<uint32_t>{5, 6}));
    // SCRN is not read: decoder 6 shows its current division, 5 (not
    // logged in) one picture.
    EXPECT_EQ(wall->decoders().value(6)->screenNum(), 4);
    EXPECT_EQ(wall->decoders().value(5)->screenNum(), 1);
    const auto published = CDataManage::GetInstance()->GetTvWallDecoders();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published.count(5) && published.count(6));

    // A folder name in CJK: paths travel as UTF-8.
    std::filesystem::create_directories(tmp.file("\u7535\u89c6\u5899"));
    const std::string out = tmp.file("\u7535\u89c6\u5899/written.xml");
    ASSERT_TRUE(wall->savetoXML(QString::fromStdString(out)));
    // The permissions must be exactly owner read and write, with no group or other bits.
    EXPECT_EQ(std::filesystem::status(out).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (NeedTool("xmllint")) {
        const auto lint = halvex::test::RunCommand({"xmllint", "--noout", out});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        // Also validates the output against the RELAX NG schema named by TVWALL_RNG.
        const auto schema = halvex::test::RunCommand({"xmllint", "--noout", "--relaxng", TVWALL_RNG, out});
        EXPECT_EQ(schema.exitCode, 0) << schema.output;
    }
    if (NeedTool("python3")) {
        // Declaration without standalone, attribute order, values as a set.
        const char* check =
            "import sys, xml.dom.minidom as m\n"
            "t = open(sys.argv[1], encoding='utf-8').read()\n"
            "assert t.startswith('<?xml version=\"1.0\" encoding=\"UTF-8\"?>'), t[:60]\n"
            "assert 'standalone' not in t\n"
            "d = m.parseString(t.encode('utf-8'))\n"
            "r = d.documentElement\n"
            "assert r.tagName == 'TVWALL' and list(r.attributes.keys()) == ['WIDTH', 'HEIGHT']\n"
            "assert (r.getAttribute('WIDTH'), r.getAttribute('HEIGHT')) == ('1000', '700')\n"
            "ms = r.getElementsByTagName('MONITOR')\n"
            "order = ['INDEX', 'LEFT', 'TOP', 'WIDTH', 'HEIGHT', 'SCRN', 'DEVID']\n"
            "assert all(list(x.attributes.keys()) == order for x in ms)\n"
            "assert sorted(int(x.getAttribute('INDEX')) for x in ms) == [0, 1, 2]\n"
            "got = sorted(tuple(x.getAttribute(k) for k in order[1:]) for x in ms)\n"
            "want = sorted([('-20','0','121','101','1','5'), ('100','0','61','61','1','0'), "
            "('300','200','81','81','4','6')])\n"
            "assert got == want, got\n";
        WriteFile(tmp.file("check.py"), check);
        const auto r = halvex::test::RunCommand({"python3", tmp.file("check.py"), out});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    // Read back by a new view: the same monitors.
    auto before = Monitors();
    wall.reset();
    Make();
    wall->loadFromXML(QString::fromStdString(out));
    EXPECT_EQ(Monitors(), before);
}

TEST_F(TvWallLayout, MalformedAndHostileFilesFailCleanly)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string good = "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"5\"/>";
    // A size of (0, 0) means the size is not checked; 800 by 600 is what the wall keeps when the
    // root is not accepted.
    struct Case {
        const char* what;
        std::string text;
        int result;         // of readXml; 1: the document does not parse
        QSize size;
        size_t monitors;
        QList<uint32_t> bound;
    } cases[] = {
        {"truncated", head + "<TVWALL WIDTH=\"900\" HEIGHT=\"700\"><MONITOR LEFT=\"0\" TO", 1, {800, 600}, 0, {}},
        {"wrong root", head + "<WALL WIDTH=\"900\" HEIGHT=\"700\"/>", -1, {800, 600}, 0, {}},
        {"no HEIGHT", head + "<TVWALL WIDTH=\"900\">" + good + "</TVWALL>", -401, {800, 600}, 0, {}},
        {"no DEVID stops the reading",
         head + "<TVWALL WIDTH=\"900\" HEIGHT=\"700\">" + good +
             "<MONITOR LEFT=\"100\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\"/>"
             "<MONITOR LEFT=\"200\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"6\"/></TVWALL>",
         -401, {900, 700}, 1, {5}},
        {"overlap skipped",
         head + "<TVWALL WIDTH=\"900\" HEIGHT=\"700\">" + good +
             "<MONITOR LEFT=\"40\" TOP=\"40\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"6\"/>"
             "<MONITOR LEFT=\"80\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"6\"/></TVWALL>",
         0, {900, 700}, 2, {5, 6}},
        {"unknown, negative and huge DEVID bind nothing; a known one binds",
         head + "<TVWALL WIDTH=\"900\" HEIGHT=\"700\">"
                "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"99\"/>"
                "<MONITOR LEFT=\"100\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"-1\"/>"
                "<MONITOR LEFT=\"200\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"1099511627776\"/>"
                "<MONITOR LEFT=\"300\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" DEVID=\"1\"/></TVWALL>",
         0, {900, 700}, 4, {1}},
        {"no area, text and overflowing numbers",
         head + "<TVWALL WIDTH=\"abc\" HEIGHT=\"99999999999\">"
                "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"-81\" HEIGHT=\"81\" DEVID=\"5\"/>"
                "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"x\" HEIGHT=\"81\" DEVID=\"5\"/></TVWALL>",
         0, {0, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        // Every case starts on a fresh wall so no monitors or bindings carry over.
        wall.reset();
        Make();
        tinyxml2::XMLDocument doc;
        // The explicit length makes tinyxml2 parse exactly the case text; a result of 1 means the
        // text must fail here and readXml is never called.
        const bool parsed = doc.Parse(c.text.c_str(), c.text.size()) == tinyxml2::XML_SUCCESS;
        EXPECT_EQ(parsed, c.result != 1) << c.what;
        if (parsed) {
            EXPECT_EQ(wall->readXml(doc), c.result) << c.what;
        }
        EXPECT_EQ(Items().size(), c.monitors) << c.what;
        EXPECT_EQ(wall->decoders().keys(), c.bound) << c.what;
        if (c.size != QSize(0, 0)) {
            EXPECT_EQ(wall->resizer()->size(), c.size) << c.what;
        }
        // Any monitor whose device did not bind must show the no-device title.
        for (CGridPanelItem* item : Items()) {
            if (!c.bound.contains(item->deviceId())) {
                EXPECT_EQ(item->title(), "TVWall.No Device") << c.what;
            }
        }
    }
    // A missing or unreadable file leaves the published map alone.
    CDataManage::GetInstance()->SetTvWallDecoders({{9, 0}});
    // Neither a missing file nor an unparsable one touches the preset map, which keeps its single
    // entry.
    wall->loadFromXML(QString::fromStdString(tmp.file("none.xml")));
    WriteFile(tmp.file("bad.xml"), "<TVWALL WIDTH=");
    wall->loadFromXML(QString::fromStdString(tmp.file("bad.xml")));
    EXPECT_EQ(CDataManage::GetInstance()->GetTvWallDecoders().size(), 1u);
    // Writing where no file can go fails and says so; what is there stays.
    std::filesystem::create_directories(tmp.file("taken.xml/inside"));
    EXPECT_FALSE(wall->savetoXML(QString::fromStdString(tmp.file("taken.xml"))));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("taken.xml/inside")));
    // The save does not create missing parent folders, so this path fails too.
    EXPECT_FALSE(wall->savetoXML(QString::fromStdString(tmp.file("missing/dir/TVWall.xml"))));
}

TEST_F(TvWallLayout, RemovedMonitorOfAnUnknownDecoderLeavesNoEntry)
{
    // Unknown at load, then the device appears: the monitor still binds
    // nothing, and removing it leaves nothing that points at it.
    WriteFile(WallFile(), "<TVWALL WIDTH=\"900\" HEIGHT=\"700\"><MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"81\" "
                          "HEIGHT=\"81\" DEVID=\"5\"/><MONITOR LEFT=\"100\" TOP=\"0\" WIDTH=\"81\" HEIGHT=\"81\" "
                          "DEVID=\"42\"/></TVWALL>");
    wall->loadFromXML(QString::fromStdString(WallFile()));
    ASSERT_EQ(Items().size(), 2u);
    // Items() returns a copy, so each monitor can be removed while looping.
    for (CGridPanelItem* item : Items())
        Panel()->removeItem(item);
    Settle();
    EXPECT_TRUE(wall->decoders().isEmpty());
    // Publishing after the removals yields an empty map, since nothing still points at the removed
    // monitors.
    wall->saveDecoderSetting();
    EXPECT_TRUE(CDataManage::GetInstance()->GetTvWallDecoders().empty());
    // A drop on a fresh monitor works on the cleaned map.
    CGridPanelItem* item = Panel()->addItem(QRect(0, 0, 81, 81), false);
    // Binding decoder 5 to a new monitor after the cleanup records exactly that monitor.
    wall->onDecoderSeted(5, 0, item);
    EXPECT_EQ(wall->decoders().value(5), item);
}

} // namespace
