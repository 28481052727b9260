/*
 * Tests a list of clickable rows (CMyCtrlList), its rows (CMyListItem) and a variant with an add
 * button (CListManageBase), using simulated mouse events and direct calls. A Log connects to every
 * list signal and records each one as text in arrival order, so each test compares whole
 * sequences, including which of the pointer and index overloads comes first. ListWindow puts the
 * list in a top window with numbered caption rows. Tests that need real geometry show the window
 * first; the others call the list directly. Removed rows are checked only after deferred deletions
 * are flushed.
 */
#include "base/widgets/myctrllist.h"
#include "base/language.h"
#include "testsupport.h"
#include "widgettest.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Every signal of a list in the order it came, as "name:argument".
struct Log {
    // Entries such as "clickedRow:1" or "currentRow:null", appended in the order the signals
    // arrive.
    QStringList lines;
    explicit Log(CMyCtrlList* list)
    {
        // Turns a row pointer into its index at the moment the signal arrives, or "null", so
        // pointer signals read like index signals. Because the index is taken late, a removal
        // shows the index the row has after the rows shift.
        auto row = [list](CMyListItem* r) { return r ? QString::number(list->indexOf(r)) : QString("null"); };
        // qOverload picks one overload of each doubly declared signal. Logging both shows the
        // pointer form arriving before the index form.
        QObject::connect(list, qOverload<CMyListItem*>(&CMyCtrlList::itemClicked), list,
                         [this, row](CMyListItem* r) { lines << "clickedRow:" + row(r); });
        QObject::connect(list, qOverload<int>(&CMyCtrlList::itemClicked), list,
                         [this](int i) { lines << "clicked:" + QString::number(i); });
        QObject::connect(list, qOverload<CMyListItem*>(&CMyCtrlList::currentItemChanged), list,
                         [this, row](CMyListItem* r) { lines << "currentRow:" + row(r); });
        QObject::connect(list, qOverload<int>(&CMyCtrlList::currentItemChanged), list,
                         [this](int i) { lines << "current:" + QString::number(i); });
        QObject::connect(list, &CMyCtrlList::itemRemoved, list,
                         [this](int i) { lines << "removed:" + QString::number(i); });
        QObject::connect(list, &CMyCtrlList::currentItemRemoved, list,
                         [this](int i) { lines << "currentRemoved:" + QString::number(i); });
    }
    // Copies and then empties the record, so each check sees only the signals since the last take.
    // For example, a click yields four lines, and a second click on the same row yields none.
    QStringList take()
    {
        QStringList out = lines;
        lines.clear();
        return out;
    }
};

struct ListWindow {
    QWidget top;
    CMyCtrlList* list = nullptr;

    // custom lets the manage-list test reuse this window. Rows are named "row 0", "row 1" and so
    // on, and with rows at 0 the list starts empty.
    explicit ListWindow(int rows, CMyCtrlList* custom = nullptr)
    {
        auto* layout = new QVBoxLayout(&top);
        list = custom ? custom : new CMyCtrlList;
        layout->addWidget(list);
        for (int i = 0; i < rows; ++i)
            list->addItem(QString("row %1").arg(i));
        top.resize(240, 300);
    }
};

// A point 40 pixels from the left and halfway down, in row coordinates, well away from the close
// box at the right end.
QPoint Middle(CMyListItem* row)
{
    return {40, row->height() / 2};
}

// For a box QRect(w-20, 8, 10, 10), QRect::center rounds down to (w-16, 12).
QPoint InClose(CMyListItem* row)
{
    return row->closeBox().center();
}

} // namespace

// A click on a non-current row emits itemClicked and then currentItemChanged, the pointer form
// before the index form each time. The new current row turns bold and checked, and the old one
// loses both.
TEST(MyCtrlList, ClicksMakeRowsCurrentInTheDocumentedOrder)
{
    ListWindow w(3);
    ASSERT_TRUE(wt::Show(w.top));
    Log log(w.list);
    wt::Click(w.list->item(1), Middle(w.list->item(1)));
    EXPECT_EQ(log.take(), (QStringList{"clickedRow:1", "clicked:1", "currentRow:1", "current:1"}));
    EXPECT_EQ(w.list->currentIndex(), 1);
    EXPECT_TRUE(w.list->item(1)->font().bold());

    wt::Click(w.list->item(1), Middle(w.list->item(1)));  // the current row again: nothing
    EXPECT_TRUE(log.take().isEmpty());

    wt::Click(w.list->item(2), Middle(w.list->item(2)));
    EXPECT_EQ(log.take(), (QStringList{"clickedRow:2", "clicked:2", "currentRow:2", "current:2"}));
    EXPECT_FALSE(w.list->item(1)->font().bold());
    EXPECT_FALSE(w.list->item(1)->isChecked());
    EXPECT_FALSE(w.list->isHidden());  // rows made by caption show and hide the list itself
}

TEST(MyCtrlList, SetCurrentIndexClampsAndDataKeepsRoles)
{
    ListWindow w(3);
    Log log(w.list);
    // Clamping: 7 with three rows becomes 2 and -4 becomes 0, and each call emits both current
    // signals.
    w.list->setCurrentIndex(7);
    EXPECT_EQ(w.list->currentIndex(), 2);
    w.list->setCurrentIndex(-4);
    EXPECT_EQ(w.list->currentIndex(), 0);
    EXPECT_EQ(log.take(), (QStringList{"currentRow:2", "current:2", "currentRow:0", "current:0"}));
    EXPECT_EQ(w.list->item(3), nullptr);
    EXPECT_EQ(w.list->item(-1), nullptr);
    EXPECT_EQ(w.list->indexOf(&w.top), -1);

    CMyListItem* row = w.list->item(0);
    EXPECT_FALSE(row->data(Qt::UserRole).isValid());
    // A second setData on the same role replaces the first value.
    row->setData(Qt::UserRole, 5);
    row->setData(Qt::UserRole, "five");
    EXPECT_EQ(row->data(Qt::UserRole).toString(), "five");
}

TEST(MyCtrlList, RemovalPicksTheNextCurrentRow)
{
    struct Case {
        int rows, current, removed;
        QStringList signalsSeen;
        int currentAfter;
    };
    // Each case gives the row count, the current index before, the index removed, the expected
    // signals and the current index after.
    const QList<Case> cases = {
        // last of several: the new last row becomes current
        {3, 2, 2, {"removed:2", "currentRow:1", "current:1"}, 1},
        // a middle row: the row that moved into its place
        {3, 0, 1, {"removed:1", "currentRow:1", "current:1"}, 1},
        // the current middle row: the checked row moved up into it
        {3, 2, 1, {"currentRemoved:1", "removed:1", "currentRow:1", "current:1"}, 1},
        // the only row
        {1, 0, 0, {"removed:0", "currentRow:null", "current:-1"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        ListWindow w(c.rows);
        // The current row is set before the Log is attached, so these signals stay out of the
        // expected lists.
        w.list->setCurrentIndex(c.current);
        Log log(w.list);
        QPointer<CMyListItem> gone = w.list->item(c.removed);
        w.list->removeItem(c.removed);
        EXPECT_EQ(log.take(), c.signalsSeen);
        EXPECT_EQ(w.list->currentIndex(), c.currentAfter);
        EXPECT_EQ(w.list->count(), c.rows - 1);
        // Runs pending deferred deletions so the QPointer can prove the removed row is really
        // deleted. Without this flush, the row would still exist here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
    // Indexes past either end, 2 with two rows and -1, change neither the rows nor the signals.
    ListWindow w(2);
    Log log(w.list);
    w.list->removeItem(2);
    w.list->removeItem(-1);
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(w.list->count(), 2);
}

TEST(MyCtrlList, CloseBoxClosesOnlyWhenPressedAndReleasedInside)
{
    ListWindow w(3);
    ASSERT_TRUE(wt::Show(w.top));
    w.list->setCurrentIndex(0);
    Log log(w.list);
    CMyListItem* row = w.list->item(1);
    // The press and release points below depend on this box, which sits 20 pixels from the right
    // edge, 8 down and 10 by 10.
    ASSERT_EQ(row->closeBox(), QRect(row->width() - 20, 8, 10, 10));

    // Pressed inside, released outside: neither closed nor clicked.
    wt::Move(row, InClose(row));
    wt::Press(row, InClose(row));
    wt::Move(row, Middle(row));
    wt::Release(row, Middle(row));
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(w.list->count(), 3);
    EXPECT_FALSE(row->isChecked());

    // Pressed and released inside: the row asks to close, the list removes it.
    QPointer<CMyListItem> guard = row;
    // The row is still inside its own release handler when the list drops it:
    // it goes out of the list and out of sight at once, and is deleted only
    // once the event loop is back.
    bool aliveWhenRemoved = false;
    bool hiddenWhenRemoved = false;
    // Runs inside itemRemoved while the row's release handler is still on the stack. It records
    // whether the row still exists, is hidden and can no longer be found by indexOf.
    QObject::connect(w.list, &CMyCtrlList::itemRemoved, w.list, [&] {
        aliveWhenRemoved = !guard.isNull();
        hiddenWhenRemoved = aliveWhenRemoved && !guard->isVisible() && w.list->indexOf(guard) == -1;
    });
    wt::Move(row, InClose(row));
    wt::Press(row, InClose(row));
    wt::Release(row, InClose(row));
    EXPECT_TRUE(aliveWhenRemoved);
    EXPECT_TRUE(hiddenWhenRemoved);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(w.list->count(), 2);
    // The same sequence as the second case in RemovalPicksTheNextCurrentRow, where row 0 is
    // current and row 1 is removed.
    EXPECT_EQ(log.take(), (QStringList{"removed:1", "currentRow:1", "current:1"}));
}

TEST(MyCtrlList, ClearIsSilent)
{
    ListWindow w(3);
    w.list->setCurrentIndex(1);
    Log log(w.list);
    // clear drops every row and resets the current index to -1 without emitting any signal.
    w.list->clear();
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(w.list->count(), 0);
    EXPECT_EQ(w.list->currentIndex(), -1);
    EXPECT_EQ(w.list->currentItem(), nullptr);
}

TEST(ListManageBase, AddButtonCreatesCurrentRowAndFollowsTheRows)
{
    auto* manage = new CListManageBase;
    ListWindow w(0, manage);
    ASSERT_TRUE(wt::Show(w.top));
    EXPECT_EQ(manage->addButton()->pos(), QPoint(0, 0));
    EXPECT_GT(manage->maximumRows(), 3);

    Log log(manage);
    int countAtCreation = -1;
    // A non-null sentinel that is never dereferenced, so finding nullptr later proves the slot ran
    // and saw no current row.
    CMyListItem* currentAtCreation = reinterpret_cast<CMyListItem*>(1);
    QObject::connect(manage, &CListManageBase::itemCreated, manage, [&] {
        countAtCreation = manage->count();
        currentAtCreation = manage->currentItem();
    });
    QSignalSpy created(manage, &CListManageBase::itemCreated);
    QSignalSpy current(manage, qOverload<CMyListItem*>(&CMyCtrlList::currentItemChanged));

    // The click point (60, 15) lies inside the add button.
    wt::Click(manage->addButton(), {60, 15});
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(countAtCreation, 0);
    EXPECT_EQ(currentAtCreation, nullptr);
    ASSERT_EQ(manage->count(), 1);
    EXPECT_EQ(manage->item(0)->itemText(), "List.new Item");  // no language loaded: the key
    EXPECT_EQ(manage->currentItem(), manage->item(0));
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.at(0).at(0).value<CMyListItem*>(), manage->item(0));
    // The button's y offset follows the row count: 0, 27 and 54 for zero, one and two rows, and it
    // moves back to 27 and 0 on removal and clear.
    EXPECT_EQ(manage->addButton()->pos(), QPoint(0, 27));

    wt::Click(manage->addButton(), {60, 15});
    EXPECT_EQ(manage->addButton()->pos(), QPoint(0, 54));
    EXPECT_EQ(manage->currentIndex(), 1);
    log.take();

    manage->removeItem(0);
    EXPECT_EQ(manage->addButton()->pos(), QPoint(0, 27));
    manage->clear();
    EXPECT_EQ(manage->addButton()->pos(), QPoint(0, 0));
    EXPECT_EQ(manage->count(), 0);

    // With a language loaded the new row reads its text.
    halvex::test::TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("Language"));
    halvex::test::WriteFile(dir.file("Language/Test.ini"), "[Info]\nLanguage=Test\n[String]\nList.new Item=Fresh\n");
    halvex::test::WriteFile(dir.file("Config.ini"), "[Basic]\nLanguage=Test\n");
    CInitLanguage* language = CInitLanguage::GetInstance();
    language->Init(QString::fromStdString(dir.file("bin")));
    ASSERT_TRUE(language->LoadLanguage(QString::fromStdString(dir.file("Config.ini"))));
    wt::Click(manage->addButton(), {60, 15});
    ASSERT_EQ(manage->count(), 1);
    EXPECT_EQ(manage->item(0)->itemText(), "Fresh");
}
