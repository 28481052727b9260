// The plug-in list and loader: which entries of SDKInfo.xml are used, where
// the libraries load from, what is refused with the one warning, and that
// nothing in a broken list can crash the host or reach outside its tables.
#include "plugin_fixture.h"

#include "data/datamanage.h"
#include "media/netsdk.h"
#include "media/playsdk.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

using namespace plugtest;

namespace {

const char* const kWarningText = "System.Prompt | System.An error is accured on loading SDK!";

std::string CurrentDir()
{
    char* cwd = getcwd(nullptr, 0);
    std::string s = cwd ? cwd : "";
    std::free(cwd);
    return s;
}

std::string Canonical(const std::string& p) { return std::filesystem::canonical(p).string(); }

class PluginHostLoader : public HostTest {};

} // namespace

TEST_F(PluginHostLoader, LoadsEveryListedLibraryFromItsOwnFolder)
{
    const std::string player = HALVEX_PLAYSDK;
    Install(kFakePlugin, "devA/libdeva.so");
    Install(kFakePlugin, "devB/libdevb.so");
    // A folder that is not there: the library loads from the folder that is
    // current between loads, which is the program's own from the first load on.
    Install(kFakePlugin, "devC/libdevc.so");
    Install(player, "player/libPlaySDK.so");
    // Document order is not key order: loading goes by ascending key.
    WriteList(Net("devB/libdevb.so", "5", "devB", "Family B", "0") + Net("devA/libdeva.so", "2", "devA", "Family A", "-1") +
                  Net("devC/libdevc.so", "7", "gone", "Family C", "-1"),
              Play("player/libPlaySDK.so", "0", "player"));
    ASSERT_TRUE(WellFormed());

    CSDKManager* host = LoadHost();
    EXPECT_EQ(CurrentDir(), host->GetApplicationFolder().toStdString())
        << "after loading, the program runs from its own folder";
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(host->IsAllValid());
    EXPECT_EQ(host->GetParseResult(), 0);

    ASSERT_NE(host->GetNetSDK(2), nullptr);
    ASSERT_NE(host->GetNetSDK(5), nullptr);
    EXPECT_EQ(host->GetNetSDK(2)->GetFac(), 2);
    EXPECT_EQ(host->GetNetSDK(5)->GetFac(), 5);
    EXPECT_EQ(host->GetNetSDK(3), nullptr);
    ASSERT_NE(host->GetPlaySDK(0), nullptr);
    EXPECT_EQ(host->GetPlaySDK(0)->GetPlayerId(), 0);
    EXPECT_EQ(host->GetPlaySDK(5), nullptr);
    EXPECT_EQ(host->GetDecodeSDK(5), 0);
    EXPECT_EQ(host->GetDecodeSDK(2), -1);
    EXPECT_EQ(host->GetDecodeSDK(3), -1);

    // One shared cursor each, ascending keys.
    EXPECT_EQ(host->GetFirstNetSDK(), host->GetNetSDK(2));
    EXPECT_EQ(host->GetNextNetSDK(), host->GetNetSDK(5));
    EXPECT_EQ(host->GetNextNetSDK(), host->GetNetSDK(7));
    EXPECT_EQ(host->GetNextNetSDK(), nullptr);
    EXPECT_EQ(host->GetFirstPlaySDK(), host->GetPlaySDK(0));
    EXPECT_EQ(host->GetNextPlaySDK(), nullptr);

    // Each plug-in loaded by absolute path with its Dirpath current, then got
    // its key exactly once.
    const auto calls = Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0], "-1 load " + sdk + "/devA/libdeva.so cwd=" + Canonical(sdk + "/devA"));
    EXPECT_EQ(calls[1], "2 InitSDK 2");
    EXPECT_EQ(calls[2], "-1 load " + sdk + "/devB/libdevb.so cwd=" + Canonical(sdk + "/devB"));
    EXPECT_EQ(calls[3], "5 InitSDK 5");
    EXPECT_EQ(calls[4], "-1 load " + sdk + "/devC/libdevc.so cwd=" + Canonical(host->GetApplicationFolder().toStdString()));
    EXPECT_EQ(calls[5], "7 InitSDK 7");
    EXPECT_EQ(CountCalls("2 InitSDK"), 1u);
    EXPECT_EQ(CountCalls("5 InitSDK"), 1u);

    // The device pages name device types from the data store.
    SDK_INFO rec{};
    ASSERT_EQ(CDataManage::GetInstance()->GetSdkInfo(5, &rec), 0);
    EXPECT_TRUE(rec.bValid);
    EXPECT_EQ(rec.nSdkKey, 5);
    EXPECT_STREQ(rec.Info, "Family B");

    CSDKManager::ReleaseInstance();
    EXPECT_EQ(CountCalls("2 UnInitSDK"), 1u);
    EXPECT_EQ(CountCalls("5 UnInitSDK"), 1u);
}

struct BadEntry {
    const char* name;
    std::string net;  // refused NetSDKName, or empty
    std::string play; // refused PlaySDKName, or empty
};

// Every entry below is refused: the host warns once, keeps the good entries
// and never loads the refused library (a copy of a working plug-in sits at
// bad/libbad.so).
TEST_F(PluginHostLoader, RefusedEntryWarnsOnceAndTheRestLoads)
{
    const std::string longPath(300, 'x');
    const std::vector<BadEntry> cases = {
        {"missing decode", "    <NetSDKName path=\"bad/libbad.so\" fac=\"4\" Dirpath=\"bad\" Info=\"x\"/>\n", ""},
        {"missing path", "    <NetSDKName fac=\"4\" Dirpath=\"bad\" Info=\"x\" decode=\"0\"/>\n", ""},
        {"key 10", Net("bad/libbad.so", "10", "bad", "x", "0"), ""},
        {"key -1", Net("bad/libbad.so", "-1", "bad", "x", "0"), ""},
        {"key overflowing int", Net("bad/libbad.so", "99999999999999999999", "bad", "x", "0"), ""},
        {"decode 12", Net("bad/libbad.so", "4", "bad", "x", "12"), ""},
        {"decode -2", Net("bad/libbad.so", "4", "bad", "x", "-2"), ""},
        {"dependency missing", Net("bad/libbad.so", "4", "bad", "x", "0", "<Filepath path=\"bad/libneeded.so\"/>"), ""},
        {"dependency without path", Net("bad/libbad.so", "4", "bad", "x", "0", "<Filepath/>"), ""},
        {"path too long", Net("bad/" + longPath, "4", "bad", "x", "0"), ""},
        {"Dirpath too long", Net("bad/libbad.so", "4", longPath, "x", "0"), ""},
        {"player id 11", "", Play("bad/libbad.so", "11", "bad")},
        {"player id -1", "", Play("bad/libbad.so", "-1", "bad")},
        {"player without Dirpath", "", "    <PlaySDKName path=\"bad/libbad.so\" fac=\"4\"/>\n"},
        {"player dependency missing", "",
         "    <PlaySDKName path=\"bad/libbad.so\" fac=\"4\" Dirpath=\"bad\"><Filepath path=\"nope\"/></PlaySDKName>\n"},
    };
    Install(kFakePlugin, "good/libgood.so");
    Install(kFakePlugin, "bad/libbad.so");
    Install(kFakeMinimal, "player/libplayer.so");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        std::filesystem::remove(log);
        WriteList(c.net + Net("good/libgood.so", "1", "good", "Good", "0"),
                  c.play + Play("player/libplayer.so", "0", "player"));
        ASSERT_TRUE(WellFormed());

        CSDKManager* host = LoadHost();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], kWarningText);
        EXPECT_FALSE(host->IsAllValid());
        EXPECT_EQ(host->GetNetSdkTable().size(), 1u);
        EXPECT_EQ(host->GetPlaySdkTable().size(), 1u);
        EXPECT_NE(host->GetNetSDK(1), nullptr);
        EXPECT_NE(host->GetPlaySDK(0), nullptr);
        EXPECT_EQ(host->GetNetSDK(4), nullptr);
        EXPECT_EQ(host->GetPlaySDK(4), nullptr);
        EXPECT_EQ(host->GetDecodeSDK(4), -1);
        EXPECT_EQ(host->GetDecodeSDK(1), 0);
        EXPECT_EQ(ReadFile(log).find("/bad/"), std::string::npos) << "a refused library was loaded";
        CSDKManager::ReleaseInstance();
    }
}

// The list is kept when the library itself is missing (its dependencies are
// then not checked); the load fails quietly, as does a file that is no
// library at all. The plug-in's player choice is recorded all the same.
TEST_F(PluginHostLoader, LibraryThatDoesNotLoadIsSkippedWithoutWarning)
{
    Install(kFakePlugin, "good/libgood.so");
    std::filesystem::create_directories(sdk + "/junk");
    WriteFile(sdk + "/junk/libjunk.so", "this is not an ELF file");
    WriteList(Net("gone/libgone.so", "3", "gone", "Gone", "2", "<Filepath path=\"gone/missing.so\"/>") +
                  Net("junk/libjunk.so", "6", "junk", "Junk", "-1") + Net("good/libgood.so", "1", "good", "Good", "0"),
              Play("gone/libplay.so", "2", "gone"));
    ASSERT_TRUE(WellFormed());

    CSDKManager* host = LoadHost();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(host->GetNetSdkTable().size(), 3u);
    EXPECT_EQ(host->GetNetSDK(3), nullptr);
    EXPECT_EQ(host->GetNetSDK(6), nullptr);
    EXPECT_EQ(host->GetPlaySDK(2), nullptr);
    EXPECT_NE(host->GetNetSDK(1), nullptr);
    EXPECT_EQ(host->GetDecodeSDK(3), 2);
    EXPECT_EQ(host->GetFirstNetSDK(), host->GetNetSDK(1));
    EXPECT_EQ(host->GetNextNetSDK(), nullptr);
}

TEST_F(PluginHostLoader, LaterEntryWithTheSameKeyReplacesTheEarlier)
{
    Install(kFakePlugin, "first/libfirst.so");
    Install(kFakePlugin, "second/libsecond.so");
    WriteList(Net("first/libfirst.so", "2", "first", "First", "0") + Net("second/libsecond.so", "2", "second", "Second", "1"),
              "");
    CSDKManager* host = LoadHost();
    ASSERT_EQ(host->GetNetSdkTable().size(), 1u);
    EXPECT_STREQ(host->GetNetSdkTable().at(2).Info, "Second");
    EXPECT_EQ(host->GetDecodeSDK(2), 1);
    ASSERT_NE(host->GetNetSDK(2), nullptr);
    const std::string calls = ReadFile(log);
    EXPECT_NE(calls.find("/second/libsecond.so"), std::string::npos);
    EXPECT_EQ(calls.find("/first/"), std::string::npos);
    EXPECT_TRUE(warnings.empty());
}

// Only the first Number entries are visited, refused ones included.
TEST_F(PluginHostLoader, NumberBoundsTheEntriesVisited)
{
    struct Case {
        std::string number;
        std::vector<int> keys;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"0", {}, false},
        {"2", {2}, true},
        {"3", {2, 3}, true},
        {"9", {2, 3}, true},
        {"99999999999999", {2, 3}, true},
        {"-5", {}, false},
        {"abc", {}, false}, // non-numeric reads as 0
    };
    Install(kFakePlugin, "a/liba.so");
    Install(kFakePlugin, "b/libb.so");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        warnings.clear();
        WriteList("    <NetSDKName path=\"a/liba.so\" fac=\"1\" Dirpath=\"a\" Info=\"no decode\"/>\n" +
                      Net("a/liba.so", "2", "a", "A", "0") + Net("b/libb.so", "3", "b", "B", "0"),
                  "", c.number);
        CSDKManager* host = LoadHost();
        std::vector<int> keys;
        for (CNetSDK* n = host->GetFirstNetSDK(); n; n = host->GetNextNetSDK())
            keys.push_back(n->GetFac());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        CSDKManager::ReleaseInstance();
    }
}

// Problems with the file as a whole load nothing and show nothing; a section
// without Number parses nothing of that section only.
TEST_F(PluginHostLoader, BrokenListFileLoadsNothingAndNeverCrashes)
{
    Install(kFakePlugin, "a/liba.so");
    Install(kFakeMinimal, "p/libp.so");
    const std::string net = Net("a/liba.so", "1", "a", "A", "0");
    const std::string play = Play("p/libp.so", "0", "p");
    const std::string good = Section("NetSDK", net, "1") + Section("PlaySDK", play, "1");
    struct Case {
        const char* name;
        std::string content; // empty string: no file at all
        int result;
        size_t netEntries, playEntries;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"no file", "", 0, 0, 0, true},
        {"blank file", " ", 0, 0, 0, true},
        {"truncated", good.substr(0, good.size() / 2), 0, 0, 0, false},
        {"unclosed attribute", "<NetSDK><Total Number=\"1><NetSDKName/></Total></NetSDK>", 0, 0, 0, false},
        {"binary", std::string("\x7f" "ELF\x00\x01\xff\xfe", 8), 0, 0, 0, false},
        {"no PlaySDK", Section("NetSDK", net, "1"), CSDKManager::kResultNoSection, 0, 0, true},
        {"no NetSDK", Section("PlaySDK", play, "1"), CSDKManager::kResultNoSection, 0, 0, true},
        {"Total without Number", "<NetSDK><Total>" + net + "</Total></NetSDK>" + Section("PlaySDK", play, "1"),
         CSDKManager::kResultNoNumber, 0, 1, true},
        {"no Total", "<NetSDK/>" + Section("PlaySDK", play, "1"), 0, 0, 1, true},
        {"good", good, 0, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        std::filesystem::remove(sdk + "/SDKInfo.xml");
        if (!c.content.empty()) {
            WriteFile(sdk + "/SDKInfo.xml", c.content);
            EXPECT_EQ(WellFormed(), c.wellFormed) << "xmllint disagrees with the case";
        }
        CSDKManager* host = LoadHost();
        EXPECT_EQ(host->GetParseResult(), c.result);
        EXPECT_EQ(host->GetNetSdkTable().size(), c.netEntries);
        EXPECT_EQ(host->GetPlaySdkTable().size(), c.playEntries);
        EXPECT_EQ(host->GetNetSDK(1) != nullptr, c.netEntries == 1);
        EXPECT_EQ(host->GetPlaySDK(0) != nullptr, c.playEntries == 1);
        EXPECT_TRUE(warnings.empty());
        CSDKManager::ReleaseInstance();
    }
}

TEST_F(PluginHostLoader, LookupsOutsideTheKeyRangeFindNothing)
{
    CSDKManager* host = LoadHost(); // no list file at all
    EXPECT_EQ(host->GetFirstNetSDK(), nullptr);
    EXPECT_EQ(host->GetNextNetSDK(), nullptr);
    EXPECT_EQ(host->GetFirstPlaySDK(), nullptr);
    for (int key : {-1, 10, 11, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(host->GetDecodeSDK(key), -1);
        EXPECT_EQ(host->GetNetSDK(key), nullptr);
        EXPECT_EQ(host->GetPlaySDK(key), nullptr);
    }
    for (int key = 0; key < CSDKManager::kKeyCount; ++key)
        EXPECT_EQ(host->GetDecodeSDK(key), -1);
}

// The program unloads its plug-ins while a call into one of them still
// runs on another thread: the call returns through the plug-in's code, which
// must still be there, and the thread ends normally.
TEST_F(PluginHostLoader, UnloadWithACallStillRunningLeavesThePluginMapped)
{
    Install(kFakePlugin, "devA/libdeva.so");
    WriteList(Net("devA/libdeva.so", "2", "devA", "Family A", "-1"), "");
    const std::string hold = root.file("hold");
    ::setenv("HALVEX_FAKE_ORVO_HOLD", hold.c_str(), 1);
    CSDKManager* host = LoadHost();
    CNetSDK* sdk = host->GetNetSDK(2);
    ASSERT_NE(sdk, nullptr);
    std::atomic<int> returned{-1};
    std::thread call([&] {
        char record[4] = {};
        returned = sdk->GetDevConfig(201, 9999, 0, record, 0, 0, false) ? 1 : 0;
    });
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return CountCalls("2 GetDevConfig 201 9999") == 1; }));

    CSDKManager::ReleaseInstance(); // unloads every plug-in
    EXPECT_EQ(CountCalls("2 UnInitSDK"), 1u);
    WriteFile(hold, "");
    call.join();
    ::unsetenv("HALVEX_FAKE_ORVO_HOLD");
    EXPECT_EQ(returned.load(), 1);
}

// The list shipped beside the program names the device plug-ins under their
// keys (KELSDK 0, MURSDK 3, ZINSDK 6) and the player library as players 0, 3
// and 6 (talk opens the player whose id equals the plug-in key), all found
// beside the program.
TEST(ShippedPluginList, LoadsTheBuiltPluginsAndPlayer)
{
    const std::string app = halvex::test::RuntimeDir();
    for (const char* lib : {"libKELSDK.so", "libMURSDK.so", "libZINSDK.so"})
        if (!std::filesystem::exists(app + "/" + lib))
            GTEST_SKIP() << lib << " is not part of this build";
    CSDKManager::SetApplicationFolder(QString::fromStdString(app));
    std::vector<std::string> warned;
    halvex3::BoxAnswers().warn = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
        warned.push_back(text.toStdString());
    };
    CSDKManager* host = CSDKManager::GetInstance();
    EXPECT_EQ(host->LoadAll(), 0);
    EXPECT_EQ(host->GetParseResult(), 0);
    EXPECT_TRUE(host->IsAllValid());
    EXPECT_TRUE(warned.empty());
    std::vector<int> keys;
    for (CNetSDK* n = host->GetFirstNetSDK(); n; n = host->GetNextNetSDK())
        keys.push_back(n->GetFac());
    EXPECT_EQ(keys, (std::vector<int>{0, 3, 6}));
    const std::map<int, std::string> info = {{0, "KELSDK"}, {3, "MURSDK"}, {6, "ZINSDK"}};
    for (const auto& [key, name] : info) {
        SCOPED_TRACE(key);
        // Every plug-in decodes with player 0; the same library is listed
        // as players 3 and 6 for talk, which opens the player of its key.
        EXPECT_EQ(host->GetDecodeSDK(key), 0);
        ASSERT_EQ(host->GetNetSdkTable().count(key), 1u);
        EXPECT_EQ(host->GetNetSdkTable().at(key).Info, name);
    }
    EXPECT_EQ(host->GetNetSdkTable().size(), 3u);
    for (int player : {0, 3, 6})
        EXPECT_NE(host->GetPlaySDK(player), nullptr) << player;
    CSDKManager::ReleaseInstance();
    halvex3::BoxAnswers() = {};
    CSDKManager::SetApplicationFolder({});
}
