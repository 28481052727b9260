// preview.xml: what a quit writes and what a start brings back, with the
// edge cases and hostile files as tables.
#include "mainwidget_fixture.h"

#include "mainwindow/rtmonitoroption.h"
#include "base/cipher.h"

#include <QSignalSpy>

#include <tinyxml2.h>

#include <sys/stat.h>

#include <cstring>
#include <set>

using namespace mw;

namespace {
class PreviewTest : public MainWidgetTest {};
} // namespace

// Registered during static initialisation, so the AppEnv environment is in place before any test
// runs; googletest takes ownership of the object passed to AddGlobalTestEnvironment.
static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

namespace {

// Marks a registry window slot as live and playing for a given device and channel. The tests use
// opener 1 for the operator and 3 for a plan. Partner and primary describe an SVAC window pair.
void Slot(int window, int32_t dev, int channel, int streamType, int opener, CPlayWndInfo* partner = nullptr,
          bool primary = false)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    // The slot lock is held for all the writes, so a reader never sees a half-filled slot.
    auto lock = r->LockSlots();
    CPlayWndInfo* w = r->GetWndInfo(window);
    w->nState = 1;
    w->nPlayState = 1;
    w->nOpener = opener;
    w->lDevId = dev;
    w->nChannel = channel;
    w->nStreamType = streamType;
    w->pPartner = partner;
    w->bPrimary = primary ? 1 : 0;
}

// Builds one Wnd element. The extra text is pasted raw before the closing tag, so it must begin
// with a space: Wnd(3, 2, 2, 1, " ShowType=\"q\"") gives WndNo="3" DevID="2" ChannelNo="2"
// PlayStatus="1" ShowType="q".
std::string Wnd(int no, int dev, int channel, int status = 1, const std::string& extra = {})
{
    return "<Wnd WndNo=\"" + std::to_string(no) + "\" RealPlayType=\"0\" DevID=\"" + std::to_string(dev) +
           "\" ChannelNo=\"" + std::to_string(channel) + "\" PlayStatus=\"" + std::to_string(status) + "\"" + extra +
           "/>";
}

std::string Preview(const std::string& monitorAttrs, const std::string& children)
{
    // The monitor attributes are inserted verbatim, so cases can give missing, empty or
    // non-numeric values.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preview><monitor " + monitorAttrs + ">" + children +
           "</monitor></preview>\n";
}

// Live windows and their (device, channel), as the restore left them.
std::map<int, std::pair<int, int>> LiveWindows()
{
    std::map<int, std::pair<int, int>> out;
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    auto lock = r->LockSlots();
    // Every slot is scanned, and only those with nState 1 count as live, so a restore that opens
    // nothing yields an empty map.
    for (int i = 0; i < CRuntimeRegistry::kWndSlotCount; ++i) {
        const CPlayWndInfo* w = r->GetWndInfo(i);
        if (w && w->nState == 1)
            out[i] = {w->lDevId, w->nChannel};
    }
    return out;
}

} // namespace

TEST_F(PreviewTest, SaveWritesTheOperatorsWindowsOfTheDivisionInOrder)
{
    customise = [](MAINWIDGET_SERVICES& s) { s.runningPlanName = [] { return QStringLiteral("Night"); }; };
    Build();
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    // With a division of 9, window 12 lies outside it. A running plan should appear as bProj=1.
    r->m_livePanesShown = 9;
    r->m_systemState.nPlanRunning = 1;
    // Expected windows are 0, 3, 6 and 8. Window 5 is left out as plan-opened, window 12 as beyond
    // the division, and window 7 as the non-primary half of the 6/7 pair. The order follows window
    // number, not the order of these calls.
    Slot(0, 1, 0, 0, 1);
    Slot(3, 2, 5, 1, 1);
    Slot(8, 1, 2, 0, 1);
    Slot(5, 1, 3, 0, 3);   // opened by the plan
    Slot(12, 2, 0, 0, 1);  // beyond the division
    Slot(6, 2, 6, 0, 1, r->GetWndInfo(7), true);  // SVAC pair: main window
    Slot(7, 2, 6, 0, 1, r->GetWndInfo(6), false);
    SVAC_CHANNEL_INFO svac{};
    std::strcpy(svac.szDecodePassword, "pw1");
    svac.byShowRoiFrame = 1;
    svac.nShowType = 3;
    svac.bySvacSupported = 1;
    // Device 2, channel 5 is window 3, the second Wnd written, which is why the SVAC checks read
    // the second element.
    CDataManage::GetInstance()->SetChannelSvacInfo(2, 5, svac);
    window->SavePreview();

    const std::string path = UserFile("preview.xml");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = halvex::test::ReadFile(path);
    // rfind with position 0 only matches at the start, so this checks that the declaration is the
    // first text in the file.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* monitor = doc.FirstChildElement("preview")->FirstChildElement("monitor");
    ASSERT_NE(monitor, nullptr);
    std::vector<std::string> names;
    for (const tinyxml2::XMLAttribute* a = monitor->FirstAttribute(); a; a = a->Next())
        names.push_back(std::string(a->Name()) + "=" + a->Value());
    // The attribute order is checked as well as the values. ProjName comes from the
    // runningPlanName service set in customise.
    EXPECT_EQ(names, (std::vector<std::string>{"ScreenNumber=9", "bProj=1", "ProjName=Night"}));
    std::vector<int> windows;
    for (const tinyxml2::XMLElement* e = monitor->FirstChildElement("Wnd"); e; e = e->NextSiblingElement("Wnd"))
        windows.push_back(e->IntAttribute("WndNo"));
    EXPECT_EQ(windows, (std::vector<int>{0, 3, 6, 8}));

    const tinyxml2::XMLElement* svacWnd = monitor->FirstChildElement("Wnd")->NextSiblingElement("Wnd");
    names.clear();
    for (const tinyxml2::XMLAttribute* a = svacWnd->FirstAttribute(); a; a = a->Next())
        names.push_back(a->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"WndNo", "RealPlayType", "DevID", "ChannelNo", "PlayStatus", "ShowType",
                                               "supportSVAC", "ROI", "DECPW"}));
    // RealPlayType 1 reflects the stream type 1 given to window 3.
    EXPECT_EQ(svacWnd->IntAttribute("RealPlayType"), 1);
    EXPECT_EQ(svacWnd->IntAttribute("ShowType"), 3);
    EXPECT_EQ(svacWnd->IntAttribute("supportSVAC"), 1);
    EXPECT_EQ(svacWnd->IntAttribute("ROI"), 1);
    // The decode password is stored in cipher form, never in the clear.
    const std::string stored = svacWnd->Attribute("DECPW");
    EXPECT_EQ(text.find("\"pw1\""), std::string::npos);
    EXPECT_EQ(DecryptPassword(stored).value_or(""), "pw1");
    // Window 0 has no SVAC record, yet it still carries an empty DECPW attribute.
    EXPECT_STREQ(monitor->FirstChildElement("Wnd")->Attribute("DECPW"), "");

    // A schema-free well-formedness check by an independent parser. It is a failure only under CI;
    // elsewhere a missing tool skips it.
    if (halvex::test::HasProgram("xmllint")) {
        EXPECT_EQ(halvex::test::RunCommand({"xmllint", "--noout", path}).exitCode, 0);
    } else if (halvex::test::UnderCi()) {
        ADD_FAILURE() << "xmllint missing";
    }
}

TEST_F(PreviewTest, SaveWithRecoverPreviewOffLeavesTheFileAlone)
{
    // With recovery off, saving must not touch the existing file and restoring must open nothing.
    userConfig = "[Basic]\nRecoverPreview=false\n";
    Build();
    WriteFile(UserFile("preview.xml"), "kept");
    Slot(0, 1, 0, 0, 1);
    CRuntimeRegistry::GetInstance()->m_livePanesShown = 4;
    window->SavePreview();
    EXPECT_EQ(halvex::test::ReadFile(UserFile("preview.xml")), "kept");
    {
        auto lock = CRuntimeRegistry::GetInstance()->LockSlots();
        // Clears the slot filled above, so any live window afterwards could only come from the
        // restore.
        CRuntimeRegistry::GetInstance()->GetWndInfo(0)->Reset();
    }
    WriteFile(UserFile("preview.xml"), Preview("ScreenNumber=\"4\"", Wnd(0, 1, 0)));
    window->RestorePreview();
    EXPECT_TRUE(LiveWindows().empty());
}

TEST_F(PreviewTest, RestoreTable)
{
    const std::string garbage = "<preview><monitor ScreenNumber=\"4\"><Wnd WndNo=\"0\" RealPlayType=\"0\" De";
    struct Case {
        const char* name;
        std::string file;
        std::map<int, std::pair<int, int>> opened;
        // When -1, no sig_ChangeWndNum emission is expected.
        int division;  // announced screen division, -1 none
    };
    // In the ScreenNumber 4 case with five children, only the first four are considered: Wnd 0,
    // Other, Wnd 2 and Wnd 3. Wnd 2 has PlayStatus 0 and stays closed, and Wnd 1, the fifth child,
    // is ignored. For a duplicate window number the first entry wins. An out-of-range or
    // unreadable ScreenNumber opens nothing and announces no division.
    const std::vector<Case> cases = {
        {"two windows", Preview("ScreenNumber=\"4\" bProj=\"0\" ProjName=\"\"", Wnd(0, 1, 0) + Wnd(3, 2, 1)),
         {{0, {1, 0}}, {3, {2, 1}}}, 4},
        {"at most ScreenNumber children, whatever their names",
         Preview("ScreenNumber=\"4\"", Wnd(0, 1, 0) + "<Other/>" + Wnd(2, 1, 2, 0) + Wnd(3, 1, 3) + Wnd(1, 1, 1)),
         {{0, {1, 0}}, {3, {1, 3}}}, 4},
        {"ScreenNumber 0", Preview("ScreenNumber=\"0\"", Wnd(0, 1, 0)), {}, -1},
        {"deleted device", Preview("ScreenNumber=\"4\"", Wnd(0, 77, 0) + Wnd(1, 2, 0)), {{1, {2, 0}}}, 4},
        {"window beyond the division", Preview("ScreenNumber=\"9\"", Wnd(12, 1, 0) + Wnd(8, 1, 1)), {{8, {1, 1}}}, 9},
        {"windows of other slot groups", Preview("ScreenNumber=\"36\"", Wnd(40, 1, 0) + Wnd(60, 1, 0) + Wnd(-1, 1, 0)),
         {}, 36},
        {"duplicate window", Preview("ScreenNumber=\"4\"", Wnd(2, 1, 0) + Wnd(2, 2, 3)), {{2, {1, 0}}}, 4},
        {"ScreenNumber 99", Preview("ScreenNumber=\"99\"", Wnd(0, 1, 0)), {}, -1},
        {"ScreenNumber -1", Preview("ScreenNumber=\"-1\"", Wnd(0, 1, 0)), {}, -1},
        {"ScreenNumber not a number", Preview("ScreenNumber=\"four\"", Wnd(0, 1, 0)), {}, -1},
        {"no ScreenNumber", Preview("bProj=\"0\"", Wnd(0, 1, 0)), {}, -1},
        {"missing and broken attributes",
         Preview("ScreenNumber=\"4\"",
                 "<Wnd WndNo=\"0\" RealPlayType=\"0\" DevID=\"1\" PlayStatus=\"1\"/>"
                 "<Wnd WndNo=\"x\" RealPlayType=\"0\" DevID=\"1\" ChannelNo=\"0\" PlayStatus=\"1\"/>"
                 "<Wnd WndNo=\"2\" RealPlayType=\"0\" DevID=\"abc\" ChannelNo=\"0\" PlayStatus=\"1\"/>" +
                     Wnd(3, 2, 2, 1, " ShowType=\"q\"")),
         {{3, {2, 2}}}, 4},
        {"truncated", garbage, {}, -1},
        {"no monitor", "<preview/>", {}, -1},
        {"not xml", std::string("\0\xff\xfe", 3), {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a freshly built window and its own file, and is torn down at the end of
        // the iteration, so cases do not leak slots into each other.
        Build();
        WriteFile(UserFile("preview.xml"), c.file);
        // The spy is attached before the restore, so it sees the single division change the
        // restore emits.
        QSignalSpy division(window->RTMonitorOption(), &CRTMonitorOption::sig_ChangeWndNum);
        window->RestorePreview();
        EXPECT_EQ(LiveWindows(), c.opened);
        if (c.division < 0) {
            EXPECT_EQ(division.count(), 0);
        } else {
            // An ASSERT failure here ends the whole test, so later cases are not run.
            ASSERT_EQ(division.count(), 1);
            EXPECT_EQ(division.at(0).at(0).toInt(), c.division);
        }
        TearDown();
    }
}

TEST_F(PreviewTest, RestoreSetsTheSvacRecordFromTheStoredPassword)
{
    Build();
    // The stored form is produced by the same EncryptPassword the tests compare against.
    const std::string stored = *EncryptPassword("secret7");
    WriteFile(UserFile("preview.xml"),
              Preview("ScreenNumber=\"4\"",
                      Wnd(0, 1, 0, 1, " ShowType=\"2\" supportSVAC=\"1\" ROI=\"1\" DECPW=\"" + stored + "\"") +
                          Wnd(1, 1, 1, 1, " DECPW=\"secret7\"")));
    window->RestorePreview();
    SVAC_CHANNEL_INFO svac{};
    ASSERT_EQ(CDataManage::GetInstance()->GetChannelSvacInfo(1, 0, &svac), 0);
    EXPECT_STREQ(svac.szDecodePassword, "secret7");
    EXPECT_EQ(svac.nShowType, 2);
    EXPECT_EQ(svac.byShowRoiFrame, 1);
    // Only the password, show type and ROI flag are taken from the file; supportSVAC=1 and the
    // device id are not applied to the record.
    EXPECT_EQ(svac.bySvacSupported, 0);
    EXPECT_EQ(svac.lDevId, 0);
    // A value that is not the stored form reads as empty.
    ASSERT_EQ(CDataManage::GetInstance()->GetChannelSvacInfo(1, 1, &svac), 0);
    EXPECT_STREQ(svac.szDecodePassword, "");
}

TEST_F(PreviewTest, RestoreRestartsThePlanByName)
{
    struct Case {
        const char* monitor;
        bool known;
        QStringList asked;
        int running;
    };
    // Each case gives the monitor attributes, whether restartPlan reports the plan as known, the
    // names restartPlan should be asked for, and the expected nPlanRunning. The plan is asked for
    // only when bProj is 1 and ProjName is non-empty, and counts as running only if the service
    // accepts the name.
    const Case cases[] = {
        {"ScreenNumber=\"4\" bProj=\"1\" ProjName=\"Night\"", true, {"Night"}, 1},
        {"ScreenNumber=\"4\" bProj=\"1\" ProjName=\"Gone\"", false, {"Gone"}, 0},
        {"ScreenNumber=\"4\" bProj=\"0\" ProjName=\"Night\"", true, {}, 0},
        {"ScreenNumber=\"4\" bProj=\"1\" ProjName=\"\"", true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor);
        QStringList asked;
        // The lambdas capture asked and c by reference. That is only valid because customise is
        // replaced and Build runs within the same iteration.
        customise = [&](MAINWIDGET_SERVICES& s) {
            s.restartPlan = [&](const QString& name) {
                asked << name;
                return c.known;
            };
        };
        Build();
        WriteFile(UserFile("preview.xml"), Preview(c.monitor, Wnd(0, 1, 0)));
        window->RestorePreview();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning.load(), c.running);
        // The operator's window came back as well.
        EXPECT_EQ(LiveWindows().count(0), 1u);
        TearDown();
    }
}

TEST_F(PreviewTest, SaveThenRestoreRoundTrip)
{
    Build();
    CRuntimeRegistry::GetInstance()->m_livePanesShown = 4;
    Slot(0, 1, 0, 0, 1);
    Slot(3, 2, 7, 0, 1);
    window->SavePreview();
    // The user file outlives TearDown and Build, so the restore reads exactly what the save wrote.
    TearDown();
    Build();
    window->RestorePreview();
    EXPECT_EQ(LiveWindows(), (std::map<int, std::pair<int, int>>{{0, {1, 0}}, {3, {2, 7}}}));
}

// A decode password of any length the SVAC dialog takes comes back whole
// after a quit and a start; one of up to 95 bytes is stored exactly as files
// written before hold it.
TEST_F(PreviewTest, DecodePasswordsOfEveryLengthTheDialogTakesSurviveARestart)
{
    // 95 and 96 straddle the 95-byte limit named above; 16 and 255 cover a short password and a
    // long one.
    for (size_t length : {size_t(16), size_t(95), size_t(96), size_t(255)}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        std::string pw;
        for (size_t i = 0; i < length; ++i)
            pw += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i % 62];
        Build();
        CRuntimeRegistry::GetInstance()->m_livePanesShown = 4;
        Slot(1, 2, 3, 0, 1);
        SVAC_CHANNEL_INFO svac{};
        std::memcpy(svac.szDecodePassword, pw.data(), pw.size());
        svac.bySvacSupported = 1;
        svac.nShowType = 2;
        CDataManage::GetInstance()->SetChannelSvacInfo(2, 3, svac);
        window->SavePreview();
        TearDown();

        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(UserFile("preview.xml").c_str()), tinyxml2::XML_SUCCESS);
        const tinyxml2::XMLElement* wnd = doc.FirstChildElement("preview")->FirstChildElement("monitor")->FirstChildElement("Wnd");
        ASSERT_NE(wnd, nullptr);
        const std::string stored = wnd->Attribute("DECPW");
        // The plain password must not appear anywhere inside the stored attribute.
        EXPECT_EQ(stored.find(pw), std::string::npos) << "kept in the clear";
        // Up to the limit, the stored value must equal EncryptPassword's output exactly. Longer
        // passwords are checked only by the round trip below.
        if (length <= halvex3::kMaxPasswordBytes)
            EXPECT_EQ(stored, EncryptPassword(pw).value_or("?"));

        Build();
        // Clears the channel's record, so the password that comes back can only have come from the
        // file.
        CDataManage::GetInstance()->SetChannelSvacInfo(2, 3, SVAC_CHANNEL_INFO{});
        window->RestorePreview();
        SVAC_CHANNEL_INFO restored{};
        ASSERT_EQ(CDataManage::GetInstance()->GetChannelSvacInfo(2, 3, &restored), 0);
        EXPECT_EQ(std::string(restored.szDecodePassword), pw);
        EXPECT_EQ(restored.nShowType, 2);
        TearDown();
    }
}
