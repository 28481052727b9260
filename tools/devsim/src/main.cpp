// devsim: the simulated device as a program, for the demo and for manual
// tests. Listens on 127.0.0.1 unless told otherwise and runs until SIGINT or
// SIGTERM. Lines on standard input steer the Pallnet- and Quorlib-family
// devices (see devsim/program_commands.h); each gets one reply line. With
// --rtsp the device serves live video (the port query names its RTSP server);
// --control opens a loopback line port with `status` and `drop`.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "devsim/control_port.h"
#include "devsim/devsim.h"
#include "devsim/pallnet_device.h"
#include "devsim/preview_service.h"
#include "devsim/program_commands.h"
#include "devsim/quorlib_device.h"
#include "devsim/rtsp_server.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: devsim [--port N] [--bind ADDR] [--user U] [--password P | --password-file F]\n"
                 "              [--rtsp] [--sample FILE] [--control PORT]\n"
                 "              [--serial S] [--channels N] [--alarm-in N] [--alarm-out N]\n"
                 "              [--version WORD] [--login direct|block|challenge]\n"
                 "              [--pallnet-port N] [--pallnet-search-port N] [--pallnet-media DIR]\n"
                 "              [--pallnet-pace X] [--quorlib-port N] [--quorlib-search-port N]\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

// The first line of a file, without its end of line; false when unreadable.
bool ReadFirstLine(const char* path, std::string* out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, *out);
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    return !in.bad();
}

// Reads command lines from standard input until it ends or `stop` is set;
// polls so the program can end without waiting for more input.
void ReadCommands(const devsim::ProgramTargets& targets, const std::atomic<bool>& stop)
{
    constexpr size_t kMaxLine = 4096;
    std::string pending;
    bool overlong = false;
    while (!stop) {
        pollfd p{0, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (pending.size() < kMaxLine)
                    pending += buf[i];
                else
                    overlong = true;
                continue;
            }
            const std::string reply = overlong ? "error: line too long" : devsim::RunProgramCommand(pending, targets);
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            pending.clear();
            overlong = false;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    devsim::Config config;
    devsim::pallnet::Config pallnetConfig;
    devsim::quor::Config quorConfig;
    std::string user = "admin";
    std::string password = "12345";
    bool rtsp = false;
    std::string sample;
    bool control = false;
    uint16_t controlPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rtsp") {
            rtsp = true;
            continue;
        }
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const char* value = argv[++i];
        unsigned long n = 0;
        bool ok = true;
        if (arg == "--port") {
            ok = ParseNumber(value, 65535, &n);
            config.port = uint16_t(n);
        } else if (arg == "--bind") {
            config.host = value;
        } else if (arg == "--user") {
            user = value;
        } else if (arg == "--password") {
            password = value;
        } else if (arg == "--password-file") {
            // Keeps the password off the command line, where every local
            // user can read it.
            ok = ReadFirstLine(value, &password);
        } else if (arg == "--sample") {
            sample = value;
            ok = !sample.empty();
        } else if (arg == "--control") {
            ok = ParseNumber(value, 65535, &n);
            control = true;
            controlPort = uint16_t(n);
        } else if (arg == "--serial") {
            config.info.serial = value;
        } else if (arg == "--channels") {
            ok = ParseNumber(value, 255, &n);
            config.info.channels = uint8_t(n);
        } else if (arg == "--alarm-in") {
            ok = ParseNumber(value, 255, &n);
            config.info.alarmInputs = uint8_t(n);
        } else if (arg == "--alarm-out") {
            ok = ParseNumber(value, 255, &n);
            config.info.alarmOutputs = uint8_t(n);
        } else if (arg == "--version") {
            ok = ParseNumber(value, 0xFFFFFFFFul, &n);
            config.info.version = uint32_t(n);
        } else if (arg == "--pallnet-port") {
            ok = ParseNumber(value, 65535, &n);
            pallnetConfig.port = uint16_t(n);
        } else if (arg == "--pallnet-search-port") {
            ok = ParseNumber(value, 65535, &n);
            pallnetConfig.searchPort = uint16_t(n);
        } else if (arg == "--pallnet-media") {
            pallnetConfig.mediaDir = value;
        } else if (arg == "--pallnet-pace") {
            char* end = nullptr;
            pallnetConfig.pace = std::strtod(value, &end);
            ok = end != value && *end == '\0' && pallnetConfig.pace > 0;
        } else if (arg == "--quorlib-port") {
            ok = ParseNumber(value, 65535, &n);
            quorConfig.port = uint16_t(n);
        } else if (arg == "--quorlib-search-port") {
            ok = ParseNumber(value, 65535, &n);
            quorConfig.searchPort = uint16_t(n);
        } else if (arg == "--login") {
            const std::string form = value;
            if (form == "direct")
                config.loginPolicy = devsim::LoginPolicy::Direct;
            else if (form == "block")
                config.loginPolicy = devsim::LoginPolicy::BlockForm;
            else if (form == "challenge")
                config.loginPolicy = devsim::LoginPolicy::Challenge;
            else
                ok = false;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "devsim: bad argument %s %s\n", arg.c_str(), value);
            Usage();
            return 2;
        }
    }
    config.accounts = {{user, password}};
    pallnetConfig.accounts = {{user, password}};
    pallnetConfig.host = config.host;

    // Block the stop signals before any thread starts so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    devsim::Device device(config);
    std::string error;
    // Live video: the RTSP server (same account, same address) and the
    // preview service that names its port to the client and serves the
    // private stream links, both looping the sample.
    std::unique_ptr<devsim::RtspServer> rtspServer;
    std::unique_ptr<devsim::PreviewService> preview;
    if (rtsp) {
        devsim::RtspConfig rtspConfig;
        rtspConfig.host = config.host;
        rtspConfig.accounts = config.accounts;
        rtspConfig.channels = config.info.channels;
        rtspConfig.mainSample = sample;
        rtspConfig.subSample = sample;
        rtspConfig.loop = true;
        rtspServer = std::make_unique<devsim::RtspServer>(rtspConfig);
        if (!rtspServer->Start(&error)) {
            std::fprintf(stderr, "devsim: rtsp: %s\n", error.c_str());
            return 1;
        }
        devsim::PreviewConfig previewConfig;
        previewConfig.rtspPort = rtspServer->Port();
        previewConfig.mainSample = sample;
        previewConfig.subSample = sample;
        previewConfig.loop = true;
        preview = std::make_unique<devsim::PreviewService>(device, previewConfig);
    } else if (!sample.empty()) {
        std::fprintf(stderr, "devsim: --sample needs --rtsp\n");
        return 2;
    }
    if (!device.Start(&error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim listening on %s:%u\n", device.Host().c_str(), unsigned(device.Port()));
    if (rtspServer)
        std::printf("devsim rtsp listening on %s:%u\n", config.host.c_str(), unsigned(rtspServer->Port()));
    // The Pallnet-family device beside it, on its own port.
    devsim::pallnet::Device pallnet(pallnetConfig);
    if (!pallnet.Start(&error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim pallnet listening on %s:%u search %u\n", pallnet.Host().c_str(),
                unsigned(pallnet.Port()), unsigned(pallnet.SearchPort()));
    devsim::quor::Device quorDevice(quorConfig);
    if (!quorDevice.Start(&error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim quorlib listening on %s:%u search %u\n", quorConfig.host.c_str(),
                unsigned(quorDevice.Port()), unsigned(quorDevice.SearchPort()));

    devsim::ControlPort controlLine([&](const std::string& line) -> std::string {
        if (line == "status") {
            devsim::ControlStatus status;
            status.logins = device.ActiveUsers().size();
            status.connections = size_t(device.OpenConnections());
            if (rtspServer) {
                status.rtspConnections = rtspServer->OpenConnections();
                status.rtspPlaying = rtspServer->PlayingSessions();
            }
            if (preview)
                status.streamLinks = preview->StreamsRunning();
            return devsim::StatusJson(status);
        }
        if (line == "drop") {
            if (rtspServer)
                rtspServer->DropConnections();
            if (preview)
                preview->DropStreams();
            device.DropConnections();
            return "ok";
        }
        return "error: unknown command";
    });
    if (control) {
        if (!controlLine.Start("127.0.0.1", controlPort, &error)) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("devsim control listening on 127.0.0.1:%u\n", unsigned(controlLine.Port()));
    }
    std::fflush(stdout);

    devsim::ProgramTargets targets;
    targets.pallnetAlarm = [&](int kind, const std::vector<uint8_t>& message) { pallnet.RaiseAlarm(kind, message); };
    targets.pallnetDrop = [&] { pallnet.DropLinks(); };
    targets.pallnetStall = [&](bool on) { pallnet.Stall(on); };
    targets.quorAlarm = [&](int32_t channel, int32_t type, uint8_t state) { quorDevice.RaiseAlarm(channel, type, state); };
    targets.quorDrop = [&] { quorDevice.DropLinks(); };
    targets.quorStall = [&](bool on) { quorDevice.SetStall(on); };
    std::atomic<bool> stopCommands{false};
    std::thread commands(ReadCommands, std::cref(targets), std::cref(stopCommands));

    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopCommands = true;
    commands.join();
    controlLine.Stop();
    pallnet.Stop();
    quorDevice.Stop();
    preview.reset();
    device.Stop();
    if (rtspServer)
        rtspServer->Stop();
    return 0;
}
