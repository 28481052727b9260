// One player port: an opened stream or file, the worker thread that decodes
// it, and the settings and callbacks the caller gave it.
//
// Ownership and threads: the caller's thread only queues input and changes
// settings under the port's lock; the worker alone decodes and calls the
// callbacks, never while holding the lock. Stop (and everything that implies
// it) joins the worker, so no callback runs after it returns. The stream
// buffer is bounded: input beyond it is refused, never queued.
#pragma once

#include "glimmer.h"
#include "media_header.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmer {

class Port {
public:
    explicit Port(int id);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Each returns 0 or a GLIM4_ERR_* code.
    int OpenStream(const uint8_t* header, uint32_t headerLen, uint32_t bufferSize);
    int CloseStream();
    int OpenFile(const char* path);
    int CloseFile();
    int Input(const uint8_t* data, uint32_t len, bool audio);
    int Play();
    // Plays a stream in the reverse direction: see Port::ReversePlay.
    int ReversePlay();
    int Stop();
    // Ends playing whatever is open; used before the port is given back.
    void Shutdown();
    int Pause(bool pause);
    int ChangeSpeed(int delta);
    int OneByOne();
    int OneByOneBack();
    int SeekRelative(float pos);
    int SeekMs(uint32_t ms);
    int ResetSource(uint32_t bufferType);
    int SetStreamOpenMode(uint32_t mode);
    int SetDisplayBuf(uint32_t count);
    int ThrowBFrames(uint32_t count);
    int SetDecodeFrameType(uint32_t type);
    int SetSecretKey(int32_t type, const char* key, int32_t bits);
    int SetVolume(uint16_t volume);
    uint16_t Volume();
    int SetSoundShare(bool on);
    int SnapshotBmp(uint8_t* buf, uint32_t size, uint32_t* outSize);
    int SnapshotJpeg(uint8_t* buf, uint32_t size, uint32_t* outSize);
    int PictureSize(int32_t* w, int32_t* h);
    int PictureTime(GLIM4_SYSTEM_TIME* out, int32_t* packed);

    void SetDecCallback(GLIM4_DEC_CB cb);
    void SetDisplayCallback(GLIM4_DISPLAY_CB cb);
    void SetFileEndCallback(GLIM4_FILE_END_CB cb, void* user);
    void SetDrawCallback(GLIM4_DRAW_CB cb, void* user);
    void SetOverlay(int32_t on, uint32_t key);
    void SetCheckDiscontinuous(int32_t v);
    void SetSyncToAudio(int32_t v);
    void SetDisplayDevice(uint32_t d);

    uint32_t DisplayBuf();
    uint32_t SourceRemain();
    uint32_t PlayedFrames() const { return playedFrames_.load(); }
    uint32_t PlayedSeconds();
    uint32_t FileSeconds();
    uint32_t FileFrames();
    float PlayPos();
    uint64_t AudioSamplesPlayed() const { return audioPlayed_.load(); }

    bool OnWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

private:
    using PictureEncoder = bool (*)(const uint8_t*, size_t, int, int, int, std::vector<uint8_t>&, int&);
    int Snapshot(PictureEncoder encode, uint8_t* buf, uint32_t size, uint32_t* outSize);

    enum class Mode { None, Stream, File };
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool audio = false;
    };
    struct Picture {
        std::vector<uint8_t> i420;
        int width = 0;
        int height = 0;
        std::chrono::system_clock::time_point when;
        bool valid = false;
    };
    friend struct Worker;

    int StopLocked(std::unique_lock<std::mutex>& lk);
    void Run();
    void RunStream();
    void RunFile();
    // Waits for the next chunk; false when the worker is to end.
    bool NextChunk(Chunk& out);
    void DeliverPicture(const uint8_t* i420, size_t size, int w, int h, int64_t stampMs);
    void DeliverAudio(const int16_t* pcm, size_t samples, int64_t stampMs);
    // Paced wait of the file player; false when interrupted by stop or seek.
    bool WaitUntil(std::chrono::steady_clock::time_point due);

    const int id_;
    std::mutex mu_;
    std::condition_variable cv_;
    Mode mode_ = Mode::None;

    // Stream input.
    std::vector<uint8_t> header_;
    size_t capacity_ = 0;
    size_t queued_ = 0;
    std::deque<Chunk> chunks_;
    uint32_t openMode_ = GLIM4_STREAMREALTIME;
    bool alawInput_ = false;
    // What the stream's media header declares, when it has one.
    bool declared_ = false;
    mediahdr::MediaHeaderInfo declaredInfo_;

    // File input.
    std::string path_;
    int64_t fileDurationMs_ = 0;
    uint32_t fileFrames_ = 0;
    int64_t seekMs_ = -1; // pending seek
    bool fileEnded_ = false;

    // Play state.
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
    bool playing_ = false;
    bool paused_ = false;
    bool quit_ = false;
    int stepFrames_ = 0;
    int speed_ = 0; // 2^speed times normal, -4..4
    bool reanchor_ = true;
    std::atomic<int64_t> positionMs_{0};

    // Settings.
    uint32_t displayBuf_ = 15;
    uint32_t throwB_ = 0;
    uint32_t decodeType_ = 0;
    bool decodeSettingsChanged_ = true;
    int32_t checkDiscontinuous_ = 0;
    int32_t syncToAudio_ = 0;
    int32_t overlay_ = 0;
    uint32_t colorKey_ = 0;
    uint32_t displayDevice_ = 0;
    std::vector<uint8_t> secretKey_;
    uint16_t volume_ = 0xFFFF;
    bool soundShare_ = false;

    // Callbacks.
    GLIM4_DEC_CB decCb_ = nullptr;
    GLIM4_DISPLAY_CB displayCb_ = nullptr;
    GLIM4_FILE_END_CB fileEndCb_ = nullptr;
    void* fileEndUser_ = nullptr;
    GLIM4_DRAW_CB drawCb_ = nullptr;
    void* drawUser_ = nullptr;

    Picture last_;
    std::atomic<uint32_t> playedFrames_{0};
    std::atomic<uint32_t> audioFrames_{0};
    std::atomic<uint64_t> audioPlayed_{0};
};

// The port that holds the process's exclusive sound, or -1.
extern std::atomic<int> g_exclusiveSoundPort;

} // namespace glimmer
