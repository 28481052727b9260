/*
 * Sends one-request, one-reply commands for a logged-in user and picks their receive time-out.
 * GetCommandTimeout scales the global receive time-out by a factor looked up in three fixed
 * tables. SendCommandWithUser builds a ShortCommand from the user control's record. For a device
 * flagged as pushing, it hands the command to the heart-link engine; otherwise it runs the command
 * on a short link in a loop that re-logs the user in and resends when the device answers with the
 * no-such-user status. After every attempt the reply length and any buffer the link allocated are
 * handled the same way.
 */
#include "CommandWithUser.h"

#include <cstring>

#include "../halvex/HalvexEngine.h"
#include "Logonoff.h"
#include "UserCtrl.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/MonitorServer.h"
#include "log/Log.h"

namespace {

// Commands that wait three times the global receive time-out; the six and twelve tables below work
// the same way.
constexpr uint32_t kSlow3[] = {0x2011A, 0x4053D, 0x111095, 0x111096, 0x111205, 0x111206, 0x111314, 0x1119AE};
constexpr uint32_t kSlow6[] = {0x20210, 0x20211, 0x20219, 0x20A01, 0x30700, 0x40550, 0x40551, 0x100032,
                               0x100080, 0x110040, 0x110041, 0x110140, 0x110141, 0x1110AA, 0x1110E7};
constexpr uint32_t kSlow12[] = {0x20140, 0x30009, 0x110150, 0x110151, 0x110152,
                                0x110153, 0x110160, 0x110161, 0x110170, 0x110171};

// A plain linear search; the tables are small and fixed, so they need no ordering.
template <size_t N>
bool In(const uint32_t (&table)[N], uint32_t command)
{
    for (uint32_t c : table)
        if (c == command)
            return true;
    return false;
}

} // namespace

uint32_t GetCommandTimeout(uint32_t command, uint32_t timeout)
{
    if (timeout != 0)
        return timeout;
    // Worked example: with a global receive time-out of 5000 ms and a timeout of 0, command
    // 0x2011A gets 15000 ms, 0x20140 gets 60000 ms, and a command in no table gets 5000 ms.
    const uint32_t base = GetGlobalCtrl()->GetRecvTimeOut();
    if (In(kSlow3, command))
        return base * 3;
    if (In(kSlow6, command))
        return base * 6;
    if (In(kSlow12, command))
        return base * 12;
    return base;
}

int SendCommandWithUser(int user, uint32_t command, const void* sendBuf, uint32_t sendLength, uint32_t timeout,
                        void* recvBuf, uint32_t recvSize, uint32_t* received)
{
    UserCtrl* uc = GetUserCtrl();
    // An invalid user index fails before anything is sent; the error the check left is only
    // logged, not replaced.
    if (uc->CheckUserIndex(user) != 0) {
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        SDK_LOG(LOG_LEVEL_ERR, "CheckUserIndex failed[%u]!", error);
        return -1;
    }
    UserDeviceInfo dev{};
    uc->GetDeviceInfo(user, &dev);

    ShortCommand sc{};
    sc.size = kShortCommandSize;
    sc.link.linkType = 0;
    sc.link.command = command;
    uc->GetDeviceAddr(user, &sc.link.deviceAddr);
    GetGlobalCtrl()->GetConnectTime(&sc.link.connectTimeout, nullptr);
    sc.link.socket = dev.socket;
    sc.link.attach = dev.pushFlag;
    // A null buffer or a zero length leaves the send part empty, so only the command header goes
    // out.
    if (sendBuf != nullptr && sendLength != 0) {
        sc.send.data = static_cast<char*>(const_cast<void*>(sendBuf));
        sc.send.length = sendLength;
    }
    // Computed once, so every resend after a re-login waits the same time.
    const uint32_t waitMs = GetCommandTimeout(command, timeout);

    // Runs before each attempt, because an earlier attempt may have left a status, a received
    // length or a link-allocated buffer in recv. With no caller buffer the size is 0, so the link
    // allocates its own.
    auto resetRecv = [&] {
        sc.recv = CommandRecvParam{};
        sc.recv.timeout = waitMs;
        sc.recv.buffer = static_cast<char*>(recvBuf);
        sc.recv.bufferSize = recvBuf != nullptr ? recvSize : 0;
    };
    // A body the link allocated because the caller gave no buffer is not
    // wanted by anybody.
    auto dropAllocated = [&] {
        if (recvBuf == nullptr && sc.recv.buffer != nullptr)
            ReleaseRecvBuffer(&sc.recv);
    };
    auto giveLength = [&] {
        if (received != nullptr)
            *received = sc.recv.received;
    };

    // A device with the push flag is reached over its heart link, with no short link and no
    // re-login; on success the last error is cleared here.
    if (dev.pushFlag != 0) {
        resetRecv();
        const int handle = uc->GetUserParam(user);
        if (GetHalvexEngine()->SendCommandUseHeartLink(handle, &sc) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "SendCommandUseHeartLink failed[%d], nCommand[%x]!", handle, command);
            giveLength();
            dropAllocated();
            return -1;
        }
        SDK_LOG(LOG_LEVEL_DBG, "SendCommandUseHeartLink success, RecvBuf.len[%u], nActualRecvBytes[%u]!",
                sc.recv.bufferSize, sc.recv.received);
        giveLength();
        dropAllocated();
        GetGlobalCtrl()->SetLastError(ZAN_ERR_NOERROR);
        return 0;
    }

    // With kMaxCommandReLogons at 3, a device that answers status 30 every time gets four sends;
    // the last one returns -1 with relogons at 3.
    for (int relogons = 0;; ++relogons) {
        // A re-login changes both.
        sc.link.deviceUserId = uint32_t(uc->GetDeviceUserID(user));
        sc.link.deviceVersion = uc->GetDeviceVersion(user);
        resetRecv();
        const int rc = ShellExecuteCommand(&sc);
        giveLength();
        dropAllocated();
        if (rc == 0)
            return 0;
        // A device that keeps forgetting the user is not chased forever.
        if (sc.recv.status != kStatusNoSuchUser || relogons >= kMaxCommandReLogons)
            return -1;
        if (ReLogonDevice(user) != 0) {
            // ReLogonDevice leaves its own reason; a probe that found the
            // device knowing the user again leaves none, so the command is
            // retried.
            return -1;
        }
        // ReLogonDevice may resolve the device's host name again, so the address is read afresh
        // before the resend.
        uc->GetDeviceAddr(user, &sc.link.deviceAddr);
    }
}
