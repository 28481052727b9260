/*
 * Opens a command link to a logged-in user's device and hands its id to the owner. Unless an
 * existing connection is attached, it then sends the command and waits for the answer. Each
 * attempt rebuilds the link parameters, so a stored re-login's user id and device version are
 * used. A status 30 answer drops the link, logs the user in again and retries.
 */
#include "login/DeviceLink.h"

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"

int OpenDeviceLink(DeviceLinkOpen& o)
{
    UserCtrl* users = GetUserCtrl();
    // A stop flag set between attempts ends the loop with -1 and leaves the last error untouched.
    for (int relogons = 0; o.stop == nullptr || o.stop->load() == 0; ++relogons) {
        LinkParam param = {};
        param.command = o.command;
        param.deviceUserId = uint32_t(users->GetDeviceUserID(o.userId));
        param.deviceVersion = users->GetDeviceVersion(o.userId);
        param.clientVersion = o.clientVersion;
        param.connectTimeout = o.connectTimeout;
        users->GetDeviceAddr(o.userId, &param.deviceAddr);
        param.socket = o.socket;
        param.attach = o.attach ? 1 : 0;
        uint32_t id = 0;
        if (OpenCommandConnection(&param, o.callback, o.owner, &id) != 0) {
            if (o.openFailsAsConnect)
                GetGlobalCtrl()->SetLastError(ZAN_ERR_NETWORK_FAIL_CONNECT);
            return -1;
        }
        if (o.recvTimeoutMs != 0)
            SetCommandRecvTimeOut(int(id), int(o.recvTimeoutMs));
        o.adopt(int(id));
        if (o.attach)
            return 0;
        SendBuffer payload = {static_cast<char*>(const_cast<void*>(o.body)), o.bodyLength};
        CommandRecvParam recv = {};
        recv.buffer = static_cast<char*>(o.reply);
        recv.bufferSize = o.replySize;
        const int sent = SendCommandWithRecv(int(id), o.command, &payload, &recv);
        if (recv.buffer != static_cast<char*>(o.reply))
            ReleaseRecvBuffer(&recv);
        o.replyStatus = recv.status;
        o.replyExtra = recv.extra;
        if (sent == 0)
            return 0;
        // Read before drop and the re-login, because either can overwrite the thread's last error.
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        o.drop();
        if (recv.status == kStatusNoSuchUser && relogons < kMaxCommandReLogons && ReLogonDevice(o.userId) == 0)
            continue;
        if (o.keepCommandError || recv.status != kStatusNoSuchUser)
            GetGlobalCtrl()->SetLastError(error);
        return -1;
    }
    return -1;
}
