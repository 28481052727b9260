// Inquest file upload: one local file sent to a device on a link of its own.
// The request announces the file (name and size, for some commands with a
// parameter block); a send thread streams it in length-prefixed chunks while
// the link's receive side turns the device's statuses into the upload state.
//
// Threads: the caller (start, stop, reads), the send thread and the link's
// receive thread. They meet through the stop and ready semaphores and
// atomic state and progress; the link id changes only under m_linkLock.
// Stop order: callbacks off, stop semaphore posted and the
// send thread joined (it closes the file and the link), then freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kInquestSessionMax = 512;
inline constexpr uint32_t kInquestCmdPlain = 0x30D09;
inline constexpr uint32_t kInquestCmdValue = 0x30D20;
inline constexpr uint32_t kInquestCmdParam = 0x113014;
inline constexpr uint32_t kInquestParamSize = 44;
inline constexpr uint32_t kInquestPathMax = 128;
inline constexpr uint32_t kInquestNameMax = 32;
inline constexpr uint32_t kInquestChunkLan = 36864;   // buffer, length word included
inline constexpr uint32_t kInquestChunkWan = 1452;
inline constexpr uint32_t kInquestPauseLan = 1000;
inline constexpr uint32_t kInquestPauseWan = 35;

// Test hook: the longest wait between two chunks when the device sends no
// status 24 (ms; 0 restores 1000 on a LAN, 35 on a WAN).
void SetInquestUploadPause(uint32_t ms);

class CInquestUploadSession : public CBaseSession<CInquestUploadSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CInquestUploadSession() = default;
    ~CInquestUploadSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Init(int index);
    int Start(int userId, const char* path, uint8_t value, uint32_t command, const void* param, int paramSize);
    int State() const { return m_state.load(); }
    int Progress() const { return m_progress.load(); }

private:
    int OpenUploadLink(uint8_t value, uint32_t command, const void* param, int paramSize);
    void CloseUploadLink();
    void SendThread();
    static uint32_t SendEntry(void* self);
    static int OnData(void* self, char* data, uint32_t length, uint32_t error);
    int Received(const uint8_t* data, uint32_t length, uint32_t error);
    void End(int state);

    int m_index = -1;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    int m_userId = -1;
    char m_name[260] = {};
    LUX_FILE_T m_file = LUX_INVALID_FILE;
    uint64_t m_size = 0;
    LUX_THREAD_T m_sendThread = nullptr;
    std::atomic<int> m_state{-1};
    std::atomic<int> m_progress{0};
    LUX_SEM_T m_stopSem{};
    LUX_SEM_T m_readySem{};
    bool m_semCreated = false;
    std::atomic<uint32_t> m_timeouts{0};
    uint32_t m_limit = 6;
    uint32_t m_chunkBuffer = kInquestChunkLan;
    uint32_t m_pause = kInquestPauseLan;
    std::atomic<int> m_ended{0};
    std::atomic<int> m_stopping{0};
    bool m_counted = false;
};

class CInquestUplaodInterface {
public:
    virtual ~CInquestUplaodInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartInquestUpload(int userId, const char* path, int* handle, uint8_t value, uint32_t command,
                                   const void* param, int paramSize) = 0;
    virtual int StopInquestUpload(int handle) = 0;
    virtual int GetUploadState(int handle, int* state) = 0;
    virtual int GetUploadProgress(int handle, int* percent) = 0;
};

class CInquestUploadEngine
    : public CInquestUplaodInterface,
      public CBaseModule<CInquestUploadSession, MODULE_INQUEST_UPLOAD, CInquestUploadSession, kInquestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartInquestUpload(int userId, const char* path, int* handle, uint8_t value, uint32_t command,
                           const void* param, int paramSize) override;
    int StopInquestUpload(int handle) override;
    int GetUploadState(int handle, int* state) override;
    int GetUploadProgress(int handle, int* percent) override;
};

CInquestUploadEngine* GetInquestUploadEngine();
