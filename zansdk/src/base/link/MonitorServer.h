// Listen servers for connections that devices open (pushed alarm messages,
// pushed requests of devices behind a NAT), the UDP address query, and the
// one-shot short command.
#pragma once

#include <cstdint>

#include "link/CommandInterface.h"
#include "lux_addr.h"

// Called on a connection thread. pushed 1: `data` holds a pushed request (the
// 20-byte push header and its content) and `socket` now belongs to the
// callback, which answers on it and closes it or hands it on. pushed 0:
// `data` holds one plain message and the server closes the socket after the
// call; a length of 0 reports a failed connection, with the reason in
// `error` when the first read failed (else 0).
using MonitorServerCallBack = void (*)(LUX_ADDR_T* peer, void* user, char* data, uint32_t length,
                                       uint32_t error, int socket, int pushed);

inline constexpr int kMonitorServerMax = 4096;
// Receive buffer of a connection thread; longer messages get a heap buffer.
inline constexpr uint32_t kMonitorRecvBuffer = 102400;
inline constexpr uint32_t kMonitorPlainLimit = 0x600000;
inline constexpr uint32_t kMonitorPushLimit = 0x300000;
// Wait after a failed accept (for example out of descriptors) before the
// next one, so a listener that stays readable does not spin.
inline constexpr uint32_t kAcceptBackoffMs = 100;

// networkOrder non-zero: the 4-byte length that opens a plain message is
// big-endian, else little-endian.
int StartMonitorServer(const LUX_ADDR_T* localAddr, MonitorServerCallBack callback, void* user, int udp,
                       int* handle, int networkOrder);
int StopMonitorServer(int handle);
// Accepts that failed on a server so far (-1 for an unknown handle).
int GetMonitorServerAcceptFailures(int handle);

// One command on a fresh link: open, send, read the reply, close. Every user
// sets size to kShortCommandSize; any other value is refused.
struct ShortCommand {
    uint32_t size;
    LinkParam link;             // its command field is the command sent
    SendBuffer send;
    CommandRecvParam recv;
};
// 184 bytes here (the records hold pointers); the size word keeps the one
// value every caller agrees on.
static_assert(sizeof(ShortCommand) == 184, "ShortCommand layout");
inline constexpr uint32_t kShortCommandSize = 176;

int ShellExecuteCommand(ShortCommand* command);
