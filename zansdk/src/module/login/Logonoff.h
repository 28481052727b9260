// Device login and logout over the private protocol: the login exchange
// with its second form (status 39), challenge (status 100) and, where a
// device is allowed them, older client versions (status 3 or 6); reading
// the device's identity from the reply; logout; re-login of a user whose
// device forgot the login.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZANSDK.h"
#include "lux.h"

// Commands of the login family and the probes around it.
inline constexpr uint32_t kCmdLogin = 0x10000;
inline constexpr uint32_t kCmdLoginBlock = 0x10010;
inline constexpr uint32_t kCmdLogout = 0x10100;
inline constexpr uint32_t kCmdKeepAlive = 0x10200;

// Device version word a login link starts with (2.2 of 2008-03-14: version
// byte 90), and the one a challenge switches it to (version byte 99).
inline constexpr uint32_t kLoginLinkDeviceVersion = 0x020220CE;
inline constexpr uint32_t kChallengeDeviceVersion = 0x0300209C;

inline constexpr uint32_t kLoginReplyMax = 1024;
inline constexpr uint32_t kLoginReplyRead = 92;
// A device that keeps answering with a challenge is challenged at most
// this many times on one link.
inline constexpr int kMaxChallengeRounds = 3;

// Device statuses the login reacts to.
inline constexpr uint32_t kStatusOk = 1;
inline constexpr uint32_t kStatusBadPassword = 3;
inline constexpr uint32_t kStatusVersion = 6;
inline constexpr uint32_t kStatusNoSuchUser = 30;
inline constexpr uint32_t kStatusBlockForm = 39;
inline constexpr uint32_t kStatusChallenge = 100;

// Older client versions resend the credentials in weaker forms, and the
// oldest in plain text. A device gets them only when allowed explicitly:
// anything at the device's address could otherwise make the client give
// the password away.
enum LoginFallbackFlags : uint32_t {
    LOGIN_FALLBACK_NONE = 0,
    // After status 3 or 6, retry with client version 0x010214CF (scramble).
    LOGIN_FALLBACK_OLDER_SCRAMBLE = 1,
    // Additionally allow the last step, client version 0x01001284, which
    // sends user name and password in plain text.
    LOGIN_FALLBACK_PLAIN_TEXT = 2,
};

// Sets the fallbacks allowed for the device at `address` (IP text) and
// `port`; LOGIN_FALLBACK_NONE forgets the device. -1 for a bad address.
int SetLoginFallback(const char* address, uint16_t port, uint32_t flags);
uint32_t GetLoginFallback(const LUX_ADDR_T* address);
void ClearLoginFallbacks();

// 0 and the next older client version in *clientVersion; -1 when none is
// left, or when both the client and the device version are recent.
int SelectLoginVersion(uint32_t* clientVersion, uint32_t deviceVersion);

// Reads the device-side user id, the device information and the protocol
// word from a login reply body of `length` bytes (bytes past the length
// read as 0). `info` may be null. Returns 0.
int ParseLoginReply(const uint8_t* body, size_t length, uint32_t* userId, ZXR_LOGIN_DEVICE_INFO* info,
                    uint32_t* protocol);

// Logs in; 0 with the outs filled, or -1 with the thread's last error set.
// `info` is zeroed first when given.
int LogonDevice(const LUX_ADDR_T* address, const char* userName, const char* password,
                ZXR_LOGIN_DEVICE_INFO* info, uint32_t* deviceUserId, uint32_t* deviceVersion,
                uint32_t* protocol);

// One exchange without payload on a short link for a device-side user id
// (keep-alive probe, logout). The reply status goes to *status when given.
int ShortUserCommand(uint32_t command, int32_t deviceUserId, uint32_t deviceVersion, const LUX_ADDR_T& addr,
                     uint32_t* status);

// Logs the user's device out on a short link; a device that no longer
// knows the login (status 30) counts as logged out.
int LogoutDevice(int user);

// When the device answers the keep-alive probe with status 30, logs in
// again with the stored credentials and updates the user record. 0 when the
// device knows the user (again).
int ReLogonDevice(int user);

// Resolves an address text or host name: the first result that is not
// "::1" and not a wildcard address. `text` gets the numeric form
// (`size` >= 64) and `family` LUX_AF_INET or LUX_AF_INET6. -1 with error 17
// when nothing usable comes back.
int ResolveHostText(const char* host, char* text, size_t size, int* family);
