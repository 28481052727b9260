// The user control: one record per logged-in device (user id 0-2047), what
// the login learnt about the device, the credentials for a later re-login,
// a lock that serialises re-logins, and counters of the links the session
// modules hold for the user. A keep-alive thread probes every plain user's
// device periodically and re-logs in users whose device forgot them.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZANSDK.h"
#include "lux.h"

inline constexpr int kMaxUsers = 2048;
inline constexpr int kUserModuleCount = 26;
// Period of the keep-alive rounds.
inline constexpr uint32_t kKeepAliveIntervalMs = 120000;
// Keep-alive exchanges of one round run in parallel on up to this many threads.
inline constexpr int kKeepAlivePoolMax = 128;
inline constexpr int kKeepAlivePoolIdleMs = 30000;
inline constexpr int kKeepAlivePoolStack = 0x20000;
inline constexpr uint32_t kKeepAliveThreadStack = 0x40000;
// The literal that marks a device whose streams are not encrypted.
inline constexpr char kPlainStreamKey[16] = {'P', 'l', 'a', 'i', 'n', 'F', 'e', 'e',
                                             'd', 'M', 'a', 'r', 'k', 'e', 'r', 'X'};

// What the login tells about the device, copied as a whole by SetDeviceInfo.
struct UserDeviceInfo {
    uint8_t serialNumber[48];
    uint8_t dvrType;           // login record offset 51
    uint8_t channels;          // offset 52
    uint8_t startChannel;      // offset 53
    uint8_t alarmInputs;       // offset 48
    uint8_t alarmOutputs;      // offset 49
    uint8_t diskNum;           // offset 50
    uint8_t audioChannels;     // offset 54
    uint8_t capability[4];     // flag bytes 0-3 (offsets 59, 60, 64, 65)
    uint16_t devType;          // offset 62
    int32_t socket;            // socket of a connection the device opened; 0 otherwise
    uint8_t listenByte;
    uint8_t pushFlag;          // 1: commands travel over the heart link
    uint8_t keepAliveFailed;
    int32_t userParam;         // heart-link handle of a push user
    uint8_t ipChannels;        // offset 55
};
static_assert(sizeof(UserDeviceInfo) == 80, "UserDeviceInfo holds no pointer");

struct UserInfo {
    int32_t deviceUserId;
    LUX_ADDR_T deviceAddr;
    char userName[64];
    char password[64];
    uint32_t deviceVersion;
    uint32_t protocol;
    uint8_t streamKey[16];
    UserDeviceInfo deviceInfo;
    char hostName[128];
};
static_assert(sizeof(UserInfo) == 392, "UserInfo holds no pointer");

// Fills the device information of a user record from the login record.
void DeviceInfoFromLogin(const ZXR_LOGIN_DEVICE_INFO& login, UserDeviceInfo* out);

// Results are 0 or -1 unless stated. The accessors that take a user id do
// not check it; callers check it with CheckUserIndex first.
class UserCtrl {
public:
    virtual ~UserCtrl() = default;
    // 0 for an id in 0..2047 whose record is in use; error 17 out of range,
    // 47 for a free record.
    virtual int CheckUserIndex(int user) = 0;
    virtual int AddUser(const UserInfo* info, int* user) = 0;
    virtual int DelUser(int user) = 0;
    virtual int LockUserByIndex(int user) = 0;
    virtual int TryLockUserByIndex(int user) = 0;
    virtual int UnlockUserByIndex(int user) = 0;
    virtual int SetDeviceUserID(int user, int32_t id) = 0;
    virtual int SetDeviceVersion(int user, uint32_t word) = 0;
    virtual int SetProtocolVersion(int user, uint32_t word) = 0;
    virtual int SetUserParam(int user, int32_t value) = 0;
    virtual int32_t GetUserParam(int user) = 0;
    virtual int SetDeviceInfo(int user, const UserDeviceInfo* info) = 0;
    virtual int GetUserIndexByIP(const char* text, int* user) = 0;
    virtual int32_t GetDeviceUserID(int user) = 0;
    virtual int GetDeviceAddr(int user, LUX_ADDR_T* out) = 0;
    // Looks the stored host name up again. A name that no longer resolves
    // keeps the old address and gives error 17.
    virtual int ResolveDeviceAddr(int user) = 0;
    virtual int GetUserName(int user, char* out, size_t size) = 0;
    virtual int GetPassword(int user, char* out, size_t size) = 0;
    virtual uint32_t GetDeviceVersion(int user) = 0;
    virtual uint32_t GetProtocolVersion(int user) = 0;
    virtual int GetUserField168(int user, uint8_t out[16]) = 0;
    virtual int SetUserField168(int user, const uint8_t key[16]) = 0;
    virtual uint8_t GetUserFlag0(int user) = 0;
    virtual uint8_t GetUserFlag1(int user) = 0;
    virtual uint8_t GetUserFlag2(int user) = 0;
    virtual uint8_t GetUserFlag3(int user) = 0;
    virtual int GetUserInfo(int user, UserInfo* out) = 0;
    virtual int GetDeviceInfo(int user, UserDeviceInfo* out) = 0;
    virtual int GetUserNum(int* count) = 0;
    virtual int IncLinkNum(int moduleId, int user) = 0;
    virtual int DecLinkNum(int moduleId, int user) = 0;
    virtual int IncPushLinkNum(int index) = 0;
    virtual int DecPushLinkNum(int index) = 0;
    virtual int GetModuleLinkNum(int moduleId, int* count) = 0;
    virtual int GetPushLinkNum(int index, int* count) = 0;

    // Marks a user whose logout has begun: from then on neither the
    // keep-alive nor a command logs the user in again, so a logout cannot
    // leave a fresh session behind on the device. Cleared by DelUser.
    virtual int BeginLogout(int user) = 0;
    virtual bool IsLoggingOut(int user) = 0;
};

UserCtrl* GetUserCtrl();

// Closes the links of every user and deletes every user (the global stop
// of the module registry, run by the last SDK release).
int CloseAllUsers();

// The keep-alive period; 0 restores the default. Read at the start of every
// wait, so a shorter period takes effect at the next round. When nothing set
// it, the environment variable ZANSDK_KEEPALIVE_MS (a positive number of
// milliseconds) gives it, else kKeepAliveIntervalMs.
void SetKeepAliveInterval(uint32_t ms);
uint32_t GetKeepAliveInterval();
// True while a keep-alive thread exists.
bool KeepAliveRunning();
