// Framed TCP reassembly against memcpy of the same bytes in the same
// deliveries; a download through the download job against curl fetching
// the same file from the same httpsim in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Rivulet.h"
#include "RtspSession.h"
#include "httpsim_process.h"
#include "testsupport.h"

using namespace rivulet;

namespace {

// 2 MB of frames of 1400-byte RTP packets, cut into 4096-byte deliveries.
std::vector<uint8_t> Stream()
{
    // Each record is a 4-byte prefix (0x03, 0x00, then the length 1404 little-endian as 0x7C,
    // 0x05) followed by 1400 bytes starting 0x80. Records are added until the total reaches 2 MiB.
    // That takes 1494 records, or 2,097,576 bytes, always ending on a record boundary.
    std::vector<uint8_t> s;
    while (s.size() < (2u << 20)) {
        const size_t rtp = 1400;
        const size_t at = s.size();
        s.resize(at + 4 + rtp);
        s[at] = 0x03;
        s[at + 1] = 0x00;
        s[at + 2] = uint8_t((rtp + 4) & 0xff);
        s[at + 3] = uint8_t((rtp + 4) >> 8);
        s[at + 4] = 0x80;
        s[at + 16] = 0x55, s[at + 17] = 0x66, s[at + 18] = 0x77, s[at + 19] = 0x88;
        for (size_t i = 12; i < rtp; ++i)
            s[at + 4 + i] = uint8_t(i);
    }
    return s;
}

// Adds each delivered length into the int64_t passed as user.
int Sink(int, int, void*, int length, void* user)
{
    *static_cast<int64_t*>(user) += length;
    return 0;
}

void BM_Reassembly(benchmark::State& state)
{
    const auto stream = Stream();
    CRtspSession session;
    int64_t delivered = 0;
    // The session persists across iterations. Since the stream ends on a record boundary, each
    // pass starts aligned.
    session.PrepareTcpForTest(&Sink, &delivered);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, stream.size() - at);
            session.FeedTcpData(stream.data() + at, uint32_t(n));
        }
    }
    // This keeps the delivered count, and with it the sink calls, from being optimized away.
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_Reassembly);

void BM_PlainCopy(benchmark::State& state)
{
    const auto stream = Stream();
    // The 3 MiB buffer holds a whole stream, so the wrap-around check never fires within one pass.
    std::vector<uint8_t> buffer(3145728);
    for (auto _ : state) {
        size_t used = 0;
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, stream.size() - at);
            if (used + n > buffer.size())
                used = 0;
            std::memcpy(buffer.data() + used, stream.data() + at, n);
            used += n;
            // This keeps each copy from being merged or removed.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_PlainCopy);

HttpSimProcess* g_sim = nullptr;
constexpr int kFileSize = 50 << 20;

void BM_DownloadJob(benchmark::State& state)
{
    const std::string url = g_sim->Url("/file?size=" + std::to_string(kFileSize));
    halvex::test::TempDir dir;
    int n = 0;
    for (auto _ : state) {
        const std::string target = dir.file(std::to_string(n++));
        const int index = Ondrel_StartDownload(url.c_str(), nullptr, target.c_str(), nullptr);
        int status = 0, percent = 0;
        // Polling every 1 ms stops when the job reports 100 percent, reports a nonzero status, or
        // the status query fails.
        while (index >= 0 && Ondrel_GetDownloadStatus(index, &status, &percent) == 0 && percent < 100 && status == 0)
            usleep(1000);
        Ondrel_StopDownload(index);
        unlink(target.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_DownloadJob)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DownloadCurl(benchmark::State& state)
{
    const std::string url = g_sim->Url("/file?size=" + std::to_string(kFileSize));
    for (auto _ : state)
        halvex::test::RunCommand({"curl", "-s", "-o", "/dev/null", url});
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    // The simulated server lives for all of main; g_sim must be set before any download benchmark
    // runs.
    HttpSimProcess sim;
    g_sim = &sim;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
