// Stream conversion: device stream in, standard container out.
#include "morphex.h"

#include "stream_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "halvex/export_guard.h"

using namespace glimmer_media;

namespace {

// Size of the buffers given to avio_alloc_context. They come from av_malloc because the AVIO
// context owns and may replace them, which is why Finish frees cbIo_->buffer and not the first
// pointer.
constexpr int kIoBuffer = 32768;
constexpr int64_t kTicksPerFrame = 3600; // 25 frames per second in 90 kHz when the input carries no time

// One converter per handle. Start, then any number of Input and Switch calls, then Stop. started_
// and stopped_ never reset, so a stopped converter cannot be started again. Every call runs under
// `mu`, taken by WithConverter.
class Converter {
public:
    explicit Converter(uint32_t format) : format_(format) {}
    ~Converter()
    {
        // Finish writes the trailer if a header was written, so an unstopped converter still
        // leaves a closed container. Calling it again after Stop finds nothing left to close.
        Finish();
        if (pendingIo_)
            avio_closep(&pendingIo_);
        if (parser_)
            av_parser_close(parser_);
        avcodec_free_context(&parserCtx_);
        if (spsParser_)
            av_parser_close(spsParser_);
        avcodec_free_context(&spsCtx_);
    }

    // Held for the whole of each exported call. Release takes it once more before deleting, to
    // wait for a call in flight.
    std::mutex mu;

    int32_t Start(const char* target)
    {
        if (started_)
            return MORVEX_ERR_ORDER;
        // A null target selects callback output, and toFile_ stays false.
        if (target) {
            if (!*target)
                return MORVEX_ERR_PARAM;
            // Open (and so create) the file now, so a bad path fails here.
            if (avio_open(&fileIo_, target, AVIO_FLAG_WRITE) < 0)
                return MORVEX_ERR_OPEN;
            toFile_ = true;
        }
        started_ = true;
        return MORVEX_OK;
    }

    int32_t SetCallback(MORVEX_OUTPUT_CB cb, void* user)
    {
        // Also when writing a file: the callback then hears of every block
        // written, so the caller can follow the recording's size.
        if (!started_ || stopped_)
            return MORVEX_ERR_ORDER;
        // The callback may be replaced at any time before Stop. OpenMuxer reads cb_ once, when the
        // container opens, to choose the output path and to decide whether the header record is
        // sent.
        cb_ = cb;
        user_ = user;
        return MORVEX_OK;
    }

    int32_t Input(const uint8_t* data, size_t len)
    {
        if (!started_ || stopped_)
            return MORVEX_ERR_ORDER;
        if (failed_)
            return MORVEX_ERR_MUX;
        if (kind_ == StreamKind::Unknown) {
            // The kind is detected once, from the first block, and then kept for the converter's
            // life.
            kind_ = DetectStream(data, len);
            if (kind_ == StreamKind::Unknown)
                kind_ = StreamKind::AnnexB; // a byte stream may begin anywhere
            if (kind_ == StreamKind::ProgramStream || kind_ == StreamKind::TransportStream) {
                // Resetting to Unknown lets the next call detect again rather than stay refused.
                kind_ = StreamKind::Unknown;
                return MORVEX_ERR_FORMAT;
            }
        }
        auto sink = [this](const AccessUnit& au) { WriteAccessUnit(au.data, au.size, au.rtpTimestamp, true); };
        if (kind_ == StreamKind::Rtp) {
            RtpPacket p;
            if (!ParseRtp(data, len, p))
                return MORVEX_OK; // a broken packet is skipped like a lost one
            // RTP payload types 0 and 8 are the static G.711 mu-law and A-law types. Such packets
            // are only counted.
            if (p.payloadType == 0 || p.payloadType == 8)
                ++audioPackets_;
            else
                depkt_.Push(p, sink);
        } else {
            // The Annex-B parser is opened on first use without the complete-frames flag. It
            // therefore joins access units split across calls and holds back the last one until
            // more data, or Stop, arrives.
            if (!parser_ && !OpenParser(parser_, parserCtx_, false))
                return MORVEX_ERR_MEMORY;
            while (len > 0) {
                uint8_t* out = nullptr;
                int outLen = 0;
                // av_parser_parse2 takes an int size. MORVEX_InputData already limits blocks to 16
                // MiB, so the clamp never splits a block there.
                int step = len > (1u << 30) ? (1 << 30) : int(len);
                int used = av_parser_parse2(parser_, parserCtx_, &out, &outLen, data, step, AV_NOPTS_VALUE,
                                            AV_NOPTS_VALUE, 0);
                if (used < 0)
                    break;
                data += used;
                len -= size_t(used);
                if (outLen > 0)
                    WriteAccessUnit(out, size_t(outLen), 0, false);
                // Stops when the parser neither consumes nor yields anything, so a stalled parser
                // cannot spin forever.
                if (used == 0 && outLen == 0)
                    break;
            }
        }
        // failed_ stays set, so later calls keep answering MORVEX_ERR_MUX until a switch to a new
        // file clears it.
        return failed_ ? MORVEX_ERR_MUX : MORVEX_OK;
    }

    // Writing goes on into the current file until the next picture that
    // carries its parameter sets; the new file begins with that picture, so
    // both files decode from their first picture and no picture is lost.
    int32_t Switch(const char* target)
    {
        if (!started_ || stopped_ || !toFile_)
            return MORVEX_ERR_ORDER;
        if (!target || !*target)
            return MORVEX_ERR_PARAM;
        // The new file is opened at once, so a bad path fails here and not later inside a write.
        AVIOContext* next = nullptr;
        if (avio_open(&next, target, AVIO_FLAG_WRITE) < 0)
            return MORVEX_ERR_OPEN;
        if (pendingIo_) // a switch not yet done is replaced by the newer one
            avio_closep(&pendingIo_);
        pendingIo_ = next;
        return MORVEX_OK;
    }

    int32_t Stop()
    {
        if (!started_ || stopped_)
            return MORVEX_ERR_ORDER;
        // What the depacketiser or the parser still holds is the last picture.
        if (kind_ == StreamKind::Rtp) {
            // Flush hands over the access unit the depacketiser still holds, with its RTP time.
            depkt_.Flush([this](const AccessUnit& au) { WriteAccessUnit(au.data, au.size, au.rtpTimestamp, true); });
        } else if (parser_) {
            uint8_t* out = nullptr;
            int outLen = 0;
            // Feeding no data makes the parser release the access unit it held back.
            av_parser_parse2(parser_, parserCtx_, &out, &outLen, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outLen > 0)
                WriteAccessUnit(out, size_t(outLen), 0, false);
        }
        stopped_ = true;
        bool ok = Finish();
        // A switch still pending when the stream ends leaves its file open but empty; it is closed
        // here.
        if (pendingIo_ && avio_closep(&pendingIo_) < 0)
            ok = false;
        return ok ? MORVEX_OK : MORVEX_ERR_MUX;
    }

private:
    // On failure, whatever was allocated stays in the members and the destructor frees it.
    // completeFrames makes the parser emit an input at once as a whole frame instead of waiting
    // for the next one.
    static bool OpenParser(AVCodecParserContext*& parser, AVCodecContext*& ctx, bool completeFrames)
    {
        ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        parser = av_parser_init(AV_CODEC_ID_H264);
        if (!ctx || !parser)
            return false;
        if (completeFrames)
            parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        return true;
    }

    static int WriteOut(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<Converter*>(opaque);
        if (self->cb_ && size > 0) {
            MORVEX_OUTPUT_DATA d{buf, uint32_t(size), MORVEX_DATA_STREAM};
            self->cb_(&d, self->user_);
        }
        // Returns the full size even without a callback, so the muxer sees success and the bytes
        // are dropped.
        return size;
    }

    // File mode with a callback: the block goes into the file, then to the callback.
    static int WriteFileOut(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<Converter*>(opaque);
        if (size <= 0)
            return size;
        // A file error is returned to the muxer as its negative code, and the callback does not
        // hear of that block.
        avio_write(self->fileIo_, buf, size);
        if (self->fileIo_->error < 0)
            return self->fileIo_->error;
        if (self->cb_) {
            MORVEX_OUTPUT_DATA d{buf, uint32_t(size), MORVEX_DATA_STREAM};
            self->cb_(&d, self->user_);
        }
        return size;
    }

    // Lets the muxer ask the file's size and seek back in it. The AVSEEK_FORCE bit is stripped
    // before avio_seek sees `whence`. Blocks written after a seek back also reach the callback, so
    // it may hear of the same bytes twice.
    static int64_t SeekFile(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<Converter*>(opaque);
        if (whence & AVSEEK_SIZE)
            return avio_size(self->fileIo_);
        return avio_seek(self->fileIo_, offset, whence & ~AVSEEK_FORCE);
    }

    // Opens the container once the first picture with its parameter sets
    // arrives; pictures before it cannot be decoded by anyone and are left out.
    bool OpenMuxer(const uint8_t* au, size_t size)
    {
        std::vector<uint8_t> extradata;
        bool sps = false, pps = false;
        // Collects every SPS and PPS of the unit, each behind a four-byte start code, as the
        // stream's extradata.
        ForEachNal(au, size, [&](const uint8_t* nal, size_t n) {
            int t = nal[0] & 0x1F;
            if (t == 7 || t == 8) {
                static const uint8_t sc[4] = {0, 0, 0, 1};
                extradata.insert(extradata.end(), sc, sc + 4);
                extradata.insert(extradata.end(), nal, nal + n);
                (t == 7 ? sps : pps) = true;
            }
        });
        // A unit without both sets, or whose size cannot be read, returns false without Fail, so
        // the next unit tries again. Only allocation and muxer errors mark the converter failed.
        if (!sps || !pps)
            return false;
        if (!spsParser_ && !OpenParser(spsParser_, spsCtx_, true))
            return Fail();
        uint8_t* o = nullptr;
        int ol = 0;
        // The unit is whole, so the complete-frames parser reads its SPS at once and fills width
        // and height.
        av_parser_parse2(spsParser_, spsCtx_, &o, &ol, au, int(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        int width = spsParser_->width, height = spsParser_->height;
        if (width <= 0 || height <= 0)
            return false;

        // Format codes map to libavformat muxer names: 1 is "vob", 2 is "mpegts", and anything
        // else (only 5 passes Create) is "mp4".
        const char* name = format_ == MORVEX_FORMAT_PS ? "vob" : format_ == MORVEX_FORMAT_TS ? "mpegts" : "mp4";
        if (avformat_alloc_output_context2(&fmt_, nullptr, name, nullptr) < 0 || !fmt_)
            return Fail();
        AVStream* st = avformat_new_stream(fmt_, nullptr);
        if (!st)
            return Fail();
        // This is only a request: avformat_write_header may choose another time base, so
        // WriteAccessUnit rescales from 90 kHz into whatever the stream ends up with.
        st->time_base = AVRational{1, 90000};
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = width;
        par->height = height;
        par->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return Fail();
        std::memcpy(par->extradata, extradata.data(), extradata.size());
        par->extradata_size = int(extradata.size());

        AVDictionary* opts = nullptr;
        // File mode with a callback routes the file through cbIo_ so each block is also reported.
        // A plain file hands fileIo_ to the muxer. Callback mode writes only to cbIo_.
        if (toFile_ && cb_) {
            auto* buf = static_cast<uint8_t*>(av_malloc(kIoBuffer));
            cbIo_ = buf ? avio_alloc_context(buf, kIoBuffer, 1, this, nullptr, &WriteFileOut, &SeekFile) : nullptr;
            if (!cbIo_) {
                av_free(buf);
                return Fail();
            }
            // Marking the context seekable lets MP4 go back and fill in sizes, so the file is an
            // ordinary, not fragmented, MP4.
            cbIo_->seekable = AVIO_SEEKABLE_NORMAL;
            fmt_->pb = cbIo_;
            fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else if (toFile_) {
            fmt_->pb = fileIo_;
        } else {
            auto* buf = static_cast<uint8_t*>(av_malloc(kIoBuffer));
            cbIo_ = buf ? avio_alloc_context(buf, kIoBuffer, 1, this, nullptr, &WriteOut, nullptr) : nullptr;
            if (!cbIo_) {
                av_free(buf);
                return Fail();
            }
            fmt_->pb = cbIo_;
            fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
            if (format_ == MORVEX_FORMAT_MP4) // no seeking back in a callback: fragments
                av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
            // The header record is sent before avformat_write_header, so it arrives ahead of any
            // container bytes.
            if (cb_) {
                ConverterHeader h;
                h.format = format_;
                h.video = 1;
                std::vector<uint8_t> head = MakeConverterHeader(h);
                MORVEX_OUTPUT_DATA d{head.data(), uint32_t(head.size()), MORVEX_DATA_HEADER};
                cb_(&d, user_);
            }
        }
        int r = avformat_write_header(fmt_, &opts);
        av_dict_free(&opts);
        if (r < 0)
            return Fail();
        headerWritten_ = true;
        return true;
    }

    bool Fail()
    {
        failed_ = true;
        return false;
    }

    static bool HasParameterSets(const uint8_t* au, size_t size)
    {
        bool sps = false, pps = false;
        ForEachNal(au, size, [&](const uint8_t* nal, size_t) {
            sps = sps || (nal[0] & 0x1F) == 7;
            pps = pps || (nal[0] & 0x1F) == 8;
        });
        return sps && pps;
    }

    // Closes the current file and makes the pending one current; the
    // container is opened again with the next picture, times start afresh.
    void SwitchNow()
    {
        // The trailer goes into the old file, which Finish also closes, before the pending file
        // becomes current. The container is then opened afresh by the next unit, which carries its
        // parameter sets.
        const bool ok = Finish();
        fileIo_ = pendingIo_;
        pendingIo_ = nullptr;
        // A trailer that failed spoils the old file only.
        (void)ok;
        // Clearing the failure and the timing state lets the new file start clean, with times from
        // 0.
        failed_ = false;
        haveTs_ = false;
        ts_ = 0;
        lastWritten_ = -1;
        frames_ = 0;
    }

    void WriteAccessUnit(const uint8_t* au, size_t size, uint32_t rtpTs, bool timed)
    {
        if (size == 0)
            return;
        // The switch is checked before failed_, so a switch brings a failed converter back into
        // use.
        if (pendingIo_ && HasParameterSets(au, size))
            SwitchNow();
        if (failed_)
            return;
        if (!headerWritten_ && !OpenMuxer(au, size))
            return;
        // A 32-bit RTP clock wraps; the container wants ever-growing times.
        int64_t ts;
        if (timed) {
            if (!haveTs_) {
                haveTs_ = true;
                lastRtp_ = rtpTs;
                ts_ = 0;
            } else {
                // The signed difference survives the 32-bit wrap: last 0xFFFFFA60 and now
                // 0x00000870 give delta = 1440 + 2160 = 3600. A repeated or backward time advances
                // one tick.
                int32_t delta = int32_t(rtpTs - lastRtp_);
                lastRtp_ = rtpTs;
                ts_ += delta > 0 ? delta : 1;
            }
            ts = ts_;
        } else {
            // Without RTP time, units are spaced 3600 ticks apart: frames_ = 4 gives 14400.
            ts = frames_ * kTicksPerFrame;
        }
        // Times are kept strictly increasing, since the muxer refuses a decode time that does not
        // move forward.
        if (ts <= lastWritten_)
            ts = lastWritten_ + 1;
        lastWritten_ = ts;
        bool key = false;
        // The unit counts as a key frame when any of its NAL units is an IDR slice (type 5).
        ForEachNal(au, size, [&](const uint8_t* nal, size_t) { key = key || (nal[0] & 0x1F) == 5; });

        AVPacket* pkt = av_packet_alloc();
        if (!pkt || av_new_packet(pkt, int(size)) < 0) {
            av_packet_free(&pkt);
            Fail();
            return;
        }
        std::memcpy(pkt->data, au, size);
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = av_rescale_q(ts, AVRational{1, 90000}, fmt_->streams[0]->time_base);
        pkt->duration = av_rescale_q(kTicksPerFrame, AVRational{1, 90000}, fmt_->streams[0]->time_base);
        if (key)
            pkt->flags |= AV_PKT_FLAG_KEY;
        if (av_write_frame(fmt_, pkt) < 0)
            Fail();
        else
            avio_flush(fmt_->pb);
        av_packet_free(&pkt);
        ++frames_;
    }

    // Writes the trailer and closes the output; true when all went well.
    bool Finish()
    {
        // Begins with false if a write already failed, so Stop reports a failure from earlier in
        // the recording too.
        bool ok = !failed_;
        if (fmt_) {
            if (headerWritten_ && av_write_trailer(fmt_) < 0)
                ok = false;
            // avformat_free_context does not close the output, so the AVIO contexts are flushed
            // and released separately below.
            if (fmt_->pb)
                avio_flush(fmt_->pb);
            avformat_free_context(fmt_);
            fmt_ = nullptr;
        }
        headerWritten_ = false;
        if (cbIo_) {
            av_freep(&cbIo_->buffer);
            avio_context_free(&cbIo_);
        }
        // fileIo_ is closed here in both file modes, whether the muxer wrote to it directly or
        // through cbIo_.
        if (fileIo_ && avio_closep(&fileIo_) < 0)
            ok = false;
        return ok;
    }

    const uint32_t format_;
    bool started_ = false;
    bool stopped_ = false;
    bool toFile_ = false;
    // Set by Fail and cleared only by a switch. While set, units are dropped and Input answers
    // MORVEX_ERR_MUX.
    bool failed_ = false;
    bool headerWritten_ = false;
    MORVEX_OUTPUT_CB cb_ = nullptr;
    void* user_ = nullptr;
    StreamKind kind_ = StreamKind::Unknown;
    H264Depacketizer depkt_;
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* parserCtx_ = nullptr;
    AVCodecParserContext* spsParser_ = nullptr;
    AVCodecContext* spsCtx_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVIOContext* fileIo_ = nullptr;
    AVIOContext* cbIo_ = nullptr;
    AVIOContext* pendingIo_ = nullptr; // the file a switch goes to
    // The timing state below belongs to one output file, and SwitchNow resets it.
    bool haveTs_ = false;
    uint32_t lastRtp_ = 0;
    int64_t ts_ = 0;
    int64_t lastWritten_ = -1;
    int64_t frames_ = 0;
    uint64_t audioPackets_ = 0;
};

// Handles given out and not yet released: anything else is refused rather
// than followed as a pointer.
std::mutex g_liveMu;
// Holds each handle from Create until Release. Lookups check membership before treating a handle
// as a converter.
std::set<Converter*> g_live;

// Runs `fn` on a live converter under its own lock.
template <typename Fn>
int32_t WithConverter(void* handle, Fn fn)
{
    std::unique_lock live(g_liveMu);
    auto* c = static_cast<Converter*>(handle);
    if (!c || !g_live.count(c))
        return MORVEX_ERR_HANDLE;
    // The converter lock is taken before the list lock is dropped. Release therefore cannot delete
    // the converter between the lookup and the call, and different converters still run in
    // parallel.
    std::lock_guard lk(c->mu);
    live.unlock(); // release takes the converter's lock before it goes, so it waits for us
    return fn(*c);
}

} // namespace

extern "C" {

int32_t MORVEX_Create(void** handle, const MORVEX_CREATE_PARAM* param)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        if (!handle || !param)
            return MORVEX_ERR_PARAM;
        *handle = nullptr;
        // Only format codes 1, 2 and 5 are accepted, before anything is allocated.
        if (param->targetFormat != MORVEX_FORMAT_PS && param->targetFormat != MORVEX_FORMAT_TS &&
            param->targetFormat != MORVEX_FORMAT_MP4)
            return MORVEX_ERR_FORMAT;
        // Owned here until listed: a failed insert must not leak it.
        std::unique_ptr<Converter> c(new (std::nothrow) Converter(param->targetFormat));
        if (!c)
            return MORVEX_ERR_MEMORY;
        std::lock_guard lk(g_liveMu);
        g_live.insert(c.get());
        *handle = c.release();
        return MORVEX_OK;
    });
}

int32_t MORVEX_Start(void* handle, const char* sourceFile, const char* targetFile)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        if (sourceFile)
            return MORVEX_ERR_PARAM;
        return WithConverter(handle, [&](Converter& c) { return c.Start(targetFile); });
    });
}

int32_t MORVEX_RegisterOutputDataCallBack(void* handle, MORVEX_OUTPUT_CB cb, void* user)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        if (!cb)
            return MORVEX_ERR_PARAM;
        return WithConverter(handle, [&](Converter& c) { return c.SetCallback(cb, user); });
    });
}

int32_t MORVEX_InputData(void* handle, uint32_t dataType, const uint8_t* data, uint32_t len)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        // Only data type 0 is taken, and blocks must be non-empty and at most 16 MiB.
        if (dataType != 0 || !data || len == 0 || len > MORVEX_MAX_INPUT)
            return MORVEX_ERR_PARAM;
        return WithConverter(handle, [&](Converter& c) { return c.Input(data, len); });
    });
}

int32_t MORVEX_ManualSwitch(void* handle, const char* targetFile)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        return WithConverter(handle, [&](Converter& c) { return c.Switch(targetFile); });
    });
}

int32_t MORVEX_AutoSwitch(void* handle, uint32_t mode, uint32_t value)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        (void)mode, (void)value;
        // Known handles only; switching by size or time is not offered.
        return WithConverter(handle, [](Converter&) { return MORVEX_ERR_FORMAT; });
    });
}

int32_t MORVEX_Stop(void* handle)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        return WithConverter(handle, [](Converter& c) { return c.Stop(); });
    });
}

int32_t MORVEX_Release(void* handle)
{
    return halvex::GuardExport(int32_t(MORVEX_ERR_MEMORY), [&]() -> int32_t {
        auto* c = static_cast<Converter*>(handle);
        {
            std::lock_guard lk(g_liveMu);
            // Removing the handle first means no new call can find it while this one waits for the
            // lock.
            if (!c || !g_live.erase(c))
                return MORVEX_ERR_HANDLE;
        }
        { std::lock_guard wait(c->mu); } // a call still running on it ends first
        delete c; // an unstopped converter still closes its container
        return MORVEX_OK;
    });
}

} // extern "C"
