// Operations that name a slot whose session is still being opened (taken,
// not yet handed out to its caller: a stale handle, a device answering
// early) are refused as out of order by every module, as for an empty slot;
// once the session is handed out, the same operation reaches it.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "emailtest/EmailTestEngine.h"
#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "longcfg/LongCfgEngine.h"
#include "matrix/PassiveDecodeSession.h"
#include "transfer/NetFormat.h"
#include "transfer/NetUpgrade.h"
#include "vcaface/FaceSearchEngine.h"

namespace {

constexpr int kUser = 3;

struct Outcome {
    int rc = 0;
    uint32_t error = 0;
};

Outcome Run(const std::function<int(int)>& op, int slot)
{
    GetGlobalCtrl()->SetLastError(0);
    Outcome out;
    out.rc = op(slot);
    GetGlobalCtrl()->GetLastError(&out.error);
    return out;
}

// Runs `op` on the slot while the session's start is under way (the start
// then fails, so the session goes again), and once more on a session of
// the same module after it was handed out, where it gives `openRc`.
template <class Engine>
void Check(Engine* engine, const std::function<int(int)>& op, int openRc = 0)
{
    ASSERT_EQ(engine->Init(), 0);
    Outcome opening;
    bool ran = false;
    const int refused = Engine::OpenSession(
        kUser, [](auto*, int) { return 0; },
        [&](auto*, int slot) {
            opening = Run(op, slot);
            ran = true;
            return -1;
        });
    EXPECT_EQ(refused, -1);
    ASSERT_TRUE(ran);
    EXPECT_EQ(opening.rc, -1);
    EXPECT_EQ(opening.error, uint32_t(ZAN_ERR_ORDER));

    ASSERT_EQ(engine->Init(), 0);
    const int index = Engine::OpenSession(kUser, [](auto*, int) { return 0; }, [](auto*, int) { return 0; });
    ASSERT_GE(index, 0);
    const Outcome open = Run(op, index);
    EXPECT_EQ(open.rc, openRc);
    EXPECT_EQ(open.error, 0u);
    EXPECT_EQ(Engine::CloseSession(index), 0);
}

TEST(SessionOpening, OperationsOnASlotStillOpeningAreOutOfOrder)
{
    int value = 0;
    uint32_t word = 0;
    uint16_t heartbeat = 0;
    uint8_t overtimes = 0;
    LUX_ADDR_T peer{};
    {
        SCOPED_TRACE("heart link: parameters");
        Check(GetHalvexEngine(), [&](int i) { return GetHalvexEngine()->GetHeartParam(i, &heartbeat, &overtimes); });
    }
    {
        SCOPED_TRACE("heart link: peer address");
        Check(GetHalvexEngine(), [&](int i) { return GetHalvexEngine()->GetPeerAddress(i, &peer); });
    }
    {
        SCOPED_TRACE("long configuration: state");
        Check(GetLongCfgEngine(), [&](int i) { return GetLongCfgEngine()->GetLongCfgState(i, &word); });
    }
    {
        SCOPED_TRACE("face search: progress");
        Check(GetFaceSearchEngine(), [&](int i) { return GetFaceSearchEngine()->GetFaceSearchProgress(i, &value); });
    }
    {
        // A session that has heard nothing from its device yet reports -1.
        SCOPED_TRACE("passive decode: status");
        Check(
            GetPassiveDecodeEngine(), [&](int i) { return GetPassiveDecodeEngine()->GetPassiveDecodeStatus(i); }, -1);
    }
    {
        SCOPED_TRACE("upgrade: holding the pushed send");
        Check(GetNetUpgradeEngine(), [&](int i) { return GetNetUpgradeEngine()->HoldPushedSend(i, false); });
    }
    {
        SCOPED_TRACE("upgrade: progress");
        Check(GetNetUpgradeEngine(), [&](int i) { return GetNetUpgradeEngine()->GetUpgradeProgress(i, &value); });
    }
    {
        SCOPED_TRACE("format: progress");
        int disk = 0, state = 0;
        Check(GetNetFormatEngine(),
              [&](int i) { return GetNetFormatEngine()->GetFormatProgress(i, &disk, &value, &state); });
    }
    {
        SCOPED_TRACE("status link request: state");
        Check(GetEmailTestEngine(), [&](int i) { return GetEmailTestEngine()->GetEmailTestState(i, &value); });
    }
}

} // namespace
