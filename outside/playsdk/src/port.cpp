/*
 * Plays one live stream or one recorded file per port, on a worker thread that decodes video and
 * passes audio to the sound sink. In stream mode Input cuts the caller's bytes into frames and
 * queues them, and RunStream pops, paces and decodes them. In file mode OpenFile indexes every
 * frame up front, and RunFile reads frames by index at cursor_, handling seeks, steps back and the
 * file's end. Control calls only change flags under mu_ and wake cv_; the worker acts on them.
 * Each picture delivered is kept (last_ or held_) for refreshes and snapshots, and Stop and Close
 * join the worker before state is reset.
 */
#include "port.h"

#include "microphone.h"

#include "stream_input.h"
#include "video.h"

#include <halvex/privatefiles.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace playsdk {

using glimmer_media::DecodedPicture;
using glimmer_media::VideoDecoder;

// Id of the port whose audio reaches the sound sink, -1 for none; PlayAudio writes only when it
// equals the port's id, and CloseLocked clears it when that port closes.
std::atomic<int> g_soundPort{-1};

namespace {

// Largest source buffer a caller may ask for.
constexpr size_t kMaxSourceBuffer = 64u << 20;

// Brightness, contrast, saturation and hue in 0..128, 64 leaving the picture
// as decoded.
void AdjustColour(std::vector<uint8_t>& pic, int w, int h, const int colour[4])
{
    // Works on an I420 picture: the w*h luma plane, then the U plane, then the V plane. Brightness
    // and contrast remap luma through a table, so each of the 256 values is computed once. For
    // example c=128, b=80 and v=100 give (84*128/64)+16+32 = 216.
    const int b = colour[0], c = colour[1], s = colour[2], hue = colour[3];
    size_t ySize = size_t(w) * size_t(h);
    if (b != 64 || c != 64) {
        uint8_t lut[256];
        for (int v = 0; v < 256; ++v)
            lut[v] = uint8_t(std::clamp((v - 16) * c / 64 + 16 + (b - 64) * 2, 0, 255));
        for (size_t i = 0; i < ySize; ++i)
            pic[i] = lut[pic[i]];
    }
    if (s != 64 || hue != 64) {
        // Chroma planes are half size rounded up: a 5x3 picture has 3*2 = 6 samples per plane.
        size_t cSize = size_t((w + 1) / 2) * size_t((h + 1) / 2);
        // Hue turns (U,V) about 128 by up to half a turn each way (0 gives -pi, 128 gives +pi),
        // and saturation scales their distance from 128 (0 greys the picture, 128 doubles it).
        double angle = (hue - 64) * M_PI / 64.0;
        double sat = s / 64.0;
        double cs = std::cos(angle) * sat, sn = std::sin(angle) * sat;
        uint8_t* u = pic.data() + ySize;
        uint8_t* v = u + cSize;
        for (size_t i = 0; i < cSize; ++i) {
            double du = u[i] - 128.0, dv = v[i] - 128.0;
            u[i] = uint8_t(std::clamp(int(std::lround(du * cs - dv * sn + 128.0)), 0, 255));
            v[i] = uint8_t(std::clamp(int(std::lround(du * sn + dv * cs + 128.0)), 0, 255));
        }
    }
}

bool WriteWholeFile(const char* path, const std::vector<uint8_t>& data)
{
    // The file is closed even after a short write, and a failing fclose also fails the call, since
    // buffered bytes are only flushed there.
    FILE* f = halvex::OpenPrivateStream(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

} // namespace

Port::~Port()
{
    // Closing joins the worker before the members it uses are destroyed.
    std::unique_lock lk(mu_);
    CloseLocked(lk);
}

// ---- opening and closing ---------------------------------------------------

bool Port::OpenStream(size_t bufferBytes, int mode, PLAYAPI_DECODE_CB cb, void* user)
{
    // bufferBytes becomes capacity_, the most that queued frames plus unparsed input may hold;
    // Input refuses anything beyond it.
    if (bufferBytes == 0 || bufferBytes > kMaxSourceBuffer)
        return false;
    if (mode != PLAYAPI_STREAM_LIVE && mode != PLAYAPI_STREAM_PACED)
        return false;
    std::lock_guard lk(mu_);
    // Only a port with nothing open may open; a second open fails instead of replacing the first.
    if (mode_ != Mode::None)
        return false;
    mode_ = Mode::Stream;
    capacity_ = bufferBytes;
    reader_ = FrameReader(bufferBytes);
    openMode_ = mode;
    decodeCb_ = cb;
    decodeUser_ = user;
    return true;
}

bool Port::SetStreamOpenMode(int mode)
{
    if (mode != PLAYAPI_STREAM_LIVE && mode != PLAYAPI_STREAM_PACED)
        return false;
    std::lock_guard lk(mu_);
    openMode_ = mode;
    // Switching modes restarts the pacing clock from now, so paced mode does not rush through
    // frames that were due while the stream was live.
    reanchor_ = true;
    return true;
}

bool Port::CloseStream()
{
    std::unique_lock lk(mu_);
    // Closing joins the worker, so a call made where OnWorker() holds (the worker itself, from a
    // callback) is refused rather than left waiting on itself.
    if (mode_ != Mode::Stream || OnWorker())
        return false;
    CloseLocked(lk);
    return true;
}

bool Port::OpenFile(const char* path, PLAYAPI_FILE_END_CB fileEnd, PLAYAPI_DECODE_CB cb, void* user)
{
    if (!path || !*path)
        return false;
    {
        // This early check avoids indexing a whole file for a port that is already open; it is
        // repeated below because another open may win while the file is read.
        std::lock_guard lk(mu_);
        if (mode_ != Mode::None)
            return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    // Index every frame once, so that positions, seeks and steps back need
    // no scan later.
    std::vector<IndexEntry> index;
    std::vector<size_t> videoEntries;
    int rate = 0;
    // The whole file is parsed once; each frame's offset and size are kept so ReadFileFrame can
    // later fetch any frame directly.
    FrameReader reader(kMaxFilePayload);
    std::vector<uint8_t> chunk(1u << 20);
    for (;;) {
        size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0)
            break;
        reader.Feed(chunk.data(), n, [&](Frame&& fr) {
            IndexEntry e;
            e.offset = fr.offset;
            e.size = uint32_t(fr.bytes.size());
            e.video = fr.kind != FrameKind::Audio;
            e.key = fr.kind == FrameKind::Key;
            // The first key frame's rate paces playback; a file with none falls back to 25 per
            // second.
            if (e.key && rate == 0)
                rate = fr.rate;
            if (e.video) {
                // ordinal numbers video frames only, so PlayPos and SetPlayPos work in pictures,
                // not in index entries.
                e.ordinal = uint32_t(videoEntries.size());
                videoEntries.push_back(index.size());
            }
            index.push_back(e);
        });
    }
    // A read error, or a file without a single video frame, opens nothing.
    if (std::ferror(f) || videoEntries.empty()) {
        std::fclose(f);
        return false;
    }
    PLAYAPI_FILE_REF_CB ref;
    void* refUser;
    {
        std::lock_guard lk(mu_);
        if (mode_ != Mode::None) {
            std::fclose(f);
            return false;
        }
        mode_ = Mode::File;
        file_ = f;
        index_ = std::move(index);
        videoEntries_ = std::move(videoEntries);
        cursor_ = 0;
        shown_ = -1;
        seekTo_ = backTo_ = -1;
        endReported_ = false;
        keyRate_ = rate > 0 ? rate : 25;
        fileEndCb_ = fileEnd;
        // The end callback gets the same user pointer as the decode callback.
        fileEndUser_ = user;
        decodeCb_ = cb;
        decodeUser_ = user;
        ref = fileRefCb_;
        refUser = fileRefUser_;
    }
    // The file-reference callback runs after the lock is released, so it may call back into the
    // port.
    if (ref)
        ref(id_, refUser);
    return true;
}

bool Port::CloseFile()
{
    std::unique_lock lk(mu_);
    if (mode_ != Mode::File || OnWorker())
        return false;
    CloseLocked(lk);
    return true;
}

void Port::StopLocked(std::unique_lock<std::mutex>& lk)
{
    quit_ = true;
    cv_.notify_all();
    // The thread is moved out before unlocking, so worker_ is already empty if another call
    // arrives while this one waits; the lock is dropped for the join because the worker needs mu_
    // to see quit_ and finish.
    std::thread t = std::move(worker_);
    if (t.joinable()) {
        lk.unlock();
        t.join();
        lk.lock();
    }
    // Play state is cleared but mode_ and the queue stay, so Play can start a new worker on the
    // same source.
    quit_ = false;
    playing_ = false;
    paused_ = false;
    refresh_ = false;
    steps_ = 0;
    speed_ = 0;
}

void Port::CloseLocked(std::unique_lock<std::mutex>& lk)
{
    // The worker is stopped first so it cannot use the file, the queue or the callbacks while they
    // are cleared.
    StopLocked(lk);
    mode_ = Mode::None;
    queue_.clear();
    queuedBytes_ = 0;
    reader_.Reset();
    capacity_ = 0;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    index_.clear();
    videoEntries_.clear();
    if (record_) {
        std::fclose(record_);
        record_ = nullptr;
    }
    decodeCb_ = nullptr;
    decodeUser_ = nullptr;
    fileEndCb_ = nullptr;
    fileEndUser_ = nullptr;
    last_.clear();
    held_.reset();
    planesCb_ = nullptr;
    planesUser_ = nullptr;
    lastW_ = lastH_ = 0;
    keyTime_ = 0;
    sinceKey_ = 0;
    decodeKey_.clear();
    // A port opened again starts with the picture as decoded.
    std::fill(std::begin(color_), std::end(color_), 64);
    if (g_soundPort.load() == id_)
        g_soundPort = -1;
}

// ---- input -------------------------------------------------------------------

bool Port::Input(const uint8_t* data, size_t len)
{
    if (!data || len == 0)
        return false;
    std::lock_guard lk(mu_);
    if (mode_ != Mode::Stream)
        return false;
    // The limit counts frames still queued plus the bytes the reader holds for an unfinished
    // frame. For example, with capacity 1000, 600 queued, 300 pending and len 200, the call fails
    // and nothing is fed.
    if (queuedBytes_ + reader_.pending() + len > capacity_)
        return false;
    reader_.Feed(data, len, [&](Frame&& f) {
        if (record_) {
            // Recording begins at the first key frame, so the file never starts with frames that
            // depend on one it lacks.
            recordKeySeen_ = recordKeySeen_ || f.kind == FrameKind::Key;
            if (recordKeySeen_ && std::fwrite(f.bytes.data(), 1, f.bytes.size(), record_) != f.bytes.size()) {
                // A full disk ends the recording rather than leaving a torn file growing.
                std::fclose(record_);
                record_ = nullptr;
            }
        }
        queuedBytes_ += f.bytes.size();
        queue_.push_back(std::move(f));
    });
    // Wakes RunStream, which waits for a non-empty queue.
    cv_.notify_all();
    return true;
}

// ---- play control ------------------------------------------------------------

bool Port::Play()
{
    std::lock_guard lk(mu_);
    if (mode_ == Mode::None)
        return false;
    // Play on a port already playing resumes it at normal speed instead of starting a second
    // worker.
    if (playing_) {
        paused_ = false;
        speed_ = 0;
        reanchor_ = true;
        cv_.notify_all();
        return true;
    }
    playing_ = true;
    paused_ = false;
    quit_ = false;
    reanchor_ = true;
    // The worker runs until StopLocked sets quit_ and joins it.
    worker_ = std::thread(&Port::Run, this);
    return true;
}

bool Port::Stop()
{
    std::unique_lock lk(mu_);
    if (!playing_ || OnWorker())
        return false;
    StopLocked(lk);
    return true;
}

bool Port::Pause(bool pause)
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return false;
    paused_ = pause;
    // Resuming drops any steps still owed and restarts pacing from now.
    if (!pause) {
        steps_ = 0;
        reanchor_ = true;
    }
    cv_.notify_all();
    return true;
}

bool Port::ChangeSpeed(int delta)
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return false;
    // Each unit of speed halves (faster) or doubles (slower) the interval between pictures, within
    // four either way. At 25 per second, speed 2 gives 10 ms and speed -1 gives 80 ms.
    int s = speed_ + delta;
    if (s < -4 || s > 4)
        return false;
    speed_ = s;
    cv_.notify_all();
    return true;
}

bool Port::StepForward()
{
    std::lock_guard lk(mu_);
    if (!playing_)
        return false;
    // Each step lets one paused picture through; Deliver and DeliverPlanes count it down, and
    // pacing is skipped while steps are owed.
    paused_ = true;
    ++steps_;
    cv_.notify_all();
    return true;
}

bool Port::StepBack()
{
    std::lock_guard lk(mu_);
    if (!playing_ || mode_ != Mode::File || shown_ <= 0)
        return false;
    // shown_ is an index into index_, so the search skips audio entries to find the previous
    // picture.
    long target = shown_ - 1;
    while (target >= 0 && !index_[size_t(target)].video)
        --target;
    if (target < 0)
        return false;
    paused_ = true;
    steps_ = 0;
    // RunFile turns backTo_ into a decode from the nearest key frame, showing only the target.
    backTo_ = target;
    cv_.notify_all();
    return true;
}

bool Port::Refresh()
{
    std::lock_guard lk(mu_);
    // A refresh re-delivers the kept picture, so nothing can happen until one has been shown.
    if (!playing_ || (last_.empty() && !held_))
        return false;
    refresh_ = true;
    cv_.notify_all();
    return true;
}

float Port::PlayPos()
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File || videoEntries_.empty() || shown_ < 0)
        return 0.0f;
    // Counts the shown picture itself: with 100 pictures and ordinal 49 shown, the result is 0.5.
    return float(double(index_[size_t(shown_)].ordinal + 1) / double(videoEntries_.size()));
}

bool Port::SetPlayPos(float pos)
{
    // Written as a negation so a NaN position is refused too.
    if (!(pos >= 0.0f && pos <= 1.0f))
        return false;
    std::lock_guard lk(mu_);
    if (mode_ != Mode::File || videoEntries_.empty())
        return false;
    // pos 1.0 with 100 pictures gives ordinal 100, clamped to 99, the last picture.
    size_t ordinal = std::min(size_t(double(pos) * double(videoEntries_.size())), videoEntries_.size() - 1);
    // seekTo_ holds the index_ entry of that picture; a pending step back is dropped so the seek
    // wins.
    seekTo_ = long(videoEntries_[ordinal]);
    backTo_ = -1;
    cv_.notify_all();
    return true;
}

// ---- the worker --------------------------------------------------------------

void Port::Run()
{
    // Named so that a profile or a per-thread CPU count can tell decoding
    // apart from the host's threads.
    pthread_setname_np(pthread_self(), "playsdk-port");
    VideoDecoder dec;
    // Without an H.264 decoder the worker ends without playing anything.
    if (!dec.OpenH264())
        return;
    Mode mode;
    {
        std::lock_guard lk(mu_);
        // The mode is read once; a port changes mode only through CloseLocked, which joins this
        // thread first.
        mode = mode_;
    }
    if (mode == Mode::Stream)
        RunStream(dec);
    else if (mode == Mode::File)
        RunFile(dec);
}

void Port::Pace(std::unique_lock<std::mutex>& lk, int rate)
{
    using namespace std::chrono;
    if (rate <= 0)
        rate = 25;
    nanoseconds interval = duration_cast<nanoseconds>(seconds(1)) / rate;
    // Example: rate 25 gives 40 ms, halved to 20 ms at speed 1 and doubled to 80 ms at speed -1.
    interval = speed_ >= 0 ? interval / (1 << speed_) : interval * (1 << -speed_);
    auto now = steady_clock::now();
    // After a pause, a seek or a long stall the clock starts again from now
    // instead of rushing through the frames it fell behind.
    if (reanchor_ || due_ + seconds(1) < now) {
        // The first paced frame after a reanchor plays at once; the deadline then steps forward
        // from here.
        due_ = now;
        reanchor_ = false;
        return;
    }
    due_ += interval;
    // Returns early when a quit, seek, step back, pause or refresh arrives, and callers check
    // which one it was.
    cv_.wait_until(lk, due_, [&] { return quit_ || seekTo_ >= 0 || backTo_ >= 0 || paused_ || refresh_; });
}

void Port::NoteFrame(const Frame& f)
{
    std::lock_guard lk(mu_);
    // The latest key frame's time, and the pictures decoded since it, are what QueryTime reports.
    if (f.kind == FrameKind::Key) {
        keyTime_ = f.dateTime;
        if (f.rate > 0)
            keyRate_ = f.rate;
        sinceKey_ = 0;
    } else {
        ++sinceKey_;
    }
}

void Port::Decode(VideoDecoder& dec, const Frame& f, bool deliver)
{
    NoteFrame(f);
    {
        std::lock_guard lk(mu_);
        // Whether the decoder packs a picture into one buffer is decided again for each packet, so
        // callback and colour changes take effect at the next picture.
        dec.SetPacking(NeedsPackedLocked());
    }
    dec.DecodePacket(f.payload(), f.payloadSize(), 0, [&](const DecodedPicture& p) {
        // When deliver is false the packet only builds decoder state, as for the frames before a
        // step-back target.
        if (!deliver)
            return;
        if (p.data)
            Deliver(p.data, p.size, p.width, p.height, false, &dec);
        else
            DeliverPlanes(p, dec);
    });
}

void Port::PlayAudio(const Frame& f)
{
    std::vector<int16_t> pcm;
    switch (f.audioCodec) {
    case kAudioAlaw:
    case kAudioMulaw:
        glimmer_media::ExpandG711(f.payload(), f.payloadSize(), f.audioCodec == kAudioAlaw, pcm);
        break;
    case kAudioPcm8:
        pcm.reserve(f.payloadSize());
        for (size_t i = 0; i < f.payloadSize(); ++i)
            pcm.push_back(int16_t((int(f.payload()[i]) - 128) * 256));
        break;
    case kAudioPcm16:
        // 16-bit samples are little-endian; an odd trailing byte is dropped.
        pcm.resize(f.payloadSize() / 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(uint16_t(f.payload()[2 * i] | f.payload()[2 * i + 1] << 8));
        break;
    default: return; // a codec this player does not know stays silent
    }
    // There is no sound device here: the sink counts what would have been
    // played and hands it to the sink file when one is named.
    int volume;
    {
        std::lock_guard lk(mu_);
        volume = volume_;
    }
    // Only the port holding g_soundPort, with a volume above zero, reaches the sink; the volume
    // itself does not scale the samples.
    if (g_soundPort.load() == id_ && volume > 0) {
        audioPlayed_ += pcm.size();
        Sink().Write(pcm.data(), pcm.size());
    }
}

void Port::Deliver(const uint8_t* i420, size_t size, int w, int h, bool refresh, VideoDecoder* from)
{
    PLAYAPI_DECODE_CB dec, disp;
    void *decUser, *dispUser;
    int colour[4];
    {
        std::lock_guard lk(mu_);
        // A refresh re-sends the kept picture, so it must not replace it, use up a step or move
        // the shown position.
        if (!refresh) {
            // The decoder's buffer becomes the kept picture instead of being
            // copied into it; only this thread writes last_, so the picture
            // is handed on below without the lock.
            if (from)
                from->TakePicture(last_);
            else
                last_.assign(i420, i420 + size);
            held_.reset();
            lastW_ = w;
            lastH_ = h;
            if (steps_ > 0)
                --steps_;
            // decodingEntry_ names the index entry being decoded, so the picture shown can be
            // matched to a position in the file.
            if (decodingEntry_ >= 0)
                shown_ = decodingEntry_;
        }
        dec = decodeCb_;
        decUser = decodeUser_;
        disp = displayCb_;
        dispUser = displayUser_;
        std::memcpy(colour, color_, sizeof colour);
    }
    // Every delivery, refreshes included, gets the next picture number.
    int n = ++number_;
    std::vector<uint8_t> adjusted;
    uint8_t* pic = const_cast<uint8_t*>(i420);
    // With any setting off 64 the callbacks get an adjusted copy, leaving the kept picture as
    // decoded for snapshots.
    if (colour[0] != 64 || colour[1] != 64 || colour[2] != 64 || colour[3] != 64) {
        adjusted.assign(i420, i420 + size);
        AdjustColour(adjusted, w, h, colour);
        pic = adjusted.data();
    }
    if (dec)
        dec(id_, pic, int(size), w, h, n, 3, decUser);
    if (disp)
        disp(id_, pic, int(size), w, h, n, 3, dispUser);
}

bool Port::NeedsPackedLocked() const
{
    // Colour adjustment works on a packed copy, and the display callback
    // takes the packed picture.
    return !planesCb_ || displayCb_ || color_[0] != 64 || color_[1] != 64 || color_[2] != 64 || color_[3] != 64;
}

bool Port::LastPictureLocked(std::vector<uint8_t>& out, int& w, int& h) const
{
    // A packed picture is copied as it is; planes held from the decoder are packed only here, when
    // asked for.
    if (!last_.empty()) {
        out = last_;
    } else if (held_) {
        held_->Pack(out);
    } else {
        return false;
    }
    w = lastW_;
    h = lastH_;
    return true;
}

void Port::DeliverPlanes(const DecodedPicture& p, VideoDecoder& from)
{
    // A reference on the decoder's buffer, not a copy: packed only when a
    // snapshot or a refresh asks for it.
    std::shared_ptr<const glimmer_media::HeldPicture> held = from.HoldPicture();
    PLAYAPI_PLANES_CB cb;
    void* user;
    {
        std::lock_guard lk(mu_);
        // The new picture takes the place of the old one in held_, and last_ is swapped with an
        // empty vector so its memory is released, not just cleared.
        held_.swap(held);
        std::vector<uint8_t>().swap(last_);
        lastW_ = p.width;
        lastH_ = p.height;
        if (steps_ > 0)
            --steps_;
        if (decodingEntry_ >= 0)
            shown_ = decodingEntry_;
        cb = planesCb_;
        user = planesUser_;
    }
    // Dropping the old reference outside the lock keeps the decoder's release of its buffer from
    // running under mu_.
    held.reset(); // the picture before, released outside the lock
    if (cb) {
        cb(id_, p.planes, p.strides, p.width, p.height, ++number_, user);
        return;
    }
    // The callback went away after the decoder was told not to pack.
    std::vector<uint8_t> packed;
    int w = 0, h = 0;
    {
        std::lock_guard lk(mu_);
        LastPictureLocked(packed, w, h);
    }
    if (!packed.empty())
        Deliver(packed.data(), packed.size(), w, h, true);
}

void Port::RunStream(VideoDecoder& dec)
{
    for (;;) {
        Frame f;
        {
            std::unique_lock lk(mu_);
            // Frames wait while paused unless a step is owed; a refresh is served before any
            // frame.
            cv_.wait(lk, [&] { return quit_ || refresh_ || (!queue_.empty() && (!paused_ || steps_ > 0)); });
            if (quit_)
                return;
            if (refresh_) {
                refresh_ = false;
                std::vector<uint8_t> pic;
                int w = 0, h = 0;
                LastPictureLocked(pic, w, h);
                lk.unlock();
                if (!pic.empty())
                    Deliver(pic.data(), pic.size(), w, h, true);
                continue;
            }
            f = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= f.bytes.size();
            // Only video in paced mode is paced, and not while stepping; audio plays as soon as it
            // is popped.
            if (f.kind != FrameKind::Audio && openMode_ == PLAYAPI_STREAM_PACED && steps_ == 0)
                Pace(lk, f.rate > 0 ? f.rate : keyRate_);
            // Pace may return on a quit; the popped frame is then dropped.
            if (quit_)
                return;
        }
        if (f.kind == FrameKind::Audio)
            PlayAudio(f);
        else
            Decode(dec, f, true);
    }
}

bool Port::ReadFileFrame(size_t i, Frame& out)
{
    IndexEntry e;
    int fd;
    {
        // The entry and descriptor are taken under the lock, but the read runs without it so
        // controls are not blocked on disk.
        std::lock_guard lk(mu_);
        if (i >= index_.size() || !file_)
            return false;
        e = index_[i];
        fd = fileno(file_);
    }
    std::vector<uint8_t> buf(e.size);
    // pread leaves the shared file position alone, so no seek is needed between reads.
    ssize_t n = pread(fd, buf.data(), buf.size(), off_t(e.offset));
    if (n != ssize_t(buf.size()))
        return false; // the file shrank under us
    bool got = false;
    // The bytes of one index entry hold one frame; a fresh reader parses it and the first frame
    // found is kept.
    FrameReader reader(kMaxFilePayload);
    reader.Feed(buf.data(), buf.size(), [&](Frame&& f) {
        if (!got) {
            out = std::move(f);
            got = true;
        }
    });
    return got;
}

void Port::RunFile(VideoDecoder& dec)
{
    auto flushSink = [&](const DecodedPicture& p) { Deliver(p.data, p.size, p.width, p.height, false); };
    for (;;) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] {
            // The worker also wakes once at the end of the file, which it marks with endReported_.
            return quit_ || refresh_ || seekTo_ >= 0 || backTo_ >= 0 ||
                   (cursor_ < index_.size() && (!paused_ || steps_ > 0)) ||
                   (cursor_ >= index_.size() && !endReported_);
        });
        if (quit_)
            return;
        if (refresh_) {
            refresh_ = false;
            std::vector<uint8_t> pic;
            int w = 0, h = 0;
            LastPictureLocked(pic, w, h);
            lk.unlock();
            if (!pic.empty())
                Deliver(pic.data(), pic.size(), w, h, true);
            continue;
        }
        if (seekTo_ >= 0 || backTo_ >= 0) {
            // Decoding restarts at the key frame before the target; a step
            // back shows only the target picture.
            bool back = backTo_ >= 0;
            size_t target = size_t(back ? backTo_ : seekTo_);
            seekTo_ = backTo_ = -1;
            size_t k = target;
            // Searches back to the nearest video key frame, or entry 0 if there is none before the
            // target.
            while (k > 0 && !(index_[k].video && index_[k].key))
                --k;
            endReported_ = false;
            reanchor_ = true;
            // A seek resumes normal play from the key frame; a step back decodes key through
            // target now and resumes after it. For example, key at 10 and target 14 decode entries
            // 10 to 14, show 14 and leave the cursor at 15.
            cursor_ = back ? target + 1 : k;
            lk.unlock();
            dec.Reset();
            if (back) {
                for (size_t i = k; i <= target; ++i) {
                    Frame f;
                    if (!ReadFileFrame(i, f) || f.kind == FrameKind::Audio)
                        continue;
                    decodingEntry_ = long(i);
                    Decode(dec, f, i == target);
                }
            }
            continue;
        }
        if (cursor_ >= index_.size()) {
            // The flag stops the end from being reported again until a seek or step back clears
            // it.
            endReported_ = true;
            PLAYAPI_FILE_END_CB cb = fileEndCb_;
            void* user = fileEndUser_;
            lk.unlock();
            decodingEntry_ = long(index_.size()) - 1;
            // Pictures still inside the decoder are flushed packed because flushSink reads p.data;
            // they count as the last entry.
            dec.SetPacking(true);
            dec.Flush(flushSink);
            if (cb)
                cb(id_, user);
            continue;
        }
        size_t i = cursor_++;
        // Pacing happens before a video frame is read, so a seek that arrives during the wait
        // takes effect before that frame.
        if (index_[i].video && steps_ == 0) {
            Pace(lk, keyRate_);
            if (quit_ || seekTo_ >= 0 || backTo_ >= 0) {
                // The frame was not played, so the cursor returns to it.
                cursor_ = i;
                continue;
            }
        }
        lk.unlock();
        Frame f;
        if (!ReadFileFrame(i, f))
            continue;
        if (f.kind == FrameKind::Audio) {
            PlayAudio(f);
        } else {
            decodingEntry_ = long(i);
            Decode(dec, f, true);
        }
    }
}

// ---- pictures, buffers, time, recording ----------------------------------------

bool Port::CatchPic(const char* path, int type)
{
    if (!path || !*path)
        return false;
    std::vector<uint8_t> pic;
    int w, h;
    {
        std::lock_guard lk(mu_);
        if (!LastPictureLocked(pic, w, h))
            return false;
    }
    std::vector<uint8_t> out;
    int err = 0;
    // JPEG when asked, BMP for any other type; both read the kept picture as I420.
    bool ok = type == PLAYAPI_PIC_JPEG
                  ? glimmer_media::EncodeJpeg(pic.data(), pic.size(), w, h, glimmer_media::kPicI420, out, err)
                  : glimmer_media::EncodeBmp(pic.data(), pic.size(), w, h, glimmer_media::kPicI420, out, err);
    return ok && WriteWholeFile(path, out);
}

bool Port::SetColor(int b, int c, int s, int h)
{
    // Each value must lie in 0..128; 64 leaves that property unchanged.
    for (int v : {b, c, s, h})
        if (v < 0 || v > 128)
            return false;
    std::lock_guard lk(mu_);
    color_[0] = b;
    color_[1] = c;
    color_[2] = s;
    color_[3] = h;
    return true;
}

bool Port::GetColor(int* b, int* c, int* s, int* h)
{
    if (!b || !c || !s || !h)
        return false;
    std::lock_guard lk(mu_);
    *b = color_[0];
    *c = color_[1];
    *s = color_[2];
    *h = color_[3];
    return true;
}

int Port::BufferValue(int type)
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::Stream)
        return 0;
    switch (type) {
    // Counts queued frames plus the bytes of the frame still being assembled, the same sum Input
    // checks against capacity_.
    case PLAYAPI_BUF_SOURCE_BYTES: return int(queuedBytes_ + reader_.pending());
    case PLAYAPI_BUF_VIDEO_FRAMES:
        return int(std::count_if(queue_.begin(), queue_.end(), [](const Frame& f) { return f.kind != FrameKind::Audio; }));
    case PLAYAPI_BUF_AUDIO_FRAMES:
        return int(std::count_if(queue_.begin(), queue_.end(), [](const Frame& f) { return f.kind == FrameKind::Audio; }));
    default: return 0;
    }
}

int Port::SourceRemain()
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::Stream)
        return 0;
    // capacity_ less what Input's limit already counts, so this is the most a single Input call
    // can add.
    return int(capacity_ - queuedBytes_ - reader_.pending());
}

bool Port::ResetBuffer(int type)
{
    std::lock_guard lk(mu_);
    if (mode_ != Mode::Stream)
        return false;
    // Drops only the frames of one kind, keeping queuedBytes_ equal to what remains.
    auto drop = [&](bool audio) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((it->kind == FrameKind::Audio) == audio) {
                queuedBytes_ -= it->bytes.size();
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    };
    switch (type) {
    case PLAYAPI_BUF_SOURCE_BYTES:
        queue_.clear();
        queuedBytes_ = 0;
        // The partly assembled frame goes too, so the next Input starts parsing afresh.
        reader_.Reset();
        break;
    case PLAYAPI_BUF_VIDEO_FRAMES: drop(false); break;
    case PLAYAPI_BUF_AUDIO_FRAMES: drop(true); break;
    default: return false;
    }
    // The pacing clock restarts so the frames left do not rush to catch up.
    reanchor_ = true;
    return true;
}

bool Port::QueryTime(char* buf, int len, int* retLen)
{
    // Six 32-bit values: year, month, day, hour, minute and second.
    constexpr int kBytes = 6 * int(sizeof(int32_t));
    if (retLen)
        *retLen = kBytes;
    if (!buf || len < kBytes)
        return false;
    std::lock_guard lk(mu_);
    if (mode_ == Mode::None)
        return false;
    int32_t v[6] = {0, 0, 0, 0, 0, 0};
    FrameTime t = UnpackFrameTime(keyTime_);
    // A key time with year 0 leaves the reply all zeros.
    if (t.year != 0) {
        // The key frame's time plus the pictures shown since, at its rate.
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        // timegm normalises the overflowing seconds: a key at 12:00:58 at rate 25 with 75 pictures
        // since gives 12:01:01.
        tm.tm_sec = t.second + sinceKey_ / std::max(keyRate_, 1);
        time_t when = timegm(&tm);
        std::tm out{};
        if (when != time_t(-1) && gmtime_r(&when, &out)) {
            v[0] = out.tm_year + 1900;
            v[1] = out.tm_mon + 1;
            v[2] = out.tm_mday;
            v[3] = out.tm_hour;
            v[4] = out.tm_min;
            v[5] = out.tm_sec;
        }
    }
    std::memcpy(buf, v, sizeof v);
    return true;
}

bool Port::StartRecord(const char* path)
{
    if (!path || !*path)
        return false;
    std::lock_guard lk(mu_);
    // Only streams record, one recording at a time; a path that cannot be opened leaves record_
    // null and the call fails.
    if (mode_ != Mode::Stream || record_)
        return false;
    record_ = halvex::OpenPrivateStream(path, "wb");
    recordKeySeen_ = false;
    return record_ != nullptr;
}

bool Port::StopRecord()
{
    std::lock_guard lk(mu_);
    if (!record_)
        return false;
    bool ok = std::fclose(record_) == 0;
    record_ = nullptr;
    return ok;
}

// ---- settings and callbacks ------------------------------------------------------

bool Port::SetVolume(int volume)
{
    // A volume of 0 keeps this port's audio out of the sink.
    if (volume < 0 || volume > 0xFFFF)
        return false;
    std::lock_guard lk(mu_);
    volume_ = volume;
    return true;
}

int Port::Volume()
{
    std::lock_guard lk(mu_);
    return volume_;
}

bool Port::SetDisplayBuf(int count)
{
    // Only the range is checked here; the count is stored for the port to use.
    if (count < 1 || count > 50)
        return false;
    std::lock_guard lk(mu_);
    displayBuf_ = count;
    return true;
}

bool Port::SetParam(int type, const void* block)
{
    if (!block)
        return false;
    const auto* p = static_cast<const uint8_t*>(block);
    std::lock_guard lk(mu_);
    if (type == PLAYAPI_PARAM_SHOW_MODE) {
        int32_t mode;
        // Read with memcpy since the block's alignment is not known.
        std::memcpy(&mode, p, sizeof mode);
        if (mode < 0 || mode > 2)
            return false;
        showMode_ = mode;
        return true;
    }
    if (type == PLAYAPI_PARAM_DECODE_KEY) {
        // The key stays in memory only; it is never written or logged.
        const char* pwd = reinterpret_cast<const char*>(p + 8);
        // The key starts 8 bytes into the block and ends at its first NUL or after 256 bytes,
        // whichever is first.
        decodeKey_.assign(pwd, strnlen(pwd, 256));
        return true;
    }
    return false;
}

bool Port::SetDisplayCallback(PLAYAPI_DECODE_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    // Read under the lock at each delivery, so a change takes effect at the next picture.
    displayCb_ = cb;
    displayUser_ = user;
    return true;
}

bool Port::SetPlanesCallback(PLAYAPI_PLANES_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    // A null callback makes NeedsPackedLocked ask for packed pictures again from the next packet.
    planesCb_ = cb;
    planesUser_ = user;
    return true;
}

bool Port::SetFileEndCallback(PLAYAPI_FILE_END_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    fileEndCb_ = cb;
    fileEndUser_ = user;
    return true;
}

bool Port::SetFileRefCallback(PLAYAPI_FILE_REF_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    fileRefCb_ = cb;
    fileRefUser_ = user;
    return true;
}

bool Port::SetPasswordCallback(PLAYAPI_DECODE_PASSWORD_CB cb, void* user)
{
    std::lock_guard lk(mu_);
    passwordCb_ = cb;
    passwordUser_ = user;
    return true;
}

} // namespace playsdk
