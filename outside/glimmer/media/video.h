// Video decoding to tightly packed I420 pictures, and still-picture encoding
// (BMP, JPEG) of such pictures, over FFmpeg's libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecParameters;

namespace glimmer_media {

// Picture layouts a caller may hand to the still-picture encoders; the same
// numbers are the picture type of the player's display callback.
inline constexpr int kPicUyvy = 1;
inline constexpr int kPicI420 = 3;
inline constexpr int kPicBgra = 7;

// Largest picture side accepted anywhere: keeps size arithmetic far from
// overflow and refuses absurd dimensions from a caller.
inline constexpr int kMaxPictureSide = 16384;

// Bytes a picture of the layout occupies; 0 for an unknown layout or a
// size outside 1..kMaxPictureSide.
size_t PictureBytes(int type, int width, int height);

struct DecodedPicture {
    const uint8_t* data = nullptr; // I420: Y plane, then U, then V, no padding; null when not packed
    size_t size = 0;
    // The same picture plane by plane (Y, U, V) with each plane's row
    // stride: the decoder's own buffers when the picture is not packed.
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    bool keyFrame = false;
    int64_t pts = 0; // in the time base given to the decoder, or a running count
};
using PictureSink = std::function<void(const DecodedPicture&)>;

// A decoded picture kept without a copy (a reference on the decoder's
// buffer), packed into I420 only when someone asks for it.
class HeldPicture {
public:
    virtual ~HeldPicture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Tightly packed I420 of the picture.
    virtual void Pack(std::vector<uint8_t>& out) const = 0;
};

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // H.264 from Annex-B data without out-of-band parameters.
    bool OpenH264();
    // A demuxed stream with its parameters.
    bool Open(const AVCodecParameters* par);
    bool isOpen() const;

    // Decode only key frames, and/or throw away B frames.
    void SetDiscard(bool keyFramesOnly, bool dropBFrames);

    // One whole access unit. Returns false when the decoder refused it.
    bool DecodePacket(const uint8_t* data, size_t len, int64_t pts, const PictureSink& sink);
    // A chunk of an Annex-B byte stream cut anywhere; access units are found
    // by the H.264 parser, so the last one comes out with the next or at Flush.
    bool DecodeByteStream(const uint8_t* data, size_t len, const PictureSink& sink);
    // Hands out everything still held by the parser and the decoder.
    void Flush(const PictureSink& sink);
    // Forgets held data (after a seek or a reset of the source).
    void Reset();

    uint64_t errors() const;

    // Whether pictures are packed into one I420 buffer before they are handed
    // out (the default). Unpacked pictures carry only their planes.
    void SetPacking(bool pack);

    // Inside a PictureSink call: a reference on the picture being handed out
    // that stays valid after the call; null outside a call.
    std::shared_ptr<const HeldPicture> HoldPicture() const;

    // Inside a PictureSink call: swaps the buffer that holds the picture
    // being handed out with `other`, so a caller that keeps the picture takes
    // it without a copy. The picture's data pointer stays valid.
    void TakePicture(std::vector<uint8_t>& other);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Encodes a picture of the given layout. `err` receives a reason code on
// failure: 1 bad argument, 6 allocation, 26 JPEG encoding.
bool EncodeBmp(const uint8_t* data, size_t size, int width, int height, int type,
               std::vector<uint8_t>& out, int& err);
bool EncodeJpeg(const uint8_t* data, size_t size, int width, int height, int type,
                std::vector<uint8_t>& out, int& err);

} // namespace glimmer_media
