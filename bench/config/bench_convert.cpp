// Conversion of the largest configuration records against a plain copy of
// the same number of bytes in the same run: report the ratio of the
// converter's time per record to the copy's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ConvertBaseParam.h"
#include "ConvertWorkState.h"
#include "ZANSDK.h"

namespace {

std::vector<uint8_t> Filled(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

// The wide user list: 7812 wire bytes against 25348 caller bytes.
void WideUserListGet(benchmark::State& state)
{
    std::vector<uint8_t> wire = Filled(7812);
    wire[0] = 0;
    wire[1] = 0;
    wire[2] = 0x1E;
    wire[3] = 0x84;
    std::vector<uint8_t> zxr(25348);
    for (auto _ : state) {
        zcfg::ConvertCfg4177(wire.data(), zxr.data(), 1);
        benchmark::DoNotOptimize(zxr.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 25348);
}

void WideUserListSet(benchmark::State& state)
{
    std::vector<uint8_t> wire(7812), zxr(25348);
    auto* list = reinterpret_cast<ZXR_USER_LIST_WIDE*>(zxr.data());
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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof *out));
}

// The reference: copying the caller-side size.
void PlainCopy(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> from = Filled(n), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

} // namespace

BENCHMARK(WideUserListGet);
BENCHMARK(WideUserListSet);
BENCHMARK(PlainCopy)->Arg(25348);
BENCHMARK(WorkStateGet);
BENCHMARK(PlainCopy)->Arg(57760);

BENCHMARK_MAIN();
