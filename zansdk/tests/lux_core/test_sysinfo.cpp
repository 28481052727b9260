/*
 * Tests check the system-information calls against what Linux reports: /proc/net/dev, /proc/stat,
 * /proc/meminfo, /proc/self/task, `nproc` and Python's uuid module. The parsing helpers read those
 * files directly. `AffinityScope` narrows the calling thread's processor mask and restores it when
 * the scope ends, so the processor count, the per-processor times and the async I/O pool size can
 * be checked under a smaller mask. The cgroup limit function is run on small directory trees
 * written into a temporary directory for each case.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lux_asyncio.h"
#include "lux_sysinfo.h"
#include "testsupport.h"

using halvex::test::RunCommand;

namespace {

// Counters of an interface from /proc/net/dev: rx bytes, rx packets, tx bytes, tx packets.
bool ProcNetDev(const std::string& ifname, uint64_t out[4])
{
    // Each interface line reads "name: counters", with the name padded by spaces on the left.
    // After the colon come eight receive fields and then the transmit fields, so transmit bytes
    // and packets sit at indexes 8 and 9. Returns false when no line names the interface.
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != ifname)
            continue;
        std::istringstream f(line.substr(colon + 1));
        // Zero-initialized, so a short line leaves the missing counters at 0.
        uint64_t v[16] = {};
        for (auto& x : v)
            f >> x;
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[8];
        out[3] = v[9];
        return true;
    }
    return false;
}

// Idle time of processor `cpu` in /proc/stat, in 100-ns units; -1 when absent.
int64_t ProcStatIdle(int cpu)
{
    std::ifstream in("/proc/stat");
    // Compares whole tokens, so "cpu1" does not match the "cpu10" line or the aggregate "cpu"
    // line.
    const std::string name = "cpu" + std::to_string(cpu);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string first;
        f >> first;
        if (first != name)
            continue;
        unsigned long long v[5] = {};
        for (auto& x : v)
            f >> x;
        // Adds idle and iowait, the fourth and fifth counters, which are in clock ticks, then
        // scales them to 100-ns units. For example, with 100 ticks per second the factor is
        // 100000, so 5 ticks become 500000 units, which is 50 ms.
        return static_cast<int64_t>(v[3] + v[4]) * (10000000 / sysconf(_SC_CLK_TCK));
    }
    return -1;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Restricts the calling thread to some processors; gives it back its own on
// leaving the scope.
class AffinityScope {
public:
    explicit AffinityScope(const std::vector<int>& cpus)
    {
        CPU_ZERO(&saved_);
        // `ok_` stays false if either reading the current mask or setting the new one fails. The
        // destructor restores `saved_` in either case.
        ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus)
            CPU_SET(c, &set);
        ok_ = ok_ && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~AffinityScope() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

} // namespace

// A process limited to some processors (taskset, a container's cpuset) is
// told those, with their times, and sizes its worker pools by them.
TEST(LuxSysInfo, ProcessorCountTimesAndPoolsFollowTheAffinityMask)
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    // Collects the processor numbers in the mask, which need not be contiguous or start at 0.
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &mine))
            allowed.push_back(c);
    }
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(LUX_GetCPUNumber(), static_cast<int>(allowed.size())) << "the mask as given";

    // The last processor alone, and the first with the last, so each row must belong to a named
    // processor and not simply to positions 0 to n-1.
    std::vector<std::vector<int>> subsets = {{allowed.back()}};
    if (allowed.size() >= 2)
        subsets.push_back({allowed.front(), allowed.back()});
    for (const auto& subset : subsets) {
        SCOPED_TRACE("processors " + std::to_string(subset.front()) + ".." + std::to_string(subset.back()));
        AffinityScope scope(subset);
        ASSERT_TRUE(scope.ok());
        const int n = static_cast<int>(subset.size());
        EXPECT_EQ(LUX_GetCPUNumber(), n);

        LUX_CPU_TIMES one{};
        uint32_t size = 0;
        // Each processor's record takes 56 bytes, so two processors need 112. A size of 0 fails
        // and reports that figure back.
        EXPECT_EQ(LUX_GetCPUTimes(&one, &size), -1);
        EXPECT_EQ(size, n * 56u) << "the needed size is reported";
        std::vector<LUX_CPU_TIMES> times(subset.size());
        std::vector<int64_t> before, after;
        // Reading /proc/stat before and after the call brackets each idle value the library
        // returns.
        for (int c : subset)
            before.push_back(ProcStatIdle(c));
        ASSERT_EQ(LUX_GetCPUTimes(times.data(), &size), 0);
        for (int c : subset)
            after.push_back(ProcStatIdle(c));
        // Each row is the named processor's: its idle time lies between two
        // readings of that processor taken around the call.
        for (size_t i = 0; i < subset.size(); ++i) {
            EXPECT_GE(times[i].idle, before[i]) << subset[i];
            EXPECT_LE(times[i].idle, after[i]) << subset[i];
        }

        // A sanitizer runtime starts a helper thread of its own at the
        // process's first thread start: have that happen before counting.
        std::thread([] {}).join();
        const int threads = ThreadCount();
        LUX_ASYNCIO_QUEUE q = LUX_AsyncIO_CreateQueue();
        ASSERT_NE(q, nullptr);
        // For example, with two processors an async I/O queue starts 2 * 2 + 2 workers plus one
        // poller, which is 7 threads.
        EXPECT_EQ(ThreadCount() - threads, 2 * n + 2 + 1) << "2 x processors + 2 workers and the poller";
        EXPECT_EQ(LUX_AsyncIO_DestroyQueue(q), 0);
    }
}

TEST(LuxSysInfo, ProcessorCountAndTimes)
{
    // `nproc` counts the processors in the affinity mask, which is the figure `LUX_GetCPUNumber`
    // must match.
    auto r = RunCommand({"nproc"});
    ASSERT_EQ(r.exitCode, 0);
    const int cpus = LUX_GetCPUNumber();
    EXPECT_EQ(cpus, std::stoi(r.output));

    uint32_t size = 0;
    EXPECT_EQ(LUX_GetCPUTimes(nullptr, &size), -1);
    LUX_CPU_TIMES one{};
    // One byte short of a single record is rejected, and the size needed for all processors is
    // still reported.
    size = sizeof one - 1;
    EXPECT_EQ(LUX_GetCPUTimes(&one, &size), -1);
    EXPECT_EQ(size, cpus * 56u) << "the needed size is reported";
    EXPECT_EQ(LUX_GetCPUTimes(&one, nullptr), -1);

    std::vector<LUX_CPU_TIMES> a(cpus), b(cpus);
    size = cpus * 56u;
    ASSERT_EQ(LUX_GetCPUTimes(a.data(), &size), 0);
    // Burn a little CPU so the counters move.
    volatile uint64_t x = 0;
    // `volatile` keeps the loop from being optimized away, so the busy-time counters have work to
    // record.
    for (int i = 0; i < 20000000; ++i)
        x = x + static_cast<uint64_t>(i);
    ASSERT_EQ(LUX_GetCPUTimes(b.data(), &size), 0);
    int64_t busyA = 0, busyB = 0;
    for (int i = 0; i < cpus; ++i) {
        EXPECT_GE(a[i].kernel, a[i].idle) << "kernel time includes idle time";
        EXPECT_GE(b[i].idle, a[i].idle);
        for (uint8_t z : a[i].reserved)
            EXPECT_EQ(z, 0);
        // Busy time is kernel plus user minus idle, because the kernel figure includes idle time.
        busyA += a[i].kernel + a[i].user - a[i].idle;
        busyB += b[i].kernel + b[i].user - b[i].idle;
    }
    EXPECT_GE(busyB, busyA);
}

TEST(LuxSysInfo, MemoryStatus)
{
    LUX_MEMORY_STATUS m{};
    ASSERT_EQ(LUX_GetMemoryStatus(&m), 0);
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    in >> key >> kb;
    ASSERT_EQ(key, "MemTotal:");
    uint64_t used = 0;
    const uint64_t limit = LuxCgroupMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup", &used);
    // A limit of 0 means no cgroup limit, and total memory is then the MemTotal value in bytes.
    // Otherwise the smaller figure wins: 8 GiB of MemTotal under a 512 MiB limit reports 512 MiB.
    EXPECT_EQ(m.totalPhys, limit > 0 ? std::min(kb * 1024, limit) : kb * 1024);
    EXPECT_GT(m.availPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_GE(m.totalPageFile, m.totalPhys);
    EXPECT_GT(m.availVirtual, 0u);
    EXPECT_LT(m.availVirtual, m.totalVirtual);
    EXPECT_EQ(LUX_GetMemoryStatus(nullptr), -1);
}

// The limit of a control group, on stand-in hierarchies of both versions.
TEST(LuxSysInfo, CgroupMemoryLimitIsTheLowestOnTheGroupsPath)
{
    // `self` plays the role of /proc/self/cgroup. `files` are written below a directory used as
    // the cgroup root, and `limit` and `usage` are what the function must return.
    struct Case {
        const char* name;
        const char* self;                                     // /proc/self/cgroup
        std::vector<std::pair<const char*, const char*>> files; // below the root
        uint64_t limit, usage;
    };
    const Case cases[] = {
        {"v2 own group", "0::/a/b\n", {{"a/b/memory.max", "1073741824\n"}, {"a/b/memory.current", "1000\n"}},
         1073741824, 1000},
        {"v2 parent lower", "0::/a/b\n",
         {{"a/b/memory.max", "max\n"}, {"a/memory.max", "536870912\n"}, {"a/memory.current", "7\n"}},
         536870912, 7},
        {"v2 namespaced top", "0::/\n", {{"memory.max", "2147483648\n"}, {"memory.current", "9\n"}},
         2147483648, 9},
        {"v2 no limit", "0::/a\n", {{"a/memory.max", "max\n"}, {"a/memory.current", "5\n"}}, 0, 0},
        {"v1 memory among others", "12:name=systemd:/s\n4:cpu,memory:/x/y\n",
         {{"memory/x/y/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/x/memory.limit_in_bytes", "268435456\n"},
          {"memory/x/memory.usage_in_bytes", "11\n"}},
         268435456, 11},
        {"v1 group not in the view", "4:memory:/host/side\n",
         {{"memory/memory.limit_in_bytes", "134217728\n"}, {"memory/memory.usage_in_bytes", "3\n"}},
         134217728, 3},
        {"nothing readable", "0::/a\n", {}, 0, 0},
        {"not a group line", "garbage\n0::relative\n0::/../up\n", {{"memory.max", "4096\n"}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvex::test::TempDir dir;
        halvex::test::WriteFile(dir.file("self"), c.self);
        for (const auto& [file, text] : c.files) {
            // Creates each file's parent directories first, since cases nest groups several levels
            // deep.
            std::filesystem::create_directories(std::filesystem::path(dir.file(std::string("root/") + file)).parent_path());
            halvex::test::WriteFile(dir.file(std::string("root/") + file), text);
        }
        // Ensures the root exists even for cases that write no files.
        std::filesystem::create_directories(dir.file("root"));
        // Preset so that a case expecting 0 proves the function overwrote the usage.
        uint64_t usage = 1234;
        EXPECT_EQ(LuxCgroupMemoryLimit(dir.file("self").c_str(), dir.file("root").c_str(), &usage), c.limit);
        EXPECT_EQ(usage, c.usage);
    }
    // A missing self file gives 0, and a null usage pointer is accepted.
    EXPECT_EQ(LuxCgroupMemoryLimit("/no/such/file", "/sys/fs/cgroup", nullptr), 0u);
}

TEST(LuxSysInfo, LoopbackCountersMatchProcNetDev)
{
    LUX_NETIF_STATS s{};
    s.index = if_nametoindex("lo");
    ASSERT_NE(s.index, 0u);
    uint64_t before[4], after[4];
    ASSERT_TRUE(ProcNetDev("lo", before));
    ASSERT_EQ(LUX_GetNetIfStats(&s), 0);
    ASSERT_TRUE(ProcNetDev("lo", after));
    EXPECT_STREQ(s.name, "lo");
    // The library's counters are 32-bit, so the /proc values are cut to 32 bits before they are
    // compared.
    const uint32_t ours[4] = {s.inOctets, s.inPackets, s.outOctets, s.outPackets};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(ours[i], static_cast<uint32_t>(before[i])) << i;
        EXPECT_LE(ours[i], static_cast<uint32_t>(after[i])) << i;
    }

    LUX_NETIF_STATS bad{};
    bad.index = 0;
    EXPECT_EQ(LUX_GetNetIfStats(&bad), -1);
    // An index that no interface has must fail, like index 0.
    bad.index = 0x7FFFFFF0;
    EXPECT_EQ(LUX_GetNetIfStats(&bad), -1);
    EXPECT_EQ(LUX_GetNetIfStats(nullptr), -1);
}

TEST(LuxSysInfo, GuidsAreRandomVersion4AndFormatted)
{
    // Uppercase hex in 8-4-4-4-12 groups; the third group starts with version 4 and the fourth
    // with a variant nibble of 8, 9, A or B.
    const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    char text[LUX_GUID_TEXT_LEN];
    for (int i = 0; i < 2000; ++i) {
        LUX_GUID g{};
        ASSERT_EQ(LUX_CreateGUID(&g), 0);
        ASSERT_EQ(LUX_GUIDToString(&g, text, sizeof text), 0);
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        seen.insert(text);
    }
    // 2000 distinct values out of 2000 calls.
    EXPECT_EQ(seen.size(), 2000u);

    // An independent reader agrees on version and variant.
    auto r = RunCommand({"python3", "-c", "import uuid,sys; u=uuid.UUID(sys.argv[1]); print(u.version, u.variant == uuid.RFC_4122)", text});
    EXPECT_EQ(r.output, "4 True\n");

    const LUX_GUID fixed{0x0123ABCD, 0x4567, 0x89EF, {0, 1, 2, 3, 0xA4, 0xB5, 0xC6, 0xD7}};
    char small[37];
    memset(small, 'x', sizeof small);
    // 36 bytes leave no room for the terminating zero after 36 characters, so the call fails
    // without writing anything.
    EXPECT_EQ(LUX_GUIDToString(&fixed, small, 36), -1);
    EXPECT_EQ(small[0], 'x') << "nothing written";
    ASSERT_EQ(LUX_GUIDToString(&fixed, small, 37), 0);
    // The first three fields print as 8, 4 and 4 hex digits. The eight bytes print as a group of 2
    // and then a group of 6.
    EXPECT_STREQ(small, "0123ABCD-4567-89EF-0001-0203A4B5C6D7");
    EXPECT_EQ(LUX_GUIDToString(nullptr, small, 37), -1);
    EXPECT_EQ(LUX_GUIDToString(&fixed, nullptr, 37), -1);
    EXPECT_EQ(LUX_CreateGUID(nullptr), -1);
}

TEST(LuxSysInfo, ExePathRandomAndZero)
{
    char expected[4096];
    // `readlink` writes no terminator, so one byte is held back for it.
    const ssize_t len = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(len, 0);
    expected[len] = '\0';
    std::vector<char> buf(len + 1, 'x');
    // A buffer exactly as long as the path has no room for the zero; `len + 1` below is the
    // smallest size that succeeds.
    EXPECT_EQ(LUX_GetCurExePath(buf.data(), static_cast<int32_t>(len)), -1) << "no room for the zero";
    EXPECT_EQ(buf[0], 'x') << "nothing written";
    ASSERT_EQ(LUX_GetCurExePath(buf.data(), static_cast<int32_t>(len + 1)), 0);
    EXPECT_STREQ(buf.data(), expected);
    EXPECT_EQ(LUX_GetCurExePath(nullptr, 100), -1);
    EXPECT_EQ(LUX_GetCurExePath(buf.data(), -5), -1);

    for (int i = 0; i < 100; ++i) {
        const int v = LUX_Random();
        ASSERT_GE(v, 0);
        // Every value must fall in 0 to 32767.
        ASSERT_LE(v, 32767);
    }

    char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Clears bytes 2 to 5 only, leaving the bytes on either side unchanged.
    EXPECT_EQ(LUX_ZeroMemory(block + 2, 4), 0);
    EXPECT_EQ(std::string(block, 8), std::string("\x01\x02\0\0\0\0\x07\x08", 8));
    EXPECT_EQ(LUX_ZeroMemory(nullptr, 4), -1);
}
