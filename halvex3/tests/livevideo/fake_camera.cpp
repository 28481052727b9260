// A scripted device plug-in for the live-session tests: Orvo_StartRealPlay
// plays a file of the common frame format into the stream callback from a
// thread of its own, frame by frame at 25 frames a second, looping, until
// Orvo_StopRealPlay, which joins the thread (no callback after it returns).
// Its threads are named "fakecam"; the CPU time its callbacks take is
// counted, so that a benchmark can tell the host's work on these threads
// from the camera's own.
#include "Orvo_Plugin.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Stream {
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
};

std::mutex g_mu;
// Shared by every stream started from it: a start copies nothing.
std::shared_ptr<const std::vector<std::string>> g_frames;
std::map<int, std::unique_ptr<Stream>> g_streams;
int g_nextHandle = 1;
std::atomic<int> g_starts{0};
std::atomic<int> g_stops{0};
std::atomic<bool> g_failStart{false};
std::atomic<long long> g_sent{0};
std::atomic<long long> g_callbackNs{0};

long long ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Splits a frame-format file into whole frames (header and payload).
std::vector<std::string> SplitFrames(const std::string& data)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos + 8 <= data.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + pos);
        size_t header = p[3] == 0xFD ? 16 : 8;
        if (pos + header > data.size())
            break;
        size_t len = p[3] == 0xFD ? Le32(p + 12) : p[3] == 0xFC ? Le32(p + 4) : size_t(p[6] | p[7] << 8);
        if (pos + header + len > data.size())
            break;
        out.push_back(data.substr(pos, header + len));
        pos += header + len;
    }
    return out;
}

} // namespace

extern "C" {

ORVO_API bool Orvo_InitSDK(int) { return true; }
ORVO_API void Orvo_UnInitSDK(void) {}

ORVO_API int Orvo_StartRealPlay(int login, int, int, intptr_t, REAL_DATA_CALLBACK callback, void* user)
{
    ++g_starts;
    if (g_failStart || login == 0 || !callback)
        return 0;
    std::shared_ptr<const std::vector<std::string>> frames;
    int handle;
    {
        std::lock_guard lk(g_mu);
        if (!g_frames || g_frames->empty())
            return 0;
        frames = g_frames;
        handle = g_nextHandle++;
    }
    // Started outside the lock, so that streams opened at once start at
    // once; a stop can only name the handle once it is returned below.
    auto s = std::make_unique<Stream>();
    Stream* raw = s.get();
    raw->thread = std::thread([raw, frames, callback, user, handle] {
        pthread_setname_np(pthread_self(), "fakecam");
        std::string f; // the receive buffer: reused, as a device's would be
        for (size_t i = 0;; ++i) {
            f.assign((*frames)[i % frames->size()]);
            // The host's own work on this thread is what its callback takes;
            // the rest (reading the sample, pacing) is the camera's.
            const long long before = ThreadCpuNs();
            callback(handle, ORVO_DATA_TYPE_FRAME, f.data(), int(f.size()), user);
            g_callbackNs += ThreadCpuNs() - before;
            ++g_sent;
            std::unique_lock wl(raw->mu);
            if (raw->cv.wait_for(wl, std::chrono::milliseconds(40), [raw] { return raw->stop; }))
                return;
        }
    });
    std::lock_guard lk(g_mu);
    g_streams[handle] = std::move(s);
    return handle;
}

ORVO_API bool Orvo_StopRealPlay(int real, int, int)
{
    ++g_stops;
    std::unique_ptr<Stream> s;
    {
        std::lock_guard lk(g_mu);
        auto it = g_streams.find(real);
        if (it == g_streams.end())
            return false;
        s = std::move(it->second);
        g_streams.erase(it);
    }
    {
        std::lock_guard wl(s->mu);
        s->stop = true;
    }
    s->cv.notify_all();
    s->thread.join();
    return true;
}

// A playback by time that is accepted and delivers nothing: enough for the
// host to open the playback window's decode channel and hand it its settings.
ORVO_API int Orvo_PlaybackByTime(int login, int, int64_t, int64_t, PLAY_POS_CALLBACK, REAL_DATA_CALLBACK, void*)
{
    if (login == 0)
        return 0;
    std::lock_guard lk(g_mu);
    return g_nextHandle++;
}
ORVO_API bool Orvo_StopPlayback(int, int, int) { return true; }

// ---- test hooks ----

// The stream every later start plays; false when the file holds no frame.
ORVO_API bool FakeCam_SetStreamFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto frames = std::make_shared<const std::vector<std::string>>(SplitFrames(data));
    std::lock_guard lk(g_mu);
    g_frames = frames;
    return !g_frames->empty();
}
ORVO_API void FakeCam_FailStart(bool fail) { g_failStart = fail; }
ORVO_API long long FakeCam_FramesSent(void) { return g_sent; }
// CPU time (ns, all streams) the stream callbacks took on the camera's threads.
ORVO_API long long FakeCam_CallbackCpuNs(void) { return g_callbackNs; }
ORVO_API int FakeCam_Starts(void) { return g_starts; }
ORVO_API int FakeCam_Stops(void) { return g_stops; }
ORVO_API int FakeCam_Running(void)
{
    std::lock_guard lk(g_mu);
    return int(g_streams.size());
}

} // extern "C"
