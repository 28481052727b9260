// Voice broadcast (module 10): one capture of the microphone sent to many
// devices at once. Each 40 ms capture is coded once in every coding a device
// may ask for, and every session sends the frame of its own device's coding
// on its own link; what devices send back is not played.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"
#include "voice/VoicePacket.h"
#include "wave/Wave.h"

inline constexpr int kVoiceCastModuleId = 10;
inline constexpr int kMaxVoiceCastSessions = 100;
inline constexpr uint32_t kVoiceCastStaging = 360;
inline constexpr uint32_t kVoiceCastCapture = 1280;

// The application's copy of every captured buffer: (pcm, length, user).
using AUDIO_CAPTURE_CALLBACK = void (*)(char* pcm, uint32_t length, void* user);

class CVoiceCastSession : public CBaseSession<CVoiceCastSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CVoiceCastSession();
    ~CVoiceCastSession() override;
    CVoiceCastSession(const CVoiceCastSession&) = delete;
    CVoiceCastSession& operator=(const CVoiceCastSession&) = delete;

    int Init(int index, int userId, uint32_t talkCommand, int32_t voiceChannel);
    int Start();
    int Stop() override;
    int Fini() override;
    int GetUserID() override { return m_userId; }
    // Stages one packet (head and frame) for the sender; the next one
    // replaces a packet not sent yet. -1 when it does not fit.
    int SendData(const uint8_t* frame, uint32_t length);
    int GetSendState() const { return m_sendState.load(); }
    uint8_t StreamType() const { return m_streamType; }

    static int RecvDataCallBack(void* user, char* data, uint32_t length, uint32_t error);

private:
    int LinkToDevice();
    void CloseLink();
    static uint32_t AudioCastThread(void* self);
    void SendLoop();

    int m_index = -1;
    int m_userId = -1;
    int32_t m_voiceChannel = 0;
    uint32_t m_talkCommand = 0;
    uint8_t m_streamType = 0;
    std::atomic<int> m_linkId{-1};
    LUX_THREAD_T m_sender = nullptr;
    uint8_t* m_staging = nullptr;
    uint32_t m_stagedLength = 0;
    LUX_MUTEX_T m_lock{};
    LUX_SEM_T m_stopSem = nullptr;
    LUX_SEM_T m_dataSem = nullptr;
    bool m_syncCreated = false;
    std::atomic<int> m_sendState{-1};
    std::atomic<int> m_timeoutCount{0};
    int m_timeoutLimit = 6;
    std::atomic<uint32_t> m_alive{1};
    std::atomic<bool> m_stopping{false};
};

class CVoiceCastInterface {
public:
    virtual ~CVoiceCastInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartCapture(AUDIO_CAPTURE_CALLBACK callback, void* user) = 0;
    virtual int StopCapture() = 0;
    virtual int AddDevice(int userId, uint32_t talkCommand, int32_t voiceChannel, int* index) = 0;
    virtual int RemoveUserDevices(int userId) = 0;
    virtual int RemoveDevice(int index) = 0;
};

class CVoiceCastEngine final
    : public CVoiceCastInterface,
      public CBaseModule<CVoiceCastSession, kVoiceCastModuleId, CVoiceCastSession, kMaxVoiceCastSessions> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartCapture(AUDIO_CAPTURE_CALLBACK callback, void* user) override;
    int StopCapture() override;
    int AddDevice(int userId, uint32_t talkCommand, int32_t voiceChannel, int* index) override;
    int RemoveUserDevices(int userId) override;
    int RemoveDevice(int index) override;

    // One captured buffer (1280 bytes, 16 kHz): coded and handed to every
    // session. Called on the capture thread.
    void CastAudio(const char* pcm, uint32_t length);

private:
    int OpenCapture();
    void CloseCapture();
    int DestroySession(int index);
    static int CastWaveInCallBack(char* pcm, uint32_t length, void* user);

    std::atomic<bool> m_active[kMaxVoiceCastSessions]{};
    CWaveIn* m_waveIn = nullptr;
    void* m_encoder16k = nullptr;
    void* m_encoder8kMemory = nullptr;
    void* m_encoder8k = nullptr;
    bool m_encoderFirst = true;
    std::atomic<AUDIO_CAPTURE_CALLBACK> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};
    bool m_captureOpen = false;
    LUX_MUTEX_T m_captureLock{};
    bool m_lockCreated = false;
    uint8_t m_buffer[kVoiceCastCapture] = {};
};

CVoiceCastEngine* GetVoiceCastEngine();

// 8 kHz from 16 kHz by keeping every second sample (no filter).
void DownSample16kTo8k(const int16_t* in, int inSamples, int16_t* out);
