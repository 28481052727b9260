/*
 * Wraps a playback library loaded elsewhere and held as a `dlopen` module handle. Each method
 * looks up the export named "PlayApi_" plus the method's name, calls it with the same arguments
 * and returns its result. When the module or the export is absent, the method returns a fixed
 * value instead: false, 0 or 0.0f. The stream-input export is the only one looked up once, in the
 * constructor, and kept in `m_inputData`. The object does no ordering or state tracking of its
 * own; the port argument picks the decode stream inside the library.
 */
#include "media/playsdk.h"

#include <dlfcn.h>

// Looked up anew on every call (the per-frame stream input excepted, see the
// constructor): a library may lack any export. The module stays loaded as
// long as this object lives.
template <typename Fn>
Fn CPlaySDK::Bind(const char* name) const
{
    // A null module makes every wrapper return its missing value without calling `dlsym`, so a
    // session can run with no playback library at all.
    if (!m_module)
        return nullptr;
    // `dlsym` returns null for a symbol the library does not export; the `PLAYAPI_CALL` macro
    // turns that null into the missing value. Casting the `void*` to a function pointer is allowed
    // by POSIX for `dlsym` results.
    return reinterpret_cast<Fn>(dlsym(m_module, name));
}

namespace {

using PortFn = bool (*)(int);
using PortIntFn = bool (*)(int, int);
using PortPathFn = bool (*)(int, const char*, int);


} // namespace

// Calls export `name` of type `Fn` with the arguments, or yields `missing`.
#define PLAYAPI_CALL(Fn, missing, name, ...)                 \
    do {                                                     \
        auto fn = Bind<Fn>("PlayApi_" name);                 \
        return fn ? fn(__VA_ARGS__) : (missing);             \
    } while (0)

// Only the module handle and player id are stored here; the object makes no `dlopen` or `dlclose`
// call in this file.
CPlaySDK::CPlaySDK(int playerId, void* module) : m_module(module), m_playerId(playerId)
{
    // Looked up once because stream input runs for every received frame, and a `dlsym` per frame
    // would cost a symbol search each time. If the export is missing, the pointer stays null for
    // the whole life of the object.
    m_inputData = Bind<InputDataFn>("PlayApi_InputData");
}

// This call takes only the window, with no port, unlike the per-port calls that follow.
bool CPlaySDK::InitDDraw(void* wnd) { PLAYAPI_CALL(bool (*)(void*), false, "InitDDraw", wnd); }

bool CPlaySDK::SetStreamOpenMode(int port, int mode) { PLAYAPI_CALL(PortIntFn, false, "SetStreamOpenMode", port, mode); }

bool CPlaySDK::OpenStream(int port, unsigned char* header, int headerLength, int bufferBytes)
{
    PLAYAPI_CALL(bool (*)(int, unsigned char*, int, int), false, "OpenStream", port, header, headerLength,
                 bufferBytes);
}

bool CPlaySDK::CloseStream(int port) { PLAYAPI_CALL(PortFn, false, "CloseStream", port); }

bool CPlaySDK::StartPlay(int port, void* wnd) { PLAYAPI_CALL(bool (*)(int, void*), false, "StartPlay", port, wnd); }

bool CPlaySDK::StopPlay(int port) { PLAYAPI_CALL(PortFn, false, "StopPlay", port); }

bool CPlaySDK::PlayFast(int port) { PLAYAPI_CALL(PortFn, false, "PlayFast", port); }

bool CPlaySDK::PlaySlow(int port) { PLAYAPI_CALL(PortFn, false, "PlaySlow", port); }

// The pause flag goes straight to the library, so true pauses and false resumes the same port.
bool CPlaySDK::PlayPause(int port, bool pause) { PLAYAPI_CALL(bool (*)(int, bool), false, "PlayPause", port, pause); }

bool CPlaySDK::PlayOneByOneForhead(int port) { PLAYAPI_CALL(PortFn, false, "PlayOneByOneForhead", port); }

bool CPlaySDK::PlayOneByOneBack(int port) { PLAYAPI_CALL(PortFn, false, "PlayOneByOneBack", port); }

// A missing export returns 0.0f. Callers cannot tell that apart from a stream that really sits at
// its start.
float CPlaySDK::GetPlayPos(int port) { PLAYAPI_CALL(float (*)(int), 0.0f, "GetPlayPos", port); }

bool CPlaySDK::SetPlayPos(int port, float position)
{
    PLAYAPI_CALL(bool (*)(int, float), false, "SetPlayPos", port, position);
}

bool CPlaySDK::PlaySound(int port) { PLAYAPI_CALL(PortFn, false, "PlaySound", port); }

bool CPlaySDK::StopSoundShare(int port) { PLAYAPI_CALL(PortFn, false, "StopSoundShare", port); }

// This call takes no port, unlike `StopSoundShare` above, which stops sound on one port.
bool CPlaySDK::StopSound() { PLAYAPI_CALL(bool (*)(), false, "StopSound"); }

// This path uses the cached pointer instead of `Bind`. It returns false both when the export is
// missing and when the library refuses the data; the short-circuit makes sure a null pointer is
// never called.
bool CPlaySDK::InputData(int port, const void* data, int length)
{
    // The library does not write through the pointer; its export is simply
    // declared without const.
    return m_inputData && m_inputData(port, static_cast<unsigned char*>(const_cast<void*>(data)), length);
}

// All six arguments, including `reserved` and `user`, go to the export unchanged.
bool CPlaySDK::OpenAudioRecord(PLAY_AUDIO_CAPTURE_CALLBACK callback, int bitsPerSample, int sampleRate,
                               int bufferBytes, int reserved, void* user)
{
    PLAYAPI_CALL(bool (*)(PLAY_AUDIO_CAPTURE_CALLBACK, int, int, int, int, void*), false, "OpenAudioRecord",
                 callback, bitsPerSample, sampleRate, bufferBytes, reserved, user);
}

bool CPlaySDK::CloseAudioRecord() { PLAYAPI_CALL(bool (*)(), false, "CloseAudioRecord"); }

bool CPlaySDK::SetDisplayCallBack(int port, PLAY_DECODE_CALLBACK callback, void* user)
{
    PLAYAPI_CALL(bool (*)(int, PLAY_DECODE_CALLBACK, void*), false, "SetDisplayCallBack", port, callback, user);
}

bool CPlaySDK::SetDecodePlanesCallBack(int port, PLAY_PLANES_CALLBACK callback, void* user)
{
    PLAYAPI_CALL(bool (*)(int, PLAY_PLANES_CALLBACK, void*), false, "SetDecodePlanesCallBack", port, callback, user);
}

bool CPlaySDK::CatchPic(int port, const char* path, int pictureType)
{
    PLAYAPI_CALL(PortPathFn, false, "CatchPic", port, path, pictureType);
}

bool CPlaySDK::SetColor(int port, int region, int brightness, int contrast, int saturation, int hue)
{
    PLAYAPI_CALL(bool (*)(int, int, int, int, int, int), false, "SetColor", port, region, brightness, contrast,
                 saturation, hue);
}

// When the export is missing, the four out-pointers are not written, so they keep whatever the
// caller put in them.
bool CPlaySDK::GetColor(int port, int region, int* brightness, int* contrast, int* saturation, int* hue)
{
    PLAYAPI_CALL(bool (*)(int, int, int*, int*, int*, int*), false, "GetColor", port, region, brightness, contrast,
                 saturation, hue);
}

// A missing export returns 0, the same value a real empty buffer would give.
int CPlaySDK::GetBufferValue(int port, int bufferType)
{
    PLAYAPI_CALL(int (*)(int, int), 0, "GetBufferValue", port, bufferType);
}

int CPlaySDK::GetSourceBufferRemain(int port) { PLAYAPI_CALL(int (*)(int), 0, "GetSourceBufferRemain", port); }

bool CPlaySDK::ResetBuffer(int port, int bufferType) { PLAYAPI_CALL(PortIntFn, false, "ResetBuffer", port, bufferType); }

bool CPlaySDK::ResetSourceBuffer(int port) { PLAYAPI_CALL(PortFn, false, "ResetSourceBuffer", port); }

bool CPlaySDK::RefreshPlay(int port) { PLAYAPI_CALL(PortFn, false, "RefreshPlay", port); }

// When the export is missing, `buffer` and `returnedLength` are not touched; the false result is
// the only sign that no data came back.
bool CPlaySDK::QueryInfo(int port, int code, char* buffer, int length, int* returnedLength)
{
    PLAYAPI_CALL(bool (*)(int, int, char*, int, int*), false, "QueryInfo", port, code, buffer, length,
                 returnedLength);
}

bool CPlaySDK::StartDataRecord(int port, const char* path, int recordType)
{
    PLAYAPI_CALL(PortPathFn, false, "StartDataRecord", port, path, recordType);
}

bool CPlaySDK::StopDataRecord(int port) { PLAYAPI_CALL(PortFn, false, "StopDataRecord", port); }

bool CPlaySDK::OpenFile(int port, const char* path)
{
    PLAYAPI_CALL(bool (*)(int, const char*), false, "OpenFile", port, path);
}

bool CPlaySDK::CloseFile(int port) { PLAYAPI_CALL(PortFn, false, "CloseFile", port); }

bool CPlaySDK::SetFileRefCallBack(int port, PLAY_FILE_REF_CALLBACK callback, void* user)
{
    PLAYAPI_CALL(bool (*)(int, PLAY_FILE_REF_CALLBACK, void*), false, "SetFileRefCallBack", port, callback, user);
}

bool CPlaySDK::SetFileEndCallBack(int port, PLAY_FILE_END_CALLBACK callback, void* user)
{
    PLAYAPI_CALL(bool (*)(int, PLAY_FILE_END_CALLBACK, void*), false, "SetFileEndCallBack", port, callback, user);
}

bool CPlaySDK::SetVolume(int port, int volume) { PLAYAPI_CALL(PortIntFn, false, "SetVolume", port, volume); }

int CPlaySDK::GetVolume(int port) { PLAYAPI_CALL(int (*)(int), 0, "GetVolume", port); }

bool CPlaySDK::SetDisplayBuf(int port, int frameCount)
{
    PLAYAPI_CALL(PortIntFn, false, "SetDisplayBuf", port, frameCount);
}

bool CPlaySDK::SetParam(int port, int paramType, void* block)
{
    PLAYAPI_CALL(bool (*)(int, int, void*), false, "SetParam", port, paramType, block);
}

bool CPlaySDK::SetNeedDecodePasswordCallbackFun(int port, PLAY_DECODE_PASSWORD_CALLBACK callback, void* user)
{
    PLAYAPI_CALL(bool (*)(int, PLAY_DECODE_PASSWORD_CALLBACK, void*), false, "SetNeedDecodePasswordCallbackFun",
                 port, callback, user);
}

// This call opens the file and registers the end and decode callbacks together, passing the same
// `user` pointer to both.
bool CPlaySDK::OpenFileEx(int port, const char* path, PLAY_FILE_END_CALLBACK fileEnd, PLAY_DECODE_CALLBACK decode,
                          void* user)
{
    PLAYAPI_CALL(bool (*)(int, const char*, PLAY_FILE_END_CALLBACK, PLAY_DECODE_CALLBACK, void*), false,
                 "OpenFileEx", port, path, fileEnd, decode, user);
}

// The decode callback and its `user` pointer are handed over when the stream opens, rather than
// through a separate `SetDisplayCallBack` call.
bool CPlaySDK::OpenStreamEx(int port, int bufferBytes, int mode, PLAY_DECODE_CALLBACK decode, int flag, void* user)
{
    PLAYAPI_CALL(bool (*)(int, int, int, PLAY_DECODE_CALLBACK, int, void*), false, "OpenStreamEx", port,
                 bufferBytes, mode, decode, flag, user);
}

#undef PLAYAPI_CALL
