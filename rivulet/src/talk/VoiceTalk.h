// Two-way audio with a device over HTTP(S): an open PUT and a close PUT
// around the talk, a long PUT whose body is the encoded microphone audio,
// and a long GET whose body is the device's encoded audio, decoded and
// played. Capture and playback use the device library's wave layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AudioCodecs.h"
#include "HttpClient.h"

struct CWaveIn;
struct CWaveOut;

namespace rivulet {

class CVoiceTrans {
public:
    // kind 0 data, 1 the receive channel failed or stayed silent.
    using DataCallback = void (*)(int kind, const char* data, uint32_t length, void* user);

    // Empty 200 ms waits in a row before the receive side gives up (76
    // waits, about 15.2 s); tests shorten it.
    static std::atomic<int>& IdleWaitLimit();

    ~CVoiceTrans();
    int Start(const char* dataUrl, const char* authorization, DataCallback callback, void* user);
    void Stop();
    void StopRecv();
    void StopSend();
    // 0 when the whole piece went out. A piece is never left half sent: a
    // send that stalls before its first byte drops the piece; one that
    // stalls midway is finished within a bound, else the send side closes.
    int SendData(const void* data, uint32_t length);

private:
    void DoRecvData();

    CHttpclient m_receive;
    CHttpclient m_send;
    std::thread m_thread;
    DataCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<bool> m_stop{false};
    bool m_sendOpen = false;
    bool m_receiveOpen = false;
};

class CVoiceTalk {
public:
    explicit CVoiceTalk(int index) : m_index(index) {}
    ~CVoiceTalk();
    CVoiceTalk(const CVoiceTalk&) = delete;
    CVoiceTalk& operator=(const CVoiceTalk&) = delete;

    int Start(const char* openUrl, const char* closeUrl, const char* dataUrl, const char* authorization,
              int audioType);
    int Stop();

    // Received bytes: decoded and played frame by frame.
    int PlayData(const char* data, uint32_t length, uint32_t frameBytes);

private:
    static void OnRecvData(int kind, const char* data, uint32_t length, void* self);
    static int OnCapture(char* data, uint32_t length, void* self);
    int InitAudio();
    void FreeAudio();
    static int Request(const char* url, const char* authorization);

    int m_index;
    CWaveIn* m_capture = nullptr;
    CWaveOut* m_playback = nullptr;
    std::atomic<uint32_t> m_frameBytes{0};
    std::unique_ptr<AudioEncoder> m_encoder;
    std::unique_ptr<AudioDecoder> m_decoder;
    int m_audioType = 0;
    uint32_t m_captureBytes = 0;
    uint32_t m_blockBytes = 0;
    uint8_t m_encoded[3200] = {};
    int16_t m_decoded[3200] = {};
    uint32_t m_pendingCount = 0;
    uint8_t m_pending[800] = {};
    CVoiceTrans m_trans;
    std::string m_closeUrl;
    std::string m_authorization;
    bool m_hasAuthorization = false;
    std::mutex m_lock;
    bool m_stopping = false;
    // The receive thread runs before the audio is set up and after a failed
    // set-up tears it down: the decoder and the playback are handed over
    // under this lock, and data that finds no playback is dropped.
    std::mutex m_playLock;
    // Start and Stop one at a time: a stop racing another on the same index
    // (or a start still running) waits, then finds what is left to end.
    std::mutex m_runLock;
    bool m_started = false;
};

}  // namespace rivulet
