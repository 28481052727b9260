/*
 * Runs one player port. The caller's thread opens a stream or file, queues input and changes
 * settings under mu_. Play then starts a worker whose Run picks RunStream or RunFile by the mode.
 * The stream worker pulls Chunks from the bounded queue through NextChunk, detects or takes the
 * declared container, and decodes H.264 and G.711. The file worker demuxes with libavformat and
 * paces pictures against a steady-clock anchor, which Pause, speed changes and seeks reset through
 * reanchor_ and seekMs_. Both workers hand results to DeliverPicture and DeliverAudio, which copy
 * the callbacks under the lock and call them unlocked.
 */
#include "port.h"

#include "stream_input.h"
#include "video.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <ctime>

namespace glimmer {

using namespace glimmer_media;
using Clock = std::chrono::steady_clock;

// Id of the port whose audio counts as audible without sound sharing. StopLocked sets it back to
// -1 when that port's worker is joined.
std::atomic<int> g_exclusiveSoundPort{-1};

namespace {

// Longest stream header OpenStream accepts, in bytes.
constexpr uint32_t kMaxHeader = 4096;

struct FormatCloser {
    // Deleter for FormatPtr. avformat_close_input frees the context and what it opened, so every
    // early return after wrapping releases the file.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Counts the video packets of a file; the demuxer's parser makes each one a
// whole picture.
uint32_t CountVideoFrames(const std::string& path)
{
    AVFormatContext* raw = nullptr;
    // A failure to open, probe or find a video stream yields 0 frames rather than an error.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    FormatPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return 0;
    int vs = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0)
        return 0;
    // A frame count recorded by the container is trusted. Only without one is the whole file read
    // packet by packet, which costs a full pass over it.
    if (fmt->streams[vs]->nb_frames > 0)
        return uint32_t(fmt->streams[vs]->nb_frames);
    AVPacket* pkt = av_packet_alloc();
    uint32_t n = 0;
    // A null pkt ends the loop at once, so a failed allocation returns 0.
    while (pkt && av_read_frame(fmt.get(), pkt) >= 0) {
        if (pkt->stream_index == vs)
            ++n;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return n;
}

// Converts a stream timestamp to milliseconds, and an unknown timestamp gives 0 so AV_NOPTS_VALUE
// is never rescaled. Example: pts 180000 in a 1/90000 time base gives 2000.
int64_t ToMs(int64_t ts, AVRational tb)
{
    if (ts == AV_NOPTS_VALUE)
        return 0;
    return av_rescale_q(ts, tb, AVRational{1, 1000});
}

} // namespace

Port::Port(int id) : id_(id) {}

Port::~Port()
{
    // StopLocked refuses on the worker thread and leaves the thread joinable; that case reaches
    // the detach below.
    std::unique_lock lk(mu_);
    StopLocked(lk);
    if (worker_.joinable())
        worker_.detach(); // only reachable from the worker itself; FreePort stops it first
}

void Port::Shutdown()
{
    // Unlike Stop, works in any mode and ignores StopLocked's result, so a call from a callback
    // leaves the worker running.
    std::unique_lock lk(mu_);
    StopLocked(lk);
}

int Port::OpenStream(const uint8_t* header, uint32_t headerLen, uint32_t bufferSize)
{
    // All arguments are checked before locking. A non-empty header needs a pointer and at most
    // kMaxHeader bytes, and the buffer size must lie within GLIM4_STREAM_BUF_MIN..MAX. A null
    // header of length 0 is accepted.
    if ((headerLen && !header) || headerLen > kMaxHeader || bufferSize < GLIM4_STREAM_BUF_MIN ||
        bufferSize > GLIM4_STREAM_BUF_MAX)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    if (mode_ != Mode::None)
        return GLIM4_ERR_ORDER;
    header_.assign(header, header + headerLen);
    // A header of another layout is kept only to recognise it when it is
    // handed in again; the stream then tells its kind by its first bytes.
    declaredInfo_ = mediahdr::MediaHeaderInfo{};
    // RunStream uses declaredInfo_ only when declared_ is true. The A-law flag applies to chunks
    // marked audio.
    declared_ = mediahdr::ReadMediaHeader(header, headerLen, &declaredInfo_);
    alawInput_ = declared_ && declaredInfo_.audio == mediahdr::kMediaAudioAlaw;
    // capacity_ bounds the bytes held in chunks_ at once. queued_ counts them, and Input refuses
    // anything that would go past the bound.
    capacity_ = bufferSize;
    queued_ = 0;
    chunks_.clear();
    mode_ = Mode::Stream;
    // Clears the last picture and the counters, so snapshots, picture size and position don't
    // report an earlier session.
    last_ = Picture{};
    playedFrames_ = 0;
    audioFrames_ = 0;
    positionMs_ = 0;
    return 0;
}

int Port::CloseStream()
{
    std::unique_lock lk(mu_);
    if (mode_ != Mode::Stream)
        return GLIM4_ERR_ORDER;
    // The worker must be joined before the queue is cleared, because NextChunk pops from it. From
    // a callback StopLocked fails and the stream stays open.
    if (int e = StopLocked(lk))
        return e;
    chunks_.clear();
    queued_ = 0;
    header_.clear();
    mode_ = Mode::None;
    return 0;
}

int Port::OpenFile(const char* path)
{
    if (!path || !*path)
        return GLIM4_ERR_PARA_OVER;
    {
        std::lock_guard lk(mu_);
        if (mode_ != Mode::None)
            return GLIM4_ERR_ORDER;
    }
    // Probing runs without the lock because it can be slow. The mode is therefore checked again
    // before committing, so two concurrent OpenFile calls cannot both succeed.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path, nullptr, nullptr) < 0)
        return GLIM4_ERR_OPEN_FILE;
    FormatPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0 ||
        av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
        return GLIM4_ERR_FILEHEADER_UNKNOWN;
    // AVFormatContext::duration is in AV_TIME_BASE units (microseconds), so dividing by 1000 gives
    // milliseconds.
    int64_t durMs = fmt->duration != AV_NOPTS_VALUE ? fmt->duration / 1000 : 0;
    // CountVideoFrames opens the file a second time on its own.
    uint32_t frames = CountVideoFrames(path);
    // Without a container duration, the length is estimated from the frame count and the average
    // frame rate, defaulting to 25 fps. Example: 250 frames at 25/1 give 250*1000*1/25 = 10000 ms.
    if (durMs <= 0) {
        AVStream* st = fmt->streams[av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)];
        AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : AVRational{25, 1};
        durMs = int64_t(frames) * 1000 * fr.den / fr.num;
    }
    std::lock_guard lk(mu_);
    if (mode_ != Mode::None)
        return GLIM4_ERR_ORDER;
    path_ = path;
    fileDurationMs_ = durMs;
    fileFrames_ = frames;
    fileEnded_ = false;
    seekMs_ = -1;
    mode_ = Mode::File;
    last_ = Picture{};
    playedFrames_ = 0;
    audioFrames_ = 0;
    positionMs_ = 0;
    return 0;
}

int Port::CloseFile()
{
    std::unique_lock lk(mu_);
    if (mode_ != Mode::File)
        return GLIM4_ERR_ORDER;
    // Joins the worker before clearing path_; from a callback this fails and the file stays open.
    if (int e = StopLocked(lk))
        return e;
    path_.clear();
    mode_ = Mode::None;
    return 0;
}

int Port::Input(const uint8_t* data, uint32_t len, bool audio)
{
    if (!data || len == 0)
        return GLIM4_ERR_PARA_OVER;
    std::unique_lock lk(mu_);
    if (mode_ != Mode::Stream)
        return GLIM4_ERR_ORDER;
    // capacity_ - queued_ stays non-negative because queued_ is only raised after this check. A
    // chunk is refused whole and never queued in part.
    if (len > capacity_ - queued_)
        return GLIM4_ERR_BUF_OVER;
    Chunk c;
    c.bytes.assign(data, data + len);
    c.audio = audio;
    chunks_.push_back(std::move(c));
    queued_ += len;
    // Unlocks before notifying, so the woken worker does not block at once on mu_.
    lk.unlock();
    cv_.notify_all();
    return 0;
}

int Port::Play()
{
    std::lock_guard lk(mu_);
    if (mode_ == Mode::None)
        return GLIM4_ERR_ORDER;
    // A second Play on a running port resumes normal play. It clears pause and speed and reanchors
    // the file clock instead of starting another thread.
    if (playing_) {
        paused_ = false;
        speed_ = 0;
        reanchor_ = true;
        cv_.notify_all();
        return 0;
    }
    // Play state is reset before the thread exists, so the worker's first look at it sees a fresh
    // session.
    quit_ = false;
    paused_ = false;
    stepFrames_ = 0;
    speed_ = 0;
    reanchor_ = true;
    try {
        // If std::thread throws, playing_ stays false and the state set above does no harm.
        worker_ = std::thread([this] { Run(); });
    } catch (...) {
        return GLIM4_ERR_CREATE_THREAD;
    }
    // playing_ is set only once the thread exists, so StopLocked joins only when there is a thread
    // to join.
    playing_ = true;
    return 0;
}

// A stream played backwards comes from its source already in the order to
// show it (the source walks the recording backwards), so the stream port
// plays it as it arrives, like Play. A file is not played backwards: only
// stepped back frame by frame (OneByOneBack).
int Port::ReversePlay()
{
    {
        // The lock is released before calling Play, which takes mu_ itself; std::mutex is not
        // recursive.
        std::lock_guard lk(mu_);
        if (mode_ == Mode::None)
            return GLIM4_ERR_ORDER;
        if (mode_ != Mode::Stream)
            return GLIM4_ERR_SUPPORT_STREAM_ONLY;
    }
    return Play();
}

// The caller holds lk on mu_. The lock is released during the join because the worker takes mu_ in
// NextChunk, WaitUntil and the delivery functions; joining while holding it would deadlock.
int Port::StopLocked(std::unique_lock<std::mutex>& lk)
{
    if (!playing_)
        return 0;
    if (OnWorkerThread())
        return GLIM4_ERR_ORDER; // a callback cannot wait for its own thread
    quit_ = true;
    cv_.notify_all();
    // Moves the thread into a local so the join uses a handle no other caller can reach while mu_
    // is released.
    std::thread t = std::move(worker_);
    lk.unlock();
    t.join();
    lk.lock();
    playing_ = false;
    paused_ = false;
    quit_ = false;
    // A port that stops playing gives up exclusive sound.
    if (g_exclusiveSoundPort.load() == id_)
        g_exclusiveSoundPort = -1;
    return 0;
}

int Port::Stop()
{
    std::unique_lock lk(mu_);
    if (mode_ == Mode::None)
        return GLIM4_ERR_ORDER;
    return StopLocked(lk);
}

int Port::Pause(bool pause)
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return GLIM4_ERR_ORDER;
    paused_ = pause;
    // Resuming cancels any pending single steps. Pausing and resuming both reanchor, so the file
    // clock does not count paused time.
    if (!pause)
        stepFrames_ = 0;
    reanchor_ = true;
    cv_.notify_all();
    return 0;
}

int Port::ChangeSpeed(int delta)
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return GLIM4_ERR_ORDER;
    // speed_ is an exponent, so each step doubles or halves the file player's rate, and -4..4
    // covers 1/16 to 16 times. A delta that would leave the range is refused and speed_ is
    // unchanged.
    int s = speed_ + delta;
    if (s < -4 || s > 4)
        return GLIM4_ERR_PARA_OVER;
    speed_ = s;
    reanchor_ = true;
    cv_.notify_all();
    return 0;
}

int Port::OneByOne()
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return GLIM4_ERR_ORDER;
    // Pauses and adds one pending step. NextChunk and RunFile's show let data through while
    // stepFrames_ is above zero, and DeliverPicture uses one step per delivered picture.
    paused_ = true;
    ++stepFrames_;
    reanchor_ = true;
    cv_.notify_all();
    return 0;
}

int Port::OneByOneBack()
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File)
        return GLIM4_ERR_SUPPORT_FILE_ONLY;
    if (!playing_)
        return GLIM4_ERR_ORDER;
    // frameMs is the average frame length, at least 1 ms, or 40 when the count is unknown.
    // Example: 10000 ms over 250 frames gives 40, so from 1000 ms the seek goes to 960; the target
    // is clamped at 0.
    int64_t frameMs = fileFrames_ ? std::max<int64_t>(1, fileDurationMs_ / fileFrames_) : 40;
    int64_t target = positionMs_.load() - frameMs;
    seekMs_ = target < 0 ? 0 : target;
    paused_ = true;
    // One picture is let through after the seek. RunFile skips pictures before the target, so the
    // first one at or after it is shown.
    stepFrames_ = 1;
    fileEnded_ = false;
    cv_.notify_all();
    return 0;
}

int Port::SeekRelative(float pos)
{
    // Written as a negated range test so NaN is refused as well.
    if (!(pos >= 0.0f && pos <= 1.0f))
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File)
        return GLIM4_ERR_SUPPORT_FILE_ONLY;
    // Example: 0.25 of a 10000 ms file seeks to 2500 ms.
    seekMs_ = int64_t(std::llround(double(pos) * double(fileDurationMs_)));
    fileEnded_ = false;
    // Also wakes a worker waiting at end of file, which waits for a pending seek.
    cv_.notify_all();
    return 0;
}

int Port::SeekMs(uint32_t ms)
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File)
        return GLIM4_ERR_SUPPORT_FILE_ONLY;
    // Targets up to and including the duration are accepted.
    if (int64_t(ms) > fileDurationMs_)
        return GLIM4_ERR_PARA_OVER;
    seekMs_ = ms;
    fileEnded_ = false;
    cv_.notify_all();
    return 0;
}

int Port::ResetSource(uint32_t bufferType)
{
    std::lock_guard lk(mu_);
    // bufferType 0 clears the whole source queue. GLIM4_BUF_AUDIO_SRC drops only audio chunks, and
    // any other non-render type drops only video chunks. Render types and open files succeed with
    // nothing to drop.
    if (bufferType > GLIM4_BUF_AUDIO_RENDER)
        return GLIM4_ERR_PARA_OVER;
    if (mode_ != Mode::Stream)
        return mode_ == Mode::File ? 0 : GLIM4_ERR_ORDER;
    if (bufferType == GLIM4_BUF_VIDEO_RENDER || bufferType == GLIM4_BUF_AUDIO_RENDER)
        return 0; // nothing waits for display: pictures are handed out as decoded
    for (auto it = chunks_.begin(); it != chunks_.end();) {
        bool drop = bufferType == 0 || (bufferType == GLIM4_BUF_AUDIO_SRC) == it->audio;
        if (drop) {
            // queued_ drops with each erased chunk, so the free space Input sees stays exact.
            queued_ -= it->bytes.size();
            it = chunks_.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

int Port::SetStreamOpenMode(uint32_t mode)
{
    if (mode != GLIM4_STREAMREALTIME && mode != GLIM4_STREAMFILE)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    openMode_ = mode;
    return 0;
}

int Port::SetDisplayBuf(uint32_t count)
{
    // Accepts 1 to 50.
    if (count < 1 || count > 50)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    displayBuf_ = count;
    return 0;
}

uint32_t Port::DisplayBuf()
{
    std::lock_guard lk(mu_);
    return displayBuf_;
}

int Port::ThrowBFrames(uint32_t count)
{
    if (count > 2)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    throwB_ = count;
    // The flag makes the worker apply the new discard setting before its next decode; RunStream
    // and RunFile each check it.
    decodeSettingsChanged_ = true;
    return 0;
}

int Port::SetDecodeFrameType(uint32_t type)
{
    if (type > 1)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    decodeType_ = type;
    decodeSettingsChanged_ = true;
    return 0;
}

int Port::SetSecretKey(int32_t type, const char* key, int32_t bits)
{
    // The key is kept for streams that announce encryption; our peers send
    // plain streams, so it changes nothing today. It is never logged.
    if (type == 0) {
        std::lock_guard lk(mu_);
        secretKey_.clear();
        return 0;
    }
    // The key length must be whole bytes from 8 to 256 bits. bits/8 bytes are copied from key, so
    // the caller's buffer must hold that many.
    if (!key || bits <= 0 || bits > 256 || bits % 8)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    secretKey_.assign(key, key + bits / 8);
    return 0;
}

int Port::SetVolume(uint16_t volume)
{
    std::lock_guard lk(mu_);
    volume_ = volume;
    return 0;
}

uint16_t Port::Volume()
{
    std::lock_guard lk(mu_);
    return volume_;
}

int Port::SetSoundShare(bool on)
{
    std::lock_guard lk(mu_);
    soundShare_ = on;
    return 0;
}

uint32_t Port::SourceRemain()
{
    std::lock_guard lk(mu_);
    return uint32_t(queued_);
}

// Read without the lock because positionMs_ is atomic.
uint32_t Port::PlayedSeconds() { return uint32_t(positionMs_.load() / 1000); }

uint32_t Port::FileSeconds()
{
    std::lock_guard lk(mu_);
    return mode_ == Mode::File ? uint32_t(fileDurationMs_ / 1000) : 0;
}

uint32_t Port::FileFrames()
{
    std::lock_guard lk(mu_);
    return mode_ == Mode::File ? fileFrames_ : 0;
}

float Port::PlayPos()
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File || fileDurationMs_ <= 0)
        return 0.0f;
    double p = double(positionMs_.load()) / double(fileDurationMs_);
    // Clamped to 0..1 because a picture time can lie past the estimated duration. Example: 10500
    // ms of a 10000 ms file reports 1.
    return float(p < 0 ? 0 : p > 1 ? 1 : p);
}

void Port::SetDecCallback(GLIM4_DEC_CB cb)
{
    std::lock_guard lk(mu_);
    decCb_ = cb;
}

void Port::SetDisplayCallback(GLIM4_DISPLAY_CB cb)
{
    std::lock_guard lk(mu_);
    displayCb_ = cb;
}

void Port::SetFileEndCallback(GLIM4_FILE_END_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    fileEndCb_ = cb;
    // The user pointer is dropped when the callback is cleared.
    fileEndUser_ = cb ? user : nullptr;
}

void Port::SetDrawCallback(GLIM4_DRAW_CB cb, void* user)
{
    // Nothing is drawn on Linux: the callback still comes once per shown
    // picture, with a null device context, so callers can count and overlay.
    std::lock_guard lk(mu_);
    drawCb_ = cb;
    // Same pairing as the file-end callback: no user pointer without a callback.
    drawUser_ = cb ? user : nullptr;
}

void Port::SetOverlay(int32_t on, uint32_t key)
{
    std::lock_guard lk(mu_);
    overlay_ = on;
    colorKey_ = key;
}

void Port::SetCheckDiscontinuous(int32_t v)
{
    std::lock_guard lk(mu_);
    checkDiscontinuous_ = v;
}

void Port::SetSyncToAudio(int32_t v)
{
    std::lock_guard lk(mu_);
    syncToAudio_ = v;
}

void Port::SetDisplayDevice(uint32_t d)
{
    std::lock_guard lk(mu_);
    displayDevice_ = d;
}

int Port::PictureSize(int32_t* w, int32_t* h)
{
    if (!w || !h)
        return GLIM4_ERR_PARA_OVER;
    std::lock_guard lk(mu_);
    if (!last_.valid)
        return GLIM4_ERR_ORDER;
    *w = last_.width;
    *h = last_.height;
    return 0;
}

int Port::PictureTime(GLIM4_SYSTEM_TIME* out, int32_t* packed)
{
    std::chrono::system_clock::time_point when;
    {
        std::lock_guard lk(mu_);
        if (!last_.valid)
            return GLIM4_ERR_ORDER;
        // Only the time point is copied under the lock; the conversion runs unlocked.
        when = last_.when;
    }
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // localtime_r fills tm without sharing static storage between threads.
    localtime_r(&t, &tm);
    // Milliseconds come from the time point itself, because std::tm holds only whole seconds.
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
    if (out) {
        out->year = uint32_t(tm.tm_year + 1900);
        out->month = uint32_t(tm.tm_mon + 1);
        out->day = uint32_t(tm.tm_mday);
        out->hour = uint32_t(tm.tm_hour);
        out->minute = uint32_t(tm.tm_min);
        out->second = uint32_t(tm.tm_sec);
        out->millisecond = uint32_t(ms);
    }
    if (packed) {
        // Packs local time into 32 bits: six bits of years since 2000 (wrapping after 63) at bit
        // 26, month at bits 22-25, day 17-21, hour 12-16, minute 6-11 and second 0-5.
        uint32_t year = uint32_t(tm.tm_year + 1900 - 2000) & 0x3F;
        *packed = int32_t(year << 26 | uint32_t(tm.tm_mon + 1) << 22 | uint32_t(tm.tm_mday) << 17 |
                          uint32_t(tm.tm_hour) << 12 | uint32_t(tm.tm_min) << 6 | uint32_t(tm.tm_sec));
    }
    return 0;
}

int Port::SnapshotBmp(uint8_t* buf, uint32_t size, uint32_t* outSize)
{
    return Snapshot(&EncodeBmp, buf, size, outSize);
}

int Port::SnapshotJpeg(uint8_t* buf, uint32_t size, uint32_t* outSize)
{
    return Snapshot(&EncodeJpeg, buf, size, outSize);
}

// The last shown picture encoded into the caller's buffer; `outSize` gets the
// encoded size even when the buffer is too small.
int Port::Snapshot(PictureEncoder encode, uint8_t* buf, uint32_t size, uint32_t* outSize)
{
    if (!buf || !outSize)
        return GLIM4_ERR_PARA_OVER;
    std::vector<uint8_t> pic;
    int w, h;
    {
        std::lock_guard lk(mu_);
        if (!last_.valid)
            return GLIM4_ERR_ORDER;
        // The picture is copied under the lock so the slow encode runs unlocked while the worker
        // keeps replacing last_.
        pic = last_.i420;
        w = last_.width;
        h = last_.height;
    }
    std::vector<uint8_t> out;
    int err = 0;
    // A failing encoder's own error code is returned.
    if (!encode(pic.data(), pic.size(), w, h, kPicI420, out, err))
        return err;
    *outSize = uint32_t(out.size());
    if (out.size() > size)
        return GLIM4_ERR_BUF_OVER;
    std::memcpy(buf, out.data(), out.size());
    return 0;
}

// ---- worker -------------------------------------------------------------

void Port::Run()
{
    // workerId_ lets OnWorkerThread spot calls made from callbacks, which StopLocked must refuse.
    workerId_ = std::this_thread::get_id();
    Mode mode;
    {
        std::lock_guard lk(mu_);
        // The mode is read once. It holds for the worker's life, because the Close functions join
        // the worker before changing it.
        mode = mode_;
    }
    if (mode == Mode::Stream)
        RunStream();
    else if (mode == Mode::File)
        RunFile();
    // Cleared on exit so OnWorkerThread stops matching this thread.
    workerId_ = std::thread::id();
}

bool Port::NextChunk(Chunk& out)
{
    std::unique_lock lk(mu_);
    // Blocks until quit, or until a chunk is queued and playing is allowed; while paused, a chunk
    // passes only if a step is pending. quit_ wins over queued chunks, so Stop does not drain the
    // queue.
    cv_.wait(lk, [&] { return quit_ || (!chunks_.empty() && (!paused_ || stepFrames_ > 0)); });
    if (quit_)
        return false;
    out = std::move(chunks_.front());
    chunks_.pop_front();
    // Frees the chunk's room in the bounded buffer for Input.
    queued_ -= out.bytes.size();
    return true;
}

void Port::DeliverPicture(const uint8_t* i420, size_t size, int w, int h, int64_t stampMs)
{
    GLIM4_DEC_CB dec;
    GLIM4_DISPLAY_CB disp;
    GLIM4_DRAW_CB draw;
    void* drawUser;
    {
        std::lock_guard lk(mu_);
        // last_ keeps its own copy, so snapshots and picture queries don't depend on the passed
        // buffer after this returns.
        last_.i420.assign(i420, i420 + size);
        last_.width = w;
        last_.height = h;
        last_.when = std::chrono::system_clock::now();
        last_.valid = true;
        // Each delivered picture uses up one pending step. Once none remain, a paused worker
        // blocks again.
        if (stepFrames_ > 0)
            --stepFrames_;
        dec = decCb_;
        disp = displayCb_;
        draw = drawCb_;
        drawUser = drawUser_;
    }
    // Frame counter and position are atomics and are updated outside the lock.
    uint32_t n = ++playedFrames_;
    positionMs_ = stampMs;
    // The callbacks take non-const char pointers. The picture buffer is passed as it is.
    char* buf = reinterpret_cast<char*>(const_cast<uint8_t*>(i420));
    if (dec) {
        GLIM4_FRAME_INFO info{w, h, int32_t(stampMs), GLIM4_T_I420, 0, n};
        dec(id_, buf, int32_t(size), &info, 0, 0);
    }
    if (disp)
        disp(id_, buf, int32_t(size), w, h, int32_t(stampMs), GLIM4_T_I420, 0);
    if (draw)
        draw(id_, nullptr, drawUser);
}

void Port::DeliverAudio(const int16_t* pcm, size_t samples, int64_t stampMs)
{
    GLIM4_DEC_CB dec;
    bool audible;
    {
        std::lock_guard lk(mu_);
        dec = decCb_;
        // Audio counts as played when this port holds exclusive sound or sound sharing is on.
        audible = g_exclusiveSoundPort.load() == id_ || soundShare_;
    }
    // No sound card here: the sink is silent and only counts what it played.
    if (audible)
        audioPlayed_ += samples;
    if (dec) {
        // Audio frames have their own counter, separate from played pictures.
        GLIM4_FRAME_INFO info{0, 0, int32_t(stampMs), GLIM4_T_AUDIO16, 0, ++audioFrames_};
        // Size is in bytes, two per 16-bit sample.
        dec(id_, reinterpret_cast<char*>(const_cast<int16_t*>(pcm)), int32_t(samples * 2), &info, 0, 0);
    }
}

namespace {

// Pulls a program or transport stream out of the chunk queue for the demuxer.
struct QueueReader {
    Port* port;
    std::function<bool(std::vector<uint8_t>&)> next;
    std::vector<uint8_t> pending;
    size_t pos = 0;

    // AVIO read callback. It serves bytes from the current chunk and fetches the next one through
    // next when that chunk is used up, so one chunk may span several reads and empty chunks are
    // skipped. When next fails because the worker is stopping, it reports end of file, which ends
    // the demux loop.
    static int Read(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<QueueReader*>(opaque);
        while (self->pos >= self->pending.size()) {
            self->pending.clear();
            self->pos = 0;
            if (!self->next(self->pending))
                return AVERROR_EOF;
        }
        size_t n = std::min(size_t(size), self->pending.size() - self->pos);
        std::memcpy(buf, self->pending.data() + self->pos, n);
        self->pos += n;
        return int(n);
    }
};

} // namespace

void Port::RunStream()
{
    VideoDecoder dec;
    H264Depacketizer depkt;
    StreamKind kind = StreamKind::Unknown;
    std::vector<uint8_t> header;
    bool alaw;
    bool declared;
    mediahdr::MediaHeaderInfo info;
    {
        // Header and declaration are copied once. They cannot change while the worker runs,
        // because OpenStream needs mode None.
        std::lock_guard lk(mu_);
        header = header_;
        alaw = alawInput_;
        declared = declared_;
        info = declaredInfo_;
    }
    if (declared) {
        switch (info.kind) {
        case mediahdr::kMediaKindPS: kind = StreamKind::ProgramStream; break;
        case mediahdr::kMediaKindTS: kind = StreamKind::TransportStream; break;
        case mediahdr::kMediaKindElementary: kind = StreamKind::AnnexB; break;
        case mediahdr::kMediaKindRtp: kind = StreamKind::Rtp; break;
        default: break;   // not declared, or a container read elsewhere: look at the data
        }
    }
    // Which RTP packets carry what. Without a declaration the static G.711
    // types are sound and everything else is taken for video.
    const bool rtpDeclared = declared && info.kind == mediahdr::kMediaKindRtp;
    const bool declaredG711 =
        rtpDeclared && (info.audio == mediahdr::kMediaAudioMulaw || info.audio == mediahdr::kMediaAudioAlaw);
    // Example: without a declaration, payload type 8 is A-law and 0 is mu-law. A declared G.711
    // payload type is matched first.
    auto rtpAudioLaw = [&](uint8_t pt, bool* isAlaw) {
        if (declaredG711 && pt == info.audioPayloadType) {
            *isAlaw = info.audio == mediahdr::kMediaAudioAlaw;
            return true;
        }
        if (pt == 0 || pt == 8) {
            *isAlaw = pt == 8;
            return true;
        }
        return false;
    };
    // A declared video payload type keeps packets of other payloads (sound
    // in another codec, metadata) out of the picture.
    auto rtpIsVideo = [&](uint8_t pt) {
        // Every payload counts as video when RTP is undeclared or the declaration names no video.
        return !rtpDeclared || info.video == mediahdr::kMediaVideoNone || pt == info.videoPayloadType;
    };

    int64_t firstTs = -1;
    int64_t videoMs = 0;
    int64_t audioMs = 0;
    // Annex-B pictures carry no timestamps, so each one advances a made-up clock by 40 ms.
    const int64_t frameMs = 40;
    auto onPicture = [&](const DecodedPicture& p) {
        DeliverPicture(p.data, p.size, p.width, p.height, videoMs);
        videoMs += frameMs;
    };
    auto applySettings = [&] {
        std::lock_guard lk(mu_);
        if (decodeSettingsChanged_ && dec.isOpen()) {
            dec.SetDiscard(decodeType_ == 1, throwB_ > 0);
            decodeSettingsChanged_ = false;
        }
    };
    auto onAu = [&](const AccessUnit& au) {
        if (firstTs < 0)
            firstTs = au.rtpTimestamp;
        // RTP timestamps are 32-bit, with a 90 kHz clock for video. Subtracting in uint32_t
        // survives wraparound, so a timestamp 9000 ticks past the first gives 100 ms even across a
        // wrap.
        videoMs = int64_t(uint32_t(au.rtpTimestamp - uint32_t(firstTs))) / 90;
        applySettings();
        dec.DecodePacket(au.data, au.size, videoMs, [&](const DecodedPicture& p) {
            DeliverPicture(p.data, p.size, p.width, p.height, videoMs);
        });
    };
    std::vector<int16_t> pcm;
    auto onG711 = [&](const uint8_t* d, size_t n, bool isAlaw) {
        ExpandG711(d, n, isAlaw, pcm);
        DeliverAudio(pcm.data(), pcm.size(), audioMs);
        // G.711 is 8000 one-byte samples per second, so n bytes last n/8 ms. Example: a 160-byte
        // packet moves the audio clock 20 ms.
        audioMs += int64_t(n) / 8;
    };
    // A block equal to the stream header is the header handed in again after
    // the source reconnected: the new connection starts a new stream.
    auto isHeaderAgain = [&](const Chunk& c) {
        return !header.empty() && c.bytes == header;
    };

    // Without an H.264 decoder the worker ends at once; the port stays marked playing until Stop.
    if (!dec.OpenH264())
        return;

    Chunk c;
    // Detection looks at the first video chunk that is not a repeated header, playing any audio
    // before it. The deciding chunk stays in c and is fed first below.
    if (kind == StreamKind::Unknown) {
        while (kind == StreamKind::Unknown) {
            if (!NextChunk(c))
                return;
            if (c.audio) {
                onG711(c.bytes.data(), c.bytes.size(), alaw);
                continue;
            }
            if (isHeaderAgain(c))
                continue;
            kind = DetectStream(c.bytes.data(), c.bytes.size());
            if (kind == StreamKind::Unknown)
                kind = StreamKind::AnnexB; // the parser finds the next start code itself
        }
    } else {
        // With a declared kind no chunk has been taken yet. An empty c tells the code below to
        // start with NextChunk.
        c.bytes.clear();
    }

    if (kind == StreamKind::ProgramStream || kind == StreamKind::TransportStream) {
        QueueReader reader;
        reader.port = this;
        // Hands the detection chunk to the demuxer before any queued one; false when the kind was
        // declared.
        bool first = !c.bytes.empty();
        reader.next = [&](std::vector<uint8_t>& out) {
            if (first) {
                first = false;
                out = std::move(c.bytes);
                return true;
            }
            Chunk k;
            for (;;) {
                if (!NextChunk(k))
                    return false;
                if (k.audio) {
                    onG711(k.bytes.data(), k.bytes.size(), alaw);
                    continue;
                }
                if (isHeaderAgain(k))
                    continue;
                out = std::move(k.bytes);
                return true;
            }
        };
        constexpr int kIoSize = 32768;
        // The AVIO buffer comes from av_malloc because libavformat may reallocate it; it is later
        // freed through io->buffer rather than iobuf.
        auto* iobuf = static_cast<uint8_t*>(av_malloc(kIoSize));
        AVIOContext* io = iobuf ? avio_alloc_context(iobuf, kIoSize, 0, &reader, &QueueReader::Read, nullptr, nullptr)
                                : nullptr;
        AVFormatContext* fmt = io ? avformat_alloc_context() : nullptr;
        if (!fmt) {
            if (io)
                av_freep(&io->buffer);
            else
                av_free(iobuf);
            avio_context_free(&io);
            return;
        }
        fmt->pb = io;
        // AVFMT_FLAG_CUSTOM_IO keeps avformat_close_input from closing io, which is freed
        // separately below.
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Limits how many bytes are read while probing streams before packets flow.
        fmt->probesize = 65536;
        // The container is forced rather than probed, because detection or the header already
        // named it.
        const AVInputFormat* inFmt =
            av_find_input_format(kind == StreamKind::TransportStream ? "mpegts" : "mpeg");
        if (avformat_open_input(&fmt, nullptr, inFmt, nullptr) >= 0) {
            AVPacket* pkt = av_packet_alloc();
            VideoDecoder cdec;
            int videoIndex = -1;
            while (pkt && av_read_frame(fmt, pkt) >= 0) {
                AVStream* st = fmt->streams[pkt->stream_index];
                AVCodecID id = st->codecpar->codec_id;
                // The first H.264 stream whose decoder opens is the one used; later video streams
                // are ignored.
                if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && id == AV_CODEC_ID_H264) {
                    if (videoIndex < 0 && cdec.Open(st->codecpar))
                        videoIndex = pkt->stream_index;
                    if (pkt->stream_index == videoIndex) {
                        // Stamps are relative to the first video pts. Example: pts 2000 ms with a
                        // first of 1500 ms gives 500.
                        int64_t ms = ToMs(pkt->pts, st->time_base);
                        if (firstTs < 0)
                            firstTs = ms;
                        int64_t stamp = ms - firstTs;
                        cdec.DecodePacket(pkt->data, size_t(pkt->size), stamp, [&](const DecodedPicture& p) {
                            DeliverPicture(p.data, p.size, p.width, p.height, stamp);
                        });
                    }
                } else if (id == AV_CODEC_ID_PCM_MULAW || id == AV_CODEC_ID_PCM_ALAW) {
                    onG711(pkt->data, size_t(pkt->size), id == AV_CODEC_ID_PCM_ALAW);
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            // After the demuxer ends, on stop or error, the decoder's buffered pictures are still
            // delivered.
            cdec.Flush([&](const DecodedPicture& p) { DeliverPicture(p.data, p.size, p.width, p.height, videoMs); });
            avformat_close_input(&fmt);
        } else {
            avformat_free_context(fmt);
        }
        av_freep(&io->buffer);
        avio_context_free(&io);
        return;
    }

    // Packet-by-packet forms: Annex-B chunks or single RTP packets.
    for (bool have = !c.bytes.empty(); ; have = false) {
        if (!have && !NextChunk(c))
            break;
        if (c.audio) {
            onG711(c.bytes.data(), c.bytes.size(), alaw);
            continue;
        }
        // A repeated header means the source reconnected. The depacketizer drops its partial
        // access unit so new packets are not joined to old ones.
        if (isHeaderAgain(c)) {
            depkt.Reset();
            continue;
        }
        if (kind == StreamKind::Rtp) {
            RtpPacket p;
            // Packets that do not parse as RTP are skipped.
            if (!ParseRtp(c.bytes.data(), c.bytes.size(), p))
                continue;
            bool isAlaw = false;
            if (rtpAudioLaw(p.payloadType, &isAlaw))
                onG711(p.payload, p.payloadLen, isAlaw);
            else if (rtpIsVideo(p.payloadType))
                depkt.Push(p, onAu);
        } else {
            applySettings();
            dec.DecodeByteStream(c.bytes.data(), c.bytes.size(), onPicture);
        }
    }
    // Stop: what was already taken in is shown, so the last picture of a
    // stream is not lost in the parser or the decoder.
    if (kind == StreamKind::Rtp)
        depkt.Flush(onAu);
    dec.Flush(onPicture);
}

bool Port::WaitUntil(Clock::time_point due)
{
    std::unique_lock lk(mu_);
    // True when due passes undisturbed. False as soon as quit_, a pending seek or reanchor_ is
    // set, which lets Pause, Play and speed changes cut a long wait short.
    return !cv_.wait_until(lk, due, [&] { return quit_ || seekMs_ >= 0 || reanchor_; });
}

void Port::RunFile()
{
    std::string path;
    {
        std::lock_guard lk(mu_);
        // The worker opens the file again, apart from OpenFile's probe.
        path = path_;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return;
    FormatPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return;
    int vs = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0)
        return;
    AVStream* vst = fmt->streams[vs];
    VideoDecoder dec;
    if (!dec.Open(vst->codecpar))
        return;
    // Picture times are measured from the video stream's start time. Example: a file whose first
    // pts is 1400 ms shows its first picture at 0.
    int64_t startMs = ToMs(vst->start_time, vst->time_base);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return;
    std::vector<int16_t> pcm;

    Clock::time_point anchorWall;
    int64_t anchorMs = 0;
    int64_t skipBeforeMs = -1; // after a seek, pictures before the target are decoded but not shown
    bool stopped = false;

    auto show = [&](const DecodedPicture& p) {
        int64_t ms = ToMs(p.pts, vst->time_base) - startMs;
        // Example: a seek to 5000 ms that lands on a keyframe at 4000 decodes 4000..4960 for
        // reference but drops those pictures here.
        if (skipBeforeMs >= 0 && ms < skipBeforeMs)
            return;
        skipBeforeMs = -1;
        int speed;
        {
            std::unique_lock lk(mu_);
            // Blocks while paused with no step pending. A seek or quit ends the wait and drops the
            // picture; stopped is set only for quit.
            cv_.wait(lk, [&] { return quit_ || seekMs_ >= 0 || !paused_ || stepFrames_ > 0; });
            if (quit_ || seekMs_ >= 0) {
                stopped = quit_;
                return;
            }
            // The anchor pairs a wall time with a media time. Later pictures fall due at
            // anchorWall plus their distance from anchorMs, scaled by the speed.
            if (reanchor_) {
                reanchor_ = false;
                anchorWall = Clock::now();
                anchorMs = ms;
            }
            speed = speed_;
        }
        double factor = std::ldexp(1.0, speed);
        // Example: speed 1 gives factor 2, so a picture 400 ms after the anchor is due 200 ms
        // after anchorWall; speed -1 makes it 800 ms.
        auto due = anchorWall + std::chrono::microseconds(int64_t(double(ms - anchorMs) * 1000.0 / factor));
        // On an interrupted wait, quit ends the loop and a seek drops this picture. A reanchor
        // shows it at once and anchors on it.
        if (!WaitUntil(due)) {
            std::lock_guard lk(mu_);
            if (quit_) {
                stopped = true;
                return;
            }
            if (seekMs_ >= 0)
                return;
            reanchor_ = false;
            anchorWall = Clock::now();
            anchorMs = ms;
        }
        DeliverPicture(p.data, p.size, p.width, p.height, ms);
    };

    while (!stopped) {
        int64_t seek = -1;
        {
            std::lock_guard lk(mu_);
            if (quit_)
                break;
            // Takes the pending seek and leaves -1 behind, so each request is served once.
            std::swap(seek, seekMs_);
            if (decodeSettingsChanged_) {
                dec.SetDiscard(decodeType_ == 1, throwB_ > 0);
                decodeSettingsChanged_ = false;
            }
        }
        if (seek >= 0) {
            // Converts the target to the video stream's time base, adding back the start time
            // taken off picture times, and seeks to the keyframe at or before it.
            int64_t ts = av_rescale_q(seek + startMs, AVRational{1, 1000}, vst->time_base);
            av_seek_frame(fmt.get(), vs, ts, AVSEEK_FLAG_BACKWARD);
            // Resetting the decoder drops pictures from before the seek.
            dec.Reset();
            skipBeforeMs = seek;
            // Position jumps to the target at once, so OneByOneBack steps from there even before a
            // picture appears.
            positionMs_ = seek;
            std::lock_guard lk(mu_);
            reanchor_ = true;
        }
        int r = av_read_frame(fmt.get(), pkt);
        if (r < 0) {
            // At end of file the buffered pictures are still shown, and the end callback runs
            // unless a stop cut show short. The worker then waits for a seek or a stop.
            dec.Flush(show);
            GLIM4_FILE_END_CB cb;
            void* user;
            {
                std::lock_guard lk(mu_);
                fileEnded_ = true;
                cb = fileEndCb_;
                user = fileEndUser_;
            }
            if (cb && !stopped)
                cb(id_, user);
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return quit_ || seekMs_ >= 0; });
            // After a seek the loop reads again from the new place, so reaching the end again
            // fires the callback again.
            continue;
        }
        AVStream* st = fmt->streams[pkt->stream_index];
        if (pkt->stream_index == vs) {
            // Video packets carry their raw pts in the stream time base; show converts them.
            dec.DecodePacket(pkt->data, size_t(pkt->size), pkt->pts, show);
        } else if (st->codecpar->codec_id == AV_CODEC_ID_PCM_MULAW || st->codecpar->codec_id == AV_CODEC_ID_PCM_ALAW) {
            ExpandG711(pkt->data, size_t(pkt->size), st->codecpar->codec_id == AV_CODEC_ID_PCM_ALAW, pcm);
            // Audio stamps use the audio stream's own time base, without subtracting the video
            // start time.
            DeliverAudio(pcm.data(), pcm.size(), ToMs(pkt->pts, st->time_base));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

} // namespace glimmer
