#include "base/widgets/myctrltable.h"
#include "base/widgets/rollingsubtitles.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QList<int> Adjusted(QList<int> sizes)
{
    sizes.first() -= 3;
    sizes.last() -= 3;
    return sizes;
}

struct TableWindow {
    QWidget top;
    CMyCtrlTable* table = nullptr;
    QList<QList<int>> emitted;  // what the table handed to its rows

    explicit TableWindow(const QStringList& columns)
    {
        auto* layout = new QVBoxLayout(&top);
        table = new CMyCtrlTable;
        layout->addWidget(table);
        table->addColumns(columns);
        QObject::connect(table, &CMyCtrlTable::splitterMoved, table,
                         [this](QList<int>& sizes) { emitted.append(sizes); }, Qt::DirectConnection);
        top.resize(400, 300);
    }
};

void DragHandle(QSplitterHandle* handle, int dx)
{
    const QPoint start(handle->width() / 2, handle->height() / 2);
    wt::Press(handle, start);
    for (int step = 1; step <= 4; ++step)
        wt::Move(handle, start + QPoint(dx * step / 4, 0));
    wt::Release(handle, start + QPoint(dx, 0));
}

// The row's line is a few pixels narrower than the widths it is given (its
// own border), so the splitter shares that out: compare within 2 pixels,
// less than the 3-pixel inset being checked.
void ExpectNear(const QList<int>& actual, const QList<int>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 2) << "column " << i;
}

} // namespace

TEST(MyCtrlTable, RowsFollowTheHeaderColumnsInsetByThreePixels)
{
    TableWindow w({"Name", "Address", "Port"});
    ASSERT_TRUE(wt::Show(w.top));
    const QList<int> header = w.table->header()->sizes();
    ASSERT_EQ(header.size(), 3);
    ASSERT_FALSE(w.emitted.isEmpty());  // shown: the header and the table both announce
    for (const QList<int>& sizes : w.emitted)
        EXPECT_EQ(sizes, Adjusted(header));

    auto* row = new CMyTableItem;
    w.table->addItem(row);
    QApplication::processEvents();
    ASSERT_EQ(row->cells().size(), 3);
    ExpectNear(row->lineSplitter()->sizes(), Adjusted(header));

    // A dragged header divider reaches the row, inset again.
    w.emitted.clear();
    DragHandle(w.table->header()->handle(1), 30);
    const QList<int> moved = w.table->header()->sizes();
    EXPECT_NE(moved, header);
    ASSERT_FALSE(w.emitted.isEmpty());
    EXPECT_EQ(w.emitted.last(), Adjusted(moved));
    ExpectNear(row->lineSplitter()->sizes(), Adjusted(moved));
}

TEST(MyCtrlTable, OneColumnIsPassedUnchangedAndNeverAnnounced)
{
    TableWindow w({"Name"});
    ASSERT_TRUE(wt::Show(w.top));
    w.top.resize(500, 300);
    QApplication::processEvents();
    auto* row = new CMyTableItem;
    w.table->addItem(row);
    EXPECT_TRUE(w.emitted.isEmpty());
    EXPECT_EQ(row->cells().size(), 1);

    // A row added before any column has no cells; its texts go to the title only.
    CMyCtrlTable bare;
    auto* empty = new CMyTableItem;
    bare.addItem(empty);
    EXPECT_TRUE(empty->cells().isEmpty());
    empty->setTexts({"only"});
    EXPECT_EQ(empty->titleLabel()->text(), "only");
}

TEST(MyTableItem, OnlyTheDividerBeforeTheLastCellMoves)
{
    for (int cells : {2, 3, 4}) {
        SCOPED_TRACE(cells);
        QWidget top;
        auto* layout = new QVBoxLayout(&top);
        auto* row = new CMyTableItem;
        layout->addWidget(row);
        row->setHeaderCount(cells);
        top.resize(400, 60);
        ASSERT_TRUE(wt::Show(top));
        QSplitter* line = row->lineSplitter();
        for (int h = 1; h < cells; ++h) {
            const QList<int> before = line->sizes();
            DragHandle(line->handle(h), -25);
            if (h == cells - 1)
                EXPECT_NE(line->sizes(), before) << "handle " << h;
            else
                EXPECT_EQ(line->sizes(), before) << "handle " << h;
        }
        // Setting the count again replaces the cells.
        row->setHeaderCount(1);
        EXPECT_EQ(row->cells().size(), 1);
        EXPECT_EQ(line->count(), 1);
    }
}

TEST(MyTableItem, CellsUnfoldTitleFoldsAndTextsFillBoth)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* row = new CMyTableItem;
    layout->addWidget(row);
    row->setHeaderCount(3);
    top.resize(400, 200);
    ASSERT_TRUE(wt::Show(top));
    EXPECT_TRUE(row->body()->isHidden());

    row->setTexts({"cam", "hall"});
    EXPECT_EQ(row->cells().at(0)->text(), "cam");
    EXPECT_EQ(row->cells().at(1)->text(), "hall");
    EXPECT_EQ(row->titleLabel()->text(), "hall");
    row->setTexts({"one"});
    EXPECT_EQ(row->titleLabel()->text(), "one");
    row->setTexts({});
    EXPECT_EQ(row->titleLabel()->text(), "one");
    row->setLabelTexts({"HX-8", "127.0.0.1"});
    EXPECT_EQ(row->texts(), (QStringList{"one", "hall", "", "HX-8", "127.0.0.1", "Monitor.Port:"}));

    wt::Click(row->cells().at(1), {5, 5});
    EXPECT_FALSE(row->body()->isHidden());
    EXPECT_TRUE(row->lineSplitter()->isHidden());
    wt::Click(row->titleLabel(), {5, 5});
    EXPECT_TRUE(row->body()->isHidden());
    EXPECT_FALSE(row->lineSplitter()->isHidden());

    // The content form: the caller's widget, no details.
    auto* content = new QLabel("caller");
    auto* custom = new CMyTableItem(content, nullptr);
    layout->addWidget(custom);
    custom->setHeaderCount(2);
    custom->setTexts({"a", "b"});
    custom->setLabelTexts({"x", "y", "z"});
    EXPECT_EQ(custom->texts(), (QStringList{"a", "b"}));
    EXPECT_EQ(content->parentWidget(), custom->body());
}

TEST(MyCtrlTable, IdsAreNeverReusedUntilClear)
{
    CMyCtrlTable table;
    table.addColumns({"a", "b"});
    EXPECT_EQ(table.mimeTypes(), QStringList{"application/x-qabstractitemmodeldatalist"});
    QList<int> ids;
    for (int i = 0; i < 3; ++i)
        ids << table.addItem(new CMyTableItem);
    EXPECT_EQ(ids, (QList<int>{0, 1, 2}));

    bool handled = false;
    EXPECT_TRUE(table.remove(1, handled));
    EXPECT_TRUE(handled);
    EXPECT_FALSE(table.remove(1, handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(table.items().keys(), (QList<int>{0, 2}));
    EXPECT_EQ(table.addItem(new CMyTableItem), 3);
    EXPECT_EQ(table.items().value(2)->id(), 2);

    table.setItemVisible(42, false);  // no such row: ignored
    table.clear();
    EXPECT_TRUE(table.items().isEmpty());
    EXPECT_EQ(table.addItem(new CMyTableItem), 0);
}

// The close button's release removes the row while Qt is still delivering
// that release: the table forgets the row at once and the row is destroyed
// once the event has been handled.
TEST(MyCtrlTable, CloseButtonRemovesTheRowSafely)
{
    TableWindow w({"Name", "Port"});
    ASSERT_TRUE(wt::Show(w.top));
    QList<QPointer<CMyTableItem>> rows;
    for (int i = 0; i < 3; ++i) {
        auto* row = new CMyTableItem;
        w.table->addItem(row);
        rows << row;
    }
    QApplication::processEvents();
    QToolButton* close = rows[1]->closeButton();
    ASSERT_TRUE(close->isVisible());
    QSignalSpy clicked(close, &QToolButton::clicked);
    // Delivered straight to the button (no event processing afterwards), so
    // the row's fate right after the release can be seen.
    QTest::mousePress(close, Qt::LeftButton, {}, {7, 7});
    QTest::mouseRelease(close, Qt::LeftButton, {}, {7, 7});
    EXPECT_EQ(w.table->items().keys(), (QList<int>{0, 2}));
    EXPECT_EQ(clicked.count(), 0);  // the handled release went no further
    // Destroyed only once the release has been delivered; out of sight now.
    ASSERT_FALSE(rows[1].isNull());
    EXPECT_TRUE(rows[1]->isHidden());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rows[1].isNull());
    EXPECT_FALSE(rows[0].isNull());
    EXPECT_FALSE(rows[2].isNull());
    EXPECT_EQ(w.table->addItem(new CMyTableItem), 3);
}

TEST(MyTableItem, UnhandledCloseReleaseReachesTheButton)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* row = new CMyTableItem;
    layout->addWidget(row);
    row->setId(9);
    top.resize(300, 80);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy clicked(row->closeButton(), &QToolButton::clicked);

    QList<int> asked;
    bool take = false;
    QObject::connect(row, &CMyTableItem::released, row, [&](int id, bool& handled) {
        asked << id;
        handled = take;
    }, Qt::DirectConnection);
    wt::Click(row->closeButton(), {7, 7});
    EXPECT_EQ(clicked.count(), 1);
    take = true;
    wt::Click(row->closeButton(), {7, 7});
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(asked, (QList<int>{9, 9}));

    row->setButtonVisible(false);
    EXPECT_TRUE(row->closeButton()->isHidden());
}
