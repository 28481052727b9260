// The download queue inside the playback dialog: one download at a time in
// queue order, progress texts from notification 7, completion, pause that
// restarts under the same name, removal, devices offline or playing passed
// over, refused and failed starts, paths too long; and device pictures
// opened through the desktop handler (an xdg-open stand-in) only when
// complete and really JPEG.
#include "pbpages_fixture.h"

#include "playback/downloadlist.h"
#include "playback/playbackdlg.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

namespace {

using namespace pbt;

class DownloadTest : public PagesTest {
protected:
    void TearDown() override
    {
        dlg.reset();
        PagesTest::TearDown();
    }
    void Build()
    {
        dlg = std::make_unique<CPlayBackDlg>();
        list = dlg->DownloadList();
    }
    void Queue(int32_t devId, int hour)
    {
        auto* task = new DOWNLOAD_TASK;
        task->bByFile = true;
        task->nType = 2;
        task->lDevId = devId;
        task->nChannel = 0;
        task->vecFiles.push_back(Item(devId, 0, Local(2024, 1, 31, hour, 0, 0), Local(2024, 1, 31, hour, 30, 0), 10));
        ASSERT_TRUE(dlg->AddDownloadTask(task));
    }
    // The controller keeps the record of each download it starts.
    void Keep(const FakeControl::Download& d)
    {
        CPlayBackDataManage::GetInstance()->SetPlaybackFileInfo(d.handle, d.file);
    }
    void Notify(int event, int32_t handle, int value, int mode = 2)
    {
        CMD_MSG m{};
        m.nCmdCode = NTF_PLAYBACK_PROGRESS;
        m.nMsgKind = 2;
        m.nPayload[0] = event;
        m.nPayload[1] = mode;
        m.nPayload[6] = handle;
        m.nPayload[7] = value;
        dlg->OnBusNotify(&m);
        Drain();
    }
    void Report(int32_t handle, int state)
    {
        dlg->EmitFlushDownLoadStatus(handle, state, QStringLiteral("ignored"));
        Drain();
    }
    QString Text(int row) const { return list->Row(row)->percentageLabel()->text(); }
    int State(int row) const
    {
        DOWNLOAD_TASK t;
        return list->TaskOfRow(row, &t) ? t.nState : -1;
    }

    std::unique_ptr<CPlayBackDlg> dlg;
    CDownloadList* list = nullptr;
};

TEST_F(DownloadTest, RunsOneAtATimeWithProgressAndCompletion)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    Build();
    Queue(gate, 8);
    Queue(gate, 9);
    Queue(gate, 10);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->Row(0)->cameraLabel()->text(), "Gate:1");
    EXPECT_EQ(list->Row(0)->startLabel()->text(), "2024-1.31 8:0:0");
    EXPECT_EQ(list->Row(0)->endLabel()->text(), "2024-1.31 8:30:0");
    EXPECT_EQ(Text(0), "Playback.Waiting");

    list->Tick();
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 1u);
    const auto first = control.downloads[0];
    EXPECT_EQ(first.path, folders + "/RemoteRecord/03_Gate_1_20240131_080000.h264");
    EXPECT_EQ(first.file.items.size(), 1u);
    EXPECT_EQ(State(0), 1);
    EXPECT_TRUE(list->Row(0)->stopButton()->isEnabled());
    Keep(first);
    Report(first.handle, 1);
    Notify(3, first.handle, 456);
    EXPECT_EQ(Text(0), "45.6%");
    EXPECT_EQ(list->Row(0)->progressBar()->value(), 456);
    Notify(3, first.handle + 77, 900);  // no row has that handle
    EXPECT_EQ(Text(0), "45.6%");
    list->Tick();
    EXPECT_EQ(control.downloads.size(), 1u);
    Notify(3, first.handle, 10000);
    EXPECT_EQ(Text(0), "100%");
    EXPECT_EQ(list->Row(0)->progressBar()->value(), 1000);
    EXPECT_EQ(State(0), 3);
    EXPECT_FALSE(list->Row(0)->stopButton()->isEnabled());
    EXPECT_EQ(control.Count("StopDownloadByFile:" + std::to_string(first.handle)), 1);

    list->Tick();
    ASSERT_EQ(control.downloads.size(), 2u);
    const auto second = control.downloads[1];
    EXPECT_EQ(second.path, folders + "/RemoteRecord/03_Gate_1_20240131_090000.h264");
    Keep(second);
    Notify(7, second.handle, 0);  // the transfer failed
    EXPECT_EQ(Text(1), "Playback.Failed");
    EXPECT_EQ(State(1), 4);
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 3u);
    // Refused starts: another negative result waits again, -10 fails.
    Report(control.downloads[2].handle, 0);
    EXPECT_EQ(Text(2), "Playback.Waiting");
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 4u);
    EXPECT_EQ(control.downloads[3].path, control.downloads[2].path);
    Report(control.downloads[3].handle, 4);
    EXPECT_EQ(Text(2), "Playback.Failed");
    list->Tick();
    EXPECT_EQ(control.downloads.size(), 4u);
}

// Pausing stops the transfer; resuming queues it again, and it starts over
// under the same name with a new handle.
TEST_F(DownloadTest, PauseRestartsFromZeroUnderTheSameName)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    Build();
    Queue(gate, 8);
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 1u);
    const auto first = control.downloads[0];
    Keep(first);
    Notify(3, first.handle, 300);
    QTest::mouseClick(list->Row(0)->stopButton(), Qt::LeftButton);
    EXPECT_EQ(State(0), 2);
    EXPECT_EQ(control.Count("StopDownloadByFile:" + std::to_string(first.handle)), 1);
    list->Tick();
    EXPECT_EQ(control.downloads.size(), 1u);
    QTest::mouseClick(list->Row(0)->stopButton(), Qt::LeftButton);
    EXPECT_EQ(State(0), 0);
    EXPECT_FALSE(list->Row(0)->stopButton()->isEnabled());
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 2u);
    EXPECT_EQ(control.downloads[1].path, first.path);
    EXPECT_NE(control.downloads[1].handle, first.handle);
    Keep(control.downloads[1]);
    Notify(3, first.handle, 800);  // the old transfer's late report
    Notify(3, control.downloads[1].handle, 12);
    EXPECT_EQ(Text(0), "1.2%");
}

TEST_F(DownloadTest, RemovalStopsTheLoadingRowAndKeepsTheOthersInStep)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    Build();
    Queue(gate, 8);
    Queue(gate, 9);
    Queue(gate, 10);
    list->Tick();
    list->Row(0)->stopButton()->click();  // pause the first: the second runs
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 2u);
    const auto second = control.downloads[1];
    Keep(second);
    QTest::mousePress(list->Row(0)->deleteButton(), Qt::LeftButton);
    Drain();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->LoadingRow(), 0);
    Notify(3, second.handle, 250);
    EXPECT_EQ(Text(0), "25%");
    QTest::mousePress(list->Row(0)->deleteButton(), Qt::LeftButton);
    Drain();
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(control.Count("StopDownloadByFile:" + std::to_string(second.handle)), 1);
    EXPECT_FALSE(list->IsRunning());
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 3u);
    EXPECT_TRUE(control.downloads[2].path.endsWith("_100000.h264"));
}

TEST_F(DownloadTest, OfflineOrPlayingDevicesArePassedOver)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    const int32_t yard = AddDevice("Yard", "10.0.0.6", 1, 4, 0);
    Build();
    Queue(yard, 8);
    Queue(gate, 9);
    SetWindow(2, 2, gate, 0, 55);  // gate's channel plays in a pane
    list->Tick();
    EXPECT_TRUE(control.downloads.empty());
    SetWindow(2, 0);
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 1u);
    EXPECT_EQ(control.downloads[0].file.lDevID, gate);
    Keep(control.downloads[0]);
    Notify(3, control.downloads[0].handle, 10000);
    list->Tick();
    EXPECT_EQ(control.downloads.size(), 1u);
    SetLogin(yard, 9);
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 2u);
    EXPECT_EQ(control.downloads[1].file.lDevID, yard);
    EXPECT_TRUE(control.downloads[1].path.endsWith("/01_Yard_1_20240131_080000.h264"));
}

// A target path that does not fit the request is refused, never cut; a
// device name that reaches for another folder stays in the download folder.
TEST_F(DownloadTest, PathsThatDoNotFitAreRefused)
{
    const int32_t gate = AddDevice("../../Gate", "10.0.0.5", 3);
    Build();
    const QString normal = folders;
    folders = normal + "/" + QString(240, QLatin1Char('d'));
    Queue(gate, 8);
    Queue(gate, 9);
    list->Tick();
    EXPECT_TRUE(control.downloads.empty());
    EXPECT_EQ(State(0), 4);
    EXPECT_EQ(Text(0), "Tip.Path too long!");
    folders = normal;
    list->Tick();
    ASSERT_EQ(control.downloads.size(), 1u);
    EXPECT_EQ(control.downloads[0].path, normal + "/RemoteRecord/03_.._.._Gate_1_20240131_090000.h264");
}

class PictureOpenTest : public DownloadTest {
protected:
    // The real desktop handler: QDesktopServices runs the first xdg-open on
    // PATH, here a stand-in that logs its argument.
    void customise(PLAYBACK_SERVICES& s) override { s.openUrl = nullptr; }
};

TEST_F(PictureOpenTest, OpensOnlyACompleteJpeg)
{
    const std::string bin = tmp.file("bin");
    const std::string log = tmp.file("xdg-open.log");
    std::filesystem::create_directories(bin);
    halvex::test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all,
        std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
    const char* oldPath = std::getenv("PATH");
    setenv("PATH", (bin + ":" + (oldPath ? oldPath : "")).c_str(), 1);

    const int32_t gate = AddDevice("Gate", "10.0.0.5", 3);
    Build();
    const auto start = [&](const QByteArray& content) {
        dlg->OpenDevicePicture(Item(gate, 0, 1000, 1000, 10, true));
        const auto d = control.downloads.back();
        Keep(d);
        QFile f(d.path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        return d;
    };
    const auto stopReply = [&](int32_t handle) {
        CMD_MSG q{};
        q.nCmdCode = REQ_PB_STOP;
        q.nPayload[0] = handle;
        q.nPayload[1] = 2;
        CMD_MSG a = q;
        a.nMsgKind = 1;
        dlg->OnBusReply(&q, &a);
        Drain();
    };
    // Not JPEG: complete, but not opened.
    const auto text = start("GIF89a....");
    Notify(3, text.handle, 10000);
    EXPECT_EQ(control.Count("StopDownloadByFile:" + std::to_string(text.handle)), 1);
    stopReply(text.handle);
    // Failed: never opened.
    const auto failed = start(QByteArray("\xFF\xD8\xFF\xE0", 4));
    Notify(7, failed.handle, 0);
    stopReply(failed.handle);
    // Complete JPEG: opened once, as an absolute file URL.
    const auto good = start(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    Notify(3, good.handle, 500);
    EXPECT_EQ(list->count(), 0);  // not a row of the queue
    Notify(3, good.handle, 10000);
    stopReply(good.handle);
    // The opener's log exists before its line is written: wait for the line.
    const bool logged = halvex::test::WaitUntil(
        [&] {
            const std::string written = halvex::test::ReadFile(log);
            return !written.empty() && written.back() == '\n';
        },
        std::chrono::milliseconds(10000));
    if (oldPath)
        setenv("PATH", oldPath, 1);
    ASSERT_TRUE(logged);
    EXPECT_EQ(halvex::test::ReadFile(log), QUrl::fromLocalFile(good.path).toString().toStdString() + "\n");
    EXPECT_TRUE(good.path.startsWith("/"));
}

} // namespace
