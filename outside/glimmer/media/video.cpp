/*
 * Uses libavcodec and libswscale to turn raw H.264 byte streams or demuxed packets into I420
 * pictures, and to write a caller's picture as a BMP or JPEG file image. VideoDecoder keeps its
 * libav state in Impl; every decode path ends in Impl::Send, which feeds one packet and drains
 * each ready frame into Emit, which converts to I420 when needed and calls the sink. OpenH264 or
 * Open must succeed first, otherwise the decode calls return false or do nothing. During a sink
 * call, HoldPicture can keep a reference to the shown frame and TakePicture can swap out the
 * packed buffer.
 */
#include "video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>

namespace glimmer_media {

namespace {

// The codec library reports damaged input (a stream joined between key
// frames, a lost packet) on the host's standard error. The player keeps
// those lines to itself unless GLIMMER_LOG is set: its messages are moved
// below any level the codec library prints by default.
void QuietUnlessLogging(AVCodecContext* ctx)
{
    // The environment is read once, on first use, and the answer applies to every later context.
    static const bool logging = std::getenv("GLIMMER_LOG") != nullptr;
    if (!logging)
        ctx->log_level_offset = 64;
}

} // namespace

// Chroma sides round up so odd sizes keep their last column and row: a 5x3 I420 picture needs 15 +
// 2*(3*2) = 27 bytes, and UYVY packs two pixels into four bytes, so width 5 gives 12 bytes per
// row. Zero means an unknown type or a side out of range, and callers treat it as failure.
size_t PictureBytes(int type, int w, int h)
{
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
        return 0;
    size_t W = size_t(w), H = size_t(h);
    switch (type) {
    case kPicI420: return W * H + 2 * (((W + 1) / 2) * ((H + 1) / 2));
    case kPicUyvy: return ((W + 1) / 2) * 4 * H;
    case kPicBgra: return W * H * 4;
    default: return 0;
    }
}

namespace {

// Let unique_ptr release frames and packets through libav's free functions, which also drop the
// buffers they reference.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Fills `f` (its format, width and height already set) from a caller's
// buffer laid out as `type`. Returns false when the buffer is short.
bool WrapPicture(AVFrame* f, const uint8_t* data, size_t size, int w, int h, int type)
{
    // The frame borrows the caller's memory without copying, so it must not outlive data; nothing
    // is written through it here.
    size_t need = PictureBytes(type, w, h);
    if (need == 0 || !data || size < need)
        return false;
    f->width = w;
    f->height = h;
    uint8_t* p = const_cast<uint8_t*>(data);
    // The planes follow one another without padding: for 4x2, U starts at 8 and V at 8 + 2*1 = 10.
    if (type == kPicI420) {
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        f->format = AV_PIX_FMT_YUV420P;
        f->data[0] = p;
        f->data[1] = p + size_t(w) * h;
        f->data[2] = f->data[1] + size_t(cw) * ch;
        f->linesize[0] = w;
        f->linesize[1] = cw;
        f->linesize[2] = cw;
    } else if (type == kPicUyvy) {
        f->format = AV_PIX_FMT_UYVY422;
        f->data[0] = p;
        f->linesize[0] = ((w + 1) / 2) * 4;
    } else {
        f->format = AV_PIX_FMT_BGRA;
        f->data[0] = p;
        f->linesize[0] = w * 4;
    }
    return true;
}

// Converts `src` into a new frame of `fmt` with the same size.
FramePtr ConvertFrame(const AVFrame* src, AVPixelFormat fmt)
{
    // A scaler context is made and freed on every call; any failure answers null and releases the
    // new frame with it.
    FramePtr dst(av_frame_alloc());
    if (!dst)
        return nullptr;
    dst->format = fmt;
    dst->width = src->width;
    dst->height = src->height;
    if (av_frame_get_buffer(dst.get(), 0) < 0)
        return nullptr;
    SwsContext* sws = sws_getContext(src->width, src->height, AVPixelFormat(src->format), src->width,
                                     src->height, fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return nullptr;
    sws_scale(sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    sws_freeContext(sws);
    return dst;
}

// Copies the planes of an I420 frame into one tight buffer of its size.
void PackI420(const AVFrame* f, uint8_t* out)
{
    // Copies row by row because linesize may exceed the visible width, so the output matches
    // PictureBytes for I420.
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? cw : w, ph = plane ? ch : h;
        for (int y = 0; y < ph; ++y) {
            std::memcpy(out, f->data[plane] + size_t(y) * size_t(f->linesize[plane]), size_t(pw));
            out += pw;
        }
    }
}

// Holds its own reference to a decoded frame, so the picture survives the decoder reusing its
// frame and a converted frame going out of scope; Pack copies it out as tight I420 on demand.
class FrameRefPicture : public HeldPicture {
public:
    explicit FrameRefPicture(FramePtr f) : f_(std::move(f)) {}
    int width() const override { return f_->width; }
    int height() const override { return f_->height; }
    void Pack(std::vector<uint8_t>& out) const override
    {
        out.resize(PictureBytes(kPicI420, f_->width, f_->height));
        PackI420(f_.get(), out.data());
    }

private:
    FramePtr f_;
};

} // namespace

struct VideoDecoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    PacketPtr pkt{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    std::vector<uint8_t> i420;
    // True: Emit copies into i420 and hands out tight planes; false: the sink reads the frame's
    // own planes and strides and no packed buffer is filled.
    bool packing = true;
    const AVFrame* shown = nullptr; // the frame being handed out, in I420
    // Counts packets the decoder refused and pictures that could not be converted or sized.
    uint64_t errors = 0;
    // Supplies 0, 1, 2 and so on as pts for frames that carry no timestamp.
    int64_t counter = 0;

    ~Impl()
    {
        if (parser)
            av_parser_close(parser);
        // avcodec_free_context accepts a null context, so destruction after a failed or missing
        // open is fine.
        avcodec_free_context(&ctx);
    }

    bool OpenCodec(const AVCodec* codec, const AVCodecParameters* par, bool lowDelay)
    {
        if (!codec || !pkt || !frame)
            return false;
        ctx = avcodec_alloc_context3(codec);
        if (!ctx)
            return false;
        QuietUnlessLogging(ctx);
        if (par && avcodec_parameters_to_context(ctx, par) < 0)
            return false;
        // Live video: one picture in, one picture out, no wait for a
        // reordering that cameras' streams do not use. Files keep it.
        if (lowDelay)
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Decoding runs on the calling thread only.
        ctx->thread_count = 1;
        // A failed open frees the context so isOpen reports false.
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            avcodec_free_context(&ctx);
            return false;
        }
        return true;
    }

    void Emit(const PictureSink& sink)
    {
        const AVFrame* f = frame.get();
        FramePtr converted;
        // YUVJ420P has the YUV420P layout, only full range, so both pass unconverted; any other
        // format goes through swscale.
        if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
            converted = ConvertFrame(f, AV_PIX_FMT_YUV420P);
            if (!converted) {
                ++errors;
                return;
            }
            f = converted.get();
        }
        int w = f->width, h = f->height;
        size_t need = PictureBytes(kPicI420, w, h);
        if (need == 0) {
            ++errors;
            return;
        }
        DecodedPicture p;
        if (packing) {
            i420.resize(need);
            PackI420(f, i420.data());
            p.data = i420.data();
            p.size = need;
            // For 6x4: luma 24, chroma 3*2 = 6, so U starts at 24 and V at 30.
            const size_t luma = size_t(w) * size_t(h), chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
            p.planes[0] = p.data;
            p.planes[1] = p.data + luma;
            p.planes[2] = p.data + luma + chroma;
            p.strides[0] = w;
            p.strides[1] = p.strides[2] = (w + 1) / 2;
        } else {
            // Size still gives the tight I420 length even though the strides here may include
            // padding.
            p.size = need;
            for (int i = 0; i < 3; ++i) {
                p.planes[i] = f->data[i];
                p.strides[i] = f->linesize[i];
            }
        }
        p.width = w;
        p.height = h;
        p.keyFrame = f->key_frame != 0;
        p.pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : counter++;
        // shown is set only for the sink call, so HoldPicture inside the sink references this
        // frame, a converted one included, and outside it answers null.
        shown = f;
        if (sink)
            sink(p);
        shown = nullptr;
    }

    // A null packet asks the decoder to drain. A refused packet counts an error, yet frames
    // already decoded are still handed out; the result says whether the packet was accepted, EOF
    // counting as accepted.
    bool Send(AVPacket* p, const PictureSink& sink)
    {
        int r = avcodec_send_packet(ctx, p);
        bool ok = r >= 0 || r == AVERROR_EOF;
        if (!ok)
            ++errors;
        for (;;) {
            r = avcodec_receive_frame(ctx, frame.get());
            if (r < 0)
                break;
            Emit(sink);
            // Releases the decoder's buffer once the sink returns; a reference taken by
            // HoldPicture keeps its own.
            av_frame_unref(frame.get());
        }
        return ok;
    }
};

VideoDecoder::VideoDecoder() : d_(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() = default;

// Low-delay H.264 with a parser for raw Annex-B input; without the parser DecodeByteStream
// refuses.
bool VideoDecoder::OpenH264()
{
    if (!d_->OpenCodec(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr, true))
        return false;
    d_->parser = av_parser_init(AV_CODEC_ID_H264);
    return d_->parser != nullptr;
}

// Demuxed streams take their parameters from the container and get no parser, so DecodeByteStream
// refuses on such a decoder.
bool VideoDecoder::Open(const AVCodecParameters* par)
{
    return par && d_->OpenCodec(avcodec_find_decoder(par->codec_id), par, false);
}

bool VideoDecoder::isOpen() const { return d_->ctx != nullptr; }

void VideoDecoder::SetDiscard(bool keyOnly, bool dropB)
{
    // keyOnly wins over dropB; with neither the decoder's default discard applies.
    if (d_->ctx)
        d_->ctx->skip_frame = keyOnly ? AVDISCARD_NONKEY : dropB ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT;
}

bool VideoDecoder::DecodePacket(const uint8_t* data, size_t len, int64_t pts, const PictureSink& sink)
{
    // The length cap keeps len plus libav's input padding within int, as av_new_packet takes an
    // int size.
    if (!d_->ctx || !data || len == 0 || len > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    AVPacket* p = d_->pkt.get();
    if (av_new_packet(p, int(len)) < 0)
        return false;
    // Copying into a fresh padded packet means the caller's buffer needs no padding of its own.
    std::memcpy(p->data, data, len);
    p->pts = pts;
    p->dts = AV_NOPTS_VALUE;
    bool ok = d_->Send(p, sink);
    av_packet_unref(p);
    return ok;
}

bool VideoDecoder::DecodeByteStream(const uint8_t* data, size_t len, const PictureSink& sink)
{
    if (!d_->ctx || !d_->parser)
        return false;
    bool ok = true;
    while (len > 0) {
        uint8_t* out = nullptr;
        int outLen = 0;
        // Chunks are capped at 1 GiB so the length fits the parser's int argument.
        int chunk = len > (1u << 30) ? (1 << 30) : int(len);
        int used = av_parser_parse2(d_->parser, d_->ctx, &out, &outLen, data, chunk, AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, 0);
        if (used < 0)
            return false;
        data += used;
        len -= size_t(used);
        if (outLen > 0) {
            AVPacket* p = d_->pkt.get();
            // out points into the parser's buffer and is only borrowed, so the packet fields are
            // cleared after Send rather than freed.
            p->data = out;
            p->size = outLen;
            p->pts = AV_NOPTS_VALUE;
            // ok stays false once any packet is refused, but parsing carries on with the rest.
            ok = d_->Send(p, sink) && ok;
            p->data = nullptr;
            p->size = 0;
        }
        // No bytes used and no packet out means no progress; stopping avoids an endless loop.
        if (used == 0 && outLen == 0)
            break;
    }
    return ok;
}

// Order matters: an empty parse releases the parser's last packet, Send(nullptr) drains the frames
// the decoder still holds, and the final flush readies the decoder for new input.
void VideoDecoder::Flush(const PictureSink& sink)
{
    if (!d_->ctx)
        return;
    if (d_->parser) {
        uint8_t* out = nullptr;
        int outLen = 0;
        av_parser_parse2(d_->parser, d_->ctx, &out, &outLen, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outLen > 0) {
            AVPacket* p = d_->pkt.get();
            p->data = out;
            p->size = outLen;
            d_->Send(p, sink);
            p->data = nullptr;
            p->size = 0;
        }
    }
    d_->Send(nullptr, sink);
    avcodec_flush_buffers(d_->ctx);
}

// Queued frames are dropped without reaching a sink, and the parser is recreated so partial data
// from the old stream is lost; if av_parser_init fails the parser stays null and DecodeByteStream
// refuses.
void VideoDecoder::Reset()
{
    if (!d_->ctx)
        return;
    avcodec_flush_buffers(d_->ctx);
    if (d_->parser) {
        av_parser_close(d_->parser);
        d_->parser = av_parser_init(AV_CODEC_ID_H264);
    }
}

uint64_t VideoDecoder::errors() const { return d_->errors; }

// A swap: the caller gets the last packed picture and the decoder reuses the caller's old buffer,
// which the next Emit resizes.
void VideoDecoder::TakePicture(std::vector<uint8_t>& other) { d_->i420.swap(other); }

void VideoDecoder::SetPacking(bool pack) { d_->packing = pack; }

std::shared_ptr<const HeldPicture> VideoDecoder::HoldPicture() const
{
    if (!d_->shown)
        return nullptr;
    FramePtr ref(av_frame_alloc());
    if (!ref || av_frame_ref(ref.get(), d_->shown) < 0)
        return nullptr;
    return std::make_shared<FrameRefPicture>(std::move(ref));
}

// err takes the player's error numbers: 6 for an allocation or conversion failure, 1 for a bad
// size, type or short buffer.
bool EncodeBmp(const uint8_t* data, size_t size, int w, int h, int type, std::vector<uint8_t>& out, int& err)
{
    FramePtr src(av_frame_alloc());
    if (!src) {
        err = 6;
        return false;
    }
    if (!WrapPicture(src.get(), data, size, w, h, type)) {
        err = 1;
        return false;
    }
    FramePtr bgr = ConvertFrame(src.get(), AV_PIX_FMT_BGR24);
    if (!bgr) {
        err = 6;
        return false;
    }
    // 24-bit bottom-up bitmap, rows padded to four bytes.
    size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    size_t image = stride * size_t(h);
    // 54 is the 14-byte file header plus the 40-byte info header; le32 writes every field
    // little-endian.
    size_t total = 54 + image;
    out.assign(total, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    le32(2, uint32_t(total));
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(w));
    // A positive height means rows stored bottom-up, hence the flipped copy below, which puts the
    // top source row last in the file.
    le32(22, uint32_t(h));
    out[26] = 1;  // planes
    out[28] = 24; // bits per pixel
    le32(34, uint32_t(image));
    le32(38, 2835); // 72 dpi
    le32(42, 2835);
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[54 + size_t(h - 1 - y) * stride], bgr->data[0] + size_t(y) * bgr->linesize[0],
                    size_t(w) * 3);
    return true;
}

bool EncodeJpeg(const uint8_t* data, size_t size, int w, int h, int type, std::vector<uint8_t>& out, int& err)
{
    FramePtr src(av_frame_alloc());
    if (!src) {
        err = 6;
        return false;
    }
    if (!WrapPicture(src.get(), data, size, w, h, type)) {
        err = 1;
        return false;
    }
    // The JPEG encoder wants full-range samples; swscale widens the range.
    FramePtr yuv = ConvertFrame(src.get(), AV_PIX_FMT_YUVJ420P);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!yuv || !codec) {
        // A missing encoder reports error 26 and a failed conversion error 6.
        err = yuv ? 26 : 6;
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    PacketPtr pkt(av_packet_alloc());
    bool ok = false;
    if (ctx && pkt) {
        QuietUnlessLogging(ctx);
        ctx->width = w;
        ctx->height = h;
        ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        ctx->time_base = AVRational{1, 25};
        // A fixed quantiser of 3 for every picture instead of rate control.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 3;
        yuv->quality = ctx->global_quality;
        yuv->pts = 0;
        // Sending null after the frame ends the stream so the one packet can be received straight
        // away.
        if (avcodec_open2(ctx, codec, nullptr) >= 0 && avcodec_send_frame(ctx, yuv.get()) >= 0 &&
            avcodec_send_frame(ctx, nullptr) >= 0 && avcodec_receive_packet(ctx, pkt.get()) >= 0) {
            out.assign(pkt->data, pkt->data + pkt->size);
            ok = true;
        }
    }
    // Runs on every path after allocation, including a null context.
    avcodec_free_context(&ctx);
    if (!ok)
        err = 26;
    return ok;
}

} // namespace glimmer_media
