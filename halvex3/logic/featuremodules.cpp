#include "logic/configuremdl.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/playbackmdl.h"
#include "logic/realplaymdl.h"

// The feature modules join the bus here as they are built; the router lives
// without the ones that are missing and answers requests for them with -1.
CProcessBase* CreateFeatureModule(int mdlId, CLogicMdl* router)
{
    switch (mdlId) {
    case MDL_REALPLAY:
        return new CRealPlayMdl(router);
    case MDL_CONFIGURE:
        return new CConfigureMdl(router);
    case MDL_LOGINDEV:
        return new CLoginDeviceMdl(router);
    case MDL_PLAYBACK:
        return new CPlayBackMdl(router);
    default:
        return nullptr;
    }
}
