// Voice talk (module 8): two-way speech with one device over a talk link of
// its own. With local audio the session captures the microphone, encodes,
// sends, and decodes and plays what the device sends; without it the
// application feeds coded frames and receives the device's audio through its
// callback. A session's slot index is the voice handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"
#include "voice/VoicePacket.h"
#include "wave/Wave.h"

inline constexpr int kVoiceTalkModuleId = 8;
inline constexpr int kMaxVoiceTalkSessions = 512;
inline constexpr uint32_t kVoiceTalkClientVersion = 0x04012E05;
inline constexpr uint32_t kVoiceThreadStack = 256 * 1024;
inline constexpr uint32_t kVoiceStagingBytes = 1024;
// Links are counted for the user under the module's id while a session runs:
// a logout closes the sessions of the modules whose count is not 0.
inline constexpr int kVoiceTalkLinkKind = 8;
inline constexpr int kVoiceCastLinkKind = 10;

// Filled by the caller, read once by the session's Init.
struct VOICE_TALK_START_PARAM {
    int32_t userId;
    int32_t localAudio;        // 1: the session captures and plays itself
    uint32_t talkCommand;      // 0: by device version
    int32_t voiceChannel;
    int32_t pcmFlag;           // the second callback gets PCM instead of coded frames
    VOICE_DATA_CALLBACK callback;
    void* user;
    int32_t socket;            // device-opened socket (attached talk)
    uint8_t attached;
    uint8_t streamType;        // announced by the device (attached talk)
    uint8_t holdSend;          // attached talk: nothing goes out before ReleasePushedSend
    uint8_t reserved[9];
};
// Holds pointers: 56 bytes on 64-bit, 44 with 4-byte pointers.
static_assert(sizeof(VOICE_TALK_START_PARAM) == (sizeof(void*) == 8 ? 56 : 44), "VOICE_TALK_START_PARAM layout");

// The record of SetVoiceDataCallBack, fields as in the start record.
struct VOICE_DATA_CALLBACK_PARAM {
    int32_t pcmFlag;
    VOICE_DATA_CALLBACK callback;
    void* user;
};

class CVoiceTalkSession : public CBaseSession<CVoiceTalkSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CVoiceTalkSession();
    ~CVoiceTalkSession() override;
    CVoiceTalkSession(const CVoiceTalkSession&) = delete;
    CVoiceTalkSession& operator=(const CVoiceTalkSession&) = delete;

    int Init(int index, const VOICE_TALK_START_PARAM* param);
    int Start();
    int Stop() override;
    int Fini() override;
    int GetUserID() override { return m_userId; }
    int SetVolume(int32_t volume);
    // Stages `length` bytes as items of one frame each (see the .cpp).
    int SendData(const char* data, uint32_t length);
    int SetDataCallBack(const VOICE_DATA_CALLBACK_PARAM* param);
    void ReleasePushedSend() { m_sendHeld.store(false); }

    uint32_t TalkCommand() const { return m_talkCommand; }
    uint8_t StreamType() const { return m_streamType; }
    int TimeoutLimit() const { return m_timeoutLimit; }

    // Receive path of the link (also driven directly by tests).
    static int RecvDataCallBack(void* user, char* data, uint32_t length, uint32_t error);
    void InputRecvData(const uint8_t* packet, uint32_t length);

private:
    int LinkToDevice();
    int OpenAudio();
    void CloseAudio();
    void CloseLink();
    void StopSender();
    void EncodeAndSend(const char* pcm, uint32_t length);
    int StageItem(const uint8_t* frame, uint32_t length);
    void PlayFrame(const uint8_t* frame);
    void Deliver(const char* data, uint32_t length, int direction, bool pcm);
    void LinkBroken();
    static int WaveInDataCallBack(char* data, uint32_t length, void* user);
    static uint32_t SendAudioThread(void* self);
    void SendLoop();

    int m_index = -1;
    int m_userId = -1;
    uint32_t m_talkCommand = 0;
    int32_t m_voiceChannel = 0;
    int32_t m_localAudio = 0;
    std::atomic<int32_t> m_pcmFlag{0};  // changed by SetDataCallBack while audio flows
    uint8_t m_streamType = 0;
    uint8_t m_attached = 0;
    int32_t m_socket = -1;
    std::atomic<VOICE_DATA_CALLBACK> m_callback1{nullptr};
    std::atomic<void*> m_user1{nullptr};
    std::atomic<VOICE_DATA_CALLBACK> m_callback2{nullptr};
    std::atomic<void*> m_user2{nullptr};
    std::atomic<int> m_linkId{-1};
    LUX_THREAD_T m_sender = nullptr;
    std::atomic<bool> m_senderRunning{false};

    uint8_t* m_staging = nullptr;
    uint32_t m_stagedLength = 0;
    TalkSendRing* m_ring = nullptr;
    TalkFrameAssembler* m_received = nullptr;

    WAVE_FORMAT m_format{};
    CWaveIn* m_waveIn = nullptr;
    CWaveOut* m_waveOut = nullptr;
    void* m_encoder16k = nullptr;
    void* m_decoder16k = nullptr;
    void* m_encoder8kMemory = nullptr;
    void* m_encoder8k = nullptr;
    void* m_decoder8kMemory = nullptr;
    void* m_decoder8k = nullptr;
    bool m_encoderFirst = false;
    bool m_decoderFirst = false;
    bool m_ownsAudioIn = false;

    std::atomic<int> m_timeoutCount{0};
    int m_timeoutLimit = 6;
    LUX_MUTEX_T m_ringLock{};
    LUX_SEM_T m_stopSem = nullptr;
    LUX_SEM_T m_dataSem = nullptr;
    bool m_syncCreated = false;
    std::atomic<uint32_t> m_alive{1};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sendHeld{false};
};

class CVoiceTalkInterface {
public:
    virtual ~CVoiceTalkInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartVoiceCom(VOICE_TALK_START_PARAM* param, int* handle) = 0;
    virtual int StopVoiceCom(int handle) = 0;
    virtual int SetVoiceComClientVolume(int handle, int32_t volume) = 0;
    virtual int VoiceComSendData(int handle, char* data, uint32_t length) = 0;
    virtual int SetVoiceDataCallBack(int handle, const VOICE_DATA_CALLBACK_PARAM* param) = 0;
};

class CVoiceTalkEngine final
    : public CVoiceTalkInterface,
      public CBaseModule<CVoiceTalkSession, kVoiceTalkModuleId, CVoiceTalkSession, kMaxVoiceTalkSessions> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartVoiceCom(VOICE_TALK_START_PARAM* param, int* handle) override;
    int StopVoiceCom(int handle) override;
    int SetVoiceComClientVolume(int handle, int32_t volume) override;
    int VoiceComSendData(int handle, char* data, uint32_t length) override;
    int SetVoiceDataCallBack(int handle, const VOICE_DATA_CALLBACK_PARAM* param) override;
    // Lets a talk started with holdSend send. 0, or -1.
    int ReleasePushedSend(int handle);

};

CVoiceTalkEngine* GetVoiceTalkEngine();
