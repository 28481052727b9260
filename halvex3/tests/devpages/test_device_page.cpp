// The device add and edit page inside the device management page, under the
// real main window: the save checks with the serial-number check on the DDNS
// test server, the store's duplicate refusals, the login-state guard with a
// device logged in at the simulated device, what an add, edit and delete
// change (device tree, data.xml, operation log) and the form's modes.
#include "devpages_fixture.h"

#include "data/devicetreemodel.h"
#include "devsim/devsim.h"
#include "logic/ddnsfarwire.h"
#include "logic/realplayhandle.h"
#include "base/widgets/elasticwnd.h"

#include <QStandardItem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

using namespace devpages;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

namespace {

// The DDNS test server, one per test program; the lookups of the program's
// one DDNS record go to it through the real libFarwire.so.
struct DdnsServer {
    Child child;
    int port = 0;
    FarwireLibrary library;

    DdnsServer()
    {
        const std::string path = halvex::test::RuntimeDir() + "/" + kFarwireLibraryName;
        EXPECT_TRUE(library.Load(path)) << library.error();
        GetDDNSSettings()->SetFarwireApi(library.api());
        GetDDNSSettings()->SetAnswerTimeoutMs(1500);
        port = halvex::test::FreeTcpPort();
        EXPECT_TRUE(child.Start({"python3", halvex::test::SourceDir() + "/tools/ddnssim/ddnssim.py", "--port",
                                 std::to_string(port), "--stall-seconds", "3"}));
        EXPECT_TRUE(halvex::test::WaitUntil(
            [this] {
                QTcpSocketProbe probe(port);
                return probe.open;
            },
            std::chrono::seconds(20)));
    }
    ~DdnsServer() { GetDDNSSettings()->SetFarwireApi(nullptr); }

    struct QTcpSocketProbe {
        bool open = false;
        explicit QTcpSocketProbe(int p)
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0)
                ::close(fd);
        }
    };

    void Use() const { GetDDNSSettings()->SetServer("127.0.0.1", port, "admin", "secret"); }
    static DdnsServer*& Instance()
    {
        static DdnsServer* server = nullptr;
        return server;
    }
    static DdnsServer& Get()
    {
        if (!Instance())
            Instance() = new DdnsServer;
        return *Instance();
    }
};

class DdnsEnv : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete DdnsServer::Instance();
        DdnsServer::Instance() = nullptr;
    }
};

class DevicePage : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        DdnsServer::Get().Use();
    }

    void Open()
    {
        Build();
        page = OpenDevicePage();
        ASSERT_NE(page, nullptr);
    }
    void Option(int index) { page->ToolBox()->setCurrentItem(index); }
    // The operator picks a model in the combo.
    void ChooseModel(int key)
    {
        QComboBox* combo = F().m_cmbDevModel;
        const int index = combo->findData(key);
        ASSERT_GE(index, 0) << key;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void Fill(const QString& name, const QString& address, const QString& port = "34567",
              const QString& user = "admin", const QString& password = "")
    {
        F().m_devName->setText(name);
        F().m_devIp->setText(address);
        F().m_devPort->setText(port);
        F().m_userName->setText(user);
        F().m_passWord->setText(password);
    }
    void Save() { F().m_btnReset->click(); }
    // Adds an encoder by address through the form.
    void AddByAddress(const QString& name, const QString& address, int key = kMurKey, int type = 2)
    {
        F().m_btnAdd->click();
        ChooseModel(key);
        F().m_cmbDevType->setCurrentIndex(F().m_cmbDevType->findData(type));
        Fill(name, address);
        Save();
    }
    void AddBySerial(const QString& name, const QString& serial)
    {
        F().m_btnAdd->click();
        F().m_cmbLoginType->setCurrentIndex(1);
        F().m_devName->setText(name);
        F().m_macAdd->setText(serial);
        Save();
    }
    size_t Devices() const { return store->GetDevices().size(); }
    QString LastBox() const { return boxes.seen.empty() ? QString() : boxes.seen.back().title + "|" + boxes.seen.back().text; }
    static QString Expect(const char* title, const QString& textKey) { return Text(title) + "|" + Text(textKey); }

    CDeviceManagePage* page = nullptr;
    BoxDriver boxes;
};

auto* const g_ddnsEnv = ::testing::AddGlobalTestEnvironment(new DdnsEnv);

} // namespace

TEST_F(DevicePage, OptionsSwitchTheListsAndPressingTheCurrentOptionReloadsAndLocks)
{
    devicesXml = DeviceXml(1, "Gate", "10.0.0.5", 37777, kZinKey, 1) + DeviceXml(2, "Wall", "10.0.0.6", 8000, kKelKey, 3) +
                 DeviceXml(3, "Hybrid", "10.0.0.7", 8000, kMurKey, 4) + DeviceXml(4, "Orphan", "10.0.0.8", 1, 9, 7);
    globalId = 5;
    Open();

    // The encoder option is current and lists every device but the decoder.
    EXPECT_EQ(page->ToolBox()->currentIndex(), 0);
    EXPECT_EQ(Column(0), QStringList({"Gate", "Hybrid", "Orphan"}));
    EXPECT_EQ(Column(1), QStringList({Text("ZINSDK"), Text("MURSDK"), Text("Dev.Kelmor")}));
    EXPECT_EQ(Column(2), QStringList({Text("Dev.DVR"), Text("Dev.HVR"), Text("Dev.DVR")}));
    EXPECT_EQ(Column(3), QStringList({"10.0.0.5", "10.0.0.7", "10.0.0.8"}));
    EXPECT_EQ(Table()->item(1, 0)->data(Qt::WhatsThisRole).toLongLong(), 3);
    EXPECT_EQ(F().m_cmbDevType->count(), 2);
    EXPECT_FALSE(F().m_btnsearch->isVisible());

    // A device of a plug-in the program does not know: no model is current.
    ClickRow("Orphan");
    EXPECT_EQ(F().m_cmbDevModel->currentIndex(), -1);
    EXPECT_EQ(addPage->CurrentDeviceId(), 4);

    Option(1);
    EXPECT_EQ(Column(0), QStringList({"Wall"}));
    EXPECT_EQ(F().m_cmbDevType->count(), 1);
    EXPECT_EQ(F().m_cmbDevType->itemData(0).toInt(), 3);

    // An add in progress is dropped by a press on the current option.
    F().m_btnAdd->click();
    F().m_devName->setText("Half typed");
    ASSERT_TRUE(F().m_devName->isEnabled());
    Option(1);
    EXPECT_FALSE(F().m_devName->isEnabled());
    EXPECT_FALSE(F().m_cmbDevModel->isEnabled());
    EXPECT_EQ(Column(0), QStringList({"Wall"}));

    // No row current: Modify and Delete ask for a device.
    Option(0);
    const size_t before = boxes.seen.size();
    Table()->setCurrentCell(-1, -1);
    F().m_btnEdit->click();
    F().m_btnDel->click();
    ASSERT_EQ(boxes.seen.size(), before + 2);
    EXPECT_EQ(boxes.seen[before].text, Text("Tip.Please select a device!"));
    EXPECT_EQ(boxes.seen[before + 1].title, Text("System.Prompt"));
}

TEST_F(DevicePage, AMalformedDeviceFileListsWhatLoaded)
{
    // A device without its attributes, one with an oversize name and a port
    // that is no number, then the file ends inside an element.
    devicesXml = DeviceXml(1, "Gate", "10.0.0.5", 37777, kMurKey, 2) + "<Device ID=\"2\" DevName=\"Bare\"/>" +
                 "<Device ID=\"3\" bIp=\"0\" MAC=\"\" DevName=\"" + std::string(100, 'N') +
                 "\" Adress=\"10.0.0.3\" Port=\"abc\" UserName=\"admin\" PassWord=\"\" TotalChannel=\"4\" "
                 "DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"3\" DevType=\"2\" OrgID=\"0\"/>";
    globalId = 4;
    Open();
    // Whatever the store made of the bare element, the page lists every
    // device it holds; the long name is cut to its field, the port is 0.
    EXPECT_EQ(size_t(Table()->rowCount()), store->GetDevices().size());
    EXPECT_TRUE(Column(0).contains("Gate"));
    const int cut = RowOf(QString(63, 'N'));
    ASSERT_GE(cut, 0);
    EXPECT_EQ(Column(4)[cut], "0");
    window.reset();
    CDataManage::ReleaseInstance();

    devicesXml = DeviceXml(1, "Gate", "10.0.0.5", 37777, kMurKey, 2) + "<Device ID=\"2\" DevN";
    Open();
    EXPECT_EQ(Table()->rowCount(), 0);
    AddByAddress("Fresh", "10.0.0.9");
    EXPECT_EQ(Column(0), QStringList({"Fresh"}));
}

TEST_F(DevicePage, SearchResultsBeforeThePageExistsAreDroppedAndLaterOnesReachIt)
{
    Build();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    DEVICE_INFO found{};
    std::snprintf(found.DevName, sizeof found.DevName, "192.0.2.9");
    std::snprintf(found.Adress, sizeof found.Adress, "192.0.2.9");
    found.DevFac = kScriptedKey;
    store->AddSearchDevice(found);
    auto post = [&](int code, int result, int key, const char* text) {
        CMD_MSG m = MakeCmdMsg(code, MSG_NOTIFY);
        m.nResult = result;
        m.nPayload[0] = key;
        m.nPayload[1] = ALARM_CLASS_OPERATION;
        std::snprintf(m.szText1, sizeof m.szText1, "%s", text);
        registry->PostGuiMessage(&m);
    };
    // The dispatcher takes the inbox in order: once the notice behind the
    // search result is through, the result has been handled.
    post(NTF_LAN_SEARCH_RESULT, 1, kScriptedKey, "");
    post(NTF_ALARM_TEXT, 0, 0, "marker one");
    ASSERT_TRUE(Wait([&] { return std::count(notices.begin(), notices.end(), "marker one") == 1; }));
    EXPECT_EQ(window->Page(CMainWidget::PageDevice), nullptr);

    CDeviceManagePage* opened = OpenDevicePage();
    ASSERT_NE(opened, nullptr);
    opened->ToolBox()->setCurrentItem(2);
    EXPECT_EQ(Column(0), QStringList({"192.0.2.9"}));  // what the store holds is listed
    store->ClearSearchDevices();
    std::snprintf(found.DevName, sizeof found.DevName, "192.0.2.10");
    std::snprintf(found.Adress, sizeof found.Adress, "192.0.2.10");
    store->AddSearchDevice(found);
    post(NTF_LAN_SEARCH_RESULT, 1, kScriptedKey, "");
    EXPECT_TRUE(Wait([&] { return Column(0) == QStringList({"192.0.2.10"}); }));
}

TEST_F(DevicePage, SaveChecksRefuseTheFormAndKeepIt)
{
    Open();
    const int closedPort = halvex::test::FreeTcpPort();
    struct Case {
        const char* what;
        int option;       // 0 encoders, 1 decoders
        int loginType;    // 0 address, 1 serial number
        int modelKey;     // -1: keep the combo as it is
        QString name, address, port, serial, user, password;
        bool ddnsDown;
        const char* key;  // the warning's text key
    };
    const QString u64(64, 'u');
    const QString cut = QString(62, 'u') + QString::fromUtf8("é");  // 64 bytes, the last character split at 63
    const QString wideSerial = QString::fromUtf8("中").repeated(14);
    const Case cases[] = {
        {"address empty", 0, 0, -1, "Cam", "", "34567", "", "admin", "", false, "Tip.DomainName or Ip address error"},
        {"port empty", 0, 0, -1, "Cam", "10.1.1.1", "", "", "admin", "", false, "Tip.Port cann't be null"},
        {"serial empty", 0, 1, -1, "Cam", "", "", "", "admin", "", false, "Tip.Serial Num cann't be null"},
        {"serial wider than its field", 0, 1, -1, "Cam", "", "", wideSerial, "admin", "", false,
         "Tip.The serial number is too long!"},
        // The DDNS check comes before the name check.
        {"serial unknown to the DDNS server", 0, 1, -1, "", "", "", "DEV-9999", "admin", "", false,
         "Tip.Verify:DDNS The Device of This ID Is Not Existed"},
        {"DDNS server down", 0, 1, -1, "Cam", "", "", "DEV-0001", "admin", "", true,
         "Tip.Verify:DDNS Cannot Connect to The DDNS Server"},
        {"name empty", 0, 0, -1, "", "10.1.1.1", "34567", "", "admin", "", false, "Tip.Name cann't be null"},
        {"user name of 64 bytes", 0, 0, -1, "Cam", "10.1.1.1", "34567", "", u64, "", false,
         "Tip.The user name is too long!"},
        {"user name cut inside a character", 0, 0, -1, "Cam", "10.1.1.1", "34567", "", cut, "", false,
         "Tip.The user name is too long!"},
        {"password of 64 bytes", 0, 0, -1, "Cam", "10.1.1.1", "34567", "", "admin", u64, false,
         "Tip.The password is too long!"},
        {"decoder of the IP-camera model", 1, 0, kCameraKey, "Dec", "10.1.1.2", "34567", "", "admin", "", false,
         "Tip.Please select the device type!"},
        {"decoder of key 6", 1, 0, kZinKey, "Dec", "10.1.1.2", "34567", "", "admin", "", false,
         "Tip.Please select the device type!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Option(c.option);
        F().m_btnAdd->click();
        if (c.modelKey >= 0)
            ChooseModel(c.modelKey);
        F().m_cmbLoginType->setCurrentIndex(c.loginType);
        Fill(c.name, c.address, c.port, c.user, c.password);
        F().m_macAdd->setText(c.serial);
        if (c.ddnsDown)
            GetDDNSSettings()->SetServer("127.0.0.1", closedPort, "admin", "secret");
        const size_t shown = boxes.seen.size();
        Save();
        DdnsServer::Get().Use();
        ASSERT_EQ(boxes.seen.size(), shown + 1);
        EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Warning);
        EXPECT_EQ(LastBox(), Expect("Dev.Dev manage", c.key));
        EXPECT_EQ(boxes.seen.back().buttons, QStringList({Text("OK")}));
        // The form stays as typed and open; nothing was stored.
        EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeAdd);
        EXPECT_EQ(F().m_devName->text(), c.name);
        EXPECT_EQ(F().m_userName->text(), c.user);
        EXPECT_TRUE(F().m_btnReset->isEnabled());
        EXPECT_EQ(Devices(), 0u);
    }
    EXPECT_TRUE(std::none_of(notices.begin(), notices.end(),
                             [](const QString& n) { return n.startsWith(Text("Tip.Add device,Ip:")); }));

    // At the widths' limits the texts pass whole.
    Option(0);
    F().m_btnAdd->click();
    Fill(QString::fromUtf8("中").repeated(16), QString(64, 'a'), "34567", QString(63, 'u'), QString(63, 'p'));
    Save();
    ASSERT_EQ(Devices(), 1u);
    const DEVICE_INFO d = store->GetDevices().front();
    EXPECT_EQ(QString::fromUtf8(d.DevName), QString::fromUtf8("中").repeated(16));
    EXPECT_EQ(std::strlen(d.UserName), 63u);
    EXPECT_EQ(std::strlen(d.PassWord), 63u);
}

TEST_F(DevicePage, SaveStaysDisabledWhileTheSerialIsChecked)
{
    Open();
    F().m_btnAdd->click();
    F().m_cmbLoginType->setCurrentIndex(1);
    F().m_devName->setText("Slow");
    // The server never answers this query: the check waits its bound.
    F().m_macAdd->setText("fault-stall");
    bool disabledMeanwhile = false;
    QTimer::singleShot(300, addPage, [&] {
        disabledMeanwhile = !F().m_btnReset->isEnabled();
        F().m_btnReset->click();
        addPage->slot_Onreset();
    });
    Save();
    EXPECT_TRUE(disabledMeanwhile);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, Text("Tip.Verify:DDNS Query By ID Timeout"));
    EXPECT_TRUE(F().m_btnReset->isEnabled());
    EXPECT_EQ(GetDDNSSettings()->PendingLookups(), 0u);
}

TEST_F(DevicePage, DuplicatesAreRefusedAndSecondSerialDeviceIsAccepted)
{
    devicesXml = DeviceXml(1, "Gate", "10.0.0.5", 37777, kMurKey, 2) + DeviceXml(2, "Yard", "10.0.0.6", 37777, kMurKey, 2) +
                 DeviceXml(3, "Roof", "", 0, kZinKey, 2, 1, "DEV-0001");
    globalId = 4;
    Open();
    const QString refused = Expect("Dev.Dev manage", "Tip.The device name or the devIp has already exist!");

    AddByAddress("Gate", "10.0.0.99");
    EXPECT_EQ(LastBox(), refused);
    AddByAddress("Other", "10.0.0.5");
    EXPECT_EQ(LastBox(), refused);
    AddBySerial("Other", "DEV-0001");
    EXPECT_EQ(LastBox(), refused);
    EXPECT_EQ(Devices(), 3u);
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeAdd);

    // A second device found by serial number has no address either.
    const size_t shown = boxes.seen.size();
    AddBySerial("Porch", "DEV-EDGE");
    EXPECT_EQ(boxes.seen.size(), shown);
    ASSERT_EQ(Devices(), 4u);
    const auto porch = store->GetDeviceInfoByName("Porch");
    ASSERT_TRUE(porch);
    EXPECT_EQ(porch->bIp, 1);
    EXPECT_STREQ(porch->MAC, "DEV-EDGE");
    EXPECT_STREQ(porch->Adress, "");
    EXPECT_EQ(porch->Port, 0);
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeSaved);

    // Renaming to another device's name.
    ClickRow("Yard");
    F().m_btnEdit->click();
    F().m_devName->setText("Gate");
    Save();
    EXPECT_EQ(LastBox(), Expect("Dev.Dev manage", "Tip.The device name has been used by other device!"));
    EXPECT_STREQ(store->GetDeviceInfo(2)->DevName, "Yard");
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeEdit);
}

TEST_F(DevicePage, LoggedInDevicesAreNeitherChangedNorDeleted)
{
    devsim::Config dc;
    dc.port = halvex::test::FreeTcpPort();
    devsim::Device device(dc);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    devicesXml = DeviceXml(1, "Cam", "127.0.0.1", dc.port, kZinKey, 1);
    globalId = 2;
    Open();

    // Logged out (state 0): the edit opens.
    ClickRow("Cam");
    F().m_btnEdit->click();
    ASSERT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeEdit);
    CRealPlayHandle::GetInstance()->LoginDevice(1);
    ASSERT_TRUE(Wait([&] { return store->GetDeviceState(1) == 2; }, std::chrono::seconds(20)));

    // Logged in: the save of the open edit, Modify and Delete are refused.
    F().m_devName->setText("Renamed");
    Save();
    EXPECT_EQ(LastBox(), Expect("Dev.Dev manage", "Tip.Please make sure the device is login out!"));
    ClickRow("Cam");
    F().m_btnEdit->click();
    EXPECT_EQ(LastBox(), Expect("System.Prompt", "Tip.Make sure the device is loginout!"));
    EXPECT_FALSE(F().m_devName->isEnabled());
    F().m_btnDel->click();  // the question is answered "OK"
    EXPECT_EQ(LastBox(), Expect("System.Prompt", "Tip.Make sure the device is loginout!"));
    EXPECT_STREQ(store->GetDeviceInfo(1)->DevName, "Cam");
    EXPECT_TRUE(deleted.empty());

    // Connection lost (state 3, as the login module marks a broken link):
    // the edit is saved.
    device.Stop();
    store->SetDeviceState(1, 3);
    ClickRow("Cam");
    F().m_btnEdit->click();
    ASSERT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeEdit);
    F().m_devName->setText("Renamed");
    Save();
    EXPECT_STREQ(store->GetDeviceInfo(1)->DevName, "Renamed");
    EXPECT_TRUE(Wait([&] { return !notices.empty() && notices.back() == Text("Tip.Edit device,Ip:") + "127.0.0.1"; }));
}

TEST_F(DevicePage, AddEditAndDeleteReachTheTreeTheFileAndTheLog)
{
    if (!halvex::test::HasProgram("xmllint") || !halvex::test::HasProgram("python3"))
        HALVEX_PEER_MISSING("xmllint or python3");
    devicesXml = DeviceXml(4, "Gate", "10.0.0.5", 37777, kZinKey, 1);
    globalId = 7;
    Open();

    AddByAddress("Lobby", "10.0.0.9", kMurKey, 2);
    ASSERT_EQ(added.size(), 1u);
    const long id = added[0];
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(Column(0), QStringList({"Gate", "Lobby"}));
    // The live device tree has its node.
    auto inTree = [](const QString& name) {
        QStandardItem* encoders = CMyDeviceListModel::GetInstance()->EncoderRoot();
        for (int r = 0; encoders && r < encoders->rowCount(); ++r)
            if (encoders->child(r)->text() == name)
                return true;
        return false;
    };
    EXPECT_TRUE(inTree("Lobby"));
    EXPECT_TRUE(inTree("Gate"));
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(notices.back(), Text("Tip.Add device,Ip:") + "10.0.0.9");

    ClickRow("Lobby");
    F().m_btnEdit->click();
    F().m_passWord->setText("new-secret");
    Save();
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ(notices.back(), Text("Tip.Edit device,Ip:") + "10.0.0.9");
    EXPECT_EQ(updated, std::vector<long>({id}));
    EXPECT_STREQ(store->GetDeviceInfo(int32_t(id))->PassWord, "new-secret");

    // Cancel changes nothing, but reloads the list and leaves the delete mode.
    ClickRow("Gate");
    boxes.Answer(Text("Cancel"));
    F().m_btnDel->click();
    EXPECT_EQ(boxes.seen.back().text, Text("Tip.Are you sure to delete the device!"));
    EXPECT_EQ(boxes.seen.back().buttons, QStringList({Text("OK"), Text("Cancel")}));
    EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Information);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeDeleted);
    ClickRow("Gate");
    F().m_btnDel->click();
    EXPECT_EQ(deleted, std::vector<long>({4}));
    EXPECT_FALSE(inTree("Gate"));
    EXPECT_EQ(Column(0), QStringList({"Lobby"}));
    ASSERT_TRUE(WaitNotices(3));
    EXPECT_EQ(notices.back(), Text("Tip.Del device,Ip:") + "10.0.0.5");

    // The close saves data.xml.
    window->close();
    const std::string file = UserFile("data.xml");
    EXPECT_EQ(halvex::test::RunCommand({"xmllint", "--noout", file}).exitCode, 0);
    EXPECT_EQ(halvex::test::RunCommand({"xmllint", "--xpath", "count(/DeviceInfo/Device)", file}).output, "1\n");
    EXPECT_EQ(halvex::test::RunCommand({"xmllint", "--xpath", "string(/DeviceInfo/GlobalID/@ID)", file}).output, "8\n");
    const auto attrs = halvex::test::RunCommand(
        {"python3", "-c",
         "import sys, xml.dom.minidom as m\n"
         "d = m.parse(sys.argv[1]).getElementsByTagName('Device')[0]\n"
         "a = d.attributes\n"
         "print(','.join(a.item(i).name + '=' + a.item(i).value for i in range(a.length)))",
         file});
    EXPECT_EQ(attrs.output, "ID=7,bIp=0,MAC=,DevName=Lobby,Adress=10.0.0.9,Port=34567,UserName=admin,"
                            "PassWord=new-secret,TotalChannel=0,DigitChannel=0,AlarmChannel=0,DevFac=3,DevType=2,"
                            "OrgID=0\n");
}

TEST_F(DevicePage, FormModesAndComboRules)
{
    globalConfig += "[Security]\nSearchPassword=factory-pw\n";
    devicesXml = DeviceXml(1, "Gate", "10.0.0.5", 37777, kMurKey, 2) + DeviceXml(2, "Hybrid", "10.0.0.6", 37777, kMurKey, 4);
    globalId = 3;
    Open();

    // Mode 0: Save is enabled at first and does nothing.
    ASSERT_TRUE(F().m_btnReset->isEnabled());
    Save();
    EXPECT_TRUE(boxes.seen.empty());

    // Add: defaults; a login-type switch there and back resets the port.
    F().m_btnAdd->click();
    EXPECT_EQ(F().m_userName->text(), "admin");
    EXPECT_EQ(F().m_devPort->text(), "34567");
    F().m_devIp->setText("10.9.9.9");
    F().m_devPort->setText("80");
    F().m_cmbLoginType->setCurrentIndex(1);
    EXPECT_TRUE(F().m_macAdd->isEnabled());
    EXPECT_TRUE(F().m_devIp->isHidden());
    EXPECT_EQ(F().labemac_serial->text(), Text("Dev.Device Serial Num:"));
    F().m_macAdd->setText("SN1");
    F().m_cmbLoginType->setCurrentIndex(0);
    EXPECT_EQ(F().m_devPort->text(), "34567");
    EXPECT_EQ(F().m_macAdd->text(), "");
    EXPECT_EQ(F().m_devIp->text(), "10.9.9.9");

    // Model key 1: IP camera, type locked; key 6: IP camera, port 6666 and
    // the password of the setting; another model unlocks the type.
    ChooseModel(kCameraKey);
    EXPECT_EQ(F().m_cmbDevType->currentData().toInt(), 2);
    EXPECT_FALSE(F().m_cmbDevType->isEnabled());
    ChooseModel(kZinKey);
    EXPECT_EQ(F().m_cmbDevType->currentData().toInt(), 2);
    EXPECT_EQ(F().m_devPort->text(), "6666");
    EXPECT_EQ(F().m_passWord->text(), "factory-pw");
    ChooseModel(kMurKey);
    EXPECT_TRUE(F().m_cmbDevType->isEnabled());
    EXPECT_EQ(F().m_passWord->text(), "");
    EXPECT_EQ(F().m_devPort->text(), "34567");

    // A LAN search (mode 4) and back: Save checks, stores nothing, reloads
    // and locks the form.
    Option(2);
    PluginHost::Get().ScriptSearch(-1);
    setenv("QUORLIB_SEARCH_TARGETS", "none", 1);
    setenv("PALLNET_SEARCH_TARGETS", "none", 1);
    F().m_btnsearch->click();
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeSearched);
    ASSERT_TRUE(Wait([&] { return !boxes.seen.empty(); }));  // every plug-in failed
    Option(0);
    Fill("", "10.9.9.9");
    Save();
    EXPECT_EQ(LastBox(), Expect("Dev.Dev manage", "Tip.Name cann't be null"));
    Fill("Ghost", "10.9.9.9");
    Save();
    EXPECT_FALSE(store->GetDeviceInfoByName("Ghost"));
    EXPECT_EQ(addPage->EditModeNow(), CDeviceAddPage::ModeSaved);
    EXPECT_FALSE(F().m_devName->isEnabled());
    EXPECT_FALSE(F().m_btnReset->isEnabled());

    // An edit keeps the address, type and login type locked, and keeps a
    // type the combo does not offer.
    ClickRow("Hybrid");
    EXPECT_FALSE(F().m_btnReset->isEnabled());
    EXPECT_EQ(F().m_cmbDevType->currentIndex(), -1);
    F().m_btnEdit->click();
    EXPECT_TRUE(F().m_devName->isEnabled());
    EXPECT_FALSE(F().m_devIp->isEnabled());
    EXPECT_FALSE(F().m_cmbDevType->isEnabled());
    EXPECT_FALSE(F().m_cmbLoginType->isEnabled());
    F().m_devPort->setText("4000");
    Save();
    const auto hybrid = store->GetDeviceInfo(2);
    EXPECT_EQ(hybrid->DevType, 4);
    EXPECT_EQ(hybrid->DevFac, kMurKey);
    EXPECT_EQ(hybrid->Port, 4000);
    unsetenv("QUORLIB_SEARCH_TARGETS");
    unsetenv("PALLNET_SEARCH_TARGETS");
}
