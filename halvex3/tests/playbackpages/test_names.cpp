// File names of snapshots, clips and downloads, and the download rows'
// texts: a table with an injected clock, the local-time stamps against
// `date` under two time zones, and device names that try to leave the folder.
#include "pbpages_fixture.h"

#include "playback/playbackdlg.h"
#include "base/filenamepart.h"
#include "playback/playbackfilenames.h"
#include "playback/playbackhandlecontrol.h"
#include "logic/playbackhandle.h"

#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace {

using namespace pbt;

TEST(PlaybackNames, PaneAndDownloadNames)
{
    const QDateTime t(QDate(2024, 1, 31), QTime(23, 59, 59));
    struct Case {
        int kind;
        int window;
        bool local;
        const char* device;
        int channel;
        const char* expected;
    };
    const Case cases[] = {
        {1, 0, false, "Cam", 0, "Cam_1_0CapTime_20240131_235959.bmp"},
        {1, 3, true, "", 0, "WndNo_3CapTime_20240131_235959.bmp"},
        {2, 2, true, "", 0, "Local_WndNo_2_StartTime_20240131_235959.dav"},
        {2, 1, false, "Gate", 11, "Net_Gate_12_1_StartTime_20240131_235959.dav"},
        // A percent sign of the name is kept as written.
        {1, 2, false, "Cam %1", 0, "Cam %1_1_2CapTime_20240131_235959.bmp"},
        {2, 1, false, "Gate %2", 11, "Net_Gate %2_12_1_StartTime_20240131_235959.dav"},
        {3, 0, false, "Gate", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbname::PaneFileName(c.kind, c.window, c.local, QString::fromUtf8(c.device), c.channel, t),
                  QString::fromUtf8(c.expected))
            << c.expected;
    const int64_t start = QDateTime(QDate(2013, 3, 2), QTime(8, 5, 9)).toSecsSinceEpoch();
    EXPECT_EQ(pbname::DownloadFileName(3, "Gate", 0, start, false), "03_Gate_1_20130302_080509.h264");
    EXPECT_EQ(pbname::DownloadFileName(3, "Gate", 0, start, true), "03_Gate_1_20130302_080509.jpg");
    EXPECT_EQ(pbname::DownloadFileName(12, "Gate", 15, start, false), "12_Gate_16_20130302_080509.h264");
    EXPECT_EQ(pbname::DownloadFileName(3, "Gate %1", 0, start, false), "03_Gate %1_1_20130302_080509.h264");
}

TEST(PlaybackNames, ProgressAndRowTexts)
{
    EXPECT_EQ(pbname::ProgressText(456), "45.6%");
    EXPECT_EQ(pbname::ProgressText(1000), "100%");
    EXPECT_EQ(pbname::ProgressText(0), "0%");
    EXPECT_EQ(pbname::ProgressText(5), "0.5%");
    const int64_t t = QDateTime(QDate(2011, 8, 22), QTime(13, 48, 0)).toSecsSinceEpoch();
    EXPECT_EQ(pbname::RowDateText(t), "2011-8.22 13:48:0");
}

// The stamps are local time: `date` is the oracle under two zones.
TEST(PlaybackNames, StampsFollowTheLocalZone)
{
    REQUIRE_PROGRAM("date");
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    const int64_t t = 1706745599;  // 2024-01-31 23:59:59 UTC
    for (const char* zone : {"UTC", "XST-8"}) {
        setenv("TZ", zone, 1);
        tzset();
        const auto r = halvex::test::RunCommand({"date", "-d", "@" + std::to_string(t), "+%Y%m%d_%H%M%S|%Y-%-m.%-d %-H:%-M:%-S"});
        ASSERT_EQ(r.exitCode, 0);
        const QString expected = QString::fromStdString(r.output).trimmed();
        EXPECT_EQ(pbname::Stamp(t) + "|" + pbname::RowDateText(t), expected) << zone;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PlaybackNames, OutsideTextStaysOneComponentInsideItsFolder)
{
    struct Case {
        const char* text;
        const char* safe;
    };
    const Case cases[] = {
        {"Cam", "Cam"},
        {"../../etc", ".._.._etc"},
        {"a\\b", "a_b"},
        {"..", "_"},
        {".", "_"},
        {"x\x01y\nz", "x_y_z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileComponent(QString::fromUtf8(c.text)), QString::fromUtf8(c.safe)) << c.text;
    EXPECT_EQ(pbname::JoinInside("/tmp/pics", "a.bmp"), "/tmp/pics/a.bmp");
    EXPECT_TRUE(pbname::JoinInside("/tmp/pics", "../a.bmp").isEmpty());
    EXPECT_TRUE(pbname::JoinInside("/tmp/pics", "sub/a.bmp").isEmpty());
    EXPECT_TRUE(pbname::JoinInside("/tmp/pics", "..").isEmpty());
    EXPECT_TRUE(pbname::JoinInside(QString(), "a.bmp").isEmpty());
}

class MakeFileNameTest : public PagesTest {};

// The dialog names a pane's snapshot or clip from the window's state, the
// device's name and the injected clock, in folders it creates.
TEST_F(MakeFileNameTest, NamesFromTheWindowInFoldersItCreates)
{
    const int32_t cam = AddDevice("Cam", "10.0.0.1");
    const int32_t evil = AddDevice("../../x\x01/..", "10.0.0.2");
    CPlayBackDlg dlg;
    SetWindow(0, 2, cam, 0);
    SetWindow(1, 2, evil, 1);
    SetWindow(2, 3);
    SetWindow(3, 2, 999, 0);  // a device the store does not know

    QString path;
    ASSERT_TRUE(dlg.MakeFileName(1, 0, &path));
    EXPECT_EQ(path, folders + "/Picture/Cam_1_0CapTime_20240131_235959.bmp");
    EXPECT_TRUE(QFileInfo(folders + "/Picture").isDir());
    ASSERT_TRUE(dlg.MakeFileName(2, 2, &path));
    EXPECT_EQ(path, folders + "/ManuRecord/Local_WndNo_2_StartTime_20240131_235959.dav");
    ASSERT_TRUE(dlg.MakeFileName(2, 0, &path));
    EXPECT_EQ(path, folders + "/ManuRecord/Net_Cam_1_0_StartTime_20240131_235959.dav");

    ASSERT_TRUE(dlg.MakeFileName(1, 1, &path));
    EXPECT_EQ(QFileInfo(path).absolutePath(), folders + "/Picture");
    EXPECT_EQ(QFileInfo(path).fileName(), ".._.._x__.._2_1CapTime_20240131_235959.bmp");

    path = "unchanged";
    EXPECT_FALSE(dlg.MakeFileName(1, 3, &path));
    EXPECT_FALSE(dlg.MakeFileName(3, 0, &path));
    EXPECT_FALSE(dlg.MakeFileName(1, 7, &path));
    EXPECT_EQ(path, "unchanged");
}

} // namespace

// The main window releases the controller when it closes, before its pages
// go; the playback dialog detaching afterwards must not bring it back.
TEST(PlaybackControllerLifetime, DetachAfterReleaseCreatesNoController)
{
    CPlaybackControl* control = ProgramControl();
    ASSERT_NE(CPlayBackHandle::GetInstance(), nullptr);
    ASSERT_NE(CPlayBackHandle::ExistingInstance(), nullptr);   // the check below can see one
    CPlayBackHandle::ReleaseInstance();
    control->SetPlayBackDlg(nullptr);
    EXPECT_EQ(CPlayBackHandle::ExistingInstance(), nullptr);
}
