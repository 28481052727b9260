/*
 * Block forms of G.711 built on the single-sample conversions: a null buffer sets last error 17
 * and returns 0, otherwise every sample is coded and 1 is returned.
 */
#include "codec/G711.h"

#include "globalctrl/GlobalCtrl.h"

namespace {

constexpr uint32_t kErrParameter = 17;

} // namespace

int G711_Encode(int law, int sampleCount, const int16_t* in, uint8_t* out)
{
    if (in == nullptr || out == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    // Only G711_LAW_A selects A-law; any other law value codes mu-law.
    for (int i = 0; i < sampleCount; ++i)
        out[i] = law == G711_LAW_A ? G711_ALawEncodeSample(in[i]) : G711_MuLawEncodeSample(in[i]);
    return 1;
}

int G711_Decode(int law, const uint8_t* in, int16_t* out)
{
    if (in == nullptr || out == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    for (int i = 0; i < kG711BlockSamples; ++i)
        out[i] = law == G711_LAW_A ? G711_ALawDecodeSample(in[i]) : G711_MuLawDecodeSample(in[i]);
    return 1;
}
