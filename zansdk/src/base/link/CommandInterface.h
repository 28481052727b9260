// The one interface behind every device connection of the SDK, and the
// records callers describe a link and an exchange with. Callers never keep
// the objects: they open a link through the command table (CommandTable.h)
// and act on it by its link id.
#pragma once

#include <cstdint>

#include "lux_addr.h"

// How to reach a device, filled by the caller. Host order throughout; fields
// a link does not use stay zero.
struct LinkParam {
    uint32_t linkType;        // 0 TCP, 1 UDP, 2 UDP multicast, 3 UDP (as 1), 4+ RTSP transports
    uint32_t command;         // chooses the instance type, request header and receive mode
    uint32_t deviceUserId;    // device-side user id from the login reply
    uint32_t deviceVersion;   // selects the header version byte
    uint32_t protocol;        // the device's protocol word (kept for the preview; not read here)
    uint32_t clientVersion;   // client version word of the login header
    int32_t socket;           // a connection the device opened (with the attach flag)
    uint32_t attach;          // non-zero: link over a device-opened socket, push headers
    LUX_ADDR_T deviceAddr;
    LUX_ADDR_T localAddr;     // family 0: not given
    LUX_ADDR_T groupAddr;     // multicast group (link type 2)
    uint32_t connectTimeout;  // ms; 0: the global connect time
};
static_assert(sizeof(LinkParam) == 120, "LinkParam holds no pointer: 120 bytes");

// Bytes to send; a null pointer or a length of 0 means nothing.
struct SendBuffer {
    char* data;
    uint32_t length;
};
static_assert(sizeof(SendBuffer) == 16, "8 bytes with 4-byte pointers");

// The receive record of one exchange.
struct CommandRecvParam {
    uint32_t timeout;     // ms for the whole reply; 0: the global receive time-out
    uint32_t status;      // out: status of the reply header
    uint32_t extra;       // out: extra word of the reply; SendContentWithRecv input: 5 = HTTP-style reply
    char* buffer;         // in: caller's buffer or null; out: the buffer holding the body
    uint32_t bufferSize;  // in: size of the caller's buffer; out: size the link allocated
    uint32_t received;    // out: bytes received into the buffer
    uint32_t hostOrder;   // non-zero: reply length fields are little-endian
};
static_assert(sizeof(CommandRecvParam) == 40, "28 bytes with 4-byte pointers");

// A body buffer the link allocated because the caller passed none belongs to
// the caller; it is released with this (it comes from malloc).
void ReleaseRecvBuffer(CommandRecvParam* param);

// Called on a link's receive thread with one received unit, or with an SDK
// error code (and what arrived of the unit) when receiving failed. A non-zero
// result asks the link to stop receiving.
using RecvDataCallBack = int (*)(void* user, char* data, uint32_t length, uint32_t error);

// Results: 0 success, -1 failure with the thread's last error set; -2 from an
// implementation for which the operation has no meaning.
class ICommandInterface {
public:
    virtual ~ICommandInterface() = default;
    virtual int OpenConnection(LinkParam* param) = 0;
    virtual int SendHeaderWithRecv(uint32_t command, SendBuffer* payload, CommandRecvParam* recv) = 0;
    virtual int SetConnectParam(LinkParam* param) = 0;
    virtual int SendHeaderWithoutRecv(uint32_t command, SendBuffer* payload) = 0;
    virtual int SendContentWithRecv(SendBuffer* content, CommandRecvParam* recv) = 0;
    // A content send that runs out of time part way fails (error 8) and the
    // link keeps the unsent rest: the rest goes out ahead of anything sent
    // later, so the device never reads a new message inside an unfinished
    // one. A caller that tries the same message again calls
    // RetryContentWithoutRecv, which sends only what has not gone out.
    virtual int SendContentWithoutRecv(SendBuffer* content, int timeoutMs) = 0;
    // For `content` whose send just failed: the rest the link kept of it,
    // or the whole when none of it went out. A link that never keeps a rest
    // sends the whole.
    virtual int RetryContentWithoutRecv(SendBuffer* content, int timeoutMs)
    {
        return SendContentWithoutRecv(content, timeoutMs);
    }
    // A null callback stops receiving. Must not be called from the link's own callback.
    virtual int SetRecvDataCallBack(RecvDataCallBack callback, void* user) = 0;
    virtual int DestroySocket() = 0;
    virtual int CloseConnection() = 0;
    virtual int IncreaseSocketBuffer(int sendFactor, int recvFactor) = 0;
    virtual int DecreaseSocketBuffer(int sendDivisor, int recvDivisor) = 0;
    virtual int SetRecvTimeOut(int ms) = 0;
    virtual int AbandonDataInSocketBuffer() = 0;
    virtual int PauseRecv(int resume) = 0;
    virtual int EnableCallBack(int flag) = 0;
    virtual int AttachSocket(LinkParam* param, int socket, RecvDataCallBack callback, void* user) = 0;
};
