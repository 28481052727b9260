// Audio files between the client and a device, each transfer on a link of
// its own: an upload (a WAV file or a caller's buffer, announced with its
// format and length, then sent in acknowledged chunks) or a download (the
// device announces the length, then sends the data in status-20 messages,
// written to a file or handed to a callback).
//
// Threads: the caller, the upload's send thread and the link's receive
// thread, which meet through the stop and permit semaphores and atomic
// state. Stop order: callbacks off, stop posted and the
// sender joined (it closes the link), file closed, link removed, freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"
#include "statuslink/ChunkTransfer.h"

inline constexpr int kAudioSessionMax = 512;
inline constexpr uint32_t kAudioCmdUpload = 0x111249;
inline constexpr uint32_t kAudioCmdDownload = 0x11124A;

using AUDIO_DATA_CALLBACK = void (*)(int userId, uint32_t zero, char* data, uint32_t length, void* user);

struct AUDIO_TRANSFER_PARAM {
    uint32_t reserved;
    uint8_t mode;        // 1 file; 2 memory buffer (upload) or callback (download)
    uint8_t uploadFlag;  // 1 for an upload
    uint8_t audioIndex;
    uint8_t audioType;
    char filePath[260];
    void* pointer;       // memory buffer or AUDIO_DATA_CALLBACK
    uint32_t value;      // buffer length or the callback's user value
};
// 276 bytes with 4-byte pointers.
static_assert(sizeof(AUDIO_TRANSFER_PARAM) == 288, "AUDIO_TRANSFER_PARAM on 64-bit");

class CAudioUploadDownloadSession : public CBaseSession<CAudioUploadDownloadSession>, public CChunkTransferSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CAudioUploadDownloadSession() = default;
    ~CAudioUploadDownloadSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Init(int index);
    int StartUpload(int userId, uint32_t audioIndex, uint32_t audioType, const char* path);
    int StartUploadEx(int userId, const AUDIO_TRANSFER_PARAM* param);
    int StartDownload(int userId, uint32_t audioIndex, const char* path);
    int StartDownloadEx(int userId, const AUDIO_TRANSFER_PARAM* param);
    uint32_t Progress() const;
    int State() const { return m_state.load(); }

private:
    int OpenFileForUpload(const char* path);
    int StartUploadThread();
    int UploadLinkToDVR();
    int StartDownloadLink();
    int DownloadLinkToDVR();
    void End(int state);
    bool ReadChunk(uint8_t* out, uint32_t n) override;
    void SenderFailed() override { End(3); }
    static int OnUpload(void* self, char* data, uint32_t length, uint32_t error);
    static int OnDownload(void* self, char* data, uint32_t length, uint32_t error);
    int Failure(uint32_t error, const char* what);

    uint32_t m_command = 0;
    std::atomic<int> m_state{-1};
    uint32_t m_audioIndex = 0;
    uint32_t m_audioType = 0;
    uint32_t m_dataCount = 0;
    uint8_t m_mode = 1;
    const uint8_t* m_memory = nullptr;
    const uint8_t* m_memoryPos = nullptr;
    AUDIO_DATA_CALLBACK m_callback = nullptr;
    void* m_callbackUser = nullptr;
    std::atomic<int> m_ended{0};
    std::atomic<int> m_stopping{0};
};

class CAudioUpDownInterface {
public:
    virtual ~CAudioUpDownInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartUploadAudio(int userId, uint32_t audioIndex, uint32_t audioType, const char* path,
                                 int* session) = 0;
    virtual int StartUploadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session) = 0;
    virtual int StartDownloadAudio(int userId, uint32_t audioIndex, const char* path, int* session) = 0;
    virtual int StartDownloadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session) = 0;
    virtual int StopAudioTransfer(int session) = 0;
    virtual int GetAudioTransferProgress(int session, uint32_t* percent) = 0;
    virtual int GetAudioTransferState(int session, int* state) = 0;
};

class CAudioUploadDownloadEngine
    : public CAudioUpDownInterface,
      public CBaseModule<CAudioUploadDownloadSession, MODULE_AUDIO_UPDOWN, CAudioUploadDownloadSession,
                         kAudioSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartUploadAudio(int userId, uint32_t audioIndex, uint32_t audioType, const char* path,
                         int* session) override;
    int StartUploadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session) override;
    int StartDownloadAudio(int userId, uint32_t audioIndex, const char* path, int* session) override;
    int StartDownloadAudioEx(int userId, const AUDIO_TRANSFER_PARAM* param, int* session) override;
    int StopAudioTransfer(int session) override;
    int GetAudioTransferProgress(int session, uint32_t* percent) override;
    int GetAudioTransferState(int session, int* state) override;
};

CAudioUploadDownloadEngine* GetAudioUploadDownloadEngine();
