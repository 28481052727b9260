#include "DeviceManager.h"

#include "RtpLog.h"
#include "device_count.h"
#include "host_messages.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>
#include "le_bytes.h"

namespace {

constexpr uint32_t kSubStreamLinkMode = 0x80000000u;

// Bytes of the login record that tell the device's ports.
constexpr int kLoginAlarmIn = 48;
constexpr int kLoginAlarmOut = 49;
constexpr int kLoginChannels = 52;

void CountWarning(const char* line)
{
    RtpLog("%s\n", line);
}

// ZANSDK preset, cruise and track codes the plug-in sends.
constexpr uint32_t kPresetSet = 8;
constexpr uint32_t kPresetDelete = 9;
constexpr uint32_t kPresetGoto = 39;
constexpr uint32_t kCruiseAddPoint = 30;
constexpr uint32_t kCruiseDwell = 31;
constexpr uint32_t kCruiseSpeed = 32;
constexpr uint32_t kCruiseDeletePoint = 33;
constexpr uint32_t kCruiseRun = 37;
constexpr uint32_t kCruiseStop = 38;

constexpr int kUnknownCommand = -2;
constexpr int kAcceptedNotSent = -1;

} // namespace

ChannelBean::ChannelBean(int key, REAL_DATA_CALLBACK callback, void* user)
    : m_callback(callback), m_user(user), m_pipeline(this), m_key(key)
{
}

void ChannelBean::OnFrame(int dataType, char* buffer, int length)
{
    if (m_callback != nullptr)
        m_callback(m_key, dataType, buffer, length, m_user);
}

void ChannelBean::Input(int dataType, const char* buffer, int length)
{
    // The header comes again when ZANSDK reconnects the preview under the
    // same handle: the pipeline starts over on it.
    if (dataType != CRtpPipeline::kDataTypeRtp && dataType != CRtpPipeline::kDataTypeHeader)
        return;
    m_pipeline.Input(dataType, buffer, length);
}

PtzTarget PtzCommandMap(int command, int p0)
{
    switch (command) {
    case ORVO_PTZ_UP: return {PtzTarget::Speed, 21};
    case ORVO_PTZ_DOWN: return {PtzTarget::Speed, 22};
    case ORVO_PTZ_LEFT: return {PtzTarget::Speed, 23};
    case ORVO_PTZ_RIGHT: return {PtzTarget::Speed, 24};
    case ORVO_PTZ_ZOOM_IN: return {PtzTarget::Speed, 11};
    case ORVO_PTZ_ZOOM_OUT: return {PtzTarget::Speed, 12};
    case ORVO_PTZ_FOCUS_NEAR: return {PtzTarget::Speed, 13};
    case ORVO_PTZ_FOCUS_FAR: return {PtzTarget::Speed, 14};
    case ORVO_PTZ_IRIS_OPEN: return {PtzTarget::Speed, 15};
    case ORVO_PTZ_IRIS_CLOSE: return {PtzTarget::Speed, 16};
    case ORVO_PTZ_GOTO_PRESET: return {PtzTarget::Preset, static_cast<int>(kPresetGoto)};
    case ORVO_PTZ_TOUR: return {PtzTarget::Cruise, static_cast<int>(kCruiseRun)};
    case ORVO_PTZ_UP_LEFT: return {PtzTarget::Speed, 25};
    case ORVO_PTZ_UP_RIGHT: return {PtzTarget::Speed, 26};
    case ORVO_PTZ_DOWN_LEFT: return {PtzTarget::Speed, 27};
    case ORVO_PTZ_DOWN_RIGHT: return {PtzTarget::Speed, 28};
    case ORVO_PTZ_PAN_CRUISE_START:
    case ORVO_PTZ_PAN_CRUISE_STOP: return {PtzTarget::Speed, 29};
    case ORVO_PTZ_SET_LEFT_BORDER:
    case ORVO_PTZ_SET_RIGHT_BORDER:
    case ORVO_PTZ_LINE_SCAN_START:
    case ORVO_PTZ_LINE_SCAN_STOP: return {PtzTarget::None, kAcceptedNotSent};
    case ORVO_PTZ_PATTERN_RECORD_START: return {PtzTarget::Track, 34};
    case ORVO_PTZ_PATTERN_RECORD_STOP: return {PtzTarget::Track, 35};
    case ORVO_PTZ_PATTERN_RUN:
    case ORVO_PTZ_PATTERN_STOP: return {PtzTarget::Track, 36};
    case ORVO_PTZ_AUX_ON:
    case ORVO_PTZ_AUX_OFF: return {PtzTarget::Speed, p0 == 1 ? 3 : 2};
    default: return {PtzTarget::None, kUnknownCommand};
    }
}

uint32_t PtzSpeed(int32_t p4)
{
    return static_cast<uint32_t>(std::clamp(p4 / 2, 1, 7));
}

CDeviceManager::~CDeviceManager()
{
    Close();
    // A manager the plug-in shares is held by its logouts and so ends after
    // them; one that is not waits for them here.
    m_logouts.Wait();
    // Exactly the initialisations this manager made are given back: a
    // further ZAN_Cleanup would release the library under another user.
    std::lock_guard<std::mutex> guard(m_initLock);
    for (; m_initCount > 0; --m_initCount)
        ZAN_Cleanup();
}

bool CDeviceManager::InitSDK(int fac)
{
    const bool ok = ZAN_Init() != 0;
    if (ok) {
        std::lock_guard<std::mutex> guard(m_initLock);
        ++m_initCount;
    }
    ZAN_SetConnectTime(2000, 1);
    ZAN_SetReconnect(30000, 1);
    m_fac = fac;
    return ok;
}

void CDeviceManager::Close()
{
    // ZANSDK makes no further data call for a handle once its stop returned,
    // so no stream of this manager reaches the host afterwards, and none
    // calls back into it once it is gone while another user keeps ZANSDK.
    std::map<int, std::unique_ptr<ChannelBean>> channels;
    {
        std::lock_guard<std::mutex> guard(m_channelLock);
        m_closed = true;
        channels.swap(m_channels);
    }
    // From here the host hears nothing more of this manager: its callbacks
    // go, and so do the reports of its logins, which are logged out below.
    // Closed first, so a login that returns later is refused, not missed.
    const std::vector<int> logins = PluginHostMessages().Forget(this);
    for (const auto& entry : channels)
        ZAN_StopRealPlay(entry.first - 1);
    const auto logoutsEnd = m_logouts.Start(logins, [](int login) { ZAN_Logout(login - 1); }, weak_from_this().lock());
    m_logouts.WaitUntil(logoutsEnd);
}

int CDeviceManager::LoginDevice(const char* address, int port, const char* user, const char* password,
                                LOGIN_DEVICE_INFO* info)
{
    ZXR_LOGIN_DEVICE_INFO record;
    std::memset(&record, 0, sizeof record);
    const int32_t userId =
        ZAN_Login(address, static_cast<uint16_t>(port & 0xFFFF), user, password, &record);
    if (userId == -1)
        return 0;
    if (info != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        info->deviceClass = ORVO_DEVICE_CLASS_IP_CAMERA;
        if (const auto channels = device_count::Read(bytes[kLoginChannels], "channels", &CountWarning))
            info->channels = *channels;
        if (const auto in = device_count::Read(bytes[kLoginAlarmIn], "alarm inputs", &CountWarning))
            info->alarmIn = *in;
        if (const auto out = device_count::Read(bytes[kLoginAlarmOut], "alarm outputs", &CountWarning))
            info->alarmOut = *out;
    }
    if (!PluginHostMessages().AddLoginIfOpen(this, userId + 1, m_channelLock, m_closed)) {
        // Closed while the login ran: closing logged out only the logins it
        // found, so this one ends here and never reaches the host.
        ZAN_Logout(userId);
        return 0;
    }
    return userId + 1;
}

bool CDeviceManager::Logout(int login)
{
    PluginHostMessages().RemoveLogin(login);
    return ZAN_Logout(login - 1) != 0;
}

int CDeviceManager::StartRealPlay(int login, int channel, int stream, REAL_DATA_CALLBACK callback,
                                  void* user)
{
    ZXR_PREVIEW_PARAM param{};
    param.lChannel = channel;
    param.dwLinkMode =
        (stream >= ORVO_STREAM_SUB_FIRST && stream <= ORVO_STREAM_SUB_LAST) ? kSubStreamLinkMode : 0;
    param.hPlayWnd = 0;
    param.sMultiCastIP = nullptr;
    const int32_t handle = ZAN_RealPlay(login - 1, &param, nullptr, nullptr, 0);
    if (handle == -1)
        return 0;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    RtpLog("ConnectChanel ok time is %s\n", stamp);

    const int real = handle + 1;
    {
        std::unique_lock<std::mutex> guard(m_channelLock);
        if (m_closed) {
            // Closed while the stream opened: it never reaches the host.
            guard.unlock();
            ZAN_StopRealPlay(handle);
            return 0;
        }
        m_channels[real] = std::make_unique<ChannelBean>(real, callback, user);
    }
    // Without the standard data callback no packet would ever arrive (a
    // device whose stream does not speak RTP refuses it): a preview that
    // shows nothing must not be reported as started.
    if (ZAN_SetStandardDataCallBack(handle, &CDeviceManager::DataDispatch, this) == 0) {
        RtpLog("ZAN_SetStandardDataCallBack failed, error %u\n", ZAN_GetLastError());
        ZAN_StopRealPlay(handle);
        std::lock_guard<std::mutex> guard(m_channelLock);
        m_channels.erase(real);
        return 0;
    }
    return real;
}

bool CDeviceManager::StopRealPlay(int real)
{
    // ZANSDK makes no further data call for the handle once this returns, so
    // the bean can go afterwards without a callback finding it half removed.
    const bool stopped = ZAN_StopRealPlay(real - 1) != 0;
    if (stopped) {
        std::lock_guard<std::mutex> guard(m_channelLock);
        m_channels.erase(real);
    }
    return stopped;
}

size_t CDeviceManager::StreamCount()
{
    std::lock_guard<std::mutex> guard(m_channelLock);
    return m_channels.size();
}

void CDeviceManager::DataDispatch(int32_t handle, uint32_t dataType, char* buffer, uint32_t length,
                                  void* user)
{
    auto* self = static_cast<CDeviceManager*>(user);
    if (self == nullptr || length > 0x7FFFFFFFu)
        return;
    std::lock_guard<std::mutex> guard(self->m_channelLock);
    const auto it = self->m_channels.find(handle + 1);
    if (it != self->m_channels.end())
        it->second->Input(static_cast<int>(dataType), buffer, static_cast<int>(length));
}

bool CDeviceManager::SendPtzCtrl(int login, int command, int channel, void* extra, PTZ_CTRL_PARAM* param,
                                 bool manage, bool stop)
{
    (void)extra;
    (void)stop; // the stop flag travels in param
    if (param == nullptr)
        return false;
    const int user = login - 1;
    const int ptzChannel = channel + 1;
    return manage ? ManagePtz(user, ptzChannel, command, param)
                  : DirectPtz(user, ptzChannel, command, param);
}

bool CDeviceManager::ManagePtz(int user, int channel, int command, PTZ_CTRL_PARAM* param)
{
    const auto tour = static_cast<uint8_t>(param->p0);
    const auto point = static_cast<uint8_t>(static_cast<uint8_t>(param->p16) + 1);
    switch (command) {
    case ORVO_PTZ_MANAGE_SET_PRESET:
        return ZAN_PTZPreset_EX(user, channel, kPresetSet, static_cast<uint32_t>(param->p4)) != 0;
    case ORVO_PTZ_MANAGE_DELETE_PRESET:
        return ZAN_PTZPreset_EX(user, channel, kPresetDelete, static_cast<uint32_t>(param->p4)) != 0;
    case ORVO_PTZ_MANAGE_ADD_TOUR_POINT: {
        if (ZAN_PTZCruise_EX(user, channel, kCruiseAddPoint, tour, point,
                             static_cast<uint16_t>(param->p4)) == 0)
            return false;
        ZAN_PTZCruise_EX(user, channel, kCruiseDwell, tour, point, static_cast<uint16_t>(param->p8));
        return ZAN_PTZCruise_EX(user, channel, kCruiseSpeed, tour, point,
                                static_cast<uint16_t>(param->p12)) != 0;
    }
    case ORVO_PTZ_MANAGE_DELETE_TOUR_POINT:
        return ZAN_PTZCruise_EX(user, channel, kCruiseDeletePoint, tour, point,
                                static_cast<uint16_t>(param->p4)) != 0;
    default:
        return false; // reading and clearing tours are not supported
    }
}

bool CDeviceManager::DirectPtz(int user, int channel, int command, PTZ_CTRL_PARAM* param)
{
    const PtzTarget target = PtzCommandMap(command, param->p0);
    if (target.call == PtzTarget::None)
        return false;
    if (command == ORVO_PTZ_PAN_CRUISE_START || command == ORVO_PTZ_PAN_CRUISE_STOP)
        param->stop = command == ORVO_PTZ_PAN_CRUISE_STOP ? 1 : 0;
    else if (command == ORVO_PTZ_AUX_ON || command == ORVO_PTZ_AUX_OFF)
        param->stop = command == ORVO_PTZ_AUX_OFF ? 1 : 0;
    const uint32_t code = static_cast<uint32_t>(target.code);
    switch (target.call) {
    case PtzTarget::Speed:
        return ZAN_PTZControlWithSpeed_EX(user, channel, code, param->stop, PtzSpeed(param->p4)) != 0;
    case PtzTarget::Track:
        return ZAN_PTZTrack_EX(user, channel, code) != 0;
    case PtzTarget::Preset:
        return ZAN_PTZPreset_EX(user, channel, code, static_cast<uint32_t>(param->p4)) != 0;
    case PtzTarget::Cruise:
        return ZAN_PTZCruise_EX(user, channel, param->stop != 0 ? kCruiseStop : kCruiseRun,
                                static_cast<uint8_t>(param->p0), 0, 0) != 0;
    default:
        return false;
    }
}

bool CDeviceManager::GetDevConfig(int login, int type, int channel, void* buffer)
{
    (void)login;
    constexpr int kOsdType = 23;
    if (type != kOsdType || channel < 0 || channel >= 4 || buffer == nullptr)
        return false;
    // The on-screen text record with nothing read from the device: the
    // channel in its channel fields, every other value 0.
    auto* record = static_cast<uint8_t*>(buffer);
    std::memset(record, 0, kOsdConfigSize);
    le_bytes::PutLe32(record, uint32_t(32));
    le_bytes::PutLe32(record + 4, uint32_t(channel));
    le_bytes::PutLe32(record + 8 + 72 * channel, uint32_t(channel));
    return true;
}

void CDeviceManager::SetMessageCallback(int kind, void* callback, void* user)
{
    // Stored for the host's sake; this plug-in has no alarm or exception
    // source that would call them.
    PluginHostMessages().Set(this, kind, callback, user);
}

std::shared_ptr<CDeviceManager> GetDeviceManager()
{
    return PluginManagerHolder<CDeviceManager>().Get();
}
