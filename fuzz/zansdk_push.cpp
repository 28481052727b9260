// The dispatcher of pushed requests: a whole request (push header and
// content) as a push server hands it over, answered on one end of a socket
// pair. Logons are accepted by the registration receiver, so that the heart
// link and the session requests of a logged-on user are reached too; every
// user is removed again after each input.
#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushedRequests.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int Accept(int32_t, void*, void*, void*)
{
    return 0;
}

void Start()
{
    static const bool started = [] {
        if (GetGlobalCtrl()->Init() != 0)
            std::abort();
        SetHeartLinkWaitDivisor(1000);
        GetMsgCallBackInstance()->SetRegMessCallBack(&Accept, nullptr);
        return true;
    }();
    (void)started;
}

void RemoveUsers()
{
    for (int user = 0; user < kMaxUsers; ++user) {
        UserDeviceInfo dev{};
        if (GetUserCtrl()->GetDeviceInfo(user, &dev) != 0)
            continue;
        if (dev.pushFlag != 0)
            GetHalvexEngine()->StopHalvexWork(dev.userParam);
        GetUserCtrl()->DelUser(user);
    }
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
    // The dispatcher may answer up to a few dozen bytes; never block on it.
    int room = 1 << 16;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    LUX_ADDR_T peer{};
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 4000, &peer);
    std::vector<char> copy(data, data + size);
    DispatchPushedRequest(&peer, copy.data(), uint32_t(copy.size()), fds[0]);
    RemoveUsers();
    close(fds[1]);
    return 0;
}
