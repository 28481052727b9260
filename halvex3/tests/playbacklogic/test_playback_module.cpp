// The playback module and its sessions on the real router, plug-in host and
// device plug-ins against the simulated devices: record search through 402,
// playback by file and by time with progress and end, pause, speed and seek,
// downloads written under a temporary name, stalls and dropped links, and
// write failures. Time-driven rules run on an injected clock.
#include "playback_fixture.h"

#include <QFile>

#include <set>
#include <tuple>

using namespace pbt;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

class PlaybackModule : public PlaybackFixture {};

std::set<std::pair<int32_t, int32_t>> Spans(const std::vector<RECORD_FILE_INFO>& items)
{
    std::set<std::pair<int32_t, int32_t>> out;
    for (const RECORD_FILE_INFO& i : items)
        out.insert({i.startTime, i.endTime});
    return out;
}

// The Quorlib-family device's recordings of a channel (no pictures).
std::vector<devsim::quor::Recording> QuorRecordings(const devsim::quor::Device& d, int channel)
{
    std::vector<devsim::quor::Recording> out;
    for (const auto& r : d.Recordings())
        if (r.channel == channel && r.kind < 10)
            out.push_back(r);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

}  // namespace

TEST_F(PlaybackModule, RecordSearchListsTheDevicesRecordingsAndMergesAnswersOfOneSearch)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    // Quorlib family: channel 1's recordings of one kind over the day, then
    // those of another kind under the same search, merged behind the first.
    const auto recs = QuorRecordings(*quor, 1);
    ASSERT_EQ(recs.size(), 4u);
    auto ofKind = [&](int kind) {
        std::set<std::pair<int32_t, int32_t>> out;
        for (const auto& r : recs)
            if (r.kind == kind)
                out.insert({int32_t(r.start), int32_t(r.end)});
        return out;
    };
    const int32_t from = int32_t(recs.front().start - 3600), to = int32_t(recs.back().end + 3600);
    int result = -100;
    const auto first = Query(kel, 1, from, to, 0, 1, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Spans(first), ofKind(0));
    EXPECT_EQ(first[0].channel, kel);  // the device id comes back in every item
    const auto merged = Query(kel, 1, from, to, 2, 1, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(Spans({merged[0]}), ofKind(0));
    EXPECT_EQ(Spans({merged[1]}), ofKind(2));
    // A span that ends before the recording starts finds nothing.
    EXPECT_TRUE(Query(kel, 1, from, int32_t(recs.front().start - 1), 0, 5, &result).empty());
    EXPECT_EQ(result, 0);

    // Nothing in the span: an empty result and 0.
    EXPECT_TRUE(Query(kel, 1, 1000, 2000, 0, 2, &result).empty());
    EXPECT_EQ(result, 0);
    QH_Record_Result_Info empty;
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetRecordResult(2, &empty), 0);
    EXPECT_EQ(empty.nCount, 0);

    // An unknown search and a device that is not logged in: -1.
    EXPECT_EQ(Request(REQ_PB_QUERY, [](CMD_MSG& m) { m.nPayload[0] = 99; }), -1);
    DEVICE_INFO off = MakeDevice("Off", 1, kKel);
    std::snprintf(off.Adress, sizeof off.Adress, "127.0.0.9");
    const int32_t offline = store->AddDevice(&off);
    Query(offline, 1, 0, 0x7FFFFFFF, 0, 3, &result);
    EXPECT_EQ(result, -1);

    // Pallnet family: channel 1's recordings of the device's index.
    if (pallnet) {
        std::set<std::pair<int32_t, int32_t>> want;
        for (const auto& r : pallnetIndex)
            if (r.channel == 1 && r.kind == 0)
                want.insert({int32_t(r.start), int32_t(r.end)});
        ASSERT_FALSE(want.empty());
        const auto got = Query(mur, 1, want.begin()->first - 60, want.rbegin()->second + 60, 0, 4, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Spans(got), want);
    }
}

TEST_F(PlaybackModule, AQueryTheDeviceNeverAnswersIsAnsweredOnceItIsOlderThanTheBound)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    quor->SetStall(true);
    RECORD_QUERY_PARAM q = pbbus::MakeRecordQuery(7, kel, 1, 0, 0x7FFFFFFF, 0, false);
    CPlayBackDataManage::GetInstance()->SetRecordQuery(7, &q);
    CMD_MSG m = MakeCmdMsg(REQ_PB_QUERY, MSG_REQUEST);
    m.nPayload[0] = 7;
    m.nSeqNo = ++seq;
    logic->PostFromGui(&m);
    ASSERT_TRUE(WaitUntil([&] { return module->OpenQueries() == 1; }));
    // A pass before the bound leaves it waiting.
    offset = CPlayBackMdl::kQueryTimeoutSeconds - 5;
    ASSERT_TRUE(sweep->RunPass());
    EXPECT_EQ(module->OpenQueries(), 1u);
    offset = CPlayBackMdl::kQueryTimeoutSeconds + 1;
    ASSERT_TRUE(sweep->RunPass());
    EXPECT_EQ(Reply(m.nSeqNo, REQ_PB_QUERY, std::chrono::seconds(2)), -1);
    EXPECT_EQ(module->OpenQueries(), 0u);
    quor->SetStall(false);
}

// A logged-in device whose plug-in has no record query: the query is
// answered -1 at once, never parked for the sweep to answer.
TEST_F(PlaybackModule, AQueryToAPluginWithoutTheQueryExportIsAnsweredFailedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_NE(CSDKManager::GetInstance()->GetNetSDK(kNoQuery), nullptr) << "the plug-in was not loaded";
    DEVICE_INFO d = MakeDevice("Bare", 9, kNoQuery);
    std::snprintf(d.Adress, sizeof d.Adress, "127.0.0.5");
    const int32_t bare = store->AddDevice(&d);
    ASSERT_GT(bare, 0);
    store->UpdateDevice(bare, [](DEVICE_INFO& info) { info.LoginHandle = 77; });
    store->SetDeviceState(bare, 2);
    int result = 0;
    EXPECT_TRUE(Query(bare, 0, 0, 0x7FFFFFFF, 0, 9101, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(module->OpenQueries(), 0u);
    // The same search on a device with the export still runs.
    EXPECT_FALSE(Query(kel, 0, 0, 0x7FFFFFFF, 0, 9102, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST_F(PlaybackModule, PlaybackReportsRisingProgressAndEndsByFileAt10000AndByTimeAt1000)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const auto items = Items(kel, 1);
    ASSERT_GE(items.size(), 2u);

    // By file, over its time range as the pages ask.
    const int32_t byFile = StoreFileRecord(kel, 1, items, 0, 0);
    ASSERT_EQ(Start(byFile, pbbus::MODE_PLAY_FILE), 0);
    EXPECT_TRUE(module->HasSession(kel, 1));
    // The channel is busy while it plays; another start is refused.
    const int32_t second = StoreFileRecord(kel, 1, items, 1, 1);
    EXPECT_EQ(Start(second, pbbus::MODE_PLAY_FILE), pbbus::kResultChannelBusy);
    ASSERT_TRUE(WaitEvent(byFile, pbbus::EVENT_PROGRESS, pbbus::kEndValue));
    std::vector<int> values;
    for (const CMD_MSG& n : Progress(byFile)) {
        EXPECT_EQ(n.nPayload[pbbus::kNtfEvent], pbbus::EVENT_PROGRESS);
        EXPECT_EQ(n.nPayload[pbbus::kNtfMode], pbbus::MODE_PLAY_FILE);
        values.push_back(n.nPayload[pbbus::kNtfValue]);
    }
    ASSERT_GE(values.size(), 2u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LT(values.front(), 1000);
    EXPECT_EQ(Stop(byFile, pbbus::MODE_PLAY_FILE), 0);
    EXPECT_FALSE(module->HasSession(kel, 1));
    EXPECT_EQ(Stop(byFile, pbbus::MODE_PLAY_FILE), -1);  // no session any more

    // By time over the second recording: ends at 1000.
    const int32_t byTime = StoreTimeRecord(kel, 1, items[1].startTime, items[1].endTime, 2);
    ASSERT_EQ(Start(byTime, pbbus::MODE_PLAY_TIME), 0);
    // The picture on the window's decode port is dated inside the span.
    time_t shown = 0;
    ASSERT_TRUE(WaitUntil([&] {
        shown = CPlaybackSession::PictureTime(CDecodeChannelManager::GetInstance()->GetChannel(64 + 2));
        return shown != 0;
    }));
    EXPECT_GE(shown, time_t(items[1].startTime));
    EXPECT_LE(shown, time_t(items[1].endTime));
    ASSERT_TRUE(WaitEvent(byTime, pbbus::EVENT_PROGRESS, 1000));
    EXPECT_EQ(CountEvent(byTime, pbbus::EVENT_FAILED), 0);
    EXPECT_EQ(Stop(byTime, pbbus::MODE_PLAY_TIME), 0);

    // A start without a record, or past the item list, is refused.
    EXPECT_EQ(Start(4242, pbbus::MODE_PLAY_FILE), -1);
    EXPECT_EQ(Start(StoreFileRecord(kel, 1, items, int(items.size())), pbbus::MODE_PLAY_FILE), -1);
    EXPECT_FALSE(module->HasSession(kel, 1));
    // Codes of the module it does not serve.
    EXPECT_EQ(Request(499, [](CMD_MSG&) {}), -1);
}

TEST_F(PlaybackModule, APlaybackWithoutPositionsEndsThroughTheThirtySecondRule)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    if (!pallnet)
        GTEST_SKIP() << "ffmpeg missing";
    const auto items = Items(mur, 1);
    ASSERT_FALSE(items.empty());
    const int32_t id = StoreFileRecord(mur, 1, items, 0, 0);
    ASSERT_EQ(Start(id, pbbus::MODE_PLAY_FILE), 0);
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS));
    // The device has sent everything and the picture stands in the span's
    // last second (4-second recordings: 750 per mille).
    ASSERT_TRUE(WaitUntil([&] { return pallnet->EndedStreams() > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] {
        const auto p = Progress(id);
        return !p.empty() && p.back().nPayload[pbbus::kNtfValue] >= 750;
    }));
    offset = CPlaybackSession::kStallSeconds + 1;
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS, pbbus::kEndValue)) << [&] {
        std::string s;
        for (const CMD_MSG& n : Progress(id))
            s += std::to_string(n.nPayload[0]) + ":" + std::to_string(n.nPayload[7]) + " ";
        return s;
    }();
    EXPECT_EQ(CountEvent(id, pbbus::EVENT_FAILED), 0);
    EXPECT_EQ(Stop(id, pbbus::MODE_PLAY_FILE), 0);
}

TEST_F(PlaybackModule, PauseStandsStillWithoutCountingAsAStallAndResumeRunsToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    const int32_t id = StoreTimeRecord(kel, 1, items[0].startTime, items[0].endTime, 0);
    ASSERT_EQ(Start(id, pbbus::MODE_PLAY_TIME), 0);
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS));
    auto pause = [&](int flag) {
        return Request(REQ_PB_PAUSE, [&](CMD_MSG& m) {
            m.nPayload[pbbus::kPlayId] = id;
            m.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_TIME;
            m.nPayload[pbbus::kFlag] = flag;
        });
    };
    ASSERT_EQ(pause(1), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = quor->ControlCalls();
        return !calls.empty() && calls.back().action == 0;
    }));
    // Half a minute passes while paused.
    offset = CPlaybackSession::kStallSeconds + 5;
    ASSERT_EQ(pause(0), 0);
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS, 1000));
    EXPECT_EQ(CountEvent(id, pbbus::EVENT_FAILED), 0);
    EXPECT_EQ(quor->ControlCalls().back().action, 1u);
    EXPECT_EQ(Stop(id, pbbus::MODE_PLAY_TIME), 0);
    // No session: pause and seek fail.
    EXPECT_EQ(pause(1), -1);
}

TEST_F(PlaybackModule, SpeedReachesTheDeviceAsDirectionAndLevel)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 2);
    ASSERT_FALSE(items.empty());
    const int32_t id = StoreTimeRecord(kel, 2, items[0].startTime, items[0].endTime, 0);
    ASSERT_EQ(Start(id, pbbus::MODE_PLAY_TIME), 0);
    struct Case {
        int direction, level;
        uint32_t action;
        double pace;
    };
    // Faster level 2 (4096), slower level 1 (512), normal (1024).
    const Case cases[] = {{1, 2, 3, 4.0}, {0, 1, 4, 0.5}, {1, 0, 3, 1.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Request(REQ_PB_SPEED, [&](CMD_MSG& m) {
                      m.nPayload[pbbus::kPlayId] = id;
                      m.nPayload[pbbus::kMode] = 1;
                      m.nPayload[pbbus::kDirection] = c.direction;
                      m.nPayload[pbbus::kValue] = c.level;
                  }),
                  0);
        ASSERT_TRUE(WaitUntil([&] { return quor->CurrentPace() == c.pace; })) << quor->CurrentPace();
        EXPECT_EQ(quor->ControlCalls().back().action, c.action);
        EXPECT_EQ(quor->ControlCalls().back().value, c.level);
    }
    EXPECT_EQ(Stop(id, pbbus::MODE_PLAY_TIME), 0);
    if (pallnet) {
        // The other family accepts the request (its device has no speeds).
        const auto mitems = Items(mur, 1);
        ASSERT_FALSE(mitems.empty());
        const int32_t mid = StoreFileRecord(mur, 1, mitems, 0, 1);
        ASSERT_EQ(Start(mid, pbbus::MODE_PLAY_FILE), 0);
        EXPECT_EQ(Request(REQ_PB_SPEED, [&](CMD_MSG& m) {
                      m.nPayload[pbbus::kPlayId] = mid;
                      m.nPayload[pbbus::kDirection] = 1;
                      m.nPayload[pbbus::kValue] = 1;
                  }),
                  0);
        EXPECT_EQ(Stop(mid, pbbus::MODE_PLAY_FILE), 0);
    }
}

TEST_F(PlaybackModule, SeekRestartsAtTheShareOfTheSpanAndReportsAgainstTheWholeSpan)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    const int32_t id = StoreTimeRecord(kel, 1, items[0].startTime, items[0].endTime, 0);
    ASSERT_EQ(Start(id, pbbus::MODE_PLAY_TIME), 0);
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS));
    const size_t before = Progress(id).size();
    ASSERT_EQ(Request(REQ_PB_SEEK, [&](CMD_MSG& m) {
                  m.nPayload[pbbus::kPlayId] = id;
                  m.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_TIME;
                  m.nPayload[pbbus::kFlag] = 1;
                  m.nPayload[pbbus::kValue] = 500;
              }),
              0);
    ASSERT_TRUE(WaitUntil([&] { return Progress(id).size() > before + 1; }));
    // After the seek the picture is in the second half of the whole span:
    // the device was asked for S + (E - S) / 2 to E, progress is against S-E.
    const auto after = Progress(id);
    EXPECT_GE(after.back().nPayload[pbbus::kNtfValue], 450);
    ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS, 1000));
    // A seek without its flag, and on an idle session, fails.
    EXPECT_EQ(Request(REQ_PB_SEEK, [&](CMD_MSG& m) {
                  m.nPayload[pbbus::kPlayId] = id;
                  m.nPayload[pbbus::kMode] = pbbus::MODE_PLAY_TIME;
                  m.nPayload[pbbus::kValue] = 500;
              }),
              -1);
    EXPECT_EQ(Stop(id, pbbus::MODE_PLAY_TIME), 0);
}

TEST_F(PlaybackModule, AStallOrADroppedLinkIsReportedAsAFailureWithinTheThirtySecondRule)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    const auto items = Items(kel, 1);
    ASSERT_GE(items.size(), 2u);
    // A stall mid-playback.
    const int32_t a = StoreTimeRecord(kel, 1, items[0].startTime, items[0].endTime, 0);
    ASSERT_EQ(Start(a, pbbus::MODE_PLAY_TIME), 0);
    ASSERT_TRUE(WaitEvent(a, pbbus::EVENT_PROGRESS));
    quor->SetStall(true);
    offset = offset + CPlaybackSession::kStallSeconds + 1;
    ASSERT_TRUE(WaitEvent(a, pbbus::EVENT_FAILED));
    quor->SetStall(false);
    EXPECT_EQ(Stop(a, pbbus::MODE_PLAY_TIME), 0);
    // A download whose link drops: failed once.
    const std::string path = tmp.file("dropped.h264");
    const int32_t b = StoreTimeRecord(kel, 1, items[1].startTime, items[1].endTime, 0);
    ASSERT_EQ(Start(b, pbbus::MODE_DOWNLOAD_TIME, 0, path), 0);
    ASSERT_TRUE(WaitEvent(b, pbbus::EVENT_PROGRESS));
    quor->DropLinks();
    offset = offset + CPlaybackSession::kStallSeconds + 1;
    ASSERT_TRUE(WaitEvent(b, pbbus::EVENT_FAILED));
    Stop(b, pbbus::MODE_DOWNLOAD_TIME);
    EXPECT_EQ(CountEvent(b, pbbus::EVENT_FAILED), 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".part")));
}

TEST(PlaybackSessionArithmetic, StartProgressAndDownloadShareOfTheRules)
{
    // 10:00:00-11:00:00 started at 500 asks for 10:30:00; progress is
    // against the whole span.
    const int64_t s = 1'700'000'000, e = s + 3600;
    EXPECT_EQ(CPlaybackSession::StartAt(s, e, 500), s + 1800);
    EXPECT_EQ(CPlaybackSession::StartAt(s, e, 0), s);
    EXPECT_EQ(CPlaybackSession::StartAt(e, s, 500), e);  // start >= end: the start
    EXPECT_EQ(CPlaybackSession::ProgressOf(s + 1800, s, e), 500);
    EXPECT_EQ(CPlaybackSession::ProgressOf(s - 5, s, e), 0);
    EXPECT_EQ(CPlaybackSession::ProgressOf(e + 5, s, e), 1000);
    EXPECT_EQ(CPlaybackSession::ProgressOf(0, s, e), -1);
    // Large downloads: no 32-bit overflow near the end.
    struct Case {
        unsigned total, current;
        int want;
    };
    const Case cases[] = {
        {4'000'000'000u, 3'999'999'999u, 999},
        {4'000'000'000u, 2'000'000'000u, 500},
        {100, 250, 1000},  // beyond the total: clamped
        {0, 5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPlaybackSession::DownloadPerMille(c.total, c.current), c.want) << c.total << " " << c.current;
}
