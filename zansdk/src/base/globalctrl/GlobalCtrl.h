// The one process-wide object of the SDK that every other part consults:
// counted initialisation and release, the per-thread last error and its
// messages, the settings the setting exports change, the local address
// tables with the selected bind address, and the loading of the helper
// libraries that sit beside libZANSDK.so.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lux.h"

// Library indexes of LoadDependentLibrary.
enum DependentLibrary : uint32_t {
    DEP_LIB_PLAYER = 0,         // software player
    DEP_LIB_DECODE_CARD = 1,    // hardware decode card
    DEP_LIB_FORMAT_CONVERT = 2, // stream-format conversion
    DEP_LIB_RTSP = 3,           // RTSP client
    DEP_LIB_QOS = 4,            // QoS control
    DEP_LIB_COUNT = 5,
};

// Setting defaults and limits.
inline constexpr uint32_t kDefaultReconnectEnable = 1;
inline constexpr uint32_t kDefaultReconnectInterval = 5000;
inline constexpr uint32_t kDefaultConnectTime = 3000;
inline constexpr uint32_t kMinConnectTime = 300;
inline constexpr uint32_t kMaxConnectTime = 75000;
inline constexpr uint32_t kDefaultConnectSecond = 3;
inline constexpr uint32_t kDefaultRecvTimeOut = 5000;
inline constexpr uint32_t kMinRecvTimeOut = 1000;
inline constexpr uint32_t kSdkVersionWord = 0x04020102;

inline constexpr uint32_t kMaxLocalAddresses = 16;
inline constexpr uint32_t kLocalCfgBlockSize = 512;
inline constexpr uint32_t kLocalOptionsSize = 20;
inline constexpr uint32_t kLibNameSize = 260;
inline constexpr uint32_t kMaxLibNameLen = 256;
// Two refreshes of the local address tables at least this far apart.
inline constexpr int64_t kLocalIpRefreshUs = 4000000;

struct LocalIPv4Entry {
    uint8_t mac[6];
    uint8_t zero;
    uint8_t valid;
    uint32_t address;  // host order
    char text[16];
};
static_assert(sizeof(LocalIPv4Entry) == 28, "LocalIPv4Entry layout");

struct LocalIPv6Entry {
    uint8_t mac[6];
    uint8_t zero;
    uint8_t valid;
    uint8_t address[16];
};
static_assert(sizeof(LocalIPv6Entry) == 24, "LocalIPv6Entry layout");

// The interface every part of the SDK sees. Operations return 0 for success
// and -1 for failure unless said otherwise.
class GlobalCtrl {
public:
    virtual ~GlobalCtrl() = default;

    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int SetLastError(uint32_t code) = 0;
    virtual int GetLastError(uint32_t* code) = 0;
    // The message text of the calling thread's last error; the code goes to
    // `code` when it is not null. Never null.
    virtual const char* GetLastErrorMsg(uint32_t* code) = 0;
    virtual int GetLocalIP() = 0;
    virtual int Reserved7() = 0;
    virtual int GetBindIPv4(uint32_t* address) = 0;
    virtual int GetBindIPString(char text[16]) = 0;
    virtual int GetBindMac(uint8_t mac[6]) = 0;
    virtual int GetBindIPv6(uint8_t address[16]) = 0;
    virtual int IsBindEnabled() = 0;
    virtual int GetIPv4List(char list[16][16], uint32_t* count, uint32_t* bind) = 0;
    virtual int SetBindIPv4(uint32_t index, uint32_t bind) = 0;
    virtual int GetIPv6List(uint8_t list[16][16], uint32_t* count, uint32_t* bind) = 0;
    virtual int SetBindIPv6(uint32_t index, uint32_t bind) = 0;
    virtual int SetReconnect(uint32_t enable, uint32_t interval) = 0;
    virtual int GetReconnect(uint32_t* enable, uint32_t* interval) = 0;
    virtual int SetLocalCfgBlock(const uint8_t* block) = 0;
    virtual int GetLocalCfgBlock(uint8_t* block) = 0;
    virtual int SetConnectTime(uint32_t time, uint32_t second) = 0;
    virtual int GetConnectTime(uint32_t* time, uint32_t* second) = 0;
    virtual int SetLocalOptions(uint32_t word) = 0;
    virtual int GetLocalOptions(uint8_t* options) = 0;
    virtual uint32_t GetTimeTick() = 0;
    virtual int SetRecvTimeOut(uint32_t timeout) = 0;
    virtual uint32_t GetRecvTimeOut() = 0;
    virtual int SetCapturePictureMode(uint32_t mode) = 0;
    virtual int GetCapturePictureMode(uint32_t* mode) = 0;
    virtual int SetNetworkEnvironment(uint32_t environment) = 0;
    virtual int GetNetworkEnvironment(uint32_t* environment) = 0;
    // Receive time-out x 18 on a wide-area network, x 6 on a local one.
    virtual uint32_t GetLinkTimeout() = 0;
    virtual int SetReLogon(uint32_t enable) = 0;
    virtual int CheckReLogon() = 0;
    virtual int SetShowMode(uint32_t mode, uint32_t colour) = 0;
    virtual int GetShowMode(uint32_t* mode, uint32_t* colour) = 0;
    virtual int SetAudioMode(uint32_t shared) = 0;
    virtual int CheckAudioShareMode() = 0;
    virtual int SetPlayerLibPath(const char* name) = 0;
    virtual const char* GetPlayerLibPath() = 0;
    virtual int SetDecodeCardLibPath(const char* name) = 0;
    virtual const char* GetDecodeCardLibPath() = 0;
    virtual int SetFormatConvertLibPath(const char* name) = 0;
    virtual const char* GetFormatConvertLibPath() = 0;
    virtual int SetRtspLibPath(const char* name) = 0;
    virtual const char* GetRtspLibPath() = 0;
    virtual int SetQosLibPath(const char* name) = 0;
    virtual const char* GetQosLibPath() = 0;
    // Null when the library cannot be loaded; the caller reports its own error.
    virtual LUX_MODULE_T LoadDependentLibrary(uint32_t index) = 0;
    virtual uint32_t GetVersion() = 0;
    // 0 while initialised; else error 3 and -1.
    virtual int CheckInit() = 0;
    virtual const char* GetTypeName(uint32_t type) = 0;
    virtual uint32_t GetInitCount() = 0;
    virtual int SetUpgradeKind(uint8_t kind) = 0;
    virtual uint8_t GetUpgradeKind() = 0;
    virtual int ResetParams() = 0;
};

class GlobalCtrlInstance final : public GlobalCtrl {
public:
    GlobalCtrlInstance();
    ~GlobalCtrlInstance() override;
    GlobalCtrlInstance(const GlobalCtrlInstance&) = delete;
    GlobalCtrlInstance& operator=(const GlobalCtrlInstance&) = delete;

    int Init() override;
    int Fini() override;
    int SetLastError(uint32_t code) override;
    int GetLastError(uint32_t* code) override;
    const char* GetLastErrorMsg(uint32_t* code) override;
    int GetLocalIP() override;
    int Reserved7() override { return 0; }
    int GetBindIPv4(uint32_t* address) override;
    int GetBindIPString(char text[16]) override;
    int GetBindMac(uint8_t mac[6]) override;
    int GetBindIPv6(uint8_t address[16]) override;
    int IsBindEnabled() override;
    int GetIPv4List(char list[16][16], uint32_t* count, uint32_t* bind) override;
    int SetBindIPv4(uint32_t index, uint32_t bind) override;
    int GetIPv6List(uint8_t list[16][16], uint32_t* count, uint32_t* bind) override;
    int SetBindIPv6(uint32_t index, uint32_t bind) override;
    int SetReconnect(uint32_t enable, uint32_t interval) override;
    int GetReconnect(uint32_t* enable, uint32_t* interval) override;
    int SetLocalCfgBlock(const uint8_t* block) override;
    int GetLocalCfgBlock(uint8_t* block) override;
    int SetConnectTime(uint32_t time, uint32_t second) override;
    int GetConnectTime(uint32_t* time, uint32_t* second) override;
    int SetLocalOptions(uint32_t word) override;
    int GetLocalOptions(uint8_t* options) override;
    uint32_t GetTimeTick() override;
    int SetRecvTimeOut(uint32_t timeout) override;
    uint32_t GetRecvTimeOut() override { return m_recvTimeOut.load(std::memory_order_relaxed); }
    int SetCapturePictureMode(uint32_t mode) override;
    int GetCapturePictureMode(uint32_t* mode) override;
    int SetNetworkEnvironment(uint32_t environment) override;
    int GetNetworkEnvironment(uint32_t* environment) override;
    uint32_t GetLinkTimeout() override;
    int SetReLogon(uint32_t enable) override;
    int CheckReLogon() override;
    int SetShowMode(uint32_t mode, uint32_t colour) override;
    int GetShowMode(uint32_t* mode, uint32_t* colour) override;
    int SetAudioMode(uint32_t shared) override;
    int CheckAudioShareMode() override;
    int SetPlayerLibPath(const char* name) override { return SetLibName(DEP_LIB_PLAYER, name); }
    const char* GetPlayerLibPath() override { return m_libNames[DEP_LIB_PLAYER]; }
    int SetDecodeCardLibPath(const char* name) override { return SetLibName(DEP_LIB_DECODE_CARD, name); }
    const char* GetDecodeCardLibPath() override { return m_libNames[DEP_LIB_DECODE_CARD]; }
    int SetFormatConvertLibPath(const char* name) override { return SetLibName(DEP_LIB_FORMAT_CONVERT, name); }
    const char* GetFormatConvertLibPath() override { return m_libNames[DEP_LIB_FORMAT_CONVERT]; }
    int SetRtspLibPath(const char* name) override { return SetLibName(DEP_LIB_RTSP, name); }
    const char* GetRtspLibPath() override { return m_libNames[DEP_LIB_RTSP]; }
    int SetQosLibPath(const char* name) override { return SetLibName(DEP_LIB_QOS, name); }
    const char* GetQosLibPath() override { return m_libNames[DEP_LIB_QOS]; }
    LUX_MODULE_T LoadDependentLibrary(uint32_t index) override;
    uint32_t GetVersion() override;
    int CheckInit() override;
    const char* GetTypeName(uint32_t type) override;
    uint32_t GetInitCount() override { return m_initCount.load(std::memory_order_acquire); }
    int SetUpgradeKind(uint8_t kind) override;
    uint8_t GetUpgradeKind() override { return m_upgradeKind.load(std::memory_order_relaxed); }
    int ResetParams() override;

    // Folder the helper libraries are looked for in: the folder of the
    // binary that holds this code (libZANSDK.so, or a test program that
    // links the objects statically), without a trailing '/'. Empty when it
    // cannot be found.
    static std::string SdkDirectory();
    // Test hook: look for helper libraries in `directory` instead (null
    // restores the default). Must be absolute.
    static void SetSdkDirectoryForTest(const char* directory);
    // Test hook: fills the address tables from an adapter list instead of
    // the system's, as GetLocalIP would, and returns what GetLocalIP would.
    int FillLocalAddressTables(const LUX_ADAPTER_INFO* adapters);

private:
    int SetLibName(uint32_t index, const char* name);
    void WriteDefaultLibNames();

    std::atomic<uint32_t> m_initCount{0};
    std::atomic<uint32_t> m_fallbackError{0};
    std::atomic<uint32_t> m_selectedIPv4{0};
    std::atomic<uint32_t> m_selectedIPv6{0};
    std::atomic<uint32_t> m_bindEnabled{0};
    std::atomic<uint32_t> m_ipv6Selected{0};
    LocalIPv4Entry m_ipv4[kMaxLocalAddresses] = {};
    LocalIPv6Entry m_ipv6[kMaxLocalAddresses] = {};
    // Settings: single words, read and written without a lock.
    std::atomic<uint32_t> m_reconnectEnable{kDefaultReconnectEnable};
    std::atomic<uint32_t> m_reconnectInterval{kDefaultReconnectInterval};
    std::atomic<uint32_t> m_connectTime{kDefaultConnectTime};
    std::atomic<uint32_t> m_connectSecond{kDefaultConnectSecond};
    std::atomic<uint32_t> m_recvTimeOut{kDefaultRecvTimeOut};
    std::atomic<uint32_t> m_capturePictureMode{0};
    std::atomic<uint32_t> m_networkEnvironment{0};
    std::atomic<uint32_t> m_reLogon{1};
    std::atomic<uint32_t> m_showMode{0};
    std::atomic<uint32_t> m_showColour{0};
    std::atomic<uint32_t> m_sharedSound{0};
    char m_libNames[DEP_LIB_COUNT][kLibNameSize] = {};
    LUX_MUTEX_T m_initLock{};
    LUX_MUTEX_T m_addressLock{};
    uint8_t m_localOptions[kLocalOptionsSize] = {2};
    std::atomic<uint8_t> m_upgradeKind{0};
    std::atomic<int32_t> m_tlsSlot{-1};
    uint8_t m_localCfg[kLocalCfgBlockSize] = {};
    // Microsecond time of the last address refresh; 0: never.
    std::atomic<int64_t> m_lastLocalIpUs{0};
    std::atomic<bool> m_versionLogged{false};
};

GlobalCtrl* GetGlobalCtrl();

// The parts that Init and Fini start and stop but that live above the base
// layer (in libZANSDK.so) register themselves here from their static
// initialisers; a part that is not linked in is skipped. Null removes.
using AbilityLogFunc = void (*)(int level, const char* text);
struct GlobalCtrlHooks {
    // Message-callback holder: create (0, or -1 when it cannot) and destroy.
    int (*createMessCallBack)();
    void (*destroyMessCallBack)();
    // Ability library.
    int (*setAbilityLogFunc)(AbilityLogFunc log);
    bool (*initAbilityLib)();
    bool (*finiAbilityLib)();
    // RTSP client library: unload, and the local address for its links
    // (family 2 with the IPv4 text, 23 with the 16 IPv6 bytes).
    void (*unloadRtspLib)();
    void (*setRtspLocalAddress)(int family, const void* address);
};
// Each call replaces only the members it names.
void SetMessCallBackHooks(int (*create)(), void (*destroy)());
void SetAbilityLibHooks(int (*setLogFunc)(AbilityLogFunc), bool (*init)(), bool (*fini)());
void SetRtspLibHooks(void (*unload)(), void (*setLocalAddress)(int family, const void* address));

// Standard base64 of `length` bytes (0: up to the terminating zero) into a
// new zero-terminated buffer the caller frees with free(); null for null
// input or when no memory is left.
char* Base64Encode(uint32_t length, const char* data);

// Six u32 fields: year, month, day, hour, minute, second.
struct GlobalTime {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};
// 0 when the time is a valid calendar time (24:00:00 allowed), else -1.
int CheckTimeValid(const GlobalTime* time);
// 0 when both times are valid and start is not later than end, else -1.
int CheckTimeRange(const GlobalTime* start, const GlobalTime* end);

// Message text of an error code ("Unknown Error" for codes without one).
const char* GetErrorMessage(uint32_t code);

// Turns a device reply status into the calling thread's last error (status
// 1, and the login steps 39 and 100, give error 0). 0 for a known status, -1
// for an unknown one, which also writes the unknown-status log line and never
// leaves error 0 behind, so a failed call cannot read as "No error".
int SetLastErrorFromStatus(uint32_t status);
