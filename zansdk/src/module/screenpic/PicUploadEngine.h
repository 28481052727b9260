// Pictures to and from a device, each on a link of its own: an upload sends
// a picture file in chunks of at most 1024 bytes, one per acknowledgement
// (status 24); a preview link receives the device's pictures and notices
// and hands them to the caller's callback, reconnecting on its own when a
// link it opened breaks. A preview can also run on a connection the device
// opened to the listen server.
//
// Threads: the caller, the link's receive thread (callbacks), the upload's
// send thread, the preview's start thread and its reconnect thread. Stop
// order: stop flag (no new reconnect, no exception reports), link stopped
// (callback off), reconnect and send threads woken by the stop semaphore
// and joined, start thread joined, file closed, link removed; then freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"
#include "statuslink/ChunkTransfer.h"

inline constexpr int kPicSessionMax = 512;
inline constexpr uint32_t kPicCmdUpload = 0x11131A;
inline constexpr uint32_t kPicCmdPreviewOld = 0x1119B0;
inline constexpr uint32_t kPicCmdPreview = 0x1119D0;
// Devices from this version on take the whole preview record.
inline constexpr uint32_t kPicPreviewNewVersion = 0x040028C1;
inline constexpr uint32_t kPicUploadParamSize = 80;
inline constexpr uint32_t kPicPreviewParamSize = 56;

using PIC_DATA_CALLBACK = void (*)(int session, uint32_t type, char* data, uint32_t length, void* user);

class CPicUploadSession : public CBaseSession<CPicUploadSession>, public CChunkTransferSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CPicUploadSession() = default;
    ~CPicUploadSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int InitUpload(int index);
    int InitPreview(int index);
    int StartUpload(int userId, const char* path, const uint8_t* param);
    int StartPreview(int userId, const uint8_t* param, PIC_DATA_CALLBACK callback, void* user);
    int StartPreviewOnLink(int userId, int socket);
    void SetDataCallBack(PIC_DATA_CALLBACK callback, void* user);
    int State() const { return m_state.load(); }
    int Progress() const { return m_progress.load(); }

private:
    int Init(int index, uint32_t command);
    int UploadLinkToDVR();
    int PreviewLinkToDVR();
    int StartPicThread();
    int AfterPreviewLink();
    void EndUpload(int state);
    void SenderFailed() override { EndUpload(-1); }
    void Report(uint32_t type);
    int RelinkToDVR();
    void ReconnectThread();
    static uint32_t StartEntry(void* self);
    static uint32_t ReconnectEntry(void* self);
    static int OnUpload(void* self, char* data, uint32_t length, uint32_t error);
    static int OnPreview(void* self, char* data, uint32_t length, uint32_t error);
    int PreviewData(const uint8_t* data, uint32_t length, uint32_t error);
    void Deliver(uint32_t type, const uint8_t* data, uint32_t length);

    uint32_t m_command = 0;
    std::atomic<int> m_state{2};
    std::atomic<int> m_progress{0};
    uint8_t m_uploadParam[kPicUploadParamSize] = {};
    LUX_THREAD_T m_reconnectThread = nullptr;
    std::mutex m_reconnectLock;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_reconnecting{0};
    std::atomic<int> m_givenUp{0};
    std::mutex m_callbackLock;
    PIC_DATA_CALLBACK m_callback = nullptr;
    void* m_callbackUser = nullptr;
    uint8_t m_previewParam[kPicPreviewParamSize] = {};
    uint8_t m_attached = 0;
    int m_socket = -1;
    LUX_THREAD_T m_startThread = nullptr;
    std::atomic<int> m_linkEnded{0};
};

class CPicUploadInterface {
public:
    virtual ~CPicUploadInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartPicUpload(int userId, const char* path, const void* param, int* session) = 0;
    virtual int StopPicUpload(int session) = 0;
    virtual int GetPicUploadProgress(int session, int* percent) = 0;
    virtual int GetPicUploadState(int session, int* state) = 0;
    virtual int StartPicPreview(int userId, const void* param, PIC_DATA_CALLBACK callback, void* user,
                                int* session) = 0;
    virtual int StopPicPreview(int session) = 0;
    virtual int SetPicDataCallBack(int session, PIC_DATA_CALLBACK callback, void* user) = 0;
    virtual int StartPicPreviewOnLink(int userId, int* session, int socket) = 0;
};

class CPicUploadEngine
    : public CPicUploadInterface,
      public CBaseModule<CPicUploadSession, MODULE_PIC_UPLOAD, CPicUploadSession, kPicSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartPicUpload(int userId, const char* path, const void* param, int* session) override;
    int StopPicUpload(int session) override;
    int GetPicUploadProgress(int session, int* percent) override;
    int GetPicUploadState(int session, int* state) override;
    int StartPicPreview(int userId, const void* param, PIC_DATA_CALLBACK callback, void* user,
                        int* session) override;
    int StopPicPreview(int session) override;
    int SetPicDataCallBack(int session, PIC_DATA_CALLBACK callback, void* user) override;
    int StartPicPreviewOnLink(int userId, int* session, int socket) override;
};

CPicUploadEngine* GetPicUploadEngine();
