/*
 * Tests CMyFilterTreeView's search line over a DeviceTree model, in which each item holds the
 * address of a TREE_NODE_INFO record. It also checks that record's layout, MyMimeData's pointer
 * payload and the right-click and double-click signals. QMyTreeWidget's right press and drags are
 * covered as well. Shown flattens the proxy model into slash-joined paths, and Devices keeps the
 * level-1 rows. The drag scenarios only run when this same test is started again as a child
 * process under xvfb-run.
 */
#include "base/treenodeinfo.h"
#include "base/mymimedata.h"
#include "base/widgets/myfiltertreeview.h"
#include "testsupport.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QDrag>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <deque>

namespace {

// Add stores each item's record address as a qlonglong under this role.
constexpr int kNodeRole = Qt::UserRole + 1;

// A small device tree: roots, devices and channels, each item holding the
// address of its node record, as the device-tree models do.
struct DeviceTree {
    QStandardItemModel model;
    // A deque never moves its elements on push_back, so the addresses stored in earlier items stay
    // valid; a vector could reallocate and leave them dangling.
    std::deque<TREE_NODE_INFO> records;

    QStandardItem* Add(QStandardItem* parent, const QString& text, int level)
    {
        // The fields are nLevel, lDevID, nIndex and nKind. Only the level is set here: 0 for a
        // root, 1 for a device, 2 for a channel.
        records.push_back(TREE_NODE_INFO{level, 0, 0, 0});
        auto* item = new QStandardItem(text);
        // The pointer goes through quintptr into a qlonglong, so QVariant can hold it.
        item->setData(QVariant::fromValue<qlonglong>(reinterpret_cast<quintptr>(&records.back())), kNodeRole);
        parent->appendRow(item);
        return item;
    }

    DeviceTree()
    {
        QStandardItem* encoders = Add(model.invisibleRootItem(), "Encode Device", 0);
        // "Hall.Cam" and "HallxCam" differ only at the point, and "Lobby(2)" holds parentheses.
        // The search cases below rely on both.
        for (const char* name : {"Hall.Cam", "HallxCam", "Gate", "Lobby(2)"}) {
            QStandardItem* device = Add(encoders, name, 1);
            Add(device, "Channel1", 2);
            Add(device, "Channel2", 2);
        }
        QStandardItem* decoders = Add(model.invisibleRootItem(), "Decode Device", 0);
        Add(decoders, "Wall", 1);
        // An item without a node record is filtered by its name.
        model.invisibleRootItem()->appendRow(new QStandardItem("Loose"));
    }
};

// Names of the rows the view shows, depth first, children after "/".
QStringList Shown(const QAbstractItemModel* m, const QModelIndex& parent = {})
{
    QStringList out;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        out << i.data().toString();
        // For the root "Encode Device", the child list starts "Hall.Cam", "Hall.Cam/Channel1", ….
        // The prefix turns these into "Encode Device/Hall.Cam", "Encode Device/Hall.Cam/Channel1".
        for (const QString& child : Shown(m, i))
            out << i.data().toString() + "/" + child;
    }
    return out;
}

QStringList Devices(const QAbstractItemModel* m)
{
    QStringList out;
    for (const QString& s : Shown(m)) {
        // Exactly one slash marks a row under a root, that is, a device; "Loose" has no slash and
        // is never counted.
        if (s.count('/') == 1)
            out << s.section('/', 1);
    }
    return out;
}

struct ViewWindow {
    DeviceTree tree;
    // Members are destroyed in reverse order, so the view goes before the model it shows.
    CMyFilterTreeView view;

    ViewWindow()
    {
        // Afterwards model() returns the view's proxy (asserted below), so every index the tests
        // use is a proxy index.
        view.setModel(&tree.model);
        view.resize(300, 400);
    }
};

} // namespace

TEST(FilterTreeNodeRecord, FourThirtyTwoBitFieldsInOrder)
{
    // The record is 16 bytes of four 4-byte fields, at offsets 0, 4, 8 and 12.
    static_assert(sizeof(TREE_NODE_INFO) == 16);
    static_assert(offsetof(TREE_NODE_INFO, nLevel) == 0);
    static_assert(offsetof(TREE_NODE_INFO, lDevID) == 4);
    static_assert(offsetof(TREE_NODE_INFO, nIndex) == 8);
    static_assert(offsetof(TREE_NODE_INFO, nKind) == 12);
    SUCCEED();
}

TEST(MyMimeData, CarriesAPointerUnderItsOwnFormat)
{
    MyMimeData data;
    EXPECT_EQ(data.itemData(), nullptr);
    // The own format is reported even before any pointer is set; "text/plain" only appears after
    // setText.
    EXPECT_TRUE(data.hasFormat("mydata"));
    EXPECT_FALSE(data.hasFormat("text/plain"));
    data.setText("sssss");
    EXPECT_TRUE(data.hasFormat("text/plain"));
    int target = 0;
    data.setItemData(&target);
    EXPECT_EQ(data.itemData(), &target);
}

TEST(MyFilterTreeView, SearchFiltersDevicesByName)
{
    ViewWindow w;
    ASSERT_TRUE(wt::Show(w.view));
    ASSERT_EQ(w.view.model(), w.view.proxy());
    ASSERT_EQ(w.view.searchLine()->parentWidget(), w.view.header());
    const QStringList all = Devices(w.view.model());
    EXPECT_EQ(all, (QStringList{"Hall.Cam", "HallxCam", "Gate", "Lobby(2)", "Wall"}));

    struct Case {
        QString typed;
        QStringList devices;
    };
    const QList<Case> cases = {
        {"hall", {"Hall.Cam", "HallxCam"}},   // any case
        {"LL.C", {"Hall.Cam"}},               // a point only matches a point
        {"cam", {"Hall.Cam", "HallxCam"}},    // anywhere in the name
        {"^g", {"Gate"}},                     // other pattern characters keep their meaning
        {"lobby(", {"Lobby(2)"}},             // not a pattern: plain text
        {"(2", {"Lobby(2)"}},
        {"zzz", {}},
        {"", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case starts from an empty line, so the filters never combine.
        w.view.searchLine()->clear();
        QTest::keyClicks(w.view.searchLine(), c.typed);
        EXPECT_EQ(Devices(w.view.model()), c.devices);
        // Roots stay whatever matches; the top level is unfolded.
        const QStringList shown = Shown(w.view.model());
        EXPECT_TRUE(shown.contains("Encode Device"));
        EXPECT_TRUE(shown.contains("Decode Device"));
        // "Loose" has no record, so only the empty filter keeps it.
        EXPECT_EQ(shown.contains("Loose"), c.typed.isEmpty());
        EXPECT_TRUE(w.view.isExpanded(w.view.model()->index(0, 0)));
        EXPECT_TRUE(w.view.isExpanded(w.view.model()->index(1, 0)));
        for (const QString& device : c.devices) {
            // "Wall" has no channels to look for.
            if (device != "Wall")
                EXPECT_TRUE(shown.contains("Encode Device/" + device + "/Channel2")) << device.toStdString();
        }
    }
    // The last case left the line empty, so "gate" is the whole filter; Hall.Cam and its channels
    // drop out.
    QTest::keyClicks(w.view.searchLine(), "gate");
    EXPECT_FALSE(Shown(w.view.model()).contains("Encode Device/Hall.Cam/Channel1"));
}

TEST(MyFilterTreeView, RightClickReportsThePreviousNodeAndDoubleClickCanBeInert)
{
    ViewWindow w;
    ASSERT_TRUE(wt::Show(w.view));
    w.view.expandAll();
    const QAbstractItemModel* m = w.view.model();
    const QModelIndex root = m->index(0, 0);
    const QModelIndex hall = m->index(0, 0, root);
    const QModelIndex gate = m->index(2, 0, root);
    QWidget* viewport = w.view.viewport();
    QSignalSpy right(&w.view, &CMyFilterTreeView::rightClicked);

    // With no current index, a right-click emits nothing.
    wt::Click(viewport, w.view.visualRect(gate).center(), Qt::RightButton);  // nothing current yet
    EXPECT_EQ(right.count(), 0);
    w.view.setCurrentIndex(hall);
    wt::Click(viewport, w.view.visualRect(gate).center(), Qt::RightButton);
    ASSERT_EQ(right.count(), 1);
    // The signal carries the index that was current before the click (hall), not the clicked gate.
    EXPECT_EQ(right.at(0).at(0).toModelIndex(), hall);

    QSignalSpy doubled(&w.view, &QAbstractItemView::doubleClicked);
    w.view.setExpandOnDoubleClick(false);
    w.view.setCurrentIndex(hall);
    ASSERT_TRUE(w.view.isExpanded(hall));
    wt::DoubleClick(viewport, w.view.visualRect(hall).center());
    // With expanding on double-click turned off, the row stays open, but doubleClicked is still
    // emitted for it.
    EXPECT_TRUE(w.view.isExpanded(hall));
    ASSERT_GE(doubled.count(), 1);
    EXPECT_EQ(doubled.last().at(0).toModelIndex(), hall);

    // The default handling folds, as the positive control.
    w.view.setExpandOnDoubleClick(true);
    wt::DoubleClick(viewport, w.view.visualRect(hall).center());
    EXPECT_FALSE(w.view.isExpanded(hall));
}

TEST(QMyTreeWidget, RightPressReportsTheCurrentItem)
{
    QMyTreeWidget tree;
    auto* a = new QTreeWidgetItem(&tree, QStringList{"a"});
    new QTreeWidgetItem(&tree, QStringList{"b"});
    tree.resize(200, 200);
    ASSERT_TRUE(wt::Show(tree));
    EXPECT_TRUE(tree.acceptDrops());
    QSignalSpy spy(&tree, &QMyTreeWidget::RclickDeviceTree);
    tree.setCurrentItem(a);
    wt::Click(tree.viewport(), tree.visualItemRect(a).center(), Qt::RightButton);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the current item and column 0.
    EXPECT_EQ(spy.at(0).at(0).value<QTreeWidgetItem*>(), a);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 0);
    tree.setCurrentItem(nullptr);
    // With no current item, beginItemDrag starts nothing and returns IgnoreAction.
    EXPECT_EQ(tree.beginItemDrag(), Qt::IgnoreAction);  // nothing to drag
}

namespace {

// Real drags need a display server with drag and drop; the offscreen
// platform ends every drag at once. The scenarios run in a child of this
// test under Xvfb.
constexpr const char* kChildVar = "HALVEX_WIDGETS_XCB_CHILD";

struct DragRig {
    QMyTreeWidget a, b;
    QWidget plain;  // a source that is not a tree
    QTreeWidgetItem* cam = nullptr;

    DragRig()
    {
        a.setGeometry(10, 10, 200, 200);
        b.setGeometry(300, 10, 200, 200);
        plain.setGeometry(10, 300, 100, 100);
        cam = new QTreeWidgetItem(&a, QStringList{"cam"});
        // This value is what the drag's MyMimeData later returns as itemData.
        cam->setData(0, Qt::WhatsThisRole, QVariant::fromValue<qlonglong>(0x1234));
        QPixmap red(40, 40);
        red.fill(Qt::red);
        // The icon is 40x40, but the drag pixmap is expected to be 25x25.
        cam->setIcon(0, QIcon(red));
        new QTreeWidgetItem(&b, QStringList{"other"});
    }

    bool Show()
    {
        return wt::Show(a) && wt::Show(b) && wt::Show(plain);
    }
};

// While a drag runs: moves the mouse into `target` and releases there; a
// watchdog cancels the drag should it still run after a few seconds.
void DropLater(QWidget* target, QPoint at)
{
    // The drag blocks the caller, so the drop has to come from a timer. It fires 50 ms later,
    // inside the drag's loop, and moves 5 pixels short of the point first so the target sees
    // motion before the release.
    QTimer::singleShot(50, target, [target, at] {
        wt::Move(target, at - QPoint(5, 0));
        wt::Move(target, at);
        wt::Release(target, at);
    });
}

void RunDragScenarios()
{
    DragRig rig;
    ASSERT_TRUE(rig.Show());
    const QPoint inB = rig.b.viewport()->rect().center();
    const QPoint inA = rig.a.viewport()->rect().center() + QPoint(0, 40);
    QTimer watchdog;
    watchdog.setInterval(3000);
    // Every 3 seconds an Escape goes to tree a's window, which ends a drag that never received its
    // drop.
    QObject::connect(&watchdog, &QTimer::timeout, [&] { QTest::keyClick(rig.a.windowHandle(), Qt::Key_Escape); });
    watchdog.start();

    // Started by a real press and a move past the start distance.
    const QPoint start = rig.a.visualItemRect(rig.cam).center();
    MyMimeData* payload = nullptr;
    QString text;
    void* pointer = nullptr;
    QSize pixmap;
    // Fires inside the drag started by the move below. It finds the QDrag owned by tree a and
    // records the payload, text, pointer and pixmap while they exist.
    QTimer::singleShot(20, &rig.a, [&] {
        if (auto* drag = rig.a.findChild<QDrag*>()) {
            payload = qobject_cast<MyMimeData*>(drag->mimeData());
            if (payload) {
                text = payload->text();
                pointer = payload->itemData();
            }
            pixmap = drag->pixmap().size();
        }
    });
    // Queued before the press, because the move below starts the drag and the checks after it
    // assume the drag has already ended.
    DropLater(rig.b.viewport(), inB);
    wt::Press(rig.a.viewport(), start);
    // Moving past the start distance is what turns the press into a drag.
    wt::Move(rig.a.viewport(), start + QPoint(QApplication::startDragDistance() + 2, 0));
    EXPECT_NE(payload, nullptr);
    EXPECT_EQ(text, "sssss");
    EXPECT_EQ(pointer, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(pixmap, QSize(25, 25));
    EXPECT_EQ(rig.a.topLevelItemCount(), 1);  // accepting moves nothing
    EXPECT_EQ(rig.b.topLevelItemCount(), 1);

    // How each drag ends: onto the other tree a move, onto itself refused.
    rig.a.setCurrentItem(rig.cam);
    DropLater(rig.b.viewport(), inB);
    // Dropped on the other tree, the drag reports a move; dropped on its own tree (line below), it
    // is refused.
    EXPECT_EQ(rig.a.beginItemDrag(), Qt::MoveAction);
    DropLater(rig.a.viewport(), inA);
    EXPECT_EQ(rig.a.beginItemDrag(), Qt::IgnoreAction);

    // From a widget that is not a tree: refused, whatever it carries.
    auto* drag = new QDrag(&rig.plain);
    auto* foreign = new MyMimeData;
    foreign->setItemData(reinterpret_cast<void*>(0xdead));
    drag->setMimeData(foreign);
    DropLater(rig.b.viewport(), inB);
    // A QDrag owned by a plain widget is refused by tree b even though it carries a MyMimeData
    // pointer.
    EXPECT_EQ(drag->exec(Qt::MoveAction), Qt::IgnoreAction);
    EXPECT_EQ(rig.b.topLevelItemCount(), 1);
}

} // namespace

TEST(QMyTreeWidget, DragsBetweenTreesUnderADisplayServer)
{
    if (std::getenv(kChildVar)) {
        // In the child process, run the scenarios directly and skip spawning another child.
        RunDragScenarios();
        return;
    }
    // On CI a missing xvfb-run fails the test; elsewhere it only skips it.
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    if (!halvex::test::HasProgram("xvfb-run")) {
        if (ci)
            FAIL() << "xvfb-run is missing";
        GTEST_SKIP() << "xvfb-run is missing";
    }
    // The child gets the leak-sanitizer suppression file from the source tree.
    const std::string leaks = "LSAN_OPTIONS=suppressions=" + halvex::test::SourceDir()
        + "/scripts/lsan.supp";
    // Reruns this same binary, filtered to this one test, under an automatic Xvfb display. The xcb
    // platform and the child variable are set, and the run is limited to 60 seconds.
    const auto result = halvex::test::RunCommand(
        {"xvfb-run", "-a", "env", "QT_QPA_PLATFORM=xcb", std::string(kChildVar) + "=1", leaks,
         std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=QMyTreeWidget.DragsBetweenTreesUnderADisplayServer"},
        {}, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A zero exit is not enough on its own: a skipped run, or a filter that matches nothing, does
    // not print one passed test.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}
