// Shared helpers of the wide-band codec tests: whole-stream encode and
// decode through the codec's own interface, signals and measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "codec/G7221.h"

namespace g7221test {

inline constexpr int kFrame = 320;
inline constexpr uint32_t kRates[] = {16000, 24000, 32000};

// One codec state in a buffer of the size GetMemSize asks for.
class Coder {
public:
    Coder(bool encoder, uint32_t rate)
        : encoder_(encoder)
    {
        param_.bitRate = rate;
        if (encoder)
            Codec16kEnc_GetMemSize(&param_);
        else
            Codec16kDec_GetMemSize(&param_);
        buffer_.reset(static_cast<uint8_t*>(std::calloc(1, param_.stateSize)));
        param_.state = buffer_.get();
        handle_ = encoder ? Codec16kEnc_Init(&param_) : Codec16kDec_Init(&param_);
    }
    void* handle() const { return handle_; }

    std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm)
    {
        std::vector<uint8_t> out(pcm.size() / kFrame * (param_.bitRate / 400));
        uint32_t written = 0;
        const int ok = Codec16kEnc_Encode(handle_, reinterpret_cast<const uint8_t*>(pcm.data()),
            static_cast<int>(pcm.size() * 2), out.data(), &written);
        out.resize(ok ? written : 0);
        return out;
    }

    std::vector<int16_t> Decode(const std::vector<uint8_t>& bits)
    {
        std::vector<int16_t> out(bits.size() / (param_.bitRate / 400) * kFrame);
        Codec16kDec_Decode(handle_, bits.data(), static_cast<int>(bits.size()), reinterpret_cast<uint8_t*>(out.data()),
            nullptr);
        return out;
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    bool encoder_;
    G7221_INIT_PARAM param_{};
    std::unique_ptr<uint8_t, Free> buffer_;
    void* handle_ = nullptr;
};

inline std::vector<int16_t> Tone(double hz, double amplitude, int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * kFrame);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000)));
    return out;
}

// SNR in dB of `test` against `ref`, `test` lagging by `delay` samples,
// counted from sample `from` of `ref`; with `fitGain` the test signal is
// first scaled by the least-squares gain.
inline double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t delay, size_t from,
    bool fitGain = false, const std::vector<bool>* skipFrame = nullptr)
{
    auto skipped = [&](size_t i) { return skipFrame != nullptr && (*skipFrame)[i / kFrame]; };
    double gain = 1;
    if (fitGain) {
        double num = 0;
        double den = 0;
        for (size_t i = from; i < ref.size() && i + delay < test.size(); ++i) {
            if (skipped(i))
                continue;
            num += double(ref[i]) * test[i + delay];
            den += double(test[i + delay]) * test[i + delay];
        }
        gain = den > 0 ? num / den : 1;
    }
    double signal = 0;
    double noise = 0;
    for (size_t i = from; i < ref.size() && i + delay < test.size(); ++i) {
        if (skipped(i))
            continue;
        const double d = ref[i] - gain * test[i + delay];
        signal += double(ref[i]) * ref[i];
        noise += d * d;
    }
    return noise == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
}

} // namespace g7221test
