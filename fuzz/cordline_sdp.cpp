// The RTSP client's reading of a session description: the SDP itself, the
// media header built from it or given as hex, the fmtp values and the
// sequence parameter set carried in sprop-parameter-sets.
#include "parse.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace cordline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Sdp sdp;
    std::string error;
    if (!ParseSdp(text, &sdp, &error))
        return 0;
    if (sdp.media.size() > kMaxSdpMedia)
        std::abort();
    MediaHeader header;
    if (!sdp.mediaHeaderHex.empty() && ParseHexHeader(sdp.mediaHeaderHex, &header)) {
        if (HexUpper(header.data(), header.size()).size() != 2 * header.size())
            std::abort();
    }
    BuildMediaHeader(sdp);
    for (const SdpMedia& m : sdp.media) {
        ResolveControl("rtsp://127.0.0.1/stream", m.control);
        const std::optional<std::string> sets = FmtpValue(m.fmtp, "sprop-parameter-sets");
        if (!sets)
            continue;
        const std::string first = sets->substr(0, sets->find(','));
        std::string sps;
        if (Base64Decode(first, &sps)) {
            int w = 0, h = 0;
            ParseH264Sps(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), &w, &h);
        }
    }
    return 0;
}
