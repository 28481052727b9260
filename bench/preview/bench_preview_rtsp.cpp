// Stream throughput through an RTSP live preview (device RTSP server ->
// RTSP client library -> standard data callback) against raw loopback TCP of
// the same bytes, and the CPU the preview costs for one 1080p 25 fps stream.
//
// The device runs in a child process forked before any thread exists, so the
// process CPU measured here is the client's alone.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

// Each 1400-byte slice of the sample becomes one framed packet, and the last slice may be shorter.
// A 4 s 1080p sample is split into roughly a few thousand such packets.
constexpr size_t kPayloadBytes = 1400;   // payload bytes per packet, as the device sends them

// Sent as raw bytes through a pipe from the forked child to the parent. Both sides come from the
// same binary, so the layout matches.
struct Ports {
    uint16_t realTimeDevice = 0;   // device whose RTSP server paces 25 fps
    uint16_t fastDevice = 0;       // device whose RTSP server sends as fast as the client reads
    uint16_t raw = 0;              // plain TCP of the same stream bytes
};

// Filled by main from the child's pipe message before any benchmark runs.
Ports g_ports;
pid_t g_child = -1;
// Set before the fork, so the child sees the same sample path.
std::string g_sample;
// Set only by the per-packet raw run (mode 1). Benchmarks run in registration order by default, so
// it is known before the RTSP throughput run reads it.
double g_rawMBps = 0;

// Interleaved-style frames ('$', channel, length, 12-byte header, payload)
// of the sample, as the raw reference sends them in a loop.
std::string RawStreamBytes(const std::string& sample)
{
    // Each record is a 4-byte prefix plus a 12-byte RTP header, then the payload. The RTP header
    // has version bits 0x80, payload type 96 and a sequence number that wraps at 65536; its
    // timestamp and SSRC stay zero. For a 1400-byte slice, len = 1412 = 0x0584, so bytes 2-3 are
    // 0x05, 0x84 (big-endian).
    std::string out;
    uint16_t seq = 0;
    for (size_t at = 0; at < sample.size(); at += kPayloadBytes) {
        const size_t n = std::min(kPayloadBytes, sample.size() - at);
        const size_t len = 12 + n;
        // Byte 5 is 96 with its high bit clear, so Counter never counts frames from this stream.
        char head[16] = {'$', 0, char(len >> 8), char(len & 0xFF), char(0x80), char(96), char(seq >> 8),
                         char(seq & 0xFF)};
        ++seq;
        out.append(head, sizeof head);
        out.append(sample, at, n);
    }
    return out;
}

// Port 0 in the address lets the kernel pick a free loopback port, and getsockname reads back
// which one.
int Listen(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// The child: two devices with their RTSP servers and the raw sender; it
// reports its ports on `out` and lives until it is killed.
[[noreturn]] void RunDevices(int out)
{
    devsim::RtspConfig paced;
    paced.mainSample = g_sample;
    paced.auth = devsim::RtspAuth::None;
    // Copying the paced config and zeroing the frame interval gives a server with the same sample
    // and no pacing.
    devsim::RtspConfig fast = paced;
    fast.frameInterval = 0ms;
    devsim::RtspServer pacedServer(paced);
    devsim::RtspServer fastServer(fast);
    std::string error;
    if (!pacedServer.Start(&error) || !fastServer.Start(&error)) {
        std::fprintf(stderr, "rtsp: %s\n", error.c_str());
        ::_exit(1);
    }
    devsim::Device pacedDevice;
    devsim::Device fastDevice;
    // One config serves both devices; only the RTSP port is changed between the two services.
    devsim::PreviewConfig pc;
    pc.rtspPort = pacedServer.Port();
    devsim::PreviewService pacedService(pacedDevice, pc);
    pc.rtspPort = fastServer.Port();
    devsim::PreviewService fastService(fastDevice, pc);
    if (!pacedDevice.Start(&error) || !fastDevice.Start(&error)) {
        std::fprintf(stderr, "device: %s\n", error.c_str());
        ::_exit(1);
    }
    Ports ports;
    ports.realTimeDevice = pacedDevice.Port();
    ports.fastDevice = fastDevice.Port();
    const int listener = Listen(&ports.raw);
    if (listener < 0)
        ::_exit(1);
    // The parent blocks on this write, so it learns the ports only after every server and device
    // has started. _exit skips the atexit handlers and static destructors inherited from the
    // parent.
    if (::write(out, &ports, sizeof ports) != ssize_t(sizeof ports))
        ::_exit(1);
    ::close(out);
    // The threads capture this by reference; that holds because the function never returns.
    const std::string bytes = RawStreamBytes(halvex::test::ReadFile(g_sample));
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Each connection gets a detached thread. It resends the whole byte string in a loop until
        // a send fails, for example when the client closes.
        std::thread([fd, &bytes] {
            // The client's first byte picks the write pattern: 0 large
            // writes, 1 one send per packet as the device's RTSP server does.
            char mode = 0;
            if (::recv(fd, &mode, 1, 0) != 1) {
                ::close(fd);
                return;
            }
            for (;;) {
                size_t sent = 0;
                while (sent < bytes.size()) {
                    size_t chunk = bytes.size() - sent;
                    if (mode == 1)
                        chunk = 4 + (size_t(uint8_t(bytes[sent + 2])) << 8 | uint8_t(bytes[sent + 3]));
                    const ssize_t n = ::send(fd, bytes.data() + sent, chunk, MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::close(fd);
                        return;
                    }
                    sent += size_t(n);
                }
            }
        }).detach();
    }
}

// The fields are atomic because the library's callback thread increments them while the benchmark
// thread reads them.
struct Counter {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> frames{0};
    static void Callback(int32_t, uint32_t type, char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<Counter*>(user);
        // Only data of type 4 is counted; every other type is dropped.
        if (type != 4)
            return;
        self->bytes += length;
        ++self->packets;
        // A frame is counted when the high bit of the second byte is set. When the data starts
        // with an RTP header, that bit is the marker bit.
        if (length >= 2 && (uint8_t(data[1]) & 0x80) != 0)
            ++self->frames;
    }
};

// A preview of channel 1 over interleaved RTSP on the device at `port`.
struct Preview {
    // -1 means the step has not succeeded, so the destructor undoes only what Open finished.
    int32_t user = -1;
    int32_t handle = -1;
    bool Open(uint16_t port, Counter* counter)
    {
        user = ZAN_Login("127.0.0.1", port, "admin", "12345", nullptr);
        if (user < 0)
            return false;
        ZXR_PREVIEW_PARAM param = {1, 0, 0, nullptr};
        handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 0);
        // Open succeeds only if login, real play and the callback registration all succeed; the
        // registration signals success with 1.
        return handle >= 0 && ZAN_SetStandardDataCallBack(handle, &Counter::Callback, counter) == 1;
    }
    ~Preview()
    {
        // Playback stops before logout, the reverse of the open order.
        if (handle >= 0)
            ZAN_StopRealPlay(handle);
        if (user >= 0)
            ZAN_Logout(user);
    }
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU seconds the device process has used so far (from /proc).
double ChildCpu()
{
    const std::string stat = halvex::test::ReadFile("/proc/" + std::to_string(g_child) + "/stat");
    // The last ')' is used because the command name inside the parentheses may itself contain
    // spaces or ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command: state is field 3, utime 14 and stime 15.
    std::vector<std::string> fields;
    // Field parsing starts two characters past ')', at the state (field 3). So fields[11] is utime
    // (field 14) and fields[12] is stime (field 15), both in clock ticks.
    size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13) {
        const size_t end = stat.find(' ', at);
        fields.push_back(stat.substr(at, end - at));
        at = end == std::string::npos ? stat.size() : end + 1;
    }
    if (fields.size() < 13)
        return 0;
    // Dividing by the tick rate gives seconds; with 100 ticks per second, 150 + 50 ticks make 2.0
    // s. The function returns 0 when the stat file is missing or too short.
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds of this process so far.
double ProcessCpu()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_RawLoopbackTcp(benchmark::State& state)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_ports.raw);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char mode = char(state.range(0));
    // The server waits for this single mode byte before it sends anything.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::send(fd, &mode, 1, 0) != 1) {
        state.SkipWithError("raw connect failed");
        ::close(fd);
        return;
    }
    Counter counter;
    std::vector<char> buffer(1 << 16);
    std::string pending;
    double seconds = 0;
    double cpu = 0;
    double deviceCpu = 0;
    // With Iterations(1), this body runs once over a 3 s window.
    for (auto _ : state) {
        counter.bytes = 0;
        const double cpu0 = ProcessCpu();
        const double device0 = ChildCpu();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 3s) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            // Bytes can arrive split anywhere, so partial packets collect in pending across recv
            // calls.
            pending.append(buffer.data(), size_t(n));
            // One callback per packet, as the preview hands them over.
            size_t at = 0;
            while (pending.size() - at >= 4) {
                // The length is big-endian, matching what RawStreamBytes wrote.
                const size_t len = size_t(uint8_t(pending[at + 2])) << 8 | uint8_t(pending[at + 3]);
                if (pending.size() - at < 4 + len)
                    break;
                Counter::Callback(0, 4, pending.data() + at + 4, uint32_t(len), &counter);
                at += 4 + len;
            }
            // Only the consumed prefix is dropped; an incomplete packet stays in pending for the
            // next recv.
            pending.erase(0, at);
        }
        seconds = Seconds(std::chrono::steady_clock::now() - start);
        cpu = ProcessCpu() - cpu0;
        deviceCpu = ChildCpu() - device0;
    }
    ::close(fd);
    // For example, 3,000,000,000 bytes over 3.0 s gives 1000 MB/s.
    const double mbps = double(counter.bytes.load()) / seconds / 1e6;
    // Only the per-packet run becomes the reference, because it matches the device's send pattern.
    if (mode == 1)
        g_rawMBps = mbps;
    state.counters["MB/s"] = mbps;
    state.counters["device_cpu_%"] = deviceCpu / seconds * 100;
    state.counters["client_cpu_%"] = cpu / seconds * 100;
    // For example, 0.3 s of CPU over 600 MB gives 300 / 600 = 0.5 ms per MB.
    state.counters["cpu_ms_per_MB"] = cpu * 1e3 / (double(counter.bytes.load()) / 1e6);
}

void BM_RtspPreviewThroughput(benchmark::State& state)
{
    Counter counter;
    Preview preview;
    if (!preview.Open(g_ports.fastDevice, &counter)) {
        state.SkipWithError("preview did not start");
        return;
    }
    // Waiting for the first packet, up to 10 s, keeps login and session setup out of the measured
    // window. The wait's result is not checked.
    halvex::test::WaitUntil([&] { return counter.packets.load() > 0; }, 10s);
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t packets = 0;
    double cpu = 0;
    double deviceCpu = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpu();
        const double device0 = ChildCpu();
        // Counting continues on the library's thread throughout, so the rates are taken as
        // differences over the sleep.
        const uint64_t b0 = counter.bytes.load();
        const uint64_t p0 = counter.packets.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        seconds = Seconds(std::chrono::steady_clock::now() - start);
        bytes = counter.bytes.load() - b0;
        packets = counter.packets.load() - p0;
        cpu = ProcessCpu() - cpu0;
        deviceCpu = ChildCpu() - device0;
    }
    const double mbps = double(bytes) / seconds / 1e6;
    state.counters["MB/s"] = mbps;
    state.counters["packets/s"] = double(packets) / seconds;
    state.counters["client_cpu_%"] = cpu / seconds * 100;
    state.counters["device_cpu_%"] = deviceCpu / seconds * 100;
    state.counters["cpu_ms_per_MB"] = cpu * 1e3 / (double(bytes) / 1e6);
    if (g_rawMBps > 0)
        state.counters["vs_raw_tcp"] = mbps / g_rawMBps;   // against per-packet writes
}

void BM_Cpu1080p25(benchmark::State& state)
{
    Counter counter;
    Preview preview;
    if (!preview.Open(g_ports.realTimeDevice, &counter)) {
        state.SkipWithError("preview did not start");
        return;
    }
    // Waiting for 25 marked frames, about one second at the paced rate, means the window starts on
    // a running stream.
    halvex::test::WaitUntil([&] { return counter.frames.load() >= 25; }, 10s);
    double cpuPercent = 0;
    double fps = 0;
    double mbps = 0;
    for (auto _ : state) {
        const uint64_t f0 = counter.frames.load();
        const uint64_t b0 = counter.bytes.load();
        const double cpu0 = ProcessCpu();
        const auto start = std::chrono::steady_clock::now();
        // A 10 s window smooths out the per-second frame bursts of a 25 fps stream.
        std::this_thread::sleep_for(10s);
        const double cpu = ProcessCpu() - cpu0;
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        cpuPercent = cpu / wall * 100;
        fps = double(counter.frames.load() - f0) / wall;
        mbps = double(counter.bytes.load() - b0) / wall / 1e6;
    }
    state.counters["cpu_%_per_stream"] = cpuPercent;
    state.counters["frames/s"] = fps;
    state.counters["MB/s"] = mbps;
}

// Arg 0: large writes (the loopback ceiling); 1: one write per packet, the
// device's pattern and the reference of the ratio.
BENCHMARK(BM_RawLoopbackTcp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
// Each benchmark runs its body exactly once, because each one measures its own fixed time window.
BENCHMARK(BM_RtspPreviewThroughput)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Cpu1080p25)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    halvex::test::TempDir dir;
    g_sample = dir.file("1080p25.h264");
    // This makes 4 s of a 1920x1080 25 fps test pattern, with a keyframe every 25 frames and no
    // B-frames. dump_extra repeats the parameter sets at each keyframe, so a client that joins
    // mid-loop can start decoding.
    const auto made = halvex::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "4",
         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "4M", "-g", "25", "-bf", "0",
         "-bsf:v", "dump_extra", "-f", "h264", g_sample},
        {}, std::chrono::seconds(120));
    if (made.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg could not make the 1080p sample: %s\n", made.output.c_str());
        return 1;
    }

    // Fork while this process has no thread yet.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    // The fork happens before benchmark setup and ZAN_Init, so the child inherits no threads.
    const pid_t child = ::fork();
    g_child = child;
    if (child == 0) {
        ::close(pipeFds[0]);
        RunDevices(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    // If the child exits before writing, read returns 0 and the benchmarks are skipped.
    const bool ready = child > 0 && ::read(pipeFds[0], &g_ports, sizeof g_ports) == ssize_t(sizeof g_ports);
    ::close(pipeFds[0]);
    int rc = 1;
    // ZAN_Init signals success with 1, and ZAN_Cleanup runs only in that case.
    if (ready && ZAN_Init() == 1) {
        ::benchmark::Initialize(&argc, argv);
        ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
        ZAN_Cleanup();
        rc = 0;
    }
    // The child loops forever on accept, so it is killed outright and then reaped.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return rc;
}
