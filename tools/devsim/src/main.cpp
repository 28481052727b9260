// devsim: the simulated device as a program, for the demo and for manual
// tests. Listens on 127.0.0.1 unless told otherwise and runs until SIGINT or
// SIGTERM. Lines on standard input steer the Pallnet- and Quorlib-family
// devices (see devsim/program_commands.h); each gets one reply line. With
// --rtsp the device serves live video (the port query names its RTSP server);
// --control opens a loopback line port with `status`, `drop` and the same
// family commands as standard input.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devsim/control_port.h"
#include "devsim/devsim.h"
#include "devsim/pallnet_device.h"
#include "devsim/playback_service.h"
#include "devsim/preview_service.h"
#include "devsim/program_commands.h"
#include "devsim/quorlib_device.h"
#include "devsim/rtsp_server.h"
#include "devsim/search_service.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: devsim [--port N] [--bind ADDR] [--user U] [--password P | --password-file F]\n"
                 "              [--rtsp] [--sample FILE] [--control PORT]\n"
                 "              [--serial S] [--channels N] [--alarm-in N] [--alarm-out N]\n"
                 "              [--version WORD] [--login direct|block|challenge]\n"
                 "              [--pallnet-port N] [--pallnet-search-port N] [--pallnet-media DIR]\n"
                 "              [--pallnet-pace X] [--pallnet-count N] [--quorlib-port N]\n"
                 "              [--quorlib-search-port N] [--quorlib-media DIR] [--quorlib-pace X]\n"
                 "              [--quorlib-download-pace X]\n"
                 "              [--quorlib-count N] [--quorlib-decoders N]\n");
}

// Base 0 lets strtoul accept decimal, 0x-prefixed hex and 0-prefixed octal, so "0x10" and "16"
// give the same number. Fails on empty text, trailing characters, overflow (errno set) or a value
// above max. *out is written only on success.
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
    // Drops a trailing carriage return, so a file saved with CRLF endings does not put '\r' into
    // the password.
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    // Only a hard read error fails. A first line that ends at end of file without a newline still
    // counts.
    return !in.bad();
}

// Reads command lines from standard input until it ends or `stop` is set;
// polls so the program can end without waiting for more input.
void ReadCommands(const devsim::ProgramTargets& targets, const std::atomic<bool>& stop)
{
    // Characters past kMaxLine are dropped, and the whole line is then answered with an error
    // instead of being run in part.
    constexpr size_t kMaxLine = 4096;
    std::string pending;
    bool overlong = false;
    while (!stop) {
        pollfd p{0, POLLIN, 0};
        // The 100 ms timeout bounds how long the loop takes to notice stop once input goes quiet.
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        // End of input or a read error ends this thread; the program keeps running until a stop
        // signal arrives.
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
            // Each newline gets exactly one reply line, flushed at once so a process reading
            // through a pipe sees it without buffering delay.
            const std::string reply = overlong ? "error: line too long" : devsim::RunProgramCommand(pending, targets);
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            pending.clear();
            overlong = false;
        }
    }
}

// The MAC of the i-th device of a family: the last byte of the first one's
// plus i.
std::string NthMac(const std::string& mac, unsigned long i)
{
    // Strings shorter than two characters come back unchanged.
    if (mac.size() < 2)
        return mac;
    // Only the last two characters are read as hex; if they are not hex, the base value is 0.
    const unsigned long last = std::strtoul(mac.substr(mac.size() - 2).c_str(), nullptr, 16);
    char tail[3];
    // The sum wraps within the last byte with no carry into the byte before it: a base ending "fe"
    // with i = 3 ends "01". The output is always two lowercase digits.
    std::snprintf(tail, sizeof tail, "%02lx", (last + i) & 0xFF);
    return mac.substr(0, mac.size() - 2) + tail;
}

} // namespace

// Exit status 2 means bad arguments, 1 means a server failed to start, and 0 means a normal stop
// after SIGINT or SIGTERM.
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
    // Devices per family: several let a LAN search list more than one.
    constexpr unsigned long kMaxPerFamily = 8;
    unsigned long pallnetCount = 1;
    unsigned long quorCount = 1;
    unsigned long quorDecoders = 0;  // the first N play decoders
    // Every option except --rtsp takes the next argument as its value, so an option given last
    // with no value prints usage.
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
        // The value is consumed before the option name is checked, so an unknown option also takes
        // the word after it, and both are reported.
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
            // The full 32-bit range is allowed here.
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
            // pace must be a positive number with no trailing text: "1.5" is accepted, "0" and
            // "fast" are not.
            ok = end != value && *end == '\0' && pallnetConfig.pace > 0;
        } else if (arg == "--pallnet-count") {
            // Device counts run from 1 to kMaxPerFamily. --quorlib-decoders may be 0 and may
            // exceed the device count, in which case every quorlib device is a decoder.
            ok = ParseNumber(value, kMaxPerFamily, &pallnetCount) && pallnetCount > 0;
        } else if (arg == "--quorlib-count") {
            ok = ParseNumber(value, kMaxPerFamily, &quorCount) && quorCount > 0;
        } else if (arg == "--quorlib-decoders") {
            ok = ParseNumber(value, kMaxPerFamily, &quorDecoders);
        } else if (arg == "--quorlib-pace") {
            char* end = nullptr;
            quorConfig.pace = std::strtod(value, &end);
            ok = end != value && *end == '\0' && quorConfig.pace > 0;
        } else if (arg == "--quorlib-download-pace") {
            char* end = nullptr;
            quorConfig.downloadPace = std::strtod(value, &end);
            ok = end != value && *end == '\0' && quorConfig.downloadPace > 0;
        } else if (arg == "--quorlib-media") {
            quorConfig.mediaDir = value;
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
    // Accounts are filled after parsing, so --user and --password work in any order, and a later
    // --password or --password-file replaces an earlier one.
    config.accounts = {{user, password}};
    pallnetConfig.accounts = {{user, password}};
    pallnetConfig.host = config.host;
    quorConfig.user = user;
    quorConfig.password = password;
    quorConfig.host = config.host;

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
    // The RTSP server takes the device's host, accounts and channel count, and loops the same
    // sample on main and sub streams. If it fails to start, main exits with 1 before the device
    // listens.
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
    const std::shared_ptr<void> transfers = devsim::InstallSearchAndTransferServices(device);
    // Recorded video: playback and download requests and their streams.
    devsim::PlaybackService playback(device);
    // The preview, search, transfer and playback services are attached to device before it starts.
    if (!device.Start(&error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim listening on %s:%u\n", device.Host().c_str(), unsigned(device.Port()));
    if (rtspServer)
        std::printf("devsim rtsp listening on %s:%u\n", config.host.c_str(), unsigned(rtspServer->Port()));
    // The family devices beside it, each on its own ports: device i of a
    // family takes the given ports + i (any free ports when none is given)
    // and a MAC of its own.
    auto nextPort = [](uint16_t base, unsigned long i) -> uint16_t {
        return base == 0 ? 0 : uint16_t(base + i);
    };
    std::vector<std::unique_ptr<devsim::pallnet::Device>> pallnets;
    for (unsigned long i = 0; i < pallnetCount; ++i) {
        devsim::pallnet::Config c = pallnetConfig;
        c.port = nextPort(pallnetConfig.port, i);
        c.searchPort = nextPort(pallnetConfig.searchPort, i);
        c.mac = NthMac(c.mac, i);
        // The first device keeps the given serial; the others get "-2", "-3" and so on.
        c.serial += i == 0 ? "" : "-" + std::to_string(i + 1);
        pallnets.push_back(std::make_unique<devsim::pallnet::Device>(c));
        if (!pallnets.back()->Start(&error)) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("devsim pallnet listening on %s:%u search %u\n", pallnets.back()->Host().c_str(),
                    unsigned(pallnets.back()->Port()), unsigned(pallnets.back()->SearchPort()));
    }
    std::vector<std::unique_ptr<devsim::quor::Device>> quors;
    for (unsigned long i = 0; i < quorCount; ++i) {
        devsim::quor::Config c = quorConfig;
        c.port = nextPort(quorConfig.port, i);
        c.searchPort = nextPort(quorConfig.searchPort, i);
        c.mac = NthMac(c.mac, i);
        // The first quorDecoders devices, in index order, act as decoders.
        c.decoder = i < quorDecoders;
        c.name += i == 0 ? "" : "-" + std::to_string(i + 1);
        quors.push_back(std::make_unique<devsim::quor::Device>(c));
        if (!quors.back()->Start(&error)) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("devsim quorlib listening on %s:%u search %u\n", c.host.c_str(),
                    unsigned(quors.back()->Port()), unsigned(quors.back()->SearchPort()));
    }

    // Family commands reach every device of the family.
    devsim::ProgramTargets targets;
    // The target lambdas capture pallnets and quors by reference. Both callers, the stdin reader
    // and the control port, are stopped before those vectors are destroyed.
    targets.pallnetAlarm = [&](int kind, const std::vector<uint8_t>& message) {
        for (auto& d : pallnets)
            d->RaiseAlarm(kind, message);
    };
    targets.pallnetDrop = [&] {
        for (auto& d : pallnets)
            d->DropLinks();
    };
    targets.pallnetStall = [&](bool on) {
        for (auto& d : pallnets)
            d->Stall(on);
    };
    targets.quorAlarm = [&](int32_t channel, int32_t type, uint8_t state) {
        for (auto& d : quors)
            d->RaiseAlarm(channel, type, state);
    };
    targets.quorDrop = [&] {
        for (auto& d : quors)
            d->DropLinks();
    };
    // Sums the open links over all quorlib devices, in the order live, playback, download, talk.
    targets.quorLinks = [&] {
        using Mode = devsim::quor::Device::LinkMode;
        std::vector<int> n(4, 0);
        for (auto& d : quors) {
            n[0] += d->OpenLinks(Mode::Live);
            n[1] += d->OpenLinks(Mode::Playback);
            n[2] += d->OpenLinks(Mode::Download);
            n[3] += d->OpenLinks(Mode::Talk);
        }
        return n;
    };
    targets.quorStall = [&](bool on) {
        for (auto& d : quors)
            d->SetStall(on);
    };
    // Joins the numbers with commas: {1, 2, 3} becomes "1,2,3".
    auto ptzWord = [](std::initializer_list<int> words) {
        std::string w;
        for (int v : words)
            w += (w.empty() ? "" : ",") + std::to_string(v);
        return w;
    };
    targets.pallnetPtz = [&] {
        std::vector<std::string> calls;
        for (auto& d : pallnets)
            for (const auto& c : d->PtzLog())
                calls.push_back(ptzWord({c.channel, c.command, c.p1, c.p2, c.p3, c.stop}));
        return calls;
    };
    targets.quorPtz = [&] {
        std::vector<std::string> calls;
        for (auto& d : quors)
            for (const auto& c : d->PtzCalls())
                calls.push_back(ptzWord({c.channel, c.code, c.first, c.second, c.third, int(c.stop)}));
        return calls;
    };

    // Only the first quorlib device's decoder is read. With no decoders or no devices the answer
    // is an empty record.
    targets.quorDecoderRecord = [&](int command) {
        if (quorDecoders == 0 || quors.empty())
            return std::vector<uint8_t>{};
        return quors[0]->Decoder().Read(command);
    };

    // Each control line gets one reply string. Family commands go to the same RunProgramCommand
    // used for standard input.
    devsim::ControlPort controlLine([&](const std::string& line) -> std::string {
        if (line == "status") {
            devsim::ControlStatus status;
            status.logins = device.ActiveUsers().size();
            status.connections = size_t(device.OpenConnections());
            if (rtspServer) {
                status.rtspConnections = rtspServer->OpenConnections();
                status.rtspPlaying = rtspServer->PlayingSessions();
                status.rtspPlays = rtspServer->CountRequests("PLAY");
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
        if (line.rfind("rtsp first-seq ", 0) == 0) {
            // Sessions set up from now on start at this sequence number.
            if (!rtspServer)
                return "error: no rtsp";
            // 15 is the length of the "rtsp first-seq " prefix, so the rest of the line is the
            // value.
            const std::string value = line.substr(15);
            if (value == "random") {
                rtspServer->SetFirstSequence(std::nullopt);
                return "ok";
            }
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // Only base 10 is accepted here; an empty value, trailing text or anything above 65535
            // is refused.
            if (value.empty() || *end != '\0' || n > 65535)
                return "error: bad sequence number";
            rtspServer->SetFirstSequence(uint16_t(n));
            return "ok";
        }
        if (line == "rtsp plays") {
            // What the recordings were asked for: the last PLAY/PAUSE lines, oldest first.
            if (!rtspServer)
                return "error: no rtsp";
            const auto log = rtspServer->PlaybackLog();
            std::string answer = "ok";
            // Sends at most the last 32 entries: with 40 entries, i starts at 8. The first entry
            // joins "ok" with a space and later ones join with "; ", so two entries read "ok A;
            // B".
            for (size_t i = log.size() > 32 ? log.size() - 32 : 0; i < log.size(); ++i)
                answer += (answer == "ok" ? " " : "; ") + log[i];
            return answer;
        }
        if (devsim::IsFamilyCommand(line))
            return devsim::RunProgramCommand(line, targets);
        return "error: unknown command";
    });
    // The control port is bound only on loopback.
    if (control) {
        if (!controlLine.Start("127.0.0.1", controlPort, &error)) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("devsim control listening on 127.0.0.1:%u\n", unsigned(controlLine.Port()));
    }
    // Flushed so a process reading the listening lines through a pipe sees them before any reply.
    std::fflush(stdout);

    std::atomic<bool> stopCommands{false};
    // std::cref passes targets and the flag by reference. Both outlive the thread, which is joined
    // right after the signal.
    std::thread commands(ReadCommands, std::cref(targets), std::cref(stopCommands));

    int sig = 0;
    // Blocks the main thread until SIGINT or SIGTERM arrives; the mask set earlier routes both
    // signals here.
    sigwait(&stopSignals, &sig);
    stopCommands = true;
    commands.join();
    // Shutdown order: the input sources first (the stdin reader, then the control port), then the
    // family devices, the preview service before the main device, and the RTSP server last.
    controlLine.Stop();
    for (auto& d : pallnets)
        d->Stop();
    for (auto& d : quors)
        d->Stop();
    preview.reset();
    device.Stop();
    if (rtspServer)
        rtspServer->Stop();
    return 0;
}
