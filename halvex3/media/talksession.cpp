/*
 * Runs a two-way voice talk with one logged-in device. Start reads the device's talk audio format,
 * opens microphone capture and a local talk playback stream through the decode channel manager,
 * then starts the talk on the device plug-in; each failed step undoes the ones before it. Captured
 * microphone buffers go through BuildFrames, which encodes or converts them into framed packets
 * sent on the talk handle, while audio from the device goes to the playback stream's port. The
 * atomic handle is set last in Start and cleared first in Stop, so both callback paths drop data
 * outside a running talk.
 */
#include "media/talksession.h"
#include "media/medialog.h"

#include "data/datamanage.h"
#include "media/decodechannelmanager.h"
#include "media/g711encode.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

namespace {

// The device state Start requires before it talks; any other state fails the start.
constexpr int kLoggedIn = 2;
constexpr int kCodecPcm8 = 7;
constexpr int kCodecPcm16 = 12;
constexpr int kCodecMuLaw = 10;
constexpr int kCodecALaw = 14;

// Fills the 8-byte frame header: a fixed pattern in bytes 0-3, the codec in byte 4, a constant in
// byte 5 and the payload length in bytes 6-7, low byte first; a payload of 640 gives 0x80 then
// 0x02.
void WriteHeader(char* frame, int codec, int payload)
{
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 1;
    frame[3] = char(0xF0);
    frame[4] = char(codec);
    frame[5] = 2;
    frame[6] = char(payload & 0xFF);
    frame[7] = char(payload >> 8 & 0xFF);
}

// Reads the index-th 32-bit word of the 16-byte talk format in host byte order; memcpy avoids an
// unaligned read. Start takes word 2 as the sample rate and words 1 and 3 as the sample size.
int32_t Word(const uint8_t entry[16], int index)
{
    int32_t v;
    std::memcpy(&v, entry + 4 * index, sizeof v);
    return v;
}

} // namespace

// Maps the talk type to a port, a capture buffer size and a codec; only types 0 and 1 depend on
// the sample size, and type 3 and any unknown type carry codec -1, which BuildFrames answers with
// a single empty send.
CTalkSession::TypeInfo CTalkSession::InfoForType(int talkType, int bits)
{
    switch (talkType) {
    case 0: return {100, 1024, bits == 16 ? kCodecPcm16 : kCodecPcm8};
    case 1: return {99, 1024, bits == 16 ? kCodecPcm16 : kCodecPcm8};
    case 2: return {99, 960, kCodecALaw};
    case 3: return {99, 320, -1};
    case 4: return {99, 320, kCodecMuLaw};
    default: return {99, 1024, -1};
    }
}

// Word 1 wins when non-zero, else word 3, else 16: a format whose words 1 and 3 are both 0 is
// taken as 16-bit.
int CTalkSession::FormatBits(const uint8_t entry[16])
{
    // Device families differ in which word carries the bits.
    if (const int32_t w1 = Word(entry, 1); w1 != 0)
        return w1;
    if (const int32_t w3 = Word(entry, 3); w3 != 0)
        return w3;
    return 16;
}

CTalkSession::CTalkSession() = default;

CTalkSession::~CTalkSession()
{
    Stop();
}

bool CTalkSession::Start()
{
    const std::optional<DEVICE_INFO> dev = CDataManage::GetInstance()->GetDeviceInfo(m_deviceId);
    if (!dev)
        return false;
    // The device record is kept before the checks so that Stop can find its plug-in key; fail
    // clears it again, which makes a later Stop return at once.
    m_device = *dev;
    m_deviceKnown = true;
    const int fac = m_device.DevFac;
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac);
    auto fail = [this] {
        std::memset(&m_device, 0, sizeof m_device);
        m_deviceKnown = false;
        return false;
    };
    // Talking needs both a loaded plug-in for the device's key and a logged-in device.
    if (!net || CDataManage::GetInstance()->GetDeviceState(m_deviceId) != kLoggedIn)
        return fail();
    if (CDataManage::GetInstance()->GetTalkAudioInfo(m_deviceId, 0, m_format) != 0)
        return fail();
    const int bits = FormatBits(m_format);
    const TypeInfo info = InfoForType(m_talkType, bits);
    m_sampleRate = Word(m_format, 2);
    m_bits = bits;
    m_fac = fac;

    // The G.711 coders read 16-bit samples whatever size the device names
    // for its coded samples (8 for G.711 in some families); PCM types
    // capture at the format's own size.
    const bool g711 = info.codec == kCodecALaw || info.codec == kCodecMuLaw;
    const int captureBits = g711 ? 16 : bits;
    CDecodeChannelManager* channels = CDecodeChannelManager::GetInstance();
    if (!channels->OpenAudioRecord(&CTalkSession::OnMicrophoneData, captureBits, m_sampleRate, info.captureBytes,
                                   0, this, fac)) {
        qCDebug(lcMedia) << "talk: microphone refused" << captureBits << m_sampleRate.load() << info.captureBytes;
        return fail();
    }
    m_micOpen = true;
    m_port = info.port;
    // Each later failure closes what the earlier steps opened, in reverse order, before clearing
    // the device.
    if (!channels->OpenTalkStream(info.port, fac)) {
        channels->CloseAudioRecord(fac);
        m_micOpen = false;
        return fail();
    }
    m_streamOpen = true;
    const int handle = net->StartTalk(m_device.LoginHandle, m_format, &CTalkSession::OnTalkData, this);
    // A zero handle from the plug-in means the talk did not start.
    if (handle == 0) {
        channels->CloseTalkStream(info.port, fac);
        m_streamOpen = false;
        channels->CloseAudioRecord(fac);
        m_micOpen = false;
        return fail();
    }
    // The handle is stored last: microphone buffers that arrive before this see 0 and are dropped
    // by SendMicrophoneData.
    m_handle = handle;
    return true;
}

bool CTalkSession::Stop()
{
    // A session that never started, or already stopped, has nothing to close.
    if (!m_deviceKnown)
        return true;
    const int fac = m_device.DevFac;
    // Without a handle, buffers and device audio still in flight are dropped.
    const int handle = m_handle.exchange(0);
    CDecodeChannelManager* channels = CDecodeChannelManager::GetInstance();
    // The microphone first: its close joins the capture thread.
    if (m_micOpen) {
        channels->CloseAudioRecord(fac);
        m_micOpen = false;
    }
    if (m_streamOpen) {
        channels->CloseTalkStream(m_port, fac);
        m_streamOpen = false;
    }
    // The plug-in's talk is stopped last, and only when the plug-in is still loaded and a handle
    // had been set.
    if (CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(fac); net && handle != 0)
        net->StopTalk(handle, 0);
    std::memset(&m_device, 0, sizeof m_device);
    m_deviceKnown = false;
    return true;
}

void CTalkSession::OnMicrophoneData(char* data, int length, void* user)
{
    // The user pointer is the session Start passed to OpenAudioRecord.
    if (user)
        static_cast<CTalkSession*>(user)->SendMicrophoneData(data, length);
}

void CTalkSession::OnTalkData(int talkHandle, char* data, int length, uint8_t, void* user)
{
    if (user)
        static_cast<CTalkSession*>(user)->InputTalkData(talkHandle, data, length);
}

// Splits one microphone buffer into frames and hands each to send; the reused buffer grows to
// kSendBufferBytes only when smaller, and each frame is the header followed by its payload.
void CTalkSession::BuildFrames(int talkType, int bits, const char* data, int length, std::vector<char>& buffer,
                               const FrameSink& send)
{
    if (!data || length <= 0)
        return;
    if (buffer.size() < size_t(kSendBufferBytes))
        buffer.assign(size_t(kSendBufferBytes), 0);
    const TypeInfo info = InfoForType(talkType, bits);
    if (info.codec < 0) {
        std::fill(buffer.begin(), buffer.end(), 0);
        send(buffer.data(), 0);
        return;
    }
    const bool g711 = info.codec == kCodecALaw || info.codec == kCodecMuLaw;
    // Input bytes per frame: the payload bound, in whole 16-bit samples.
    const int chunk = g711 ? kMaxPayload * 2 : kMaxPayload;
    // With a chunk of C input bytes, a buffer of 2C+10 bytes yields three frames, the last built
    // from the final 10 bytes.
    for (int at = 0; at < length; at += chunk) {
        const int in = std::min(chunk, length - at);
        std::fill(buffer.begin(), buffer.end(), 0);
        char* payload = buffer.data() + kFrameHeader;
        int out = 0;
        if (info.codec == kCodecALaw) {
            g711::EncodeALaw(data + at, in, reinterpret_cast<unsigned char*>(payload), &out);
        } else if (info.codec == kCodecMuLaw) {
            g711::EncodeMuLaw(data + at, in, reinterpret_cast<unsigned char*>(payload), &out);
        } else {
            // PCM with every byte's top bit inverted, on the copy.
            for (int i = 0; i < in; ++i)
                payload[i] = char(uint8_t(data[at + i]) ^ 0x80);
            // A PCM payload is exactly as long as its input chunk.
            out = in;
        }
        if (out == 0)
            continue; // a lone odd byte of 16-bit samples
        WriteHeader(buffer.data(), info.codec, out);
        send(buffer.data(), out + kFrameHeader);
    }
}

void CTalkSession::SendMicrophoneData(const char* data, int length)
{
    const int fac = m_fac.load();
    CNetSDK* net = fac >= 0 ? CSDKManager::GetInstance()->GetNetSDK(fac) : nullptr;
    const int handle = m_handle.load();
    if (handle == 0)
        return; // not talking yet, or any more
    // The plug-in is looked up before the handle check; without one the frames are still built but
    // not sent.
    BuildFrames(m_talkType, m_bits, data, length, m_sendBuffer, [&](char* frame, int frameLength) {
        if (net)
            net->SendTalkData(handle, frame, frameLength);
    });
}

void CTalkSession::InputTalkData(int talkHandle, char* data, int length)
{
    // Only audio of the running talk reaches the playback port: a zero handle, a handle of another
    // talk, or an empty buffer is ignored.
    if (talkHandle == 0 || talkHandle != m_handle.load() || !data || length <= 0)
        return;
    CDecodeChannelManager::GetInstance()->InputTalkData(m_port, m_fac, data, length);
}
