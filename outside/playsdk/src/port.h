// One player port: an opened stream or file, the worker thread that decodes
// it, and the settings and callbacks the caller gave it.
//
// Threads: callers queue input and change settings under the port's lock;
// the worker alone decodes and calls the decode and file-end callbacks, and
// never while it holds the lock, so a callback may call back into the port.
// StopPlay (and every close) joins the worker: no callback runs after it
// returns. The source buffer is a hard bound: input that does not fit is
// refused, never queued.
#pragma once

#include "frame_stream.h"
#include "playsdk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmer_media {
class VideoDecoder;
class HeldPicture;
struct DecodedPicture;
}

namespace playsdk {

// Largest single frame accepted from a file.
inline constexpr size_t kMaxFilePayload = 16u << 20;

class Port {
public:
    explicit Port(int id) : id_(id) {}
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool OpenStream(size_t bufferBytes, int mode, PLAYAPI_DECODE_CB cb, void* user);
    bool SetStreamOpenMode(int mode);
    bool CloseStream();
    bool OpenFile(const char* path, PLAYAPI_FILE_END_CB fileEnd, PLAYAPI_DECODE_CB cb, void* user);
    bool CloseFile();
    bool Input(const uint8_t* data, size_t len);

    bool Play();
    bool Stop();
    bool Pause(bool pause);
    bool ChangeSpeed(int delta);
    bool StepForward();
    bool StepBack();
    bool Refresh();
    float PlayPos();
    bool SetPlayPos(float pos);

    bool CatchPic(const char* path, int type);
    bool SetColor(int b, int c, int s, int h);
    bool GetColor(int* b, int* c, int* s, int* h);
    int BufferValue(int type);
    int SourceRemain();
    bool ResetBuffer(int type);
    bool QueryTime(char* buf, int len, int* retLen);
    bool StartRecord(const char* path);
    bool StopRecord();

    bool SetVolume(int volume);
    int Volume();
    bool SetDisplayBuf(int count);
    bool SetParam(int type, const void* block);
    bool SetDisplayCallback(PLAYAPI_DECODE_CB cb, void* user);
    bool SetPlanesCallback(PLAYAPI_PLANES_CB cb, void* user);
    bool SetFileEndCallback(PLAYAPI_FILE_END_CB cb, void* user);
    bool SetFileRefCallback(PLAYAPI_FILE_REF_CB cb, void* user);
    bool SetPasswordCallback(PLAYAPI_DECODE_PASSWORD_CB cb, void* user);

    uint64_t audioSamplesPlayed() const { return audioPlayed_.load(); }

private:
    enum class Mode { None, Stream, File };
    struct IndexEntry {
        uint64_t offset = 0;
        uint32_t size = 0; // header and payload
        bool video = false;
        bool key = false;
        uint32_t ordinal = 0; // among the video entries
    };

    void StopLocked(std::unique_lock<std::mutex>& lk);
    void CloseLocked(std::unique_lock<std::mutex>& lk);
    void Run();
    void RunStream(glimmer_media::VideoDecoder& dec);
    void RunFile(glimmer_media::VideoDecoder& dec);
    bool ReadFileFrame(size_t index, Frame& out);
    void Decode(glimmer_media::VideoDecoder& dec, const Frame& f, bool deliver);
    void PlayAudio(const Frame& f);
    // from: the decoder whose picture this is, when it may be taken over.
    void Deliver(const uint8_t* i420, size_t size, int w, int h, bool refresh,
                 glimmer_media::VideoDecoder* from = nullptr);
    // A picture that the decoder did not pack: handed to the planes
    // callback, and kept as a reference for snapshots and refreshes.
    void DeliverPlanes(const glimmer_media::DecodedPicture& p, glimmer_media::VideoDecoder& from);
    // Whether the next picture goes out packed (caller holds mu_).
    bool NeedsPackedLocked() const;
    // The picture last delivered, packed; false when there is none.
    bool LastPictureLocked(std::vector<uint8_t>& out, int& w, int& h) const;
    // Waits until `due` unless something the worker must handle comes first.
    void Pace(std::unique_lock<std::mutex>& lk, int rate);
    void NoteFrame(const Frame& f);
    bool OnWorker() const { return std::this_thread::get_id() == worker_.get_id(); }

    const int id_;
    std::mutex mu_;
    std::condition_variable cv_;
    Mode mode_ = Mode::None;

    // Stream input.
    size_t capacity_ = 0;
    FrameReader reader_{0};
    std::deque<Frame> queue_;
    size_t queuedBytes_ = 0;
    int openMode_ = PLAYAPI_STREAM_LIVE;

    // File input.
    FILE* file_ = nullptr;
    std::vector<IndexEntry> index_;
    std::vector<size_t> videoEntries_; // index_ positions of the video entries
    size_t cursor_ = 0;      // next entry to decode
    long shown_ = -1;        // entry of the picture last delivered
    long seekTo_ = -1;       // pending seek, an entry index
    long backTo_ = -1;       // pending step back, an entry index
    bool endReported_ = false;
    long decodingEntry_ = -1; // worker only: entry being decoded

    // Play state.
    std::thread worker_;
    bool playing_ = false;
    bool paused_ = false;
    bool quit_ = false;
    bool refresh_ = false;
    int steps_ = 0;
    int speed_ = 0; // 2^speed times normal, -4..4
    bool reanchor_ = true;
    std::chrono::steady_clock::time_point due_{};

    // Settings.
    int color_[4] = {64, 64, 64, 64};
    int volume_ = 0xFFFF;
    int displayBuf_ = 15;
    int showMode_ = 0;
    std::string decodeKey_;

    // Callbacks.
    PLAYAPI_DECODE_CB decodeCb_ = nullptr;
    void* decodeUser_ = nullptr;
    PLAYAPI_DECODE_CB displayCb_ = nullptr;
    void* displayUser_ = nullptr;
    PLAYAPI_PLANES_CB planesCb_ = nullptr;
    void* planesUser_ = nullptr;
    PLAYAPI_FILE_END_CB fileEndCb_ = nullptr;
    void* fileEndUser_ = nullptr;
    PLAYAPI_FILE_REF_CB fileRefCb_ = nullptr;
    void* fileRefUser_ = nullptr;
    PLAYAPI_DECODE_PASSWORD_CB passwordCb_ = nullptr;
    void* passwordUser_ = nullptr;

    // Data record: whole frames from the first key frame after the start.
    FILE* record_ = nullptr;
    bool recordKeySeen_ = false;

    // The picture last delivered and its time: packed in last_, or held as
    // the decoder's buffer when it went out plane by plane.
    std::vector<uint8_t> last_;
    std::shared_ptr<const glimmer_media::HeldPicture> held_;
    int lastW_ = 0, lastH_ = 0;
    uint32_t keyTime_ = 0;
    int keyRate_ = 25;
    int sinceKey_ = 0;
    std::atomic<int> number_{0};
    std::atomic<uint64_t> audioPlayed_{0};
};

// The port whose sound is heard, or -1.
extern std::atomic<int> g_soundPort;

} // namespace playsdk
