/*
 * Tests CPTZButtons, a round pad of eight ring sectors and a centre button, each shaped by a mask.
 * PadWindow gives every button a command number and records each sig_btnClick as a {command,
 * phase} pair. A press and release on a direction button gives phase 0 and then 1, while the
 * centre toggles and gives one phase per full click. The tests check the ring geometry against
 * fixed tables, map points to buttons with childAt and compare grabbed pixels for the hover and
 * checked looks.
 */
#include "base/widgets/ptzbuttons.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

namespace {

struct PadWindow {
    QWidget top;
    CPTZButtons* pad = nullptr;
    // Each entry is {command, phase} in arrival order, and tests clear it before each action.
    QList<QList<int>> clicks;

    PadWindow()
    {
        pad = new CPTZButtons(&top);
        pad->move(10, 10);
        top.resize(150, 150);
        // The commands the PTZ panel gives the pad.
        const QList<QPair<CPushButton*, int>> commands = {
            {pad->m_btnUp, 0},        {pad->m_btnDown, 1},      {pad->m_btnLeft, 2},
            {pad->m_btnRight, 3},     {pad->m_btnUpLeft, 32},   {pad->m_btnUpRight, 33},
            {pad->m_btnDownLeft, 34}, {pad->m_btnDownRight, 35}, {pad->m_btnCenter, 39}};
        for (const auto& [button, command] : commands) {
            // This is the number the button reports in sig_btnClick, and the press test reads it
            // back through command().
            button->setCommand(command);
            QObject::connect(button, &CPushButton::sig_btnClick, button,
                             [this](int c, int phase) { clicks.append({c, phase}); });
        }
    }
};

} // namespace

TEST(PTZButtons, RingPointsMatchTheTable)
{
    const QList<QPoint> outer = {{63, 1},   {87, 6},    {107, 19}, {120, 39}, {125, 63}, {87, 120},
                                 {107, 107}, {120, 87}, {63, 125}, {39, 120}, {19, 107}, {6, 87},
                                 {1, 63},   {39, 6},    {19, 19},  {6, 39}};
    const QList<QPoint> inner = {{63, 38}, {73, 40}, {81, 45}, {86, 53}, {88, 63}, {73, 86},
                                 {81, 81}, {86, 73}, {63, 88}, {53, 86}, {45, 81}, {40, 73},
                                 {38, 63}, {53, 40}, {45, 45}, {40, 53}};
    // Around the centre (63, 63), the first point lies straight above it at each radius: (63, 1)
    // for 62 and (63, 38) for 25.
    const CPTZButtons::Ring o = CPTZButtons::RingPoints(62.0);
    const CPTZButtons::Ring i = CPTZButtons::RingPoints(25.0);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(o[k], outer[k]) << "outer " << k;
        EXPECT_EQ(i[k], inner[k]) << "inner " << k;
    }
}

TEST(PTZButtons, PressesReachTheSectorUnderTheMouse)
{
    PadWindow w;
    ASSERT_TRUE(wt::Show(w.top));
    // (2, 2) is about 86 pixels from the centre, beyond the outer radius of 62, so no button
    // covers it.
    EXPECT_EQ(w.pad->size(), QSize(127, 127));
    const struct {
        QPoint at;
        CPushButton* button;
    } cases[] = {
        {{63, 63}, w.pad->m_btnCenter}, {{63, 20}, w.pad->m_btnUp},      {{100, 30}, w.pad->m_btnUpRight},
        {{30, 100}, w.pad->m_btnDownLeft}, {{110, 63}, w.pad->m_btnRight}, {{63, 110}, w.pad->m_btnDown},
        {{15, 63}, w.pad->m_btnLeft},   {{25, 25}, w.pad->m_btnUpLeft},   {{100, 100}, w.pad->m_btnDownRight},
        {{2, 2}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(w.pad->childAt(c.at), c.button);
        w.clicks.clear();
        wt::Press(w.pad, c.at);
        wt::Release(w.pad, c.at);
        if (!c.button) {
            EXPECT_TRUE(w.clicks.isEmpty());
        } else if (c.button == w.pad->m_btnCenter) {
            EXPECT_EQ(w.clicks, (QList<QList<int>>{{39, 0}}));  // toggle: the first release starts
        } else {
            const int command = c.button->command();
            EXPECT_EQ(w.clicks, (QList<QList<int>>{{command, 0}, {command, 1}}));
        }
    }
    // The centre's second click stops it.
    w.clicks.clear();
    // The second click on the centre gives phase 1 and unchecks it.
    wt::Click(w.pad, {63, 63});
    EXPECT_EQ(w.clicks, (QList<QList<int>>{{39, 1}}));
    EXPECT_FALSE(w.pad->m_btnCenter->isChecked());
}

TEST(PTZButtons, HoverAndCheckChangeOnlyTheirOwnPart)
{
    PadWindow w;
    ASSERT_TRUE(wt::Show(w.top));
    // Point (2, 2) of the window lies outside the pad, which starts at (10, 10), so no sector is
    // hovered in the reference grab.
    wt::Move(&w.top, {2, 2});
    const QImage normal = wt::Grab(w.pad);
    // The drawn pad pictures: blue-gray normal, green hover, orange pressed.
    EXPECT_EQ(normal.pixelColor(63, 20), QColor(110, 130, 160));

    wt::Move(w.pad, {100, 30});
    const QImage hover = wt::Grab(w.pad);
    // Every changed pixel must lie inside this sector's mask, and more than 300 must change, so
    // hovering repaints that sector and nothing else.
    const QRegion sector = w.pad->m_btnUpRight->mask();
    int changed = 0;
    for (int y = 0; y < 127; ++y) {
        for (int x = 0; x < 127; ++x) {
            if (hover.pixel(x, y) == normal.pixel(x, y))
                continue;
            ++changed;
            EXPECT_TRUE(sector.contains(QPoint(x, y))) << x << "," << y;
        }
    }
    EXPECT_GT(changed, 300);
    EXPECT_EQ(hover.pixelColor(100, 30), QColor(90, 200, 110));

    // A checked centre keeps the pressed picture.
    wt::Move(&w.top, {2, 2});
    wt::Click(w.pad, {63, 63});
    // The pointer is moved off the pad again so a hover look cannot hide the checked centre at
    // (70, 70). The up sector at (63, 20) keeps its normal colour.
    wt::Move(&w.top, {2, 2});
    EXPECT_EQ(wt::Grab(w.pad).pixelColor(70, 70), QColor(240, 150, 40));
    EXPECT_EQ(wt::Grab(w.pad).pixelColor(63, 20), QColor(110, 130, 160));
}
