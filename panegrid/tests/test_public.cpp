// What a user of the shared library sees: only panegrid.h, only
// libPanegrid.so, and nothing exported but the grid class.
#include "panegrid.h"

#include <gtest/gtest.h>

#include <testsupport.h>

#include <QSignalSpy>
#include <QWidget>

#include <sstream>

using halvex::test::RunCommand;

TEST(PanegridPublic, GridsOfEveryTypeThroughTheSharedLibrary)
{
    // Each of the three named types is built straight through the library API; showing its panes
    // activates pane 0, reported once.
    for (auto [type, count] : {std::pair{WND_MONITOR, 36}, std::pair{WND_ALARM, 9}, std::pair{WND_PLAYBACK, 4}}) {
        CPanegrid grid(nullptr, type, count);
        grid.resize(800, 600);
        QSignalSpy active(&grid, &CPanegrid::sig_activeWnd);
        QSignalSpy buttons(&grid, &CPanegrid::sig_OnWndBtnClick);
        grid.SetShowWndNo(count);
        EXPECT_EQ(grid.GetCurrentWnd(), 0);
        ASSERT_EQ(active.count(), 1);
        // GetHWND is non-null up to count - 1, null at count, and returns the pane's surface
        // widget as an opaque pointer.
        EXPECT_NE(grid.GetHWND(count - 1), nullptr);
        EXPECT_EQ(grid.GetHWND(count), nullptr);
        auto* surface = static_cast<QWidget*>(grid.GetHWND(0));
        EXPECT_TRUE(surface->inherits("QSubWidget"));
        // The enum travels through a string-based connection, as queued
        // connections of the program use it.
        EXPECT_TRUE(QMetaObject::invokeMethod(&grid, "slot_OnWndBtnClicked", Qt::QueuedConnection,
                                              Q_ARG(int, 0), Q_ARG(Btn_type_EX, BTN_CONFIG)));
        // The queued call runs only as events are processed, so wait turns the event loop for up
        // to 2 seconds.
        EXPECT_TRUE(buttons.wait(2000));
        ASSERT_EQ(buttons.count(), 1);
        EXPECT_EQ(buttons.at(0).at(1).value<Btn_type_EX>(), BTN_CONFIG);
    }
}

TEST(PanegridPublic, OnlyTheGridClassIsExported)
{
    const std::string lib = PANEGRID_LIBRARY;
    // Lists the demangled, defined dynamic symbols of the library; every non-empty line must
    // mention CPanegrid.
    const auto nm = RunCommand({"nm", "-D", "--defined-only", "-C", lib});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::istringstream lines(nm.output);
    std::string line;
    int ours = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        EXPECT_NE(line.find("CPanegrid"), std::string::npos) << "exported: " << line;
        ++ours;
    }
    for (const char* wanted : {"CPanegrid::GetHWND(int)", "CPanegrid::staticMetaObject", "vtable for CPanegrid",
                               "typeinfo for CPanegrid", "CPanegrid::SetLanguageFile(QString)",
                               "CPanegrid::sig_SendPtzCommand(int, int, int)"})
        EXPECT_NE(nm.output.find(wanted), std::string::npos) << wanted;
    // An internal class name followed by :: must not appear anywhere in the listing.
    for (const char* hidden : {"QSubWidget", "CVideoWidget::", "CMonitorToolBar", "CIniReader", "PaneTr"})
        EXPECT_EQ(nm.output.find(std::string(hidden) + "::"), std::string::npos) << hidden;
    // More than 40 CPanegrid lines shows the listing is not nearly empty.
    EXPECT_GT(ours, 40);
}
