// What the upgrade, format and serial sessions share: byte order helpers,
// reading their files, the receive time-out of their links with its test
// hook, the hooks of their other fixed waits, and reading a session's value
// under its slot's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZANSDK.h"
#include "ByteOrder.h"
#include "lux.h"

namespace transfer {

using byteorder::GetBe32;
using byteorder::GetLe32;
using byteorder::PutBe32;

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

// Reads exactly `count` bytes from the file's current position; false at
// an error or an early end.
bool ReadAll(int fd, uint8_t* out, size_t count);
// The same at `offset`, leaving the file's position alone.
bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset);

// Runs `read` on the session of `handle` under the slot's lock: a null
// `out` is a parameter error, an empty slot an order error.
template <class Module, class Fn>
int ReadSession(int handle, const void* out, Fn&& read)
{
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (Module::CheckSessionIndex(handle) != 0)
        return -1;
    LUX_MUTEX_T* lock = Module::SlotLock(handle);
    LUX_MutexLock(lock);
    auto* session = Module::GetSession(handle);
    if (session == nullptr) {
        LUX_MutexUnlock(lock);
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    read(session);
    LUX_MutexUnlock(lock);
    return 0;
}

} // namespace transfer

// Test hooks (0: the real values). The receive time-out of upgrade, format
// and serial links and the count of time-outs that ends them; the pause
// before an alarm-device upgrade starts (4000 ms).
void SetTransferRecvTimeoutForTest(uint32_t ms, uint32_t limit);
void SetAlarmUpgradePauseForTest(uint32_t ms);
uint32_t AlarmUpgradePause();
