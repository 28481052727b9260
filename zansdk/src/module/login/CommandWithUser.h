// Commands of one request and one reply sent for a logged-in user: each on
// a short link of its own, with the receive time-out stretched for commands
// the device answers slowly, a re-login when the device no longer knows the
// user, and the heart link for devices that logged in over a connection
// they opened.
#pragma once

#include <cstdint>

// A command that meets status 30 is sent again after each successful
// re-login, at most this many times.
inline constexpr int kMaxCommandReLogons = 3;

// The time-out when it is not 0, else the global receive time-out times the
// command's factor (3, 6 or 12 for slow commands, 1 otherwise).
uint32_t GetCommandTimeout(uint32_t command, uint32_t timeout);

// Sends `command` with `sendLength` bytes of `sendBuf` (null or 0: the
// header alone) for `user` and reads the reply body into `recvBuf`
// (`recvSize` bytes; error 43 when the body is larger). A null `recvBuf`
// discards any body. The received length goes to *received when given, on
// failure too. 0, or -1 with the thread's last error set (the converted
// reply status, or the link's own error when no reply came).
int SendCommandWithUser(int user, uint32_t command, const void* sendBuf, uint32_t sendLength,
                        uint32_t timeout = 0, void* recvBuf = nullptr, uint32_t recvSize = 0,
                        uint32_t* received = nullptr);
