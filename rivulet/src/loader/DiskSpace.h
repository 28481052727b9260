// Free space for a download target: the bytes the calling user may still
// write on the volume of a directory.
#pragma once

#include <cstdint>

namespace rivulet {

// 0 for a null directory or when the volume cannot be asked.
uint64_t GetLocalDiskFreeSpace(const char* directory);
// 1 when more than `limit` bytes are free, else 0. Asks the volume once.
int CheckDiskFreeSpace(const char* directory, uint64_t limit);

}  // namespace rivulet
