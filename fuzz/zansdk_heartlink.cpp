// The heart link's reading of what a push-mode device sends on its
// connection: keep-alives, logouts, push messages and replies to a command
// that waits meanwhile. The input is the device's byte stream; the session
// runs until the command has its answer or its (shortened) wait ends.
#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "link/MonitorServer.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ZAN_BOOL OnMessage(int32_t, ZXR_ALARMER_EX*, char*, uint32_t, void*)
{
    return 1;
}
int OnRegister(int32_t, void*, void*, void*)
{
    return 0;
}

void Start()
{
    static const bool started = [] {
        if (GetGlobalCtrl()->Init() != 0)
            std::abort();
        SetHeartLinkWaitDivisor(1000);  // 20 ms waits
        GetMsgCallBackInstance()->SetMessageCallBack(&OnMessage, nullptr);
        GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
        GetHalvexEngine()->HalvexInit();
        return true;
    }();
    (void)started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Start();
    if (size > (1u << 20))
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    int room = 1 << 21;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);

    UserInfo info{};
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 0, &info.deviceAddr);
    std::memcpy(info.userName, "fuzz", 4);
    info.deviceInfo.pushFlag = 1;
    info.deviceInfo.socket = fds[0];
    int user = -1;
    if (GetUserCtrl()->AddUser(&info, &user) != 0)
        std::abort();
    GetHalvexEngine()->HalvexInit();
    int handle = -1;
    if (GetHalvexEngine()->StartHalvexWork(user, &handle, fds[0], 15, 3) != 0)
        std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = write(fds[1], data + at, size - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    // A command waits while the input is read; its first request has
    // sequence 1, which inputs can answer.
    ShortCommand command{};
    command.size = kShortCommandSize;
    command.link.command = 0x20000;
    GetHalvexEngine()->SendCommandUseHeartLink(handle, &command);
    ReleaseRecvBuffer(&command.recv);
    shutdown(fds[1], SHUT_WR);
    GetHalvexEngine()->StopHalvexWork(handle);
    GetUserCtrl()->DelUser(user);
    close(fds[1]);
    return 0;
}
