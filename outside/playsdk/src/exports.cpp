// The PlayApi_* entries: argument checks, the port table, the microphone
// and the sound sink. Ports are made on first use and live until the library is
// unloaded, so a pointer taken from the table stays valid.
#include "playsdk.h"
#include "microphone.h"
#include "port.h"

#include <array>
#include <memory>
#include <mutex>

#include "halvex/export_guard.h"

using playsdk::Microphone;
using playsdk::Port;

namespace {

// Guards only the lookup and creation of table slots. It is released before any Port method runs,
// so calls on different ports, and calls on the same port, are not serialized here.
std::mutex g_portsMu;
// One slot per port number 0..127. A slot stays empty until the first call that names its port,
// and nothing here ever resets it.
std::array<std::unique_ptr<Port>, PLAYAPI_MAX_PORTS> g_ports;

// Returns null only for a number outside 0..127. Any valid number yields a Port, which is made on
// first use even if nothing was opened on it. A false result for a port that is not open therefore
// comes from the Port method, not from here. Example: GetPort(128) gives null, while the first
// GetPort(5) builds Port(5).
Port* GetPort(int port)
{
    if (port < 0 || port >= PLAYAPI_MAX_PORTS)
        return nullptr;
    // Taking the lock before testing the slot means two threads that first name the same port
    // together get one and the same object.
    std::lock_guard lk(g_portsMu);
    auto& p = g_ports[size_t(port)];
    if (!p)
        p = std::make_unique<Port>(port);
    return p.get();
}

// A single microphone serves the whole library, independent of any port. A second OpenAudioRecord
// fails until CloseAudioRecord.
Microphone g_mic;

} // namespace

extern "C" {

bool PlayApi_InitDDraw(void*)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // Pictures reach the caller through the decode callback; nothing to set up.
        return true;
    });
}

bool PlayApi_SetStreamOpenMode(int port, int mode)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetStreamOpenMode(mode);
    });
}

// The header pointer and its length are dropped unread, and bufferBytes must be positive.
bool PlayApi_OpenStream(int port, unsigned char*, int, int bufferBytes)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // The common frame format carries no stream header: what a caller hands
        // in here is not needed.
        Port* p = GetPort(port);
        // Always opens in live mode, with no decode callback and no user pointer; OpenStreamEx is
        // the way to pass those. The int is converted to size_t only after the positivity test has
        // passed.
        return p && bufferBytes > 0 && p->OpenStream(size_t(bufferBytes), PLAYAPI_STREAM_LIVE, nullptr, nullptr);
    });
}

bool PlayApi_CloseStream(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->CloseStream();
    });
}

bool PlayApi_StartPlay(int port, void*)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->Play();
    });
}

bool PlayApi_StopPlay(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->Stop();
    });
}

bool PlayApi_PlayFast(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // The step is +1 for PlayFast and -1 for PlaySlow. What a step does to the speed is left
        // to the Port.
        return p && p->ChangeSpeed(1);
    });
}

bool PlayApi_PlaySlow(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->ChangeSpeed(-1);
    });
}

bool PlayApi_PlayPause(int port, bool pause)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->Pause(pause);
    });
}

bool PlayApi_PlayOneByOneForhead(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->StepForward();
    });
}

bool PlayApi_PlayOneByOneBack(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->StepBack();
    });
}

float PlayApi_GetPlayPos(int port)
{
    // Gives 0.0f for a number outside 0..127, the same value the fallback gives.
    return halvex::GuardExport(0.0f, [&]() -> float {
        Port* p = GetPort(port);
        return p ? p->PlayPos() : 0.0f;
    });
}

bool PlayApi_SetPlayPos(int port, float pos)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetPlayPos(pos);
    });
}

bool PlayApi_PlaySound(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        if (!GetPort(port))
            return false;
        // Only one port's sound is selected at a time. Calling PlaySound on another port moves the
        // selection there.
        playsdk::g_soundPort = port;
        // Reopens the sink file on every call, even when the same port is selected again.
        playsdk::Sink().SwitchOn();
        return true;
    });
}

bool PlayApi_StopSoundShare(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        if (!GetPort(port))
            return false;
        int expected = port;
        // Clears the selection only if this port still holds it. When another port has taken the
        // sound since, that port keeps it. The call reports true either way.
        playsdk::g_soundPort.compare_exchange_strong(expected, -1);
        return true;
    });
}

bool PlayApi_StopSound(void)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // Clears whichever port holds the sound, but leaves the sink file open.
        playsdk::g_soundPort = -1;
        return true;
    });
}

bool PlayApi_InputData(int port, unsigned char* buf, int len)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // len is checked before the conversion to size_t, so a negative length is refused rather
        // than becoming a huge size. buf itself is not checked here.
        return p && len > 0 && p->Input(buf, size_t(len));
    });
}

bool PlayApi_OpenAudioRecord(PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes, int, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // The reserved argument is dropped.
        return g_mic.Open(cb, bits, rate, bufferBytes, user);
    });
}

bool PlayApi_CloseAudioRecord(void)
{
    return halvex::GuardExport(false, [&]() -> bool {
        // False when nothing is open, or when called from inside the capture callback.
        return g_mic.Close();
    });
}

bool PlayApi_SetDisplayCallBack(int port, PLAYAPI_DECODE_CB cb, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetDisplayCallback(cb, user);
    });
}

bool PlayApi_SetDecodePlanesCallBack(int port, PLAYAPI_PLANES_CB cb, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetPlanesCallback(cb, user);
    });
}

bool PlayApi_CatchPic(int port, const char* path, int type)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->CatchPic(path, type);
    });
}

// The region argument is ignored, so the values apply to the port as a whole; GetColor ignores it
// likewise.
bool PlayApi_SetColor(int port, int, int brightness, int contrast, int saturation, int hue)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetColor(brightness, contrast, saturation, hue);
    });
}

bool PlayApi_GetColor(int port, int, int* brightness, int* contrast, int* saturation, int* hue)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->GetColor(brightness, contrast, saturation, hue);
    });
}

int PlayApi_GetBufferValue(int port, int type)
{
    return halvex::GuardExport(0, [&]() -> int {
        Port* p = GetPort(port);
        return p ? p->BufferValue(type) : 0;
    });
}

int PlayApi_GetSourceBufferRemain(int port)
{
    return halvex::GuardExport(0, [&]() -> int {
        Port* p = GetPort(port);
        return p ? p->SourceRemain() : 0;
    });
}

bool PlayApi_ResetBuffer(int port, int type)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->ResetBuffer(type);
    });
}

bool PlayApi_ResetSourceBuffer(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // Same as ResetBuffer with the source-buffer type.
        return p && p->ResetBuffer(PLAYAPI_BUF_SOURCE_BYTES);
    });
}

bool PlayApi_RefreshPlay(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->Refresh();
    });
}

bool PlayApi_QueryInfo(int port, int code, char* buf, int len, int* retLen)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // Only the time query is served. Any other code returns false without touching buf or
        // retLen.
        if (!p || code != PLAYAPI_QUERY_TIME)
            return false;
        return p->QueryTime(buf, len, retLen);
    });
}

// The record type argument is dropped.
bool PlayApi_StartDataRecord(int port, const char* path, int)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->StartRecord(path);
    });
}

bool PlayApi_StopDataRecord(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->StopRecord();
    });
}

bool PlayApi_OpenFile(int port, const char* path)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // Opens without a file-end callback, decode callback or user pointer; OpenFileEx passes
        // them.
        return p && p->OpenFile(path, nullptr, nullptr, nullptr);
    });
}

bool PlayApi_CloseFile(int port)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->CloseFile();
    });
}

bool PlayApi_SetFileRefCallBack(int port, PLAYAPI_FILE_REF_CB cb, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetFileRefCallback(cb, user);
    });
}

bool PlayApi_SetFileEndCallBack(int port, PLAYAPI_FILE_END_CB cb, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetFileEndCallback(cb, user);
    });
}

bool PlayApi_SetVolume(int port, int volume)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetVolume(volume);
    });
}

int PlayApi_GetVolume(int port)
{
    return halvex::GuardExport(0, [&]() -> int {
        Port* p = GetPort(port);
        return p ? p->Volume() : 0;
    });
}

bool PlayApi_SetDisplayBuf(int port, int count)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetDisplayBuf(count);
    });
}

bool PlayApi_SetParam(int port, int type, void* block)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetParam(type, block);
    });
}

bool PlayApi_SetNeedDecodePasswordCallbackFun(int port, PLAYAPI_DECODE_PASSWORD_CB cb, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->SetPasswordCallback(cb, user);
    });
}

bool PlayApi_OpenFileEx(int port, const char* path, PLAYAPI_FILE_END_CB fileEnd, PLAYAPI_DECODE_CB decode,
                        void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        return p && p->OpenFile(path, fileEnd, decode, user);
    });
}

bool PlayApi_OpenStreamEx(int port, int bufferBytes, int mode, PLAYAPI_DECODE_CB decode, int, void* user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        Port* p = GetPort(port);
        // Unlike OpenStream, the caller's mode and decode callback are passed through; the flag
        // argument is ignored.
        return p && bufferBytes > 0 && p->OpenStream(size_t(bufferBytes), mode, decode, user);
    });
}

} // extern "C"
