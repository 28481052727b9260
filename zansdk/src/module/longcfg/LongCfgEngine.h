// Long configuration: device operations answered by a stream of messages on
// a link of their own. Status commands report result codes until they end,
// progress commands report percentages, and list commands deliver records,
// either through callbacks or into a 1 MiB record ring the caller reads.
//
// Answer message on the link: [BE u32 total length][BE u32 status or kind]
// [BE u32 count or progress][count x device record]. The client
// acknowledges a stored list batch and the end of the session with an
// 8-byte control message [BE u32 8][BE u32 0x2000 | 0x2001].
//
// Stop order of a session: the stop flag is raised (a receive thread
// waiting for ring room wakes and gives up), the end message goes out, the
// link is closed (which joins its receive thread, so no callback runs
// afterwards), then the buffers are freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kLongCfgSessionMax = 512;
inline constexpr uint32_t kLongCfgRingSize = 1048576;

inline constexpr uint32_t kLongCfgCmdProgressA = 0x111256;
inline constexpr uint32_t kLongCfgCmdProgressB = 0x111257;
inline constexpr uint32_t kLongCfgCmdList16387 = 0x11127D;
inline constexpr uint32_t kLongCfgCmdList16388 = 0x11127E;
inline constexpr uint32_t kLongCfgCmdStatusList = 0x1118A5;
inline constexpr uint32_t kLongCfgCmdStreamInfo = 0x11601E;
inline constexpr uint32_t kLongCfgCmdRaidPullDisk = 0x116015;
inline constexpr uint32_t kLongCfgCmdRaidScan = 0x116016;
inline constexpr uint32_t kLongCfgCmdAccessCamera = 0x116202;

inline constexpr uint32_t kLongCfgAckBatch = 0x2000;
inline constexpr uint32_t kLongCfgAckEnd = 0x2001;
inline constexpr uint32_t kLongCfgMaxBatch = 128;
inline constexpr uint32_t kLongCfgFailed = 1002;

// Results of GetNextLongCfg.
inline constexpr uint32_t kLongCfgNextRecord = 1000;
inline constexpr uint32_t kLongCfgNextPending = 1001;
inline constexpr uint32_t kLongCfgNextFinished = 1002;

using LONG_CFG_DATA_CALLBACK = void (*)(uint32_t type, uintptr_t value, uint32_t length, void* user);
using LONG_CFG_STATE_CALLBACK = void (*)(int session, uint32_t result, void* user);
using LONG_CFG_SESSION_CALLBACK = void (*)(int session, uint32_t type, void* buffer, uint32_t length, void* user);

// Periods the tests shorten; 0 restores the default. The retry period of a
// receive thread waiting for ring room (100 ms), and the receive time-out of
// the links (5000 ms LAN, 15000 ms WAN; the count of tolerated time-outs is
// still worked out from the nominal value).
void SetLongCfgRingRetryPeriod(uint32_t ms);
void SetLongCfgRecvTimeout(uint32_t ms);

class CLongCfgSession : public CBaseSession<CLongCfgSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CLongCfgSession() = default;
    ~CLongCfgSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Init(int index);
    int LongCfgStart(int userId, uint32_t command, const void* body, uint32_t length,
                     LONG_CFG_DATA_CALLBACK callback, void* user);
    int LongCfgStartWithState(int userId, uint32_t command, const void* body, uint32_t length,
                              LONG_CFG_STATE_CALLBACK callback, void* user);
    void SetSessionCallBack(LONG_CFG_SESSION_CALLBACK callback) { m_sessionCallback = callback; }
    int AttachLink(int userId, int socket);
    bool HasLink() const { return m_linkId.load() != -1; }
    int GetNext(void* buffer, uint32_t length, uint32_t* status);
    uint32_t GetState() const { return m_state.load(); }

    // One message as the link delivers it; null with length 0 reports the
    // end of the link. Non-zero keeps the link receiving.
    int ProcessLongCfgData(const uint8_t* data, uint32_t length);

private:
    static int RecvCallBack(void* self, char* data, uint32_t length, uint32_t error);
    int Recv(const uint8_t* data, uint32_t length, uint32_t error);
    int SendPushRequest();
    int SetRecordSizes();
    int LinkToDVR();
    int AfterLink();
    void LinkClose();
    void SendStatus(uint32_t code);
    void Report(uint32_t value);

    int ProcessStatusCommand(const uint8_t* data, uint32_t length);
    int ProcessCallBackData(const uint8_t* data, uint32_t length);
    int ProcessStatusList(const uint8_t* data, uint32_t length);
    int ProcessStreamInfoList(const uint8_t* data, uint32_t length);
    int ProcessConfigList(const uint8_t* data, uint32_t length);
    int ConvertListRecord();
    bool WriteRing(const uint8_t* data, uint32_t length);
    bool ReadRing(uint8_t* out, uint32_t length);

    // The record ring; positions guarded by m_ringLock.
    std::vector<uint8_t> m_ring;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    std::mutex m_ringLock;
    int m_index = -1;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    int m_userId = -1;
    int32_t m_timeoutLimit = 1;
    int32_t m_timeoutCount = 0;
    void* m_user = nullptr;
    const void* m_body = nullptr;
    uint32_t m_bodyLength = 0;
    uint32_t m_command = 0;
    std::atomic<uint32_t> m_state{0};
    LONG_CFG_DATA_CALLBACK m_dataCallback = nullptr;
    LONG_CFG_STATE_CALLBACK m_stateCallback = nullptr;
    LONG_CFG_SESSION_CALLBACK m_sessionCallback = nullptr;
    std::atomic<bool> m_listFinished{false};
    std::vector<uint8_t> m_deviceRecord;
    std::vector<uint8_t> m_sdkRecord;
    int m_socket = -1;
    uint8_t m_attached = 0;
    bool m_linkCounted = false;
    // Wakes a receive thread that waits for ring room when the session stops.
    std::atomic<bool> m_stop{false};
    std::mutex m_stopLock;
    std::condition_variable m_stopCv;
};

class CLongCfgInterface {
public:
    virtual ~CLongCfgInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartLongCfg(int userId, uint32_t command, void* body, uint32_t length,
                             LONG_CFG_DATA_CALLBACK callback, void* user, int* session) = 0;
    virtual int GetNextLongCfg(int session, void* buffer, uint32_t length, uint32_t* status) = 0;
    virtual int CloseLongCfg(int session) = 0;
    virtual int GetLongCfgState(int session, uint32_t* state) = 0;
    virtual int StartLongCfgWithState(int userId, uint32_t command, void* body, uint32_t length,
                                      LONG_CFG_STATE_CALLBACK callback, void* user, int* session) = 0;
    virtual int AttachLongCfgLink(int userId, int session, int socket) = 0;
    virtual int StartLongCfgWithSession(int userId, uint32_t command, void* body, uint32_t length,
                                        LONG_CFG_SESSION_CALLBACK callback, void* user, int* session) = 0;
};

class CLongCfgEngine : public CLongCfgInterface,
                       public CBaseModule<CLongCfgSession, MODULE_LONG_CFG, CLongCfgSession, kLongCfgSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartLongCfg(int userId, uint32_t command, void* body, uint32_t length, LONG_CFG_DATA_CALLBACK callback,
                     void* user, int* session) override;
    int GetNextLongCfg(int session, void* buffer, uint32_t length, uint32_t* status) override;
    int CloseLongCfg(int session) override;
    int GetLongCfgState(int session, uint32_t* state) override;
    int StartLongCfgWithState(int userId, uint32_t command, void* body, uint32_t length,
                              LONG_CFG_STATE_CALLBACK callback, void* user, int* session) override;
    int AttachLongCfgLink(int userId, int session, int socket) override;
    int StartLongCfgWithSession(int userId, uint32_t command, void* body, uint32_t length,
                                LONG_CFG_SESSION_CALLBACK callback, void* user, int* session) override;
};

CLongCfgEngine* GetLongCfgEngine();

// The two list-record converters (device to caller form, direction 1; the
// other direction is not used and refused with 17). The device record's
// length field must be 280 / 164, else error 6. 0, or -1 with the error set.
namespace longcfg {
inline constexpr uint32_t kCfg16387WireSize = 280;
inline constexpr uint32_t kCfg16387ZxrSize = 728;
inline constexpr uint32_t kCfg16388WireSize = 164;
inline constexpr uint32_t kCfg16388ZxrSize = 612;
int ConvertCfg16387(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg16388(const uint8_t* wire, uint8_t* zxr, uint32_t direction);
} // namespace longcfg
