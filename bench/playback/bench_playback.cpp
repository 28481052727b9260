// Four playback panes in step against ffmpeg decoding the same recordings.
//
// A devsim process of its own serves the Quorlib-family device (its CPU
// time is not this process's). This process runs what the program runs for
// a four-channel playback: the plug-in host with libKELSDK.so and the
// player library, the router with the login and playback modules, the
// playback controller's PlayByTimeList over four panes (offscreen Qt), one
// recording per channel (the normal recording, 10 s of 352x288 H.264 at 25
// frames a second with A-law sound), played by time from start to end at
// the device's own pace.
//
// Per run it prints the wall time until the four playbacks ended, this
// process's CPU time over that span, and the pictures the frame renderer
// drew in the four panes (1000 in all when none was dropped). The reference
// is `ffmpeg -i <recording> -f null -` over the same four files (video
// only), with one thread and with its default threads, measured as the
// children's CPU time in the same run. The load average is printed, since
// other work on the machine changes every number.
#include "testsupport.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "devsim/quorlib_device.h"
#include "logic/busmsg.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/playbackbus.h"
#include "logic/playbackhandle.h"
#include "logic/playbackmdl.h"
#include "logic/runtimeregistry.h"
#include "logic/workertimer.h"
#include "media/decodechannelmanager.h"
#include "media/newplayer.h"
#include "base/translatedbox.h"
#include "media/sdkmanager.h"

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

constexpr int kKey = 0;
constexpr int kPanes = 4;

double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// What the router hands to the GUI.
struct Inbox {
    static Inbox& Get()
    {
        static Inbox box;
        return box;
    }
    static int Callback(const CMD_MSG* msg, void*)
    {
        std::lock_guard lock(Get().mu);
        Get().msgs.push_back(*msg);
        return 0;
    }
    bool Reply(int code, int seq, int* result)
    {
        std::lock_guard lock(mu);
        for (const CMD_MSG& m : msgs)
            if (m.nCmdCode == code && m.nMsgKind == MSG_REPLY && m.nSeqNo == seq)
                return *result = m.nResult, true;
        return false;
    }
    // Play ids that reported their end or a failure: (ended at 1000, failed).
    void Ends(const std::vector<int32_t>& ids, int* ended, int* failed)
    {
        std::lock_guard lock(mu);
        *ended = *failed = 0;
        for (int32_t id : ids) {
            bool end = false, fail = false;
            for (const CMD_MSG& m : msgs) {
                if (m.nCmdCode != NTF_PLAYBACK_PROGRESS || m.nMsgKind != MSG_NOTIFY ||
                    m.nPayload[pbbus::kNtfPlayId] != id)
                    continue;
                const int event = m.nPayload[pbbus::kNtfEvent];
                end = end || (event == pbbus::EVENT_PROGRESS && m.nPayload[pbbus::kNtfValue] == 1000);
                fail = fail || event == pbbus::EVENT_FAILED;
            }
            *ended += end && !fail;
            *failed += fail;
        }
    }
    std::mutex mu;
    std::vector<CMD_MSG> msgs;
};

bool Wait(const std::function<bool()>& pred, std::chrono::seconds timeout)
{
    return halvex::test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        timeout);
}

pid_t StartDevsim(uint16_t port)
{
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {DEVSIM_PROGRAM, "--quorlib-port", portText, "--quorlib-pace", "1"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

struct Reference {
    double oneThread = 0, defaultThreads = 0;
};

// ffmpeg decoding the four recordings to null, as the children's CPU time.
Reference FfmpegReference(const std::vector<std::string>& files)
{
    Reference ref;
    for (bool single : {true, false}) {
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        for (const std::string& f : files) {
            std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-nostdin"};
            if (single)
                cmd.insert(cmd.end(), {"-threads", "1"});
            cmd.insert(cmd.end(), {"-f", "h264", "-i", f, "-f", "null", "-"});
            const auto r = RunCommand(cmd);
            if (r.exitCode != 0) {
                std::fprintf(stderr, "ffmpeg failed on %s: %s\n", f.c_str(), r.output.c_str());
                std::exit(1);
            }
        }
        (single ? ref.oneThread : ref.defaultThreads) = CpuSeconds(RUSAGE_CHILDREN) - before;
    }
    return ref;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QApplication app(argc, argv);
    if (!halvex::test::HasProgram("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is missing\n");
        return 1;
    }

    // The recordings the device serves: the normal one of channels 0-3.
    devsim::quor::Device catalogue;
    std::vector<devsim::quor::Recording> chosen;
    for (const auto& r : catalogue.Recordings())
        if (r.kind == 0 && r.channel < kPanes && !r.file.empty())
            chosen.push_back(r);
    if (chosen.size() != size_t(kPanes)) {
        std::fprintf(stderr, "the device's recordings are missing (build devsim's media)\n");
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& r : chosen)
        files.push_back(r.file + ".h264");
    // Measured before the device process starts, so that its CPU time
    // never joins the children's.
    const Reference ref = FfmpegReference(files);

    // The program folder: SDKInfo.xml naming the plug-in and the player.
    TempDir root;
    const std::string bin = halvex::test::RuntimeDir();
    const std::string sdk = root.file("bin/SDK");
    std::filesystem::create_directories(sdk);
    const std::string rel = std::filesystem::relative(bin, sdk).string();
    WriteFile(sdk + "/SDKInfo.xml",
              "<NetSDK><Total Number=\"1\">\n  <NetSDKName path=\"" + rel + "/libKELSDK.so\" fac=\"0\" Dirpath=\"" +
                  rel + "\" Info=\"KELSDK\" decode=\"0\"/>\n</Total></NetSDK>\n<PlaySDK><Total Number=\"1\">\n"
                  "  <PlaySDKName path=\"" + rel + "/libPlaySDK.so\" fac=\"0\" Dirpath=\"" + rel +
                  "\"/>\n</Total></PlaySDK>\n");
    CSDKManager::SetApplicationFolder(QString::fromStdString(root.file("bin")));
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    CSDKManager::GetInstance()->LoadAll();
    NewPlayer* renderer = NewPlayer::GetInstance();
    CDecodeChannelManager::GetInstance()->CreateChannels(80);

    const uint16_t port = halvex::test::FreeTcpPort();
    const pid_t devsim = StartDevsim(port);
    if (devsim <= 0) {
        std::fprintf(stderr, "devsim did not start\n");
        return 1;
    }

    CDataManage* store = CDataManage::GetInstance();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    std::vector<std::unique_ptr<QWidget>> panes;
    for (int w = 0; w < kPanes; ++w) {
        panes.push_back(std::make_unique<QWidget>());
        panes.back()->resize(352, 288);
        panes.back()->show();
        registry->SetPlaybackWndPane(panes.back().get(), w);
    }
    auto logic = std::make_unique<CLogicMdl>([](int id, CLogicMdl* r) -> CProcessBase* {
        if (id == MDL_LOGINDEV) {
            CLoginDeviceMdl::Options o;
            o.reconnectTimer = std::make_shared<CManualWorkerTimer>();
            o.holdTimer = std::make_shared<CManualWorkerTimer>();
            return new CLoginDeviceMdl(r, o);
        }
        if (id == MDL_PLAYBACK)
            return new CPlayBackMdl(r);
        return nullptr;
    });
    logic->SetGuiCallback(&Inbox::Callback, nullptr);
    int seq = 0;
    CPlayBackHandle* handle = CPlayBackHandle::GetInstance();
    handle->SetPoster([&](CMD_MSG* m) {
        m->nSeqNo = ++seq;
        logic->PostFromGui(m);
        return 0;
    });

    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "Quor");
    std::snprintf(d.Adress, sizeof d.Adress, "127.0.0.1");
    std::snprintf(d.UserName, sizeof d.UserName, "admin");
    std::snprintf(d.PassWord, sizeof d.PassWord, "12345");
    d.Port = port;
    d.DevFac = kKey;
    d.TotalChannel = 4;
    d.DevType = 1;
    const int32_t dev = store->AddDevice(&d);
    int result = -100;
    const bool loggedIn = Wait(
        [&] {
            CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
            m.nPayload[kPayloadDevice] = dev;
            m.nSeqNo = ++seq;
            logic->PostFromGui(&m);
            const int mine = m.nSeqNo;
            Wait([&] { return Inbox::Get().Reply(REQ_LOGIN_DEVICE, mine, &result); }, std::chrono::seconds(5));
            return result == 0;
        },
        std::chrono::seconds(20));
    int status = 0;
    if (!loggedIn) {
        std::fprintf(stderr, "the device did not log in (%d)\n", result);
        kill(devsim, SIGTERM);
        waitpid(devsim, &status, 0);
        return 1;
    }

    double media = 0;
    for (const auto& r : chosen)
        media += double(r.end - r.start);
    std::printf("four panes in step, 352x288 H.264 at 25 frames a second, %.0f s of recordings in all\n", media);
    std::printf("ffmpeg to null over the same files: %.3f s CPU with one thread, %.3f s with its default threads\n",
                ref.oneThread, ref.defaultThreads);
    std::printf("%-4s %8s %10s %8s %8s %8s %14s %14s  %s\n", "run", "wall s", "cpu s", "drawn", "ended", "failed",
                "cpu/ffmpeg-1t", "cpu/ffmpeg-mt", "load");
    for (int run = 0; run < runs; ++run) {
        std::vector<PLAYBACK_TIME_INFO> list;
        for (int w = 0; w < kPanes; ++w) {
            PLAYBACK_TIME_INFO t;
            std::memset(&t, 0, sizeof t);
            t.lDevID = dev;
            t.nChannel = chosen[size_t(w)].channel;
            t.tStart = int32_t(chosen[size_t(w)].start);
            t.tEnd = int32_t(chosen[size_t(w)].end);
            t.nWindow = w;
            t.nPartnerWindow = -1;
            list.push_back(t);
        }
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto wall0 = std::chrono::steady_clock::now();
        handle->PlayByTimeList(list);
        std::vector<int32_t> ids;
        for (const auto& t : list)
            ids.push_back(t.nPlayId);
        int ended = 0, failed = 0;
        Wait(
            [&] {
                Inbox::Get().Ends(ids, &ended, &failed);
                return ended + failed == kPanes;
            },
            std::chrono::seconds(60));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        long long drawn = 0;
        for (const auto& pane : panes) {
            NewPlayer::WndStatus st;
            std::vector<int64_t> latencies;
            if (renderer->TakeTargetStats(pane.get(), &st, &latencies))
                drawn += st.painted;
        }
        handle->StopAll();
        std::printf("%-4d %8.2f %10.3f %8llu %8d %8d %14.2f %14.2f  %s\n", run + 1, wall, cpu,
                    static_cast<unsigned long long>(drawn), ended, failed, cpu / ref.oneThread,
                    cpu / ref.defaultThreads, LoadAverage().c_str());
        std::fflush(stdout);
        // The sessions close before the next run starts.
        Wait([&] { return false; }, std::chrono::seconds(1));
    }

    handle->SetPoster({});
    CPlayBackHandle::ReleaseInstance();
    logic.reset();
    panes.clear();
    CRuntimeRegistry::ReleaseInstance();
    CDataManage::ReleaseInstance();
    CDecodeChannelManager::ReleaseInstance();
    kill(devsim, SIGTERM);
    waitpid(devsim, &status, 0);
    CSDKManager::ReleaseInstance();
    return 0;
}
