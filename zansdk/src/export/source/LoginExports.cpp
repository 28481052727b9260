// Login and logout exports: they compose the login exchange, the user
// control and the module registry.
#include <cstring>

#include "../../module/login/Logonoff.h"
#include "../../module/login/UserCtrl.h"
#include "../../module/halvex/HalvexEngine.h"
#include "ExportFrame.h"
#include "halvex/scope_exit.h"
#include "baseengine/ModuleRegistry.h"
#include "log/Log.h"

namespace {

// The longest device address text accepted, in characters, not counting the terminator.
constexpr size_t kMaxAddressText = 128;

// Counts characters but stops once the count passes limit, so it reads at most limit + 1 of them.
// Example: with limit 128, a 200-character name stops at 129, which is above 128, so ZAN_Login
// rejects it.
size_t BoundedLength(const char* text, size_t limit)
{
    size_t n = 0;
    while (n <= limit && text[n] != 0)
        ++n;
    return n;
}

} // namespace

ZAN_API int32_t ZAN_Login(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                          ZXR_LOGIN_DEVICE_INFO* lpDeviceInfo)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        if (sDVRIP == nullptr || BoundedLength(sDVRIP, kMaxAddressText) > kMaxAddressText)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        if (sUserName == nullptr || sPassword == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);

        char text[LUX_ADDR_STRING_LEN];
        int family = 0;
        // ResolveHostText turns the name or address into address text and its family. A failure
        // counts as a bad parameter.
        if (ResolveHostText(sDVRIP, text, sizeof text, &family) != 0)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);

        UserInfo info{};
        if (LUX_MakeAddrByString(family, text, wDVRPort, &info.deviceAddr) != 0)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        // The name as given, so that it can be resolved again at a re-login.
        LUX_CopyTextField(info.hostName, sizeof info.hostName, sDVRIP, kMaxAddressText);
        std::memcpy(info.streamKey, kPlainStreamKey, sizeof info.streamKey);
        // info was zeroed and at most size - 1 bytes are copied, so the last byte of the name and
        // password fields stays 0.
        LUX_CopyTextField(info.userName, sizeof info.userName - 1, sUserName, sizeof info.userName - 1);
        LUX_CopyTextField(info.password, sizeof info.password - 1, sPassword, sizeof info.password - 1);

        ZXR_LOGIN_DEVICE_INFO device{};
        uint32_t deviceUserId = 0;
        uint32_t version = 0;
        uint32_t protocol = 0;
        // On success the device fills in its info, the user id it gave this session, its version
        // and its protocol, and all of them are kept in info below.
        if (LogonDevice(&info.deviceAddr, info.userName, info.password, &device, &deviceUserId, &version,
                        &protocol) != 0) {
            uint32_t error = 0;
            GetGlobalCtrl()->GetLastError(&error);
            // The password stays out of the log.
            SDK_LOG(LOG_LEVEL_ERR, "[ZAN_Login_V30]LogonDevice %s FAILED, User %s, err=%u", sDVRIP, info.userName,
                    error);
            // The password is wiped from the local copy before every return that follows its copy:
            // here, after AddUser fails, and after AddUser succeeds.
            std::memset(info.password, 0, sizeof info.password);
            return kExportInvalid;
        }
        info.deviceUserId = int32_t(deviceUserId);
        info.deviceVersion = version;
        info.protocol = protocol;
        DeviceInfoFromLogin(device, &info.deviceInfo);

        int user = -1;
        // AddUser stores the session and gives back the user index that the other exports take as
        // lUserID.
        if (GetUserCtrl()->AddUser(&info, &user) != 0) {
            uint32_t error = 0;
            GetGlobalCtrl()->GetLastError(&error);
            // The device accepted the login: leave it no session behind.
            ShortUserCommand(kCmdLogout, info.deviceUserId, version, info.deviceAddr, nullptr);
            std::memset(info.password, 0, sizeof info.password);
            return ExportFail(error, kExportInvalid);
        }
        std::memset(info.password, 0, sizeof info.password);
        // lpDeviceInfo is optional and is filled only on success.
        if (lpDeviceInfo != nullptr)
            *lpDeviceInfo = device;
        return ExportSuccess<int32_t>(user);
    });
}

ZAN_API ZAN_BOOL ZAN_Logout(int32_t lUserID)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        UserCtrl* uc = GetUserCtrl();
        if (uc->CheckUserIndex(lUserID) != 0)
            return kExportFalse;

        SDK_LOG(LOG_LEVEL_DBG, "[%d] Logout_v30 in CallRigisteredFuncCloseUIDLink", lUserID);
        // The user's links are closed before the logout begins.
        CloseAllLinksOfUser(lUserID);

        // No re-login may start from here on, and one already running is waited
        // for: it would leave a session on the device that nobody logs out.
        uc->BeginLogout(lUserID);
        {
            uc->LockUserByIndex(lUserID);
            // The scope guard unlocks the user on every exit from this block, including the early
            // return after GetUserInfo.
            halvex::ScopeExit unlock([&] { uc->UnlockUserByIndex(lUserID); });
            UserInfo info{};
            if (uc->GetUserInfo(lUserID, &info) != 0)
                return kExportFalse;
            std::memset(info.password, 0, sizeof info.password);
            // Push-mode users are closed through the halvex engine by their userParam, and other
            // users are logged out on the device. A failed close is only logged, and the logout
            // goes on.
            if (info.deviceInfo.pushFlag != 0) {
                if (GetHalvexEngine()->Close(info.deviceInfo.userParam) != 0)
                    SDK_LOG(LOG_LEVEL_ERR, "push--[%d] Logout_v30 in StopHalvexWork failed, lHandle[%d]", lUserID,
                            info.deviceInfo.userParam);
            } else {
                LogoutDevice(lUserID);
            }
        }

        // The user is deleted only after its lock has been released.
        if (uc->DelUser(lUserID) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Logout_v30 out deluser failed", lUserID);
            return kExportFalse;
        }
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Logout_v30 in DelUser success", lUserID);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}
