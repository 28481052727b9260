/*
 * Runs a two-way voice talk over HTTP. CVoiceTalk sends a PUT to the open URL, then has
 * CVoiceTrans open a PUT connection and a GET connection on the data URL. Captured audio is
 * encoded in OnCapture and written as the PUT body. A receive thread reads the GET body and passes
 * each chunk to OnRecvData, which rebuilds the encoded frames, decodes them and plays them.
 * m_playLock guards the decoder and playback between the receive thread and FreeAudio, and m_lock
 * guards the encoder and the send side between the capture callback and Stop.
 */
#include "VoiceTalk.h"

#include <cstring>

#include "HttpMessage.h"
#include "LastError.h"
#include "LogService.h"
#include "MessageMgr.h"
#include "Rivulet.h"
#include "lux_init.h"
#include "wave/Wave.h"

namespace rivulet {

namespace {

constexpr uint32_t kReceiveBuffer = 5120;
// Each RecvBody call waits 200 ms, so with the default idle limit of 75 the receive side gives up
// after 75 × 200 = 15000 ms without data.
constexpr int kReceiveWaitMs = 200;
constexpr int kSendWaitMs = 200;
constexpr int kSendFinishMs = 1000;
// Posted to the message manager when the receive thread reports kind 1, which means a timeout or a
// failed read.
constexpr int kMessageVoiceFailed = 3;

// One entry per audio type 0..3, indexed by m_audioType. bytesPerSecond is sampleRate × 2 for
// 16-bit mono, for example 16000 × 2 = 32000. frameBytes is the encoded size handed to Decode, and
// blockBytes is the playback block size.
struct TalkType {
    uint32_t sampleRate, bytesPerSecond, encoderBitRate, decoderBitRate, frameBytes, blockBytes;
};
const TalkType kTypes[] = {
    {16000, 32000, 16000, 16000, 80, 1280},
    {8000, 16000, 64000, 64000, 160, 320},
    {8000, 16000, 64000, 64000, 160, 320},
    {8000, 16000, 16000, 16000, 80, 640},
};

// The wave layer's lines go to this library's log service. Its failure codes
// are the device library's: a talk sets its own (30, 31) instead.
void WaveWriteLog(int level, const char* sourceFile, int line, const char* text)
{
    // The text goes in as the argument of "%s", so any percent sign in a wave line is printed as
    // it is rather than read as a format.
    WriteLog(level, sourceFile, line, "%s", text);
}
const WAVE_HOST kWaveHost{nullptr, WaveWriteLog};

}  // namespace

std::atomic<int>& CVoiceTrans::IdleWaitLimit()
{
    // A function-local static, so every transport shares one limit and reads it on each empty
    // read.
    static std::atomic<int> limit{75};
    return limit;
}

CVoiceTrans::~CVoiceTrans() { Stop(); }

int CVoiceTrans::Start(const char* dataUrl, const char* authorization, DataCallback callback, void* user)
{
    // The send connection is opened first; if that fails, nothing is open and there is nothing to
    // undo.
    if (m_send.OpenConnection(HTTP_METHOD_PUT, dataUrl, authorization, 10000) != 0)
        return -1;
    m_sendOpen = true;
    m_send.AddHeader("Connection", "keep-alive");
    // No Content-Length: the audio follows as the body for as long as the talk lasts.
    if (m_send.SendRequest("application/octet-stream", nullptr, 0, 15000) != 0) {
        // Stop closes only the connections whose open flags are set, and skips the join because no
        // thread exists yet.
        Stop();
        return -1;
    }
    if (m_receive.OpenConnection(HTTP_METHOD_GET, dataUrl, authorization, 10000) != 0) {
        Stop();
        return -1;
    }
    m_receiveOpen = true;
    m_receive.AddHeader("Connection", "keep-alive");
    if (m_receive.SendRequest(nullptr, nullptr, 0, 15000) != 0 || m_receive.RecvHead_Ex(15000, nullptr) != 0) {
        Stop();
        return -1;
    }
    const int status = *m_receive.GetStatusCode();
    // An HTTP status of 300 or more becomes the last error, so the caller sees the server's code.
    if (status >= 300) {
        SetLastError(status);
        Stop();
        return -1;
    }
    // The callback and user are stored before the thread starts, so the thread's first read
    // already sees them.
    m_callback = callback;
    m_user = user;
    // The flag is cleared here because an earlier Stop leaves it set.
    m_stop = false;
    try {
        m_thread = std::thread(&CVoiceTrans::DoRecvData, this);
    } catch (...) {
        Stop();
        SetLastError(ONDREL_ERR_MEMORY);
        return -1;
    }
    return 0;
}

void CVoiceTrans::DoRecvData()
{
    char buffer[kReceiveBuffer];
    int idle = 0;
    // A chunk resets the idle count. With a limit of 75, the 76th empty read in a row reports kind
    // 1 once and ends the thread, which StopRecv still joins later.
    while (!m_stop) {
        const int n = m_receive.RecvBody(buffer, kReceiveBuffer, kReceiveWaitMs);
        if (n > 0) {
            m_callback(0, buffer, uint32_t(n), m_user);
            idle = 0;
        } else if (n == 0) {
            if (++idle > IdleWaitLimit().load()) {
                LUX_OutputDebugString("CVoiceTrans::DoRecvData---RecvContent timeout!");
                m_callback(1, nullptr, 0, m_user);
                return;
            }
        } else {
            LUX_OutputDebugString("CVoiceTrans::DoRecvData---RecvContent failed!");
            m_callback(1, nullptr, 0, m_user);
            return;
        }
    }
}

void CVoiceTrans::StopRecv()
{
    // The flag is raised first so the loop exits within one 200 ms wait, and the join happens
    // before the close so RecvBody never reads a closed connection.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_receiveOpen) {
        m_receive.CloseConnection();
        m_receiveOpen = false;
    }
}

void CVoiceTrans::StopSend()
{
    if (m_sendOpen) {
        m_send.CloseConnection();
        m_sendOpen = false;
    }
}

void CVoiceTrans::Stop()
{
    StopRecv();
    StopSend();
}

int CVoiceTrans::SendData(const void* data, uint32_t length)
{
    // Once the send side is closed, every later piece returns -1.
    if (!m_sendOpen || !data)
        return -1;
    const char* p = static_cast<const char*>(data);
    const int n = m_send.SendBody(p, length, kSendWaitMs);
    if (n == int(length))
        return 0;
    if (n == 0)
        return -1;  // nothing went out: the piece is dropped whole
    // For a partial write, the rest is pushed with SendAll for up to 1000 ms. For example, with
    // length 80 and n = 30, the remaining 50 bytes follow.
    if (n > 0 && m_send.SendAll(p + n, length - uint32_t(n), kSendFinishMs) == 0)
        return 0;
    // The stream now ends inside a piece; sending more would shift every
    // later frame, so the send side ends here.
    StopSend();
    return -1;
}

CVoiceTalk::~CVoiceTalk() { Stop(); }

int CVoiceTalk::Request(const char* url, const char* authorization)
{
    // A one-shot request: any status below 300 counts as success, and the connection is closed on
    // every path.
    CHttpclient http;
    int result = -1;
    if (http.OpenConnection(HTTP_METHOD_PUT, url, authorization, 10000) == 0 &&
        http.SendRequest(nullptr, nullptr, 0, 15000) == 0 && http.RecvHead_Ex(15000, nullptr) == 0) {
        const int status = *http.GetStatusCode();
        if (status < 300)
            result = 0;
        else
            SetLastError(status);
    }
    http.CloseConnection();
    return result;
}

int CVoiceTalk::Start(const char* openUrl, const char* closeUrl, const char* dataUrl, const char* authorization,
                      int audioType)
{
    if (!openUrl || !closeUrl || !dataUrl) {
        SetLastError(ONDREL_ERR_ARGUMENT);
        return -1;
    }
    // The run lock serialises Start and Stop, so teardown cannot overlap setup.
    std::lock_guard<std::mutex> run(m_runLock);
    if (Request(openUrl, authorization) != 0)
        return -1;
    if (m_trans.Start(dataUrl, authorization, &CVoiceTalk::OnRecvData, this) != 0) {
        // The close URL undoes the open request that already succeeded.
        Request(closeUrl, authorization);
        return -1;
    }
    m_audioType = audioType;
    if (InitAudio() != 0) {
        // The error from InitAudio is saved because the cleanup Request can set its own last
        // error.
        const int error = GetLastError();
        m_trans.Stop();
        Request(closeUrl, authorization);
        SetLastError(error);
        return -1;
    }
    m_closeUrl = closeUrl;
    // Copies are kept for Stop. An empty authorization is later passed as null.
    m_hasAuthorization = authorization && *authorization;
    m_authorization = m_hasAuthorization ? authorization : "";
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Until this runs, a stop flag left set by an earlier Stop makes OnCapture drop the first
        // captured buffers.
        m_stopping = false;
    }
    m_started = true;
    return 0;
}

int CVoiceTalk::Stop()
{
    std::lock_guard<std::mutex> run(m_runLock);
    // Receiving stops first, so no chunk is played or posted during teardown. FreeAudio then ends
    // capture, and the send side closes under m_lock so a running OnCapture is not in SendData at
    // that moment.
    m_trans.StopRecv();
    FreeAudio();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = true;
        m_trans.StopSend();
    }
    // The close URL is requested only after a successful Start, so repeated Stop calls, including
    // the one in the destructor, send it once.
    if (m_started)
        Request(m_closeUrl.c_str(), m_hasAuthorization ? m_authorization.c_str() : nullptr);
    m_started = false;
    return 0;
}

int CVoiceTalk::InitAudio()
{
    if (m_audioType < 0 || m_audioType > 3)
        return -1;
    // The static initialiser installs the wave host once per process, on the first InitAudio.
    static const bool waveHostInstalled = (WaveSetHost(&kWaveHost), true);
    (void)waveHostInstalled;
    const TalkType& t = kTypes[m_audioType];
    WAVE_FORMAT format{};
    format.formatTag = 1;
    format.channels = 1;
    format.samplesPerSec = t.sampleRate;
    format.avgBytesPerSec = t.bytesPerSecond;
    format.blockAlign = 2;
    format.bitsPerSample = 16;
    format.extraSize = 20;
    std::unique_ptr<AudioEncoder> encoder(CreateAudioEncoder(uint32_t(m_audioType)));
    std::unique_ptr<AudioDecoder> decoder(CreateAudioDecoder(uint32_t(m_audioType)));
    const AUDIO_ENC_PARAM params{t.sampleRate, 1, t.encoderBitRate};
    uint32_t captureBytes = 0;
    // The encoder's Init supplies captureBytes, which becomes the capture buffer length.
    const bool encoderReady = encoder && encoder->Init(&params, &captureBytes) == 0;
    const bool decoderReady = decoder && decoder->Init(int32_t(t.decoderBitRate)) == 0;
    // Only the coder whose Init succeeded is released here.
    if (!encoderReady || !decoderReady) {
        if (encoderReady)
            encoder->Release();
        if (decoderReady)
            decoder->Release();
        return -1;
    }
    CWaveOut* playback = WaveOut_Create(&format, t.blockBytes);
    {
        std::lock_guard<std::mutex> g(m_playLock);
        m_frameBytes = t.frameBytes;
        m_blockBytes = t.blockBytes;
        m_pendingCount = 0;
        m_decoder = std::move(decoder);
        m_playback = playback;
    }
    // The capture starts last: its callback finds the encoder in place.
    m_encoder = std::move(encoder);
    m_captureBytes = captureBytes;
    // The playback result is checked only after everything is stored, so FreeAudio releases the
    // encoder and decoder too.
    if (!playback) {
        FreeAudio();
        SetLastError(ONDREL_ERR_AUDIO_OUT);
        return -1;
    }
    m_capture = WaveIn_Create(&format, m_captureBytes, &CVoiceTalk::OnCapture, this);
    if (!m_capture) {
        FreeAudio();
        SetLastError(ONDREL_ERR_AUDIO_IN);
        return -1;
    }
    return 0;
}

void CVoiceTalk::FreeAudio()
{
    if (m_capture) {
        WaveIn_Destroy(m_capture);  // no capture callback runs afterwards
        m_capture = nullptr;
    }
    CWaveOut* playback = nullptr;
    std::unique_ptr<AudioDecoder> decoder;
    {
        std::lock_guard<std::mutex> g(m_playLock);
        playback = m_playback;
        m_playback = nullptr;
        decoder = std::move(m_decoder);
    }
    if (playback)
        WaveOut_Destroy(playback);
    if (decoder)
        decoder->Release();
    if (m_encoder)
        m_encoder->Release();
    m_encoder.reset();
}

void CVoiceTalk::OnRecvData(int kind, const char* data, uint32_t length, void* self)
{
    auto* talk = static_cast<CVoiceTalk*>(self);
    if (kind == 0)
        talk->PlayData(data, length, talk->m_frameBytes.load());
    else if (kind == 1)
        GetMessageMgr().Post(talk->m_index, kMessageVoiceFailed);
}

int CVoiceTalk::PlayData(const char* data, uint32_t length, uint32_t frameBytes)
{
    std::lock_guard<std::mutex> g(m_playLock);
    // A frameBytes value larger than m_pending would overrun the frame buffer, so it is refused.
    if (!m_playback || !m_decoder || frameBytes == 0 || frameBytes > sizeof m_pending)
        return -1;
    // Whole frames are decoded straight from the chunk as it fills the
    // pending frame; only the remainder waits, so a burst loses nothing.
    while (length > 0) {
        // With frameBytes 80, 30 bytes pending and a 200-byte chunk: 50 bytes complete one frame,
        // the next 80 make another, and the last 70 stay pending.
        const uint32_t take = std::min(length, frameBytes - m_pendingCount);
        std::memcpy(m_pending + m_pendingCount, data, take);
        m_pendingCount += take;
        data += take;
        length -= take;
        if (m_pendingCount < frameBytes)
            break;
        uint32_t out = 0;
        // A frame that fails to decode is dropped, and the pending count resets either way.
        if (m_decoder->Decode(m_pending, frameBytes, m_decoded, &out) == 0) {
            if (WaveOut_Write(m_playback, reinterpret_cast<const char*>(m_decoded), out) != 0)
                LUX_OutputDebugString("InputWaveOutData failed!");
        }
        m_pendingCount = 0;
    }
    return 0;
}

int CVoiceTalk::OnCapture(char* data, uint32_t length, void* self)
{
    auto* talk = static_cast<CVoiceTalk*>(self);
    std::lock_guard<std::mutex> g(talk->m_lock);
    // Captured audio is discarded while stopping or before the encoder exists. The callback
    // returns 0 in every case.
    if (talk->m_stopping || !talk->m_encoder)
        return 0;
    uint32_t n = 0;
    if (talk->m_encoder->Encode(reinterpret_cast<const int16_t*>(data), length, talk->m_encoded, &n) == 0)
        talk->m_trans.SendData(talk->m_encoded, n);
    return 0;
}

}  // namespace rivulet
