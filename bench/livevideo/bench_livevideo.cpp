// Live video through the session path against ffmpeg decoding to null.
//
// For each picture size and stream count N, a scripted camera plug-in plays
// an ffmpeg-made sample at 25 frames a second into N live sessions, each
// shown in its own pane (offscreen Qt); the tool measures this process's CPU
// time per delivered frame and its resident memory. The reference is ffmpeg
// decoding the same sample to null, CPU per frame and peak memory. Printed:
// both and their ratios. With 36 streams the resident size is sampled over
// the run to show whether memory stays flat.
#include "testsupport.h"

#include "data/datamanage.h"
#include "media/decodechannelmanager.h"
#include "media/realplaysession.h"
#include "media/sdkmanager.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

constexpr int kFac = 3;

double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long MaxRssKb(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_maxrss;
}

long RssKb()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void PutLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i) & 0xFF));
}

struct Sample {
    std::string h264, framed;
    int frames = 0;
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
    const std::string raw = halvex::test::ReadFile(s.h264);
    r = RunCommand({"ffprobe", "-v", "error", "-show_entries", "packet=size,pos,flags", "-of", "csv=p=0", s.h264});
    std::istringstream in(r.output);
    std::string line, out;
    while (std::getline(in, line)) {
        const size_t a = line.find(','), b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const size_t size = std::stoul(line.substr(0, a)), pos = std::stoul(line.substr(a + 1, b - a - 1));
        if (pos + size > raw.size())
            continue;
        if (line.find('K', b) != std::string::npos) {
            out.append("\x00\x00\x01\xFD\x02\x19", 6);
            out.push_back(char(w / 8));
            out.push_back(char(h / 8));
            PutLe32(out, 0);
        } else {
            out.append("\x00\x00\x01\xFC", 4);
        }
        PutLe32(out, uint32_t(size));
        out += raw.substr(pos, size);
        ++s.frames;
    }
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
    // bench_livevideo [seconds per run] [only this N] [only this picture height]
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    const int onlyN = argc > 2 ? std::atoi(argv[2]) : 0;
    const int onlyHeight = argc > 3 ? std::atoi(argv[3]) : 0;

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
    CSDKManager::SetWarningHandler([](const QString&, const QString&) {});
    CSDKManager::GetInstance()->LoadAll();
    CDecodeChannelManager::GetInstance()->CreateChannels(80);
    const std::string cam = sdk + "/fakes/libfake_camera.so";
    auto setStream = Hook<bool (*)(const char*)>(cam, "FakeCam_SetStreamFile");
    auto sent = Hook<long long (*)()>(cam, "FakeCam_FramesSent");
    if (!setStream || !sent) {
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

    std::printf("%-10s %3s | %12s %10s | %12s %10s | %9s %9s\n", "size", "N", "us/frame", "RSS MB", "ffmpeg us/f",
                "ffmpeg MB", "CPU ratio", "mem ratio");
    struct Size {
        int w, h;
    } sizes[] = {{640, 360}, {1920, 1080}};
    for (const Size& sz : sizes) {
        if (onlyHeight != 0 && sz.h != onlyHeight)
            continue;
        const Sample sample = MakeSample(tmp, sz.w, sz.h);
        setStream(sample.framed.c_str());

        // Reference: ffmpeg decodes the sample to null, 5 passes.
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        RunCommand({"ffmpeg", "-v", "error", "-stream_loop", "4", "-f", "h264", "-i", sample.h264, "-f", "null", "-"},
                   {}, std::chrono::minutes(5));
        const double refPerFrame = (CpuSeconds(RUSAGE_CHILDREN) - c0) / (5.0 * sample.frames);
        const double refMb = double(MaxRssKb(RUSAGE_CHILDREN)) / 1024.0;

        for (int n : {1, 4, 16, 36}) {
            if (onlyN != 0 && n != onlyN)
                continue;
            std::vector<std::unique_ptr<QWidget>> panes;
            std::vector<std::unique_ptr<CRealPlaySession>> sessions;
            const long rss0 = RssKb();
            for (int i = 0; i < n; ++i) {
                panes.push_back(std::make_unique<QWidget>());
                panes.back()->resize(324, 184); // one pane of a 6 x 6 grid on a 1080p screen
                panes.back()->show();
                sessions.push_back(std::make_unique<CRealPlaySession>(dev, i));
                sessions.back()->SetStreamType(1);
                if (!sessions.back()->Open(panes.back().get(), nullptr))
                    std::fprintf(stderr, "open %d failed\n", i);
            }
            RunEvents(1000); // warm-up: decoders and renderers settle
            const double cpu0 = CpuSeconds(RUSAGE_SELF);
            const long long f0 = sent();
            std::vector<long> rssTrace;
            for (int s = 0; s < seconds; ++s) {
                RunEvents(1000);
                rssTrace.push_back(RssKb());
            }
            const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
            const long long frames = sent() - f0;
            const double usPerFrame = frames > 0 ? cpu / double(frames) * 1e6 : 0;
            const double mb = double(rssTrace.back() - rss0) / 1024.0;
            std::printf("%4dx%-5d %3d | %12.1f %10.1f | %12.1f %10.1f | %9.2f %9.2f\n", sz.w, sz.h, n, usPerFrame, mb,
                        refPerFrame * 1e6, refMb, usPerFrame / (refPerFrame * 1e6), mb / (refMb * n));
            if (n == 36) {
                std::printf("    RSS over the run (MB):");
                for (long kb : rssTrace)
                    std::printf(" %.0f", double(kb) / 1024.0);
                std::printf("\n");
            }
            std::fflush(stdout);
            sessions.clear();
            panes.clear();
            RunEvents(200);
        }
    }
    CDecodeChannelManager::ReleaseInstance();
    CSDKManager::ReleaseInstance();
    return 0;
}
