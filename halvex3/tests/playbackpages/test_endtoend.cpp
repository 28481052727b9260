// The playback window end to end: the real dialog offscreen, driven by
// clicks, over the real router, playback module, controller, device plug-in
// and simulated device. The bus replies and notifications reach the dialog
// (and, for a recording made by hand, the live-view controller) from the
// router's thread as the main window's dispatcher hands them over.
#include "playback_fixture.h"

#include "mainwindow/recording_ops.h"

#include "base/translatedbox.h"
#include "data/datapaths.h"
#include "data/storyageinfodb.h"
#include "logic/realplayhandle.h"
#include "logic/realplaymdl.h"
#include "playback/localrecordsearchwidget.h"

#include "playback/devrecordsearchwidget.h"
#include "playback/downloadlist.h"
#include "playback/playbackdlg.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"
#include "playback/searchresultframe.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <thread>

using namespace pbt;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

class PagesEndToEnd : public PlaybackFixture {
protected:
    void TearDown() override
    {
        dialog.reset();
        pbsvc::SetServices({});
        halvex3::BoxAnswers() = {};
        // The state store outlives the registry whose counter drew these
        // search ids; the next test draws the same ones again.
        for (int32_t id : pageSearchIds) {
            CPlayBackDataManage::GetInstance()->DelRecordResult(id);
            CPlayBackDataManage::GetInstance()->DelRecordQuery(id);
        }
        PlaybackFixture::TearDown();
    }

    void Build()
    {
        PLAYBACK_SERVICES s;
        s.post = [this](CMD_MSG* m) {
            m->nSeqNo = ++seq;
            {
                std::lock_guard lock(keptLock);
                kept[m->nSeqNo] = *m;
            }
            if (m->nCmdCode == REQ_PB_QUERY) {
                order.push_back("post");
                pageSearchIds.push_back(m->nPayload[0]);
            }
            logic->PostFromGui(m);
            return 0;
        };
        s.folder = [this](int kind) { return QString::fromStdString(tmp.file(kind == 3 ? "RemoteRecord" : "Other")); };
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            std::lock_guard lock(warnLock);
            warnings.push_back((title + "|" + text).toStdString());
        };
        s.openUrl = [](const QUrl&) { return true; };
        s.schedulerMs = 0;
        s.positionMs = 0;
        pbsvc::SetServices(s);
        dialog = std::make_unique<CPlayBackDlg>();
        page = dialog->DevRecordPage();
        table = dialog->ResultFrame()->GetTable();
    }

    // The dispatcher's part, from another thread: each new reply with its
    // kept request, and each playback notification, handed to the dialog.
    void Route()
    {
        const std::vector<CMD_MSG> all = Gui::Get().All();
        std::vector<std::pair<CMD_MSG, CMD_MSG>> replies, liveReplies;
        std::vector<CMD_MSG> notes, liveNotes;
        for (; routed < all.size(); ++routed) {
            const CMD_MSG& m = all[routed];
            if (m.nMsgKind == MSG_REPLY && m.nCmdCode == REQ_PB_QUERY)
                order.push_back("reply");
            if (m.nMsgKind == MSG_REPLY) {
                const bool playback = m.nCmdCode >= REQ_PB_QUERY && m.nCmdCode <= REQ_PB_SVAC_SHOW;
                std::lock_guard lock(keptLock);
                auto it = kept.find(m.nSeqNo);
                if (it == kept.end() || it->second.nCmdCode != m.nCmdCode)
                    continue;
                if (playback)
                    replies.emplace_back(it->second, m);
                else if (routeLive)
                    liveReplies.emplace_back(it->second, m);
                else
                    continue;
                kept.erase(it);
            } else if (m.nMsgKind == MSG_NOTIFY && m.nCmdCode == NTF_PLAYBACK_PROGRESS) {
                notes.push_back(m);
            } else if (m.nMsgKind == MSG_NOTIFY && routeLive &&
                       (m.nCmdCode == NTF_LIVE_OPEN_RESULT || m.nCmdCode == NTF_REFRESH_LIVE_WINDOW ||
                        m.nCmdCode == NTF_RECORD_FILE_CLOSED || m.nCmdCode == NTF_FILE_WRITTEN)) {
                liveNotes.push_back(m);
            }
        }
        if (replies.empty() && notes.empty() && liveReplies.empty() && liveNotes.empty())
            return;
        std::thread dispatcher([&] {
            for (auto& [q, a] : replies)
                dialog->OnBusReply(&q, &a);
            for (const CMD_MSG& n : notes)
                dialog->OnBusNotify(&n);
            for (auto& [q, a] : liveReplies)
                CRealPlayHandle::GetInstance()->OnReply(q, a);
            for (const CMD_MSG& n : liveNotes)
                CRealPlayHandle::GetInstance()->OnNotify(n);
        });
        dispatcher.join();
    }
    bool Until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return WaitUntil(
            [&] {
                Route();
                dialog->DownloadList()->Tick();
                return pred();
            },
            timeout);
    }

    QTreeWidgetItem* ChannelItem(int32_t dev, int channel)
    {
        QTreeWidget* tree = page->form().m_deviceTree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole + 1).toInt() == dev)
                return tree->topLevelItem(i)->child(channel);
        return nullptr;
    }

    // Searches one channel of the Quorlib-family device over the span of
    // its recordings of that channel.
    void SearchChannel(int channel, bool spanOfAll = false)
    {
        time_t from = 0, to = 0;
        for (const auto& r : quor->Recordings()) {
            if (r.channel != channel && !spanOfAll)
                continue;
            from = from ? std::min(from, r.start) : r.start;
            to = std::max(to, r.end);
        }
        ASSERT_GT(to, from);
        const QDateTime start = QDateTime::fromSecsSinceEpoch(from);
        const QDateTime end = QDateTime::fromSecsSinceEpoch(to);
        page->form().m_dateBeg->setDate(start.date());
        page->form().m_timeBeg->setTime(start.time());
        page->form().m_dateEnd->setDate(end.date());
        page->form().m_timeEnd->setTime(end.time());
        QTreeWidgetItem* item = ChannelItem(kel, channel);
        ASSERT_TRUE(item);
        item->setCheckState(0, Qt::Checked);
        emit page->form().m_deviceTree->itemClicked(item, 0);
        QTest::mouseClick(page->form().m_btnSearch, Qt::LeftButton);
        ASSERT_TRUE(Until([&] { return page->form().m_btnSearch->isEnabled() && table->rowCount() > 0; }));
    }

    std::unique_ptr<CPlayBackDlg> dialog;
    CDevRecordSearchWidget* page = nullptr;
    QTableWidget* table = nullptr;
    size_t routed = 0;
    std::mutex warnLock;
    std::vector<std::string> warnings;
    std::vector<std::string> order;  // record queries posted and answered
    std::vector<int32_t> pageSearchIds;
    // Live-view replies and notifications go to the live-view controller.
    bool routeLive = false;
};

// The main window as the live-view controller reaches it: its requests go
// onto the same bus as the playback window's, kept for their replies.
class LiveOps : public RecordingOps {
public:
    std::function<int(CMD_MSG*)> post;
    int PostCommand(CMD_MSG* msg) override { return post(msg); }
};

// A recording made by hand in a live window, with the live-view module,
// controller and the shared StoryageInfo.db of the program folder.
class ManualRecordEndToEnd : public PagesEndToEnd {
protected:
    void SetUp() override
    {
        PagesEndToEnd::SetUp();
        std::filesystem::create_directories(tmp.file("prog/bin"));
        std::filesystem::create_directories(tmp.file("prog/User"));
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("prog/bin")));
        CStoryageInfoDB::ReleaseInstance();
        SYSTEM_CONFIG config = store->GetConfig();
        config.Storage.HandleRecordPath = QString::fromStdString(tmp.file("records"));
        store->SetConfig(config);
        livePane = std::make_unique<QWidget>();
        livePane->resize(356, 292);
        livePane->show();
        registry->SetLiveWndPane(livePane.get(), 0);
        extraModules = [this](int id, CLogicMdl* r) -> CProcessBase* {
            if (id != MDL_REALPLAY)
                return nullptr;
            CRealPlayMdl::Options o;
            o.diskTimer = std::make_shared<CManualWorkerTimer>();
            return new CRealPlayMdl(r, o);
        };
        ops.post = [this](CMD_MSG* m) {
            m->nSeqNo = ++seq;
            {
                std::lock_guard lock(keptLock);
                kept[m->nSeqNo] = *m;
            }
            logic->PostFromGui(m);
            return 0;
        };
        CMainWindowOps::SetInstance(&ops);
        routeLive = true;
    }
    void TearDown() override
    {
        CRealPlayHandle::ReleaseInstance();
        PagesEndToEnd::TearDown();
        CMainWindowOps::SetInstance(nullptr);
        registry = nullptr;
        livePane.reset();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }
    CPlayWndInfo LiveSlot()
    {
        auto lock = registry->LockSlots();
        return *registry->GetWndInfo(0);
    }

    LiveOps ops;
    std::unique_ptr<QWidget> livePane;
};

// A search lists exactly what the device holds for the channel and span;
// a row's download runs through the queue into its named file.
TEST_F(PagesEndToEnd, SearchListsTheDevicesRecordingsAndDownloadsARow)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    Build();
    ASSERT_NO_FATAL_FAILURE(SearchChannel(1));
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows << table->item(r, 1)->text();
    QStringList device;
    for (const auto& rec : quor->Recordings()) {
        if (rec.channel != 1)
            continue;
        device << QStringLiteral("%1---%2(%3)")
                      .arg(QDateTime::fromSecsSinceEpoch(rec.start).toString("hh:mm:ss"),
                           QDateTime::fromSecsSinceEpoch(rec.end).toString("hh:mm:ss"))
                      .arg(rec.size);
    }
    for (const QString& row : rows)
        EXPECT_TRUE(device.contains(row)) << row.toStdString();
    EXPECT_TRUE(warnings.empty());

    // The first row's download link queues it; the queue names and runs it.
    auto* cell = qobject_cast<COpratingCell*>(table->cellWidget(0, 2));
    ASSERT_TRUE(cell && cell->downloadLink());
    QTest::mouseClick(cell->downloadLink(), Qt::LeftButton);
    CDownloadList* list = dialog->DownloadList();
    ASSERT_EQ(list->count(), 1);
    const RECORD_FILE_INFO first = page->ShownItems()[0];
    const std::string name = QStringLiteral("00_Quor_2_%1.h264")
                                 .arg(QDateTime::fromSecsSinceEpoch(first.startTime).toString("yyyyMMdd_hhmmss"))
                                 .toStdString();
    const std::string path = tmp.file("RemoteRecord/" + name);
    ASSERT_TRUE(Until([&] { return list->Row(0)->percentageLabel()->text() == "100%"; }, std::chrono::seconds(60)))
        << list->Row(0)->percentageLabel()->text().toStdString();
    // Stopped at the device and renamed from its temporary name.
    ASSERT_TRUE(Until([&] { return QFile::exists(QString::fromStdString(path)); }));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".part")));
    const std::string data = halvex::test::ReadFile(path);
    ASSERT_GT(data.size(), 8u);
    EXPECT_EQ(data.substr(0, 3), std::string("\0\0\1", 3));
    EXPECT_FALSE(list->IsRunning());
}

// Play on a row plays it in the active pane: positions rise from 0 on the
// pane, and the pane's stop button stops it at the device.
TEST_F(PagesEndToEnd, PlayOnARowPlaysInTheActivePaneAndStopStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0));
    Build();
    ASSERT_NO_FATAL_FAILURE(SearchChannel(2));
    emit dialog->Panegrid()->sig_activeWnd(1);
    QSignalSpy pose(dialog.get(), &CPlayBackDlg::sig_wndPose);
    auto* cell = qobject_cast<COpratingCell*>(table->cellWidget(0, 2));
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell->playLink(), Qt::LeftButton);
    EXPECT_EQ(dialog->CurrentPage(), dialog->Panegrid());
    ASSERT_TRUE(Until([&] {
        for (const auto& args : pose)
            if (args[0].toInt() == 1 && args[1].toInt() > 0)
                return true;
        return false;
    }));
    {
        // Real time: the recording lasts well beyond this point.
        auto lock = registry->LockSlots();
        EXPECT_EQ(registry->GetPlaybackWndInfo(1)->nState, 2);
        EXPECT_EQ(registry->GetPlaybackWndInfo(1)->lDevId, kel);
    }
    EXPECT_LE(pose[0][1].toInt(), pose[pose.count() - 1][1].toInt());
    emit dialog->Panegrid()->sig_OnWndBtnClick(1, BTN_STOP);
    ASSERT_TRUE(Until([&] {
        auto lock = registry->LockSlots();
        return registry->GetPlaybackWndInfo(1)->nState == 0;
    }));
    EXPECT_TRUE(warnings.empty());
}

// Four channels are searched one query at a time, each posted only after
// the previous reply; the first channel's items are shown.
TEST_F(PagesEndToEnd, FourChannelSearchAsksOneQueryAtATime)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    Build();
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    for (int channel : {3, 2, 1})
        if (QTreeWidgetItem* item = ChannelItem(kel, channel)) {
            item->setCheckState(0, Qt::Checked);
            emit page->form().m_deviceTree->itemClicked(item, 0);
        }
    ASSERT_NO_FATAL_FAILURE(SearchChannel(0, true));
    EXPECT_EQ(order, (std::vector<std::string>{"post", "reply", "post", "reply", "post", "reply", "post", "reply"}));
    for (int r = 0; r < table->rowCount(); ++r)
        EXPECT_EQ(pbrec::ItemChannel(page->ShownItems()[size_t(r)]), 3);
}

// A device that never answers a query: the module's bound answers it as
// failed, which the page shows and which frees its Search button.
TEST_F(PagesEndToEnd, AQueryNeverAnsweredEndsAsFailedAfterTheBound)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    Build();
    quor->SetStall(true);
    QTreeWidgetItem* item = ChannelItem(kel, 1);
    ASSERT_TRUE(item);
    item->setCheckState(0, Qt::Checked);
    emit page->form().m_deviceTree->itemClicked(item, 0);
    QTest::mouseClick(page->form().m_btnSearch, Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return module->OpenQueries() == 1; }));
    EXPECT_FALSE(page->form().m_btnSearch->isEnabled());
    offset = CPlayBackMdl::kQueryTimeoutSeconds + 1;
    ASSERT_TRUE(sweep->RunPass());
    ASSERT_TRUE(Until([&] { return page->form().m_btnSearch->isEnabled(); }));
    Until([&] { return !warnings.empty(); }, std::chrono::seconds(2));
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Query Failed"}));
    quor->SetStall(false);
}

// Recorded by hand from the device's live video, closed and indexed by the
// live-view path, the recording is found by the local page on its device,
// channel, type and day, listed with the size the index holds, and plays in
// the current pane with its position rising tick by tick.
TEST_F(ManualRecordEndToEnd, ARecordingMadeByHandIsFoundByTheLocalPageAndPlaysInAPane)
{
    if (!halvex::test::HasProgram("sqlite3"))
        HALVEX_PEER_MISSING("sqlite3");
    ASSERT_NO_FATAL_FAILURE(StartAll(4.0));
    Build();
    CRealPlayHandle* live = CRealPlayHandle::GetInstance();
    live->OpenVideo(kel, 0, 1, 0, 1, false);
    ASSERT_EQ(LiveSlot().nState, 1);
    // A second of live video has gone out before the record button.
    ASSERT_TRUE(Until([&] { return quor->LiveFramesSent() >= 25; }));
    live->StartRecord(0);
    ASSERT_TRUE(Until([&] { return LiveSlot().bRecording != 0; })) << "the recording did not start";
    const QString folder = QString::fromStdString(tmp.file("records"));
    QString path;
    // Past the size below which a short recording is thrown away.
    ASSERT_TRUE(Until(
        [&] {
            const QStringList files = QDir(folder).entryList(QDir::Files);
            if (files.size() != 1)
                return false;
            path = folder + "/" + files[0];
            return QFileInfo(path).size() > 160 * 1024;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("00_Quor_1_")) << path.toStdString();
    live->StopRecord(0);
    ASSERT_TRUE(Until([&] { return LiveSlot().bRecording == 0; }));

    // The live-view path indexed it in ../User/StoryageInfo.db.
    const std::string db = tmp.file("prog/User/StoryageInfo.db");
    std::string row;
    ASSERT_TRUE(Until(
        [&] {
            auto r = RunCommand({"sqlite3", db, "SELECT startTime,endTime,filesize,filePath FROM ManualRecord"});
            row = r.exitCode == 0 ? r.output : std::string();
            return !row.empty();
        },
        std::chrono::seconds(20)));
    const QStringList f = QString::fromStdString(row).trimmed().split('|');
    ASSERT_EQ(f.size(), 4) << row;
    EXPECT_EQ(f[3], path);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(f[0].toLongLong());
    const QDateTime end = QDateTime::fromSecsSinceEpoch(f[1].toLongLong());

    // The local page: the channel, the day and a span around the recording,
    // manual recordings.
    CLocalRecordSearchWidget* local = dialog->LocalRecordPage();
    ASSERT_TRUE(local);
    QTreeWidget* tree = local->form().m_deviceTree;
    QTreeWidgetItem* channel = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->data(0, Qt::UserRole + 1).toInt() == kel)
            channel = tree->topLevelItem(i)->child(0);
    ASSERT_TRUE(channel);
    channel->setCheckState(0, Qt::Checked);
    emit tree->itemClicked(channel, 0);
    local->form().m_date->setDate(start.date());
    local->form().m_timeBeg->setTime(start.time().addSecs(-60) < start.time() ? start.time().addSecs(-60)
                                                                               : QTime(0, 0));
    local->form().m_timeEnd->setTime(end.date() == start.date() ? end.time() : QTime(23, 59, 59));
    QTest::mouseClick(local->form().m_rbHandRecord, Qt::LeftButton);
    ASSERT_EQ(local->RecordType(), 4);
    QTest::mouseClick(local->form().m_btnSearch, Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 1) << "warnings: " << (warnings.empty() ? "" : warnings.back());
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("%1---%2(%3)")
                                             .arg(start.toString("hh:mm:ss"), end.toString("hh:mm:ss"))
                                             .arg(f[2].toLongLong()));
    EXPECT_EQ(f[2].toLongLong(), QFileInfo(path).size() / 1024);

    // Play on the row plays it in the current pane as a local file.
    dialog->show();
    emit dialog->Panegrid()->sig_activeWnd(2);
    QSignalSpy pose(local, &CLocalRecordSearchWidget::sig_setWndPose);
    auto* cell = qobject_cast<COpratingCell*>(table->cellWidget(0, 2));
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell->playLink(), Qt::LeftButton);
    QWidget* surface = nullptr;
    {
        auto lock = registry->LockSlots();
        EXPECT_EQ(registry->GetPlaybackWndInfo(2)->nState, 3);
        EXPECT_EQ(registry->GetPlaybackWndInfo(2)->lDevId, kel);
        surface = static_cast<QWidget*>(registry->GetPlaybackWndInfo(2)->hWnd);
    }
    // The pane shows what the live video showed: channel 0's picture.
    ASSERT_TRUE(surface);
    EXPECT_TRUE(Until([&] { return PaneShowsChannel(surface, 0, 0); }, std::chrono::seconds(10)));
    // One tick a second in the program; here each tick is called.
    std::vector<int> seen;
    ASSERT_TRUE(Until(
        [&] {
            local->PositionTick();
            for (const auto& args : pose)
                if (args[0].toInt() == 2 && (seen.empty() || args[1].toInt() != seen.back()))
                    seen.push_back(args[1].toInt());
            pose.clear();
            return seen.size() >= 3;
        },
        std::chrono::seconds(30)))
        << "positions seen: " << seen.size();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), 0);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    handle->StopAll();
}

}  // namespace
