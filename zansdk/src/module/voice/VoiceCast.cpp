/*
 * Broadcasts microphone audio to several devices at once. The engine captures 16 kHz mono PCM
 * through WaveIn and passes each buffer to the application's capture callback. It then encodes the
 * buffer once per coding: mu-law and A-law from an 8 kHz down-sample, G.726 through the 8k
 * encoder, and wide-band through the 16k encoder. Each active session gets the bytes for its own
 * coding. A session owns one talk link: SendData stages the latest frame under m_lock for its
 * sender thread, and the link's receive callback counts time-outs and ends the session through
 * m_stopSem.
 */
#include "voice/VoiceCast.h"

#include <cstring>

#include "codec/AudioCodec.h"
#include "codec/G711.h"
#include "globalctrl/SdkError.h"
#include "link/CommandTable.h"
#include "link/ProtocolWire.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "voice/AudioMonopolize.h"
#include "voice/TalkLink.h"
#include "voice/VoiceTalk.h"
#include "voice/VoiceTiming.h"

ZAN_IMPLEMENT_POOL_ALLOC(CVoiceCastSession, 4, 512)

namespace {

using linkwire::PutBe32;
using sdkerror::LastError;
using sdkerror::SetError;

} // namespace

// Keeps every even sample and drops the odd ones without filtering; 640 samples in give 320 out,
// and an odd last sample is ignored.
void DownSample16kTo8k(const int16_t* in, int inSamples, int16_t* out)
{
    for (int i = 0; i < inSamples / 2; ++i)
        out[i] = in[2 * i];
}

CVoiceCastSession::CVoiceCastSession() = default;

CVoiceCastSession::~CVoiceCastSession() { Fini(); }

int CVoiceCastSession::Init(int index, int userId, uint32_t talkCommand, int32_t voiceChannel)
{
    m_index = index;
    m_userId = userId;
    m_voiceChannel = voiceChannel;
    // A talkCommand of 0 picks kCmdTalk for devices at or above kTalkNewCommandVersion and
    // kCmdTalkLegacy for older ones.
    m_talkCommand = talkCommand != 0 ? talkCommand
                    : GetUserCtrl()->GetDeviceVersion(userId) >= kTalkNewCommandVersion ? kCmdTalk
                                                                                         : kCmdTalkLegacy;
    // Init may run again on the same session; the staging buffer and the sync objects are made
    // once and kept until Fini.
    if (m_staging == nullptr) {
        m_staging = new (std::nothrow) uint8_t[kVoiceCastStaging];
        if (m_staging == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Voicecast [%d] alloc [%u] failed!", index, kVoiceCastStaging);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
    }
    // The flag stops a second create and lets Fini, which the destructor also calls, destroy only
    // objects that were made.
    if (!m_syncCreated) {
        LUX_MutexCreate(&m_lock);
        LUX_SemCreate(&m_stopSem, 0);
        LUX_SemCreate(&m_dataSem, 0);
        m_syncCreated = true;
    }
    return 0;
}

int CVoiceCastSession::Fini()
{
    delete[] m_staging;
    m_staging = nullptr;
    if (m_syncCreated) {
        LUX_MutexDestroy(&m_lock);
        LUX_SemDestroy(&m_stopSem);
        LUX_SemDestroy(&m_dataSem);
        m_syncCreated = false;
    }
    return 0;
}

int CVoiceCastSession::LinkToDevice()
{
    // The coding is queried before the link opens, so SendData picks the right item type from the
    // first frame on.
    m_streamType = QueryAudioStreamType(m_userId, m_voiceChannel);
    // A session that already has a link gets ZAN_ERR_ORDER instead of a second link.
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (OpenTalkLink(m_userId, m_talkCommand, m_voiceChannel, false, -1, &CVoiceCastSession::RecvDataCallBack, this,
                     m_linkId, nullptr) != 0)
        return -1;
    m_timeoutCount = 0;
    return 0;
}

void CVoiceCastSession::CloseLink()
{
    CloseTalkLink(m_linkId);
}

int CVoiceCastSession::Start()
{
    if (LinkToDevice() != 0)
        return -1;
    const VoiceTiming timing = CurrentVoiceTiming();
    // After m_timeoutLimit consecutive receive time-outs, RecvDataCallBack ends the session.
    SetCommandRecvTimeOut(m_linkId.load(), int(timing.recvTimeoutMs));
    m_timeoutLimit = timing.limit;
    m_sender = LUX_Thread_Create(&CVoiceCastSession::AudioCastThread, this, kVoiceThreadStack, 0);
    if (m_sender == nullptr) {
        CloseLink();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        SDK_LOG(LOG_LEVEL_ERR, "Voicecast [%d] audio cast create AudioCastThread failed[syserr: %d]", m_index, errno);
        return -1;
    }
    // The user's link count rises only once the sender thread is running.
    GetUserCtrl()->IncLinkNum(kVoiceCastLinkKind, m_userId);
    // Receiving resumes once the link's time-out is set, so the first wait
    // is already the session's.
    PauseCommandRecv(m_linkId.load(), 1);
    return 0;
}

int CVoiceCastSession::Stop()
{
    // Set first so that a send failure caused by this stop neither marks the session dead nor
    // raises an exception.
    m_stopping = true;
    // The sender ends before the socket goes (see the talk session).
    if (m_sender != nullptr) {
        // The loop sees the post at its next zero-wait check, at most about one 40 ms data wait
        // later.
        LUX_SemPost(&m_stopSem);
        LUX_Thread_Wait(m_sender);
        m_sender = nullptr;
    }
    const int link = m_linkId.load();
    if (link != -1)
        StopCommandConnection(link);
    CloseLink();
    GetUserCtrl()->DecLinkNum(kVoiceCastLinkKind, m_userId);
    return 0;
}

int CVoiceCastSession::SendData(const uint8_t* frame, uint32_t length)
{
    // Only one frame is staged at a time, so a frame not yet sent is overwritten by the next one.
    if (length + kTalkItemHead > kVoiceCastStaging)
        return -1;
    LUX_MutexLock(&m_lock);
    std::memset(m_staging, 0, kVoiceCastStaging);
    // The item head's first word is 2 for the two G.711 codings and 1 for any other; the rest of
    // the head stays zero from the memset.
    PutBe32(m_staging, m_streamType == AUDIO_STREAM_MULAW || m_streamType == AUDIO_STREAM_ALAW ? 2u : 1u);
    std::memcpy(m_staging + kTalkItemHead, frame, length);
    m_stagedLength = length + kTalkItemHead;
    LUX_MutexUnlock(&m_lock);
    // Each call posts, so the semaphore can count more frames than are staged; SendLoop handles
    // this by skipping a zero length.
    LUX_SemPost(&m_dataSem);
    return 0;
}

uint32_t CVoiceCastSession::AudioCastThread(void* self)
{
    static_cast<CVoiceCastSession*>(self)->SendLoop();
    return 0;
}

void CVoiceCastSession::SendLoop()
{
    SDK_LOG(LOG_LEVEL_INF, "Voicecast [%d] send audio data thread start!", m_index);
    // CastAudio feeds only sessions whose state is 0; the state becomes -1 once the loop ends.
    m_sendState = 0;
    uint8_t packet[kVoiceCastStaging];
    // Stop is polled with no wait on each pass, and data with a 40 ms wait, so an idle sender
    // still notices a stop quickly.
    while (LUX_SemTimedWait(&m_stopSem, 0) != 0) {
        if (LUX_SemTimedWait(&m_dataSem, 40) != 0)
            continue;
        LUX_MutexLock(&m_lock);
        const uint32_t length = m_stagedLength;
        // The frame is copied out under the lock, so SendData can stage the next frame while this
        // one is being sent.
        std::memcpy(packet, m_staging, length);
        m_stagedLength = 0;
        LUX_MutexUnlock(&m_lock);
        // A count whose packet was replaced by a later one finds nothing.
        if (length == 0)
            continue;
        SendBuffer content = {reinterpret_cast<char*>(packet), length};
        if (SendCommandContentWithoutRecv(m_linkId.load(), &content, 0) != 0) {
            if (!m_stopping.load()) {
                SDK_LOG(LOG_LEVEL_DBG, "Voicecast [%d] send audio data error!", m_index);
                m_alive.exchange(0);
            }
            break;
        }
    }
    m_sendState = -1;
    // m_alive is 0 only after a send failure outside a stop or a failure reported by the receive
    // callback; then the link closes, and an exception is raised unless a stop is under way.
    if (m_alive.load() == 0) {
        CloseLink();
        if (!m_stopping.load())
            SendExceptionMessage(ZAN_EXCEPTION_AUDIOEXCHANGE, m_userId, m_index);
    }
    SDK_LOG(LOG_LEVEL_INF, "Voicecast [%d] send audio data thread exit!", m_index);
}

// Runs on the link's receive side. Any good receive resets the count, so only consecutive
// time-outs add up.
int CVoiceCastSession::RecvDataCallBack(void* user, char*, uint32_t, uint32_t error)
{
    auto* self = static_cast<CVoiceCastSession*>(user);
    if (error == 0) {
        self->m_timeoutCount = 0;
        return 0;
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        const int count = self->m_timeoutCount.fetch_add(1) + 1;
        SDK_LOG(LOG_LEVEL_DBG, "Voicecast [%d] recv timeout [%d]!", self->m_index, count);
        // With a limit of 3, the first two time-outs return 0; the third clears m_alive, wakes the
        // sender through m_stopSem and returns -1.
        if (count < self->m_timeoutLimit)
            return 0;
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "Voicecast [%d] recv error!", self->m_index);
    }
    self->m_alive.exchange(0);
    LUX_SemPost(&self->m_stopSem);
    return -1;
}

// ---------------------------------------------------------------- engine

CVoiceCastEngine* GetVoiceCastEngine()
{
    // Built once on first call and never deleted; a function-local static is initialised only once
    // even when threads race.
    static CVoiceCastEngine& engine = *new CVoiceCastEngine();
    return &engine;
}

int CVoiceCastEngine::StartCapture(AUDIO_CAPTURE_CALLBACK callback, void* user)
{
    // Both StartCapture and StopCapture need the engine in use; otherwise they fail with
    // ZAN_ERR_ORDER.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (!m_lockCreated) {
        LUX_MutexCreate(&m_captureLock);
        m_lockCreated = true;
    }
    LUX_MutexLock(&m_captureLock);
    // Stored first: the capture thread reads them from its first buffer on.
    m_callback = callback;
    m_user = user;
    // Opened while the capture lock is held, so StopCapture cannot close the capture while it is
    // half open.
    const int result = OpenCapture();
    LUX_MutexUnlock(&m_captureLock);
    return result;
}

int CVoiceCastEngine::OpenCapture()
{
    // Fails with error 69 while a talk session holds the microphone.
    if (EnterAudioIn(kAudioInCastOwner) != 0)
        return -1;
    // 16 kHz mono 16-bit PCM, 2-byte blocks and 32000 bytes per second.
    const WAVE_FORMAT format = {uint16_t(kWaveFormatPcm), 1, 16000, 32000, 2, 16, 20};
    m_encoder16k = AudioCodec16k_CreateEncoder();
    if (m_encoder16k != kAudioCodecNone) {
        // Makes the first G.726 encode after opening pass the reset flag.
        m_encoderFirst = true;
        m_encoder8kMemory = AudioCodec8k_CreateEncoder(&m_encoder8k);
        if (m_encoder8kMemory != kAudioCodecNone) {
            m_waveIn = WaveIn_Create(&format, kVoiceCastCapture, &CVoiceCastEngine::CastWaveInCallBack, this);
            if (m_waveIn != nullptr) {
                m_captureOpen = true;
                return 0;
            }
        }
    }
    // Any failure after the microphone is taken undoes every step through CloseCapture. The error
    // is saved first because the cleanup can overwrite it.
    const uint32_t error = LastError();
    CloseCapture();
    SetError(error);
    return -1;
}

void CVoiceCastEngine::CloseCapture()
{
    if (m_waveIn != nullptr) {
        WaveIn_Destroy(m_waveIn);
        m_waveIn = nullptr;
    }
    AudioCodec16k_DestroyEncoder(m_encoder16k);
    AudioCodec8k_DestroyEncoder(m_encoder8kMemory);
    // m_encoder8k is filled by the 8k create call, so all three handles are cleared together.
    m_encoder16k = m_encoder8kMemory = m_encoder8k = nullptr;
    m_captureOpen = false;
    LeaveAudioIn(kAudioInCastOwner);
}

int CVoiceCastEngine::StopCapture()
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // If capture never started, the lock does not exist, and only the sessions are destroyed.
    if (m_lockCreated) {
        LUX_MutexLock(&m_captureLock);
        if (m_captureOpen)
            CloseCapture();
        m_callback = nullptr;
        LUX_MutexUnlock(&m_captureLock);
    }
    // Stopping capture also ends every broadcast session.
    for (int index = 0; index < kMaxVoiceCastSessions; ++index)
        if (GetSession(index) != nullptr)
            DestroySession(index);
    return 0;
}

int CVoiceCastEngine::CastWaveInCallBack(char* pcm, uint32_t length, void* user)
{
    auto* self = static_cast<CVoiceCastEngine*>(user);
    // The callback and user are read atomically because StartCapture and StopCapture change them
    // from another thread.
    AUDIO_CAPTURE_CALLBACK callback = self->m_callback.load();
    if (callback != nullptr)
        callback(pcm, length, self->m_user.load());
    self->CastAudio(pcm, length);
    return 0;
}

void CVoiceCastEngine::CastAudio(const char* pcm, uint32_t length)
{
    // Buffers of any other size are dropped here, after the application callback has already seen
    // them.
    if (length != kVoiceCastCapture) {
        SDK_LOG(LOG_LEVEL_DBG, "Voicecast capture length %u dropped", length);
        return;
    }
    std::memcpy(m_buffer, pcm, kVoiceCastCapture);
    int16_t samples[640];
    // The first 640 samples (1280 bytes) are used, which is 40 ms at 16 kHz.
    std::memcpy(samples, m_buffer, sizeof samples);
    int16_t narrow[320];
    // 640 samples become 320 at 8 kHz; G.711 gives one byte per sample, so each law yields 320
    // bytes.
    DownSample16kTo8k(samples, 640, narrow);
    uint8_t mulaw[320], alaw[320], wide[80], adpcm[80];
    G711_Encode(G711_LAW_MU, 320, narrow, mulaw);
    G711_Encode(G711_LAW_A, 320, narrow, alaw);
    bool haveWide = false, haveAdpcm = false;
    if (m_encoder16k != nullptr && m_encoder16k != kAudioCodecNone)
        haveWide = AudioCodec16k_Encode(m_encoder16k, m_buffer, wide) != 0;
    if (m_encoder8k != nullptr) {
        // The reset flag is set only on the first frame after capture opens.
        G726_ENC_IO io = {narrow, adpcm, 0, m_encoderFirst ? kG726FlagReset : 0};
        haveAdpcm = AudioCodec8k_Encode(m_encoder8k, &io) != 0;
        m_encoderFirst = false;
    }
    for (int index = 0; index < kMaxVoiceCastSessions; ++index) {
        // The unlocked flag is a cheap skip; the session is checked again under the slot lock
        // because it can be destroyed in between.
        if (!m_active[index].load())
            continue;
        LUX_MUTEX_T* slot = SlotLock(index);
        if (slot == nullptr)
            continue;
        CLuxAutoLock lock(slot);
        CVoiceCastSession* session = GetSession(index);
        // Only sessions that still have a user and a running sender in state 0 get data.
        if (session != nullptr && GetSessionUser(index) != -1 && session->GetSendState() == 0) {
            // A coding whose coder is missing sends nothing rather than stale bytes.
            switch (session->StreamType()) {
            case AUDIO_STREAM_MULAW: session->SendData(mulaw, 320); break;
            case AUDIO_STREAM_ALAW: session->SendData(alaw, 320); break;
            case AUDIO_STREAM_G726:
                if (haveAdpcm)
                    session->SendData(adpcm, 80);
                break;
            default:
                // The default case covers the wide-band coding and any coding not named above.
                if (haveWide)
                    session->SendData(wide, 80);
                break;
            }
        }
    }
}

int CVoiceCastEngine::AddDevice(int userId, uint32_t talkCommand, int32_t voiceChannel, int* index)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // OpenSession runs Init and then Start on a free slot; the lambdas capture by reference and
    // are used only within this call.
    const int slot = OpenSession(
        userId,
        [&](CVoiceCastSession* session, int i) { return session->Init(i, userId, talkCommand, voiceChannel); },
        [&](CVoiceCastSession* session, int) { return session->Start(); });
    if (slot < 0)
        return -1;
    if (index != nullptr)
        *index = slot;
    // A slot is marked active only after Start has linked it, so CastAudio never feeds a session
    // that is not yet linked.
    m_active[slot] = true;
    return 0;
}

int CVoiceCastEngine::DestroySession(int index)
{
    if (index < 0 || index >= kMaxVoiceCastSessions)
        return -1;
    // Cleared before closing so CastAudio stops feeding the slot first.
    m_active[index] = false;
    // Closing takes the slot's lock and counts the use down.
    return CloseSession(index) == 0 ? 0 : -1;
}

int CVoiceCastEngine::RemoveDevice(int index)
{
    if (CheckSessionIndex(index) != 0)
        return -1;
    // A failed close is reported as ZAN_ERR_ORDER.
    if (DestroySession(index) != 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    return 0;
}

int CVoiceCastEngine::RemoveUserDevices(int userId)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (GetUserCtrl()->CheckUserIndex(userId) != 0)
        return -1;
    // The flags are cleared first so capture stops feeding these sessions before they are
    // destroyed.
    for (int index = 0; index < kMaxVoiceCastSessions; ++index)
        if (GetSession(index) != nullptr && GetSessionUser(index) == userId)
            m_active[index] = false;
    return DestroySessionsOfUser(userId);
}
