/*
 * Keeps the process-wide table of decode channels and the flags of the live ports, and sends
 * voice-talk audio, microphone capture and decode errors to player libraries that the SDK manager
 * looks up by id. GetChannel returns nothing until CreateChannels has set the count. The port
 * flags and the error table each have their own mutex; the channel table is filled without one.
 * Decode-password errors come in through the static callback that each channel holds, with the
 * manager as user pointer, and are held back per port before they are reported.
 */
#include "media/decodechannelmanager.h"
#include "media/medialog.h"

#include "media/decodechannel.h"
#include "media/mediareport.h"
#include "media/sdkmanager.h"

#include <QDebug>
#include <QMutexLocker>

#include <ctime>

namespace {

CLazyInstance<CDecodeChannelManager> g_instance;

constexpr int kTalkBufferBytes = 1024000;
constexpr int kTalkDisplayFrames = 6;

} // namespace

CDecodeChannelManager::CDecodeChannelManager()
{
    // Every live port starts free; only TakeFreePort and SetPortFree change the flags later.
    m_portFree.fill(true);
}

CDecodeChannelManager::~CDecodeChannelManager()
{
    for (CDecodeChannel*& ch : m_channels) {
        delete ch;
        ch = nullptr;
    }
}

CDecodeChannelManager* CDecodeChannelManager::GetInstance()
{
    return g_instance.Get();
}

void CDecodeChannelManager::ReleaseInstance()
{
    g_instance.Release();
}

bool CDecodeChannelManager::CreateChannels(int n)
{
    // A refused count leaves m_count and the existing channels as they were.
    if (n > kMaxChannels || n < 0)
        return false;
    m_count = n;
    for (int port = 0; port < n; ++port) {
        // Existing channels are kept: after CreateChannels(10) and then CreateChannels(5),
        // channels 5-9 stay alive but GetChannel hides them, and a later CreateChannels(10) reuses
        // them.
        if (m_channels[port])
            continue;
        m_channels[port] = new CDecodeSoftChannel(port);
        // The channel keeps the callback and hands it to whichever player
        // its stream or file is opened on.
        m_channels[port]->SetNeedDecodePasswordCallbackFun(&CDecodeChannelManager::OnNeedDecodePassword, this);
    }
    return true;
}

CDecodeChannel* CDecodeChannelManager::GetChannel(int port)
{
    if (port < 0 || port >= m_count)
        return nullptr;
    return m_channels[port];
}

int CDecodeChannelManager::GetFreePort(int* port)
{
    QMutexLocker lock(&m_portLock);
    for (int p = 0; p < kLivePorts; ++p) {
        if (m_portFree[p]) {
            if (port)
                *port = p;
            return 0;
        }
    }
    return -1;
}

int CDecodeChannelManager::TakeFreePort(int* port)
{
    QMutexLocker lock(&m_portLock);
    // Takes the lowest free port: with ports 0 and 1 taken, port 2 is marked taken and returned.
    for (int p = 0; p < kLivePorts; ++p) {
        if (m_portFree[p]) {
            m_portFree[p] = false;
            if (port)
                *port = p;
            return 0;
        }
    }
    return -1;
}

int CDecodeChannelManager::SetPortFree(int port, bool free)
{
    // An ignored port also returns 0, so callers cannot tell it from a change that was made.
    if (port < 0 || port >= kLivePorts)
        return 0;
    QMutexLocker lock(&m_portLock);
    m_portFree[port] = free;
    return 0;
}

bool CDecodeChannelManager::IsPortFree(int port)
{
    if (port < 0 || port >= kLivePorts)
        return false;
    QMutexLocker lock(&m_portLock);
    return m_portFree[port];
}

bool CDecodeChannelManager::OpenTalkStream(int port, int playerId)
{
    CPlaySDK* player = CSDKManager::GetInstance()->GetPlaySDK(playerId);
    if (!player)
        return false;
    // The talk port is opened on the player directly, with its own buffer size; it has no channel
    // in the table.
    if (!player->OpenStream(port, nullptr, 0, kTalkBufferBytes))
        return false;
    bool ok = player->SetStreamOpenMode(port, 0) && player->SetDisplayBuf(port, kTalkDisplayFrames) &&
              player->StartPlay(port, nullptr);
    // Playback has already started here, so it is stopped before the stream is closed below.
    if (ok && !player->PlaySound(port)) {
        player->StopPlay(port);
        ok = false;
    }
    // Every failure after the open closes the stream again, so no half-open talk port is left
    // behind.
    if (!ok)
        player->CloseStream(port);
    return ok;
}

bool CDecodeChannelManager::CloseTalkStream(int port, int playerId)
{
    CPlaySDK* player = CSDKManager::GetInstance()->GetPlaySDK(playerId);
    if (!player)
        return false;
    // All three steps run even when an earlier one fails; the result is true only when all
    // succeed.
    const bool a = player->StopSound();
    const bool b = player->StopPlay(port);
    const bool c = player->CloseStream(port);
    return a && b && c;
}

bool CDecodeChannelManager::InputTalkData(int port, int playerId, char* data, int len)
{
    CPlaySDK* player = CSDKManager::GetInstance()->GetPlaySDK(playerId);
    return player && player->InputData(port, data, len);
}

bool CDecodeChannelManager::OpenAudioRecord(PLAY_AUDIO_CAPTURE_CALLBACK callback, int bits, int rate,
                                            int bufferLength, int reserved, void* user, int playerId)
{
    CPlaySDK* player = CSDKManager::GetInstance()->GetPlaySDK(playerId);
    return player && player->OpenAudioRecord(callback, bits, rate, bufferLength, reserved, user);
}

bool CDecodeChannelManager::CloseAudioRecord(int playerId)
{
    CPlaySDK* player = CSDKManager::GetInstance()->GetPlaySDK(playerId);
    return player && player->CloseAudioRecord();
}

bool CDecodeChannelManager::StopAllSound()
{
    // Player ids are bounded; walking them avoids the manager's shared cursor.
    CSDKManager* mgr = CSDKManager::GetInstance();
    bool any = false;
    for (int id = 0; id < CSDKManager::kKeyCount; ++id) {
        if (CPlaySDK* player = mgr->GetPlaySDK(id)) {
            player->StopSound();
            any = true;
        }
    }
    return any;
}

void CDecodeChannelManager::OnNeedDecodePassword(int port, int errorCode, void* user)
{
    if (user)
        static_cast<CDecodeChannelManager*>(user)->HandleDecodeError(port, errorCode);
}

void CDecodeChannelManager::SetClock(Clock clock)
{
    QMutexLocker lock(&m_errorLock);
    m_clock = std::move(clock);
}

uint32_t CDecodeChannelManager::Now()
{
    // Called under m_errorLock, the same lock SetClock takes, so a clock swap cannot race this
    // read.
    if (m_clock)
        return m_clock();
    return static_cast<uint32_t>(std::time(nullptr));
}

void CDecodeChannelManager::HandleDecodeError(int port, int errorCode)
{
    // The port comes from the player library: never index past the table.
    if (port < 0 || port >= kMaxChannels)
        return;
    {
        QMutexLocker lock(&m_errorLock);
        const uint32_t now = Now();
        DecodeError& last = m_lastDecodeError[port];
        // Unsigned seconds: with the last report at 100, the same code at 110 is held back and at
        // 111 it is reported. A different code is always reported and starts a new window.
        if (last.code == errorCode && now - last.time <= kRepeatQuietSeconds)
            return;
        last.code = errorCode;
        last.time = now;
    }
    // Logging and reporting happen after the lock is released, so a slow report does not hold up
    // other ports' errors.
    qCDebug(lcMedia) << "nErrorCode" << errorCode;
    ReportDecodeError(port, errorCode);
}
