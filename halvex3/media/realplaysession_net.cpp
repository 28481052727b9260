/*
 * Thin wrappers that route live-stream start and stop to the plug-in CSDKManager holds for a key;
 * a key without a loaded plug-in makes start return 0 and stop do nothing.
 */
#include "media/netsdk.h"
#include "media/realplaysession.h"
#include "media/sdkmanager.h"

namespace realplay_net {

bool HasPlugin(int fac)
{
    return CSDKManager::GetInstance()->GetNetSDK(fac) != nullptr;
}

int StartRealPlay(int fac, int login, int channel, int streamType, CRealPlaySession::RealDataCallback cb,
                  void* user)
{
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac);
    return net ? net->StartRealPlay(login, channel, streamType, 0, cb, user) : 0;
}

void StopRealPlay(int fac, int handle, int login, int channel)
{
    if (CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac))
        net->StopRealPlay(handle, login, channel);
}

} // namespace realplay_net
