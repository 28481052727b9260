// The lifecycle and setting exports against the settings they change.
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"

namespace {

// Captures every setting the exports below can change, read back through the global control, so a
// single comparison shows either that a call changed nothing or that cleanup put the defaults
// back.
struct Snapshot {
    uint32_t connect = 0, second = 0, reconnect = 0, interval = 0, recv = 0, env = 0, mode = 0, colour = 0,
             capture = 0;
    // 1 when CheckAudioShareMode returns 0, else 0; ZAN_SetAudioMode(2) makes it 1 and
    // ZAN_SetAudioMode(1) makes it 0.
    int shared = 0;

    static Snapshot Take()
    {
        GlobalCtrl* gc = GetGlobalCtrl();
        Snapshot s;
        gc->GetConnectTime(&s.connect, &s.second);
        gc->GetReconnect(&s.reconnect, &s.interval);
        s.recv = gc->GetRecvTimeOut();
        gc->GetNetworkEnvironment(&s.env);
        gc->GetShowMode(&s.mode, &s.colour);
        gc->GetCapturePictureMode(&s.capture);
        s.shared = gc->CheckAudioShareMode() == 0 ? 1 : 0;
        return s;
    }
    // Member-wise comparison of all ten fields, so EXPECT_EQ can compare whole snapshots.
    bool operator==(const Snapshot&) const = default;
};

class LifecycleExports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZAN_Init(), 1); }
    // Cleans up until the init count is zero, so a test that left extra starts, or already cleaned
    // up, still leaves the next test with an uninitialised SDK and its defaults back.
    void TearDown() override
    {
        while (GetGlobalCtrl()->GetInitCount() > 0)
            ZAN_Cleanup();
    }
};

} // namespace

TEST_F(LifecycleExports, SettersStoreClampedValues)
{
    const Snapshot defaults = Snapshot::Take();
    EXPECT_EQ(defaults.connect, 3000u);
    EXPECT_EQ(defaults.second, 3u);
    EXPECT_EQ(defaults.reconnect, 1u);
    EXPECT_EQ(defaults.interval, 5000u);
    EXPECT_EQ(defaults.recv, 5000u);

    // The first value is clamped into [300, 75000]: 100 becomes 300 and 100000 becomes 75000. The
    // second value is stored as given.
    EXPECT_EQ(ZAN_SetConnectTime(100, 5), 1);
    EXPECT_EQ(Snapshot::Take().connect, 300u);
    EXPECT_EQ(Snapshot::Take().second, 5u);
    EXPECT_EQ(ZAN_SetConnectTime(100000, 1), 1);
    EXPECT_EQ(Snapshot::Take().connect, 75000u);
    // 0xFFFFFFFF is taken as the largest unsigned value, so it lands on the 75000 upper bound and
    // not on the 300 lower one.
    EXPECT_EQ(ZAN_SetConnectTime(0xFFFFFFFF, 1), 1) << "compared unsigned";
    EXPECT_EQ(Snapshot::Take().connect, 75000u);
    // Receive timeouts under 1000 are raised to 1000.
    EXPECT_EQ(ZAN_SetRecvTimeOut(10), 1);
    EXPECT_EQ(Snapshot::Take().recv, 1000u);
    // The export takes the interval first and the reconnect flag second.
    EXPECT_EQ(ZAN_SetReconnect(30000, 0), 1);
    EXPECT_EQ(Snapshot::Take().interval, 30000u);
    EXPECT_EQ(Snapshot::Take().reconnect, 0u);
    EXPECT_EQ(ZAN_SetNetworkEnvironment(1), 1);
    // With the receive timeout at 1000 from the step above, environment 1 gives a link timeout of
    // 18000.
    EXPECT_EQ(GetGlobalCtrl()->GetLinkTimeout(), 18000u);
    EXPECT_EQ(ZAN_SetShowMode(1, 0xFFFFFF), 1);
    EXPECT_EQ(ZAN_SetAudioMode(2), 1);
    EXPECT_EQ(Snapshot::Take().shared, 1);
    EXPECT_EQ(ZAN_SetAudioMode(1), 1);
    EXPECT_EQ(Snapshot::Take().shared, 0);
    EXPECT_EQ(ZAN_SetCapturePictureMode(1), 1);
    EXPECT_EQ(Snapshot::Take().capture, 1u);
    EXPECT_EQ(ZAN_GetLastError(), 0u);

    // The last cleanup restores the defaults (the show colour stays).
    ASSERT_EQ(ZAN_Cleanup(), 1);
    // Only the show colour outlives the last cleanup. It is checked against the value that was
    // set, then overwritten with the default so the whole snapshot can be compared.
    Snapshot after = Snapshot::Take();
    EXPECT_EQ(after.colour, 0xFFFFFFu);
    after.colour = defaults.colour;
    EXPECT_EQ(after, defaults);
}

TEST_F(LifecycleExports, OutOfRangeValuesFailWithError17AndChangeNothing)
{
    // Taken once; every refused call must leave all fields equal to it.
    const Snapshot before = Snapshot::Take();
    const struct {
        const char* what;
        std::function<ZAN_BOOL()> call;
    } cases[] = {
        {"environment 2", [] { return ZAN_SetNetworkEnvironment(2); }},
        {"audio mode 0", [] { return ZAN_SetAudioMode(0); }},
        {"audio mode 3", [] { return ZAN_SetAudioMode(3); }},
        {"capture mode 2", [] { return ZAN_SetCapturePictureMode(2); }},
        {"show mode 2", [] { return ZAN_SetShowMode(2, 0); }},
        {"show colour 0x1000000", [] { return ZAN_SetShowMode(0, 0x1000000); }},
    };
    for (const auto& c : cases) {
        // 5000 is also the default receive timeout, so this resets the thread's error to 0 without
        // changing the snapshot, and a 17 read next must come from the case just run.
        ZAN_SetRecvTimeOut(5000);  // clears the error
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(ZAN_GetLastError(), 17u) << c.what;
        EXPECT_EQ(Snapshot::Take(), before) << c.what;
    }
}

// No fixture runs ZAN_Init here, so every export is called uninitialised.
TEST(LifecycleExportsUninitialised, EveryExportButInitAnswersError3)
{
    const struct {
        const char* what;
        std::function<int32_t()> call;
        // The value each export returns when refused: -1 for ZAN_GetSDKVersion and 0 for the
        // ZAN_BOOL setters.
        int32_t failure;
    } cases[] = {
        {"ZAN_Cleanup", [] { return ZAN_Cleanup(); }, 0},
        {"ZAN_GetSDKVersion", [] { return ZAN_GetSDKVersion(); }, -1},
        {"ZAN_SetConnectTime", [] { return ZAN_SetConnectTime(2000, 1); }, 0},
        {"ZAN_SetReconnect", [] { return ZAN_SetReconnect(30000, 1); }, 0},
        {"ZAN_SetRecvTimeOut", [] { return ZAN_SetRecvTimeOut(3000); }, 0},
        {"ZAN_SetNetworkEnvironment", [] { return ZAN_SetNetworkEnvironment(1); }, 0},
        {"ZAN_SetShowMode", [] { return ZAN_SetShowMode(1, 0); }, 0},
        {"ZAN_SetAudioMode", [] { return ZAN_SetAudioMode(2); }, 0},
        {"ZAN_SetCapturePictureMode", [] { return ZAN_SetCapturePictureMode(1); }, 0},
    };
    uint32_t connect = 0;
    for (const auto& c : cases) {
        // Starting from 0 proves that the 3 read afterwards was set by this call.
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_EQ(ZAN_GetLastError(), 3u) << c.what;
    }
    // The connect time still at its 3000 default shows that the refused ZAN_SetConnectTime(2000,
    // 1) stored nothing.
    GetGlobalCtrl()->GetConnectTime(&connect, nullptr);
    EXPECT_EQ(connect, 3000u) << "nothing was stored";
}
