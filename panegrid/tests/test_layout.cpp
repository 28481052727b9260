// Layouts 1 … 36, paging by count, and the split control of the live tool bar.
#include "gridtest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <map>
#include <vector>

namespace {

// A cell as QGridLayout::getItemPosition reports it: the starting row and column, then the row and
// column spans. The defaulted == compares all four fields.
struct Span {
    int row, column, rows, columns;
    bool operator==(const Span&) const = default;
};

// The cells the layouts must give, written out for the five special counts.
const std::map<int, std::vector<Span>>& SpecialLayouts()
{
    // Pane i's cell is entry i. For 6, pane 0 spans 2x2 at the top left, two panes fill the right
    // column, and three fill the bottom row.
    static const std::map<int, std::vector<Span>> table = {
        {5, {{1, 0, 1, 4}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}}},
        {6, {{0, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}}},
        {8, {{0, 0, 3, 3}, {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1},
             {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1}, {3, 3, 1, 1}}},
        {13, {{1, 1, 2, 2}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}, {1, 0, 1, 1}, {1, 3, 1, 1},
              {2, 0, 1, 1}, {2, 3, 1, 1}, {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1}, {3, 3, 1, 1}}},
    };
    return table;
}

Span Expected(int n, int i)
{
    // With 20 panes, two 3x3 panes sit side by side on rows 0 to 2, then 18 single cells follow in
    // rows of six. For example, i = 9 gives row 3 + 7/6 = 4 and column 7 % 6 = 1.
    if (n == 20) {
        if (i < 2)
            return {0, 3 * i, 3, 3};
        return {3 + (i - 2) / 6, (i - 2) % 6, 1, 1};
    }
    auto it = SpecialLayouts().find(n);
    if (it != SpecialLayouts().end())
        return it->second.at(i);
    // For every other count, s is the largest integer whose square is at most n, and it is used as
    // the column count. For n = 12, s = 3 and pane 11 lands at (3, 2), giving four rows; for n =
    // 2, s = 1, giving one column of two rows.
    int s = 1;
    while ((s + 1) * (s + 1) <= n)
        ++s;
    return {i / s, i % s, 1, 1};
}

// Checks cells, visibility and geometry of every pane for n panes shown.
void CheckLayout(CPanegrid& g, int paneCount, int n)
{
    SCOPED_TRACE(testing::Message() << "n = " << n);
    Settle(&g);
    QGridLayout* gl = GridLayoutOf(g);
    ASSERT_NE(gl, nullptr);
    QRegion covered;
    const QRect cr = gl->contentsRect();
    // Rows and columns share the space equally, 2 pixels apart.
    const double cw = (cr.width() - 2.0 * (gl->columnCount() - 1)) / gl->columnCount();
    const double ch = (cr.height() - 2.0 * (gl->rowCount() - 1)) / gl->rowCount();
    for (int i = 0; i < paneCount; ++i) {
        CVideoWidget* p = Pane(g, i);
        // Panes beyond the shown count must be hidden, not just left out of the layout.
        if (i >= n) {
            EXPECT_TRUE(p->isHidden()) << i;
            continue;
        }
        EXPECT_TRUE(p->isVisible()) << i;
        Span s{};
        const int at = gl->indexOf(p);
        ASSERT_GE(at, 0) << i;
        gl->getItemPosition(at, &s.row, &s.column, &s.rows, &s.columns);
        const Span e = Expected(n, i);
        EXPECT_TRUE(s == e) << "pane " << i << " at (" << s.row << "," << s.column << ") span " << s.rows << "x"
                            << s.columns << ", expected (" << e.row << "," << e.column << ") span " << e.rows << "x"
                            << e.columns;
        const QRect r = p->geometry();
        // The union of the rectangles checked so far catches any overlap between panes.
        EXPECT_FALSE(covered.intersects(r)) << "pane " << i << " overlaps another";
        covered += r;
        // A pane is expected at the contents origin plus the cell index times (cell size + 2). The
        // 2-pixel tolerance absorbs rounding when the space does not divide evenly.
        EXPECT_NEAR(r.left(), cr.left() + e.column * (cw + 2), 2) << i;
        EXPECT_NEAR(r.top(), cr.top() + e.row * (ch + 2), 2) << i;
        EXPECT_NEAR(r.width(), e.columns * cw + (e.columns - 1) * 2, 2) << i;
        EXPECT_NEAR(r.height(), e.rows * ch + (e.rows - 1) * 2, 2) << i;
    }
    // Full layouts leave no gap at the edges of the grid area.
    if (n == 1 || n == 4 || n == 5 || n == 6 || n == 8 || n == 9 || n == 13 || n == 16 || n == 20 || n == 25 ||
        n == 36)
        EXPECT_EQ(covered.boundingRect(), cr);
    // Only a live grid has a tool bar, and the grid area must start below it.
    if (ToolBar(g))
        EXPECT_GE(cr.top(), ToolBar(g)->geometry().bottom());
}

} // namespace

TEST(PanegridLayout, EveryCountOnTheLiveGridPlacesPanesByTheTable)
{
    // One grid is reused for every count, so each step is also a re-layout from the previous
    // count.
    auto g = MakeGrid(WND_MONITOR, 36);
    for (int n = 1; n <= 36; ++n) {
        g->SetShowWndNo(n);
        CheckLayout(*g, 36, n);
        if (n == 6) {
            const QRect big = Pane(*g, 0)->geometry();
            const QRect small = Pane(*g, 1)->geometry();
            // In the 6-pane layout, the big pane spans two cells plus one 2-pixel gap in each
            // direction.
            EXPECT_NEAR(big.width(), 2 * small.width() + 2, 2);
            EXPECT_NEAR(big.height(), 2 * small.height() + 2, 2);
        }
    }
    // Counts that are not squares: columns by the square root, rows as needed.
    g->SetShowWndNo(12);
    Settle(g.get());
    EXPECT_EQ(GridLayoutOf(*g)->columnCount(), 3);
    EXPECT_EQ(GridLayoutOf(*g)->rowCount(), 4);
    g->SetShowWndNo(2);
    Settle(g.get());
    EXPECT_EQ(GridLayoutOf(*g)->columnCount(), 1);
    EXPECT_EQ(GridLayoutOf(*g)->rowCount(), 2);
}

TEST(PanegridLayout, AlarmAndPlaybackGridsLayOutTheCountsTheyHold)
{
    for (auto [type, count] : {std::pair{WND_ALARM, 9}, std::pair{WND_PLAYBACK, 4}}) {
        auto g = MakeGrid(type, count);
        for (int n = 1; n <= count; ++n) {
            g->SetShowWndNo(n);
            CheckLayout(*g, count, n);
        }
        QSignalSpy active(g.get(), &CPanegrid::sig_activeWnd);
        g->SetShowWndNo(count + 1);  // more than the grid holds: ignored
        CheckLayout(*g, count, count);
        EXPECT_EQ(active.count(), 0);
    }
}

TEST(PanegridLayout, PagingByCount)
{
    auto g = MakeGrid(WND_PLAYBACK, 4);
    // Before any count is set, there is no current pane (-1) and every pane is hidden.
    EXPECT_EQ(g->GetCurrentWnd(), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Pane(*g, i)->isHidden());

    QSignalSpy active(g.get(), &CPanegrid::sig_activeWnd);
    QSignalSpy number(g.get(), &CPanegrid::sig_wndNumberChanged);
    g->SetShowWndNo(4);
    // The first layout activates pane 0.
    EXPECT_EQ(Ints(active), QList<int>{0});
    EXPECT_EQ(g->GetCurrentWnd(), 0);
    QGridLayout* before = GridLayoutOf(*g);
    g->SetShowWndNo(4);  // the same count again: nothing re-laid, nothing emitted
    EXPECT_EQ(GridLayoutOf(*g), before);
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(number.count(), 0);

    // Every re-layout replaces the grid layout; the old one goes.
    for (int n : {1, 2, 3, 4, 1, 3})
        g->SetShowWndNo(n);
    // After six re-layouts, only one QGridLayout is left as a child of the grid.
    EXPECT_EQ(g->findChildren<QGridLayout*>().size(), 1);

    auto live = MakeGrid(WND_MONITOR, 36);
    QSignalSpy liveActive(live.get(), &CPanegrid::sig_activeWnd);
    live->SetShowWndNo(16);
    live->SetActiveWnd(12);
    liveActive.clear();
    // Pane 12 was active on a 16-pane page; cutting the page to 4 activates pane 0, and pane 12
    // goes back to the gray border.
    live->SetShowWndNo(4);
    EXPECT_EQ(Ints(liveActive), QList<int>{0});
    EXPECT_EQ(live->GetCurrentWnd(), 0);
    EXPECT_EQ(Surface(*live, 12)->styleSheet().contains("gray"), true);

    // One pane per page: a double click does not enlarge anything.
    live->SetShowWndNo(1);
    Settle(live.get());
    const QRect r = Pane(*live, 0)->geometry();
    // After the first double click, the only pane keeps its size and pane 1 stays hidden; after
    // the second, pane 0 is still shown.
    QTest::mouseDClick(Surface(*live, 0), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(live.get());
    EXPECT_EQ(Pane(*live, 0)->geometry(), r);
    EXPECT_TRUE(Pane(*live, 1)->isHidden());
    QTest::mouseDClick(Surface(*live, 0), Qt::LeftButton, {}, QPoint(20, 20));
    Settle(live.get());
    EXPECT_TRUE(Pane(*live, 0)->isVisible());
}

TEST(PanegridLayout, SplitButtonsReLayTheGridAndReportTheCount)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    CMonitorToolBar* bar = ToolBar(*g);
    QSignalSpy number(g.get(), &CPanegrid::sig_wndNumberChanged);
    for (int n : {1, 4, 6, 8, 9, 16}) {
        // Split buttons are named split<n>; each click must emit its count once and leave the
        // button checked.
        QToolButton* b = bar->Button(qPrintable(QStringLiteral("split%1").arg(n)));
        ASSERT_NE(b, nullptr) << n;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(number.count(), 1) << n;
        EXPECT_EQ(number.takeFirst().at(0).toInt(), n);
        EXPECT_TRUE(b->isChecked()) << n;
        CheckLayout(*g, 36, n);
    }
    // 25 and 36 come from the More menu; the menu is never opened into a
    // blocking loop, its actions are triggered as the menu would.
    for (int n : {25, 36}) {
        QAction* a = nullptr;
        // The More action for a count is found by its text, which is the count itself.
        for (QAction* candidate : bar->MoreMenu()->actions()) {
            if (candidate->text() == QString::number(n))
                a = candidate;
        }
        ASSERT_NE(a, nullptr);
        a->trigger();
        EXPECT_EQ(Ints(number), QList<int>{n});
        number.clear();
        CheckLayout(*g, 36, n);
        EXPECT_TRUE(a->isChecked());
        // Choosing a More entry unchecks the split buttons.
        EXPECT_FALSE(bar->Button("split16")->isChecked());
    }
    // Opening More really pops the menu up; a timer closes it.
    QTimer::singleShot(50, bar->MoreMenu(), &QMenu::close);
    // The click pops up the menu, which stays open until the 50 ms timer closes it; closing it
    // without a choice sends no count.
    QTest::mouseClick(bar->Button("moreBtn"), Qt::LeftButton);
    EXPECT_TRUE(number.isEmpty());
}

TEST(PanegridLayout, SetShowWndNoChecksTheSplitControlSilently)
{
    auto g = MakeGrid(WND_MONITOR, 36);
    CMonitorToolBar* bar = ToolBar(*g);
    QSignalSpy number(g.get(), &CPanegrid::sig_wndNumberChanged);
    // SetShowWndNo moves the check mark between the split buttons and the More actions, but it
    // never emits sig_wndNumberChanged, as the final check confirms.
    g->SetShowWndNo(9);
    EXPECT_TRUE(bar->Button("split9")->isChecked());
    g->SetShowWndNo(25);
    EXPECT_TRUE(bar->SplitAction(25)->isChecked());
    EXPECT_FALSE(bar->Button("split9")->isChecked());
    EXPECT_FALSE(bar->SplitAction(9)->isChecked());
    g->SetShowWndNo(4);
    EXPECT_TRUE(bar->Button("split4")->isChecked());
    EXPECT_FALSE(bar->SplitAction(25)->isChecked());
    g->SetShowWndNo(12);  // no split control for 12: none checked
    for (int n : {1, 4, 6, 8, 9, 16, 25, 36})
        EXPECT_FALSE(bar->SplitAction(n)->isChecked()) << n;
    EXPECT_FALSE(bar->Button("split4")->isChecked());
    EXPECT_EQ(number.count(), 0);
}
