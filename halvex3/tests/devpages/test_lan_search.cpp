// The LAN search of the device page through the real configuration module and
// plug-ins: simulated devices of two families, each on a loopback address of
// its own (the store refuses two devices at one address), and the scripted
// plug-in listed under key 8.
#include "devpages_fixture.h"

#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"


using namespace devpages;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

namespace {

class LanSearch : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        devsim::quor::Config qc;
        qc.host = "127.0.0.2";
        qc.deviceType = 4;  // reported as a class the page shows as a recorder
        qc.mac = "02:00:00:00:51:02";
        quor = std::make_unique<devsim::quor::Device>(qc);
        std::string error;
        ASSERT_TRUE(quor->Start(&error)) << error;
        devsim::pallnet::Config pc;
        pc.host = "127.0.0.3";
        pc.mac = "00:11:22:33:44:66";
        mur = std::make_unique<devsim::pallnet::Device>(pc);
        ASSERT_TRUE(mur->Start(&error)) << error;
        SaveEnv("QUORLIB_SEARCH_TARGETS", "127.0.0.2:" + std::to_string(quor->SearchPort()));
        SaveEnv("PALLNET_SEARCH_TARGETS", "127.0.0.3:" + std::to_string(mur->SearchPort()));
        PluginHost::Get().ScriptSearch(2);

        Build();
        page = OpenDevicePage();
        ASSERT_NE(page, nullptr);
        page->ToolBox()->setCurrentItem(2);
    }
    void TearDown() override
    {
        PageTest::TearDown();
        if (quor)
            quor->Stop();
        if (mur)
            mur->Stop();
    }

    void Check(int row, bool on = true)
    {
        Table()->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    void UncheckAll()
    {
        for (int r = 0; r < Table()->rowCount(); ++r)
            Check(r, false);
    }
    size_t Devices() const { return store->GetDevices().size(); }

    std::unique_ptr<devsim::quor::Device> quor;
    std::unique_ptr<devsim::pallnet::Device> mur;
    CDeviceManagePage* page = nullptr;
    BoxDriver boxes;
};

} // namespace

TEST_F(LanSearch, EveryFamilyIsListedAndCheckedRowsAreAdded)
{
    EXPECT_TRUE(F().m_btnsearch->isVisible());
    EXPECT_FALSE(F().m_devInfoWidget->isVisible());
    EXPECT_EQ(Table()->rowCount(), 0);

    F().m_btnsearch->click();
    EXPECT_FALSE(F().m_btnsearch->isEnabled());
    ASSERT_NE(addPage->SearchTimer(), nullptr);
    EXPECT_EQ(addPage->SearchTimer()->interval(), CDeviceAddPage::kSearchTimeoutMs);
    ASSERT_TRUE(Wait([&] { return Table()->rowCount() == 4; }, std::chrono::seconds(15)));
    EXPECT_TRUE(F().m_btnsearch->isEnabled());
    EXPECT_TRUE(boxes.seen.empty());

    // The first plug-in that answered reloaded the list, the later ones
    // appended, in the order of their keys.
    EXPECT_EQ(Column(0), QStringList({"127.0.0.2", "127.0.0.3", "192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(Column(1), QStringList({Text("KELSDK"), Text("MURSDK"), Text("Scripted"), Text("Scripted")}));
    EXPECT_EQ(Column(2), QStringList({Text("Dev.DVR"), Text("Dev.NVR"), Text("Dev.DVR"), Text("Dev.DVR")}));
    EXPECT_EQ(Column(4), QStringList({QString::number(quor->Port()), QString::number(mur->Port()), "8000", "8001"}));
    EXPECT_EQ(Column(5).mid(0, 2), QStringList({"02:00:00:00:51:02", "00:11:22:33:44:66"}));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(Table()->item(r, 0)->checkState(), Qt::Unchecked);

    // Leaving and coming back lists every plug-in's results again, the
    // scripted plug-in's (key 8) too.
    page->ToolBox()->setCurrentItem(0);
    page->ToolBox()->setCurrentItem(2);
    EXPECT_EQ(Column(0), QStringList({"127.0.0.2", "127.0.0.3", "192.0.2.1", "192.0.2.2"}));

    // Add with nothing checked does nothing.
    F().m_btnAdd->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(Devices(), 0u);

    // One row: added with what the store holds for it, without a password.
    DEVICE_INFO stored{};
    std::snprintf(stored.Adress, sizeof stored.Adress, "127.0.0.3");
    ASSERT_EQ(store->GetSearchDeviceByAddress(&stored), 0);
    Check(1);
    F().m_btnAdd->click();
    ASSERT_EQ(Devices(), 1u);
    const auto mursim = store->GetDeviceInfoByAddress("127.0.0.3");
    ASSERT_TRUE(mursim);
    EXPECT_STREQ(mursim->UserName, stored.UserName);
    EXPECT_STRNE(mursim->UserName, "");
    EXPECT_STREQ(mursim->PassWord, "");
    EXPECT_EQ(mursim->DevFac, kMurKey);
    EXPECT_EQ(mursim->DevType, 3);
    EXPECT_EQ(mursim->Port, mur->Port());
    EXPECT_EQ(mursim->bIp, 0);
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(notices.back(), Text("Tip.Add device,Ip:") + "127.0.0.3");

    // A refused duplicate stops the add after the rows before it.
    UncheckAll();
    Check(0);
    Check(1);
    Check(2);
    F().m_btnAdd->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, Text("Dev.Dev manage"));
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.The device name or the devIp has already exist!"));
    EXPECT_TRUE(store->GetDeviceInfoByAddress("127.0.0.2"));
    EXPECT_FALSE(store->GetDeviceInfoByAddress("192.0.2.1"));
    EXPECT_EQ(Devices(), 2u);
    EXPECT_EQ(Table()->item(2, 0)->checkState(), Qt::Checked);  // the list stays as it was

    // A second search clears the list at once.
    F().m_btnsearch->click();
    EXPECT_EQ(Table()->rowCount(), 0);
    EXPECT_TRUE(Wait([&] { return Table()->rowCount() == 4; }, std::chrono::seconds(15)));
}

TEST_F(LanSearch, NoPluginAnsweringIsReported)
{
    setenv("QUORLIB_SEARCH_TARGETS", "none", 1);
    setenv("PALLNET_SEARCH_TARGETS", "none", 1);
    PluginHost::Get().ScriptSearch(-1);
    F().m_btnsearch->click();
    ASSERT_TRUE(Wait([&] { return !boxes.seen.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(boxes.seen[0].title, Text("Dev.Dev manage"));
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.Search device error!"));
    EXPECT_TRUE(F().m_btnsearch->isEnabled());
    EXPECT_EQ(Table()->rowCount(), 0);
}

// A search nothing takes (no logic module) gets no answer: its failure is
// shown at once and the button stays usable, instead of an empty list after
// the time-out.
TEST_F(LanSearch, ASearchNothingTookIsReportedAtOnce)
{
    CRuntimeRegistry::GetInstance()->DeleteLogicMdl();
    F().m_btnsearch->click();
    ASSERT_TRUE(Wait([&] { return !boxes.seen.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(boxes.seen[0].title, Text("Dev.Dev manage"));
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.Search device error!"));
    EXPECT_TRUE(F().m_btnsearch->isEnabled());
    EXPECT_TRUE(!addPage->SearchTimer() || !addPage->SearchTimer()->isActive());
}

TEST_F(LanSearch, TheSearchButtonComesBackWhenItsTimeIsUp)
{
    // The first plug-in asks a port where nobody answers and waits its
    // whole time-out before any plug-in reports.
    const uint16_t silent = halvex::test::FreeTcpPort();
    setenv("QUORLIB_SEARCH_TARGETS", ("127.0.0.2:" + std::to_string(silent)).c_str(), 1);
    addPage->SetSearchTimeoutMs(100);
    F().m_btnsearch->click();
    EXPECT_FALSE(F().m_btnsearch->isEnabled());
    ASSERT_TRUE(Wait([&] { return F().m_btnsearch->isEnabled(); }, std::chrono::seconds(5)));
    // Back with nothing listed and no error shown: the page's own time
    // brought it back, not a plug-in's answer (which lists its rows).
    EXPECT_EQ(Table()->rowCount(), 0);
    EXPECT_TRUE(boxes.seen.empty());
    // The later plug-ins' results still come and are listed.
    EXPECT_TRUE(Wait([&] { return Table()->rowCount() == 3; }, std::chrono::seconds(15)));
    EXPECT_EQ(Column(0), QStringList({"127.0.0.3", "192.0.2.1", "192.0.2.2"}));
}

TEST_F(LanSearch, ANoticeOfAPluginTheReloadAlreadyListedReplacesItsRows)
{
    // The reload of the first notice finds the results a later plug-in has
    // stored meanwhile; that plug-in's own notice follows.
    auto result = [&](const char* address, int key) {
        DEVICE_INFO d{};
        std::snprintf(d.DevName, sizeof d.DevName, "%s", address);
        std::snprintf(d.Adress, sizeof d.Adress, "%s", address);
        d.DevFac = key;
        store->AddSearchDevice(d);
    };
    result("127.0.0.3", kMurKey);
    result("192.0.2.1", kScriptedKey);
    result("192.0.2.2", kScriptedKey);
    addPage->slot_searchResult(1, kMurKey);
    EXPECT_EQ(Column(0), QStringList({"127.0.0.3", "192.0.2.1", "192.0.2.2"}));
    addPage->slot_searchResult(0, kScriptedKey);
    EXPECT_EQ(Column(0), QStringList({"127.0.0.3", "192.0.2.1", "192.0.2.2"}));
    // A plug-in not listed yet is appended.
    result("127.0.0.2", kKelKey);
    addPage->slot_searchResult(0, kKelKey);
    EXPECT_EQ(Column(0), QStringList({"127.0.0.3", "192.0.2.1", "192.0.2.2", "127.0.0.2"}));
}
