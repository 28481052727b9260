/*
 * Decodes a coded 16 kHz byte stream with libavcodec's siren decoder into 16-bit samples, one
 * fixed-size frame per packet, and scores decoded audio against a reference. SirenPeerDecode pads
 * each refused frame with silence so sample positions stay tied to frame numbers. BestLagSnrDb
 * searches the lags a decoder's delay can add and keeps the highest SNR it finds.
 */
#include "siren_peer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>

namespace halvex::test {

namespace {

constexpr size_t kFrameSamples = 320; // 20 ms at 16 kHz

} // namespace

bool HaveSirenPeer()
{
    return avcodec_find_decoder(AV_CODEC_ID_SIREN) != nullptr;
}

std::vector<int16_t> SirenPeerDecode(const uint8_t* data, size_t size, int frameBytes, bool swapWords,
                                     std::vector<bool>* refused)
{
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SIREN);
    // A non-positive frame size gives an empty result; with 0 the frame loop below would never
    // advance.
    if (codec == nullptr || frameBytes <= 0)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->block_align = frameBytes;
    // 400 is 8 bits per byte over a 20 ms frame: 40 bytes give 16000 bit/s.
    ctx->bit_rate = frameBytes * 400;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const size_t bytes = size_t(frameBytes);
    // Only whole frames are sent: with 100 bytes and frameBytes 40, two frames go in and the last
    // 20 bytes are never read.
    for (size_t at = 0; at + bytes <= size; at += bytes) {
        av_new_packet(packet, frameBytes);
        std::copy(data + at, data + at + bytes, packet->data);
        if (swapWords) {
            for (size_t i = 0; i + 1 < bytes; i += 2)
                std::swap(packet->data[i], packet->data[i + 1]);
        }
        const bool sent = avcodec_send_packet(ctx, packet) >= 0;
        av_packet_unref(packet);
        size_t got = 0;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (frame->format != AV_SAMPLE_FMT_FLT)
                continue;
            const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
            for (int i = 0; i < frame->nb_samples; ++i)
                out.push_back(int16_t(std::lround(std::clamp(samples[i] * 32768.0, -32768.0, 32767.0))));
            got += size_t(frame->nb_samples);
        }
        // A frame counts as refused when the send failed or no float samples came out for it; its
        // 320 zero samples keep later frames at their positions.
        const bool refusedFrame = !sent || got == 0;
        if (refusedFrame)
            out.insert(out.end(), kFrameSamples, 0);
        if (refused != nullptr)
            refused->push_back(refusedFrame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

double BestLagSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t maxLag, size_t skip,
                    bool fitGain)
{
    double best = -100;
    for (size_t lag = 0; lag <= maxLag && lag < got.size(); ++lag) {
        double rr = 0, rg = 0, gg = 0;
        for (size_t i = skip; i < ref.size() && i + lag < got.size(); ++i) {
            const double r = ref[i], g = got[i + lag];
            rr += r * r;
            rg += r * g;
            gg += g * g;
        }
        // Lags where either side is all zero over the overlap are skipped; if every lag is
        // skipped, -100 is returned.
        if (rr <= 0 || gg <= 0)
            continue;
        const double gain = fitGain ? rg / gg : 1.0;
        // The sum of (r - gain*g)^2, expanded; with gain = rg/gg this is the smallest residual. If
        // got is exactly half of ref, gain is 2, noise is 0 and the score is 200.
        const double noise = rr - 2 * gain * rg + gain * gain * gg;
        best = std::max(best, noise > 0 ? 10 * std::log10(rr / noise) : 200.0);
    }
    return best;
}

} // namespace halvex::test
