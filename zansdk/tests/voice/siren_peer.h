// libavcodec's "siren" decoder as an independent reader of the wide-band
// bitstream: 40-byte frames (16 kbit/s), each 16-bit word's two bytes
// swapped, decoded in process.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace voicetest {

inline std::vector<int16_t> SirenDecode(const std::string& coded, int frameBytes = 40)
{
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SIREN);
    if (codec == nullptr)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->block_align = frameBytes;
    ctx->bit_rate = frameBytes * 8 * 50;
    if (avcodec_open2(ctx, codec, nullptr) != 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (size_t at = 0; at + size_t(frameBytes) <= coded.size(); at += size_t(frameBytes)) {
        av_new_packet(packet, frameBytes);
        for (int i = 0; i + 1 < frameBytes; i += 2) {
            packet->data[i] = uint8_t(coded[at + size_t(i) + 1]);
            packet->data[i + 1] = uint8_t(coded[at + size_t(i)]);
        }
        if (avcodec_send_packet(ctx, packet) == 0) {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                const float* samples = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    out.push_back(int16_t(std::clamp(std::lround(samples[i] * 32768.0f), -32768L, 32767L)));
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

// The best signal-to-noise ratio of `got` against `ref` over lags 0..maxLag
// (a coder's delay), in dB.
// libavcodec's decoder plays this bitstream at its own level (about 0.56 of
// ours): `got` is scaled by the least-squares gain before the noise is
// measured, at the lag (up to maxLag samples) that fits best.
inline double BestLagSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t maxLag)
{
    double best = -100;
    for (size_t lag = 0; lag <= maxLag && lag < got.size(); ++lag) {
        double rr = 0, rg = 0, gg = 0;
        for (size_t i = 0; i + lag < got.size() && i < ref.size(); ++i) {
            const double r = ref[i], g = got[i + lag];
            rr += r * r;
            rg += r * g;
            gg += g * g;
        }
        if (gg <= 0 || rr <= 0)
            continue;
        const double gain = rg / gg;
        const double noise = rr - 2 * gain * rg + gain * gain * gg;
        best = std::max(best, noise > 0 ? 10 * std::log10(rr / noise) : 200.0);
    }
    return best;
}

} // namespace voicetest
