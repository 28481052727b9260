/*
 * Keeps the SDK's process-wide settings in one instance that is never destroyed. Init and Fini are
 * reference-counted: the first Init starts the helper parts that upper layers register through the
 * Set*Hooks functions and creates the thread-local last-error slot, and the last Fini stops them
 * in turn. Local adapter addresses are gathered into IPv4 and IPv6 tables under m_addressLock; the
 * bind calls pick one entry and pass it on to the RTSP hook. Helper libraries are loaded only from
 * the SDK's own folder, with names held under m_initLock. Free functions at the end check times,
 * encode Base64 and turn command statuses into last errors.
 */
#include "globalctrl/GlobalCtrl.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "baseengine/ModuleRegistry.h"
#include "log/Log.h"
#include "protocol/Base64Lines.h"
#include "protocol/StatusConvertErrorCode.h"
#include "wave/Wave.h"

namespace {

// Last-error codes stored by the methods below; callers read them back through GetLastError or
// GetLastErrorMsg.
constexpr uint32_t kErrParameter = 17;
constexpr uint32_t kErrNoInit = 3;
constexpr uint32_t kErrAlloc = 41;
constexpr uint32_t kErrLocalIp = 53;

// The helper libraries, by library index. They are loaded only from the
// folder of the SDK itself.
constexpr const char* kDefaultLibNames[DEP_LIB_COUNT] = {
    "libGlimmer.so",    // software player
    "libHexcard.so",    // hardware decode card
    "libMorphex.so",    // stream-format conversion
    "libCordline.so",   // RTSP client
    "libTideguard.so",  // QoS control
};

// Logged by GetVersion until one log write succeeds.
constexpr char kVersionText[] = "This pelorsdk version is 4.2.1.2 2012_11_12.";

// The wave layer reports into this library's last error and log module.
void WaveSetError(uint32_t code) { GetGlobalCtrl()->SetLastError(code); }
// The text is passed as an argument to "%s", so any '%' in it is printed as written and never read
// as a format directive.
void WaveWriteLog(int level, const char* sourceFile, int line, const char* text)
{
    WriteLog(level, sourceFile, line, "%s", text);
}
// The lambda runs once during static initialisation of this file. The host record is a
// function-local static, so the pointer handed to WaveSetHost stays valid for the rest of the
// program; the bool exists only to run the lambda.
const bool kWaveHostInstalled = [] {
    static const WAVE_HOST host{WaveSetError, WaveWriteLog};
    WaveSetHost(&host);
    return true;
}();

// Hooks of the parts above the base layer, set by their static initialisers.
std::atomic<int (*)()> g_createMessCallBack{nullptr};
// Each hook stays null until its part stores it. Every user loads the hook once into a local and
// skips the step when it is null, so a part that is absent from the build is never called.
std::atomic<void (*)()> g_destroyMessCallBack{nullptr};
std::atomic<int (*)(AbilityLogFunc)> g_setAbilityLogFunc{nullptr};
std::atomic<bool (*)()> g_initAbilityLib{nullptr};
std::atomic<bool (*)()> g_finiAbilityLib{nullptr};
std::atomic<void (*)()> g_unloadRtspLib{nullptr};
std::atomic<void (*)(int, const void*)> g_setRtspLocalAddress{nullptr};

// Function-local static, so the mutex exists on first use whatever the order in which files run
// their static initialisers.
std::mutex& SdkDirLock()
{
    static std::mutex lock;
    return lock;
}
// Allocated with new and never deleted, so the override string can still be used by calls made
// while the process exits.
std::string& SdkDirOverride()
{
    static std::string& dir = *new std::string();
    return dir;
}

// The ability library logs through this adapter.
void AbilityLogAdapter(int level, const char* text)
{
    // Null text is dropped instead of being logged.
    if (text != nullptr)
        SDK_LOG(level, "%s", text);
}

// "%d.%d.%d.%d" with each field at most 255, in host order; 0 otherwise.
uint32_t ParseDottedIPv4(const char* text)
{
    uint32_t fields[4] = {};
    int count = 0;
    const char* p = text;
    while (count < 4) {
        if (*p < '0' || *p > '9')
            return 0;
        uint32_t value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
            // The digit count is checked as well as the value, so "0255" fails even though its
            // value is 255.
            if (++digits > 3 || value > 255)
                return 0;
            ++p;
        }
        fields[count++] = value;
        if (count < 4) {
            if (*p != '.')
                return 0;
            ++p;
        }
    }
    if (*p != '\0')
        return 0;
    return (fields[0] << 24) | (fields[1] << 16) | (fields[2] << 8) | fields[3];
}

// Years divisible by 400 are leap years; other century years are not; any remaining year divisible
// by 4 is.
bool IsLeapYear(uint32_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// Device type names by type code: our own, by kind and generation, each
// at most 23 characters for the 24-byte field. The codes are the device's
// own; nothing in the system depends on a particular row.
struct DeviceTypeName {
    uint32_t type;
    char name[24];
};
// GetTypeName scans this table in order and returns the first matching row. Codes in the gaps, for
// example 17 to 29, get kUnknownTypeName.
constexpr DeviceTypeName kDeviceTypeNames[] = {
    {1, "RECORDER"},          {2, "BANK RECORDER"},     {3, "ENCODER"},
    {4, "DECODER"},           {5, "ENCODER DECODER"},   {6, "RECORDER 2"},
    {7, "RECORDER 3"},        {8, "RECORDER 4"},        {9, "RECORDER 5"},
    {10, "RECORDER 6"},       {11, "RECORDER 7"},       {12, "RECORDER 8"},
    {13, "ENCODER 2"},        {14, "RECORDER 9"},       {15, "RECORDER 10"},
    {16, "RECORDER 11"},      {30, "IP CAMERA"},        {31, "IP CAMERA 2"},
    {32, "IP CAMERA 3"},      {33, "IP DOME CAMERA"},   {40, "IP CAMERA MODULE"},
    {50, "IP PTZ CAMERA"},    {52, "IP BOX CAMERA"},    {60, "NETWORK RECORDER"},
    {61, "NETWORK RECORDER 2"}, {62, "HYBRID RECORDER"}, {70, "ALARM HOST"},
    {80, "DECODER 2"},        {90, "VIDEO WALL"},       {100, "TRANSCODER"},
    {110, "STORAGE"},         {120, "ACCESS CONTROL"},
};
// Sized 24 like a row's name, so callers of GetTypeName always receive the same field size.
constexpr char kUnknownTypeName[24] = "UNKNOWN TYPE";

} // namespace

// The stores are atomic, so Init and Fini running on another thread see either null or a whole
// pointer. Passing null removes the hook.
void SetMessCallBackHooks(int (*create)(), void (*destroy)())
{
    g_createMessCallBack.store(create);
    g_destroyMessCallBack.store(destroy);
}

// These are used only by Init and Fini: the log function and init hooks run on the first start,
// and the fini hook runs on the last stop or when a start fails.
void SetAbilityLibHooks(int (*setLogFunc)(AbilityLogFunc), bool (*init)(), bool (*fini)())
{
    g_setAbilityLogFunc.store(setLogFunc);
    g_initAbilityLib.store(init);
    g_finiAbilityLib.store(fini);
}

// The unload hook runs on the last Fini. SetBindIPv4 and SetBindIPv6 call the address hook after
// they release m_addressLock.
void SetRtspLibHooks(void (*unload)(), void (*setLocalAddress)(int family, const void* address))
{
    g_unloadRtspLib.store(unload);
    g_setRtspLocalAddress.store(setLocalAddress);
}

// m_initLock serialises Init, Fini and the library names. m_addressLock guards the address tables,
// the selection, the local config block and the options. Both exist before any method can lock
// them.
GlobalCtrlInstance::GlobalCtrlInstance()
{
    LUX_MutexCreate(&m_initLock);
    LUX_MutexCreate(&m_addressLock);
}

// The slot is switched to -1 before it is destroyed, so later SetLastError and GetLastError calls
// fall back to m_fallbackError instead of using a freed slot.
GlobalCtrlInstance::~GlobalCtrlInstance()
{
    const int32_t slot = m_tlsSlot.exchange(-1);
    if (slot != -1)
        LUX_ThreadTls_Destroy(slot);
    LUX_MutexDestroy(&m_addressLock);
    LUX_MutexDestroy(&m_initLock);
}

// Each buffer is zeroed first so no bytes of a longer earlier name are left behind. snprintf cuts
// a name down to kLibNameSize - 1 characters.
void GlobalCtrlInstance::WriteDefaultLibNames()
{
    for (uint32_t i = 0; i < DEP_LIB_COUNT; ++i) {
        std::memset(m_libNames[i], 0, kLibNameSize);
        std::snprintf(m_libNames[i], kLibNameSize, "%s", kDefaultLibNames[i]);
    }
}

// LUX_Init is called on every call, nested ones included, so each successful Init must be paired
// with one Fini, which calls LUX_Fini once. When a later step of the first start fails, the steps
// already taken are undone in reverse, LUX_Init is balanced, and the count stays at zero.
int GlobalCtrlInstance::Init()
{
    if (LUX_Init() != 0) {
        SetLastError(kErrAlloc);
        return -1;
    }
    LUX_MutexLock(&m_initLock);
    // A nested call only raises the count; the hooks, addresses and settings from the first start
    // are kept.
    if (m_initCount.load() > 0) {
        m_initCount.fetch_add(1);
        LUX_MutexUnlock(&m_initLock);
        return 0;
    }

    // On each first start the names return to their defaults, so SetLibName calls made before Init
    // are overwritten.
    WriteDefaultLibNames();
    // The merge of device abilities with the local ability files is off
    // unless this setting switches it on when the SDK first starts.
    if (const char* env = std::getenv("ZANSDK_LOCAL_ABILITY"); env != nullptr && std::strcmp(env, "1") == 0) {
        LUX_MutexLock(&m_addressLock);
        // Only byte 0 of the block is set; the other bytes keep what SetLocalCfgBlock last stored.
        m_localCfg[0] = 1;
        LUX_MutexUnlock(&m_addressLock);
    }

    // Nothing else has started at this point, so undoing only needs the lock released and
    // LUX_Fini.
    if (auto create = g_createMessCallBack.load(); create != nullptr && create() != 0) {
        LUX_MutexUnlock(&m_initLock);
        LUX_Fini();
        SetLastError(kErrAlloc);
        return -1;
    }

    // A failure here does not stop the start; a computer without usable addresses still
    // initialises, and the error code is left as the last error.
    GetLocalIP();

    if (auto setLog = g_setAbilityLogFunc.load())
        setLog(AbilityLogAdapter);
    if (auto initAbility = g_initAbilityLib.load())
        initAbility();

    // Until the slot exists, errors go to m_fallbackError, which all threads share. Fini destroys
    // the slot, so each first start creates a new one.
    if (m_tlsSlot.load() == -1) {
        const int32_t slot = LUX_ThreadTls_Create();
        if (slot < 0) {
            if (auto finiAbility = g_finiAbilityLib.load())
                finiAbility();
            // The holder created above would otherwise outlive the failed
            // start and be created a second time by the next one.
            if (auto destroy = g_destroyMessCallBack.load())
                destroy();
            LUX_MutexUnlock(&m_initLock);
            LUX_Fini();
            SetLastError(kErrAlloc);
            return -1;
        }
        m_tlsSlot.store(slot);
    }

    // The count is raised only after every step has succeeded, so CheckInit never reports a start
    // that is still half done.
    LogReopen();
    m_initCount.fetch_add(1);
    LUX_MutexUnlock(&m_initLock);
    return 0;
}

// Every call lowers the count and calls LUX_Fini to match its Init. Only the last call stops
// modules, the log, the RTSP part, the message holder, the ability library and the error slot, in
// that order, and then restores the default settings.
int GlobalCtrlInstance::Fini()
{
    LUX_MutexLock(&m_initLock);
    if (m_initCount.load() == 0) {
        LUX_MutexUnlock(&m_initLock);
        SetLastError(kErrNoInit);
        return -1;
    }
    // fetch_sub returns the value before the decrement. Example: a count of 2 becomes remaining 1,
    // so nothing is stopped yet.
    const uint32_t remaining = m_initCount.fetch_sub(1) - 1;
    if (remaining == 0) {
        CloseAllModules();
        LogClose();
        if (auto unload = g_unloadRtspLib.load())
            unload();
        if (auto destroy = g_destroyMessCallBack.load())
            destroy();
        if (auto finiAbility = g_finiAbilityLib.load())
            finiAbility();
        const int32_t slot = m_tlsSlot.exchange(-1);
        if (slot != -1)
            LUX_ThreadTls_Destroy(slot);
        // Library names, the local config block, the options and the address tables are not reset
        // here.
        ResetParams();
    }
    LUX_MutexUnlock(&m_initLock);
    LUX_Fini();
    SDK_LOG(LOG_LEVEL_DBG, "SDK fini[%d]", static_cast<int>(remaining));
    return 0;
}

// The code is stored as the thread-local pointer value itself, cast through uintptr_t, so each
// thread keeps its own error without any allocation. Returns the platform result, or 0 when the
// shared fallback is used.
int GlobalCtrlInstance::SetLastError(uint32_t code)
{
    const int32_t slot = m_tlsSlot.load(std::memory_order_acquire);
    if (slot == -1) {
        m_fallbackError.store(code, std::memory_order_relaxed);
        return 0;
    }
    return LUX_ThreadTls_SetValue(slot, reinterpret_cast<void*>(static_cast<uintptr_t>(code)));
}

// A null code returns 0 and writes nothing.
int GlobalCtrlInstance::GetLastError(uint32_t* code)
{
    if (code == nullptr)
        return 0;
    const int32_t slot = m_tlsSlot.load(std::memory_order_acquire);
    if (slot == -1)
        *code = m_fallbackError.load(std::memory_order_relaxed);
    else
        *code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LUX_ThreadTls_GetValue(slot)));
    return 0;
}

// Reads the calling thread's code once and uses it both for the optional output and for the
// message lookup, so the two always match.
const char* GlobalCtrlInstance::GetLastErrorMsg(uint32_t* code)
{
    uint32_t error = 0;
    GetLastError(&error);
    if (code != nullptr)
        *code = error;
    return GetErrorMessage(error);
}

// The timestamp is claimed before the adapter query, so only one caller per interval refreshes and
// the others return 0. A failed query also blocks retries until the interval has passed. A time of
// 0 is stored as 1 because 0 means the tables were never refreshed.
int GlobalCtrlInstance::GetLocalIP()
{
    const int64_t now = LUX_GetHighResTime();
    int64_t last = m_lastLocalIpUs.load();
    do {
        if (last != 0 && now - last < kLocalIpRefreshUs)
            return 0;
    } while (!m_lastLocalIpUs.compare_exchange_weak(last, now == 0 ? 1 : now));

    LUX_ADAPTER_INFO* adapters = nullptr;
    if (LUX_GetAdapterList(&adapters) != 0) {
        SetLastError(kErrLocalIp);
        SDK_LOG(LOG_LEVEL_ERR, "GetLocalIP failed in op[GetAdapterInfo]");
        return -1;
    }
    const int result = FillLocalAddressTables(adapters);
    LUX_FreeAdapterList(adapters);
    return result;
}

// IPv4 and IPv6 entries are packed from index 0, taken in adapter order and each adapter's list
// order. The kMaxLocalAddresses limit counts across all adapters, and each entry records the MAC
// of its own adapter.
int GlobalCtrlInstance::FillLocalAddressTables(const LUX_ADAPTER_INFO* adapters)
{
    LUX_MutexLock(&m_addressLock);
    uint32_t count4 = 0;
    for (const LUX_ADAPTER_INFO* a = adapters; a != nullptr && count4 < kMaxLocalAddresses; a = a->next) {
        for (const LUX_ADAPTER_ADDR* ip = a->ipList; ip != nullptr && count4 < kMaxLocalAddresses; ip = ip->next) {
            char text[16] = {};
            // Only 15 bytes are copied, so text stays terminated even when ip->address fills its
            // whole field.
            std::memcpy(text, ip->address, sizeof(text) - 1);
            if (text[0] == '\0' || std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "0.0.0.0") == 0)
                continue;
            LocalIPv4Entry& e = m_ipv4[count4];
            std::memset(&e, 0, sizeof(e));
            std::memcpy(e.text, text, sizeof(e.text));
            // Host-order value, or 0 when the text is not a plain dotted quad.
            e.address = ParseDottedIPv4(text);
            std::memcpy(e.mac, a->address, sizeof(e.mac));
            e.valid = 1;
            SDK_LOG(LOG_LEVEL_INF, "GetLocalIP get IPv4 No.%d [%#08x:%s]", static_cast<int>(count4), e.address, e.text);
            ++count4;
        }
    }
    if (count4 == 0)
        SDK_LOG(LOG_LEVEL_ERR, "GetLocalIP failed to retrieve valid ip address");
    // Entries past the ones found are cleared, so a refresh never leaves an
    // address behind that the computer no longer has.
    for (uint32_t i = count4; i < kMaxLocalAddresses; ++i)
        std::memset(&m_ipv4[i], 0, sizeof(m_ipv4[i]));

    // Only ::1 is skipped; every other IPv6 address, link-local ones included, is kept.
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint32_t count6 = 0;
    for (const LUX_ADAPTER_INFO* a = adapters; a != nullptr && count6 < kMaxLocalAddresses; a = a->next) {
        for (const LUX_ADAPTER_ADDR6* ip = a->ipv6List; ip != nullptr && count6 < kMaxLocalAddresses;
             ip = ip->next) {
            if (std::memcmp(ip->address, kLoopback6, 16) == 0)
                continue;
            LocalIPv6Entry& e = m_ipv6[count6];
            std::memset(&e, 0, sizeof(e));
            std::memcpy(e.address, ip->address, 16);
            std::memcpy(e.mac, a->address, sizeof(e.mac));
            e.valid = 1;
            const uint8_t* b = e.address;
            SDK_LOG(LOG_LEVEL_INF,
                    "GetLocalIP get IPv6 No.%d [%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]",
                    static_cast<int>(count6), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                    b[12], b[13], b[14], b[15]);
            ++count6;
        }
    }
    for (uint32_t i = count6; i < kMaxLocalAddresses; ++i)
        std::memset(&m_ipv6[i], 0, sizeof(m_ipv6[i]));
    LUX_MutexUnlock(&m_addressLock);

    // The call fails only when both tables are empty; addresses of one family alone count as
    // success.
    if (count4 == 0 && count6 == 0) {
        SetLastError(kErrLocalIp);
        return -1;
    }
    return 0;
}

// The modulo keeps the index in range. If a refresh has since cleared the selected entry, the
// zeroed entry gives address 0.
int GlobalCtrlInstance::GetBindIPv4(uint32_t* address)
{
    if (address == nullptr)
        return -1;
    LUX_MutexLock(&m_addressLock);
    *address = m_ipv4[m_selectedIPv4.load() % kMaxLocalAddresses].address;
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

// Byte 15 is forced to '\0', so the caller always receives a terminated string.
int GlobalCtrlInstance::GetBindIPString(char text[16])
{
    if (text == nullptr)
        return -1;
    LUX_MutexLock(&m_addressLock);
    std::memcpy(text, m_ipv4[m_selectedIPv4.load() % kMaxLocalAddresses].text, 16);
    LUX_MutexUnlock(&m_addressLock);
    text[15] = '\0';
    return 0;
}

// Returns the MAC of whichever family SetBindIPv4 or SetBindIPv6 chose last.
int GlobalCtrlInstance::GetBindMac(uint8_t mac[6])
{
    if (mac == nullptr)
        return -1;
    LUX_MutexLock(&m_addressLock);
    if (m_ipv6Selected.load() != 0)
        std::memcpy(mac, m_ipv6[m_selectedIPv6.load() % kMaxLocalAddresses].mac, 6);
    else
        std::memcpy(mac, m_ipv4[m_selectedIPv4.load() % kMaxLocalAddresses].mac, 6);
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

int GlobalCtrlInstance::GetBindIPv6(uint8_t address[16])
{
    if (address == nullptr)
        return -1;
    LUX_MutexLock(&m_addressLock);
    std::memcpy(address, m_ipv6[m_selectedIPv6.load() % kMaxLocalAddresses].address, 16);
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

// Returns 0 when binding is on and -1 when it is off, like the other Check* methods.
int GlobalCtrlInstance::IsBindEnabled()
{
    return m_bindEnabled.load() != 0 ? 0 : -1;
}

// Entries are copied up to the first invalid one, which gives every address because
// FillLocalAddressTables packs valid entries from index 0.
int GlobalCtrlInstance::GetIPv4List(char list[16][16], uint32_t* count, uint32_t* bind)
{
    if (list == nullptr || count == nullptr || bind == nullptr) {
        SetLastError(kErrParameter);
        return -1;
    }
    LUX_MutexLock(&m_addressLock);
    uint32_t n = 0;
    while (n < kMaxLocalAddresses && m_ipv4[n].valid != 0) {
        std::memcpy(list[n], m_ipv4[n].text, 16);
        ++n;
    }
    *count = n;
    *bind = m_bindEnabled.load();
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

// The index must name a valid entry. Choosing IPv4 clears the IPv6 flag, so GetBindMac follows
// this entry. The text is copied out under the lock and the hook is called after unlocking, so the
// hook never runs while m_addressLock is held.
int GlobalCtrlInstance::SetBindIPv4(uint32_t index, uint32_t bind)
{
    LUX_MutexLock(&m_addressLock);
    if (index >= kMaxLocalAddresses || m_ipv4[index].valid == 0) {
        LUX_MutexUnlock(&m_addressLock);
        SetLastError(kErrParameter);
        return -1;
    }
    m_ipv6Selected.store(0);
    m_selectedIPv4.store(index);
    m_bindEnabled.store(bind);
    char text[16];
    std::memcpy(text, m_ipv4[index].text, sizeof(text));
    LUX_MutexUnlock(&m_addressLock);
    if (auto setLocal = g_setRtspLocalAddress.load())
        setLocal(2, text);
    return 0;
}

int GlobalCtrlInstance::GetIPv6List(uint8_t list[16][16], uint32_t* count, uint32_t* bind)
{
    if (list == nullptr || count == nullptr || bind == nullptr) {
        SetLastError(kErrParameter);
        return -1;
    }
    LUX_MutexLock(&m_addressLock);
    uint32_t n = 0;
    while (n < kMaxLocalAddresses && m_ipv6[n].valid != 0) {
        std::memcpy(list[n], m_ipv6[n].address, 16);
        ++n;
    }
    *count = n;
    *bind = m_bindEnabled.load();
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

// Mirrors SetBindIPv4, but passes the raw 16-byte address and family code 23 to the hook and sets
// the IPv6 flag.
int GlobalCtrlInstance::SetBindIPv6(uint32_t index, uint32_t bind)
{
    LUX_MutexLock(&m_addressLock);
    if (index >= kMaxLocalAddresses || m_ipv6[index].valid == 0) {
        LUX_MutexUnlock(&m_addressLock);
        SetLastError(kErrParameter);
        return -1;
    }
    m_ipv6Selected.store(1);
    m_selectedIPv6.store(index);
    m_bindEnabled.store(bind);
    uint8_t address[16];
    std::memcpy(address, m_ipv6[index].address, sizeof(address));
    LUX_MutexUnlock(&m_addressLock);
    if (auto setLocal = g_setRtspLocalAddress.load())
        setLocal(23, address);
    return 0;
}

// Both values are stored without any check.
int GlobalCtrlInstance::SetReconnect(uint32_t enable, uint32_t interval)
{
    m_reconnectEnable.store(enable);
    m_reconnectInterval.store(interval);
    return 0;
}

int GlobalCtrlInstance::GetReconnect(uint32_t* enable, uint32_t* interval)
{
    if (enable != nullptr)
        *enable = m_reconnectEnable.load();
    if (interval != nullptr)
        *interval = m_reconnectInterval.load();
    return 0;
}

// Copies exactly kLocalCfgBlockSize bytes. A null block is ignored and still returns 0.
int GlobalCtrlInstance::SetLocalCfgBlock(const uint8_t* block)
{
    if (block != nullptr) {
        LUX_MutexLock(&m_addressLock);
        std::memcpy(m_localCfg, block, kLocalCfgBlockSize);
        LUX_MutexUnlock(&m_addressLock);
    }
    return 0;
}

int GlobalCtrlInstance::GetLocalCfgBlock(uint8_t* block)
{
    if (block != nullptr) {
        LUX_MutexLock(&m_addressLock);
        std::memcpy(block, m_localCfg, kLocalCfgBlockSize);
        LUX_MutexUnlock(&m_addressLock);
    }
    return 0;
}

// Out-of-range times are clamped, not rejected; the second value is stored as given.
int GlobalCtrlInstance::SetConnectTime(uint32_t time, uint32_t second)
{
    if (time < kMinConnectTime)
        time = kMinConnectTime;
    else if (time > kMaxConnectTime)
        time = kMaxConnectTime;
    m_connectTime.store(time);
    m_connectSecond.store(second);
    return 0;
}

int GlobalCtrlInstance::GetConnectTime(uint32_t* time, uint32_t* second)
{
    if (time != nullptr)
        *time = m_connectTime.load();
    if (second != nullptr)
        *second = m_connectSecond.load();
    return 0;
}

// Only the low 16 bits are kept. Example: 0x0201 stores options[0] = 1 and options[1] = 2.
int GlobalCtrlInstance::SetLocalOptions(uint32_t word)
{
    LUX_MutexLock(&m_addressLock);
    m_localOptions[0] = static_cast<uint8_t>(word & 0xFF);
    m_localOptions[1] = static_cast<uint8_t>((word >> 8) & 0xFF);
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

int GlobalCtrlInstance::GetLocalOptions(uint8_t* options)
{
    if (options == nullptr)
        return -1;
    LUX_MutexLock(&m_addressLock);
    std::memcpy(options, m_localOptions, kLocalOptionsSize);
    LUX_MutexUnlock(&m_addressLock);
    return 0;
}

// Microseconds become milliseconds cut to 32 bits, so the tick wraps about every 49.7 days.
uint32_t GlobalCtrlInstance::GetTimeTick()
{
    return static_cast<uint32_t>(LUX_GetHighResTime() / 1000);
}

// Only a lower bound applies; values below kMinRecvTimeOut are raised to it.
int GlobalCtrlInstance::SetRecvTimeOut(uint32_t timeout)
{
    m_recvTimeOut.store(timeout < kMinRecvTimeOut ? kMinRecvTimeOut : timeout);
    return 0;
}

int GlobalCtrlInstance::SetCapturePictureMode(uint32_t mode)
{
    m_capturePictureMode.store(mode);
    return 0;
}

int GlobalCtrlInstance::GetCapturePictureMode(uint32_t* mode)
{
    if (mode == nullptr)
        return -1;
    *mode = m_capturePictureMode.load();
    return 0;
}

int GlobalCtrlInstance::SetNetworkEnvironment(uint32_t environment)
{
    m_networkEnvironment.store(environment);
    return 0;
}

int GlobalCtrlInstance::GetNetworkEnvironment(uint32_t* environment)
{
    if (environment == nullptr)
        return -1;
    *environment = m_networkEnvironment.load();
    return 0;
}

// Example: a receive timeout of 5000 gives 90000 in environment 1 and 30000 in any other.
uint32_t GlobalCtrlInstance::GetLinkTimeout()
{
    return m_recvTimeOut.load() * (m_networkEnvironment.load() == 1 ? 18u : 6u);
}

int GlobalCtrlInstance::SetReLogon(uint32_t enable)
{
    m_reLogon.store(enable);
    return 0;
}

// ResetParams sets the flag to 1, so this check passes by default.
int GlobalCtrlInstance::CheckReLogon()
{
    return m_reLogon.load() != 0 ? 0 : -1;
}

int GlobalCtrlInstance::SetShowMode(uint32_t mode, uint32_t colour)
{
    m_showMode.store(mode);
    m_showColour.store(colour);
    return 0;
}

int GlobalCtrlInstance::GetShowMode(uint32_t* mode, uint32_t* colour)
{
    if (mode != nullptr)
        *mode = m_showMode.load();
    if (colour != nullptr)
        *colour = m_showColour.load();
    return 0;
}

int GlobalCtrlInstance::SetAudioMode(uint32_t shared)
{
    m_sharedSound.store(shared);
    return 0;
}

int GlobalCtrlInstance::CheckAudioShareMode()
{
    return m_sharedSound.load() != 0 ? 0 : -1;
}

// The length is checked before the lock is taken. Backslashes become '/', so a name written with
// backslashes counts as a path in LoadDependentLibrary.
int GlobalCtrlInstance::SetLibName(uint32_t index, const char* name)
{
    if (index >= DEP_LIB_COUNT || name == nullptr || std::strlen(name) > kMaxLibNameLen) {
        SetLastError(kErrParameter);
        return -1;
    }
    LUX_MutexLock(&m_initLock);
    std::memset(m_libNames[index], 0, kLibNameSize);
    std::snprintf(m_libNames[index], kLibNameSize, "%s", name);
    for (char* p = m_libNames[index]; *p != '\0'; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    LUX_MutexUnlock(&m_initLock);
    return 0;
}

// A test override wins. Otherwise the folder is worked out once per process and cached, and a
// failed lookup caches the empty string, so every later load fails. The folder is that of the
// module holding GetGlobalCtrl, or of the executable when dladdr gives no absolute name.
std::string GlobalCtrlInstance::SdkDirectory()
{
    {
        std::lock_guard<std::mutex> g(SdkDirLock());
        if (!SdkDirOverride().empty())
            return SdkDirOverride();
    }
    static const std::string& directory = *new std::string([] {
        Dl_info info{};
        char resolved[PATH_MAX];
        if (dladdr(reinterpret_cast<void*>(&GetGlobalCtrl), &info) != 0 && info.dli_fname != nullptr &&
            info.dli_fname[0] == '/') {
            if (realpath(info.dli_fname, resolved) == nullptr)
                return std::string();
        } else {
            // Code linked into the program itself, whose name may be given
            // relative to a working directory that has changed since.
            if (LUX_GetCurExePath(resolved, static_cast<int32_t>(sizeof(resolved))) != 0)
                return std::string();
        }
        std::string path(resolved);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        // Example: "/opt/sdk/lib/x.so" gives "/opt/sdk/lib", and "/x.so" gives "/".
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }());
    return directory;
}

// Null or an empty string clears the override, so the computed folder is used again.
void GlobalCtrlInstance::SetSdkDirectoryForTest(const char* directory)
{
    std::lock_guard<std::mutex> g(SdkDirLock());
    SdkDirOverride() = directory != nullptr ? directory : "";
}

// The name is copied under the lock so that a concurrent SetLibName cannot change it halfway; an
// empty name falls back to the default.
LUX_MODULE_T GlobalCtrlInstance::LoadDependentLibrary(uint32_t index)
{
    if (index >= DEP_LIB_COUNT) {
        SetLastError(kErrParameter);
        return nullptr;
    }
    char name[kLibNameSize];
    LUX_MutexLock(&m_initLock);
    std::memcpy(name, m_libNames[index], sizeof(name));
    LUX_MutexUnlock(&m_initLock);
    name[kLibNameSize - 1] = '\0';
    if (name[0] == '\0')
        std::snprintf(name, sizeof(name), "%s", kDefaultLibNames[index]);

    const std::string sdkDir = SdkDirectory();
    if (sdkDir.empty()) {
        SDK_LOG(LOG_LEVEL_ERR, "GlobalCtrl cannot find the sdk path to load [%s]", name);
        return nullptr;
    }

    // Helper libraries come only from the SDK's own folder: a set path must
    // name a file there, and a bare name is looked for there. Nothing is
    // loaded through the system search path or the current directory, where
    // a stray library of the same name could be picked up.
    std::string path;
    // The set-path branch runs when the name differs from the default and contains '/'. The
    // resolved file's folder must equal the resolved SDK folder exactly. Example with SDK folder
    // /opt/sdk: "/opt/sdk/../sdk/libX.so" resolves into /opt/sdk and is accepted, while
    // "/opt/sdk/sub/libX.so" is refused.
    if (std::strcmp(name, kDefaultLibNames[index]) != 0 && std::strchr(name, '/') != nullptr) {
        SDK_LOG(LOG_LEVEL_INF, "GlobalCtrl need to load [%s] by the set path [%s]", kDefaultLibNames[index], name);
        char resolved[PATH_MAX];
        if (name[0] != '/' || realpath(name, resolved) == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "GlobalCtrl refuses to load [%s]: not an existing absolute path", name);
            return nullptr;
        }
        char dirResolved[PATH_MAX];
        const std::string resolvedPath(resolved);
        const size_t slash = resolvedPath.rfind('/');
        if (realpath(sdkDir.c_str(), dirResolved) == nullptr || slash == std::string::npos ||
            resolvedPath.substr(0, slash == 0 ? 1 : slash) != dirResolved) {
            SDK_LOG(LOG_LEVEL_ERR, "GlobalCtrl refuses to load [%s]: outside the sdk path", name);
            return nullptr;
        }
        path = resolvedPath;
    } else {
        // "." and ".." would name a folder rather than a library file.
        if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            SDK_LOG(LOG_LEVEL_ERR, "GlobalCtrl refuses to load [%s]: not a library name", name);
            return nullptr;
        }
        // When the SDK folder is the root, the path is built without a doubled '/'.
        path = sdkDir == "/" ? "/" + std::string(name) : sdkDir + "/" + name;
    }

    LUX_MODULE_T module = LUX_LoadLibrary(path.c_str());
    if (module != nullptr)
        SDK_LOG(LOG_LEVEL_INF, "GlobalCtrl load [%s] with sdk path success and get handle[%p]", path.c_str(), module);
    else
        SDK_LOG(LOG_LEVEL_INF, "GlobalCtrl load [%s] with sdk path failed and get handle[%p]", path.c_str(), module);
    return module;
}

// The flag is set only after a log write succeeds, so a log that is not open yet does not use up
// the one-time message. The version word is returned in either case.
uint32_t GlobalCtrlInstance::GetVersion()
{
    if (!m_versionLogged.load(std::memory_order_acquire)) {
        if (SDK_LOG(LOG_LEVEL_INF, "version:%s", kVersionText) == LOG_OK)
            m_versionLogged.store(true, std::memory_order_release);
    }
    return kSdkVersionWord;
}

// Returns 0 once at least one Init has completed.
int GlobalCtrlInstance::CheckInit()
{
    if (m_initCount.load(std::memory_order_acquire) != 0)
        return 0;
    SetLastError(kErrNoInit);
    return -1;
}

// Returns a pointer into static storage that callers must not free; it stays valid for the whole
// process.
const char* GlobalCtrlInstance::GetTypeName(uint32_t type)
{
    for (const DeviceTypeName& row : kDeviceTypeNames) {
        if (row.type == type)
            return row.name;
    }
    return kUnknownTypeName;
}

// Only 0 and 1 are accepted; any other kind returns -1 without storing it.
int GlobalCtrlInstance::SetUpgradeKind(uint8_t kind)
{
    if (kind > 1)
        return -1;
    m_upgradeKind.store(kind);
    return 0;
}

// The selection fields change together under m_addressLock, so the GetBind* methods, which read
// under the same lock, never see a mix of old and new.
int GlobalCtrlInstance::ResetParams()
{
    LUX_MutexLock(&m_addressLock);
    m_selectedIPv4.store(0);
    m_selectedIPv6.store(0);
    m_bindEnabled.store(0);
    m_ipv6Selected.store(0);
    LUX_MutexUnlock(&m_addressLock);
    m_reconnectEnable.store(kDefaultReconnectEnable);
    m_reconnectInterval.store(kDefaultReconnectInterval);
    m_connectTime.store(kDefaultConnectTime);
    m_connectSecond.store(kDefaultConnectSecond);
    m_recvTimeOut.store(kDefaultRecvTimeOut);
    m_capturePictureMode.store(0);
    m_networkEnvironment.store(0);
    m_reLogon.store(1);
    m_showMode.store(0);
    m_sharedSound.store(0);
    return 0;
}

// Under C++ rules the construction in the first call runs once, even when several threads call at
// the same time.
GlobalCtrl* GetGlobalCtrl()
{
    // Built on first use and never destroyed, so that threads still running
    // while the process exits may keep reading settings and setting errors.
    static GlobalCtrlInstance* instance = new GlobalCtrlInstance();
    return instance;
}

// A length of 0 means data is a NUL-terminated string. Example of the size: n = 5 gives 4 + 2 + 4
// = 10 bytes. calloc zero-fills, so bytes after those written by Base64EncodeGroups act as the
// terminator; the caller releases the result with free.
char* Base64Encode(uint32_t length, const char* data)
{
    if (data == nullptr)
        return nullptr;
    const size_t n = length != 0 ? length : std::strlen(data);
    const size_t size = n / 3 * 4 + (n % 3) * 4 / 3 + 4;
    char* out = static_cast<char*>(calloc(size, 1));
    if (out == nullptr)
        return nullptr;
    Base64EncodeGroups(reinterpret_cast<const uint8_t*>(data), n, out);
    return out;
}

// Hour 24 is allowed only as 24:00:00. The last valid day depends on the month, and February 29 is
// accepted only in leap years. The year itself is not range-checked.
int CheckTimeValid(const GlobalTime* time)
{
    if (time == nullptr)
        return -1;
    if (time->hour == 24) {
        if (time->minute != 0 || time->second != 0)
            return -1;
    } else if (time->hour > 24) {
        return -1;
    }
    if (time->minute >= 60 || time->second >= 60)
        return -1;
    if (time->month < 1 || time->month > 12 || time->day < 1)
        return -1;
    static const uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t days = kDays[time->month - 1];
    if (time->month == 2 && IsLeapYear(time->year))
        days = 29;
    return time->day <= days ? 0 : -1;
}

// Compares field by field, from year down to second, and decides on the first difference. Example:
// start and end on the same day at 10:00:00 and 09:59:59 differ first at the hour, 10 > 9, giving
// -1. Equal times are a valid range.
int CheckTimeRange(const GlobalTime* start, const GlobalTime* end)
{
    if (CheckTimeValid(start) != 0 || CheckTimeValid(end) != 0)
        return -1;
    const uint32_t a[6] = {start->year, start->month, start->day, start->hour, start->minute, start->second};
    const uint32_t b[6] = {end->year, end->month, end->day, end->hour, end->minute, end->second};
    for (int i = 0; i < 6; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? 0 : -1;
    }
    return 0;
}

// The last error is set even when the status is unknown, using whatever the conversion wrote
// starting from 0. A nonzero result from the converter is logged and returned.
int SetLastErrorFromStatus(uint32_t status)
{
    uint32_t error = 0;
    const int known = ConvertCommandStatusToErrorCode(status, &error);
    GetGlobalCtrl()->SetLastError(error);
    if (known != 0)
        SDK_LOG(LOG_LEVEL_ERR, kUnknownStatusLogFormat, status);
    return known;
}
