/*
 * Runs one two-way talk with a device. Init allocates the staging buffer, the receive assembler,
 * the send ring and the semaphores. Start opens the link, starts the sender thread, then opens
 * capture and playback and resumes receiving. Captured buffers enter through WaveInDataCallBack,
 * are coded in EncodeAndSend and staged as fixed-size items in the ring, which SendLoop drains
 * onto the link; frames fed by the application take the same path through SendData. Received
 * packets arrive on RecvDataCallBack, lose their head in InputRecvData and are played or delivered
 * frame by frame.
 */
#include "voice/VoiceTalk.h"

#include <cassert>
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
#include "voice/VoiceTiming.h"

ZAN_IMPLEMENT_POOL_ALLOC(CVoiceTalkSession, 4, 512)

namespace {

using linkwire::PutBe32;
using sdkerror::LastError;
using sdkerror::SetError;

// Bytes of 16-bit PCM per capture buffer. 320 bytes is 160 samples, which G.711 codes into its
// 160-byte frame. 640 bytes feeds one 80-byte G.726 frame, and 1280 bytes feeds one 80-byte
// wide-band frame.
uint32_t CaptureBytes(uint8_t type)
{
    switch (type) {
    case AUDIO_STREAM_MULAW:
    case AUDIO_STREAM_ALAW: return 320;
    case AUDIO_STREAM_G726: return 640;
    default: return 1280;
    }
}

} // namespace

CVoiceTalkSession::CVoiceTalkSession() = default;

// Fini nulls every pointer and checks m_syncCreated, so running it again after an explicit Fini
// does nothing.
CVoiceTalkSession::~CVoiceTalkSession() { Fini(); }

int CVoiceTalkSession::Init(int index, const VOICE_TALK_START_PARAM* param)
{
    if (param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_index = index;
    m_userId = param->userId;
    m_localAudio = param->localAudio;
    m_voiceChannel = param->voiceChannel;
    m_pcmFlag = param->pcmFlag;
    m_socket = param->socket;
    m_attached = param->attached;
    m_streamType = param->streamType;
    // The hold applies only to device-opened talks that ask for it. While it is set, SendLoop
    // waits before sending and frames collect in the ring.
    m_sendHeld = m_attached != 0 && param->holdSend != 0;
    // A device-opened talk names its coding itself; one we cannot code
    // would send garbage, so it is refused.
    if (m_attached != 0 && !IsKnownAudioStreamType(m_streamType)) {
        SDK_LOG(LOG_LEVEL_ERR, "Voicetalk [%d] stream type %d not supported!", index, int(m_streamType));
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // With a command given, or for a device-opened talk, the callback takes slot 1 (coded frames
    // first). Otherwise it takes slot 2, and the command is picked by device version:
    // kTalkNewCommandVersion or later gives kCmdTalk, and older gives kCmdTalkLegacy, whose
    // downlink head is 4 bytes.
    if (param->talkCommand != 0 || m_attached != 0) {
        m_callback1 = param->callback;
        m_user1 = param->user;
        m_talkCommand = param->talkCommand;
    } else {
        m_callback2 = param->callback;
        m_user2 = param->user;
        m_talkCommand =
            GetUserCtrl()->GetDeviceVersion(m_userId) >= kTalkNewCommandVersion ? kCmdTalk : kCmdTalkLegacy;
    }
    m_staging = new (std::nothrow) uint8_t[kVoiceStagingBytes];
    // Nothing else exists yet, so this failure returns without Fini; the later failures call Fini
    // to free what was already made.
    if (m_staging == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Voicetalk [%d] alloc [%u] failed!", index, kVoiceStagingBytes);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_received = new (std::nothrow) TalkFrameAssembler();
    if (m_received == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, " Voicetalk [%d] alloc [%u] failed!", index, TalkFrameAssembler::kSize);
        Fini();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_ring = new (std::nothrow) TalkSendRing();
    if (m_ring == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, " Voicetalk [%d] alloc sendbuf[%u] failed!", index, TalkSendRing::kSize);
        Fini();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // The sync objects come last, and m_syncCreated is set only here, so Fini on an earlier
    // failure never destroys objects that were not created.
    LUX_MutexCreate(&m_ringLock);
    LUX_SemCreate(&m_stopSem, 0);
    LUX_SemCreate(&m_dataSem, 0);
    m_syncCreated = true;
    return 0;
}

int CVoiceTalkSession::Fini()
{
    delete[] m_staging;
    m_staging = nullptr;
    delete m_received;
    m_received = nullptr;
    delete m_ring;
    m_ring = nullptr;
    if (m_syncCreated) {
        LUX_MutexDestroy(&m_ringLock);
        LUX_SemDestroy(&m_stopSem);
        LUX_SemDestroy(&m_dataSem);
        m_syncCreated = false;
    }
    return 0;
}

// A client-opened talk asks the device for its coding first; a device-opened one keeps the type
// from the start parameters. OpenTalkLink returns -1 when no link was made, and any other nonzero
// value when the device refused, with its status.
int CVoiceTalkSession::LinkToDevice()
{
    if (m_attached == 0)
        m_streamType = QueryAudioStreamType(m_userId, m_voiceChannel);
    SDK_LOG(LOG_LEVEL_INF, "Voicetalk [%d] Device audio stream type:%d!", m_index, int(m_streamType));
    uint32_t status = 0;
    const int opened = OpenTalkLink(m_userId, m_talkCommand, m_voiceChannel, m_attached != 0, m_socket,
                                    &CVoiceTalkSession::RecvDataCallBack, this, m_linkId, &status);
    if (opened == -1) {
        SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] link to device failed", m_index);
        return -1;
    }
    if (opened != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "Voicetalk [%d] talk start refused, status[%u]", m_index, status);
        return -1;
    }
    m_timeoutCount = 0;
    return 0;
}

int CVoiceTalkSession::Start()
{
    if (LinkToDevice() != 0)
        return -1;
    // RecvDataCallBack ends the talk after m_timeoutLimit receive time-outs in a row. With a limit
    // of 6, time-outs 1 to 5 are tolerated and the 6th ends the link.
    const VoiceTiming timing = CurrentVoiceTiming();
    SetCommandRecvTimeOut(m_linkId.load(), int(timing.recvTimeoutMs));
    m_timeoutLimit = timing.limit;
    // The sender runs before the capture starts, so the first captured
    // frame already has someone to send it.
    m_senderRunning = true;
    m_sender = LUX_Thread_Create(&CVoiceTalkSession::SendAudioThread, this, kVoiceThreadStack, 0);
    if (m_sender == nullptr) {
        // m_senderRunning is cleared again so StageItem refuses frames that no thread would read.
        m_senderRunning = false;
        CloseLink();
        SDK_LOG(LOG_LEVEL_ERR, "Voicetalk [%d] Send audio thread create failed[syserr: %d]!", m_index, errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    if (m_localAudio != 0 && OpenAudio() != 0) {
        // The error is saved before the cleanup calls and restored after them, so the caller sees
        // why the audio failed. Cleanup runs in the reverse order of setup: audio, then sender,
        // then link.
        const uint32_t error = LastError();
        SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] Open audio failed!", m_index);
        CloseAudio();
        StopSender();
        CloseLink();
        SetError(error);
        return -1;
    }
    // Receiving resumes once the speaker and the decoders exist, so the
    // device's first frames are played rather than lost.
    PauseCommandRecv(m_linkId.load(), 1);
    // Every talk is counted under the module's id, so a logout of its user
    // reaches the module and closes it.
    GetUserCtrl()->IncLinkNum(kVoiceTalkLinkKind, m_userId);
    return 0;
}

void CVoiceTalkSession::StopSender()
{
    // The sender checks m_stopSem on every pass, and at most every 40 ms, so the post ends it and
    // the wait joins it. Clearing m_senderRunning afterwards makes StageItem refuse further
    // frames.
    if (m_sender != nullptr) {
        LUX_SemPost(&m_stopSem);
        LUX_Thread_Wait(m_sender);
        m_sender = nullptr;
    }
    m_senderRunning = false;
}

int CVoiceTalkSession::Stop()
{
    // Set first so that a send failing while the link is torn down is not logged or reported as a
    // broken link, by SendLoop and by LinkBroken alike.
    m_stopping = true;
    // The sender ends before the socket goes: a send must never meet a
    // descriptor that was closed (and perhaps reused) under it. Its sends
    // do not block, so the join is short.
    StopSender();
    const int link = m_linkId.load();
    if (link != -1)
        StopCommandConnection(link);
    CloseLink();
    if (m_localAudio != 0)
        CloseAudio();
    // Balances the IncLinkNum at the end of Start.
    GetUserCtrl()->DecLinkNum(kVoiceTalkLinkKind, m_userId);
    return 0;
}

void CVoiceTalkSession::CloseLink()
{
    CloseTalkLink(m_linkId);
}

int CVoiceTalkSession::OpenAudio()
{
    // G.711 and G.726 run at 8 kHz and the wide-band codec at 16 kHz. Mono 16-bit samples make the
    // byte rate twice the sample rate: 8000 gives 16000 and 16000 gives 32000.
    const bool narrow = m_streamType == AUDIO_STREAM_MULAW || m_streamType == AUDIO_STREAM_ALAW ||
                        m_streamType == AUDIO_STREAM_G726;
    m_format = WAVE_FORMAT{uint16_t(kWaveFormatPcm), 1, narrow ? 8000u : 16000u, narrow ? 16000u : 32000u, 2, 16, 20};
    if (EnterAudioIn(m_index) != 0)
        return -1;
    // Set only after EnterAudioIn succeeds, so CloseAudio leaves the audio input only when this
    // session entered it. The failure returns below leave partly made objects for CloseAudio to
    // remove.
    m_ownsAudioIn = true;
    // The coders exist before the capture starts: its thread uses them.
    if (m_streamType == AUDIO_STREAM_G726) {
        m_encoderFirst = m_decoderFirst = true;
        m_encoder8kMemory = AudioCodec8k_CreateEncoder(&m_encoder8k);
        m_decoder8kMemory = AudioCodec8k_CreateDecoder(&m_decoder8k);
        if (m_encoder8kMemory == kAudioCodecNone || m_decoder8kMemory == kAudioCodecNone)
            return -1;
    } else if (!narrow) {
        m_encoder16k = AudioCodec16k_CreateEncoder();
        m_decoder16k = AudioCodec16k_CreateDecoder(16000);
        if (m_encoder16k == kAudioCodecNone || m_decoder16k == kAudioCodecNone)
            return -1;
    }
    // Capture and playback use the same block size, so each captured buffer matches one coded
    // frame of the session's type.
    const uint32_t block = CaptureBytes(m_streamType);
    m_waveOut = WaveOut_Create(&m_format, block);
    if (m_waveOut == nullptr)
        return -1;
    m_waveIn = WaveIn_Create(&m_format, block, &CVoiceTalkSession::WaveInDataCallBack, this);
    if (m_waveIn == nullptr)
        return -1;
    return 0;
}

void CVoiceTalkSession::CloseAudio()
{
    // The capture goes first: once it is destroyed no callback uses the coders.
    if (m_waveIn != nullptr) {
        WaveIn_Destroy(m_waveIn);
        m_waveIn = nullptr;
    }
    if (m_waveOut != nullptr) {
        WaveOut_Destroy(m_waveOut);
        m_waveOut = nullptr;
    }
    AudioCodec16k_DestroyEncoder(m_encoder16k);
    AudioCodec16k_DestroyDecoder(m_decoder16k);
    AudioCodec8k_DestroyEncoder(m_encoder8kMemory);
    AudioCodec8k_DestroyDecoder(m_decoder8kMemory);
    m_encoder16k = m_decoder16k = m_encoder8kMemory = m_decoder8kMemory = nullptr;
    m_encoder8k = m_decoder8k = nullptr;
    // Leaves the audio input only when OpenAudio entered it.
    if (m_ownsAudioIn) {
        LeaveAudioIn(m_index);
        m_ownsAudioIn = false;
    }
}

int CVoiceTalkSession::WaveInDataCallBack(char* data, uint32_t length, void* user)
{
    // user is the session that OpenAudio passed to WaveIn_Create.
    static_cast<CVoiceTalkSession*>(user)->EncodeAndSend(data, length);
    return 0;
}

void CVoiceTalkSession::EncodeAndSend(const char* pcm, uint32_t length)
{
    // Only the three capture sizes are accepted. The size is not checked against the stream type;
    // the coder reads its fixed input from pcm.
    if (length != 1280 && length != 320 && length != 640) {
        SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] Wave in data length error! Data length:%d\n", m_index, int(length));
        return;
    }
    uint8_t frame[160];
    uint32_t frameBytes = 80;
    int ok = 0;
    switch (m_streamType) {
    case AUDIO_STREAM_MULAW:
    case AUDIO_STREAM_ALAW:
        frameBytes = 160;
        ok = G711_Encode(m_streamType == AUDIO_STREAM_ALAW ? G711_LAW_A : G711_LAW_MU, 160,
                         reinterpret_cast<const int16_t*>(pcm), frame);
        break;
    case AUDIO_STREAM_G726: {
        G726_ENC_IO io = {reinterpret_cast<const int16_t*>(pcm), frame, 0, m_encoderFirst ? kG726FlagReset : 0};
        ok = AudioCodec8k_Encode(m_encoder8k, &io);
        m_encoderFirst = false;
        break;
    }
    default:
        ok = AudioCodec16k_Encode(m_encoder16k, reinterpret_cast<const uint8_t*>(pcm), frame);
        break;
    }
    // A coder that returns 0 has failed, and the buffer is dropped: nothing is delivered and
    // nothing is staged.
    if (ok == 0)
        return;
    // The application receives either the coded frame or, with the PCM flag set, the raw capture.
    // Either way the coded frame is what goes to the device.
    if (m_pcmFlag == 0)
        Deliver(reinterpret_cast<const char*>(frame), frameBytes, 0, false);
    else
        Deliver(pcm, length, 0, true);
    StageItem(frame, frameBytes);
}

// Direction 0 marks captured audio and 1 received audio; the session index is passed as the
// handle.
void CVoiceTalkSession::Deliver(const char* data, uint32_t length, int direction, bool pcm)
{
    // PCM goes only to the second callback; coded frames to the first when
    // it is set, else to the second.
    VOICE_DATA_CALLBACK callback = nullptr;
    void* user = nullptr;
    if (!pcm && m_callback1.load() != nullptr) {
        callback = m_callback1.load();
        user = m_user1.load();
    } else {
        callback = m_callback2.load();
        user = m_user2.load();
    }
    if (callback != nullptr)
        callback(m_index, const_cast<char*>(data), length, direction, user);
}

int CVoiceTalkSession::SendData(const char* data, uint32_t length)
{
    // The total must fit the staging buffer with one head, although the data is staged one frame
    // at a time.
    if (data == nullptr || length + kTalkItemHead > kVoiceStagingBytes) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // One item per frame of the session's coding, each with its own head, so
    // the sender's fixed-size items stay aligned.
    const uint32_t frame = TalkFrameBytes(m_streamType);
    // Example for A-law (160-byte frames): 480 bytes become three 164-byte items, while 100 or 500
    // bytes are refused with nothing staged.
    if (length == 0 || length % frame != 0) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    for (uint32_t at = 0; at < length; at += frame)
        StageItem(reinterpret_cast<const uint8_t*>(data) + at, frame);
    return 0;
}

int CVoiceTalkSession::StageItem(const uint8_t* frame, uint32_t length)
{
    // Frames are refused unless the sender thread runs, so nothing piles up in a ring no one
    // reads.
    if (!m_senderRunning.load())
        return -1;
    LUX_MutexLock(&m_ringLock);
    std::memset(m_staging, 0, kVoiceStagingBytes);
    // The head word is big-endian 1, followed by the frame. Zeroing the staging first leaves no
    // old bytes behind the frame.
    PutBe32(m_staging, 1);
    std::memcpy(m_staging + kTalkItemHead, frame, length);
    m_stagedLength = length + kTalkItemHead;
    // A full ring overwrites the newest item instead of growing. It holds at most 9 items of 164
    // bytes (1476 bytes, since a 10th would need 1640 of 1599) or 19 items of 84 bytes.
    m_ring->Write(m_staging, m_stagedLength);
    LUX_MutexUnlock(&m_ringLock);
    // One post per staged item. When an item replaced another, the posts outnumber the items, and
    // the sender's surplus wake-ups find nothing to read and continue.
    LUX_SemPost(&m_dataSem);
    return 0;
}

uint32_t CVoiceTalkSession::SendAudioThread(void* self)
{
    static_cast<CVoiceTalkSession*>(self)->SendLoop();
    return 0;
}

void CVoiceTalkSession::SendLoop()
{
    SDK_LOG(LOG_LEVEL_INF, "Voicetalk [%d] Send audio data thread start!", m_index);
    // Each item is the 4-byte head plus one frame, 84 or 164 bytes, so the 164-byte buffer fits
    // the largest.
    const uint32_t item = TalkFrameBytes(m_streamType) + kTalkItemHead;
    uint8_t buffer[164];
    // A talk the device opened sends nothing before the answer to the
    // device's request is out (at most about 30 s; frames wait in the ring).
    for (int i = 0; m_sendHeld.load() && i < 15000; ++i) {
        if (LUX_SemTimedWait(&m_stopSem, 2) == 0) {
            // A stop taken during the hold is posted back, so the main loop below sees it at once
            // and exits without sending.
            LUX_SemPost(&m_stopSem);
            break;
        }
    }
    // The stop semaphore is polled without waiting on each pass. A data wait that times out after
    // 40 ms only returns to that check.
    while (LUX_SemTimedWait(&m_stopSem, 0) != 0) {
        if (LUX_SemTimedWait(&m_dataSem, 40) != 0)
            continue;
        std::memset(buffer, 0, sizeof buffer);
        LUX_MutexLock(&m_ringLock);
        const bool have = m_ring->Read(buffer, item);
        LUX_MutexUnlock(&m_ringLock);
        if (!have)
            continue;
        SendBuffer content = {reinterpret_cast<char*>(buffer), item};
        // A send failure ends the loop. Outside a stop it also marks the link dead, so the
        // exception is reported below.
        if (SendCommandContentWithoutRecv(m_linkId.load(), &content, 0) != 0) {
            if (!m_stopping.load()) {
                SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] Send audio data error!", m_index);
                m_alive.exchange(0);
            }
            break;
        }
    }
    // m_alive is cleared either by a send failure here or by RecvDataCallBack, which also posts
    // the stop that ended this loop.
    if (m_alive.load() == 0)
        LinkBroken();
    SDK_LOG(LOG_LEVEL_INF, "Voicetalk [%d] Send audio data thread exit!", m_index);
}

// Runs on the sender thread after its loop ends. It closes the link and, unless Stop is in
// progress, reports the audio-exchange exception for this user and index.
void CVoiceTalkSession::LinkBroken()
{
    CloseLink();
    if (!m_stopping.load())
        SendExceptionMessage(ZAN_EXCEPTION_AUDIOEXCHANGE, m_userId, m_index);
}

int CVoiceTalkSession::RecvDataCallBack(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CVoiceTalkSession*>(user);
    if (error == 0) {
        // Data shows the link is alive: the time-out count starts again.
        self->m_timeoutCount = 0;
        self->InputRecvData(reinterpret_cast<const uint8_t*>(data), length);
        return 0;
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // Consecutive time-outs are counted, and any received data resets the count. Returning 0
        // keeps receiving; returning -1 below ends it.
        const int count = self->m_timeoutCount.fetch_add(1) + 1;
        SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] Recv audio data time out:%d\n", self->m_index, count);
        if (count < self->m_timeoutLimit)
            return 0;
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] Recv audio data error!", self->m_index);
    }
    // The link is marked dead and the sender is woken, so SendLoop exits and calls LinkBroken,
    // which closes the link and reports it.
    self->m_alive.exchange(0);
    LUX_SemPost(&self->m_stopSem);
    return -1;
}

void CVoiceTalkSession::InputRecvData(const uint8_t* packet, uint32_t length)
{
    const uint8_t* audio = nullptr;
    uint32_t audioLength = 0;
    if (!TalkDownlinkAudio(m_talkCommand, packet, length, &audio, &audioLength)) {
        // Only short packets are logged; a packet of the ignored kind is dropped silently.
        if (length < 8)
            SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] short packet of %u bytes dropped", m_index, length);
        return;
    }
    if (audioLength == 0)
        return;
    // With local audio, received bytes are joined into whole codec frames, because packets need
    // not end on frame edges; each whole frame is decoded and played in PlayFrame.
    if (m_localAudio != 0) {
        if (!IsKnownAudioStreamType(m_streamType))
            return;
        if (!m_received->Add(audio, audioLength, TalkFrameBytes(m_streamType),
                             [this](const uint8_t* frame) { PlayFrame(frame); }))
            SDK_LOG(LOG_LEVEL_DBG, "Voicetalk [%d] receive buffer full, %u bytes dropped", m_index, audioLength);
        return;
    }
    // Without local audio, G.711 audio is handed out in 160-byte frames and a trailing partial
    // frame is lost: 400 bytes give two frames and drop 80. Other codings are handed out as
    // received.
    if (m_streamType == AUDIO_STREAM_MULAW || m_streamType == AUDIO_STREAM_ALAW) {
        for (uint32_t at = 0; at + 160 <= audioLength; at += 160)
            Deliver(reinterpret_cast<const char*>(audio + at), 160, 1, false);
    } else {
        Deliver(reinterpret_cast<const char*>(audio), audioLength, 1, false);
    }
}

void CVoiceTalkSession::PlayFrame(const uint8_t* frame)
{
    // Sized for the largest output: 640 samples from one wide-band frame. G.711 gives 320 bytes
    // and G.726 gives 640.
    uint8_t pcm[1280];
    uint32_t pcmBytes = 0;
    uint32_t frameBytes = 80;
    int ok = 0;
    switch (m_streamType) {
    case AUDIO_STREAM_G7221:
        ok = AudioCodec16k_Decode(m_decoder16k, frame, pcm);
        pcmBytes = 1280;
        break;
    case AUDIO_STREAM_MULAW:
    case AUDIO_STREAM_ALAW:
        // The decoder reads exactly one 160-byte block: this is its only caller.
        frameBytes = 160;
        static_assert(kG711BlockSamples == 160, "one assembled G.711 frame per decode");
        ok = G711_Decode(m_streamType == AUDIO_STREAM_ALAW ? G711_LAW_A : G711_LAW_MU, frame,
                         reinterpret_cast<int16_t*>(pcm));
        pcmBytes = 320;
        break;
    case AUDIO_STREAM_G726: {
        G726_DEC_IO io = {};
        io.input = frame;
        io.output = reinterpret_cast<int16_t*>(pcm);
        io.inputBytes = 80;
        io.flags = m_decoderFirst ? kG726FlagReset : 0;
        ok = AudioCodec8k_Decode(m_decoder8k, &io);
        m_decoderFirst = false;
        pcmBytes = 640;
        break;
    }
    default: return;
    }
    // Decoded PCM goes out only when a second callback asked for PCM and the decode succeeded;
    // otherwise the coded frame is delivered. Playback also needs a successful decode.
    if (m_callback2.load() != nullptr && m_pcmFlag != 0) {
        if (ok != 0)
            Deliver(reinterpret_cast<const char*>(pcm), pcmBytes, 1, true);
    } else {
        Deliver(reinterpret_cast<const char*>(frame), frameBytes, 1, false);
    }
    if (ok != 0 && m_waveOut != nullptr)
        WaveOut_Write(m_waveOut, reinterpret_cast<const char*>(pcm), pcmBytes);
}

int CVoiceTalkSession::SetVolume(int32_t volume)
{
    if (m_waveOut == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // Only the low 16 bits reach the output; a volume of -1 becomes 65535. Before OpenAudio has
    // made the output, the call fails with an order error.
    return WaveOut_SetVolume(m_waveOut, uint32_t(volume) & 0xFFFF);
}

int CVoiceTalkSession::SetDataCallBack(const VOICE_DATA_CALLBACK_PARAM* param)
{
    if (param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    m_pcmFlag = param->pcmFlag;
    // The user pointer is stored before the callback, and Deliver loads the callback first, so a
    // new callback is not paired with the old user.
    m_user2 = param->user;
    m_callback2 = param->callback;
    return 0;
}

// ---------------------------------------------------------------- engine

CVoiceTalkEngine* GetVoiceTalkEngine()
{
    // Created on the first call and never deleted; every caller gets the same engine.
    static CVoiceTalkEngine& engine = *new CVoiceTalkEngine();
    return &engine;
}

int CVoiceTalkEngine::StartVoiceCom(VOICE_TALK_START_PARAM* param, int* handle)
{
    // A use count of 0 means Init has not been called, so the call is refused as out of order.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (param == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The session is set up in the pool slot with Init, then Start links it and opens its audio.
    // The slot number becomes the handle.
    const int index = OpenSession(
        param->userId, [&](CVoiceTalkSession* session, int slot) { return session->Init(slot, param); },
        [&](CVoiceTalkSession* session, int) { return session->Start(); });
    if (index < 0)
        return -1;
    if (handle != nullptr)
        *handle = index;
    return 0;
}

int CVoiceTalkEngine::StopVoiceCom(int handle) { return CloseSession(handle); }

int CVoiceTalkEngine::SetVoiceComClientVolume(int handle, int32_t volume)
{
    return WithSession(handle, [&](CVoiceTalkSession* s) { return s->SetVolume(volume); });
}

int CVoiceTalkEngine::VoiceComSendData(int handle, char* data, uint32_t length)
{
    return WithSession(handle, [&](CVoiceTalkSession* s) { return s->SendData(data, length); });
}

int CVoiceTalkEngine::SetVoiceDataCallBack(int handle, const VOICE_DATA_CALLBACK_PARAM* param)
{
    return WithSession(handle, [&](CVoiceTalkSession* s) { return s->SetDataCallBack(param); });
}

int CVoiceTalkEngine::ReleasePushedSend(int handle)
{
    // Called once the application has accepted a device-opened talk, which lets the held sender
    // begin sending.
    return WithSession(handle, [](CVoiceTalkSession* s) {
        s->ReleasePushedSend();
        return 0;
    });
}
