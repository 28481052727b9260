// Test helpers for the media libraries: sample streams made by ffmpeg,
// ffprobe as the independent judge, RTP captured from ffmpeg over loopback
// UDP, and loading a library by name from the runtime folder.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

using halvex::test::RunCommand;

inline void* LoadLibrary(const std::string& file)
{
    std::string path = halvex::test::RuntimeDir() + "/" + file;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

template <typename F>
F Bind(void* lib, const char* name)
{
    void* s = lib ? dlsym(lib, name) : nullptr;
    EXPECT_NE(s, nullptr) << name;
    return reinterpret_cast<F>(s);
}

// Names the shared library exports (defined, dynamic symbols).
inline std::vector<std::string> ExportedNames(const std::string& file)
{
    auto r = RunCommand({"nm", "-D", "--defined-only", halvex::test::RuntimeDir() + "/" + file});
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t eol = r.output.find('\n', pos);
        if (eol == std::string::npos)
            eol = r.output.size();
        std::string line = r.output.substr(pos, eol - pos);
        size_t sp = line.rfind(' ');
        if (sp != std::string::npos)
            names.push_back(line.substr(sp + 1));
        pos = eol + 1;
    }
    return names;
}

// A raw H.264 sample: SMPTE colour bars, no B frames, key frame every 10.
inline std::string MakeH264(const halvex::test::TempDir& dir, const std::string& name, int w, int h,
                            double seconds, const std::vector<std::string>& extra = {})
{
    std::string out = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "smptebars=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                                     "-t", std::to_string(seconds), "-c:v", "libx264", "-g", "10", "-bf", "0",
                                     "-pix_fmt", "yuv420p"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    auto r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
}

// Frame count of the first video stream as ffprobe decodes it.
inline int ProbeFrames(const std::string& path, const std::string& format = {})
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!format.empty()) {
        argv.push_back("-f");
        argv.push_back(format);
    }
    argv.insert(argv.end(), {"-select_streams", "v:0", "-count_frames", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", path});
    auto r = RunCommand(argv);
    if (r.exitCode != 0)
        return -1;
    return std::atoi(r.output.c_str());
}

// "WxH" of the first video stream, or "" when ffprobe cannot read it.
inline std::string ProbeSize(const std::string& path)
{
    auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=width,height", "-of", "csv=p=0:s=x", path});
    if (r.exitCode != 0)
        return "";
    // A transport stream lists the stream under its program too: the first line is enough.
    std::string s = r.output.substr(0, r.output.find('\n'));
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// The first picture of a file decoded by ffmpeg, as packed I420.
inline std::string DecodeFirstFrame(const halvex::test::TempDir& dir, const std::string& path)
{
    std::string out = dir.file("first.yuv");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                         "-pix_fmt", "yuv420p", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return halvex::test::ReadFile(out);
}

// A UDP socket on 127.0.0.1 with a large receive buffer.
class UdpSink {
public:
    UdpSink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 8 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSink() { close(fd_); }
    uint16_t port() const { return port_; }

    // Collects datagrams until `done` holds and the socket stays quiet for
    // a moment; bounded by `limit` and `maxPackets`.
    std::vector<std::vector<uint8_t>> Collect(const std::function<bool()>& done, std::chrono::seconds limit,
                                              size_t maxPackets = 100000)
    {
        std::vector<std::vector<uint8_t>> out;
        auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < maxPackets && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, 200);
            if (r <= 0) {
                if (done())
                    break;
                continue;
            }
            std::vector<uint8_t> buf(65536);
            ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            buf.resize(size_t(n));
            out.push_back(std::move(buf));
        }
        return out;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// RTP packets of the video of `h264`, sent by ffmpeg to a loopback UDP port.
// `pktSize` small enough forces FU-A fragments.
// An empty `payloadType` keeps the codec's static payload type.
inline std::vector<std::vector<uint8_t>> CaptureRtp(const std::vector<std::string>& inputAndCodec, int pktSize,
                                                    const std::string& payloadType)
{
    UdpSink sink;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), inputAndCodec.begin(), inputAndCodec.end());
    if (!payloadType.empty())
        argv.insert(argv.end(), {"-payload_type", payloadType});
    argv.insert(argv.end(), {"-pkt_size", std::to_string(pktSize), "-f", "rtp",
                             "rtp://127.0.0.1:" + std::to_string(sink.port())});
    halvex::test::CommandResult result;
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        result = RunCommand(argv);
        finished = true;
    });
    auto packets = sink.Collect([&] { return finished.load(); }, std::chrono::seconds(90));
    sender.join();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return packets;
}

} // namespace mediatest
