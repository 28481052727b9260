// A program that ends the way the host program does: it releases a device
// library (or the plug-in over it) while a logout to a device that answers
// late still runs on a thread of the library, and calls exit() at once. An
// exit handler registered before the library was loaded runs after every
// static object of the library was destroyed; it tells the test (the file
// "exiting" in <dir>), which then lets the device answer, and waits for the
// library's threads to end, so that whatever they still do runs in a
// process whose statics are gone. A sanitizer report or a crash shows in
// the exit code and the output.
//
//   halvex_exit_child zan  <libZANSDK.so> <port> <dir>   ZAN_Logout on a thread, ZAN_Cleanup
//   halvex_exit_child orvo <plug-in.so>   <port> <dir>   Orvo_UnInitSDK with the login open
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <Orvo_Plugin.h>
#include <ZANSDK.h>

namespace {

std::string g_dir;
// The threads that are not the library's: this one, and one a sanitizer may
// keep for itself from the first thread on.
int g_ownThreads = 1;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path)
{
    if (FILE* f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}

// Waits for `pred`, polling; false after `limit`.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int ThreadCount()
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

void AtExit()
{
    Touch(g_dir + "/exiting");
    if (WaitFor([] { return ThreadCount() == g_ownThreads; }, std::chrono::seconds(30)))
        std::printf("library threads ended\n");
    else
        std::printf("library threads left: %d\n", ThreadCount() - g_ownThreads);
    std::fflush(stdout);
}

template <class Fn>
Fn Bind(void* lib, const char* name)
{
    void* symbol = dlsym(lib, name);
    if (symbol == nullptr) {
        std::printf("missing %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(symbol);
}

int RunZan(void* lib, uint16_t port)
{
    auto init = Bind<ZAN_BOOL (*)()>(lib, "ZAN_Init");
    auto cleanup = Bind<ZAN_BOOL (*)()>(lib, "ZAN_Cleanup");
    auto login = Bind<int32_t (*)(const char*, uint16_t, const char*, const char*, ZXR_LOGIN_DEVICE_INFO*)>(
        lib, "ZAN_Login");
    auto logout = Bind<ZAN_BOOL (*)(int32_t)>(lib, "ZAN_Logout");
    if (init() != 1)
        return 3;
    const int32_t user = login("127.0.0.1", port, "admin", "12345", nullptr);
    if (user < 0)
        return 4;
    std::thread([logout, user] { logout(user); }).detach();
    // The test says "go" once the device holds the logout's answer.
    if (!WaitFor([] { return Exists(g_dir + "/go"); }, std::chrono::seconds(20)))
        return 5;
    cleanup();
    return 0;
}

int RunOrvo(void* lib, uint16_t port)
{
    auto init = Bind<bool (*)(int)>(lib, "Orvo_InitSDK");
    auto uninit = Bind<void (*)()>(lib, "Orvo_UnInitSDK");
    auto login = Bind<int (*)(const char*, int, const char*, const char*, LOGIN_DEVICE_INFO*, int)>(
        lib, "Orvo_LoginDevice");
    if (!init(9))
        return 3;
    LOGIN_DEVICE_INFO info{};
    if (login("127.0.0.1", port, "admin", "12345", &info, 0) <= 0)
        return 4;
    // The logout waits for the device; uninit lets it run on.
    uninit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    g_dir = argv[4];
    std::thread([] {}).join();
    g_ownThreads = ThreadCount();
    // Before the library loads: runs after its statics were destroyed.
    std::atexit(&AtExit);
    void* lib = dlopen(argv[2], RTLD_NOW);
    if (lib == nullptr) {
        std::printf("%s\n", dlerror());
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[3]));
    const int rc = std::strcmp(argv[1], "zan") == 0 ? RunZan(lib, port) : RunOrvo(lib, port);
    std::printf("released: %d\n", rc);
    std::fflush(stdout);
    std::exit(rc);
}
