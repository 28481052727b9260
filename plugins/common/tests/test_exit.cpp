// A program that exits right after releasing a plug-in: the closing logouts
// still waiting for a device that froze run on beyond the plug-in's uninit,
// end its manager and give the device library back while the process
// exits. Whatever they reach then must still be there. Each case runs in a
// child process that uninitialises with such logouts running and calls
// exit() at once; the child's last exit step lets the device go and waits
// for those threads to end, so they run into whatever the exit already tore
// down. The child must exit with 0 (under the sanitizers: with no report).
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "closing_logouts.h"
#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"
#include "orvo_test_plugin.h"

namespace {

using namespace std::chrono_literals;

// Exit codes of a child that could not set the case up, or whose threads
// outliving the uninit never ended.
enum ChildFailure { kNoDevice = 10, kNoPlugin, kNoInit, kNoLogin, kThreadsLeft };

// One login more than the closing logouts run at once: one of them is still
// waiting its turn when the process exits.
constexpr int kLogins = int(ClosingLogouts::kThreads) + 1;

// How the child lets its device go at the end of its exit; never destroyed,
// as the exit runs it.
std::function<void()>* g_releaseDevice = nullptr;
// The child's threads that are not the plug-in's: its own, and one a
// sanitizer may keep for itself from the first thread on.
int g_ownThreads = 1;

int ThreadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Registered first, so it runs after every other step of the exit.
void LastExitStep()
{
    (*g_releaseDevice)();
    if (!halvex::test::WaitUntil([] { return ThreadCount() == g_ownThreads; }, 30s))
        _exit(kThreadsLeft);
}

struct Family {
    const char* plugin;
    int fac;
    // Starts the family's device in the child; returns its port, 0 when it
    // did not start, and sets how it freezes and how it goes.
    std::function<uint16_t(std::function<void()>* freeze, std::function<void()>* release)> start;
};

[[noreturn]] void Child(const Family& family)
{
    std::thread([] {}).join();
    g_ownThreads = ThreadCount();
    std::atexit(&LastExitStep);
    std::function<void()> freeze;
    g_releaseDevice = new std::function<void()>;
    const uint16_t port = family.start(&freeze, g_releaseDevice);
    if (port == 0)
        _exit(kNoDevice);
    auto* plugin = new orvotest::Plugin;
    std::string error;
    if (!plugin->Load(family.plugin, &error))
        _exit(kNoPlugin);
    if (!plugin->Orvo_InitSDK(family.fac))
        _exit(kNoInit);
    for (int i = 0; i < kLogins; ++i) {
        LOGIN_DEVICE_INFO info{};
        if (plugin->Orvo_LoginDevice("127.0.0.1", port, "admin", "12345", &info, 0) <= 0)
            _exit(kNoLogin);
    }
    freeze();
    plugin->Orvo_UnInitSDK();
    std::exit(0);
}

// Runs the family's child; its wait status, or -1 when it did not end
// within the bound (it is killed then).
int RunChild(const Family& family)
{
    const pid_t pid = fork();
    if (pid == 0)
        Child(family);
    if (pid < 0)
        return -1;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return status;
}

std::string Describe(int status)
{
    if (status == -1)
        return "the child hung";
    if (WIFSIGNALED(status))
        return "the child died of signal " + std::to_string(WTERMSIG(status));
    return "the child exited with " + std::to_string(WEXITSTATUS(status));
}

void ExpectCleanExit(const Family& family)
{
    const int status = RunChild(family);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
}

} // namespace

TEST(PluginExit, KelsdkExitsCleanlyWithClosingLogoutsRunning)
{
    ExpectCleanExit({"libKELSDK.so", 0, [](std::function<void()>* freeze, std::function<void()>* release) {
                         auto* device = new devsim::quor::Device;
                         if (!device->Start())
                             return uint16_t(0);
                         *freeze = [device] { device->SetStall(true); };
                         *release = [device] { device->Stop(); };
                         return device->Port();
                     }});
}

TEST(PluginExit, MursdkExitsCleanlyWithClosingLogoutsRunning)
{
    ExpectCleanExit({"libMURSDK.so", 3, [](std::function<void()>* freeze, std::function<void()>* release) {
                         auto* device = new devsim::pallnet::Device(devsim::pallnet::Config{});
                         if (!device->Start(nullptr))
                             return uint16_t(0);
                         *freeze = [device] { device->Stall(true); };
                         *release = [device] { device->Stop(); };
                         return device->Port();
                     }});
}
