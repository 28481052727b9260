/*
 * Logs in and out through the network SDK the SDK manager holds for key `fac`; without one, login
 * returns 0 and logout does nothing.
 */
#include "Orvo_Plugin.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

int LoginThroughPlugin(int fac, const char* host, int port, const char* user, const char* password)
{
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac);
    if (!net)
        return 0;
    LOGIN_DEVICE_INFO info{};
    return net->LoginDevice(host, port, user, password, &info, 0);
}

void LogoutThroughPlugin(int fac, int login)
{
    if (CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac))
        net->Logout(login);
}
