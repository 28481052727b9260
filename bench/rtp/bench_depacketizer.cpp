// Depacketizer throughput on one core: a 1080p-like H.264 stream (2 s at
// 25 fps, a 150 KB key frame per second, 15 KB other frames) as RTP packets
// of a given size, fed through one pipeline per iteration. The reference is
// copying the same packets once, which bounds what any depacketizer that
// stores packets can reach.
#include "RtpLog.h"
#include "RtpPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each fits whole in one packet at both benchmarked sizes (27 and 6 bytes), so neither takes the
// fragment path.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0,
                    0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c,
                    0x60, 0xc6, 0x58};
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};

struct Stream {
    std::vector<Bytes> packets;
    size_t bytes = 0;
};

// RTP header: version 2 with no padding, extension or CSRCs; payload type 96 with the marker in
// the top bit; sequence and timestamp big-endian; a fixed SSRC.
Bytes Rtp(uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t size)
{
    Bytes p(12 + size);
    const uint8_t header[12] = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 96),
                                static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                                static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                                1, 2, 3, 4};
    std::memcpy(p.data(), header, sizeof header);
    std::memcpy(p.data() + 12, payload, size);
    return p;
}

Stream MakeStream(size_t packetSize)
{
    Stream s;
    std::mt19937 rng(1);
    uint16_t seq = 0;
    uint32_t ts = 0;
    const size_t maxPayload = packetSize - 12;
    // All packets of a frame share its timestamp; the 50 frames are 3600 apart, and frames 0 and
    // 25 are the key frames.
    for (int frame = 0; frame < 50; ++frame, ts += 3600) {
        const bool key = frame % 25 == 0;
        std::vector<Bytes> units;
        if (key) {
            units.push_back(kSps);
            units.push_back(kPps);
        }
        Bytes slice(key ? 150000 : 15000);
        // Setting the low bit makes every byte nonzero, so the random data holds no zero run that
        // could pass for a start code.
        for (auto& b : slice)
            b = static_cast<uint8_t>(rng() | 0x01);
        slice[0] = key ? 0x65 : 0x41;
        units.push_back(slice);
        for (size_t u = 0; u < units.size(); ++u) {
            const Bytes& nal = units[u];
            const bool lastUnit = u + 1 == units.size();
            // The marker goes only on the packet that ends the frame's last unit.
            if (nal.size() <= maxPayload) {
                s.packets.push_back(Rtp(seq++, ts, lastUnit, nal.data(), nal.size()));
                continue;
            }
            // Each fragment carries maxPayload - 2 bytes after the unit's first byte: at 1400 that
            // is 1386, so a 150000-byte slice takes 109 packets and a 15000-byte one 11; at 300 it
            // is 286, giving 525 and 53.
            for (size_t pos = 1; pos < nal.size();) {
                const size_t n = std::min(maxPayload - 2, nal.size() - pos);
                // The first header byte keeps the unit's 0x60 bits with type 28; the second holds
                // the unit's low five bits, plus 0x80 on the first fragment and 0x40 on the one
                // that reaches the end.
                Bytes fu = {static_cast<uint8_t>((nal[0] & 0x60) | 28),
                            static_cast<uint8_t>((nal[0] & 0x1F) | (pos == 1 ? 0x80 : 0) |
                                                 (pos + n == nal.size() ? 0x40 : 0))};
                fu.insert(fu.end(), nal.begin() + static_cast<long>(pos),
                          nal.begin() + static_cast<long>(pos + n));
                pos += n;
                s.packets.push_back(
                    Rtp(seq++, ts, lastUnit && pos == nal.size(), fu.data(), fu.size()));
            }
        }
    }
    for (const Bytes& p : s.packets)
        s.bytes += p.size();
    return s;
}

class CountingSink : public RTPTransListener {
public:
    void OnFrame(int, char* buffer, int length) override
    {
        bytes += static_cast<size_t>(length);
        benchmark::DoNotOptimize(buffer);
    }
    size_t bytes = 0;
};

void QuietLog(int, const char*) {}

void BM_Depacketize(benchmark::State& state)
{
    // Log lines go to a sink that drops them, keeping log output out of the timing; the sink is
    // unset after the run.
    SetRtpLogSink(QuietLog);
    const Stream stream = MakeStream(static_cast<size_t>(state.range(0)));
    size_t delivered = 0;
    for (auto _ : state) {
        // Fresh per iteration, so every pass starts from empty state and teardown is timed too.
        CountingSink sink;
        CRtpPipeline pipeline(&sink);
        for (const Bytes& p : stream.packets)
            pipeline.Input(4, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
        delivered += sink.bytes;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
    // kIsRate divides the output bytes summed over all iterations by the elapsed time, giving the
    // frame byte rate next to the input rate.
    state.counters["frames_out_bytes"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    SetRtpLogSink(nullptr);
}

void BM_CopyReference(benchmark::State& state)
{
    const Stream stream = MakeStream(static_cast<size_t>(state.range(0)));
    // Allocated once outside the loop so only copying is timed; the two calls below keep the
    // compiler from dropping the copies.
    std::vector<uint8_t> out(stream.bytes);
    for (auto _ : state) {
        size_t pos = 0;
        for (const Bytes& p : stream.packets) {
            std::memcpy(out.data() + pos, p.data(), p.size());
            pos += p.size();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
}

} // namespace

BENCHMARK(BM_Depacketize)->Arg(1400)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReference)->Arg(1400)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
