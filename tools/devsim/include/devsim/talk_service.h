// Voice talk and broadcast on the simulated device: the audio-type query
// (0x110044) and the talk link (0x30500 or 0x111030). After the talk start the
// device records every uplink item the client sends raw on the link and
// sends downlink audio from a fixture in packets of the link's form:
// [u32 len][audio] for 0x30500, [u32 len][u32 kind][audio] for 0x111030,
// with packets of kind bytes 02 00 00 00 (no audio) mixed in. Tests can
// make it answer the query with any value or not at all, go silent, drop or
// reset its links, and put arbitrary bytes (short or oversize packets) on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdAudioTypeQuery = 0x110044;
inline constexpr uint32_t kCmdTalkLegacy = 0x30500;
inline constexpr uint32_t kCmdTalk = 0x111030;

struct TalkConfig {
    // The AUDIO_STREAM_TYPE byte of the query answer; none: the query fails.
    std::optional<uint8_t> audioType = uint8_t(1);
    // Coded audio the device sends after the talk start, `chunk` bytes per
    // packet, one packet every `interval`; empty: the device sends nothing.
    std::vector<uint8_t> downlink;
    size_t chunk = 160;
    std::chrono::milliseconds interval{20};
    bool loop = false;
    // On 0x111030 links, a packet of kind 02 00 00 00 after every this many
    // audio packets (0: never).
    size_t ignoredEvery = 3;
};

struct TalkItem {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};

struct TalkLinkRecord {
    uint32_t command = 0;
    uint32_t channel = 0;
    bool open = true;
    bool malformed = false;        // an uplink item with an unknown head arrived
    std::vector<TalkItem> items;
    size_t downlinkPackets = 0;    // audio packets sent (without the ignored ones)
};

class TalkService {
public:
    // Installs the handlers on `device`, which must outlive the service.
    explicit TalkService(Device& device, TalkConfig config = {});
    ~TalkService();
    TalkService(const TalkService&) = delete;
    TalkService& operator=(const TalkService&) = delete;

    void SetAudioType(std::optional<uint8_t> type);
    void SetDownlink(std::vector<uint8_t> audio, size_t chunk, std::chrono::milliseconds interval, bool loop = false);

    // Bodies of the audio-type queries, and whether each was well formed
    // (36 bytes, the voice channel in the first word, zero after it).
    std::vector<std::vector<uint8_t>> Queries() const;
    size_t MalformedQueries() const;
    std::vector<TalkLinkRecord> Links() const;
    size_t OpenLinks() const;
    bool WaitForItems(size_t link, size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForLinks(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForOpenLinks(size_t count, std::chrono::milliseconds timeout) const;

    // Misbehaviour on every open link.
    void SetSilent(bool silent);          // no more downlink packets
    void DropLinks();                     // close
    void ResetLinks();                    // close with a TCP reset
    void SendRaw(std::vector<uint8_t> bytes);   // put these bytes on the links as they are

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
