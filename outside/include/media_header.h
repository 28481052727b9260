// The 40-byte media header that opens a stream: what kind of bytes follow it
// and what they carry. A device sends it at the head of every stream link
// (and stored recordings keep it); the RTSP client builds one from the
// session description when the server sends none; the stream converter puts
// one in front of its output; the players read it to choose how to take the
// stream apart. Every field is little-endian; bytes marked 0 are written as
// 0 and not read.
//
//   0  4 bytes  magic "MVXS"
//   4  u16      layout version (1)
//   6  u16      0
//   8  u16      stream kind: what follows the header (kMediaKind*)
//  10  u16      0
//  12  u16      video codec (kMediaVideo*)
//  14  u16      0
//  16  u16      audio codec (kMediaAudio*)
//  18  u16      0
//  20  u8       video RTP payload type (stream kind RTP, else 0)
//  21  u8       audio RTP payload type (stream kind RTP, else 0)
//  22  u16      picture width, 0 when unknown
//  24  u16      picture height, 0 when unknown
//  26  u16      frame rate x 100, 0 when unknown
//  28  u32      video clock rate in Hz, 0 when unknown
//  32  u32      audio sample rate in Hz, 0 when unknown
//  36  u8       audio channels, 0 when unknown
//  37  3 bytes  0
//
// Header only and without dependencies, so every library that reads or
// writes streams can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mediahdr {

inline constexpr size_t kMediaHeaderSize = 40;
inline constexpr uint8_t kMediaHeaderMagic[4] = {'M', 'V', 'X', 'S'};
inline constexpr uint16_t kMediaHeaderVersion = 1;

// Stream kinds. The numbers of the three containers are also the target
// format codes of the stream converter.
inline constexpr uint16_t kMediaKindUnknown = 0;     // the reader looks at the data
inline constexpr uint16_t kMediaKindPS = 1;          // MPEG-2 program stream
inline constexpr uint16_t kMediaKindTS = 2;          // MPEG-2 transport stream
inline constexpr uint16_t kMediaKindElementary = 3;  // H.264 Annex-B byte stream
inline constexpr uint16_t kMediaKindRtp = 4;         // one RTP packet per block
inline constexpr uint16_t kMediaKindMp4 = 5;         // fragmented MP4
inline constexpr uint16_t kMediaKindLast = kMediaKindMp4;

inline constexpr uint16_t kMediaVideoNone = 0;
inline constexpr uint16_t kMediaVideoH264 = 1;
inline constexpr uint16_t kMediaVideoH265 = 2;
inline constexpr uint16_t kMediaVideoMpeg4 = 3;
inline constexpr uint16_t kMediaVideoJpeg = 4;
inline constexpr uint16_t kMediaVideoOther = 5;

inline constexpr uint16_t kMediaAudioNone = 0;
inline constexpr uint16_t kMediaAudioMulaw = 1;      // G.711 mu-law
inline constexpr uint16_t kMediaAudioAlaw = 2;       // G.711 A-law
inline constexpr uint16_t kMediaAudioAac = 3;
inline constexpr uint16_t kMediaAudioOther = 4;

struct MediaHeaderInfo {
    uint16_t kind = kMediaKindUnknown;
    uint16_t video = kMediaVideoNone;
    uint16_t audio = kMediaAudioNone;
    uint8_t videoPayloadType = 0;
    uint8_t audioPayloadType = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate100 = 0;
    uint32_t videoClock = 0;
    uint32_t audioRate = 0;
    uint8_t audioChannels = 0;
};

namespace detail {

inline void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

inline uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t* p)
{
    return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16;
}

} // namespace detail

// Writes the 40 bytes of `info` to `out`.
inline void WriteMediaHeader(const MediaHeaderInfo& info, uint8_t (&out)[kMediaHeaderSize])
{
    std::memset(out, 0, sizeof out);
    std::memcpy(out, kMediaHeaderMagic, 4);
    detail::Put16(out + 4, kMediaHeaderVersion);
    detail::Put16(out + 8, info.kind);
    detail::Put16(out + 12, info.video);
    detail::Put16(out + 16, info.audio);
    out[20] = info.videoPayloadType;
    out[21] = info.audioPayloadType;
    detail::Put16(out + 22, info.width);
    detail::Put16(out + 24, info.height);
    detail::Put16(out + 26, info.frameRate100);
    detail::Put32(out + 28, info.videoClock);
    detail::Put32(out + 32, info.audioRate);
    out[36] = info.audioChannels;
}

// True and fills `info` when `data` starts with a media header of this
// layout: at least 40 bytes, the magic, version 1 and a known stream kind.
// Anything else is some other header, which a reader treats as opaque.
inline bool ReadMediaHeader(const uint8_t* data, size_t len, MediaHeaderInfo* info)
{
    if (data == nullptr || len < kMediaHeaderSize || std::memcmp(data, kMediaHeaderMagic, 4) != 0)
        return false;
    if (detail::Get16(data + 4) != kMediaHeaderVersion)
        return false;
    const uint16_t kind = detail::Get16(data + 8);
    if (kind > kMediaKindLast)
        return false;
    MediaHeaderInfo out;
    out.kind = kind;
    out.video = detail::Get16(data + 12);
    out.audio = detail::Get16(data + 16);
    out.videoPayloadType = data[20];
    out.audioPayloadType = data[21];
    out.width = detail::Get16(data + 22);
    out.height = detail::Get16(data + 24);
    out.frameRate100 = detail::Get16(data + 26);
    out.videoClock = detail::Get32(data + 28);
    out.audioRate = detail::Get32(data + 32);
    out.audioChannels = data[36];
    if (info != nullptr)
        *info = out;
    return true;
}

} // namespace mediahdr
