// Vaultron <user> TimeRecord|NoTimeRecord: the backup program. It reads the
// user's plan, alarm rules, devices and storage settings from
// <program folder>/../User/<user>, records through the device plug-ins of
// <program folder>/SDK/SDKInfo.xml and obeys the command words on
// 127.0.0.1:9800 until it is told to quit.
#include "engine.h"
#include "pluginaccess.h"
#include "server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

volatile int g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

std::string ProgramFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

int64_t FreeMb(const std::string& path)
{
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0)
        return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize) / (1024 * 1024);
}

void Log(const std::string& line)
{
    std::fprintf(stderr, "Vaultron: %s\n", line.c_str());
}

// VAULTRON_TIME_SCALE=N (tests only): the clock runs N times as fast from
// the start, so that pack intervals of minutes pass in seconds.
std::function<time_t()> MakeClock()
{
    const char* scale = std::getenv("VAULTRON_TIME_SCALE");
    const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    if (factor <= 1 || factor > 3600)
        return [] { return std::time(nullptr); };
    const time_t origin = std::time(nullptr);
    const auto start = std::chrono::steady_clock::now();
    return [origin, start, factor] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return origin + static_cast<time_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() *
                                            factor / 1000);
    };
}

} // namespace

int main(int argc, char** argv)
{
    vaultron::Options options;
    if (!vaultron::ParseArguments(argc, argv, &options)) {
        std::fprintf(stderr, "usage: Vaultron <user> TimeRecord|NoTimeRecord\n");
        return 2;
    }
    // The name becomes a folder name.
    if (!vaultron::ValidUserName(options.user)) {
        std::fprintf(stderr, "Vaultron: the user name must be letters and digits only\n");
        return 2;
    }
    // The program belongs to the client that started it: when that one ends,
    // so does this (closing its files first), and the port is free for the
    // next start.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    const std::string program = ProgramFolder();
    vaultron::EnginePaths paths;
    paths.userFolder = program + "/../User/" + options.user;
    paths.defaultBackup = program + "/../BackRecord";
    paths.indexFile = program + "/../User/StoryageInfo.db";

    vaultron::PluginAccess access(program + "/SDK", Log);
    if (std::string why = access.ReadList(); !why.empty())
        Log("no device plug-ins: " + why);
    vaultron::EngineHooks hooks;
    hooks.clock = MakeClock();
    hooks.freeSpaceMb = FreeMb;
    hooks.log = Log;
    vaultron::Engine engine(&access, paths, hooks);
    access.SetEngine(&engine);
    engine.Reload();
    engine.SetTimedRecording(options.timeRecord);

    vaultron::ServeHooks serve;
    serve.tick = [&engine] { engine.Tick(); };
    serve.stopFlag = &g_stop;
    serve.onCommand = [&engine](vaultron::Command command, const vaultron::CommandState& state) {
        if (command == vaultron::Command::Restart)
            engine.Reload();
        engine.SetTimedRecording(state.Recording());
        if (command != vaultron::Command::None && command != vaultron::Command::Quit)
            engine.Tick();
    };
    const int rc = vaultron::Serve(options, serve);
    engine.Shutdown();
    access.SetEngine(nullptr);
    return rc;
}
