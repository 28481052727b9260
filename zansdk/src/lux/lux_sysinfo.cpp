#include "lux_sysinfo.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lux_time.h"

namespace {

// The processors the calling thread may run on (its affinity mask: taskset,
// a container's cpuset), by number; false when the mask cannot be read. The
// set is grown until it holds the kernel's mask, so machines with more
// processors than a plain cpu_set_t holds are read whole.
bool AllowedProcessors(std::vector<int>* cpus)
{
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (!set)
            return false;
        const size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            cpus->clear();
            for (int i = 0; i < count; ++i) {
                if (CPU_ISSET_S(i, bytes, set))
                    cpus->push_back(i);
            }
            CPU_FREE(set);
            return !cpus->empty();
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL)
            return false;
    }
    return false;
}

} // namespace

int LUX_GetCPUNumber()
{
    // Not the whole machine: a process limited to some processors that sized
    // its pools by all of them would run several workers on each.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<int> allowed;
    if (AllowedProcessors(&allowed)) {
        const long n = online > 0 ? std::min<long>(online, static_cast<long>(allowed.size()))
                                  : static_cast<long>(allowed.size());
        return static_cast<int>(n);
    }
    return online > 0 ? static_cast<int>(online) : 1;
}

int LUX_GetCPUTimes(LUX_CPU_TIMES* times, uint32_t* size)
{
    if (!times || !size)
        return LUX_ERROR;
    std::ifstream in("/proc/stat");
    if (!in)
        return LUX_ERROR;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return LUX_ERROR;
    const int64_t unitsPerTick = 10000000 / hz;
    // The processors the count above names: those the process may run on.
    std::vector<int> allowed;
    const bool limited = AllowedProcessors(&allowed);
    const size_t wanted = static_cast<size_t>(LUX_GetCPUNumber());

    std::vector<LUX_CPU_TIMES> rows;
    std::string line;
    while (std::getline(in, line)) {
        // "cpuN user nice system idle iowait irq softirq ..."; the first
        // "cpu " line is the sum and is skipped.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        const int cpu = std::atoi(line.c_str() + 3);
        if (limited && !std::binary_search(allowed.begin(), allowed.end(), cpu))
            continue;
        if (rows.size() == wanted)
            break;
        std::istringstream fields(line.substr(line.find(' ')));
        unsigned long long v[7] = {};
        for (auto& x : v)
            fields >> x;
        if (!fields)
            return LUX_ERROR;
        LUX_CPU_TIMES t{};
        const int64_t idle = static_cast<int64_t>(v[3] + v[4]);
        const int64_t irq = static_cast<int64_t>(v[5]);
        const int64_t soft = static_cast<int64_t>(v[6]);
        t.idle = idle * unitsPerTick;
        t.user = static_cast<int64_t>(v[0] + v[1]) * unitsPerTick;
        t.interrupt = irq * unitsPerTick;
        t.deferred = soft * unitsPerTick;
        t.kernel = (static_cast<int64_t>(v[2]) + irq + soft + idle) * unitsPerTick;
        rows.push_back(t);
    }
    if (rows.empty())
        return LUX_ERROR;
    const uint64_t need = rows.size() * sizeof(LUX_CPU_TIMES);
    const uint32_t given = *size;
    *size = static_cast<uint32_t>(need);
    if (given < need)
        return LUX_ERROR;
    std::memcpy(times, rows.data(), need);
    return LUX_OK;
}

namespace {

// A "Key: value kB" line of a /proc file, in bytes; -1 when absent.
int64_t ProcKilobytes(const char* file, const char* key)
{
    std::ifstream in(file);
    std::string line;
    const size_t keyLen = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLen, key) == 0 && line.size() > keyLen && line[keyLen] == ':')
            return std::strtoll(line.c_str() + keyLen + 1, nullptr, 10) * 1024;
    }
    return -1;
}

bool ReadCounter(const std::string& path, int64_t* value)
{
    std::ifstream in(path);
    long long v = 0;
    if (!(in >> v))
        return false;
    *value = v;
    return true;
}

// Received bytes and packets, sent bytes and packets of one interface, from
// the calling process's own network namespace. /sys/class/net shows the
// namespace sysfs was mounted in, which is another one for a process that
// moved to a namespace of its own.
bool NetDevCounters(const char* name, uint64_t out[4])
{
    std::ifstream in("/proc/self/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t first = line.find_first_not_of(' ');
        if (first >= colon || line.compare(first, colon - first, name) != 0)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        uint64_t v[10] = {};
        for (uint64_t& x : v) {
            if (!(fields >> x))
                return false;
        }
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[8];
        out[3] = v[9];
        return true;
    }
    return false;
}

// A whole unsigned number from the start of a file; false for "max", an
// empty or unreadable file.
bool ReadBytes(const std::string& path, uint64_t* value)
{
    std::ifstream in(path);
    unsigned long long v = 0;
    if (!(in >> v))
        return false;
    *value = v;
    return true;
}

} // namespace

uint64_t LuxCgroupMemoryLimit(const char* selfCgroup, const char* root, uint64_t* usage)
{
    if (usage)
        *usage = 0;
    if (!selfCgroup || !root)
        return 0;
    std::ifstream in(selfCgroup);
    std::string line;
    uint64_t best = 0;
    // v1 reports "no limit" as the largest page-aligned 63-bit number.
    const uint64_t unlimited = 1ull << 62;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        // "id:controllers:path"; v2 has id 0 and no controllers.
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string group = line.substr(b + 1);
        std::string base, limitFile, usageFile;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            base = root;
            limitFile = "/memory.max";
            usageFile = "/memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            base = std::string(root) + "/memory";
            limitFile = "/memory.limit_in_bytes";
            usageFile = "/memory.usage_in_bytes";
        } else {
            continue;
        }
        if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos)
            continue;
        // From the process's own group up to the top of the view.
        for (int depth = 0; depth < 256; ++depth) {
            const std::string folder = base + (group == "/" ? std::string() : group);
            uint64_t limit = 0;
            if (ReadBytes(folder + limitFile, &limit) && limit > 0 && limit < unlimited &&
                (best == 0 || limit < best)) {
                best = limit;
                uint64_t used = 0;
                if (usage)
                    *usage = ReadBytes(folder + usageFile, &used) ? used : 0;
            }
            if (group == "/")
                break;
            const size_t slash = group.rfind('/');
            group = slash == 0 ? "/" : group.substr(0, slash);
        }
    }
    return best;
}

int LUX_GetMemoryStatus(LUX_MEMORY_STATUS* status)
{
    if (!status)
        return LUX_ERROR;
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
        return LUX_ERROR;
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    status->totalPhys = si.totalram * unit;
    const int64_t available = ProcKilobytes("/proc/meminfo", "MemAvailable");
    status->availPhys = available >= 0 ? static_cast<uint64_t>(available) : (si.freeram + si.bufferram) * unit;
    // A process in a group with a memory limit has that much at most, and
    // the group's own use counts against it.
    uint64_t groupUse = 0;
    const uint64_t limit = LuxCgroupMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup", &groupUse);
    if (limit > 0 && limit < status->totalPhys) {
        status->totalPhys = limit;
        status->availPhys = std::min<uint64_t>(status->availPhys, limit > groupUse ? limit - groupUse : 0);
    }
    status->totalPageFile = (si.totalram + si.totalswap) * unit;
    status->availPageFile = status->availPhys + si.freeswap * unit;

    // The user address space: the process limit, else 128 TiB.
    uint64_t total = 1ull << 47;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        total = rl.rlim_cur;
    const int64_t used = ProcKilobytes("/proc/self/status", "VmSize");
    status->totalVirtual = total;
    status->availVirtual = (used >= 0 && static_cast<uint64_t>(used) < total) ? total - static_cast<uint64_t>(used) : 0;
    return LUX_OK;
}

int LUX_GetNetIfStats(LUX_NETIF_STATS* stats)
{
    if (!stats)
        return LUX_ERROR;
    char name[IF_NAMESIZE] = {};
    if (stats->index == 0 || !if_indextoname(stats->index, name))
        return LUX_ERROR;
    uint64_t counters[4];
    if (!NetDevCounters(name, counters))
        return LUX_ERROR;
    // Mbit/s; unreadable or -1 for links without a speed (loopback, virtual).
    // Taken only while sysfs shows this very interface (see NetDevCounters).
    const std::string sys = std::string("/sys/class/net/") + name;
    int64_t mbit = 0, sysIndex = 0;
    if (!ReadCounter(sys + "/ifindex", &sysIndex) || sysIndex != static_cast<int64_t>(stats->index) ||
        !ReadCounter(sys + "/speed", &mbit) || mbit < 0)
        mbit = 0;
    const uint64_t bits = static_cast<uint64_t>(mbit) * 1000000ull;
    std::snprintf(stats->name, sizeof stats->name, "%s", name);
    stats->speed = bits > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
    stats->inOctets = static_cast<uint32_t>(counters[0]);
    stats->inPackets = static_cast<uint32_t>(counters[1]);
    stats->outOctets = static_cast<uint32_t>(counters[2]);
    stats->outPackets = static_cast<uint32_t>(counters[3]);
    return LUX_OK;
}

int LUX_GetCurExePath(char* buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return LUX_ERROR;
    char path[4096];
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path);
    if (len <= 0 || len >= static_cast<ssize_t>(sizeof path))
        return LUX_ERROR;
    if (len + 1 > size)
        return LUX_ERROR;
    std::memcpy(buffer, path, static_cast<size_t>(len));
    buffer[len] = '\0';
    return LUX_OK;
}

int LUX_CreateGUID(LUX_GUID* guid)
{
    if (!guid)
        return LUX_ERROR;
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof b) {
        // No getrandom: the same pool through the device file.
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return LUX_ERROR;
        got = 0;
        while (got < sizeof b) {
            const ssize_t n = read(fd, b + got, sizeof b - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        if (got < sizeof b)
            return LUX_ERROR;
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    guid->data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    guid->data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    guid->data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(guid->data4, b + 8, 8);
    return LUX_OK;
}

int LUX_GUIDToString(const LUX_GUID* guid, char* buffer, uint32_t size)
{
    if (!guid || !buffer || size < LUX_GUID_TEXT_LEN)
        return LUX_ERROR;
    std::snprintf(buffer, size, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid->data1, guid->data2,
                  guid->data3, guid->data4[0], guid->data4[1], guid->data4[2], guid->data4[3], guid->data4[4],
                  guid->data4[5], guid->data4[6], guid->data4[7]);
    return LUX_OK;
}

int LUX_Random()
{
    unsigned seed = static_cast<unsigned>(LUX_GetHighResTime() / 1000);
    return rand_r(&seed) & 0x7FFF;
}

int LUX_ZeroMemory(void* buffer, uint32_t length)
{
    if (!buffer)
        return length == 0 ? LUX_OK : LUX_ERROR;
    std::memset(buffer, 0, length);
    return LUX_OK;
}
