// Conversion of the largest configuration records against a plain copy of
// the same number of bytes in the same run: report the ratio of the
// converter's time per record to the copy's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ConvertAbilityList.h"
#include "ConvertBaseParam.h"
#include "ConvertIpChanParam.h"
#include "ConvertWorkState.h"
#include "ZANSDK.h"

namespace {

std::vector<uint8_t> Filled(size_t n)
{
    // Byte i holds (i * 31 + 7) mod 256, the same on every run: byte 1 is 38.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

// The wide user list: 7812 wire bytes against 25348 caller bytes.
void WideUserListGet(benchmark::State& state)
{
    std::vector<uint8_t> wire = Filled(7812);
    // Big-endian 0x00001E84 is 7812, the wire buffer's own size.
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0x1E;
    wire[3] = 0x84;
    std::vector<uint8_t> zxr(25348);
    for (auto _ : state) {
        // The last argument is 1 in the Get benchmarks and 0 in the Set ones.
        zcfg::ConvertCfg4177(wire.data(), zxr.data(), 1);
        benchmark::DoNotOptimize(zxr.data());
    }
    // Bytes are counted on the caller side, so the rate matches PlainCopy(25348).
    state.SetBytesProcessed(int64_t(state.iterations()) * 25348);
}

void WideUserListSet(benchmark::State& state)
{
    std::vector<uint8_t> wire(7812), zxr(25348);
    auto* list = reinterpret_cast<ZXR_USER_LIST_WIDE*>(zxr.data());
    // All 32 users get a two-letter name and an IPv4 address before the timed loop.
    list->dwSize = sizeof *list;
    for (int u = 0; u < 32; ++u) {
        list->struUser[u].sUserName[0] = char('a' + u % 26);
        list->struUser[u].sUserName[1] = char('A' + u / 26);
        std::strcpy(list->struUser[u].struPeerIp.sAddrV4, "192.168.1.64");
    }
    for (auto _ : state) {
        zcfg::ConvertCfg4177(wire.data(), zxr.data(), 0);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 25348);
}

void WorkStateGet(benchmark::State& state)
{
    std::vector<uint8_t> answer = Filled(zcfg::kWorkStateNewSize);
    auto out = std::make_unique<ZXR_DVR_WORK_STATE>();
    for (auto _ : state) {
        zcfg::ConvertWorkState11704(answer.data(), out.get(), 1);
        benchmark::DoNotOptimize(out.get());
    }
    // sizeof ZXR_DVR_WORK_STATE is counted; PlainCopy(57760) follows it in the registrations.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof *out));
}

// The newest IP channel record: 27696 wire bytes against 50792 caller bytes.
void IpChannelsGet(benchmark::State& state)
{
    std::vector<uint8_t> wire = Filled(27696);
    wire[0] = 0;
    wire[1] = 0;
    // Big-endian 0x00006C30 is 27696, the wire buffer's size.
    wire[2] = 0x6C;
    wire[3] = 0x30;
    std::vector<uint8_t> zxr(50792);
    for (auto _ : state) {
        zcfg::ConvertCfg4221(wire.data(), zxr.data(), 1);
        benchmark::DoNotOptimize(zxr.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 50792);
}

void IpChannelsSet(benchmark::State& state)
{
    std::vector<uint8_t> wire = Filled(27696);
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0x6C;
    wire[3] = 0x30;
    std::vector<uint8_t> zxr(50792);
    // One untimed Get fills the caller record, so the timed Set converts real content.
    zcfg::ConvertCfg4221(wire.data(), zxr.data(), 1);
    for (auto _ : state) {
        zcfg::ConvertCfg4221(wire.data(), zxr.data(), 0);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 50792);
}

// The full ability list: 12 blocks of 256 items walked into 160232 bytes.
void AbilityListGet(benchmark::State& state)
{
    constexpr uint32_t kBlocks = 12, kItems = 256, kHeader = 40, kItem = 52;
    // 4 + 12 * (40 + 256 * 52) = 4 + 12 * 13352 = 160228 wire bytes.
    std::vector<uint8_t> wire = Filled(4 + kBlocks * (kHeader + kItems * kItem));
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0;
    // The first four bytes hold the block count, 12, big-endian.
    wire[3] = kBlocks;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        uint8_t* header = wire.data() + 4 + b * (kHeader + kItems * kItem);
        // Bytes 36 to 39 of each block header, big-endian 0x00000100, give its item count.
        header[36] = 0;
        header[37] = 0;
        header[38] = 1;   // 256 items
        header[39] = 0;
    }
    auto list = std::make_unique<ZXR_ABILITY_LIST>();
    for (auto _ : state) {
        zcfg::ConvertAbilityList(wire.data(), uint32_t(wire.size()), list.get());
        benchmark::DoNotOptimize(list.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof *list));
}

// The reference: copying the caller-side size.
void PlainCopy(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> from = Filled(n), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        // ClobberMemory keeps the copy from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

} // namespace

// Each PlainCopy size equals the caller-side byte count of the conversions registered just before
// it.
BENCHMARK(WideUserListGet);
BENCHMARK(WideUserListSet);
BENCHMARK(PlainCopy)->Arg(25348);
BENCHMARK(WorkStateGet);
BENCHMARK(PlainCopy)->Arg(57760);
BENCHMARK(IpChannelsGet);
BENCHMARK(IpChannelsSet);
BENCHMARK(PlainCopy)->Arg(50792);
BENCHMARK(AbilityListGet);
BENCHMARK(PlainCopy)->Arg(160232);

BENCHMARK_MAIN();
