// The device-record page driven through the playback dialog: the queries it
// stores and posts, the reply sequence of single and four-channel searches
// (each query only after the previous reply), empty, failed and abandoned
// replies, and what a row's play, picture and download links ask for.
#include "pbpages_fixture.h"

#include "playback/devrecordsearchwidget.h"
#include "playback/downloadlist.h"
#include "playback/playbackdlg.h"
#include "playback/searchresultframe.h"

#include "base/widgets/elasticwnd.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimeEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

using namespace pbt;

// Fixture that builds a playback dialog after the test has registered its devices, then drives the
// dialog's device-record page and reads back its result table.
class DevSearchTest : public PagesTest {
protected:
    void TearDown() override
    {
        // The dialog and its pages are destroyed before the base fixture's teardown runs, so none
        // of them outlive the environment that the base class tears down.
        dlg.reset();
        PagesTest::TearDown();
    }
    void Build()
    {
        // Every test calls AddDevice before Build, so the page's device tree lists those devices.
        // The page and table pointers stay valid only while dlg exists.
        dlg = std::make_unique<CPlayBackDlg>();
        page = dlg->DevRecordPage();
        table = dlg->ResultFrame()->GetTable();
    }
    QTreeWidgetItem* ChannelItem(int32_t devId, int channel)
    {
        // This scans the top-level items for the one whose UserRole+1 data equals devId and
        // returns its child at index channel. It returns nullptr when no device matches, and Qt's
        // child() also gives nullptr for an out-of-range channel.
        QTreeWidget* tree = page->form().m_deviceTree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole + 1).toInt() == devId)
                return tree->topLevelItem(i)->child(channel);
        return nullptr;
    }
    void Check(int32_t devId, int channel, bool on = true)
    {
        // ASSERT_TRUE inside a void helper returns from this helper only, so the calling test
        // keeps running after a missing item.
        QTreeWidgetItem* item = ChannelItem(devId, channel);
        ASSERT_TRUE(item);
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        // setCheckState alone does not trigger the tree's itemClicked signal, so it is emitted
        // here by hand to run the page's click handling.
        emit page->form().m_deviceTree->itemClicked(item, 0);
    }
    void Search()
    {
        QTest::mouseClick(page->form().m_btnSearch, Qt::LeftButton);
        // Drain runs the queued work that the click started, so queries are posted before the
        // caller inspects them.
        Drain();
    }
    // The module's answer to a posted query: its items stored, then the reply.
    void Answer(const CMD_MSG& request, int result, const std::vector<RECORD_FILE_INFO>& items)
    {
        // A failed reply stores no result, so the page finds nothing under that search id.
        if (result == 0) {
            QH_Record_Result_Info r;
            r.items = items;
            CPlayBackDataManage::GetInstance()->SetRecordResult(request.nPayload[0], &r);
        }
        // The reply is a copy of the request, so it keeps nPayload[0], the search id that keys the
        // stored query and result. Only nMsgKind and nResult are changed.
        CMD_MSG reply = request;
        reply.nMsgKind = 1;
        reply.nResult = result;
        dlg->OnBusReply(&request, &reply);
        Drain();
    }
    QStringList Rows() const
    {
        QStringList rows;
        // Each row becomes its number and span joined by a space, e.g. "1
        // 08:00:00---08:30:00(1024)".
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->item(r, 0)->text() + " " + table->item(r, 1)->text();
        return rows;
    }
    RECORD_FILE_INFO At(int32_t dev, int ch, int h0, int m0, int h1, int m1, uint32_t size = 1024, bool pic = false)
    {
        // Every item falls on 2024-01-31 local time. For example, At(gate, 2, 9, 0, 9, 15, 77)
        // spans 09:00–09:15 with size 77 and is not a picture.
        return Item(dev, ch, Local(2024, 1, 31, h0, m0, 0), Local(2024, 1, 31, h1, m1, 0), size, pic);
    }
    // The button is disabled while a search waits for its replies and is enabled again once the
    // sequence ends.
    bool SearchEnabled() const { return page->form().m_btnSearch->isEnabled(); }

    std::unique_ptr<CPlayBackDlg> dlg;
    CDevRecordSearchWidget* page = nullptr;
    QTableWidget* table = nullptr;
};

TEST_F(DevSearchTest, SingleChannelSearchStoresPostsAndShows)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    AddDevice("Offline", "10.0.0.6", 1, 4, 0);
    Build();
    // The second device was added with other arguments, and only Gate appears in the tree.
    ASSERT_EQ(page->form().m_deviceTree->topLevelItemCount(), 1);  // only logged-in devices
    // The spy is created before the search, so it counts only this search's emissions.
    QSignalSpy searched(page, &CDevRecordSearchWidget::sig_Searched);
    Check(gate, 1);
    Check(gate, 2);  // replaces channel 1 outside multi-channel mode
    EXPECT_EQ(ChannelItem(gate, 1)->checkState(0), Qt::Unchecked);
    QTest::mouseClick(page->form().m_radioBtn4, Qt::LeftButton);  // Motion
    Search();

    const auto queries = Posted(REQ_PB_QUERY);
    ASSERT_EQ(queries.size(), 1u);
    // nPayload[0] carries the search id. The stored query is looked up by it, and Answer stores
    // the result under it.
    const int32_t id = queries[0].nPayload[0];
    EXPECT_EQ(queries[0].nMsgKind, 0);
    EXPECT_EQ(queries[0].nPayload[6], 0);
    // Zero-initialising q gives known values if the lookup fails.
    RECORD_QUERY_PARAM q{};
    ASSERT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(id, &q), 0);
    EXPECT_EQ(pbrec::SearchId(q), id);
    EXPECT_FALSE(pbrec::IsPicture(q));
    EXPECT_EQ(pbrec::DevId(q), gate);
    EXPECT_EQ(pbrec::Channel(q), 2);
    EXPECT_EQ(q.recordKind, 2);
    EXPECT_EQ(q.maxItems, 100);
    EXPECT_EQ(pbrec::Owner(q), 0);
    // The test never touches the time fields, so the query covers the whole day from 00:00:00 to
    // 23:59:59.
    EXPECT_EQ(q.startTime, Local(2024, 1, 31, 0, 0, 0));
    EXPECT_EQ(q.endTime, Local(2024, 1, 31, 23, 59, 59));
    EXPECT_FALSE(SearchEnabled());
    ASSERT_EQ(searched.count(), 1);
    // The signal's third argument is the span text, formatted as start-end.
    EXPECT_EQ(searched[0][2].toString(), "2024-01-31 00:00:00-2024-01-31 23:59:59");

    Answer(queries[0], 0, {At(gate, 2, 8, 0, 8, 30), At(gate, 2, 9, 0, 9, 15, 77)});
    // Rows are numbered from 1, and each shows its start and end times with the size in
    // parentheses.
    EXPECT_EQ(Rows(), (QStringList{"1 08:00:00---08:30:00(1024)", "2 09:00:00---09:15:00(77)"}));
    EXPECT_TRUE(SearchEnabled());
    EXPECT_TRUE(warnings.empty());
    // Channel 2 is shown one-based after the device name, as "Gate:3".
    EXPECT_EQ(dlg->ResultFrame()->form().m_lbChannel->text(), "Gate:3");
}

// Four channels: one 402 at a time, each after the previous reply; the
// first channel's items are shown, a click on another chosen channel shows
// its own.
TEST_F(DevSearchTest, FourChannelSearchRunsQueriesOneAfterAnother)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    const int32_t yard = AddDevice("Yard", "10.0.0.6");
    Build();
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    Check(gate, 0);
    Check(gate, 1);
    Check(yard, 0);
    Check(yard, 3);
    // This fifth check is refused: the item stays unchecked and produces the warning tested below.
    Check(yard, 2);  // a fifth channel
    EXPECT_EQ(ChannelItem(yard, 2)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(page->ChosenChannels().size(), 4u);
    Search();

    const int channels[4][2] = {{gate, 0}, {gate, 1}, {yard, 0}, {yard, 3}};
    // Each pass expects exactly k+1 posted queries, which shows the next query goes out only after
    // the previous Answer.
    for (int k = 0; k < 4; ++k) {
        const auto queries = Posted(REQ_PB_QUERY);
        ASSERT_EQ(queries.size(), static_cast<size_t>(k + 1));
        RECORD_QUERY_PARAM q{};
        ASSERT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(queries[k].nPayload[0], &q), 0);
        EXPECT_EQ(pbrec::DevId(q), channels[k][0]);
        EXPECT_EQ(pbrec::Channel(q), channels[k][1]);
        EXPECT_FALSE(SearchEnabled());
        // Hour 8+k and size 100+k tell the channels apart. For k=2 the item is on Yard channel 0,
        // spans 10:00–10:30 and has size 102.
        Answer(queries[k], 0, {At(channels[k][0], channels[k][1], 8 + k, 0, 8 + k, 30, 100 + k)});
    }
    EXPECT_EQ(Posted(REQ_PB_QUERY).size(), 4u);
    EXPECT_TRUE(SearchEnabled());
    // After the sequence ends, only the first chosen channel's items are listed.
    EXPECT_EQ(Rows(), (QStringList{"1 08:00:00---08:30:00(100)"}));
    // This spy starts after the search, so it sees only the emission from the tree click.
    QSignalSpy searched(page, &CDevRecordSearchWidget::sig_Searched);
    emit page->form().m_deviceTree->itemClicked(ChannelItem(yard, 0), 0);
    // Clicking Yard channel 0 lists the result stored for it, the k=2 item with size 102.
    EXPECT_EQ(Rows(), (QStringList{"1 10:00:00---10:30:00(102)"}));
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched[0][1].toInt(), 0);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Prompt|Tip.You can only add 4 channels to the list!"}));

    // Pictures of several channels are asked for with type 9.
    QTest::mouseClick(page->form().m_radioPicture, Qt::LeftButton);
    // The same four channels are searched again, this time for pictures.
    Search();
    RECORD_QUERY_PARAM q{};
    ASSERT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(Posted(REQ_PB_QUERY).back().nPayload[0], &q), 0);
    EXPECT_EQ(q.recordKind, 9);
    EXPECT_TRUE(pbrec::IsPicture(q));
    // The previous search's queries and results are gone.
    QH_Record_Result_Info old;
    // Starting a new search drops the earlier search's stored results and queries, so looking them
    // up by the first id returns -1.
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetRecordResult(Posted(REQ_PB_QUERY)[0].nPayload[0], &old), -1);
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(Posted(REQ_PB_QUERY)[0].nPayload[0], &q), -1);
}

TEST_F(DevSearchTest, EmptyFailedAndAbandonedReplies)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    Build();
    Check(gate, 0);
    Search();
    // An empty reply to a record search warns "No record", while an empty picture search below
    // warns "No Picture".
    Answer(Posted(REQ_PB_QUERY)[0], 0, {});
    QTest::mouseClick(page->form().m_radioPicture, Qt::LeftButton);
    Search();
    Answer(Posted(REQ_PB_QUERY)[1], 0, {});
    Search();
    const CMD_MSG failed = Posted(REQ_PB_QUERY)[2];
    // A failed reply warns "Query Failed" and removes the stored query, as the next lookup shows.
    Answer(failed, -1, {});
    RECORD_QUERY_PARAM q{};
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(failed.nPayload[0], &q), -1);
    EXPECT_TRUE(SearchEnabled());
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.No record", "System.Prompt|Tip.No Picture",
                                                  "System.Prompt|Tip.Query Failed"}));
    // The warnings are cleared so the checks below cover only the overlapping searches.
    warnings.clear();

    // A search started while another was in flight: the first one's reply
    // is dropped with its data and enables Search.
    page->slot_btnSearch();
    page->slot_btnSearch();
    Drain();
    const auto queries = Posted(REQ_PB_QUERY);
    ASSERT_EQ(queries.size(), 5u);
    // The reply to the abandoned query 3 lists nothing, raises no warning, and its stored query is
    // gone.
    Answer(queries[3], 0, {At(gate, 0, 8, 0, 8, 30)});
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(SearchEnabled());
    EXPECT_EQ(CPlayBackDataManage::GetInstance()->GetRecordQuery(queries[3].nPayload[0], &q), -1);
    Answer(queries[4], 0, {At(gate, 0, 9, 0, 9, 30, 5, true)});
    EXPECT_EQ(Rows(), (QStringList{"1 09:00:00---09:30:00(5)"}));
    // A reply whose query is not stored only moves the sequence on.
    CMD_MSG unknown = queries[4];
    // 99999 was never stored as a search id.
    unknown.nPayload[0] = 99999;
    Answer(unknown, 0, {});
    EXPECT_TRUE(warnings.empty());
}

TEST_F(DevSearchTest, ChecksBeforeSearching)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    Build();
    // Two rows are placed in the table beforehand, so the check below shows the refused searches
    // still emptied it.
    table->setRowCount(2);
    // In single-channel mode with nothing checked, the search is refused with "Please select one
    // channel".
    Search();
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    Search();
    Check(gate, 0);
    // Setting the end time to 00:00:00 makes the span invalid, and the search is refused with "The
    // set time is error".
    page->form().m_timeEnd->setTime(QTime(0, 0, 0));
    Search();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(Posted(REQ_PB_QUERY).empty());
    EXPECT_EQ(warnings, (std::vector<std::string>{"Prompt|Tip.Please select one channel to search!",
                                                  "Prompt|Tip.Please select channel to search!",
                                                  "Prompt|Tip.The set time is error!"}));
    // Type codes follow the record/picture choice.
    QTest::mouseClick(page->form().m_radioBtn4, Qt::LeftButton);
    // The code depends on both radio groups. The picture codes are the record codes plus 10: 2
    // becomes 12, and 4 becomes 14.
    EXPECT_EQ(page->RecordType(), 2);
    QTest::mouseClick(page->form().m_radioPicture, Qt::LeftButton);
    EXPECT_EQ(page->RecordType(), 12);
    QTest::mouseClick(page->form().m_radioBtn2, Qt::LeftButton);
    EXPECT_EQ(page->RecordType(), 14);
    QTest::mouseClick(page->form().m_radioRecord, Qt::LeftButton);
    EXPECT_EQ(page->RecordType(), 4);
    // Leaving multi-channel mode forgets the chosen channels.
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    EXPECT_TRUE(page->ChosenChannels().empty());
    EXPECT_EQ(ChannelItem(gate, 0)->checkState(0), Qt::Unchecked);
}

// Rows from a plug-in's bad records: more than asked for is cut to 100, a
// name without terminator stays within its field, start after end is listed.
TEST_F(DevSearchTest, OddRecordsAreListedSafely)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    Build();
    Check(gate, 0);
    Search();
    std::vector<RECORD_FILE_INFO> items;
    // This builds 120 items with sizes 0 to 119, more than the 100 the query asks for.
    for (int i = 0; i < 120; ++i)
        items.push_back(At(gate, 0, 8, 0, 8, 30, static_cast<uint32_t>(i)));
    // The name field is filled completely with 'x', leaving no terminating zero.
    std::memset(items[0].fileName, 'x', sizeof items[0].fileName);
    // Item 1 now starts at 08:31, one minute after its 08:30 end.
    items[1].startTime = items[1].endTime + 60;
    Answer(Posted(REQ_PB_QUERY)[0], 0, items);
    ASSERT_EQ(table->rowCount(), 100);
    EXPECT_EQ(table->item(99, 0)->text(), "100");
    EXPECT_EQ(table->item(1, 1)->text(), "08:31:00---08:30:00(1)");
    // The name is read only up to the field's size, which gives 256 characters here.
    EXPECT_EQ(pbrec::ItemName(page->ShownItems()[0]).size(), 256);
}

namespace {

// Debug lines printed through Qt's default category, which nobody can
// switch off.
QStringList g_defaultDebug;

void KeepDefaultDebug(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only debug-level messages from the "default" category are kept. Every other message is
    // dropped here and is not passed to the previous handler.
    if (type == QtDebugMsg && context.category && QByteArray(context.category) == "default")
        g_defaultDebug << text;
}

} // namespace

TEST_F(DevSearchTest, PlayPictureAndDownloadLinks)
{
    g_defaultDebug.clear();
    // The previous handler is kept so it can be restored at the end of the test.
    const QtMessageHandler previous = qInstallMessageHandler(KeepDefaultDebug);
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    const int32_t yard = AddDevice("Yard", "10.0.0.6");
    Build();
    QSignalSpy mode(page, &CDevRecordSearchWidget::sig_PlayeMode);
    Check(gate, 1);
    Search();
    Answer(Posted(REQ_PB_QUERY)[0], 0,
           {At(gate, 1, 8, 0, 8, 30), At(gate, 1, 9, 0, 9, 30), At(gate, 1, 10, 0, 10, 30, 9, true)});
    ASSERT_EQ(table->rowCount(), 3);

    // Single play in window 3 with a two-window display pairs it with 0.
    PLAYBACK_SVAC_INFO svac{};
    // nShowType 3 on window 3 is the two-window display, which pairs window 3 with window 0.
    svac.nShowType = 3;
    CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(3, svac);
    dlg->slot_onActiveWnd(3);
    // With two rows checked, one file playback is started carrying both items.
    table->item(0, 0)->setCheckState(Qt::Checked);
    table->item(1, 0)->setCheckState(Qt::Checked);
    // Item 1 of the tool box shows the result frame that holds the Play All button.
    dlg->ToolBox()->setCurrentItem(1);
    QTest::mouseClick(dlg->ResultFrame()->form().m_btnPlayAll, Qt::LeftButton);
    ASSERT_EQ(control.playedFiles.size(), 1u);
    EXPECT_EQ(control.playedFiles[0].items.size(), 2u);
    EXPECT_EQ(control.playedFiles[0].nWindow, 3);
    EXPECT_EQ(control.playedFiles[0].nPartnerWindow, 0);
    EXPECT_EQ(control.playedFiles[0].lDevID, gate);
    EXPECT_EQ(control.playedFiles[0].nChannel, 1);
    EXPECT_EQ(dlg->ToolBox()->currentIndex(), 0);  // back to the player
    EXPECT_EQ(dlg->CurrentPage(), dlg->Panegrid());

    // The picture row downloads into a private file instead of playing.
    auto* cell = qobject_cast<COpratingCell*>(table->cellWidget(2, 2));
    ASSERT_TRUE(cell && cell->downloadLink());
    // Clicking play on a picture row queues a download to a .jpg outside the current directory
    // instead of playing it.
    QTest::mouseClick(cell->playLink(), Qt::LeftButton);
    ASSERT_EQ(control.downloads.size(), 1u);
    EXPECT_TRUE(control.downloads[0].path.endsWith(".jpg"));
    EXPECT_FALSE(control.downloads[0].path.startsWith(QDir::currentPath()));
    EXPECT_EQ(mode.count(), 1);

    // Multi-channel play of the chosen record plays its span on each channel.
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    // Gate channel 1 is still chosen from the single search, so three channels take part: Gate 1,
    // Yard 0 and Yard 2.
    Check(yard, 0);
    Check(yard, 2);
    table->item(0, 0)->setCheckState(Qt::Unchecked);
    table->item(1, 0)->setCheckState(Qt::Checked);
    // -1 plays the checked row, the 09:00–09:30 span, on each chosen channel in windows 0 to 2.
    page->slot_btnPlay(-1);
    ASSERT_EQ(control.playedTimes.size(), 3u);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(control.playedTimes[j].nWindow, j);
        EXPECT_EQ(control.playedTimes[j].tStart, Local(2024, 1, 31, 9, 0, 0));
        EXPECT_EQ(control.playedTimes[j].tEnd, Local(2024, 1, 31, 9, 30, 0));
    }
    EXPECT_EQ(control.playedTimes[2].lDevID, yard);
    EXPECT_EQ(control.playedTimes[2].nChannel, 2);
    // With the windows in step, a single-channel play is refused with the warning checked below,
    // so playedFiles stays at one.
    control.sync = true;
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    page->slot_btnPlay(0);
    EXPECT_EQ(control.playedFiles.size(), 1u);

    // Downloads: one task per checked row; nothing checked, nothing queued.
    for (int r = 0; r < 3; ++r)
        table->item(r, 0)->setCheckState(Qt::Unchecked);
    // With no row checked, no download task is queued.
    page->slot_btnDown(-1);
    EXPECT_EQ(dlg->DownloadList()->count(), 0);
    for (int r = 0; r < 3; ++r)
        table->item(r, 0)->setCheckState(Qt::Checked);
    dlg->ToolBox()->setCurrentItem(1);
    // Three checked rows queue three download tasks.
    QTest::mouseClick(dlg->ResultFrame()->form().m_btnDownLoad, Qt::LeftButton);
    EXPECT_EQ(dlg->DownloadList()->count(), 3);
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Multi playing now,please first close multi play!"}));
    qInstallMessageHandler(previous);
    // Playing prints nothing unless its category is switched on.
    EXPECT_TRUE(g_defaultDebug.isEmpty()) << g_defaultDebug.join(QLatin1Char('\n')).toStdString();
}

// A device that goes stops the windows that show it; all four in step play.
TEST_F(DevSearchTest, RemovedDeviceStopsItsWindows)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    const int32_t yard = AddDevice("Yard", "10.0.0.6");
    Build();
    QTest::mouseClick(page->form().m_checkMulti, Qt::LeftButton);
    Check(gate, 0);
    Check(yard, 0);
    // Windows 1 and 3 show Gate and window 2 shows Yard, so deleting Gate stops only windows 1 and
    // 3.
    SetWindow(1, 2, gate, 0, 5);
    SetWindow(2, 2, yard, 0, 6);
    SetWindow(3, 2, gate, 1, 7);
    page->DeleteDevice(gate);
    EXPECT_EQ(control.calls, (std::vector<std::string>{"StopWindow:1", "StopWindow:3"}));
    ASSERT_EQ(page->ChosenChannels().size(), 1u);
    EXPECT_EQ(page->ChosenChannels()[0].lDevId, yard);
    control.calls.clear();
    // With the windows in step, removing Yard stops all windows in a single call instead of one
    // window at a time.
    control.sync = true;
    page->DeleteDevice(yard);
    EXPECT_EQ(control.calls, (std::vector<std::string>{"StopAll:0"}));
    EXPECT_EQ(page->form().m_deviceTree->topLevelItemCount(), 0);
}

} // namespace
