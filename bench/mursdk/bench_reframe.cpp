// Frames/s and MB/s of a 1080p Matroska stream (H.264 + A-law) through the
// Tovrin reader and the MURSDK re-framer on one thread, and the CPU time of
// `ffmpeg -f matroska -i - -c copy -f null -` on the same bytes, in the same
// run.
//
// usage: bench_mursdk_reframe [--seconds N] [--size WxH] [--bitrate B]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "StreamReframer.h"

namespace {

// Counts the callback buffers, over all rounds together, whose first three bytes are 00 00 01;
// main divides it by the number of rounds to get frames per pass.
uint64_t g_frames = 0;
uint64_t g_bytes = 0;

// The re-framer's output callback: every delivered length goes into g_bytes, and a buffer counts
// as a frame only when it has at least 8 bytes and starts 00 00 01, so a buffer starting 00 00 00
// 01 fails on buffer[2] and is not counted.
void OnData(int, int, char* buffer, int length, void*)
{
    g_bytes += uint64_t(length);
    if (length >= 8 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 1)
        ++g_frames;
}

// Seconds and microseconds of user and system time are summed separately, so 1 s 600000 us user
// plus 0 s 500000 us system gives 2.1 s.
double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs argv with `input` on stdin (from a file) and returns its CPU seconds.
double RunTimed(const std::vector<std::string>& args, const std::string& input)
{
    // The child points stdin at the file, so ffmpeg's "-i -" reads the sample, then execs through
    // PATH; _exit(127) ends a child whose exec failed without running the parent's exit handlers.
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* in = std::freopen(input.c_str(), "rb", stdin);
        (void)in;
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns only the child's resource usage, so ffmpeg's start-up counts along with its
    // copying; a signal or a non-zero exit gives -1.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return CpuSeconds(usage);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    std::string size = "1920x1080";
    std::string bitrate = "4M";
    // Options are read as pairs, so a last option with no value is ignored and an unknown option
    // also skips the word after it.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size"))
            size = argv[i + 1];
        else if (!std::strcmp(argv[i], "--bitrate"))
            bitrate = argv[i + 1];
    }
    // mkdtemp fills in the XXXXXX of dir in place, so dir then names the directory it created.
    char dir[] = "/tmp/bench_mursdk_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string sample = std::string(dir) + "/sample.mkv";
    // The sample is `seconds` of test pattern with noise on every frame (allf=t), a key frame
    // every 25 frames and no B frames, plus an 8 kHz sine coded as A-law.
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25 -f lavfi -i sine=sample_rate=8000 -t " + std::to_string(seconds) +
        " -vf noise=alls=20:allf=t -c:v libx264 -preset ultrafast -b:v " + bitrate +
        " -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_alaw -f matroska " + sample;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the sample\n");
        return 1;
    }
    std::ifstream in(sample, std::ios::binary);
    // The whole file is read before timing starts, so disk reads stay out of the measured loop.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const TovrinEntries tovrin{&Tovrin_Create, &Tovrin_Destroy, &Tovrin_Feed, &Tovrin_NextFrame};
    const int rounds = 5;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    // Each round builds a new re-framer and feeds it in 64 KiB pieces, the last one shorter:
    // 150000 bytes go in as 65536, 65536 and 18928.
    for (int r = 0; r < rounds; ++r) {
        CStreamReframer reframer(tovrin);
        reframer.Init(&OnData, nullptr, nullptr);
        for (size_t off = 0; off < bytes.size(); off += 65536)
            reframer.Input(1, 2, bytes.data() + off, int(std::min<size_t>(65536, bytes.size() - off)));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    const double ours = (CpuSeconds(after) - CpuSeconds(before)) / rounds;

    double theirs = 0;
    // Each ffmpeg run's CPU time is divided by rounds before it is added, so theirs is the mean
    // per pass.
    for (int r = 0; r < rounds; ++r)
        theirs += RunTimed({"ffmpeg", "-loglevel", "error", "-threads", "1", "-f", "matroska", "-i", "-", "-c",
                            "copy", "-f", "null", "-"}, sample) / rounds;

    const double mb = double(bytes.size()) / 1e6;
    const double frames = double(g_frames) / rounds; // headers start with 00 00 01, H.264 payload with 00 00 00 01
    std::printf("sample: %s, %d s, %.1f MB, %.0f frames\n", size.c_str(), seconds, mb, frames);
    std::printf("Tovrin + re-framer: %.4f s CPU per pass (%.0f frames/s, %.1f MB/s; wall %.4f s)\n", ours,
                frames / ours, mb / ours, wall / rounds);
    std::printf("ffmpeg -c copy -f null: %.4f s CPU per pass (%.1f MB/s)\n", theirs, mb / theirs);
    std::printf("ratio ffmpeg / ours: %.2f\n", theirs / ours);
    std::remove(sample.c_str());
    rmdir(dir);
    return 0;
}
