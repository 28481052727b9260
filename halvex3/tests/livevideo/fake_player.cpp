// A scripted player library for the decode-channel tests: it records the
// calls it gets, accepts streams without decoding them and lets a test fire
// the decode-password callback the way a real player does on its own thread.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using PasswordCb = void (*)(int, int, void*);

std::mutex g_mu;
std::string g_calls;
std::map<int, std::pair<PasswordCb, void*>> g_password;
bool g_failSound = false;

void Log(const char* name, int port)
{
    std::lock_guard lk(g_mu);
    g_calls += name;
    g_calls += '(' + std::to_string(port) + ");";
}

} // namespace

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API bool PlayApi_OpenStreamEx(int port, int, int, void*, int, void*)
{
    Log("OpenStreamEx", port);
    return true;
}
FAKE_API bool PlayApi_OpenStream(int port, unsigned char*, int, int)
{
    Log("OpenStream", port);
    return true;
}
FAKE_API bool PlayApi_SetStreamOpenMode(int port, int)
{
    Log("SetStreamOpenMode", port);
    return true;
}
FAKE_API bool PlayApi_SetDisplayBuf(int port, int)
{
    Log("SetDisplayBuf", port);
    return true;
}
FAKE_API bool PlayApi_StartPlay(int port, void*)
{
    Log("StartPlay", port);
    return true;
}
FAKE_API bool PlayApi_PlaySound(int port)
{
    Log("PlaySound", port);
    std::lock_guard lk(g_mu);
    return !g_failSound;
}
FAKE_API bool PlayApi_StopPlay(int port)
{
    Log("StopPlay", port);
    return true;
}
FAKE_API bool PlayApi_CloseStream(int port)
{
    Log("CloseStream", port);
    return true;
}
FAKE_API bool PlayApi_StopSound()
{
    Log("StopSound", -1);
    return true;
}
FAKE_API bool PlayApi_OpenFileEx(int port, const char*, void*, void*, void*)
{
    Log("OpenFileEx", port);
    return true;
}
// Type 10: "SetParam10=<show mode>"; type 11: "SetParam11=<password>,<region-of-interest byte after the text>".
FAKE_API bool PlayApi_SetParam(int port, int type, void* block)
{
    const auto* b = static_cast<const unsigned char*>(block);
    std::string entry = "SetParam" + std::to_string(type) + "=";
    if (type == 10) {
        int mode;
        std::memcpy(&mode, b, sizeof mode);
        entry += std::to_string(mode);
    } else if (type == 11) {
        entry += std::string(reinterpret_cast<const char*>(b + 8), strnlen(reinterpret_cast<const char*>(b + 8), 256));
        entry += "," + std::to_string(int(b[8 + 256]));
    }
    std::lock_guard lk(g_mu);
    g_calls += entry + "@" + std::to_string(port) + ";";
    return true;
}
FAKE_API bool PlayApi_CloseFile(int port)
{
    Log("CloseFile", port);
    return true;
}
FAKE_API bool PlayApi_SetNeedDecodePasswordCallbackFun(int port, PasswordCb cb, void* user)
{
    Log("SetNeedDecodePasswordCallbackFun", port);
    std::lock_guard lk(g_mu);
    g_password[port] = {cb, user};
    return true;
}

// ---- test hooks ----

FAKE_API void FakePlay_Reset(bool failSound)
{
    std::lock_guard lk(g_mu);
    g_calls.clear();
    g_failSound = failSound;
}

// Copies the call log into buf (zero-terminated, cut to len).
FAKE_API void FakePlay_Calls(char* buf, int len)
{
    std::lock_guard lk(g_mu);
    std::snprintf(buf, size_t(len), "%s", g_calls.c_str());
}

// Fires the decode-password callback registered for the port on a thread of
// its own, as a decode thread would; false when none is registered.
FAKE_API bool FakePlay_FirePassword(int port, int code)
{
    std::pair<PasswordCb, void*> reg{nullptr, nullptr};
    {
        std::lock_guard lk(g_mu);
        auto it = g_password.find(port);
        if (it != g_password.end())
            reg = it->second;
    }
    if (!reg.first)
        return false;
    std::thread([&] { reg.first(port, code, reg.second); }).join();
    return true;
}
