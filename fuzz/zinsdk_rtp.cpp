// The plug-in's RTP depacketizer and frame builder. The input is a run of
// packets, each behind a two-byte big-endian length. Every frame a packet
// completes must reach the listener whole before Input returns, as a valid
// header of the common stream format followed by exactly the payload length
// it declares, and the store must stay within its bounds.
#include "RtpPipeline.h"

#include <Orvo_Plugin.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Re-reads the stream format from the buffers the pipeline hands over.
class Checker : public RTPTransListener {
public:
    void OnFrame(int dataType, char* buffer, int length) override
    {
        if (dataType != ORVO_DATA_TYPE_FRAME || buffer == nullptr || length <= 0)
            std::abort();
        const auto* p = reinterpret_cast<const uint8_t*>(buffer);
        pending.insert(pending.end(), p, p + length);
        for (;;) {
            if (pending.size() < 8)
                return;
            if (pending[0] != 0 || pending[1] != 0 || pending[2] != 1 ||
                (pending[3] != ORVO_FRAME_KEY && pending[3] != ORVO_FRAME_VIDEO))
                std::abort();
            const bool key = pending[3] == ORVO_FRAME_KEY;
            const size_t header = key ? 16 : 8;
            if (pending.size() < header)
                return;
            const uint32_t payload = Le32(&pending[key ? 12 : 4]);
            if (payload > 64u << 20)
                std::abort();
            if (pending.size() < header + payload)
                return;
            pending.erase(pending.begin(), pending.begin() + long(header + payload));
            ++frames;
        }
    }
    std::vector<uint8_t> pending;
    size_t frames = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Checker sink;
    {
        CRtpPipeline pipeline(&sink);
        size_t at = 0;
        while (size - at >= 2) {
            const size_t length = size_t(data[at]) << 8 | data[at + 1];
            at += 2;
            const size_t n = std::min(length, size - at);
            // A copy of exactly the packet, so reading past it is caught.
            std::vector<char> packet(data + at, data + at + n);
            pipeline.Input(CRtpPipeline::kDataTypeRtp, packet.empty() ? nullptr : packet.data(), int(n));
            at += n;
            if (!sink.pending.empty())
                std::abort();   // a frame was handed over only in part
            if (pipeline.Decoder().StoredFrames() > size_t(CRtpStreamDec::maxFrames) + 1)
                std::abort();
        }
    }
    return 0;
}
