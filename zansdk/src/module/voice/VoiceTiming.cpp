/*
 * Picks the receive time-out of the talk links and how many time-outs in a row end one: a test
 * override when one is set, else from the network environment and the global link time-out.
 */
#include "voice/VoiceTiming.h"

#include <atomic>

#include "globalctrl/GlobalCtrl.h"

namespace {
std::atomic<uint32_t> g_overrideMs{0};
std::atomic<int> g_overrideLimit{0};
}

VoiceTiming CurrentVoiceTiming()
{
    const uint32_t overrideMs = g_overrideMs.load();
    if (overrideMs != 0)
        return VoiceTiming{overrideMs, g_overrideLimit.load()};
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    const uint32_t timeout = environment != 0 ? 15000u : 5000u;
    return VoiceTiming{timeout, int(GetGlobalCtrl()->GetLinkTimeout() / timeout)};
}

void SetVoiceTimingOverride(uint32_t recvTimeoutMs, int limit)
{
    // The limit is stored first, so a reader that sees the new time-out also finds its limit.
    g_overrideLimit.store(limit);
    g_overrideMs.store(recvTimeoutMs);
}
