// The RTSP client loader against stand-in libraries that count calls.
#include <dlfcn.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "fakecordline.h"
#include "testsupport.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "rtsp/RtspProtocolInstance.h"
#include "rtsp/TransUnitMgr.h"

namespace {

// Each test starts from an initialised controller and ends by unloading the library singleton and
// clearing the SDK directory, so the next test loads afresh.
class TransUnitMgrTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetGlobalCtrl()->Init(), 0); }
    void TearDown() override
    {
        CTransUnitMgr::Instance().UnloadTransUnitLib();
        GetGlobalCtrl()->Fini();
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
    }
    static uint32_t LastError()
    {
        uint32_t code = 0;
        GetGlobalCtrl()->GetLastError(&code);
        return code;
    }
    static void* Fake(const char* dir, const char* name)
    {
        // With RTLD_NOLOAD, dlopen only finds a libCordline.so that is already loaded and never
        // loads one, so null means the library is not loaded. The dlclose balances that lookup;
        // the entry stays valid only while the manager keeps the library loaded.
        void* handle = dlopen((std::string(dir) + "/libCordline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return nullptr;
        void* entry = dlsym(handle, name);
        dlclose(handle);
        return entry;
    }
    static FakeCordlineCounts Counts()
    {
        FakeCordlineCounts c{};
        // A missing library fails the test and leaves all counts zero.
        auto get = reinterpret_cast<FakeCordlineGetCountsFn>(Fake(ZRTSP_FAKE_DIR, "FakeCordline_GetCounts"));
        EXPECT_NE(get, nullptr);
        if (get != nullptr)
            get(&c);
        return c;
    }
};

TEST_F(TransUnitMgrTest, MissingLibraryFailsWithLoadErrorAndCallsFailCleanly)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_EMPTY_DIR);   // holds no libCordline.so
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    EXPECT_FALSE(mgr.LoadTransUnitLib());
    // Load error 84 is set when the library file is absent.
    EXPECT_EQ(LastError(), 84u);
    EXPECT_FALSE(mgr.IsLoaded());
    EXPECT_EQ(mgr.Start(0, "rtsp://127.0.0.1/x", "ua", 0, ""), -1);
    EXPECT_EQ(mgr.Stop(0), -1);
    EXPECT_EQ(mgr.CreateSession(nullptr, nullptr, nullptr), -1);
    // Every entry returns -1 while nothing is loaded; the last-error call passes that -1 through
    // unconverted.
    EXPECT_EQ(mgr.Corvak_GetLastError(), -1);   // not loaded: unconverted

    // A link that needs the library fails to open with the loader's error.
    IRtspProtocolInstance link;
    LinkParam param{};
    param.linkType = 7;
    // Link type 7 needs the library, so the open fails with the loader's own error.
    EXPECT_EQ(link.OpenConnection(&param), -1);
    EXPECT_EQ(LastError(), 84u);
}

TEST_F(TransUnitMgrTest, ConcurrentLoadsInitialiseOnceAndUnloadFinishes)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_FAKE_DIR);
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ok += mgr.LoadTransUnitLib() ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    // All eight concurrent loads report success, yet the library is initialised once and its log
    // hook set once.
    EXPECT_EQ(ok.load(), 8);
    FakeCordlineCounts c = Counts();
    EXPECT_EQ(c.init, 1);
    EXPECT_EQ(c.setLog, 1);
    EXPECT_EQ(c.setLocalIP, 0);   // binding is off by default: no address handed over
    EXPECT_EQ(c.fini, 0);
    // A load after success neither re-initialises the library nor fails.
    EXPECT_TRUE(mgr.LoadTransUnitLib());
    EXPECT_EQ(Counts().init, 1);

    // After unloading, calls fail again with -1.
    EXPECT_TRUE(mgr.UnloadTransUnitLib());
    EXPECT_FALSE(mgr.IsLoaded());
    EXPECT_EQ(mgr.Stop(0), -1);
}

TEST_F(TransUnitMgrTest, ASecondLinkWaitsForTheLibrarysInitialisationBeforeItsSession)
{
    // Four panes opened at once: the first link loads the library, and a
    // second link that asked in the middle of the initialisation must not
    // get a refused session from a library that is not ready yet.
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_FAKE_DIR);
    // Opened here first, so its controls are reachable before the manager
    // loads it (the same file: one object, counted twice).
    void* lib = dlopen(ZRTSP_FAKE_DIR "/libCordline.so", RTLD_NOW);
    // dlopen on the same file returns the same object, counted twice. The manager's unload
    // therefore leaves it mapped until the dlclose at the end, which keeps the control pointers
    // below valid.
    ASSERT_NE(lib, nullptr);
    auto hold = reinterpret_cast<FakeCordlineSetFn>(dlsym(lib, "FakeCordline_HoldInit"));
    auto inInit = reinterpret_cast<FakeCordlineGetFn>(dlsym(lib, "FakeCordline_InInit"));
    ASSERT_TRUE(hold && inInit);
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    // With the hold set, Corvak_InitLib spins until the hold is released. Waiting for inInit() ==
    // 1 shows the first thread is inside the initialisation.
    hold(1);
    std::thread first([&] { EXPECT_TRUE(mgr.LoadTransUnitLib()); });
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return inInit() == 1; }));
    // -2 means the second thread has not finished, and -3 means its load failed.
    std::atomic<int> session{-2};
    std::thread second([&] {
        if (mgr.LoadTransUnitLib())
            session = mgr.CreateSession(nullptr, nullptr, nullptr);
        else
            session = -3;
    });
    // The second caller is held while the first initialises ...
    EXPECT_FALSE(halvex::test::WaitUntil([&] { return session.load() != -2; }, std::chrono::milliseconds(200)));
    // The hold is released only after checking, for 200 ms, that the second thread had not
    // finished.
    hold(0);
    first.join();
    second.join();
    // ... and gets its session once the library is ready.
    EXPECT_GE(session.load(), 0);
    // The fake refuses sessions until its initialisation has completed, so a session number of 0
    // or more shows the second caller waited for it.
    EXPECT_EQ(Counts().init, 1);
    EXPECT_EQ(mgr.DestroySession(session.load()), 0);
    EXPECT_TRUE(mgr.UnloadTransUnitLib());
    dlclose(lib);
}

TEST_F(TransUnitMgrTest, LibraryWithoutInitEntryIsUnloadedAgain)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_NOINIT_DIR);
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    // Without the init entry the load fails and the module is unmapped again; Fake's no-load
    // lookup then finds nothing.
    EXPECT_FALSE(mgr.LoadTransUnitLib());
    EXPECT_FALSE(mgr.IsLoaded());
    EXPECT_EQ(Fake(ZRTSP_NOINIT_DIR, "Corvak_FiniLib"), nullptr) << "the module must be unloaded";
}

TEST_F(TransUnitMgrTest, LibraryErrorsConvertToSdkErrors)
{
    // Codes 1 and 2 map to 403 and 402. Codes 100401..100446 lose their 100400 offset, so 100416
    // becomes 416. Everything else, including -1, 100400, 100447 and a bare 401, becomes 7.
    const struct {
        int library;
        int sdk;
    } cases[] = {
        {0, 0}, {1, 403}, {2, 402}, {3, 7}, {-1, 7}, {100400, 7}, {100401, 401},
        {100405, 405}, {100446, 446}, {100447, 7}, {401, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTransUnitMgr::ConvertError(c.library), c.sdk) << c.library;
}

TEST_F(TransUnitMgrTest, FailedStartReportsConvertedErrorInStatusAndLastError)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_FAKE_DIR);
    ASSERT_TRUE(CTransUnitMgr::Instance().LoadTransUnitLib());
    auto setError = reinterpret_cast<FakeCordlineSetFn>(Fake(ZRTSP_FAKE_DIR, "FakeCordline_SetError"));
    auto setNext = reinterpret_cast<FakeCordlineSetFn>(Fake(ZRTSP_FAKE_DIR, "FakeCordline_SetNextSession"));
    ASSERT_NE(setError, nullptr);
    ASSERT_NE(setNext, nullptr);
    // The next session comes out as 3. Error 100416 makes Corvak_Start fail, and it is reported
    // converted as 416.
    setNext(3);
    setError(100416);

    IRtspProtocolInstance link;
    LinkParam param{};
    param.linkType = 7;
    ASSERT_EQ(link.OpenConnection(&param), 0);
    char url[] = "rtsp://127.0.0.1:1/mpeg4/ch01/main/av_stream";
    SendBuffer send{url, 0};
    char buffer[512] = "admin:12345";
    CommandRecvParam recv{};
    recv.buffer = buffer;
    recv.bufferSize = sizeof(buffer);
    EXPECT_EQ(link.SendHeaderWithRecv(0, &send, &recv), -1);
    EXPECT_EQ(recv.status, 416u);
    EXPECT_EQ(LastError(), 416u);
    // Error cleared, so later starts succeed.
    setError(0);

    // A buffer too small for the 40-byte header is refused before starting.
    char small[16] = "admin:12345";
    recv = {};
    recv.buffer = small;
    recv.bufferSize = sizeof(small);
    // 16 bytes cannot hold the 40-byte header, so the call is refused before the library is asked
    // to start.
    EXPECT_EQ(link.SendHeaderWithRecv(0, &send, &recv), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOENOUGH_BUF));

    // Started, but no describe event comes: time-out error 10.
    recv = {};
    recv.buffer = buffer;
    recv.bufferSize = sizeof(buffer);
    recv.timeout = 50;
    // The fake never sends a describe event, so the 50 timeout runs out and status 10 is reported.
    EXPECT_EQ(link.SendHeaderWithRecv(0, &send, &recv), -1);
    EXPECT_EQ(recv.status, 10u);
    EXPECT_EQ(LastError(), 10u);
    EXPECT_EQ(link.CloseConnection(), 0);
    // A second close fails because the link is already closed.
    EXPECT_EQ(link.CloseConnection(), -1);
}

TEST_F(TransUnitMgrTest, SessionNumbersOutsideTheTableAreRefusedAndLibraryStaysForOthers)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_FAKE_DIR);
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    ASSERT_TRUE(mgr.LoadTransUnitLib());
    auto setNext = reinterpret_cast<FakeCordlineSetFn>(Fake(ZRTSP_FAKE_DIR, "FakeCordline_SetNextSession"));
    ASSERT_NE(setNext, nullptr);

    setNext(5);
    IRtspProtocolInstance first;
    LinkParam param{};
    param.linkType = 7;
    ASSERT_EQ(first.OpenConnection(&param), 0);
    EXPECT_EQ(first.Session(), 5);

    const int destroyedBefore = Counts().destroy;
    // 5 was accepted, while 512 is refused as outside the session table. The refused session is
    // destroyed at once and the open fails with ZAN_ERR_ALLOC_RESOURCE.
    setNext(512);
    IRtspProtocolInstance second;
    EXPECT_EQ(second.OpenConnection(&param), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ALLOC_RESOURCE));
    EXPECT_EQ(Counts().destroy, destroyedBefore + 1);   // the refused session is given back
    EXPECT_TRUE(mgr.IsLoaded());                        // the first link still uses it

    // While a session lives, a clean-up keeps the library loaded.
    EXPECT_TRUE(mgr.UnloadTransUnitLib());
    // Unload still returns true while the first link holds a session, but the library stays loaded
    // until that session closes.
    EXPECT_TRUE(mgr.IsLoaded());
    EXPECT_EQ(first.CloseConnection(), 0);
    EXPECT_TRUE(mgr.UnloadTransUnitLib());
    EXPECT_FALSE(mgr.IsLoaded());
}

TEST_F(TransUnitMgrTest, CommandTableCreatesRtspLinksForStreamCommandsOnRtspLinkTypes)
{
    // Registration makes CreateCommandInstance return an RTSP link for link type 7 with command
    // 0x30000.
    RegisterRtspCommandInstance();
    LinkParam param{};
    param.linkType = 7;
    param.command = 0x30000;
    ICommandInterface* object = CreateCommandInstance(&param);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(dynamic_cast<IRtspProtocolInstance*>(object), nullptr);
    EXPECT_EQ(DestroyCommandInstance(object), 0);
}

TEST_F(TransUnitMgrTest, DescribeTextBecomesTheStreamHeader)
{
    GlobalCtrlInstance::SetSdkDirectoryForTest(ZRTSP_FAKE_DIR);
    ASSERT_TRUE(CTransUnitMgr::Instance().LoadTransUnitLib());
    auto setNext = reinterpret_cast<FakeCordlineSetFn>(Fake(ZRTSP_FAKE_DIR, "FakeCordline_SetNextSession"));
    ASSERT_NE(setNext, nullptr);
    setNext(7);
    IRtspProtocolInstance link;
    LinkParam param{};
    param.linkType = 7;
    ASSERT_EQ(link.OpenConnection(&param), 0);
    const int session = link.Session();

    // The library's record: 8 bytes, then the header text.
    char record[8 + 100] = {};
    // Message 1 carries the describe record: 8 bytes, then text. A missing record or empty text is
    // refused with -1.
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(session, 1, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(session, 1, record, 0, 0, 0), -1) << "empty text";
    // Upper-case digits count, lower-case ones and other characters give 0;
    // a short text leaves the rest of the header zero.
    std::strcpy(record + 8, "0A1Bff7g9Z");
    // Each pair of characters becomes one header byte, with each upper-case hex digit giving its
    // value and any other character giving 0. So "0A1Bff7g9Z" gives 0x0A, 0x1B, 0x00, 0x70, 0x90,
    // and the rest of the header stays zero.
    ASSERT_EQ(IRtspProtocolInstance::MessageCallBack(session, 1, record, 0, 0, 0), 0);

    char url[] = "rtsp://127.0.0.1:1/mpeg4/ch01/main/av_stream";
    SendBuffer send{url, 0};
    char buffer[64];
    // Filling with 'z' shows that everything past the credentials is cleared, not just the 40
    // header bytes.
    std::memset(buffer, 'z', sizeof(buffer));
    std::strcpy(buffer, "admin:12345");
    CommandRecvParam recv{};
    recv.buffer = buffer;
    recv.bufferSize = sizeof(buffer);
    recv.timeout = 1000;
    ASSERT_EQ(link.SendHeaderWithRecv(0, &send, &recv), 0);
    EXPECT_EQ(recv.received, 40u);
    const uint8_t expected[8] = {0x0A, 0x1B, 0x00, 0x70, 0x90, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(expected)), 0);
    for (size_t i = sizeof(expected); i < sizeof(buffer); ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(link.CloseConnection(), 0);
}

} // namespace
