// Information about the computer and the running program; GUIDs, random
// numbers and memory clearing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lux_types.h"

int LUX_GetCPUNumber();

// Per processor: five times in 100-nanosecond units and 16 zero bytes.
// `kernel` includes `idle`, so busy time is kernel + user - idle.
struct LUX_CPU_TIMES {
    int64_t idle;
    int64_t kernel;
    int64_t user;
    int64_t deferred; // soft interrupts
    int64_t interrupt;
    uint8_t reserved[16];
};
static_assert(sizeof(LUX_CPU_TIMES) == 56, "LUX_CPU_TIMES is 56 bytes");
// `size` in: bytes of `times`; out: processors x 56. -1 when too small.
int LUX_GetCPUTimes(LUX_CPU_TIMES* times, uint32_t* size);

// Bytes.
struct LUX_MEMORY_STATUS {
    uint64_t totalPhys;
    uint64_t availPhys;
    uint64_t totalPageFile; // memory and swap together
    uint64_t availPageFile;
    uint64_t totalVirtual;  // address space of this process
    uint64_t availVirtual;
};
static_assert(sizeof(LUX_MEMORY_STATUS) == 48, "LUX_MEMORY_STATUS is 48 bytes");
// Physical memory is the machine's, bounded by the memory limit of the
// process's control group (a container's or a service's limit).
int LUX_GetMemoryStatus(LUX_MEMORY_STATUS* status);

// The lowest memory limit on the path of the process's control group, in
// bytes, with the usage of the group that sets it; 0 when no limit applies.
// `selfCgroup` is the process's group list (/proc/self/cgroup), `root` the
// folder the hierarchies are mounted on (/sys/fs/cgroup): cgroup v2
// "memory.max" / "memory.current", or v1 "memory/.../memory.limit_in_bytes" /
// "memory.usage_in_bytes". Groups above a namespaced view's top are not seen,
// and files that cannot be read set no limit.
uint64_t LuxCgroupMemoryLimit(const char* selfCgroup, const char* root, uint64_t* usage);

// In: `index`. Out: the counters, 32 bits wide (they wrap) and the interface
// name. The speed is held at 0xFFFFFFFF for links faster than that.
struct LUX_NETIF_STATS {
    char name[260];
    uint32_t index;
    uint32_t speed;       // bit/s, 0 when unknown
    uint32_t inOctets;
    uint32_t inPackets;
    uint32_t outOctets;
    uint32_t outPackets;
};
static_assert(offsetof(LUX_NETIF_STATS, index) == 260 && offsetof(LUX_NETIF_STATS, outPackets) == 280,
              "LUX_NETIF_STATS layout");
int LUX_GetNetIfStats(LUX_NETIF_STATS* stats);

// Full path of the running program; -1 when it does not fit with its zero
// (nothing is written then).
int LUX_GetCurExePath(char* buffer, int32_t size);

struct LUX_GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(LUX_GUID) == 16, "LUX_GUID is 16 bytes");
// A random (version 4) GUID.
int LUX_CreateGUID(LUX_GUID* guid);
#define LUX_GUID_TEXT_LEN 37
// Upper-case 8-4-4-4-12 text; -1 when `size` cannot hold 36 characters and the zero.
int LUX_GUIDToString(const LUX_GUID* guid, char* buffer, uint32_t size);

// 0 to 32767, from a generator seeded with the tick count.
int LUX_Random();
int LUX_ZeroMemory(void* buffer, uint32_t length);
