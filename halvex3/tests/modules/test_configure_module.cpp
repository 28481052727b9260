// The configuration module on the real router, login module and plug-in
// host with the scripted plug-in: direct PTZ with its parameter words and
// run states, parking behind a login, the SVAC capability read, channel
// names, and the decoder records it edits (read back from the plug-in).
#include "modules_fixture.h"

#include "data/datapaths.h"
#include "data/textfield.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"

#include <memory>
#include <sstream>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

// Fixture with two devices on the scripted plug-in. "Cam" has 16 channels and is the default
// target of every request. "Source" has its own address, port and credentials, which the decoder
// output test looks for in a record.
class ConfigureModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // AppFolder::Get builds the folder and loads the plug-in host once per process. Hook
        // settings in the scripted plug-in therefore carry over between tests, so each test resets
        // what it changes.
        AppFolder::Get();
        // Logins succeed with 4 channels and 2 alarm inputs; a test may change this, and the next
        // SetUp sets it back.
        ScriptLogin(4, 2, 0);
        // With a fresh log and an empty collector, LastPtz and the collector see only this test's
        // traffic.
        ClearScriptedLog();
        GuiCollector::Get().Clear();
        store = CDataManage::GetInstance();
        logic = NewConfigureRouter();
        DEVICE_INFO d = MakeDevice("Cam", "127.0.0.1", 8000, kScriptedKey, 16);
        dev = store->AddDevice(&d);
        DEVICE_INFO s = MakeDevice("Source", "127.0.0.9", 8123, kScriptedKey);
        // These credentials differ from MakeDevice's admin / 12345, so the decoder record can be
        // shown to hold this device's values.
        std::snprintf(s.UserName, sizeof s.UserName, "viewer");
        std::snprintf(s.PassWord, sizeof s.PassWord, "pw");
        source = store->AddDevice(&s);
        ASSERT_GT(source, 0);
    }
    void TearDown() override
    {
        // The router is destroyed before the store singleton is released; the next SetUp fetches
        // the store again.
        logic.reset();
        CDataManage::ReleaseInstance();
    }
    // Each request gets the next sequence number and targets dev through integer 6 unless fill
    // overwrites it. The result is what PostAndAwait reports for the reply, which tests compare
    // with 0, 1 or -1.
    int Request(int code, std::function<void(CMD_MSG&)> fill, CMD_MSG* replyOut = nullptr)
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        m.nSeqNo = ++seq;
        m.nPayload[6] = dev;
        fill(m);
        return halvex3test::PostAndAwait(*logic, GuiCollector::Get(), m, replyOut);
    }
    void Login() { ASSERT_EQ(Request(REQ_LOGIN_DEVICE, [](CMD_MSG&) {}), 0); }
    // The scripted plug-in's last PTZ line's words after the login handle.
    std::string LastPtz()
    {
        // Keeps the text after "SendPtzCtrl" from the last matching log line, then drops its first
        // word. With no matching line the result is empty, since find(' ') on an empty string
        // gives npos and npos + 1 is 0.
        std::istringstream in(ScriptedLog());
        std::string line, last;
        while (std::getline(in, line))
            if (line.find("SendPtzCtrl") != std::string::npos)
                last = line.substr(line.find("SendPtzCtrl") + 12);
        return last.substr(last.find(' ') + 1);  // drop the login handle
    }
    PTZ_RUN_STATE Run(int channel)
    {
        // Run states are keyed "device:channel", for example "5:2" for device 5, channel 2.
        PTZ_RUN_STATE r{};
        store->GetPtzRunState(std::to_string(dev) + ":" + std::to_string(channel), &r);
        return r;
    }

    CDataManage* store = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    int32_t dev = 0, source = 0;
    int seq = 0;
};

TEST_F(ConfigureModule, PtzWordsAndRunStates)
{
    // 261 for a device that is not logged in logs it in first, then sends.
    EXPECT_EQ(Request(REQ_CFG_PTZ_OTHER, [](CMD_MSG& m) { m.nPayload[0] = 2, m.nPayload[1] = 43, m.nPayload[2] = 1; }),
              0);
    // After the request the store's device state is 2. The PTZ line carries channel 2, command 43
    // and value 1, taken from integers 0, 1 and 2.
    EXPECT_EQ(store->GetDeviceState(dev), 2);
    EXPECT_EQ(LastPtz(), "2 43 1 0 0 0 0 0 0 none 0 0");
    EXPECT_EQ(Run(2).nAction, 1);

    // Code, command, value, stop flag -> channel, command, words 0-4, stop
    // byte, flag byte, extra, mode, stop argument; and the run state after.
    struct Row {
        int code, command, value, stop;
        const char* words;
        int action;  // -1: unchanged
    };
    // A worked row: code 259 with command 35, value 3 and stop 1 sends channel 0, command 35, the
    // value in both word 0 and word 1, and stop byte 1. Code 260 puts the value in word 1 only,
    // and a stop of 5 still gives stop byte 1.
    const Row rows[] = {
        {259, 0, 6, 0, "0 0 6 6 0 0 0 0 0 none 0 0", -1},
        {259, 35, 3, 1, "0 35 3 3 0 0 0 1 0 none 0 0", -1},
        {260, 4, 7, 0, "0 4 0 7 0 0 0 0 0 none 0 0", -1},
        {260, 9, 2, 5, "0 9 0 2 0 0 0 1 0 none 0 0", -1},
        {261, 10, 9, 0, "0 10 0 9 0 0 0 0 0 none 0 0", -1},
        {261, 13, 4, 0, "0 13 4 0 0 0 0 0 0 none 0 0", 3},
        {261, 13, 4, 1, "0 13 4 0 0 0 0 1 0 none 0 0", 0},
        {261, 39, 0, 0, "0 39 0 0 0 0 0 0 0 none 0 0", 4},
        {261, 40, 0, 0, "0 40 0 0 0 0 0 0 0 none 0 0", 0},
        {261, 47, 1, 0, "0 47 1 0 0 0 0 0 0 none 0 0", 2},
        {261, 48, 1, 0, "0 48 1 0 0 0 0 0 0 none 0 0", 0},
        {261, 52, 1, 0, "0 52 1 0 0 0 0 0 0 none 0 0", 0},
        {261, 20, 5, 1, "0 20 0 0 0 0 0 0 0 none 0 0", 0},
    };
    // Under 261 the value goes to word 1 for command 10 but to word 0 for commands 13, 47, 48 and
    // 52. Command 20 with stop set sends every word as 0.
    for (const Row& r : rows) {
        EXPECT_EQ(Request(r.code, [&](CMD_MSG& m) {
                      // Integer 1 carries the command, integer 2 the value and integer 8 the stop
                      // flag. The channel stays 0 because integer 0 is left unset.
                      m.nPayload[1] = r.command, m.nPayload[2] = r.value, m.nPayload[8] = r.stop;
                  }),
                  0)
            << r.code << "/" << r.command;
        EXPECT_EQ(LastPtz(), r.words) << r.code << "/" << r.command;
        // Only rows that give an action check channel 0's run state. In each pair (13 then 13 with
        // stop, 39 then 40, 47 then 48) the first command sets 3, 4 or 2 and the second sets 0.
        if (r.action >= 0) {
            EXPECT_EQ(Run(0).nAction, r.action) << r.command;
        }
    }
    // Unknown devices and codes answer -1.
    EXPECT_EQ(Request(REQ_CFG_PTZ_DIRECTION, [](CMD_MSG& m) { m.nPayload[6] = 999; }), -1);
    EXPECT_EQ(Request(REQ_CFG_PTZ_OTHER, [](CMD_MSG& m) { m.nPayload[6] = 999; }), -1);
    EXPECT_EQ(Request(349, [](CMD_MSG&) {}), -1);
}

TEST_F(ConfigureModule, PresetsAndToursFollowTheDevice)
{
    Login();
    // Presets and tours are kept per device and channel; "dev:1" is channel 1, the channel integer
    // 0 names in these requests.
    const std::string key = std::to_string(dev) + ":1";
    const auto presets = [&] {
        std::string out;
        PTZ_PRESET_LIST l{};
        // Names are measured with strnlen up to the field size, so a name that fills its whole
        // field is read only within it.
        if (store->GetPtzPresetList(key, &l))
            for (int i = 0; i < l.count; ++i)
                out += std::to_string(l.points[i].preset) + "/" +
                       std::string(l.points[i].name, strnlen(l.points[i].name, sizeof l.points[i].name)) + " ";
        return out;
    };
    const auto tour = [&](int n) {
        std::vector<PTZ_POINT> pts;
        store->GetPtzTourPointVector(key, n, &pts);
        std::string out;
        for (const PTZ_POINT& p : pts)
            out += std::to_string(p.preset) + " ";
        return out;
    };

    // The reads go out as PTZ commands 3 (presets) and 4 (tours) on channel 1, with flag byte 1
    // and "extra" mode 1. The store then lists presets 3 "Gate" and 7 (unnamed), and tour 1 as 3,
    // 7.
    EXPECT_EQ(Request(REQ_CFG_GET_PRESETS, [](CMD_MSG& m) { m.nPayload[0] = 1; }), 0);
    EXPECT_EQ(LastPtz(), "1 3 0 0 0 0 0 0 1 extra 1 0");
    EXPECT_EQ(presets(), "3/Gate 7/ ");
    EXPECT_EQ(Request(REQ_CFG_GET_TOURS, [](CMD_MSG& m) { m.nPayload[0] = 1; }), 0);
    EXPECT_EQ(LastPtz(), "1 4 0 0 0 0 0 0 1 extra 1 0");
    EXPECT_EQ(tour(1), "3 7 ");

    // A name of 40 characters keeps its first 31.
    EXPECT_EQ(Request(REQ_CFG_SET_PRESET, [](CMD_MSG& m) {
                  // Integer 7 is the preset number, which the PTZ line carries in word 1 (9); the
                  // list gains 9 after 3 and 7.
                  m.nPayload[0] = 1, m.nPayload[1] = 5, m.nPayload[2] = 5, m.nPayload[7] = 9;
                  SetMsgText(m.szText1, std::string(40, 'n').c_str());
              }),
              0);
    EXPECT_EQ(LastPtz(), "1 11 0 9 0 0 0 0 0 extra 1 0");
    EXPECT_EQ(presets(), "3/Gate 7/ 9/" + std::string(31, 'n') + " ");

    EXPECT_EQ(Request(REQ_CFG_ADD_TOUR_POINT, [](CMD_MSG& m) {
                  // Integer 1 (tour 1) goes into word 0, integer 2 (preset 9) into word 1 and
                  // integer 9 (2) into word 4.
                  m.nPayload[0] = 1, m.nPayload[1] = 1, m.nPayload[2] = 9, m.nPayload[7] = 4, m.nPayload[8] = 6,
                  m.nPayload[9] = 2;
              }),
              0);
    // Speed 4 (integer 7) and stay time 6 (integer 8): word 2 the stay time,
    // word 3 the speed, as the plug-in reads them.
    EXPECT_EQ(LastPtz(), "1 13 1 9 6 4 2 0 0 none 1 0");
    EXPECT_EQ(tour(1), "3 7 9 ");
    {
        std::vector<PTZ_POINT> pts;
        store->GetPtzTourPointVector(key, 1, &pts);
        // The stored point keeps the stay time and speed as well as the preset number.
        ASSERT_EQ(pts.size(), 3u);
        EXPECT_EQ(pts[2].stayTime, 6);
        EXPECT_EQ(pts[2].speed, 4);
    }
    EXPECT_EQ(Request(REQ_CFG_DEL_TOUR_POINT, [](CMD_MSG& m) {
                  // Removing preset 7 from tour 1 sends command 14, with integer 9's 1 in word 4,
                  // and leaves 3, 9 in the tour.
                  m.nPayload[0] = 1, m.nPayload[1] = 1, m.nPayload[2] = 7, m.nPayload[9] = 1;
              }),
              0);
    EXPECT_EQ(LastPtz(), "1 14 1 7 0 0 1 0 0 none 1 0");
    EXPECT_EQ(tour(1), "3 9 ");

    // Deleting a preset takes it out of the tours too.
    EXPECT_EQ(Request(REQ_CFG_DEL_PRESET, [](CMD_MSG& m) { m.nPayload[0] = 1, m.nPayload[7] = 3; }), 0);
    EXPECT_EQ(LastPtz(), "1 12 0 3 0 0 0 0 0 none 1 0");
    // Preset 3 is gone from both the list and tour 1: presets 7 and 9 remain, and the tour keeps
    // only 9.
    EXPECT_EQ(presets(), "7/ 9/" + std::string(31, 'n') + " ");
    EXPECT_EQ(tour(1), "9 ");
    // DEL_TOUR sends command 15 for tour 1 and empties its point list.
    EXPECT_EQ(Request(REQ_CFG_DEL_TOUR, [](CMD_MSG& m) { m.nPayload[0] = 1, m.nPayload[1] = 1; }), 0);
    EXPECT_EQ(LastPtz(), "1 15 1 0 0 0 0 0 0 none 1 0");
    EXPECT_EQ(tour(1), "");

    // An unknown device is refused and the store stays as it is.
    EXPECT_EQ(Request(REQ_CFG_DEL_PRESET, [](CMD_MSG& m) { m.nPayload[0] = 1, m.nPayload[6] = 999, m.nPayload[7] = 7; }),
              -1);
    // Preset 7 is still listed, so the refused delete never reached the store.
    EXPECT_EQ(presets(), "7/ 9/" + std::string(31, 'n') + " ");
}

TEST_F(ConfigureModule, FailedLoginAnswersTheParkedRequest)
{
    // A third argument of 1 makes logins fail. The SVAC request, parked behind that login, is
    // answered -1, and no PTZ command was sent.
    ScriptLogin(4, 2, 1);
    EXPECT_EQ(Request(REQ_CFG_GET_SVAC_INFO, [](CMD_MSG& m) { m.nPayload[0] = 1; }), -1);
    EXPECT_EQ(Count(ScriptedLog(), "SendPtzCtrl"), 0);
    // With logins accepted again the same request succeeds and leaves channel 1's SVAC info in the
    // store.
    ScriptLogin(4, 2, 0);
    EXPECT_EQ(Request(REQ_CFG_GET_SVAC_INFO, [](CMD_MSG& m) { m.nPayload[0] = 1; }), 0);
    SVAC_CHANNEL_INFO info{};
    ASSERT_EQ(store->GetChannelSvacInfo(dev, 1, &info), 0);
    EXPECT_EQ(info.bySvacSupported, 1);
    EXPECT_EQ(info.nShowType, 0);
}

TEST_F(ConfigureModule, DecoderRecordsAndChannelNames)
{
    Login();
    // Reading channel names fills the store's channel name config; its first entry holds the name
    // the scripted plug-in gave.
    EXPECT_EQ(Request(REQ_CFG_READ_CHANNEL_NAMES, [](CMD_MSG&) {}), 0);
    CHANNEL_NAME_CONFIG names{};
    ASSERT_EQ(store->GetChannelNameConfig(dev, &names), 0);
    EXPECT_STREQ(names.entries[0].name, "Scripted 1");

    // 270 writes the link fields of record 3 only.
    EXPECT_EQ(Request(REQ_CFG_DECODER_OUTPUT,
                      [&](CMD_MSG& m) { m.nPayload[7] = 3, m.nPayload[8] = source, m.nPayload[9] = 2; }),
              1);
    // The record written back is the whole decoder configuration: the plug-in's read, every byte
    // 0xAB, with record 3's link fields replaced.
    auto rec = ScriptedLastSet();
    ASSERT_EQ(rec.size(), size_t(CConfigureMdl::kDecoderConfigSize));
    // Records of 6,708 bytes follow a 4-byte header, so record 3 starts at 4 + 3 * 6,708 = 20,128.
    const size_t base = 4 + 3 * 6708;
    // Reads the little-endian 32-bit integer at a byte offset of rec.
    auto le = [&](size_t at) {
        return uint32_t(rec[at]) | uint32_t(rec[at + 1]) << 8 | uint32_t(rec[at + 2]) << 16 | uint32_t(rec[at + 3]) << 24;
    };
    // Offsets 0 and 52 hold 1 and offset 8 holds 0. The source's address, port, user and password
    // sit at 88, 152, 156 and 188, and offset 224 holds integer 9's value, 2.
    EXPECT_EQ(le(base + 0), 1u);
    EXPECT_EQ(le(base + 8), 0u);
    EXPECT_EQ(le(base + 52), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&rec[base + 88]), "127.0.0.9");
    EXPECT_EQ(le(base + 152), 8123u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&rec[base + 156]), "viewer");
    EXPECT_STREQ(reinterpret_cast<const char*>(&rec[base + 188]), "pw");
    EXPECT_EQ(le(base + 224), 2u);
    EXPECT_EQ(rec[base + 4], 0xAB);        // untouched bytes keep what was read
    EXPECT_EQ(rec[base - 1], 0xAB);        // the record before
    EXPECT_EQ(rec[base + 6708], 0xAB);     // the record after
    // Negative record numbers, 32 and larger ones answer -1.
    for (int bad : {-1, 32, 100000})
        EXPECT_EQ(Request(REQ_CFG_DECODER_OUTPUT, [&](CMD_MSG& m) { m.nPayload[7] = bad, m.nPayload[8] = source; }),
                  -1)
            << bad;

    // 272: one window 2 gives division 0 and mask 4; all windows of a
    // 16-channel decoder division 2 and mask 65,535.
    ASSERT_EQ(Request(REQ_CFG_SET_SCREEN_DIVISION, [](CMD_MSG& m) { m.nPayload[0] = 1, m.nPayload[1] = 2; }), 0);
    // The division record is 2,624 bytes. Window 2 gives mask 1 << 2 = 4 at offset 8, byte 12
    // holds the window number and byte 16 stays 0.
    rec = ScriptedLastSet();
    ASSERT_EQ(rec.size(), 2624u);
    EXPECT_EQ(le(4), 0u);
    EXPECT_EQ(le(8), 4u);
    EXPECT_EQ(rec[12], 2);
    EXPECT_EQ(rec[16], 0);
    // With TotalChannel 16 and integer 0 set to 0, the mask has the low 16 bits set: (1 << 16) - 1
    // = 65,535.
    store->UpdateDevice(dev, [](DEVICE_INFO& d) { d.TotalChannel = 16; });
    ASSERT_EQ(Request(REQ_CFG_SET_SCREEN_DIVISION, [](CMD_MSG& m) { m.nPayload[0] = 0; }), 0);
    rec = ScriptedLastSet();
    EXPECT_EQ(le(4), 2u);
    EXPECT_EQ(le(8), 65535u);
    for (int bad : {-1, 32, 1000})
        EXPECT_EQ(Request(REQ_CFG_SET_SCREEN_DIVISION, [&](CMD_MSG& m) { m.nPayload[0] = 1, m.nPayload[1] = bad; }),
                  -1);
    CMD_MSG reply;
    // The read answers 1, and integer 1 of the reply is a 32-bit field of the plug-in's all-0xAB
    // record, 0xABABABAB.
    EXPECT_EQ(Request(REQ_CFG_GET_SCREEN_DIVISION, [](CMD_MSG&) {}, &reply), 1);
    EXPECT_EQ(reply.nPayload[1], int32_t(0xABABABAB));
}

} // namespace

namespace {

TEST_F(ConfigureModule, LanSearchOverThePlugins)
{
    // The scripted plug-in's search answer is set through this hook: -1 gives no devices, a
    // positive count claims that many.
    auto setSearch = Hook<void (*)(int)>("Scripted_SetSearch");
    ASSERT_NE(setSearch, nullptr);
    auto search = [&] {
        // The search is a notification with no reply. Its outcome arrives later as
        // NTF_LAN_SEARCH_RESULT, so the test waits on the collector instead of using PostAndAwait.
        CMD_MSG m = MakeCmdMsg(NTF_CFG_LAN_SEARCH, MSG_NOTIFY);
        logic->PostFromGui(&m);
    };
    // No plug-in answers (the device plug-in refuses searches): -1.
    setSearch(-1);
    search();
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY));
    auto notes = GuiCollector::Get().Find(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].nResult, -1);
    EXPECT_EQ(notes[0].nPayload[0], 0);

    // The scripted plug-in answers, claiming more than the room it had.
    setSearch(150);
    search();
    // The collector still holds the first result, so this waits for a count of 2 and reads
    // notes[1].
    ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY, 2));
    notes = GuiCollector::Get().Find(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY);
    EXPECT_EQ(notes[1].nResult, 1);
    EXPECT_EQ(notes[1].nPayload[0], kScriptedKey);
    DEVICE_INFO d{};
    // The store keeps 100 of the 150 claimed entries. The first has the scripted plug-in's address
    // and user, an empty password and a 39-character MAC text.
    ASSERT_EQ(store->GetFirstSearchDevice(&d, kScriptedKey), 0);
    EXPECT_STREQ(d.Adress, "192.0.2.1");
    EXPECT_STREQ(d.UserName, "velum");
    EXPECT_STREQ(d.PassWord, "");  // a password only for key 6
    EXPECT_EQ(std::string(d.MAC).size(), 39u);
    int found = 1;
    while (store->GetNextSearchDevice(&d, kScriptedKey) == 0)
        ++found;
    EXPECT_EQ(found, 100);
    // The setting lives in the plug-in loaded once for the process, so it is reset for the tests
    // that follow.
    setSearch(-1);
}

// The user name the settings give found devices fills their record whole or
// not at all: cut, it would log in as someone else or fail for no shown
// reason.
TEST_F(ConfigureModule, LanSearchUserNameFitsTheRecordOrIsLeftEmpty)
{
    auto setSearch = Hook<void (*)(int)>("Scripted_SetSearch");
    ASSERT_NE(setSearch, nullptr);
    TempDir folder;
    // Points the program folder at a temporary folder before the settings path is taken, and
    // creates the user root folder so the settings file can be written.
    halvex3::SetProgramDir(QString::fromStdString(folder.file("bin")));
    const QString config = halvex3::GlobalConfigPath();
    ASSERT_TRUE(halvex3::MakePrivateDir(halvex3::UserRootDir()));
    // 63 characters is the longest name that fits; 64 is stored as empty rather than cut to 63.
    const std::string fits(63, 'u');
    const struct {
        std::string set, stored;
    } cases[] = {{fits, fits}, {fits + "u", ""}};
    setSearch(1);
    int searches = 0;
    // The collector is not cleared between cases, so the awaited count grows by one per search.
    // ClearSearchDevices makes the first stored device one from this search.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.size());
        halvex::test::WriteFile(config.toStdString(), "[Security]\nSearchUserName=" + c.set + "\n");
        store->ClearSearchDevices();
        CMD_MSG m = MakeCmdMsg(NTF_CFG_LAN_SEARCH, MSG_NOTIFY);
        logic->PostFromGui(&m);
        ASSERT_TRUE(GuiCollector::Get().WaitFor(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY, ++searches));
        DEVICE_INFO d{};
        ASSERT_EQ(store->GetFirstSearchDevice(&d, kScriptedKey), 0);
        EXPECT_EQ(halvex3::FieldText(d.UserName), c.stored);
    }
    setSearch(-1);
    // Resets the program folder so later tests do not resolve paths inside this test's temporary
    // folder.
    halvex3::SetProgramDir(QString());
}

} // namespace
