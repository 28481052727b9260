// Measures the CPU share of one live H.264 stream (1080p, 25 fps by default)
// received by the plug-in through ZANSDK's RTSP link and turned into frames
// of the common format: the client process's user + system time over a fixed
// wall-clock span. The simulated device runs in a forked child so that its
// packetising is not counted.
//
// usage: bench_zinsdk_stream [--seconds N] [--size WxH] [--rate FPS] [--bitrate B]
//
// The sample is a test pattern with noise, so that the encoder reaches a
// camera-like bit rate (default 4 Mbit/s).
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <Orvo_Plugin.h>

#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"

namespace {

std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_keyFrames{0};
std::atomic<uint64_t> g_frames{0};

// Every delivered length adds to the byte count; a buffer of at least 8 bytes starting 00 00 01 is
// a frame header whose fourth byte gives the kind: key frames count in both frame counters, video
// frames in one, other kinds only in bytes.
void OnData(int, int, char* buffer, int length, void*)
{
    g_bytes += static_cast<uint64_t>(length);
    // A frame header starts a buffer: count frames by their start codes.
    if (length >= 8 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 1) {
        const auto kind = static_cast<uint8_t>(buffer[3]);
        if (kind == ORVO_FRAME_KEY) {
            ++g_keyFrames;
            ++g_frames;
        } else if (kind == ORVO_FRAME_VIDEO) {
            ++g_frames;
        }
    }
}

// User plus system time of every thread of this process; the forked device is another process, so
// its work is left out.
double CpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// readlink does not terminate its result, so the returned count places the NUL, with one byte kept
// for it; on failure the current directory is used.
std::string ExeDir()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// The device side: serves `sample` until the parent closes `quit`.
[[noreturn]] void RunDevice(const std::string& sample, int reply, int quit)
{
    // The RTSP server starts first because the preview service is configured with its port; the
    // reply carries both ports, or zeros when a start failed, so the parent checks ports[0].
    devsim::RtspConfig rtspConfig;
    rtspConfig.mainSample = sample;
    rtspConfig.subSample = sample;
    devsim::RtspServer rtsp(rtspConfig);
    devsim::Device device;
    std::string error;
    uint16_t ports[2] = {0, 0};
    if (rtsp.Start(&error)) {
        devsim::PreviewConfig config;
        config.rtspPort = rtsp.Port();
        devsim::PreviewService service(device, config);
        if (device.Start(&error)) {
            ports[0] = device.Port();
            ports[1] = rtsp.Port();
        } else {
            std::fprintf(stderr, "device: %s\n", error.c_str());
        }
        (void)!write(reply, ports, sizeof ports);
        char c;
        // Blocks until end of file, which comes once the parent closes its write end or exits;
        // _exit then skips the atexit handlers and static destructors inherited through fork.
        while (read(quit, &c, 1) > 0) {
        }
        device.Stop();
        rtsp.Stop();
        _exit(0);
    }
    std::fprintf(stderr, "rtsp: %s\n", error.c_str());
    (void)!write(reply, ports, sizeof ports);
    _exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    std::string size = "1920x1080";
    int rate = 25;
    std::string bitrate = "4M";
    // Options come as flag-value pairs; an unknown flag is skipped with its value, and a trailing
    // flag without one is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--size") == 0)
            size = argv[i + 1];
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--bitrate") == 0)
            bitrate = argv[i + 1];
    }
    // atoi gives 0 for text that is no number, so such values fail here too; size and bitrate are
    // checked only by ffmpeg.
    if (seconds <= 0 || rate <= 0 || rate > 60) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--size WxH] [--rate FPS] [--bitrate B]\n", argv[0]);
        return 2;
    }

    char dirTemplate[] = "/tmp/bench_zinsdk.XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr)
        return 1;
    const std::string sample = std::string(dir) + "/sample.h264";
    // Eight seconds of noisy pattern: -g equal to the rate with -sc_threshold 0 gives one key
    // frame per second and none extra at scene cuts, -bf 0 leaves out B-frames, and maxrate and
    // bufsize hold the encoder near the bit rate.
    const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                               ":rate=" + std::to_string(rate) +
                               " -vf noise=alls=20:allf=t -t 8 -c:v libx264 -b:v " + bitrate +
                               " -maxrate " + bitrate + " -bufsize " + bitrate + " -preset veryfast -sc_threshold 0 -g " + std::to_string(rate) +
                               " -bf 0 -pix_fmt yuv420p -f h264 " + sample;
    if (std::system(encode.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the sample\n");
        return 1;
    }

    // The reply pipe brings the two ports from the child; nothing is sent on the quit pipe, whose
    // closing is the stop signal. Each side closes the ends it does not use, since the child sees
    // end of file only once every write end, its own copy included, is shut.
    int replyPipe[2];
    int quitPipe[2];
    if (pipe(replyPipe) != 0 || pipe(quitPipe) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(replyPipe[0]);
        close(quitPipe[1]);
        RunDevice(sample, replyPipe[1], quitPipe[0]);
    }
    close(replyPipe[1]);
    close(quitPipe[0]);
    uint16_t ports[2] = {0, 0};
    // A short read or zero device port means the child failed; returning ends this process, which
    // closes the quit pipe and lets a waiting child exit.
    if (read(replyPipe[0], ports, sizeof ports) != sizeof ports || ports[0] == 0) {
        std::fprintf(stderr, "the simulated device did not start\n");
        return 1;
    }

    const std::string plugin = ExeDir() + "/libZINSDK.so";
    void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<PFN_Orvo_InitSDK>(dlsym(lib, "Orvo_InitSDK"));
    auto uninit = reinterpret_cast<PFN_Orvo_UnInitSDK>(dlsym(lib, "Orvo_UnInitSDK"));
    auto login = reinterpret_cast<PFN_Orvo_LoginDevice>(dlsym(lib, "Orvo_LoginDevice"));
    auto start = reinterpret_cast<PFN_Orvo_StartRealPlay>(dlsym(lib, "Orvo_StartRealPlay"));
    auto stop = reinterpret_cast<PFN_Orvo_StopRealPlay>(dlsym(lib, "Orvo_StopRealPlay"));
    if (!init || !uninit || !login || !start || !stop || !init(9))
        return 1;
    LOGIN_DEVICE_INFO info{};
    const int user = login("127.0.0.1", ports[0], "admin", "12345", &info, 0);
    const int real = user > 0 ? start(user, 1, 0, 0, &OnData, nullptr) : 0;
    if (real == 0) {
        std::fprintf(stderr, "login or start failed\n");
        return 1;
    }

    // The first two seconds, with connection setup and the first frames, are left out; counters
    // and CPU time are read before and after the span and only differences reported.
    std::this_thread::sleep_for(std::chrono::seconds(2)); // warm-up
    const uint64_t bytes0 = g_bytes, frames0 = g_frames, keys0 = g_keyFrames;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = CpuSeconds();
    // Measured rather than taken from seconds, since sleeping may overrun; every rate divides by
    // it.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t bytes = g_bytes - bytes0, frames = g_frames - frames0, keys = g_keyFrames - keys0;

    // The stream and SDK shut down before the device is told to quit; waitpid reaps the child
    // before the sample and directory go.
    stop(real, 0, 0);
    uninit();
    close(quitPipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove(sample.c_str());
    rmdir(dir);

    std::printf("stream %s @ %d fps over RTSP through ZANSDK + ZINSDK, %.1f s\n", size.c_str(), rate, wall);
    std::printf("frames/s        %.2f (key frames %llu)\n", static_cast<double>(frames) / wall,
                static_cast<unsigned long long>(keys));
    std::printf("payload MB/s    %.3f\n", static_cast<double>(bytes) / wall / 1e6);
    // Share of one core: 0.5 s of CPU over 10 s of wall time is 5 %; several busy threads can push
    // it past 100.
    std::printf("client CPU      %.2f %% of one core (user+system %.3f s)\n", 100.0 * (cpu1 - cpu0) / wall,
                cpu1 - cpu0);
    return frames > 0 ? 0 : 1;
}
