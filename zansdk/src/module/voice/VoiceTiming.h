// Receive time-out of the talk and broadcast links and how many of them in a
// row end a link: 15000 ms on a wide-area network, 5000 ms otherwise, and
// the global link time-out divided by that. Tests may set both shorter.
#pragma once

#include <cstdint>

struct VoiceTiming {
    uint32_t recvTimeoutMs;
    int limit;
};

VoiceTiming CurrentVoiceTiming();
// A receive time-out of 0 restores the rule above.
void SetVoiceTimingOverride(uint32_t recvTimeoutMs, int limit);
