// Live video through the session path against ffmpeg decoding to null.
//
// For each picture size and stream count N, a scripted camera plug-in plays
// an ffmpeg-made sample at 25 frames a second into N live sessions, each
// shown in its own pane (offscreen Qt). Per run the tool prints:
//  - this process's CPU time per delivered frame, against ffmpeg decoding the
//    same sample to null with one thread and with its default threads
//    (us/frame, ratio1, ratioD);
//  - the part of it that is the simulated camera's own work of producing the
//    stream (src us): the CPU time of the camera plug-in's threads (named
//    "fakecam") less what the client's stream callback takes on them, which
//    the camera counts with its thread's CPU clock around each call. It
//    stands for a device's sending, which ffmpeg reading a file does not
//    have. Every other thread, and every callback, counts as the client's:
//    client = us/frame - src us, with its own ratios (cl.r1, cl.rD), and a
//    line below each run splits the client's time by thread (the GUI
//    thread, the player library's decode threads "playsdk-port", the
//    callbacks on the camera's threads, the rest) and gives, for scale,
//    what decoding alone costs when it is paced as live video is (the
//    sample's access units decoded with libavcodec on N threads, one every
//    40 ms, measured just before the run);
//  - pictures decoded, painted and dropped over all panes (the frame
//    renderer's counters), and those still waiting at the end;
//  - resident memory added per pane;
//  - the client-added latency from a packet entering the plug-in callback to
//    its picture being painted (p50, p95, max over all panes);
//  - the time from the open to the first painted picture (the slowest pane),
//    and until every session was open (they open from 8 threads at once).
// Panes are 320x180 (a 6 x 6 grid on a 1080p screen); the 1080p stream is
// also shown in one 1920x1080 pane and in four 960x540 panes. With 36
// streams the resident size is sampled over the run to show whether memory
// stays flat; --duration S makes that one long run. The load average is
// printed, since other work on the machine changes every number.
#include "framed_h264.h"
#include "testsupport.h"

#include "data/datamanage.h"
#include "media/decodechannelmanager.h"
#include "media/newplayer.h"
#include "media/realplaysession.h"
#include "base/translatedbox.h"
#include "media/sdkmanager.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

constexpr int kFac = 3;
// Threads that open the sessions of a run.
constexpr int kOpenThreads = 8;

double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of every thread of this process by kind: the GUI thread, the
// player library's decode threads, the scripted camera's threads (which run
// the client's stream callback) and the rest. Read through each thread's
// CPU clock, which counts nanoseconds where /proc's stat counts ticks.
struct ThreadCpu {
    double gui = 0, decode = 0, camera = 0, other = 0;
    double total() const { return gui + decode + camera + other; }
};

ThreadCpu ThreadTimes()
{
    ThreadCpu t;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return t;
    const pid_t self = getpid();
    while (dirent* e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0)
            continue;
        std::ifstream in("/proc/self/task/" + std::string(e->d_name) + "/comm");
        std::string name;
        std::getline(in, name);
        // The CPU clock of another thread of this process: Linux's encoding
        // of a per-thread scheduler clock.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec ts{};
        if (clock_gettime(clock, &ts) != 0)
            continue;
        const double sec = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        if (tid == self)
            t.gui += sec;
        else if (name == "playsdk-port")
            t.decode += sec;
        else if (name == "fakecam")
            t.camera += sec;
        else
            t.other += sec;
    }
    closedir(dir);
    return t;
}

long RssKb()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Sample {
    std::string h264, framed;
    int frames = 0;
    std::vector<std::string> packets; // the access units, in order
};

// testsrc at the size, 4 s, key frame every second with parameter sets;
// wrapped in the common frame format along ffprobe's packet boundaries.
Sample MakeSample(const TempDir& dir, int w, int h)
{
    Sample s;
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    s.h264 = dir.file(tag + ".h264");
    s.framed = dir.file(tag + ".frames");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + tag + ":rate=25", "-t",
                         "4", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                         "-bsf:v", "dump_extra", "-f", "h264", s.h264});
    if (r.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.output.c_str());
        std::exit(1);
    }
    const auto units = halvex::test::SplitH264(s.h264);
    for (const auto& u : units)
        s.packets.push_back(u.bytes);
    s.frames = int(units.size());
    const std::string out = halvex::test::FrameUnits(units, 0x19, w, h, 0);
    halvex::test::WriteFile(s.framed, out);
    return s;
}

template <class Fn>
Fn Hook(const std::string& path, const char* name)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Fn fn = h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
    if (h)
        dlclose(h);
    return fn;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ffmpeg decoding the sample to null: CPU microseconds per frame, as ffmpeg's
// own -benchmark reports it for the decoding run (user + system time, all its
// threads), which leaves out its start-up: loading its libraries and opening
// the input cost more than decoding a short sample. ffmpeg does not loop a
// raw H.264 input, so the sample is repeated in one file (each copy starts
// with its parameter sets and a key frame). -1 when ffmpeg reported nothing.
double FfmpegUsPerFrame(const TempDir& dir, const Sample& sample, int passes, bool oneThread)
{
    const std::string one = halvex::test::ReadFile(sample.h264);
    std::string all;
    for (int i = 0; i < passes; ++i)
        all += one;
    const std::string looped = dir.file("looped.h264");
    halvex::test::WriteFile(looped, all);
    std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-benchmark"};
    if (oneThread) {
        cmd.push_back("-threads");
        cmd.push_back("1");
    }
    for (const char* a : {"-f", "h264", "-i"})
        cmd.push_back(a);
    cmd.push_back(looped);
    for (const char* a : {"-f", "null", "-"})
        cmd.push_back(a);
    const auto r = RunCommand(cmd, {}, std::chrono::minutes(5));
    const size_t at = r.output.find("bench: utime=");
    double user = 0, sys = 0;
    if (r.exitCode != 0 || at == std::string::npos ||
        std::sscanf(r.output.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &sys) != 2)
        return -1;
    return (user + sys) / (double(passes) * sample.frames) * 1e6;
}

// Decoding alone, paced as live video is: n threads, each decoding the
// sample's access units with libavcodec one every 40 ms (one decoder thread,
// low delay, as the player library opens it) for about `seconds`. CPU
// microseconds per frame of the decoding calls only, on each thread's CPU
// clock. Decoding paced as live video is costs more per frame than ffmpeg
// decoding a file flat out, the more the longer the pause between two
// pictures (the line printed for each size shows it): this is the floor of
// any live client, which the ratios against ffmpeg include. gapMs 0
// decodes 250 access units without a pause.
double PacedDecodeUsPerFrame(const Sample& sample, int n, int seconds, int gapMs = 40)
{
    std::atomic<long long> ns{0}, frames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
            AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
            AVPacket* pkt = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            if (!ctx || !pkt || !frame)
                return;
            ctx->thread_count = 1;
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
            if (avcodec_open2(ctx, codec, nullptr) == 0) {
                // Streams start at different moments, as the cameras' do.
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * t / std::max(1, n)));
                const int count = gapMs > 0 ? seconds * 1000 / gapMs : 250;
                for (int i = 0; i < count; ++i) {
                    const std::string& au = sample.packets[size_t(i) % sample.packets.size()];
                    timespec a{}, b{};
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                    if (av_new_packet(pkt, int(au.size())) == 0) {
                        std::memcpy(pkt->data, au.data(), au.size());
                        avcodec_send_packet(ctx, pkt);
                        av_packet_unref(pkt);
                        while (avcodec_receive_frame(ctx, frame) == 0)
                            av_frame_unref(frame);
                    }
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                    ns += (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
                    ++frames;
                    if (gapMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                }
            }
            av_frame_free(&frame);
            av_packet_free(&pkt);
            avcodec_free_context(&ctx);
        });
    for (auto& th : threads)
        th.join();
    return frames > 0 ? double(ns) / 1000.0 / double(frames) : -1;
}

// Sums of the frame renderer's counters over the panes, and their latencies.
struct PaneTotals {
    long long decoded = 0, painted = 0, dropped = 0;
    int withPicture = 0;
    int64_t lastFirstPaint = 0;
    std::vector<int64_t> latencies;
};

PaneTotals Collect(const std::vector<std::unique_ptr<QWidget>>& panes)
{
    PaneTotals t;
    for (const auto& pane : panes) {
        NewPlayer::WndStatus st;
        std::vector<int64_t> lat;
        if (!NewPlayer::GetInstance()->TakeTargetStats(pane.get(), &st, &lat))
            continue;
        t.decoded += st.decoded;
        t.painted += st.painted;
        t.dropped += st.dropped;
        if (st.firstPaintUs != 0) {
            ++t.withPicture;
            t.lastFirstPaint = std::max(t.lastFirstPaint, st.firstPaintUs);
        }
        t.latencies.insert(t.latencies.end(), lat.begin(), lat.end());
    }
    return t;
}

double PercentileMs(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return double(v[i]) / 1000.0;
}

// Runs the GUI thread's event loop (drawing timers, queued slots) for a
// while; it sleeps when there is nothing to do, as the program's does.
void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // bench_livevideo [--quick] [seconds per run] [only this N] [only this picture height]
    // bench_livevideo --duration S [only this N] [only this picture height]
    // --quick: 2 s per run after a short warm-up, one ffmpeg pass per reference.
    // --duration: one long run (36 streams of 1080p into small panes unless
    // told otherwise) whose resident size is sampled every second.
    bool quick = false;
    int duration = 0;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--duration") == 0 && i + 1 < argc)
            duration = std::max(2, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    if (duration > 0)
        args.insert(args.begin(), "0");
    const int seconds = duration > 0 ? duration : !args.empty() ? std::max(2, std::atoi(args[0])) : quick ? 2 : 8;
    const int onlyN = args.size() > 1 ? std::atoi(args[1]) : duration > 0 ? 36 : 0;
    const int onlyHeight = args.size() > 2 ? std::atoi(args[2]) : duration > 0 ? 1080 : 0;
    const int warmUpMs = quick ? 500 : 1000;
    const int passes = quick ? 3 : 10; // copies of the sample in the reference input

    TempDir tmp;
    const std::string sdk = tmp.file("SDK");
    mkdir(sdk.c_str(), 0700);
    if (symlink(halvex::test::RuntimeDir().c_str(), (sdk + "/bin").c_str()) != 0 ||
        symlink(LIVEVIDEO_FAKE_DIR, (sdk + "/fakes").c_str()) != 0)
        return 1;
    halvex::test::WriteFile(sdk + "/SDKInfo.xml",
                            "<NetSDK><Total Number=\"1\"><NetSDKName path=\"fakes/libfake_camera.so\" fac=\"3\" "
                            "Dirpath=\"fakes\" Info=\"Scripted\" decode=\"0\"/></Total></NetSDK>\n"
                            "<PlaySDK><Total Number=\"1\"><PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"0\" "
                            "Dirpath=\"bin\"/></Total></PlaySDK>\n");
    CSDKManager::SetApplicationFolder(QString::fromStdString(tmp.path()));
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    CSDKManager::GetInstance()->LoadAll();
    CDecodeChannelManager::GetInstance()->CreateChannels(80);
    const std::string cam = sdk + "/fakes/libfake_camera.so";
    auto setStream = Hook<bool (*)(const char*)>(cam, "FakeCam_SetStreamFile");
    auto sent = Hook<long long (*)()>(cam, "FakeCam_FramesSent");
    auto callbackNs = Hook<long long (*)()>(cam, "FakeCam_CallbackCpuNs");
    if (!setStream || !sent || !callbackNs) {
        std::fprintf(stderr, "scripted camera not loaded\n");
        return 1;
    }

    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "Bench");
    std::snprintf(d.Adress, sizeof d.Adress, "10.9.9.9");
    d.DevFac = kFac;
    d.TotalChannel = 64;
    d.LoginHandle = 1;
    const int dev = CDataManage::GetInstance()->AddDevice(&d);

    std::printf("load average at start: %s; %d s per run%s\n", LoadAverage().c_str(), seconds,
                quick ? " (quick)" : "");
    std::printf("%-9s %-9s %2s | %8s %7s %8s | %8s %8s | %6s %6s | %6s %6s | %7s %7s %7s %5s | %7s | %6s %6s %6s | "
                "%7s %7s\n",
                "stream", "pane", "N", "us/frame", "src us", "client", "ff1 us/f", "ffD us/f", "ratio1", "ratioD",
                "cl.r1", "cl.rD", "decoded", "painted", "dropped", "wait", "MB/pane", "p50 ms", "p95 ms", "max ms",
                "1st ms", "open ms");
    struct Size {
        int w, h;
    } sizes[] = {{640, 360}, {1920, 1080}};
    struct Run {
        int n, paneW, paneH;
    };
    for (const Size& sz : sizes) {
        if (onlyHeight != 0 && sz.h != onlyHeight)
            continue;
        const Sample sample = MakeSample(tmp, sz.w, sz.h);
        setStream(sample.framed.c_str());

        const double ref1 = FfmpegUsPerFrame(tmp, sample, passes, true);
        const double refD = FfmpegUsPerFrame(tmp, sample, passes, false);
        // What the idle time between two pictures alone costs the decoder on
        // this machine: the same decoding calls, one stream, with no pause,
        // 5 ms and 40 ms (25 frames a second) between access units.
        std::printf("%dx%d: libavcodec alone, one stream, us/frame with no pause %.1f, a 5 ms pause %.1f, a 40 ms "
                    "pause %.1f; ffmpeg -threads 1 %.1f\n",
                    sz.w, sz.h, PacedDecodeUsPerFrame(sample, 1, 0, 0), PacedDecodeUsPerFrame(sample, 1, 2, 5),
                    PacedDecodeUsPerFrame(sample, 1, quick ? 2 : 4, 40), ref1);

        // A pane's drawing area is its size less 2 pixels on each side.
        std::vector<Run> runs = {{1, 324, 184}, {4, 324, 184}, {16, 324, 184}, {36, 324, 184}};
        if (sz.h == 1080 && duration == 0) {
            runs.push_back({1, 1924, 1084});
            runs.push_back({4, 964, 544});
        }
        for (const Run& run : runs) {
            const int n = run.n;
            if (onlyN != 0 && n != onlyN)
                continue;
            const double paced = PacedDecodeUsPerFrame(sample, n, std::min(seconds, 3));
            std::vector<std::unique_ptr<QWidget>> panes;
            std::vector<std::unique_ptr<CRealPlaySession>> sessions;
            const long rss0 = RssKb();
            const int64_t opened = NewPlayer::GetInstance()->Now();
            for (int i = 0; i < n; ++i) {
                panes.push_back(std::make_unique<QWidget>());
                panes.back()->resize(run.paneW, run.paneH);
                panes.back()->show();
                sessions.push_back(std::make_unique<CRealPlaySession>(dev, i));
                sessions.back()->SetStreamType(1);
            }
            // The sessions open from several threads at once, as the
            // program's module threads open them, while the GUI thread goes
            // on drawing the panes already playing.
            std::atomic<int> next{0}, done{0};
            std::vector<std::thread> openers;
            for (int t = 0; t < std::min(n, kOpenThreads); ++t)
                openers.emplace_back([&] {
                    for (int i = next++; i < n; i = next++) {
                        if (!sessions[size_t(i)]->Open(panes[size_t(i)].get(), nullptr))
                            std::fprintf(stderr, "open %d failed\n", i);
                        ++done;
                    }
                });
            for (int i = 0; i < 6000 && done < n; ++i)
                RunEvents(5);
            for (auto& t : openers)
                t.join();
            const double openMs = double(NewPlayer::GetInstance()->Now() - opened) / 1000.0;
            RunEvents(warmUpMs); // decoders and renderers settle
            // Progress on stderr, so that a profiler can be attached for the
            // measured window only.
            std::fprintf(stderr, "measuring %dx%d in %dx%d N=%d for %d s\n", sz.w, sz.h, run.paneW - 4,
                         run.paneH - 4, n, seconds);
            std::fflush(stderr);
            const PaneTotals before = Collect(panes);
            const double cpu0 = CpuSeconds(RUSAGE_SELF);
            const ThreadCpu threads0 = ThreadTimes();
            const long long cb0 = callbackNs();
            const long long f0 = sent();
            std::vector<long> rssTrace;
            for (int s = 0; s < seconds; ++s) {
                RunEvents(1000);
                rssTrace.push_back(RssKb());
            }
            const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
            const long long frames = sent() - f0;
            const double callbacks = double(callbackNs() - cb0) / 1e9;
            const ThreadCpu threads1 = ThreadTimes();
            const PaneTotals after = Collect(panes);
            const double usPerFrame = frames > 0 ? cpu / double(frames) * 1e6 : 0;
            const double mbPerPane = double(rssTrace.back() - rss0) / 1024.0 / n;
            const long long decoded = after.decoded - before.decoded;
            const long long painted = after.painted - before.painted;
            const long long dropped = after.dropped - before.dropped;
            // The slowest pane's first picture; -1 when a pane showed none.
            const double firstMs =
                after.withPicture == n ? double(after.lastFirstPaint - opened) / 1000.0 : -1.0;
            char pane[32];
            std::snprintf(pane, sizeof pane, "%dx%d", run.paneW - 4, run.paneH - 4);
            char stream[32];
            std::snprintf(stream, sizeof stream, "%dx%d", sz.w, sz.h);
            // The camera's own work: its threads' time outside the client's
            // callback. Everything else this process spent is the client's.
            const double source = std::max(0.0, threads1.camera - threads0.camera - callbacks);
            const double usSource = frames > 0 ? source / double(frames) * 1e6 : 0;
            const double usClient = usPerFrame - usSource;
            std::printf("%-9s %-9s %2d | %8.1f %7.1f %8.1f | %8.1f %8.1f | %6.2f %6.2f | %6.2f %6.2f | %7lld %7lld "
                        "%7lld %5lld | %7.1f | %6.1f %6.1f %6.1f | %7.0f %7.0f\n",
                        stream, pane, n, usPerFrame, usSource, usClient, ref1, refD, usPerFrame / ref1,
                        usPerFrame / refD, usClient / ref1, usClient / refD, decoded, painted, dropped,
                        decoded - painted - dropped, mbPerPane, PercentileMs(after.latencies, 0.5),
                        PercentileMs(after.latencies, 0.95), PercentileMs(after.latencies, 1.0), firstMs, openMs);
            if (frames > 0) {
                const double k = 1e6 / double(frames);
                std::printf("    client us/frame by thread: GUI %.1f, decode threads %.1f, camera callbacks %.1f, "
                            "other %.1f; paced decoding alone %.1f (client / paced %.2f)\n",
                            (threads1.gui - threads0.gui) * k, (threads1.decode - threads0.decode) * k, callbacks * k,
                            (threads1.other - threads0.other) * k, paced, paced > 0 ? usClient / paced : -1.0);
            }
            if (n == 36 || duration > 0) {
                // At most about twenty samples, evenly spread, and the spread
                // of all of them.
                const size_t step = std::max<size_t>(1, rssTrace.size() / 20);
                std::printf("    RSS over the run (MB, every %zu s):", step);
                for (size_t i = 0; i < rssTrace.size(); i += step)
                    std::printf(" %.0f", double(rssTrace[i]) / 1024.0);
                const auto [lo, hi] = std::minmax_element(rssTrace.begin(), rssTrace.end());
                std::printf("; min %.1f max %.1f, last - first %+.1f\n", double(*lo) / 1024.0, double(*hi) / 1024.0,
                            double(rssTrace.back() - rssTrace.front()) / 1024.0);
            }
            std::fflush(stdout);
            sessions.clear();
            panes.clear();
            RunEvents(200);
        }
    }
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    CDecodeChannelManager::ReleaseInstance();
    CSDKManager::ReleaseInstance();
    return 0;
}
