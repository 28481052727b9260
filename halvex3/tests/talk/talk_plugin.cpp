// A device plug-in that only talks, for the talk tests: it keeps every frame
// the host sends, can refuse the talk start, and raises the talk callback
// with bytes and a handle the test chooses, from a thread of its own as a
// receive thread would.
#include "Orvo_Plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_log;
std::vector<std::string> g_frames;
int g_refuse = 0;
int g_next = 7001;
TALK_DATA_CALLBACK g_cb = nullptr;
void* g_user = nullptr;

void Log(const std::string& line)
{
    std::lock_guard lock(g_mutex);
    g_log += line + "\n";
}

} // namespace

extern "C" {

ORVO_API bool Orvo_InitSDK(int) { return true; }
ORVO_API void Orvo_UnInitSDK(void) {}

ORVO_API int Orvo_StartTalk(int login, TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK callback, void* user)
{
    char line[160];
    std::snprintf(line, sizeof line, "StartTalk %d %d %d %d %d", login, format ? format->encodeType : -1,
                  format ? format->word1 : -1, format ? format->sampleRate : -1, format ? format->word3 : -1);
    Log(line);
    std::lock_guard lock(g_mutex);
    if (g_refuse)
        return 0;
    g_cb = callback;
    g_user = user;
    return g_next++;
}

ORVO_API bool Orvo_StopTalk(int talk, int)
{
    Log("StopTalk " + std::to_string(talk));
    std::lock_guard lock(g_mutex);
    g_cb = nullptr;
    g_user = nullptr;
    return true;
}

ORVO_API int Orvo_SendTalkData(int talk, char* data, int length)
{
    std::lock_guard lock(g_mutex);
    std::string frame = std::to_string(talk) + ":";
    if (data && length > 0)
        frame.append(data, size_t(length));
    g_frames.push_back(std::move(frame));
    return length;
}

// ---- test hooks --------------------------------------------------------------

ORVO_API void TalkFake_Refuse(int refuse)
{
    std::lock_guard lock(g_mutex);
    g_refuse = refuse;
}

ORVO_API void TalkFake_Clear()
{
    std::lock_guard lock(g_mutex);
    g_log.clear();
    g_frames.clear();
}

// Copies the log (zero-terminated, cut to `size`); returns its full length.
ORVO_API int TalkFake_Log(char* out, int size)
{
    std::lock_guard lock(g_mutex);
    if (out && size > 0)
        std::snprintf(out, size_t(size), "%s", g_log.c_str());
    return int(g_log.size());
}

ORVO_API int TalkFake_FrameCount()
{
    std::lock_guard lock(g_mutex);
    return int(g_frames.size());
}

// Frame i as "<handle>:<bytes>"; returns its length, -1 past the end.
ORVO_API int TalkFake_Frame(int i, char* out, int size)
{
    std::lock_guard lock(g_mutex);
    if (i < 0 || size_t(i) >= g_frames.size())
        return -1;
    const std::string& f = g_frames[size_t(i)];
    if (out)
        std::memcpy(out, f.data(), std::min(f.size(), size_t(size > 0 ? size : 0)));
    return int(f.size());
}

// Hands the bytes to the talk callback as talk `handle`, on another thread.
ORVO_API bool TalkFake_Raise(int handle, const char* data, int length)
{
    TALK_DATA_CALLBACK cb;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        cb = g_cb;
        user = g_user;
    }
    if (!cb)
        return false;
    std::string bytes(data, size_t(length));
    std::thread([&] { cb(handle, bytes.data(), int(bytes.size()), 1, user); }).join();
    return true;
}

} // extern "C"
