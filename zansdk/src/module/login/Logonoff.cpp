/*
 * Logs a user in to a device and keeps that login alive. LogonDevice runs the login exchange on
 * its own command link, stepping through challenge, block-form and older-version answers, and
 * ParseLoginReply turns the reply body into the device record and protocol word. ReLogonDevice
 * holds the user's lock, probes with a keep-alive and logs in again only when the device has
 * forgotten the user. A per-address table, guarded by one mutex, decides which weaker credential
 * forms a device may be offered. ResolveHostText turns a host name into the first usable address
 * text.
 */
#include "Logonoff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "UserCtrl.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "link/MonitorServer.h"
#include "log/Log.h"
#include "protocol/LoginEncoding.h"
#include "ByteOrder.h"

namespace {

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// Only the connect time is read; the second output is not requested.
uint32_t ConnectTime()
{
    uint32_t ms = 0;
    GetGlobalCtrl()->GetConnectTime(&ms, nullptr);
    return ms;
}

// ---- per-device fallback permissions ---------------------------------------

using DeviceKey = std::tuple<uint16_t, uint32_t, std::string, uint16_t>;

// The fields of the other family are zeroed, so an IPv4 key and an IPv6 key never match. The port
// is part of the key, so one host on two ports has two entries.
DeviceKey KeyOf(const LUX_ADDR_T& a)
{
    return {a.family, a.family == LUX_AF_INET ? a.ipv4 : 0,
            a.family == LUX_AF_INET6 ? std::string(reinterpret_cast<const char*>(a.ipv6), 16) : std::string(),
            a.port};
}

std::mutex g_fallbackMutex;
std::map<DeviceKey, uint32_t> g_fallbacks;

// SelectLoginVersion refuses a downgrade only when the client version and the device version both
// fall in these ranges.
bool IsRecentVersion(uint32_t v)
{
    return v > 0x02011A0Du || (v > 0x01061A0Du && v < 0x0200191Bu);
}

const char* AddrText(const LUX_ADDR_T* a, char* buf, int size)
{
    // A failed conversion yields an empty string, so log lines still format.
    const char* t = LUX_GetAddrStringEx(a, buf, size);
    return t ? t : "";
}

} // namespace

int SetLoginFallback(const char* address, uint16_t port, uint32_t flags)
{
    if (address == nullptr)
        return -1;
    LUX_ADDR_T a{};
    // Any colon marks the text as IPv6; everything else is parsed as IPv4.
    const int family = std::strchr(address, ':') ? LUX_AF_INET6 : LUX_AF_INET;
    if (LUX_MakeAddrByString(family, address, port, &a) != 0)
        return -1;
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    // Setting LOGIN_FALLBACK_NONE removes the entry, which GetLoginFallback reports the same way
    // as an absent one.
    if (flags == LOGIN_FALLBACK_NONE)
        g_fallbacks.erase(KeyOf(a));
    else
        g_fallbacks[KeyOf(a)] = flags;
    return 0;
}

uint32_t GetLoginFallback(const LUX_ADDR_T* address)
{
    if (address == nullptr)
        return LOGIN_FALLBACK_NONE;
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    auto it = g_fallbacks.find(KeyOf(*address));
    return it == g_fallbacks.end() ? LOGIN_FALLBACK_NONE : it->second;
}

void ClearLoginFallbacks()
{
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    g_fallbacks.clear();
}

// Returns -1 and leaves the version unchanged when both sides are recent. Otherwise a version
// above kClientVersionOlder steps down to it, and kClientVersionOlder or anything below steps to
// kClientVersionPlain.
int SelectLoginVersion(uint32_t* clientVersion, uint32_t deviceVersion)
{
    if (clientVersion == nullptr)
        return -1;
    if (IsRecentVersion(*clientVersion) && IsRecentVersion(deviceVersion))
        return -1;
    *clientVersion = *clientVersion > kClientVersionOlder ? kClientVersionOlder : kClientVersionPlain;
    return 0;
}

int ParseLoginReply(const uint8_t* body, size_t length, uint32_t* userId, ZXR_LOGIN_DEVICE_INFO* info,
                    uint32_t* protocol)
{
    // The body is copied into a zeroed buffer of kLoginReplyRead bytes, so every offset read below
    // is in range and bytes past a short body read as 0. L keeps the real length, which selects
    // the layout.
    uint8_t b[kLoginReplyRead] = {};
    if (body != nullptr)
        std::memcpy(b, body, std::min<size_t>(length, sizeof b));
    const size_t L = length;

    if (userId != nullptr)
        *userId = byteorder::GetBe32(b);

    // Worked example: a 60-byte body with byte 58 = 20 and byte 59 = 0 gives d = 20, e falls back
    // to 20, and the word is 0x1414. A byte 58 of 3 would make d 15. Any body of 58 bytes or less
    // yields 0x0F0F.
    uint32_t d = b[58];
    if (d < 16)
        d = 15;
    uint32_t e = (L == 59 || L == 60 || L == 80) ? b[59] : b[61];
    if (e == 0)
        e = d;
    const bool shortBody = L <= 58;
    const uint32_t word = shortBody ? 0x0F0F : (d << 8 | e);
    if (protocol != nullptr)
        *protocol = word;

    if (info == nullptr)
        return 0;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->sSerialNumber, b + 4, 48);
    info->byAlarmInPortNum = b[55];
    info->byAlarmOutPortNum = b[56];
    info->byDiskNum = b[57];
    info->byDVRType = b[52];
    info->byChanNum = b[53];
    info->byStartChan = b[54];
    const bool upTo60 = L <= 60;
    const bool is80 = L == 80;
    // Three layouts are chosen by length: 60 bytes or less (one audio channel, no IP or zero
    // channels), exactly 80 bytes, and any other longer body.
    info->byAudioChanNum = upTo60 ? 1 : is80 ? b[66] : b[59];
    info->byIPChanNum = (upTo60 || is80) ? 0 : b[60];
    info->byZeroChanNum = (upTo60 || is80) ? 0 : b[62];
    if (!shortBody) {
        info->byMainProto = (word >> 8) == 240 ? 1 : 0;
        info->bySubProto = (word & 0xFF) == 240 ? 1 : 0;
    }
    info->bySupport = L > 60 ? b[63] : 0;
    info->bySupport1 = (L > 60 && !is80) ? b[64] : is80 ? b[62] : 0;
    // Byte 52 wins when it is nonzero. Otherwise the big-endian type is read at 64 in an 80-byte
    // body and at 66 in other bodies over 60 bytes; shorter bodies give 0.
    uint16_t devType = 0;
    if (b[52] != 0)
        devType = b[52];
    else if (is80)
        devType = byteorder::GetBe16(b + 64);
    else if (L > 60)
        devType = byteorder::GetBe16(b + 66);
    info->wDevType = devType;
    if (L > 60 && !is80) {
        info->bySupport2 = b[68];
        info->bySupport3 = b[69];
    }
    return 0;
}

// Tries credential forms until the device accepts one: each outer pass opens a link, and each
// inner pass sends one encoded credential. A challenge answer re-encodes on the same link, while a
// block-form answer or an allowed version step closes the link and opens another.
int LogonDevice(const LUX_ADDR_T* address, const char* userName, const char* password,
                ZXR_LOGIN_DEVICE_INFO* info, uint32_t* deviceUserId, uint32_t* deviceVersion,
                uint32_t* protocol)
{
    if (address == nullptr || userName == nullptr || password == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (info != nullptr)
        std::memset(info, 0, sizeof *info);

    LinkParam link{};
    link.linkType = 0;
    link.command = kCmdLogin;
    link.deviceVersion = kLoginLinkDeviceVersion;
    link.clientVersion = kClientVersionCurrent;
    link.deviceAddr = *address;
    link.connectTimeout = ConnectTime();

    // Read once, so changes made to the fallback table during this login are not seen.
    const uint32_t fallbacks = GetLoginFallback(address);
    char text[LUX_ADDR_STRING_LEN];
    AddrText(address, text, sizeof text);
    const int port = LUX_GetAddrPort(address);

    int mode = kCredentialByVersion;
    int versionChanges = 0;
    int result = -1;
    uint32_t version = 0;
    uint32_t protocolWord = 0x0F0F;
    uint32_t userId = 0;
    bool anotherLink = true;

    while (anotherLink) {
        anotherLink = false;
        SDK_LOG(LOG_LEVEL_INF, "[LogonDevice] login %s:%d in", text, port);
        uint32_t id = 0;
        if (OpenCommandConnection(&link, nullptr, nullptr, &id) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[LogonDevice] OpenCommandConnection FAILED, login %s:%d, cmd=%d", text, port,
                    int(link.command));
            return -1;
        }

        uint8_t payload[kLoginUserFieldSize + kLoginPasswordFieldSize];
        char challenge[kLoginChallengeSize] = {};
        uint8_t reply[kLoginReplyMax];
        int challengeRounds = 0;

        for (;;) {
            // Encoded afresh on each pass, because the mode, the challenge and the client version
            // may have changed.
            std::memset(payload, 0, sizeof payload);
            EncodeLoginCredential(mode, userName, password, payload, payload + kLoginUserFieldSize, challenge,
                                  link.clientVersion);
            SendBuffer send{reinterpret_cast<char*>(payload), sizeof payload};
            std::memset(reply, 0, sizeof reply);
            CommandRecvParam recv{};
            recv.buffer = reinterpret_cast<char*>(reply);
            recv.bufferSize = sizeof reply;
            const uint32_t command = link.command;

            if (SendCommandWithRecv(int(id), command, &send, &recv) == 0) {
                // The reply's extra word becomes the device version reported to the caller.
                version = recv.extra;
                // A reply without a body leaves `received` at 16 over a zeroed
                // buffer, which parses like an empty body.
                ParseLoginReply(reply, std::min<size_t>(recv.received, sizeof reply), &userId, info,
                                &protocolWord);
                result = 0;
                break;
            }
            const uint32_t status = recv.status;
            // A failure in block form ends the login; no further step is tried.
            if (mode == kCredentialBlock) {
                // The second form is the last word of the device.
            } else if (status == kStatusChallenge) {
                // More than kMaxChallengeRounds challenges on one link end the login with a data
                // error instead of looping.
                if (++challengeRounds > kMaxChallengeRounds) {
                    SDK_LOG(LOG_LEVEL_ERR, "[LogonDevice]login %s:%d, device keeps challenging, rounds=%d", text,
                            port, challengeRounds);
                    SetError(ZAN_ERR_NETWORK_ERRORDATA);
                    break;
                }
                // The link parameters are updated in place, so the next send on the same link
                // carries the challenge device version.
                link.deviceVersion = kChallengeDeviceVersion;
                SetCommandConnectParam(int(id), &link);
                // The challenge must fit its 63 bytes: a longer one is refused
                // rather than cut, since keying with a cut challenge can only fail.
                const size_t bodyLength = std::min<size_t>(recv.received, sizeof reply);
                if (DecodeLoginChallenge(reply, bodyLength, challenge) <= 0) {
                    SDK_LOG(LOG_LEVEL_ERR, "[LogonDevice]login %s:%d, bad challenge, length=%u", text, port,
                            recv.received);
                    SetError(ZAN_ERR_NETWORK_ERRORDATA);
                    break;
                }
                mode = kCredentialChallenge;
                continue;
            } else if ((status == kStatusBadPassword || status == kStatusVersion) && versionChanges < 2) {
                // Older client versions weaken what is sent; only devices
                // allowed them get them, and plain text needs its own consent.
                uint32_t next = link.clientVersion;
                // Only devices whose fallback entry has the older-scramble flag get a lower
                // version, and a step to plain text also needs the plain-text flag. Every
                // bad-password or version answer counts, allowed or not, so at most two are acted
                // on.
                if ((fallbacks & LOGIN_FALLBACK_OLDER_SCRAMBLE) != 0 && SelectLoginVersion(&next, recv.extra) == 0 &&
                    (next != kClientVersionPlain || (fallbacks & LOGIN_FALLBACK_PLAIN_TEXT) != 0)) {
                    link.clientVersion = next;
                    anotherLink = true;
                }
                ++versionChanges;
            } else if (status == kStatusBlockForm) {
                // The block form uses a different command, so it needs a new link.
                link.command = kCmdLoginBlock;
                mode = kCredentialBlock;
                anotherLink = true;
            }
            SDK_LOG(LOG_LEVEL_ERR, "[LogonDevice]login %s:%d error, cmd=0x%x, cmd_id=0x%x, status=%u", text, port,
                    link.command, id, status);
            break;
        }
        // Every link opened here is closed before the next pass or the return.
        CloseCommandConnection(int(id));
    }

    // The caller's outputs are written only on success.
    if (result == 0) {
        if (deviceUserId != nullptr)
            *deviceUserId = userId;
        if (deviceVersion != nullptr)
            *deviceVersion = version;
        if (protocol != nullptr)
            *protocol = protocolWord;
        SetError(ZAN_ERR_NOERROR);
    } else if (LastError() == ZAN_ERR_NOERROR) {
        // Statuses 39 and 100 are steps, not errors; a login that ends on one
        // of them still failed and must not read as "No error".
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
    }
    // One byte longer than the 48-byte serial field, so the copy stays terminated for the log.
    char serial[49] = {};
    if (info != nullptr)
        std::memcpy(serial, info->sSerialNumber, 48);
    SDK_LOG(LOG_LEVEL_INF, "[LogonDevice]login %s:%d out, device_ver=%02u%02u%04u%02u%02u, protocol=0x%x sn=%20s",
            text, port, version >> 24, (version >> 16) & 0xFF, 2000 + ((version >> 10) & 0x3F), (version >> 6) & 0xF,
            version & 0x3F, protocolWord, serial);
    return result;
}

// Sends a bodyless command on a short link built from the given user id, version and address. The
// reply status goes to *status whether or not the command succeeded, and any reply buffer the link
// allocated is released.
int ShortUserCommand(uint32_t command, int32_t deviceUserId, uint32_t deviceVersion, const LUX_ADDR_T& addr,
                     uint32_t* status)
{
    ShortCommand sc{};
    sc.size = kShortCommandSize;
    sc.link.linkType = 0;
    sc.link.command = command;
    sc.link.deviceUserId = uint32_t(deviceUserId);
    sc.link.deviceVersion = deviceVersion;
    sc.link.deviceAddr = addr;
    sc.link.connectTimeout = ConnectTime();
    const int rc = ShellExecuteCommand(&sc);
    if (status != nullptr)
        *status = sc.recv.status;
    if (sc.recv.buffer != nullptr)
        ReleaseRecvBuffer(&sc.recv);
    return rc;
}

int LogoutDevice(int user)
{
    UserCtrl* uc = GetUserCtrl();
    if (uc->CheckUserIndex(user) != 0)
        return -1;
    LUX_ADDR_T addr{};
    uc->GetDeviceAddr(user, &addr);
    uint32_t status = 0;
    if (ShortUserCommand(kCmdLogout, uc->GetDeviceUserID(user), uc->GetDeviceVersion(user), addr, &status) == 0)
        return 0;
    // A device that no longer knows the user is already logged out, so this counts as success with
    // the error cleared.
    if (status == kStatusNoSuchUser) {
        SetError(ZAN_ERR_NOERROR);
        return 0;
    }
    return -1;
}

int ReLogonDevice(int user)
{
    // When the global control refuses re-logons, the caller sees the user as no longer existing.
    if (GetGlobalCtrl()->CheckReLogon() != 0) {
        SetError(ZAN_ERR_USERNOTEXIST);
        return -1;
    }
    UserCtrl* uc = GetUserCtrl();
    if (uc->CheckUserIndex(user) != 0)
        return -1;
    bool locked = false;
    // Up to 100 lock attempts 50 ms apart, about five seconds, abandoned early once the user
    // starts logging out.
    for (int i = 0; i < 100 && !uc->IsLoggingOut(user); ++i) {
        if (uc->TryLockUserByIndex(user) == 0) {
            locked = true;
            break;
        }
        LUX_Sleep(50);
    }
    if (!locked) {
        SDK_LOG(LOG_LEVEL_ERR,
                "[ReLogonDevice] reLogon device failed,  because TryLockUserByIndex error, user_id=%d", user);
        return -1;
    }

    int result = -1;
    // A name that no longer resolves keeps the address the user had.
    uc->ResolveDeviceAddr(user);
    LUX_ADDR_T addr{};
    uc->GetDeviceAddr(user, &addr);
    uint32_t status = 0;
    // Checked again under the lock, since the user may have been removed or begun logging out
    // while this waited.
    if (uc->CheckUserIndex(user) != 0 || uc->IsLoggingOut(user)) {
        result = -1;
    } else if (ShortUserCommand(kCmdKeepAlive, uc->GetDeviceUserID(user), uc->GetDeviceVersion(user), addr,
                                &status) == 0) {
        // The device still knows the user, so no new login is needed.
        result = 0;
    } else if (status == kStatusNoSuchUser) {
        // Only the no-such-user answer leads to a full login with the stored name and password;
        // any other failure leaves the user's record as it was.
        char name[64] = {};
        char password[64] = {};
        uc->GetUserName(user, name, sizeof name);
        uc->GetPassword(user, password, sizeof password);
        ZXR_LOGIN_DEVICE_INFO info{};
        uint32_t deviceUserId = 0;
        uint32_t version = 0;
        uint32_t protocolWord = 0;
        // The user index is checked again after the login, which can take seconds, before its
        // record is overwritten.
        if (LogonDevice(&addr, name, password, &info, &deviceUserId, &version, &protocolWord) == 0 &&
            uc->CheckUserIndex(user) == 0) {
            uc->SetDeviceUserID(user, int32_t(deviceUserId));
            uc->SetDeviceVersion(user, version);
            uc->SetProtocolVersion(user, protocolWord);
            UserDeviceInfo dev{};
            uc->GetDeviceInfo(user, &dev);
            DeviceInfoFromLogin(info, &dev);
            uc->SetDeviceInfo(user, &dev);
            result = 0;
        }
        // The password copy on the stack is wiped whatever the login's outcome.
        std::memset(password, 0, sizeof password);
    }
    // Every path past a successful lock releases it here.
    uc->UnlockUserByIndex(user);
    return result;
}

int ResolveHostText(const char* host, char* text, size_t size, int* family)
{
    // The caller's buffer must hold at least 64 bytes.
    if (host == nullptr || text == nullptr || size < 64 || family == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    LUX_ADDR_INFO* list = nullptr;
    if (LUX_GetAddressInfo(host, nullptr, nullptr, &list) != 0 || list == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    int rc = -1;
    // The first address that passes every filter wins, in the order the resolver returned them.
    for (LUX_ADDR_INFO* e = list; e != nullptr; e = e->next) {
        char buf[LUX_ADDR_STRING_LEN];
        if (LUX_GetAddrStringEx(&e->addr, buf, sizeof buf) == nullptr)
            continue;
        if (std::strcmp(buf, "::1") == 0)
            continue;
        // A wildcard address is this host: credentials must never go there
        // by accident.
        if (std::strcmp(buf, "0.0.0.0") == 0 || std::strcmp(buf, "::") == 0)
            continue;
        const bool v6 = std::strchr(buf, ':') != nullptr;
        // IPv4 text longer than 16 characters is skipped, as is any text that does not fit the
        // caller's buffer with its terminator.
        if (!v6 && std::strlen(buf) > 16)
            continue;
        if (std::strlen(buf) + 1 > size)
            continue;
        std::strcpy(text, buf);
        *family = v6 ? LUX_AF_INET6 : LUX_AF_INET;
        rc = 0;
        break;
    }
    // The list is freed on both outcomes; a host whose addresses were all skipped fails with a
    // parameter error.
    LUX_FreeAddressInfo(list);
    if (rc != 0)
        SetError(ZAN_ERR_PARAMETER);
    return rc;
}
