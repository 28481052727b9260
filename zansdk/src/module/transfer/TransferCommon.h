// What the upgrade, format and serial sessions share: byte order helpers,
// the receive time-out of their links with its test hook, and the hooks of
// their other fixed waits.
#pragma once

#include <cstdint>

namespace transfer {

inline uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline constexpr uint32_t kClientVersion = 0x04012E05;
inline constexpr uint32_t kSessionThreadStack = 256 * 1024;

// 5000 ms on a LAN, 15000 ms on a WAN, or the test hook's value.
uint32_t LinkRecvTimeout();
// Time-outs in a row that end a link: the link timeout divided by the
// receive time-out, or the test hook's value.
uint32_t LinkTimeoutLimit(uint32_t recvTimeout);
bool IsWan();
uint32_t LastError();
void SetError(uint32_t code);

} // namespace transfer

// Test hooks (0: the real values). The receive time-out of upgrade, format
// and serial links and the count of time-outs that ends them; the pause
// before an alarm-device upgrade starts (4000 ms).
void SetTransferRecvTimeoutForTest(uint32_t ms, uint32_t limit);
void SetAlarmUpgradePauseForTest(uint32_t ms);
uint32_t AlarmUpgradePause();
