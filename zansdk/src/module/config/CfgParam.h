// The per-call record of the configuration entry points, the device they
// talk to, and the two chains (lookups, then converters) that give an SDK
// command its meaning for the logged-in device.
#pragma once

#include <cstdint>

namespace zcfg {

// What the entry points need of a login and of the device exchange. The
// library binds it to the user control and the command link; unit tests
// give a scripted fake.
class CfgDevice {
public:
    virtual ~CfgDevice() = default;
    // 0 for a logged-in user; else -1 with the thread's last error set.
    virtual int CheckUser(int user) = 0;
    virtual uint32_t DeviceVersion(int user) = 0;
    virtual uint8_t Flag0(int user) = 0;
    virtual uint8_t Flag1(int user) = 0;
    virtual uint8_t Flag2(int user) = 0;
    virtual int16_t DeviceType(int user) = 0;
    // The login's analog and IP channel counts (0 when unknown).
    virtual uint8_t Channels(int /*user*/) { return 0; }
    virtual uint8_t IpChannels(int /*user*/) { return 0; }
    // One request and its answer body (null `recv`: no body wanted). 0, or
    // -1 with the thread's last error set; *received holds the answer
    // length, on failure too.
    virtual int Send(int user, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
                     uint32_t* received) = 0;
};

struct ProBuf {
    uint8_t* pBuf;
    uint32_t dwBufSize;
};

inline constexpr uint32_t kDirectionGet = 1;
inline constexpr uint32_t kDirectionSet = 0;

// Built zero-filled on the stack of each entry point.
struct CFG_PARAM {
    int32_t dwUserIndex;
    uint32_t dwDevVersion;
    uint32_t dwSdkCommand;
    uint32_t dwConvertCode;
    uint32_t dwCommToDVR;
    uint32_t dwDirection;
    const uint8_t* pCondBuf;
    uint32_t dwCondBufSize;
    uint8_t* pTempBuf;
    uint32_t dwTempBufSize;
    uint8_t* pSdkBuf;
    uint32_t dwoutBufSize;
    ProBuf struSendProBuf;
    ProBuf struRecvProBuf;
    uint8_t* pUserOutBuf;
    uint32_t dwUserOutBufSize;
    int32_t* pStatusList;
    uint32_t dwStatusListSize;
    uint32_t dwDVRReturn;
    uint32_t bSendChannel;
    int32_t dwChannel;
    uint32_t dwUserFlag0;
    uint32_t dwIDCount;
    uint32_t dwUserFlag1;
    uint32_t dwUserFlag2;
    int16_t wDevType;
    // The device of this call; fallbacks call the entry points again on it.
    CfgDevice* pDevice;
};

// Lookup results.
inline constexpr int kLookupNotMine = -2;
inline constexpr int kLookupFailed = -1;
inline constexpr int kLookupFound = 0;
inline constexpr int kLookupServed = 1;

// Sets the thread's last error and returns -1 (kLookupFailed).
int Fail(uint32_t error);
// A call this command cannot serve: error 17.
inline int Refuse() { return Fail(17); }
// The thread's last error.
uint32_t CfgLastError();

// Asks every lookup in chain order; the first answer other than -2.
int FindCfgCommand(CFG_PARAM* param);
// Asks every dispatcher in chain order; true as soon as one converts.
bool ConvertCfgParam(CFG_PARAM* param);

// The entry points behind the four configuration exports, on any device.
// Fallbacks call them again on the calling thread (nested calls). Each
// returns 1 or 0 like its export, with the thread's last error set, and
// lets no exception escape (std::bad_alloc: 41, anything else: 76).
int CfgGetDVRConfig(CfgDevice& device, int user, uint32_t command, int channel, void* out, uint32_t outSize,
                    uint32_t* returned);
int CfgSetDVRConfig(CfgDevice& device, int user, uint32_t command, int channel, void* in, uint32_t inSize);
int CfgGetDeviceConfig(CfgDevice& device, int user, uint32_t command, uint32_t count, const void* cond,
                       uint32_t condSize, void* statusList, void* out, uint32_t outSize);
int CfgSetDeviceConfig(CfgDevice& device, int user, uint32_t command, uint32_t count, const void* cond,
                       uint32_t condSize, void* statusList, void* in, uint32_t inSize);
int CfgGetRtspConfig(CfgDevice& device, int user, void* out, uint32_t outSize);
int CfgSetRtspConfig(CfgDevice& device, int user, const void* in, uint32_t inSize);

// Calls nested deeper than this fail with error 17, so a wrong gate cannot
// recurse without end.
inline constexpr int kMaxCfgNesting = 4;

// Runs `body` and turns an escaping exception into the thread's last error
// (41 for an allocation failure, 76 for anything else) and 0.
template <class F>
int CfgGuard(F&& body);

} // namespace zcfg

#include "CfgGuard.inl"
