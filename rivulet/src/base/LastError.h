// The process-wide last error of the library: one value for every thread,
// written by each failing operation that has a code and never cleared on
// success.
#pragma once

#include <atomic>

namespace rivulet {

std::atomic<int>& LastErrorStore();
inline void SetLastError(int code) { LastErrorStore().store(code, std::memory_order_relaxed); }
inline int GetLastError() { return LastErrorStore().load(std::memory_order_relaxed); }

}  // namespace rivulet
