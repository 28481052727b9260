/*
 * Adapts the user control and SendCommandWithUser to the zcfg::CfgDevice interface that the
 * configuration code calls, forwarding each query for a user index.
 */
#include "login/LoginCfgDevice.h"

#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"

namespace {

class LoginCfgDevice final : public zcfg::CfgDevice {
public:
    int CheckUser(int user) override { return GetUserCtrl()->CheckUserIndex(user); }
    uint32_t DeviceVersion(int user) override { return GetUserCtrl()->GetDeviceVersion(user); }
    uint8_t Flag0(int user) override { return GetUserCtrl()->GetUserFlag0(user); }
    uint8_t Flag1(int user) override { return GetUserCtrl()->GetUserFlag1(user); }
    uint8_t Flag2(int user) override { return GetUserCtrl()->GetUserFlag2(user); }
    // A user whose device record cannot be read reports type 0, just as Channels and IpChannels
    // report 0.
    int16_t DeviceType(int user) override
    {
        UserDeviceInfo info{};
        if (GetUserCtrl()->GetDeviceInfo(user, &info) != 0)
            return 0;
        return static_cast<int16_t>(info.devType);
    }
    uint8_t Channels(int user) override
    {
        UserDeviceInfo info{};
        return GetUserCtrl()->GetDeviceInfo(user, &info) == 0 ? info.channels : 0;
    }
    uint8_t IpChannels(int user) override
    {
        UserDeviceInfo info{};
        return GetUserCtrl()->GetDeviceInfo(user, &info) == 0 ? info.ipChannels : 0;
    }
    int Send(int user, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        // A time-out of 0 lets GetCommandTimeout apply the global time-out and the command's
        // factor.
        return SendCommandWithUser(user, command, body, length, 0, recv, recvSize, received);
    }
};

} // namespace

zcfg::CfgDevice& GetLoginCfgDevice()
{
    // Created on the first call and never deleted, so the reference stays valid through static
    // destruction.
    static LoginCfgDevice& device = *new LoginCfgDevice();
    return device;
}
