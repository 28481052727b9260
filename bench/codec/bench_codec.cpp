// Speed of the speech codecs against FFmpeg's coders of the same formats,
// both run in this process through libavcodec. The "rtf" counter is the
// real-time factor: seconds of audio coded per second of processing.
// Compare each of ours with its FFmpeg row from the same run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "codec/G711.h"
#include "codec/G7221.h"
#include "codec/G726.h"

namespace {

// Length of every test signal in seconds, and so the seconds of audio each benchmark iteration
// codes: 32000 samples at 8000 Hz, 64000 at 16000 Hz.
constexpr int kSeconds = 4;

// Speech-band test signal from integer arithmetic: a triangle sweep with
// noise, at `rate` samples per second.
std::vector<int16_t> Signal(int rate)
{
    std::vector<int16_t> out(static_cast<size_t>(rate) * kSeconds);
    uint32_t seed = 4711;
    int32_t phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // The phase step grows from 300 to 300 + 3999 / 8 = 799 over each 4000 samples and then
        // falls back to 300, so the triangle's pitch sweeps up again and again; over 64000 samples
        // the phase stays far below the int32 limit.
        phase += 300 + static_cast<int32_t>(i % 4000) / 8;
        // |phase % 65536 - 32768| runs from 0 to 32768, so the triangle spans -16384 to 16384.
        const int32_t tri = std::abs(static_cast<int32_t>(phase % 65536) - 32768) - 16384;
        // Linear congruential step on a fixed seed, so every run and every benchmark gets the same
        // samples.
        seed = seed * 1103515245u + 12345u;
        // Half the triangle (±8192) plus 12 bits of noise centred on zero (-2048 to 2047) stays
        // within ±10240, well inside int16.
        out[i] = static_cast<int16_t>(tri / 2 + static_cast<int32_t>((seed >> 16) & 0xFFF) - 2048);
    }
    return out;
}

void SetRtf(benchmark::State& state)
{
    // An iteration-invariant rate is multiplied by the iteration count and divided by elapsed
    // time: 1000 iterations of 4 s of audio in 0.5 s give rtf = 4 * 1000 / 0.5 = 8000.
    state.counters["rtf"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// One libavcodec coder opened for 16-bit mono at `rate`.
class Ff {
public:
    // Leaves ctx_ null if the codec is missing or will not open, and ok() then reports false;
    // Encode, Decode and frameSize dereference ctx_, so callers check ok() first, as every
    // benchmark here does.
    Ff(bool encoder, AVCodecID id, int rate, int bitRate = 0, int bitsPerCode = 0, int blockAlign = 0)
    {
        const AVCodec* codec = encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
        if (codec == nullptr)
            return;
        ctx_ = avcodec_alloc_context3(codec);
        ctx_->sample_rate = rate;
        av_channel_layout_default(&ctx_->ch_layout, 1);
        ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx_->bit_rate = bitRate;
        ctx_->bits_per_coded_sample = bitsPerCode;
        ctx_->block_align = blockAlign;
        if (avcodec_open2(ctx_, codec, nullptr) < 0) {
            // Frees the context and nulls ctx_, so ok() fails and the destructor's frees see only
            // null pointers.
            avcodec_free_context(&ctx_);
            return;
        }
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Ff()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }
    // Coders that take any frame length report frame_size 0; 320 samples, 40 ms at 8000 Hz, is
    // used for them.
    int frameSize() const { return ctx_->frame_size > 0 ? ctx_->frame_size : 320; }

    // Encodes `count` samples; returns the coded bytes.
    size_t Encode(const int16_t* pcm, int count)
    {
        // The one frame is reused; unref drops the previous buffer before av_frame_get_buffer
        // allocates one sized for `count` S16 mono samples.
        av_frame_unref(frame_);
        frame_->nb_samples = count;
        frame_->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
        frame_->sample_rate = ctx_->sample_rate;
        av_frame_get_buffer(frame_, 0);
        std::memcpy(frame_->data[0], pcm, static_cast<size_t>(count) * 2);
        size_t bytes = 0;
        // Drains every packet ready after this frame and sums only their sizes; a coder that holds
        // samples back can return 0 for a call.
        if (avcodec_send_frame(ctx_, frame_) >= 0) {
            while (avcodec_receive_packet(ctx_, packet_) == 0) {
                bytes += static_cast<size_t>(packet_->size);
                av_packet_unref(packet_);
            }
        }
        return bytes;
    }

    // Decodes one packet; returns the samples produced.
    int Decode(const uint8_t* data, int size)
    {
        // Each call copies the input into a freshly allocated packet, so that copy is part of
        // FFmpeg's timed cost, and sums the samples of every frame the packet yields.
        av_packet_unref(packet_);
        av_new_packet(packet_, size);
        std::memcpy(packet_->data, data, static_cast<size_t>(size));
        int samples = 0;
        if (avcodec_send_packet(ctx_, packet_) >= 0) {
            while (avcodec_receive_frame(ctx_, frame_) == 0)
                samples += frame_->nb_samples;
        }
        return samples;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// --- G.711 ---

void Ours_G711_Encode(benchmark::State& state)
{
    // The range argument is G711_LAW_A or G711_LAW_MU, from the registrations below.
    const int law = static_cast<int>(state.range(0));
    const std::vector<int16_t> pcm = Signal(8000);
    std::vector<uint8_t> out(pcm.size());
    for (auto _ : state) {
        // G.711 writes one byte per sample, so the same index i addresses input and output.
        for (size_t i = 0; i < pcm.size(); i += kG711BlockSamples)
            G711_Encode(law, kG711BlockSamples, &pcm[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    SetRtf(state);
}

void Ours_G711_Decode(benchmark::State& state)
{
    const int law = static_cast<int>(state.range(0));
    const std::vector<int16_t> pcm = Signal(8000);
    std::vector<uint8_t> coded(pcm.size());
    // The whole signal is coded once outside the timed loop; only decoding is timed.
    G711_Encode(law, static_cast<int>(pcm.size()), pcm.data(), coded.data());
    std::vector<int16_t> out(pcm.size());
    for (auto _ : state) {
        for (size_t i = 0; i < coded.size(); i += kG711BlockSamples)
            G711_Decode(law, &coded[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    SetRtf(state);
}

AVCodecID G711Id(int64_t law)
{
    // Any value other than A-law selects mu-law.
    return law == G711_LAW_A ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
}

void FFmpeg_G711_Encode(benchmark::State& state)
{
    Ff enc(true, G711Id(state.range(0)), 8000);
    if (!enc.ok()) {
        state.SkipWithError("no encoder");
        return;
    }
    const std::vector<int16_t> pcm = Signal(8000);
    for (auto _ : state) {
        size_t bytes = 0;
        // Frames of kG711BlockSamples, the size our encoder takes, so both sides pay the same
        // number of calls.
        for (size_t i = 0; i < pcm.size(); i += kG711BlockSamples)
            bytes += enc.Encode(&pcm[i], kG711BlockSamples);
        benchmark::DoNotOptimize(bytes);
    }
    SetRtf(state);
}

void FFmpeg_G711_Decode(benchmark::State& state)
{
    Ff dec(false, G711Id(state.range(0)), 8000);
    if (!dec.ok()) {
        state.SkipWithError("no decoder");
        return;
    }
    const std::vector<int16_t> pcm = Signal(8000);
    std::vector<uint8_t> coded(pcm.size());
    // Our encoder makes the stream, so FFmpeg decodes the same bytes our decoder reads.
    G711_Encode(static_cast<int>(state.range(0)), static_cast<int>(pcm.size()), pcm.data(), coded.data());
    for (auto _ : state) {
        int samples = 0;
        for (size_t i = 0; i < coded.size(); i += kG711BlockSamples)
            samples += dec.Decode(&coded[i], kG711BlockSamples);
        benchmark::DoNotOptimize(samples);
    }
    SetRtf(state);
}

// --- G.726 ---

struct Aligned {
    // posix_memalign memory is released with free, so this deleter lets unique_ptr own it.
    void operator()(void* p) const { std::free(p); }
};

std::unique_ptr<void, Aligned> AllocState(uint32_t size)
{
    void* p = nullptr;
    // 128-byte alignment; a failed allocation returns an empty pointer.
    if (posix_memalign(&p, 128, size) != 0)
        return nullptr;
    return std::unique_ptr<void, Aligned>(p);
}

// Codes at 16 kbit/s with our encoder: 80 bytes per 320 samples.
std::vector<uint8_t> OursG726Encode(const std::vector<int16_t>& pcm, void* encoder)
{
    // 16 kbit/s at 8000 Hz is 2 bits a sample, 4 samples a byte: 32000 samples give 8000 bytes.
    std::vector<uint8_t> coded(pcm.size() / 4);
    for (size_t b = 0; b < pcm.size() / kG726BlockSamples; ++b) {
        // Block b writes its 80 bytes at b * 80; the reset flag on block 0 restarts the coder
        // state, so every iteration codes from the same state.
        G726_ENC_IO io{&pcm[b * kG726BlockSamples], &coded[b * 80], 0, b == 0 ? kG726FlagReset : 0};
        Codec8kEnc_Encode(encoder, &io);
    }
    return coded;
}

void Ours_G726_Encode16k(benchmark::State& state)
{
    G726_MEM_INFO mem{};
    // The state size is queried first, then an aligned block of that size is handed to Init.
    Codec8kEnc_GetMemSize(nullptr, &mem);
    auto block = AllocState(mem.size);
    mem.buffer = block.get();
    G726_ENC_PARAM param{};
    param.sampleRate = 8000;
    param.channels = 1;
    param.bitRate = 16000;
    void* encoder = nullptr;
    Codec8kEnc_Init(&param, &mem, &encoder);
    const std::vector<int16_t> pcm = Signal(8000);
    for (auto _ : state)
        benchmark::DoNotOptimize(OursG726Encode(pcm, encoder).data());
    SetRtf(state);
}

void FFmpeg_G726_Encode16k(benchmark::State& state)
{
    Ff enc(true, AV_CODEC_ID_ADPCM_G726, 8000, 16000);
    if (!enc.ok()) {
        state.SkipWithError("no encoder");
        return;
    }
    const std::vector<int16_t> pcm = Signal(8000);
    const int chunk = enc.frameSize();
    for (auto _ : state) {
        size_t bytes = 0;
        // Only whole chunks are coded; a tail shorter than one chunk is left out.
        for (size_t i = 0; i + static_cast<size_t>(chunk) <= pcm.size(); i += static_cast<size_t>(chunk))
            bytes += enc.Encode(&pcm[i], chunk);
        benchmark::DoNotOptimize(bytes);
    }
    SetRtf(state);
}

// A stream coded with `bits` bits per sample by FFmpeg's encoder, which
// both decoders then read.
std::vector<uint8_t> G726Stream(int bits)
{
    std::vector<uint8_t> out;
    const std::vector<int16_t> pcm = Signal(8000);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G726);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    // 8000 samples a second at `bits` bits: 2 to 5 bits give 16000 to 40000 bit/s.
    ctx->bit_rate = 8000 * bits;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        // An empty stream makes both decode benchmarks skip.
        return out;
    }
    const int chunk = ctx->frame_size > 0 ? ctx->frame_size : 320;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Whole chunks only, as in FFmpeg_G726_Encode16k.
    for (size_t i = 0; i + static_cast<size_t>(chunk) <= pcm.size(); i += static_cast<size_t>(chunk)) {
        av_frame_unref(frame);
        frame->nb_samples = chunk;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = 8000;
        av_frame_get_buffer(frame, 0);
        std::memcpy(frame->data[0], &pcm[i], static_cast<size_t>(chunk) * 2);
        if (avcodec_send_frame(ctx, frame) >= 0) {
            while (avcodec_receive_packet(ctx, packet) == 0) {
                out.insert(out.end(), packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

void Ours_G726_Decode(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> coded = G726Stream(bits);
    G726_MEM_INFO mem{};
    Codec8kDec_GetMemSize(nullptr, &mem);
    auto block = AllocState(mem.size);
    mem.buffer = block.get();
    const uint32_t bitRate = 8000u * static_cast<uint32_t>(bits);
    void* decoder = nullptr;
    if (coded.empty() || Codec8kDec_Init(&bitRate, &mem, &decoder) != kG726Ok) {
        state.SkipWithError("no stream or decoder");
        return;
    }
    // A 320-sample block at `bits` bits a sample takes 320 * bits / 8 = 40 * bits bytes: 3 bits
    // give 120 bytes.
    const size_t blockBytes = static_cast<size_t>(40 * bits);
    std::vector<int16_t> out(kG726BlockSamples);
    for (auto _ : state) {
        for (size_t off = 0; off + blockBytes <= coded.size(); off += blockBytes) {
            G726_DEC_IO io{};
            io.input = &coded[off];
            io.output = out.data();
            io.inputBytes = static_cast<uint32_t>(blockBytes);
            // Reset on the first block of each pass, so each pass decodes the stream from its
            // start; `out` is overwritten, keeping only the last block.
            io.flags = off == 0 ? kG726FlagReset : 0;
            Codec8kDec_Decode(decoder, &io);
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRtf(state);
}

void FFmpeg_G726_Decode(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> coded = G726Stream(bits);
    // The coded bits per sample are passed as well as the bit rate, for the same 40 * bits byte
    // packets our decoder reads.
    Ff dec(false, AV_CODEC_ID_ADPCM_G726, 8000, 8000 * bits, bits);
    if (coded.empty() || !dec.ok()) {
        state.SkipWithError("no stream or decoder");
        return;
    }
    const int blockBytes = 40 * bits;
    for (auto _ : state) {
        int samples = 0;
        for (size_t off = 0; off + static_cast<size_t>(blockBytes) <= coded.size(); off += static_cast<size_t>(blockBytes))
            samples += dec.Decode(&coded[off], blockBytes);
        benchmark::DoNotOptimize(samples);
    }
    SetRtf(state);
}

// --- G.722.1 at 16000 bit/s (40-byte frames) ---

struct WideBand {
    // GetMemSize fills param.stateSize; the uint64_t vector gives the state 8-byte alignment with
    // 16 spare elements.
    explicit WideBand(bool encoder)
    {
        param.bitRate = 16000;
        if (encoder)
            Codec16kEnc_GetMemSize(&param);
        else
            Codec16kDec_GetMemSize(&param);
        buffer.resize(param.stateSize + 16);
        param.state = buffer.data();
        handle = encoder ? Codec16kEnc_Init(&param) : Codec16kDec_Init(&param);
    }
    G7221_INIT_PARAM param{};
    std::vector<uint64_t> buffer;
    void* handle = nullptr;
};

std::vector<uint8_t> WideBandStream()
{
    const std::vector<int16_t> pcm = Signal(16000);
    WideBand enc(true);
    // 16000 bit/s at 16000 Hz is 1 bit a sample: 64000 samples give 8000 bytes; `written` then
    // trims it to what the encoder produced.
    std::vector<uint8_t> coded(pcm.size() / 8);
    uint32_t written = 0;
    Codec16kEnc_Encode(enc.handle, reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 2),
        coded.data(), &written);
    coded.resize(written);
    return coded;
}

void Ours_G7221_Encode16k(benchmark::State& state)
{
    const std::vector<int16_t> pcm = Signal(16000);
    std::vector<uint8_t> coded(pcm.size() / 8);
    for (auto _ : state) {
        // The encoder is built inside the loop, so each iteration starts fresh and its setup is
        // timed too.
        WideBand enc(true);
        // 40 ms per call, as the voice sessions code it.
        uint32_t written = 0;
        for (size_t i = 0; i < pcm.size(); i += 640)
            Codec16kEnc_Encode(enc.handle, reinterpret_cast<const uint8_t*>(&pcm[i]), 1280, &coded[i / 8], &written);
        benchmark::DoNotOptimize(coded.data());
    }
    SetRtf(state);
}

void Ours_G7221_Decode16k(benchmark::State& state)
{
    const std::vector<uint8_t> coded = WideBandStream();
    std::vector<int16_t> out(640);
    for (auto _ : state) {
        WideBand dec(false);
        // 80 bytes, two 40-byte frames, decode to the 640 samples of `out`, 40 ms at 16000 Hz.
        for (size_t off = 0; off + 80 <= coded.size(); off += 80)
            Codec16kDec_Decode(dec.handle, &coded[off], 80, reinterpret_cast<uint8_t*>(out.data()), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    SetRtf(state);
}

void FFmpeg_Siren_Decode16k(benchmark::State& state)
{
    std::vector<uint8_t> coded = WideBandStream();
    // FFmpeg reads the frame's words high byte first.
    for (size_t i = 0; i + 1 < coded.size(); i += 2)
        std::swap(coded[i], coded[i + 1]);
    // block_align 40 makes each packet one frame, so FFmpeg is fed 40 bytes a call against our 80.
    Ff dec(false, AV_CODEC_ID_SIREN, 16000, 16000, 0, 40);
    if (!dec.ok()) {
        state.SkipWithError("no decoder");
        return;
    }
    for (auto _ : state) {
        int samples = 0;
        for (size_t off = 0; off + 40 <= coded.size(); off += 40)
            samples += dec.Decode(&coded[off], 40);
        benchmark::DoNotOptimize(samples);
    }
    SetRtf(state);
}

} // namespace

// DenseRange(2, 5) below runs 2, 3, 4 and 5 bits a sample, that is 16 to 40 kbit/s.
BENCHMARK(Ours_G711_Encode)->Arg(G711_LAW_A)->Arg(G711_LAW_MU);
BENCHMARK(FFmpeg_G711_Encode)->Arg(G711_LAW_A)->Arg(G711_LAW_MU);
BENCHMARK(Ours_G711_Decode)->Arg(G711_LAW_A)->Arg(G711_LAW_MU);
BENCHMARK(FFmpeg_G711_Decode)->Arg(G711_LAW_A)->Arg(G711_LAW_MU);
BENCHMARK(Ours_G726_Encode16k);
BENCHMARK(FFmpeg_G726_Encode16k);
BENCHMARK(Ours_G726_Decode)->DenseRange(2, 5);
BENCHMARK(FFmpeg_G726_Decode)->DenseRange(2, 5);
BENCHMARK(Ours_G7221_Decode16k);
BENCHMARK(FFmpeg_Siren_Decode16k);
BENCHMARK(Ours_G7221_Encode16k);

BENCHMARK_MAIN();
