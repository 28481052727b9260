#include "HalvexEngine.h"

#include <cstdlib>
#include <cstring>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/MonitorServer.h"

namespace {

int SessionError(int sessionIndex)
{
    GetGlobalCtrl()->SetLastError(sessionIndex < 0 || sessionIndex >= kHeartLinkSessions ? ZAN_ERR_PARAMETER
                                                                                         : ZAN_ERR_ORDER);
    return -1;
}

} // namespace

int CHalvexEngine::SendCommandUseHeartLink(int sessionIndex, ShortCommand* command)
{
    if (command == nullptr) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return SessionError(sessionIndex);
}

int CHalvexEngine::Close(int sessionIndex)
{
    return SessionError(sessionIndex);
}

CHalvexEngine* GetHalvexEngine()
{
    static CHalvexEngine engine;
    return &engine;
}

int CopyHeartLinkReply(ShortCommand* command, const uint8_t* body, uint32_t length)
{
    if (command == nullptr || (body == nullptr && length != 0)) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CommandRecvParam& recv = command->recv;
    if (recv.buffer == nullptr) {
        // The size comes from the device: cap it like the link does.
        if (length > kHeartLinkReplyMax) {
            GetGlobalCtrl()->SetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        if (length != 0) {
            recv.buffer = static_cast<char*>(std::malloc(length));
            if (recv.buffer == nullptr) {
                GetGlobalCtrl()->SetLastError(ZAN_ERR_ALLOC_RESOURCE);
                return -1;
            }
            recv.bufferSize = length;
        }
    } else if (recv.bufferSize < length) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_NOENOUGH_BUF);
        return -1;
    }
    if (length != 0)
        std::memcpy(recv.buffer, body, length);
    recv.received = length;
    return 0;
}
