// The talk link's reading of what a device sends: the byte stream cut into
// length-prefixed packets as the link cuts it, each packet's head taken off
// (and the ignored kind skipped), the audio gathered into whole frames; and
// the uplink send ring fed and drained with items of the input's sizes.
// Every audio span must lie inside its packet, the assembler never holds
// more than its buffer, and the ring gives back exactly what it holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "voice/VoicePacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t command = (data[0] & 1) != 0 ? kCmdTalkLegacy : kCmdTalk;
    const uint32_t frame = (data[0] & 2) != 0 ? 160u : 80u;
    const uint32_t item = frame + kTalkItemHead;
    data += 1;
    size -= 1;

    static TalkFrameAssembler assembler;
    assembler.Reset();
    uint64_t frames = 0;
    size_t at = 0;
    while (size - at >= 4) {
        const uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                                uint32_t(data[at + 2]) << 8 | data[at + 3];
        // The link refuses these lengths before any packet is made.
        if (length <= 4 || length > size - at)
            break;
        const uint8_t* audio = nullptr;
        uint32_t audioLength = 0;
        if (TalkDownlinkAudio(command, data + at, length, &audio, &audioLength)) {
            if (audio < data + at || audio + audioLength > data + at + length)
                std::abort();
            const uint32_t before = assembler.Fill();
            const bool kept = assembler.Add(audio, audioLength, frame, [&](const uint8_t* f) {
                if (f == nullptr)
                    std::abort();
                ++frames;
            });
            if (assembler.Fill() >= frame || assembler.Fill() > TalkFrameAssembler::kSize)
                std::abort();
            if (kept && (uint64_t(before) + audioLength) % frame != assembler.Fill())
                std::abort();
            if (!kept && assembler.Fill() != before)
                std::abort();
        } else if (audio != nullptr || audioLength != 0) {
            std::abort();
        }
        at += length;
    }
    (void)frames;

    // The ring: each input byte writes one item (odd) or reads one (even).
    static TalkSendRing ring;
    ring.Reset();
    uint8_t buffer[164];
    uint32_t written = 0;
    for (size_t i = 0; i < size && i < 4096; ++i) {
        const uint32_t held = ring.Held();
        if ((data[i] & 1) != 0) {
            std::memset(buffer, data[i], item);
            if (!ring.Write(buffer, item))
                std::abort();
            ++written;
            // Full: the newest item was replaced and the count stays.
            if (ring.Held() != held + item && ring.Held() != held)
                std::abort();
        } else if (ring.Read(buffer, item) != (held >= item)) {
            std::abort();
        }
        if (ring.Held() >= TalkSendRing::kSize)
            std::abort();
    }
    (void)written;
    return 0;
}
