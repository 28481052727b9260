// libavcodec's floating-point "siren" decoder, run in process, as a reader
// of our wide-band (16 kHz) bitstream that shares no code with ours, and the
// measure the tests judge its output by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::test {

// True when this libavcodec has the decoder.
bool HaveSirenPeer();

// Decodes back-to-back frames of `frameBytes` bytes (40 at 16 kbit/s, the
// bit rate being frameBytes * 400) into 16 kHz samples; a tail shorter than
// a frame is left unread. The decoder reads a frame's bits from its first
// byte down, so the two bytes of every 16-bit word are swapped on the way in
// unless `swapWords` is off (a negative control). A frame it refuses stays
// in its place as 320 samples of silence, so that frames stay aligned, and
// is marked in `refused`. Empty when the decoder is missing.
std::vector<int16_t> SirenPeerDecode(const uint8_t* data, size_t size, int frameBytes = 40, bool swapWords = true,
                                     std::vector<bool>* refused = nullptr);

inline std::vector<int16_t> SirenPeerDecode(const std::string& coded, int frameBytes = 40, bool swapWords = true,
                                            std::vector<bool>* refused = nullptr)
{
    return SirenPeerDecode(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), frameBytes, swapWords,
                           refused);
}

inline std::vector<int16_t> SirenPeerDecode(const std::vector<uint8_t>& coded, int frameBytes = 40,
                                            bool swapWords = true, std::vector<bool>* refused = nullptr)
{
    return SirenPeerDecode(coded.data(), coded.size(), frameBytes, swapWords, refused);
}

// The best signal-to-noise ratio of `got` against `ref`, in dB, over the
// lags 0..maxLag of `got` (a coder's delay), from sample `skip` of `ref` on.
// With `fitGain` the noise is measured after scaling `got` by its
// least-squares gain: the peer decodes at its own level, about 0.56 of ours.
// -100 when no lag finds signal on both sides; 200 for an exact match.
double BestLagSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t maxLag, size_t skip = 0,
                    bool fitGain = true);

} // namespace halvex::test
