/*
 * Free-space queries through statvfs on a download target directory, each logged through the debug
 * output.
 */
#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "lux_init.h"

namespace rivulet {

uint64_t GetLocalDiskFreeSpace(const char* directory)
{
    if (!directory) {
        LUX_OutputDebugString("GetLocalDiskFreeSpace disk is null!--1");
        return 0;
    }
    struct statvfs vfs {};
    if (statvfs(directory, &vfs) != 0) {
        LUX_OutputDebugString("GetDiskFreeSpaceEx failed! err:%d", errno);
        return 0;
    }
    // f_bavail counts the blocks free to an unprivileged user, in units of f_frsize: 1000 blocks
    // of 4096 bytes give 4096000 bytes.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

int CheckDiskFreeSpace(const char* directory, uint64_t limit)
{
    // One query: asking twice compared an answer other than the one logged.
    const uint64_t freeBytes = GetLocalDiskFreeSpace(directory);
    LUX_OutputDebugString("Disk free space:%lld, limit:%lld", static_cast<long long>(freeBytes),
                          static_cast<long long>(limit));
    // Strictly greater: free space equal to the limit answers 0, and a failed query reads as 0
    // free bytes.
    return freeBytes > limit ? 1 : 0;
}

}  // namespace rivulet
