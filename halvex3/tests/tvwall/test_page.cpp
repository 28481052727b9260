// The TV-wall page in the business container: modes, saving, screen
// division, and the decoder-output panel (reads and writes through the
// configuration controller, recorded here; drops from the option panel's
// real tree; the remote-channel editor).
#include "tvwall_fixture.h"

#include "../mainwindow/recording_ops.h"

#include "alarm/alarmpageservices.h"
#include "business/busmanagepage.h"
#include "business/tvwall.h"
#include "business/tvwallentry.h"
#include "business/tvwallgridpanel.h"
#include "business/tvwallgridpanelitem.h"
#include "business/tvwalllabel.h"
#include "business/tvwalloption.h"
#include "business/tvwallpage.h"
#include "business/tvwalltourtree.h"
#include "logic/busmsg.h"
#include "logic/realplayhandle.h"
#include "base/widgets/elasticwnd.h"

#include <QComboBox>
#include <QDateTime>
#include <QTreeWidgetItem>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace {

using namespace tvtest;
using TL = DIGI_CH_TOUR_LIST;

// Fixture that builds the business container showing the TV-wall page, with the main-window
// operations replaced by a recording instance, so each command the page posts can be read back
// through Posted and answered by hand through AnswerRead and AnswerWrite.
class TvWallPage : public TvWallTest {
protected:
    void SetUp() override
    {
        TvWallTest::SetUp();
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        // The wall has two 121 by 101 monitors: one at the origin bound to decoder 5, and one at x
        // 200 bound to device 0, which the focus test uses as a monitor without a decoder.
        wallXml = "<TVWALL WIDTH=\"800\" HEIGHT=\"600\">"
                  "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"121\" HEIGHT=\"101\" DEVID=\"5\"/>"
                  "<MONITOR LEFT=\"200\" TOP=\"0\" WIDTH=\"121\" HEIGHT=\"101\" DEVID=\"0\"/></TVWALL>";
        Login();
        // Decoder 5 starts online at one screen, so its division button is enabled and goes from
        // one screen to four on the first click.
        Online(5, 1);
        InstallTvWallPages();
        bus = std::make_unique<CBusManagePage>();
        bus->resize(1100, 700);
        bus->show();
        // Only the toolbox item whose kind is the TV wall is made current; the page and option
        // panel below are then taken from the container.
        for (auto it = bus->pageKinds().cbegin(); it != bus->pageKinds().cend(); ++it)
            if (it.value() == CBusManagePage::KindTVWall)
                bus->toolBox()->setCurrentItem(it.key());
        page = qobject_cast<CTVWallPage*>(bus->tvWallPage());
        option = qobject_cast<CTVWallOption*>(bus->tvWallOption());
        QCoreApplication::processEvents();
        // Drains every GUI message queued while the container was being built, so tests that count
        // notices see only their own.
        while (CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&scratch) >= 0) {
        }
    }
    void TearDown() override
    {
        // The container is destroyed first, while the recording ops and the registries it was
        // built with are still installed; the globals are cleared afterwards so the next test
        // starts from empty ones.
        bus.reset();
        CMainWindowOps::SetInstance(nullptr);
        alarmpages::Services() = {};
        BusPageFactories() = {};
        CRealPlayHandle::ReleaseInstance();
        TvWallTest::TearDown();
    }
    CGridPanelItem* Monitor(uint32_t devId) const
    {
        // Linear search over the panel's monitors; the first one with a matching device id wins,
        // and null means the wall has none.
        for (CGridPanelItem* item : page->wall()->panel()->items().keys())
            if (item->deviceId() == devId)
                return item;
        return nullptr;
    }
    std::vector<CMD_MSG> Posted(int code) const
    {
        std::vector<CMD_MSG> out;
        // Keeps the order of posting, so back() is the latest request of a code and [0] is the
        // first.
        for (const OpsCall& c : ops.CallsNamed("PostCommand"))
            if (c.msg.nCmdCode == code)
                out.push_back(c.msg);
        return out;
    }
    // Focuses output `cell` of the monitor of decoder `devId` in tour mode.
    void Focus(uint32_t devId, int cell)
    {
        // Clicking tour mode switches the option tree to encoders and makes the wall not editable,
        // which is what lets a press on a cell focus an output rather than edit the layout.
        option->tourModeButton()->click();
        CGridPanelItem* m = Monitor(devId);
        ASSERT_NE(m, nullptr);
        Press(m->cell(cell), {5, 5});
    }
    // Answers the page's latest read, or write, of a decoder tour.
    void AnswerRead(bool ok) { page->updateDigiChTour(ok, Posted(REQ_CFG_GET_DECODER_TOUR).back().nPayload[5]); }
    // nPayload[5] of the latest request is handed back unchanged as the value the page matches an
    // answer against; the write test shows it ties an answer to the output that was written.
    void AnswerWrite(bool ok) { page->digiChTourCfgSeted(ok, Posted(REQ_CFG_SET_DECODER_TOUR).back().nPayload[5]); }
    // Output 0 of the page's list as a decoder could hold it.
    void FillOutput0(int32_t entries = 6)
    {
        TL& l = page->tourList();
        l.SetOut(0, TL::OutEnable, 1);
        l.SetOut(0, TL::OutAVDecode, 1);
        l.SetOut(0, TL::OutDecodePolicy, -1);
        l.SetOut(0, TL::OutLinkMode, 0);
        l.SetOut(0, TL::OutStayTime, 12);
        l.SetOut(0, TL::OutCurEntry, 0);
        l.SetOut(0, TL::OutEntryCount, entries);
        l.SetEnt(0, 0, TL::EntEnable, 1);
        l.SetText(TL::EntryAt(0, 0) + TL::EntAddress, 64, "10.1.1.1");
        l.SetEnt(0, 0, TL::EntChannel, 2);
        l.SetText(TL::EntryAt(0, 0) + TL::EntName, 32, "front");
        // Link mode 1 on output 1 makes that output's cell read "multiple" once its own read is
        // answered.
        l.SetOut(1, TL::OutLinkMode, 1);
    }
    // The record a write (269) carried.
    TL Written()
    {
        TL out;
        // EXPECT rather than ASSERT, so a missing write is reported and an all-default record is
        // returned instead of ending the test inside the helper.
        const auto sets = Posted(REQ_CFG_SET_DECODER_TOUR);
        EXPECT_FALSE(sets.empty());
        std::vector<unsigned char> data;
        // The payload buffer is taken by the handle in nPayload[4] and copied only when it is
        // exactly one record long; any other size leaves the default record.
        if (!sets.empty() && CRuntimeRegistry::GetInstance()->TakeBuffer(sets.back().nPayload[4], &data) &&
            data.size() == TL::kSize)
            std::copy(data.begin(), data.end(), out.bytes.begin());
        return out;
    }

    // Records every call the page makes into the main-window operations, including PostCommand
    // with its message.
    RecordingOps ops;
    std::unique_ptr<CBusManagePage> bus;
    CTVWallPage* page = nullptr;
    CTVWallOption* option = nullptr;
    // Receives messages that are drained and thrown away in SetUp.
    CMD_MSG scratch{};
};

TEST_F(TvWallPage, ModesSwitchBarsPanelTreeAndWall)
{
    ASSERT_TRUE(page && option);
    EXPECT_TRUE(page->bottomBar()->isVisible());
    EXPECT_FALSE(page->rightStack()->isVisible());
    EXPECT_TRUE(page->wall()->panel()->editMode());
    EXPECT_EQ(option->deviceTree()->model(), option->decoderModel());

    // Tour mode hides the bottom bar, shows the right stack on its first page, and swaps the
    // option tree to the encoder model; edit mode below reverses every one of these.
    option->tourModeButton()->click();
    EXPECT_FALSE(page->bottomBar()->isVisible());
    EXPECT_TRUE(page->rightStack()->isVisible());
    EXPECT_EQ(page->rightStack()->currentIndex(), 0);
    EXPECT_TRUE(page->applyButton()->isVisible());
    EXPECT_FALSE(page->wall()->panel()->editMode());
    EXPECT_EQ(option->deviceTree()->model(), option->encoderModel());
    EXPECT_TRUE(option->tourModeButton()->isChecked());
    EXPECT_FALSE(option->editModeButton()->isChecked());
    // Shown again, the tree keeps the model of the checked button.
    option->hide();
    option->show();
    EXPECT_EQ(option->deviceTree()->model(), option->encoderModel());

    option->editModeButton()->click();
    EXPECT_TRUE(page->bottomBar()->isVisible());
    EXPECT_FALSE(page->rightStack()->isVisible());
    EXPECT_TRUE(page->wall()->panel()->editMode());
    // Cancel changes nothing.
    const size_t monitors = page->wall()->panel()->items().size();
    // Cancel leaves the monitor count as it was and raises no warning.
    page->cancelButton()->click();
    EXPECT_EQ(page->wall()->panel()->items().size(), monitors);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(TvWallPage, SaveWritesAnnouncesAndLogsOnce)
{
    // Counts the decoder-setting announcement, which the failing save below shows is emitted
    // whether or not the file was written.
    QSignalSpy announced(page, &CTVWallPage::updateDecorderSetting);
    // The file is removed first, so its existence after the click proves the save wrote it.
    std::filesystem::remove(WallFile());
    page->saveButton()->click();
    EXPECT_TRUE(std::filesystem::exists(WallFile()));
    EXPECT_EQ(announced.count(), 1);
    CMD_MSG notice{};
    ASSERT_GE(CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&notice), 0);
    EXPECT_EQ(notice.nCmdCode, 5);
    EXPECT_EQ(notice.nMsgKind, 2);
    EXPECT_EQ(notice.nPayload[1], 10);
    // nPayload[7] holds the save time in seconds since the epoch, read as unsigned; five seconds
    // of slack allows for a slow run.
    EXPECT_NEAR(double(uint32_t(notice.nPayload[7])), double(QDateTime::currentSecsSinceEpoch()), 5);
    EXPECT_STREQ(notice.szText1, "Tip.Edit TVwall configure!");
    EXPECT_EQ(notice.nPayload[0], 0);
    // A negative result from a second take means the queue is empty, so the save logged exactly
    // one notice.
    EXPECT_LT(CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&notice), 0);  // exactly one

    // A save that cannot be written: a warning, no notice.
    std::filesystem::remove(WallFile());
    // A non-empty directory at the file's path makes the write fail, which must give the warning
    // and no notice.
    std::filesystem::create_directories(WallFile() + "/taken");
    page->saveButton()->click();
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(warnings, QStringList{"Tip.Save TVwall configure failed!"});
    EXPECT_LT(CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&notice), 0);
}

TEST_F(TvWallPage, DivisionOfALoggedOutDecoderWarnsAndResets)
{
    CGridPanelItem* m = Monitor(5);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->divButton()->isEnabled());
    // nPayload[0] carries the new division and nPayload[6] carries the decoder id.
    m->divButton()->click();  // logged in: one to four
    ASSERT_EQ(Posted(REQ_CFG_SET_SCREEN_DIVISION).size(), 1u);
    EXPECT_EQ(Posted(REQ_CFG_SET_SCREEN_DIVISION)[0].nPayload[0], 4);
    EXPECT_EQ(Posted(REQ_CFG_SET_SCREEN_DIVISION)[0].nPayload[6], 5);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(m->screenNum(), 4);

    // Device state 1 makes decoder 5 count as logged out: the click warns, drops the monitor back
    // to one screen and disables the button.
    CDataManage::GetInstance()->SetDeviceState(5, 1);
    m->divButton()->click();
    EXPECT_EQ(warnings, QStringList{"The device has been dropped or logined out!\nPlease login the device first!"});
    EXPECT_EQ(m->screenNum(), 1);
    EXPECT_FALSE(m->divButton()->isEnabled());
    // The request count still rises to two for the click made while logged out.
    EXPECT_EQ(Posted(REQ_CFG_SET_SCREEN_DIVISION).size(), 2u);

    // A division read: stored -> applied; none -> "Get screen division failed!".
    Online(5, 4);
    // After Online(5, 4), a read for decoder 5 finds four screens stored, while decoder 6 has none
    // and gets the critical message.
    page->refreshDecodeScreenDiv(5);
    EXPECT_EQ(m->screenNum(), 4);
    EXPECT_TRUE(criticals.isEmpty());
    page->refreshDecodeScreenDiv(6);
    EXPECT_EQ(criticals, QStringList{"Get screen division failed!"});
}

TEST_F(TvWallPage, TargetLabelKeepsPercentSignsOfTheDecoderName)
{
    // The name goes in through "%s", so "%1" stays literal text; the label must show it unchanged
    // and not treat it as a placeholder. Channel index 1 is shown one-based as "Channel2".
    DEVICE_INFO d = *CDataManage::GetInstance()->GetDeviceInfo(6);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", "Wall %1");
    ASSERT_EQ(CDataManage::GetInstance()->ModifyDevice(6, &d), 0);
    page->changeFocusedChannel(6, 1);
    EXPECT_EQ(page->targetLabel()->text(), "Device:Wall %1 Channel2");
}

TEST_F(TvWallPage, FocusReadsTheOutputAndTheReplyFillsThePanel)
{
    // Focusing disables the right stack until the reply; the read carries the decoder in
    // nPayload[6] and the output in nPayload[7].
    Focus(5, 1);
    EXPECT_EQ(page->targetLabel()->text(), "Device:Wall A Channel2");
    EXPECT_FALSE(page->rightStack()->isEnabled());
    auto reads = Posted(REQ_CFG_GET_DECODER_TOUR);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].nPayload[6], 5);
    EXPECT_EQ(reads[0].nPayload[7], 1);

    Focus(5, 0);
    FillOutput0();
    AnswerRead(true);
    // Output 1's read, asked first, labels its screen and leaves the panel.
    page->updateDigiChTour(true, reads[0].nPayload[5]);
    EXPECT_TRUE(page->rightStack()->isEnabled());
    EXPECT_TRUE(page->enableSwitch()->isChecked());
    EXPECT_EQ(page->avDecodeBox()->currentIndex(), 1);
    EXPECT_EQ(page->decodePolicyBox()->currentIndex(), 1);
    EXPECT_EQ(page->linkModeBox()->currentIndex(), 0);
    EXPECT_EQ(page->cfgNumEdit()->text(), "1");
    EXPECT_EQ(page->stayTimeBox()->value(), 12);
    CMyTreeForChTour* list = page->channelList();
    ASSERT_EQ(list->topLevelItemCount(), 6);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "front");
    // An unused entry has an empty address and channel 0, so it shows ":1".
    EXPECT_EQ(list->topLevelItem(1)->text(1), ":1");
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Drops are accepted only after a successful read; the failed read below turns them off again.
    EXPECT_TRUE(list->m_dropAllowed);
    CGridPanelItem* m = Monitor(5);
    EXPECT_EQ(m->cell(0)->text(), "10.1.1.1:3");
    EXPECT_EQ(m->cell(1)->text(), "multiple");

    // "multiple" swaps the number for the stay time.
    page->linkModeBox()->setCurrentIndex(1);
    EXPECT_FALSE(page->cfgNumLabel()->isVisible());
    EXPECT_TRUE(page->stayTimeLabel()->isVisible());
    page->linkModeBox()->setCurrentIndex(0);
    EXPECT_TRUE(page->cfgNumLabel()->isVisible());
    EXPECT_FALSE(page->stayTimeBox()->isVisible());

    // A failed read: the message, drops refused.
    Focus(5, 0);
    AnswerRead(false);
    EXPECT_EQ(warnings, QStringList{"Tip.Get digital Channel Tour failed!"});
    EXPECT_FALSE(list->m_dropAllowed);

    // A monitor without decoder focuses decoder 0: nothing requested.
    const size_t before = Posted(REQ_CFG_GET_DECODER_TOUR).size();
    // Device id 0 gives the label "Device:0 Channel1" and posts no read, so the panel stays
    // disabled.
    Focus(0, 0);
    EXPECT_EQ(page->targetLabel()->text(), "Device:0 Channel1");
    EXPECT_FALSE(page->rightStack()->isEnabled());
    EXPECT_EQ(Posted(REQ_CFG_GET_DECODER_TOUR).size(), before);
}

TEST_F(TvWallPage, ALoggedOutDecoderIsLoggedInAndItsOutputsRead)
{
    // A zero login handle marks the decoder as logged out; the 64 digital channels are more than
    // the page reads.
    CDataManage::GetInstance()->UpdateDevice(5, [](DEVICE_INFO& d) {
        d.LoginHandle = 0;
        d.DigitChannel = 64;  // more than a decoder has
    });
    // Focusing a logged-out decoder posts a login for it (device in nPayload[6]) and defers every
    // read.
    Focus(5, 0);
    ASSERT_EQ(Posted(REQ_LOGIN_DEVICE).size(), 1u);
    EXPECT_EQ(Posted(REQ_LOGIN_DEVICE)[0].nPayload[6], 5);
    EXPECT_TRUE(Posted(REQ_CFG_GET_DECODER_TOUR).empty());
    // A login answer for another device is ignored.
    page->deviceLogined(6);  // another device
    EXPECT_TRUE(Posted(REQ_CFG_GET_DECODER_TOUR).empty());
    page->deviceLogined(5);
    const auto reads = Posted(REQ_CFG_GET_DECODER_TOUR);
    // The login of decoder 5 reads each output from 0 to 31 in order, so the 64 reported channels
    // are capped at 32.
    ASSERT_EQ(reads.size(), 32u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(reads[size_t(i)].nPayload[7], i);
}

TEST_F(TvWallPage, HostileCountsStayWithinTheRecord)
{
    Focus(5, 0);
    TL& l = page->tourList();
    // An entry count of 40 lists only 32 rows, a current entry of 1000 labels the cell "TVWall.NO
    // Message", and a negative count lists none; output 2's -3 must read without error.
    l.SetOut(0, TL::OutEntryCount, 40);
    l.SetOut(0, TL::OutCurEntry, 1000);
    l.SetOut(2, TL::OutCurEntry, -3);
    AnswerRead(true);
    EXPECT_EQ(page->channelList()->topLevelItemCount(), 32);
    CGridPanelItem* m = Monitor(5);
    EXPECT_EQ(m->cell(0)->text(), "TVWall.NO Message");  // entry 1000 labels nothing
    // Written back as read.
    page->applyButton()->click();
    // Apply writes the out-of-range current entry back unchanged rather than clamping it.
    EXPECT_EQ(Written().Out(0, TL::OutCurEntry), 1000);
    l.SetOut(0, TL::OutEntryCount, -5);
    Focus(5, 0);
    AnswerRead(true);
    EXPECT_EQ(page->channelList()->topLevelItemCount(), 0);
}

TEST_F(TvWallPage, DroppedChannelsFillTheFirstFreeEntries)
{
    Focus(5, 0);
    QTreeView* tree = option->deviceTree();
    ASSERT_EQ(tree->model(), option->encoderModel());
    auto drag = DragRows(tree, {1, 2}, 0);
    ASSERT_TRUE(drag);
    // Before a read: refused with the message.
    QSignalSpy dropped(page->channelList(), &CMyTreeForChTour::itemDroped);
    // Before any read, a drop is refused with a warning and no itemDroped signal.
    EXPECT_FALSE(page->channelList()->handleDrop(drag.get(), tree));
    EXPECT_EQ(warnings, QStringList{"Tip.Please select a channel!"});
    EXPECT_EQ(dropped.count(), 0);

    // Four entries with entry 0 in use ("front"), so the two drops fill entries 1 and 2 and the
    // third fills entry 3.
    FillOutput0(4);
    AnswerRead(true);
    ASSERT_TRUE(page->channelList()->handleDrop(drag.get(), tree));
    EXPECT_EQ(dropped.count(), 2);
    auto third = DragRows(tree, {2}, 5);
    ASSERT_TRUE(page->channelList()->handleDrop(third.get(), tree));
    // A drop whose source is not the option tree is refused.
    EXPECT_FALSE(page->channelList()->handleDrop(third.get(), nullptr));  // not our view
    const TL& l = page->tourList();
    const char* names[] = {"front", "127.0.0.1:1", "192.168.7.20:1", "192.168.7.20:6"};
    for (size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(l.Text(TL::EntryAt(0, e) + TL::EntName, 32), names[e]) << e;
        EXPECT_EQ(l.Ent(0, e, TL::EntEnable), 1) << e;
        EXPECT_EQ(page->channelList()->topLevelItem(int(e))->checkState(0), Qt::Checked);
    }
    EXPECT_EQ(page->channelList()->topLevelItem(3)->text(1), "192.168.7.20:6");
    // A filled entry also takes the device's port, user name and password from the device data.
    EXPECT_EQ(l.Ent(0, 3, TL::EntPort), 8000);
    EXPECT_EQ(l.Ent(0, 3, TL::EntChannel), 5);
    EXPECT_EQ(l.Text(TL::EntryAt(0, 3) + TL::EntUserName, 32), "admin");
    EXPECT_EQ(l.Text(TL::EntryAt(0, 3) + TL::EntPassword, 32), "pw");
    // No free entry left: nothing happens.
    ASSERT_TRUE(page->channelList()->handleDrop(third.get(), tree));
    EXPECT_EQ(l.Text(TL::EntryAt(0, 4) + TL::EntName, 32), "");

    // An unchecked row reaches the record, and with Apply the decoder.
    QTreeWidgetItem* row = page->channelList()->topLevelItem(1);
    row->setCheckState(0, Qt::Unchecked);
    // Unchecking a row reaches the record only through the click handler; setting the check state
    // alone is not enough.
    page->OnTreeItemClicked(row, 0);
    page->cfgNumEdit()->clear();
    page->applyButton()->click();
    const TL sent = Written();
    EXPECT_EQ(sent.Ent(0, 1, TL::EntEnable), 0);
    // An empty number field is written as current entry 0, and nPayload[7] names output 0.
    EXPECT_EQ(sent.Out(0, TL::OutCurEntry), 0);  // empty number: 0
    EXPECT_EQ(sent.Out(0, TL::OutDecodePolicy), -1);
    EXPECT_EQ(Posted(REQ_CFG_SET_DECODER_TOUR).back().nPayload[7], 0);
}

// A device whose address, user name or password the entry cannot hold is
// refused, and the notice names that field.
TEST_F(TvWallPage, FieldsThatDoNotFitAreRefusedByName)
{
    // std::string::replace throws std::out_of_range if `from` is not found, so a changed device
    // template fails here loudly.
    const auto withField = [](std::string xml, const std::string& from, const std::string& to) {
        return xml.replace(xml.find(from), from.size(), to);
    };
    // An address of 70 characters exceeds the 64-byte field, and 32-character user names and
    // passwords are refused by their 32-byte fields.
    const std::string far = DeviceXml(7, "Far", 1, 2, 0, std::string(70, 'h'), 9000);
    const std::string longUser = withField(DeviceXml(8, "LongUser", 1, 2), "UserName=\"admin\"",
                                           "UserName=\"" + std::string(32, 'u') + "\"");
    const std::string longPassword = withField(DeviceXml(9, "LongPassword", 1, 2), "PassWord=\"pw\"",
                                               "PassWord=\"" + std::string(32, 'p') + "\"");
    devicesXml += far + longUser + longPassword;
    // User data is cleared and loaded again so the three new devices exist, and the container is
    // rebuilt so the option tree lists them.
    CDataManage::GetInstance()->ClearUserData();
    Login();
    Online(5, 1);
    bus.reset();
    bus = std::make_unique<CBusManagePage>();
    for (auto it = bus->pageKinds().cbegin(); it != bus->pageKinds().cend(); ++it)
        if (it.value() == CBusManagePage::KindTVWall)
            bus->toolBox()->setCurrentItem(it.key());
    page = qobject_cast<CTVWallPage*>(bus->tvWallPage());
    option = qobject_cast<CTVWallOption*>(bus->tvWallOption());
    bus->show();
    Focus(5, 0);
    FillOutput0(4);
    AnswerRead(true);
    const std::pair<int, const char*> cases[] = {
        {7, "Tip.The address does not fit the decoder!"},
        {8, "Tip.The user name does not fit the decoder!"},
        {9, "Tip.The password does not fit the decoder!"},
    };
    for (const auto& [device, notice] : cases) {
        SCOPED_TRACE(device);
        warnings.clear();
        auto drag = DragRows(option->deviceTree(), {device}, 0);
        ASSERT_TRUE(drag);
        ASSERT_TRUE(page->channelList()->handleDrop(drag.get(), option->deviceTree()));
        EXPECT_EQ(warnings, QStringList{QString::fromLatin1(notice)});
        // A refused drop writes nothing, so entry 1 stays disabled each time.
        EXPECT_EQ(page->tourList().Ent(0, 1, TL::EntEnable), 0);
    }
}

TEST_F(TvWallPage, ApplyRereadsOnSuccessAndReportsAFailure)
{
    Focus(5, 0);
    FillOutput0();
    AnswerRead(true);
    const size_t reads = Posted(REQ_CFG_GET_DECODER_TOUR).size();
    // A successful write answer posts one more read; a failed one shows the critical message and
    // reads nothing.
    page->applyButton()->click();
    ASSERT_EQ(Posted(REQ_CFG_SET_DECODER_TOUR).size(), 1u);
    AnswerWrite(true);
    EXPECT_EQ(Posted(REQ_CFG_GET_DECODER_TOUR).size(), reads + 1);
    page->applyButton()->click();
    AnswerWrite(false);
    EXPECT_EQ(criticals, QStringList{"Set digital channel tour configure failed!"});
    EXPECT_EQ(Posted(REQ_CFG_GET_DECODER_TOUR).size(), reads + 1);
}

// A write's answer after the panel moved to another output: its success
// reads nothing into the panel shown now, its failure names the output it
// was for.
TEST_F(TvWallPage, AWriteAnswerReachesOnlyTheOutputItWrote)
{
    // Both outcomes run against the same sequence: write output 0, move focus to output 1, then
    // answer the write.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        Focus(5, 0);
        FillOutput0();
        AnswerRead(true);
        page->applyButton()->click();
        Focus(5, 1);
        const size_t reads = Posted(REQ_CFG_GET_DECODER_TOUR).size();
        // An answer for output 0 must neither read again nor enable the panel that is now waiting
        // on output 1's read.
        AnswerWrite(ok);
        EXPECT_EQ(Posted(REQ_CFG_GET_DECODER_TOUR).size(), reads);
        EXPECT_FALSE(page->rightStack()->isEnabled());
    }
    // Only the failed run warns, and it names output 0 one-based as "Channel1".
    EXPECT_EQ(criticals, QStringList{"Set digital channel tour configure failed!\nDevice:Wall A Channel1"});
}

TEST_F(TvWallPage, RemoteEditorFollowsTheDeviceTypeTable)
{
    Focus(5, 0);
    FillOutput0(2);
    TL& l = page->tourList();
    const size_t at = TL::EntryAt(0, 0);
    // The address matches device Yard with 8 channels, so the channel choice lists 8 and entry
    // channel 2 selects index 2.
    l.SetText(at + TL::EntAddress, 64, "192.168.7.20");  // device Yard, 8 channels
    l.SetEnt(0, 0, TL::EntPort, 8000);
    l.SetText(at + TL::EntUserName, 32, "op");
    l.SetText(at + TL::EntPassword, 32, "secret");
    l.SetEnt(0, 0, TL::EntPreset, 4);
    l.SetEnt(0, 0, TL::EntPresetEnable, 1);
    l.SetEnt(0, 0, TL::EntStreamType, 1);
    l.SetEnt(0, 0, TL::EntTransProtocol, 1);
    AnswerRead(true);
    // Showing the page again refills the device choice that the editor reads from.
    page->show();  // refills the device choice
    const QModelIndex first = page->channelList()->model()->index(0, 0);
    // Each code maps to a type-box position, and -1 means no item is selected (codes 10 and 15).
    // Only codes 0 and 3 load every field, and code 8 loads just the address and channel.
    struct Case {
        int code;
        int position;
        bool all;
        bool addressOnly;
    } cases[] = {
        {0, 0, true, false},  {1, 1, false, false}, {2, 2, false, false}, {3, 1, true, false},
        {4, 4, false, false}, {5, 3, false, false}, {6, 3, false, false}, {7, 5, false, false},
        {8, 4, false, true},  {9, 9, false, false}, {10, -1, false, false}, {11, 6, false, false},
        {12, 7, false, false}, {13, 8, false, false}, {14, 9, false, false}, {15, -1, false, false},
    };
    for (const Case& c : cases) {
        l.SetEnt(0, 0, TL::EntDevType, c.code);
        // Opening the editor moves the right stack to its second page.
        page->onRomoteChannelModeUI(first);
        EXPECT_EQ(page->rightStack()->currentIndex(), 1);
        EXPECT_EQ(page->devTypeBox()->currentIndex(), c.position) << c.code;
        EXPECT_EQ(page->cfgNameEdit()->text(), c.all ? "front" : "") << c.code;
        EXPECT_EQ(page->ipEdit()->text(), c.all || c.addressOnly ? "192.168.7.20" : "...") << c.code;
        EXPECT_EQ(page->portEdit()->text(), c.all ? "8000" : "") << c.code;
        EXPECT_EQ(page->userNameEdit()->text(), c.all ? "op" : "") << c.code;
        EXPECT_EQ(page->passwordEdit()->text(), c.all ? "secret" : "") << c.code;
        EXPECT_EQ(page->presetSwitch()->isChecked(), c.all) << c.code;
        if (c.all) {
            EXPECT_EQ(page->remoteChannelBox()->count(), 8);  // the known device's channels
            EXPECT_EQ(page->remoteChannelBox()->currentIndex(), 2);
            EXPECT_EQ(page->streamTypeBox()->currentIndex(), 1);
            EXPECT_EQ(page->protocolBox()->currentIndex(), 1);
            EXPECT_EQ(page->presetEdit()->text(), "4");
        } else {
            EXPECT_EQ(page->remoteChannelBox()->currentText(), c.addressOnly ? "3" : "") << c.code;
        }
    }
    // Code 5 shows "RtspSony" with empty fields; storing writes 3 and empty texts.
    l.SetEnt(0, 0, TL::EntDevType, 5);
    page->onRomoteChannelModeUI(first);
    page->determineButton()->click();
    EXPECT_EQ(page->rightStack()->currentIndex(), 0);
    EXPECT_EQ(l.Ent(0, 0, TL::EntDevType), 3);
    EXPECT_EQ(l.Text(at + TL::EntName, 32), "");
    EXPECT_EQ(l.Text(at + TL::EntAddress, 64), "");
    EXPECT_EQ(l.Text(at + TL::EntUserName, 32), "");
    // The enable flag is not one of the editor's fields and stays 1.
    EXPECT_EQ(l.Ent(0, 0, TL::EntEnable), 1);  // not the editor's

    // The device choice copies an address; "Select Device" leaves it.
    page->onRomoteChannelModeUI(first);
    QComboBox* devices = page->remoteDeviceBox();
    const int yard = devices->findText(QStringLiteral("Yard"));
    ASSERT_GT(yard, 0);
    // Choosing a device copies its address; index 0, "Select Device", leaves the address field as
    // it was.
    devices->setCurrentIndex(yard);
    EXPECT_EQ(page->ipEdit()->text(), "192.168.7.20");
    devices->setCurrentIndex(0);
    EXPECT_EQ(page->ipEdit()->text(), "192.168.7.20");
    // Cancel returns to the panel without storing, so the address stays the empty one written by
    // the earlier store.
    page->remoteCancelButton()->click();
    EXPECT_EQ(page->rightStack()->currentIndex(), 0);
    EXPECT_EQ(l.Text(at + TL::EntAddress, 64), "");  // cancel stores nothing

    // Stored as typed: a name cut at a character boundary, texts that do not
    // fit refused whole.
    l.SetEnt(0, 0, TL::EntDevType, 0);
    page->onRomoteChannelModeUI(first);
    // Each character is 3 UTF-8 bytes, so 15 make 45 bytes; 10 characters (30 bytes) are the most
    // whole characters within 32 bytes, since 11 would make 33.
    page->cfgNameEdit()->setText(QString(15, QChar(0x6444)));  // 45 UTF-8 bytes
    // A 32-character user name is refused whole, and the editor stays open with the warning.
    page->userNameEdit()->setText(QString(32, 'u'));
    page->determineButton()->click();
    EXPECT_EQ(page->rightStack()->currentIndex(), 1);
    EXPECT_EQ(warnings.last(), "Tip.The user name does not fit the decoder!");
    // A user name outside Latin-1 is also refused, and the editor stays open.
    page->userNameEdit()->setText(QString::fromUtf8("\xe7\x94\xa8"));  // not Latin-1
    page->determineButton()->click();
    EXPECT_EQ(page->rightStack()->currentIndex(), 1);
    page->userNameEdit()->setText(QStringLiteral("op2"));
    page->determineButton()->click();
    EXPECT_EQ(page->rightStack()->currentIndex(), 0);
    // The name is stored cut at a character boundary, while the user name that fits is stored as
    // typed.
    EXPECT_EQ(l.Text(at + TL::EntName, 32), QString(10, QChar(0x6444)).toUtf8().toStdString());
    EXPECT_EQ(l.Text(at + TL::EntUserName, 32), "op2");
}

} // namespace
