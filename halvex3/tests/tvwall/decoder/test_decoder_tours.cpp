// The decoder-output panel and the screen division against the simulated
// decoder: page -> configuration controller -> bus -> configuration module
// -> the Quorlib-family plug-in's raw configuration path -> device library
// -> devsim, and the replies back through the dispatcher thread.
#include "base/translatedbox.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"

#include "../tvwall_fixture.h"

#include "business/tvwall.h"
#include "business/tvwallgridpanel.h"
#include "business/tvwallgridpanelitem.h"
#include "business/tvwalllabel.h"
#include "business/tvwalloption.h"
#include "business/tvwallpage.h"
#include "business/tvwalltourtree.h"
#include "data/textfield.h"
#include "base/language.h"
#include "devsim/quorlib_device.h"
#include "logic/configurehandle.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"
#include "logic/realplayhandle.h"
#include "mainwindow/busdispatcher.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef MODULES_HAVE_KELSDK

namespace {

using Bytes = std::vector<uint8_t>;
using TL = DIGI_CH_TOUR_LIST;
using devsim::quor::DecoderRecords;

int32_t Le32(const Bytes& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

class DecoderTours : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppWithKelsdk() = true;
        AppFolder::Get();
        devsim::quor::Config config;
        config.decoder = true;
        // Four outputs: the login reports them as channels and digital channels.
        config.analogChannels = 0;
        config.ipChannels = 4;
        // Reported as device type 1, which the plug-in hands on as class 3:
        // the store keeps it a decoder after the login.
        config.deviceType = 1;
        quor = std::make_unique<devsim::quor::Device>(config);
        std::string error;
        ASSERT_TRUE(quor->Start(&error)) << error;

        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& t) {
            warnings << t;
        };
        halvex3::BoxAnswers().ask = [](QWidget*, const QString&, const QString&) { return true; };

        store = CDataManage::GetInstance();
        store->SetUserFolder(QString::fromStdString(tmp.path()));
        DEVICE_INFO d = MakeDevice("Decoder", "127.0.0.1", quor->Port(), 0, 4);
        d.DevType = 3;
        d.DigitChannel = 4;
        decoder = store->AddDevice(&d);
        DEVICE_INFO cam = MakeDevice("Cam", "127.0.0.9", 8123, kScriptedKey, 4);
        camera = store->AddDevice(&cam);
        ASSERT_GT(decoder, 0);
        ASSERT_GT(camera, 0);
        halvex::test::WriteFile(tmp.file("TVWall.xml"),
                                "<TVWALL WIDTH=\"800\" HEIGHT=\"600\"><MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"161\" "
                                "HEIGHT=\"121\" DEVID=\"" + std::to_string(decoder) + "\"/></TVWALL>");

        registry = CRuntimeRegistry::GetInstance();
        ops.onDeviceLogined = [](int32_t id) { CConfigureHandle::GetInstance()->OnDeviceLogined(id); };
        CMainWindowOps::SetInstance(&ops);
        dispatcher = std::make_unique<CBusDispatcher>(&ops, ControllerReceivers());
        dispatcher->Start();
        CLogicMdl* logic = halvex3test::NewDeviceRouter();
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);

        option = std::make_unique<CTVWallOption>();
        MakePage();
        option->show();
        served = quor->Decoder().Read(DecoderRecords::kTourCommand);
    }
    // The page, as the container makes it, on the wall file written now.
    void MakePage()
    {
        page = std::make_unique<CTVWallPage>();
        QObject::connect(option.get(), &CTVWallOption::editModeChanged, page.get(), &CTVWallPage::changeEditMode);
        page->resize(900, 600);
        page->show();
    }
    void TearDown() override
    {
        page.reset();
        option.reset();
        if (dispatcher)
            dispatcher->StopDispatcher();
        if (registry)
            registry->DeleteLogicMdl();
        dispatcher.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        halvex3::BoxAnswers() = {};
        quor.reset();
    }
    CGridPanelItem* Monitor() const { return page->wall()->panel()->items().firstKey(); }
    // Waits for `count` read replies in all.
    bool WaitReads(QSignalSpy& spy, int count)
    {
        return WaitUntil([&] { return spy.count() >= count; }, std::chrono::seconds(20));
    }

    TempDir tmp;
    std::unique_ptr<devsim::quor::Device> quor;
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    int32_t decoder = 0;
    int32_t camera = 0;
    std::unique_ptr<CTVWallOption> option;
    std::unique_ptr<CTVWallPage> page;
    Bytes served;
    QStringList warnings;
};

TEST_F(DecoderTours, AClickLogsInReadsEveryOutputAndApplyKeepsTheRecord)
{
    QSignalSpy reads(CConfigureHandle::GetInstance(), &CConfigureHandle::updateDigiChTourCfg);
    option->tourModeButton()->click();
    // Not logged in: the click logs the decoder in, then its four outputs are read.
    tvtest::Press(Monitor()->cell(0), {5, 5});
    ASSERT_TRUE(WaitReads(reads, 4)) << reads.count();
    EXPECT_TRUE(WaitUntil([&] { return page->rightStack()->isEnabled(); }));
    for (const QList<QVariant>& r : reads)
        EXPECT_TRUE(r.at(0).toBool());
    // The page's copy of outputs 0..3 is the decoder's, byte for byte.
    for (size_t c = 0; c < 4; ++c)
        EXPECT_TRUE(std::equal(served.begin() + long(TL::OutputAt(c)), served.begin() + long(TL::OutputAt(c + 1)),
                               page->tourList().bytes.begin() + long(TL::OutputAt(c))))
            << c;

    // Output 1 (the second cell after four pictures): every field shows.
    Monitor()->setScreenDivision(4);
    tvtest::Press(Monitor()->cell(1), {5, 5});
    ASSERT_TRUE(WaitReads(reads, 5));
    ASSERT_TRUE(WaitUntil([&] { return page->rightStack()->isEnabled(); }));
    EXPECT_EQ(page->targetLabel()->text(), "Device:Decoder Channel2");
    EXPECT_TRUE(page->enableSwitch()->isChecked());              // 1 % 2
    EXPECT_EQ(page->linkModeBox()->currentIndex(), 1);           // 1 % 3 == 1
    EXPECT_EQ(page->stayTimeBox()->value(), 6);
    EXPECT_EQ(page->cfgNumEdit()->text(), "2");
    EXPECT_EQ(page->decodePolicyBox()->currentIndex(), 1 + 0);   // 1 % 5 - 2 = -1
    EXPECT_EQ(page->avDecodeBox()->currentIndex(), 1);
    ASSERT_EQ(page->channelList()->topLevelItemCount(), 8);
    EXPECT_EQ(page->channelList()->topLevelItem(0)->text(1), "out2-cam1");
    EXPECT_EQ(page->channelList()->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Monitor()->cell(0)->text(), "10.0.0.1:1");  // output 0, single, entry 0
    EXPECT_EQ(Monitor()->cell(1)->text(), "multiple");

    // Apply without edits: the decoder holds what it served, byte for byte.
    QSignalSpy written(CConfigureHandle::GetInstance(), &CConfigureHandle::digiChTourSeted);
    page->applyButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return written.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(written.at(0).at(0).toBool());
    EXPECT_EQ(quor->Decoder().Read(DecoderRecords::kTourCommand), served);
    ASSERT_FALSE(quor->Decoder().Writes().empty());
    EXPECT_EQ(quor->Decoder().Writes().back().channel, 1);
    // The write is followed by a read of the same output.
    EXPECT_TRUE(WaitReads(reads, 6));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(", ").toStdString();
}

TEST_F(DecoderTours, DroppedChannelsReachTheDecoderAtTheirOffsets)
{
    QSignalSpy reads(CConfigureHandle::GetInstance(), &CConfigureHandle::updateDigiChTourCfg);
    option->tourModeButton()->click();
    tvtest::Press(Monitor()->cell(0), {5, 5});
    ASSERT_TRUE(WaitReads(reads, 4));
    ASSERT_TRUE(WaitUntil([&] { return page->rightStack()->isEnabled(); }));
    QTreeView* tree = option->deviceTree();
    auto drag = tvtest::DragRows(tree, {camera}, 3);
    ASSERT_TRUE(drag);
    ASSERT_TRUE(page->channelList()->handleDrop(drag.get(), tree));
    QSignalSpy written(CConfigureHandle::GetInstance(), &CConfigureHandle::digiChTourSeted);
    page->applyButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return written.count() == 1; }, std::chrono::seconds(20)));
    const Bytes now = quor->Decoder().Read(DecoderRecords::kTourCommand);
    // Output 0, entry 2 (entries 0 and 1 were in use): the camera's fields.
    const size_t e = 4 + 0 * 6708 + 52 + 2 * 208;
    EXPECT_EQ(Le32(now, e + 0), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&now[e + 4]), "127.0.0.9:4");
    EXPECT_STREQ(reinterpret_cast<const char*>(&now[e + 36]), "127.0.0.9");
    EXPECT_EQ(Le32(now, e + 100), 8123);
    EXPECT_STREQ(reinterpret_cast<const char*>(&now[e + 104]), "admin");
    EXPECT_STREQ(reinterpret_cast<const char*>(&now[e + 136]), "12345");
    EXPECT_EQ(Le32(now, e + 172), 3);
    // Everything else as served.
    Bytes expected = served;
    std::copy(now.begin() + long(e), now.begin() + long(e + 192), expected.begin() + long(e));
    EXPECT_EQ(now, expected);
    if (tvtest::NeedTool("python3")) {
        halvex::test::WriteFile(tmp.file("tours.bin"), std::string(now.begin(), now.end()));
        const auto r = halvex::test::RunCommand(
            {"python3", "-c",
             "import struct,sys; b=open(sys.argv[1],'rb').read(); c,e=0,2; o=4+c*6708+52+e*208;"
             "assert len(b)==214660; assert struct.unpack_from('<i',b,o+172)[0]==3;"
             "assert struct.unpack_from('<i',b,o+100)[0]==8123; assert b[o+36:o+46]==b'127.0.0.9\\0'",
             tmp.file("tours.bin")});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

TEST_F(DecoderTours, DivisionToggleReachesTheDisplayRecord)
{
    // Logged in first, so the division is known and the toggle enabled.
    QSignalSpy logged(CConfigureHandle::GetInstance(), &CConfigureHandle::refreshDecodeScreenDiv);
    CConfigureHandle::GetInstance()->LoginDevice(decoder);
    ASSERT_TRUE(WaitUntil([&] { return logged.count() >= 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return Monitor()->divButton()->isEnabled(); }));
    EXPECT_EQ(Monitor()->screenNum(), 4);  // the display record said "all windows"
    const Bytes before = quor->Decoder().Read(DecoderRecords::kDisplayCommand);

    Monitor()->divButton()->click();  // four -> one
    ASSERT_TRUE(WaitUntil([&] { return !quor->Decoder().Writes().empty(); }, std::chrono::seconds(20)));
    Bytes now = quor->Decoder().Read(DecoderRecords::kDisplayCommand);
    EXPECT_EQ(Le32(now, 4), 0);
    EXPECT_EQ(Le32(now, 8), 1);
    EXPECT_EQ(now[12], 0);
    EXPECT_EQ(now[16], 0);
    EXPECT_TRUE(std::equal(before.begin() + 20, before.end(), now.begin() + 20));  // the rest as served

    Monitor()->divButton()->click();  // one -> four
    ASSERT_TRUE(WaitUntil([&] { return quor->Decoder().Writes().size() == 2; }, std::chrono::seconds(20)));
    now = quor->Decoder().Read(DecoderRecords::kDisplayCommand);
    EXPECT_EQ(Le32(now, 4), 2);
    EXPECT_EQ(Le32(now, 8), 0xF);  // the decoder's four channels
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(", ").toStdString();
}

// An alarm's camera put on a decoder output: each of the camera's address,
// user name and password reaches the decoder's entry whole and terminated
// when it fills its field but the last byte; one byte more is refused with a
// notice that names the field, and the decoder keeps what it had.
TEST_F(DecoderTours, AlarmLinkTakesWhatTheEntryHoldsAndRefusesOneByteMore)
{
    QSignalSpy answers(CConfigureHandle::GetInstance(), &CConfigureHandle::refreshDecodeScreenDiv);
    CConfigureHandle::GetInstance()->LoginDevice(decoder);
    ASSERT_TRUE(WaitUntil([&] { return answers.count() >= 1; }, std::chrono::seconds(20)));
    const std::string shortAddress = "127.0.0.9", shortUser = "admin", shortPassword = "12345";
    struct Case {
        size_t field, size, length;
        const char* refusal;  // the notice's key, or null when it fits
    };
    const Case cases[] = {
        {TL::EntAddress, 64, 63, nullptr},
        {TL::EntAddress, 64, 64, "Tip.Alarm link to TVWall failed: the address is too long!"},
        {TL::EntUserName, 32, 31, nullptr},
        {TL::EntUserName, 32, 32, "Tip.Alarm link to TVWall failed: the user name is too long!"},
        {TL::EntPassword, 32, 31, nullptr},
        {TL::EntPassword, 32, 32, "Tip.Alarm link to TVWall failed: the password is too long!"},
    };
    const size_t output = 1;
    const size_t entry = 4 + output * 6708 + 52;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << ", " << c.length << " bytes");
        // Distinct bytes, so a cut anywhere shows.
        std::string text;
        for (size_t i = 0; i < c.length; ++i)
            text += char('a' + i % 26);
        ASSERT_TRUE(store->UpdateDevice(camera, [&](DEVICE_INFO& d) {
            halvex3::SetField(d.Adress, c.field == TL::EntAddress ? text : shortAddress);
            halvex3::SetField(d.UserName, c.field == TL::EntUserName ? text : shortUser);
            halvex3::SetField(d.PassWord, c.field == TL::EntPassword ? text : shortPassword);
        }));
        const Bytes before = quor->Decoder().Read(DecoderRecords::kTourCommand);
        const size_t writes = quor->Decoder().Writes().size();
        const int notices = ops.Count("InsertOperateInfo");
        const int answered = int(answers.count());
        CConfigureHandle::GetInstance()->LinkWall(camera, 2, decoder, int(output));
        ASSERT_TRUE(WaitUntil([&] { return answers.count() > answered; }, std::chrono::seconds(20)));
        const Bytes now = quor->Decoder().Read(DecoderRecords::kTourCommand);
        if (c.refusal) {
            EXPECT_EQ(quor->Decoder().Writes().size(), writes);
            EXPECT_TRUE(now == before);
            EXPECT_TRUE(WaitUntil([&] { return ops.Count("InsertOperateInfo") > notices; }));
            const std::vector<OpsCall> shown = ops.CallsNamed("InsertOperateInfo");
            if (int(shown.size()) > notices)
                EXPECT_EQ(shown.back().args.at(1), "[Cam] " + Text(c.refusal));
            continue;
        }
        ASSERT_EQ(quor->Decoder().Writes().size(), writes + 1);
        EXPECT_EQ(quor->Decoder().Writes().back().channel, int(output));
        EXPECT_EQ(Le32(now, entry + 0), 1);
        EXPECT_EQ(Le32(now, entry + 100), 8123);
        EXPECT_EQ(Le32(now, entry + 172), 2);
        // Each text whole, then zeroes to the end of its field.
        const auto field = [&](size_t at, size_t size) {
            return std::string(reinterpret_cast<const char*>(&now[entry + at]), size);
        };
        const auto padded = [](const std::string& t, size_t size) { return t + std::string(size - t.size(), '\0'); };
        EXPECT_EQ(field(TL::EntAddress, 64), padded(c.field == TL::EntAddress ? text : shortAddress, 64));
        EXPECT_EQ(field(TL::EntUserName, 32), padded(c.field == TL::EntUserName ? text : shortUser, 32));
        EXPECT_EQ(field(TL::EntPassword, 32), padded(c.field == TL::EntPassword ? text : shortPassword, 32));
        EXPECT_EQ(ops.Count("InsertOperateInfo"), notices);
    }
}

// Two decoders on the wall, both logged in: the fixture's (A), whose
// output 1 tours a camera of its own, and B as served. What the page asked
// of one decoder never lands on the other's screens or panel.
class TwoDecoders : public DecoderTours {
protected:
    void SetUp() override
    {
        DecoderTours::SetUp();
        if (HasFatalFailure())
            return;
        devsim::quor::Config config;
        config.decoder = true;
        config.analogChannels = 0;
        config.ipChannels = 4;
        config.deviceType = 1;
        config.host = "127.0.0.2";  // the store keeps one device an address
        quorB = std::make_unique<devsim::quor::Device>(config);
        std::string error;
        ASSERT_TRUE(quorB->Start(&error)) << error;
        DEVICE_INFO d = MakeDevice("DecoderB", "127.0.0.2", quorB->Port(), 0, 4);
        d.DevType = 3;
        d.DigitChannel = 4;
        decoderB = store->AddDevice(&d);
        ASSERT_GT(decoderB, 0);

        TL a = Held(*quor);
        a.SetOut(1, TL::OutLinkMode, 0);
        a.SetOut(1, TL::OutCurEntry, 0);
        a.SetText(TL::EntryAt(1, 0) + TL::EntAddress, TL::kAddressSize, "10.9.9.9");
        a.SetEnt(1, 0, TL::EntChannel, 5);
        ASSERT_TRUE(quor->Decoder().Store(DecoderRecords::kTourCommand, -1, a.bytes.data(), a.bytes.size()));

        halvex::test::WriteFile(
            tmp.file("TVWall.xml"),
            "<TVWALL WIDTH=\"800\" HEIGHT=\"600\">"
            "<MONITOR LEFT=\"0\" TOP=\"0\" WIDTH=\"161\" HEIGHT=\"121\" DEVID=\"" + std::to_string(decoder) + "\"/>"
            "<MONITOR LEFT=\"200\" TOP=\"0\" WIDTH=\"161\" HEIGHT=\"121\" DEVID=\"" + std::to_string(decoderB) +
            "\"/></TVWALL>");
        page.reset();
        MakePage();
        ASSERT_NE(MonitorOf(decoder), nullptr);
        ASSERT_NE(MonitorOf(decoderB), nullptr);

        CConfigureHandle::GetInstance()->LoginDevice(decoder);
        CConfigureHandle::GetInstance()->LoginDevice(decoderB);
        // Logged in and split in four, as their display records say.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const int32_t id : {decoder, decoderB}) {
                    const auto info = store->GetDeviceInfo(id);
                    if (!info || info->LoginHandle == 0 || MonitorOf(id)->screenNum() != 4)
                        return false;
                }
                return true;
            },
            std::chrono::seconds(20)));
        option->tourModeButton()->click();
    }
    void TearDown() override
    {
        DecoderTours::TearDown();
        quorB.reset();
    }
    static TL Held(devsim::quor::Device& device)
    {
        TL list;
        const Bytes bytes = device.Decoder().Read(DecoderRecords::kTourCommand);
        std::copy(bytes.begin(), bytes.end(), list.bytes.begin());
        return list;
    }
    CGridPanelItem* MonitorOf(int32_t id) const
    {
        for (CGridPanelItem* item : page->wall()->panel()->items().keys())
            if (int32_t(item->deviceId()) == id)
                return item;
        return nullptr;
    }
    QStringList Labels(int32_t id) const
    {
        QStringList out;
        for (int c = 0; c < 4; ++c)
            out << MonitorOf(id)->cell(c)->text();
        return out;
    }
    // The panel shows B's output 0 and takes drops.
    void ExpectPanelOfB()
    {
        const TL b = Held(*quorB);
        EXPECT_EQ(page->targetLabel()->text(), "Device:DecoderB Channel1");
        EXPECT_EQ(page->enableSwitch()->isChecked(), b.Out(0, TL::OutEnable) != 0);
        EXPECT_EQ(page->channelList()->topLevelItemCount(),
                  std::clamp(b.Out(0, TL::OutEntryCount), 0, int32_t(TL::kEntries)));
        EXPECT_TRUE(page->channelList()->m_dropAllowed);
        EXPECT_TRUE(std::equal(b.bytes.begin() + long(TL::OutputAt(0)), b.bytes.begin() + long(TL::OutputAt(1)),
                               page->tourList().bytes.begin() + long(TL::OutputAt(0))));
    }

    std::unique_ptr<devsim::quor::Device> quorB;
    int32_t decoderB = 0;
};

// A's output 1 asked, then B's output 0 before A's answer is taken: B's
// first screen is labelled from B, its others and A's keep their labels,
// and the panel holds B's output.
TEST_F(TwoDecoders, TheAnswerForADecoderLeftChangesNothing)
{
    QSignalSpy reads(CConfigureHandle::GetInstance(), &CConfigureHandle::updateDigiChTourCfg);
    const QStringList labelsA = Labels(decoder);
    QStringList labelsB = Labels(decoderB);
    tvtest::Press(MonitorOf(decoder)->cell(1), {5, 5});
    tvtest::Press(MonitorOf(decoderB)->cell(0), {5, 5});
    ASSERT_TRUE(WaitReads(reads, 2));
    ASSERT_TRUE(WaitUntil([&] { return page->rightStack()->isEnabled(); }));
    labelsB[0] = "10.0.0.1:1";
    EXPECT_EQ(Labels(decoderB), labelsB);
    EXPECT_EQ(Labels(decoder), labelsA);
    ExpectPanelOfB();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(", ").toStdString();
}

// A stops answering: its read fails when its time is up, after the focus
// went to B, and shows nothing there.
TEST_F(TwoDecoders, AFailedReadOfADecoderLeftShowsNothing)
{
    QSignalSpy reads(CConfigureHandle::GetInstance(), &CConfigureHandle::updateDigiChTourCfg);
    const QStringList labelsA = Labels(decoder);
    quor->SetStall(true);
    tvtest::Press(MonitorOf(decoder)->cell(0), {5, 5});
    tvtest::Press(MonitorOf(decoderB)->cell(0), {5, 5});
    ASSERT_TRUE(WaitReads(reads, 2));
    quor->SetStall(false);
    EXPECT_FALSE(reads.at(0).at(0).toBool());  // A's, asked first
    ASSERT_TRUE(WaitUntil([&] { return page->rightStack()->isEnabled(); }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(", ").toStdString();
    EXPECT_EQ(Labels(decoder), labelsA);
    ExpectPanelOfB();
}

} // namespace

#endif
