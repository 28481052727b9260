// The playback controller on the real module and devices: window slots and
// records kept in step with the replies, the speed table as the device gets
// it, sync play of four windows, moving on to the next item, two-window
// pairs, and the download list's states (a path that does not fit refused).
#include "playback_fixture.h"

#include <QFile>

using namespace pbt;

namespace {

class PlaybackHandle : public PlaybackFixture {
protected:
    PLAYBACK_TIME_INFO TimeRecord(int32_t dev, int channel, const RECORD_FILE_INFO& item, int window)
    {
        PLAYBACK_TIME_INFO t;
        std::memset(&t, 0, sizeof t);
        t.lDevID = dev;
        t.nChannel = channel;
        t.tStart = item.startTime;
        t.tEnd = item.endTime;
        t.nWindow = window;
        t.nPartnerWindow = -1;
        return t;
    }
    CPlayWndInfo Slot(int window)
    {
        auto lock = registry->LockSlots();
        return *registry->GetPlaybackWndInfo(window);
    }
    const CMD_MSG* LastPosted(int code)
    {
        std::lock_guard lock(keptLock);
        last = MakeCmdMsg(-1, -1);
        for (const auto& [s, m] : kept)
            if (m.nCmdCode == code)
                last = m;
        return last.nCmdCode == code ? &last : nullptr;
    }
    CMD_MSG last;
};

}  // namespace

TEST(PlaybackSpeedTable, NewSpeedsMapToDirectionAndLevel)
{
    const int table[][3] = {{128, 0, 3}, {256, 0, 2}, {512, 0, 1}, {1024, 1, 0},
                            {2048, 1, 1}, {4096, 1, 2}, {8192, 1, 3}};
    for (const auto& row : table) {
        int d = -1, l = -1;
        ASSERT_TRUE(CPlayBackHandle::SpeedToControl(row[0], &d, &l)) << row[0];
        EXPECT_EQ(d, row[1]) << row[0];
        EXPECT_EQ(l, row[2]) << row[0];
    }
    for (int bad : {0, 64, 1000, 16384})
        EXPECT_FALSE(CPlayBackHandle::SpeedToControl(bad, nullptr, nullptr)) << bad;
}

TEST_F(PlaybackHandle, FastAndSlowStepTheWindowAndTellTheDeviceWithinTheLimits)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    PLAYBACK_TIME_INFO t = TimeRecord(kel, 1, items[0], 0);
    ASSERT_TRUE(handle->PlayByTime(&t));
    EXPECT_EQ(Slot(0).nState, 2);
    EXPECT_EQ(Slot(0).nPlayId, t.nPlayId);
    ASSERT_TRUE(PumpAll());
    EXPECT_EQ(Slot(0).bReplied, 1);

    auto lastControl = [&] { return quor->ControlCalls().empty() ? devsim::quor::ControlCall{99, 99} : quor->ControlCalls().back(); };
    // Slow at 1024: direction 0 level 1, the window at 512.
    ASSERT_TRUE(handle->Slow(0));
    EXPECT_EQ(Slot(0).nSpeed, 512);
    ASSERT_TRUE(WaitUntil([&] { return lastControl().action == 4 && lastControl().value == 1; }));
    // Fast at 512: direction 1 level 0, back to normal.
    ASSERT_TRUE(handle->Fast(0));
    EXPECT_EQ(Slot(0).nSpeed, 1024);
    ASSERT_TRUE(WaitUntil([&] { return lastControl().action == 3 && lastControl().value == 0; }));
    for (int s : {2048, 4096, 8192}) {
        ASSERT_TRUE(handle->Fast(0));
        EXPECT_EQ(Slot(0).nSpeed, s);
    }
    ASSERT_TRUE(WaitUntil([&] { return quor->CurrentPace() == 8.0; }));
    const size_t calls = quor->ControlCalls().size();
    EXPECT_FALSE(handle->Fast(0));  // at the limit
    EXPECT_EQ(Slot(0).nSpeed, 8192);
    // While paused neither step is taken.
    ASSERT_TRUE(handle->Pause(0));
    EXPECT_EQ(Slot(0).nPlayState, 2);
    EXPECT_FALSE(handle->Slow(0));
    EXPECT_FALSE(handle->Fast(0));
    ASSERT_TRUE(handle->Pause(0));
    EXPECT_EQ(Slot(0).nPlayState, 1);
    ASSERT_TRUE(PumpAll());
    // Pause and resume reached the device; no speed request went out meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return quor->ControlCalls().size() >= calls + 2; }));
    const auto all = quor->ControlCalls();
    EXPECT_EQ(all[calls].action, 0u);
    EXPECT_EQ(all[calls + 1].action, 1u);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(handle->Slow(0));
    EXPECT_EQ(Slot(0).nSpeed, 128);
    EXPECT_FALSE(handle->Slow(0));
    // An idle window steps nowhere.
    EXPECT_FALSE(handle->Fast(2));
    handle->StopAll();
    ASSERT_TRUE(PumpAll());
}

TEST_F(PlaybackHandle, SyncPlayOfFourWindowsAndStopAll)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    std::vector<PLAYBACK_TIME_INFO> list;
    for (int ch = 0; ch < 4; ++ch) {
        const auto items = Items(kel, ch);
        ASSERT_FALSE(items.empty());
        list.push_back(TimeRecord(kel, ch, items[0], ch));
    }
    std::vector<PLAYBACK_TIME_INFO> none;
    handle->PlayByTimeList(none);
    EXPECT_FALSE(handle->IsSyncPlay());
    handle->PlayByTimeList(list);
    EXPECT_TRUE(handle->IsSyncPlay());
    ASSERT_TRUE(PumpAll());
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(Slot(w).nState, 2) << w;
        EXPECT_EQ(Slot(w).nPlayId, list[size_t(w)].nPlayId) << w;
        EXPECT_TRUE(module->HasSession(kel, w)) << w;
    }
    ASSERT_TRUE(WaitEvent(list[3].nPlayId, pbbus::EVENT_PROGRESS));
    // Each pane shows its own channel's recording.
    for (int w = 0; w < 4; ++w) {
        panes[w]->show();
        EXPECT_TRUE(WaitUntil([&] { return PaneShowsChannel(panes[w].get(), w, 0); })) << "pane " << w;
    }
    handle->StopAll();
    EXPECT_FALSE(handle->IsSyncPlay());
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(Slot(w).nState, 0) << w;
    ASSERT_TRUE(PumpAll());
    EXPECT_EQ(module->SessionCount(), 0u);
    for (const auto& t : list)
        EXPECT_FALSE(CPlayBackDataManage::GetInstance()->GetPlaybackTimeInfo(t.nPlayId));
    // A late stop for an old play id does nothing.
    EXPECT_FALSE(handle->StopPlayByTime(list[0].nPlayId));
}

TEST_F(PlaybackHandle, StopOrMoveOnByFileAndAFailedStartResetsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_GE(items.size(), 2u);
    PLAYBACK_FILE_INFO f;
    f.lDevID = kel;
    f.nChannel = 1;
    f.nWindow = 1;
    f.items = items;
    ASSERT_TRUE(handle->PlayByFile(&f));
    ASSERT_TRUE(PumpAll());
    EXPECT_EQ(Slot(1).tStart, uint32_t(items[0].startTime));
    ASSERT_TRUE(handle->Fast(1));
    // Move on: the slot shows the next item at normal speed, the device plays it.
    ASSERT_TRUE(handle->StopPlayByFile(f.nPlayId, false, -1));
    EXPECT_EQ(Slot(1).tStart, uint32_t(items[1].startTime));
    EXPECT_EQ(Slot(1).nSpeed, 1024);
    ASSERT_TRUE(PumpAll());
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(f.nPlayId)->nCurIndex, 1);
    EXPECT_TRUE(module->HasSession(kel, 1));
    ASSERT_TRUE(WaitEvent(f.nPlayId, pbbus::EVENT_PROGRESS, pbbus::kEndValue));
    // After the last item there is nothing to move on to: a stop.
    ASSERT_TRUE(handle->StopPlayByFile(f.nPlayId, false, -1));
    EXPECT_EQ(Slot(1).nState, 0);
    ASSERT_TRUE(PumpAll());
    EXPECT_FALSE(module->HasSession(kel, 1));
    EXPECT_FALSE(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(f.nPlayId));
    EXPECT_FALSE(handle->StopPlayByFile(f.nPlayId, true, -1));

    // A device the store does not know: -7, the window is reset and the
    // record dropped.
    PLAYBACK_FILE_INFO gone = f;
    gone.lDevID = 999;
    gone.nWindow = 2;
    ASSERT_TRUE(handle->PlayByFile(&gone));
    EXPECT_EQ(Slot(2).nState, 2);
    ASSERT_TRUE(PumpAll());
    EXPECT_EQ(Slot(2).nState, 0);
    EXPECT_FALSE(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(gone.nPlayId));
    const auto resets = dlg.Resets();
    EXPECT_NE(std::find(resets.begin(), resets.end(), 2), resets.end());
}

TEST_F(PlaybackHandle, ShowTypeThreePairsWindowThreeWithWindowZeroAndAnotherUnpairs)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    PLAYBACK_FILE_INFO f;
    f.lDevID = kel;
    f.nChannel = 1;
    f.nWindow = 3;
    f.items = items;
    ASSERT_TRUE(handle->PlayByFile(&f));
    ASSERT_TRUE(PumpAll());
    handle->ApplySvacSetting(3, 3);
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w3 = registry->GetPlaybackWndInfo(3);
        CPlayWndInfo* w0 = registry->GetPlaybackWndInfo(0);
        ASSERT_EQ(w3->pPartner, w0);
        EXPECT_EQ(w0->pPartner, w3);
        EXPECT_EQ(w3->bPrimary, 1);
        EXPECT_EQ(w0->nPlayId, f.nPlayId);
    }
    const CMD_MSG* svac = LastPosted(REQ_PB_SVAC_SHOW);
    ASSERT_NE(svac, nullptr);
    EXPECT_EQ(svac->nPayload[pbbus::kSvacPortWindow], 3);
    EXPECT_EQ(svac->nPayload[pbbus::kWndToken], CRuntimeRegistry::kPlaybackWndBase + 3 + 1);
    EXPECT_EQ(svac->nPayload[pbbus::kPartnerToken], CRuntimeRegistry::kPlaybackWndBase + 0 + 1);
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(f.nPlayId)->nPartnerWindow, 0);
    ASSERT_TRUE(PumpAll());
    // Pause acts on the pair.
    ASSERT_TRUE(handle->Pause(3));
    EXPECT_EQ(Slot(0).nPlayState, 2);
    ASSERT_TRUE(handle->Pause(3));
    // Another show type unpairs and resets the partner.
    handle->ApplySvacSetting(3, 0);
    EXPECT_EQ(Slot(0).nState, 0);
    EXPECT_EQ(Slot(3).pPartner, nullptr);
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(f.nPlayId)->nPartnerWindow, -1);
    handle->StopAll();
    ASSERT_TRUE(PumpAll());
}

TEST_F(PlaybackHandle, DownloadStatesAndAPathThatDoesNotFitIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    PLAYBACK_FILE_INFO f;
    f.lDevID = kel;
    f.nChannel = 1;
    f.items = items;

    // 256 bytes of path: refused, never cut, nothing posted.
    const size_t posted = size_t(seq.load());
    const QString longPath = QString::fromStdString(tmp.path() + "/" + std::string(256, 'a'));
    ASSERT_GT(longPath.toUtf8().size(), CPlayBackHandle::kMaxLocalPathBytes);
    EXPECT_FALSE(handle->DownloadByFile(&f, longPath));
    EXPECT_EQ(size_t(seq.load()), posted);
    auto statuses = dlg.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().playId, f.nPlayId);
    EXPECT_EQ(statuses.back().status, pbbus::DL_FAILED);
    EXPECT_EQ(statuses.back().text, QStringLiteral("Tip.Path too long!"));
    EXPECT_FALSE(CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(f.nPlayId));

    // The channel plays: the download's start is refused with -10; the file
    // the request names (another download's) is left alone.
    PLAYBACK_TIME_INFO t = TimeRecord(kel, 1, items[0], 0);
    ASSERT_TRUE(handle->PlayByTime(&t));
    ASSERT_TRUE(PumpAll());
    const std::string others = tmp.file("others.h264");
    WriteFile(others, "someone else's");
    ASSERT_TRUE(handle->DownloadByFile(&f, QString::fromStdString(others)));
    ASSERT_TRUE(PumpAll());
    statuses = dlg.Statuses();
    EXPECT_EQ(statuses.back().playId, f.nPlayId);
    EXPECT_EQ(statuses.back().status, pbbus::DL_FAILED);
    EXPECT_EQ(statuses.back().text, QStringLiteral("Tip.The channel is opened!"));
    EXPECT_EQ(halvex::test::ReadFile(others), "someone else's");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(others + ".part")));
    handle->StopWindow(0);
    ASSERT_TRUE(PumpAll());

    // Free channel: downloading, then stopped by the list.
    const std::string path = tmp.file("mine.h264");
    ASSERT_TRUE(handle->DownloadByTime(&t, QString::fromStdString(path)));
    ASSERT_TRUE(PumpAll());
    statuses = dlg.Statuses();
    EXPECT_EQ(statuses.back().playId, t.nPlayId);
    EXPECT_EQ(statuses.back().status, pbbus::DL_LOADING);
    EXPECT_EQ(statuses.back().text, QStringLiteral("Playback.Down Loading"));
    ASSERT_TRUE(handle->StopDownloadByTime(t.nPlayId));
    ASSERT_TRUE(PumpAll());
    EXPECT_FALSE(CPlayBackDataManage::GetInstance()->GetPlaybackTimeInfo(t.nPlayId));
    EXPECT_EQ(module->SessionCount(), 0u);
}

TEST_F(PlaybackHandle, LocalFilesPlayOneAfterAnotherAndTheLastEndResetsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    const auto items = Items(kel, 2);
    ASSERT_GE(items.size(), 2u);
    // Two recordings downloaded, named as the family's files are.
    PLAYBACK_FILE_INFO local;
    local.lDevID = kel;
    local.nChannel = 2;
    local.nWindow = 1;
    for (size_t i = 0; i < 2; ++i) {
        const std::string path = tmp.file("00_Quor_3_" + std::to_string(i) + ".h264");
        const int32_t id = StoreTimeRecord(kel, 2, items[i].startTime, items[i].endTime);
        ASSERT_EQ(Start(id, pbbus::MODE_DOWNLOAD_TIME, 0, path), 0);
        ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS, pbbus::kEndValue));
        ASSERT_EQ(Stop(id, pbbus::MODE_DOWNLOAD_TIME), 0);
        RECORD_FILE_INFO item = items[i];
        std::snprintf(item.fileName, sizeof item.fileName, "%s", path.c_str());
        local.items.push_back(item);
    }
    ASSERT_TRUE(handle->PlayLocalFile(local, true));
    const CPlayWndInfo first = Slot(1);
    EXPECT_EQ(first.nState, 3);
    EXPECT_EQ(first.nPlayState, 1);
    const int32_t playId = first.nPlayId;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(handle->Fast(1));
    // The first file's end moves on to the second (on this thread).
    ASSERT_TRUE(WaitUntil([&] {
        const auto rec = CPlayBackDataManage::GetInstance()->GetPlaybackFileInfo(playId);
        return rec && rec->nCurIndex == 1 && Slot(1).nState == 3;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(Slot(1).nSpeed, 1024);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(handle->Fast(1));
    // The last end resets the window and its buttons.
    ASSERT_TRUE(WaitUntil([&] { return Slot(1).nState == 0; }, std::chrono::seconds(20)));
    const auto resets = dlg.Resets();
    EXPECT_GE(std::count(resets.begin(), resets.end(), 1), 2);
    // Seek and pause on an idle window do nothing.
    EXPECT_FALSE(handle->Pause(1));
}
