/*
 * A live-view session for one device channel. Open takes a free port from the decode channel
 * manager, attaches the windows, opens and plays that channel, and then asks the device's plug-in
 * for real-time data. The plug-in's callback feeds each block into the channel of the stored port.
 * Close undoes this one window at a time, or all at once when given no window. The port is atomic
 * because the plug-in's thread reads it while the GUI thread sets it. Most other calls act only
 * while a plug-in handle is stored, and pass through to the channel.
 */
#include "base/filenamepart.h"
#include "media/realplaysession.h"
#include "media/medialog.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "media/decodekey.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstring>

// The device plug-in calls of a session, through the plug-in of its key.
namespace realplay_net {
namespace {

// The plug-in is looked up again on every call; nothing here caches it.
bool HasPlugin(int fac)
{
    return CSDKManager::GetInstance()->GetNetSDK(fac) != nullptr;
}

int StartRealPlay(int fac, int login, int channel, int streamType, CRealPlaySession::RealDataCallback cb,
                  void* user)
{
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac);
    // A missing plug-in returns handle 0, the same value as a failed start, so Open treats both as
    // failure.
    return net ? net->StartRealPlay(login, channel, streamType, 0, cb, user) : 0;
}

void StopRealPlay(int fac, int handle, int login, int channel)
{
    if (CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac))
        net->StopRealPlay(handle, login, channel);
}

} // namespace
} // namespace realplay_net

namespace {

// Levels are scaled by this step: level 10 gives 65530, just inside the 0-65535 range of the
// player's volume.
constexpr int kVolumeStep = 6553;

} // namespace

CRealPlaySession::CRealPlaySession(int deviceId, int channel) : m_deviceId(deviceId), m_channel(channel) {}

CRealPlaySession::~CRealPlaySession()
{
    // No window is passed, so Close takes the path that stops everything.
    if (m_handle != 0)
        Close(nullptr, nullptr);
}

CDecodeChannel* CRealPlaySession::Channel() const
{
    return CDecodeChannelManager::GetInstance()->GetChannel(m_port.load());
}

CDecodeChannel* CRealPlaySession::OpenChannel() const
{
    // Null until Open has stored a plug-in handle. InputData uses Channel instead, because data
    // can arrive earlier than that.
    return m_handle != 0 ? Channel() : nullptr;
}

void CRealPlaySession::ApplyStoredSvac(CDecodeChannel* ch)
{
    SVAC_CHANNEL_INFO info;
    std::memset(&info, 0, sizeof info);
    // A non-zero return means no stored setting, and the channel keeps playing as opened.
    if (CDataManage::GetInstance()->GetChannelSvacInfo(m_deviceId, m_channel, &info) != 0)
        return;
    if (!info.bySvacSupported)
        return;
    decodekey::SetShowMode(ch, decodekey::ShowModeForType(info.nShowType));
    decodekey::SetDecodeKey(ch, info.szDecodePassword, sizeof info.szDecodePassword, info.byShowRoiFrame != 0);
}

bool CRealPlaySession::Open(void* window, void* partnerWindow)
{
    CDecodeChannelManager* mgr = CDecodeChannelManager::GetInstance();
    int port = -1;
    // Fails when the manager has no free port.
    if (mgr->TakeFreePort(&port) != 0)
        return false;
    qCDebug(lcMedia) << "OpenVideo---------port" << port;
    // Stored before the plug-in stream starts, because its callback may deliver data before
    // StartRealPlay returns.
    m_port = port;

    const std::optional<DEVICE_INFO> dev = CDataManage::GetInstance()->GetDeviceInfo(m_deviceId);
    CDecodeChannel* ch = Channel();
    if (!dev || !realplay_net::HasPlugin(dev->DevFac) || !ch) {
        // The port goes back, and is forgotten, or a later close would act
        // on whichever session owns it by then.
        mgr->SetPortFree(port, true);
        m_port = -1;
        return false;
    }

    ch->AddDisplayWnd(window, partnerWindow);
    if (ch->OpenStream(dev->DevFac, true) && ch->Play()) {
        // SVAC mode and decode key are set after playback starts but before the plug-in is asked
        // for data.
        ApplyStoredSvac(ch);
        const int handle = realplay_net::StartRealPlay(dev->DevFac, dev->LoginHandle, m_channel, m_streamType,
                                                       &CRealPlaySession::OnRealPlayData, this);
        if (handle != 0) {
            // Factory and login are kept so that Close can still stop the stream after the device
            // has been removed from the store.
            m_handle = handle;
            m_openFac = dev->DevFac;
            m_openLogin = dev->LoginHandle;
            return true;
        }
    }
    // Any failure after the port was taken stops and closes the channel, returns the port and
    // forgets it, as in the earlier failure case.
    ch->Stop();
    ch->CloseStream();
    mgr->SetPortFree(port, true);
    m_port = -1;
    return false;
}

int CRealPlaySession::Close(void* window, void* partnerWindow)
{
    // Returns 0 both when there is nothing to do and after a full teardown. A positive result only
    // comes from the one-window path below.
    if (m_handle == 0 && m_port.load() < 0)
        return 0; // never opened, or already closed: nothing of ours to stop
    std::optional<DEVICE_INFO> dev = CDataManage::GetInstance()->GetDeviceInfo(m_deviceId);
    if (!dev) {
        // A device removed while its stream runs: the plug-in would go on
        // calling into this session, so the stream is stopped with what the
        // open used.
        if (m_handle == 0)
            return 0;
        DEVICE_INFO gone;
        std::memset(&gone, 0, sizeof gone);
        gone.DevFac = m_openFac;
        gone.LoginHandle = m_openLogin;
        dev = gone;
        window = nullptr;
        partnerWindow = nullptr;
    }
    CDecodeChannel* ch = Channel();
    if (window) {
        if (!ch)
            return 0;
        // Only this window pair leaves. For example, with two panes attached, the first Close
        // returns 1 and the second one stops the stream.
        const int left = ch->RemoveDisplayWnd(window, partnerWindow);
        if (left > 0)
            return left;
        realplay_net::StopRealPlay(dev->DevFac, m_handle, dev->LoginHandle, m_channel);
        ch->Stop();
        ch->CloseStream();
    } else {
        // With no window given, the stream and channel stop even if windows are still attached,
        // and every window is detached.
        realplay_net::StopRealPlay(dev->DevFac, m_handle, dev->LoginHandle, m_channel);
        if (ch) {
            ch->Stop();
            ch->CloseStream();
            ch->RemoveAllDisplayWnds();
        }
    }
    // Every field is reset after the port is freed, so a later Close or the destructor sees a
    // closed session.
    CDecodeChannelManager::GetInstance()->SetPortFree(m_port.load(), true);
    m_handle = 0;
    m_openFac = -1;
    m_openLogin = 0;
    m_streamType = 0;
    m_recording = false;
    m_port = -1;
    return 0;
}

void CRealPlaySession::AddDisplayWnd(void* window, void* partnerWindow)
{
    CDecodeChannel* ch = OpenChannel();
    if (ch && ch->IsOpened())
        ch->AddDisplayWnd(window, partnerWindow);
}

bool CRealPlaySession::InputData(const char* data, int length)
{
    // Runs on the plug-in's thread, also before Open has stored the handle.
    CDecodeChannel* ch = Channel();
    return ch && ch->InputData(data, length);
}

// The user pointer is the session given to StartRealPlay, so the session must stay alive until the
// plug-in stream is stopped.
void CRealPlaySession::OnRealPlayData(int, int, char* data, int length, void* user)
{
    if (user)
        static_cast<CRealPlaySession*>(user)->InputData(data, length);
}

bool CRealPlaySession::SetColor(int brightness, int contrast, int saturation, int hue)
{
    CDecodeChannel* ch = OpenChannel();
    return ch && ch->IsOpened() && ch->SetColor(brightness, contrast, saturation, hue);
}

bool CRealPlaySession::GetColor(int* brightness, int* contrast, int* saturation, int* hue)
{
    CDecodeChannel* ch = OpenChannel();
    return ch && ch->IsOpened() && ch->GetColor(brightness, contrast, saturation, hue);
}

bool CRealPlaySession::CapturePicture(const char* path, int type)
{
    CDecodeChannel* ch = OpenChannel();
    return ch && ch->CatchPic(path, type);
}

bool CRealPlaySession::PlaySound()
{
    CDecodeChannel* ch = OpenChannel();
    return ch && ch->PlaySound();
}

QString CRealPlaySession::RecordFileName(int fac, const QString& deviceName, int channel, const struct tm& t)
{
    const QString name = SafeFileComponent(deviceName);
    // For example, factory 3, device "Gate" and channel index 0 give "03_Gate_1_", then the local
    // time as YYYYMMDD_hhmmss, then ".h264". The channel number in the name is one-based.
    return QString::asprintf("%02d_", fac) + name + QString::asprintf("_%d_", channel + 1) +
           QString::asprintf("%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min, t.tm_sec) +
           QStringLiteral(".h264");
}

bool CRealPlaySession::StartRecord(int type)
{
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    CDataManage* store = CDataManage::GetInstance();
    const std::optional<DEVICE_INFO> dev = store->GetDeviceInfo(m_deviceId);
    if (!dev)
        return false;
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    const QString folder = QDir::cleanPath(storage.HandleRecordPath);
    if (folder.isEmpty())
        return false;
    halvex3::MakePrivateDir(folder);

    const QString name = RecordFileName(dev->DevFac, DeviceName(*dev), m_channel, local);
    const QString path = folder + QLatin1Char('/') + name;
    // The name holds no separator, so the file lands in the folder itself.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        return false;

    CDecodeChannel* ch = OpenChannel();
    if (ch) {
        // The channel receives the path as UTF-8.
        m_recording = ch->StartDataRecord(path.toUtf8().constData(), type);
        if (m_recording) {
            m_recordFolder = folder;
            m_recordFile = name;
            m_recordStart = now;
        }
    }
    return m_recording;
}

void CRealPlaySession::StopRecord()
{
    CDecodeChannel* ch = OpenChannel();
    // With no open channel, the recording flag and stop time stay unchanged.
    if (!ch)
        return;
    m_recording = false;
    m_recordStop = std::time(nullptr);
    ch->StopDataRecord();
}

void CRealPlaySession::SetOutlineRect(void* window, int left, int top, int right, int bottom)
{
    CDecodeChannel* ch = OpenChannel();
    if (ch && ch->IsOpened())
        ch->SetOutlineRect(window, left, top, right, bottom);
}

void CRealPlaySession::SetZoomRect(void* window, int left, int top, int right, int bottom, bool enable)
{
    CDecodeChannel* ch = OpenChannel();
    if (ch && ch->IsOpened())
        ch->SetZoomRect(window, left, top, right, bottom, enable);
}

bool CRealPlaySession::SetVolume(int level)
{
    CDecodeChannel* ch = OpenChannel();
    return ch && ch->SetVolume(level * kVolumeStep);
}

bool CRealPlaySession::GetVolume(int* level)
{
    CDecodeChannel* ch = OpenChannel();
    if (!ch)
        return false;
    const int v = ch->GetVolume();
    // Maps 0-65535 back to levels 1-10, matching SetVolume. For example, level 5 sets 32765, which
    // reads back as 4 and then rises to 5; level 10 sets 65530, which reads as 9 and then rises to
    // 10. A volume of 0 reads as level 1.
    int l = static_cast<int>(int64_t{v} * 10 / 65535);
    if (l <= 9)
        ++l;
    if (level)
        *level = l;
    return true;
}

bool CRealPlaySession::ApplySvacSetting(int showType, const char* password, size_t passwordField,
                                        bool showRoiFrame, void* window, void* partnerWindow)
{
    CDecodeChannel* ch = OpenChannel();
    if (!ch)
        return false;
    // A window with no partner is removed, passed in the partner argument. A window with a partner
    // is added. With no window, the display list is left as it is.
    if (window && !partnerWindow)
        ch->RemoveDisplayWnd(nullptr, window);
    else if (window && partnerWindow)
        ch->AddDisplayWnd(window, partnerWindow);
    // The mode and key are applied whatever happened to the windows.
    decodekey::SetShowMode(ch, decodekey::ShowModeForType(showType));
    decodekey::SetDecodeKey(ch, password, passwordField, showRoiFrame);
    return true;
}
