/*
 * Process-wide wrapper of the software player library. A CUnitLoader resolves the names in kNames
 * by their position in the Entry enum, and each wrapper binds its entry, casts it to that entry's
 * signature and calls it. Bind refuses while the library is not loaded and sets 27 when the entry
 * is missing. Ok turns the player's zero answer into -1 and stores 100 + the player's own error
 * code. Value entries return their answer as it comes, or a fixed failure value when they cannot
 * be bound. Loads are counted, so the entries stay bound until the last unload.
 */
#include "GlimmerUnitMgr.h"

#include "LastError.h"
#include "lux_init.h"

namespace rivulet {

// The order must match the Entry enum exactly, because entries are looked up by index: a name out
// of place would bind one wrapper's signature to another function. Every name starts with the
// six-character "Glim4_" prefix that Bind skips in its log.
const char* const CGlimmerUnitMgr::kNames[kEntryCount] = {
    "Glim4_OpenStream", "Glim4_CloseStream", "Glim4_PlaySound", "Glim4_StopSound", "Glim4_SetVolume",
    "Glim4_GetVolume", "Glim4_Play", "Glim4_InputData", "Glim4_Stop", "Glim4_SetStreamOpenMode",
    "Glim4_GetPictureSize", "Glim4_SetDisplayBuf", "Glim4_GetPort", "Glim4_FreePort", "Glim4_GetJPEG",
    "Glim4_GetLastError", "Glim4_RigisterDrawFun", "Glim4_Pause", "Glim4_Fast", "Glim4_Slow",
    "Glim4_GetPlayedTime", "Glim4_GetSpecialData", "Glim4_ResetSourceBuffer", "Glim4_GetSourceBufferRemain",
    "Glim4_OneByOne", "Glim4_RefreshPlay", "Glim4_SetDisplayCallBack", "Glim4_SetTimerType"};

CGlimmerUnitMgr::CGlimmerUnitMgr() : m_loader(kNames, kEntryCount) {}

CGlimmerUnitMgr& GetGlimmerUnitMgr()
{
    static CGlimmerUnitMgr mgr;
    return mgr;
}

int CGlimmerUnitMgr::LoadGlimmerLib(const std::string& path)
{
    if (!m_loader.IsLoaded())
        LUX_OutputDebugString("Glimmer path:%s\n", path.c_str());
    // The path matters only for the first load; a load while already loaded only raises the count.
    switch (m_loader.Load(path)) {
    case CUnitLoader::kAlreadyLoaded:
        LUX_OutputDebugString("CGlimmerUnitMgr::LoadGlimmerLib dll(Glimmer.dll) Already Load, m_iInitCount = %d\n",
                              m_loader.Count());
        return 0;
    case CUnitLoader::kLoaded:
        LUX_OutputDebugString("CGlimmerUnitMgr::LoadGlimmerLib Load Succ, m_iInitCount = %d\n", m_loader.Count());
        return 0;
    default:
        LUX_OutputDebugString("Load Glimmer failed[syserr: %s]\n", m_loader.LastLoadError().c_str());
        // 2 marks a failed load for the caller; the dlerror text goes only to the log.
        SetLastError(2);
        return -1;
    }
}

int CGlimmerUnitMgr::UnloadGlimmerLib()
{
    // Unload returns the count before the call, so before - 1 is the count left.
    const int before = m_loader.Unload();
    if (before == 0)
        LUX_OutputDebugString("CGlimmerUnitMgr::UnloadGlimmerLib Not Load, m_iInitCount = %d\n", 0);
    else
        LUX_OutputDebugString("CGlimmerUnitMgr::UnloadGlimmerLib, m_iInitCount = %d\n", before - 1);
    return 0;
}

void* CGlimmerUnitMgr::Bind(Entry e)
{
    if (!m_loader.IsLoaded()) {
        // kNames[e] + 6 skips "Glim4_", so the log names the entry the way the wrapper does, e.g.
        // "OpenStream".
        LUX_OutputDebugString("CGlimmerUnitMgr::%s dll(Glimmer.dll) Not Load\n", kNames[e] + 6);
        return nullptr;
    }
    void* fn = m_loader.Entry(e);
    if (!fn)
        SetLastError(27);
    return fn;
}

int CGlimmerUnitMgr::Ok(int32_t answer, int errPort)
{
    // The player answers non-zero for success, the reverse of this wrapper's 0 / -1.
    if (answer != 0)
        return 0;
    // Without the error entry the player's reason cannot be asked for: the
    // missing entry is the error then.
    auto errFn = reinterpret_cast<uint32_t (*)(int32_t)>(m_loader.Entry(kGetLastError));
    // For example, player error 5 leaves 105 in the last error.
    SetLastError(errFn ? 100 + static_cast<int>(errFn(errPort)) : 27);
    return -1;
}

// The macro expands to statements that end in a return, so it must be the whole body of a function
// returning int. errPort is the port whose error is asked for, or -1 for entries without a port.
#define GLIM_OK(entry, type, errPort, ...)                      \
    auto fn = reinterpret_cast<type>(Bind(entry));              \
    if (!fn)                                                    \
        return -1;                                              \
    return Ok(fn(__VA_ARGS__), errPort)

// Returns the entry's answer unchanged. `failure` is returned only when the entry cannot be bound,
// and then the only error set is Bind's.
#define GLIM_VALUE(entry, type, failure, ...)                   \
    auto fn = reinterpret_cast<type>(Bind(entry));              \
    if (!fn)                                                    \
        return failure;                                         \
    return fn(__VA_ARGS__)

using PortFn = int32_t (*)(int32_t);
using PortU32Fn = int32_t (*)(int32_t, uint32_t);

int CGlimmerUnitMgr::OpenStream(int port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize)
{
    GLIM_OK(kOpenStream, int32_t (*)(int32_t, const uint8_t*, uint32_t, uint32_t), port, port, header, headerLen,
            bufferSize);
}
int CGlimmerUnitMgr::CloseStream(int port) { GLIM_OK(kCloseStream, PortFn, port, port); }
int CGlimmerUnitMgr::PlaySound(int port) { GLIM_OK(kPlaySound, PortFn, port, port); }
// StopSound has no port, so -1 is passed to the player's error query.
int CGlimmerUnitMgr::StopSound() { GLIM_OK(kStopSound, int32_t (*)(), -1); }
int CGlimmerUnitMgr::SetVolume(int port, uint16_t volume)
{
    GLIM_OK(kSetVolume, int32_t (*)(int32_t, uint16_t), port, port, volume);
}
// An unbound entry reads as volume 0.
uint16_t CGlimmerUnitMgr::GetVolume(int port) { GLIM_VALUE(kGetVolume, uint16_t (*)(int32_t), 0, port); }
int CGlimmerUnitMgr::Play(int port, void* window) { GLIM_OK(kPlay, int32_t (*)(int32_t, void*), port, port, window); }
int CGlimmerUnitMgr::InputData(int port, const uint8_t* data, uint32_t len)
{
    // This entry does not go through Ok: a refused input returns -1 without asking the player's
    // error and without setting the last error.
    auto fn = reinterpret_cast<int32_t (*)(int32_t, const uint8_t*, uint32_t)>(Bind(kInputData));
    if (!fn)
        return -1;
    return fn(port, data, len) ? 0 : -1;
}
int CGlimmerUnitMgr::Stop(int port) { GLIM_OK(kStop, PortFn, port, port); }
int CGlimmerUnitMgr::SetStreamOpenMode(int port, uint32_t mode) { GLIM_OK(kSetStreamOpenMode, PortU32Fn, port, port, mode); }
int CGlimmerUnitMgr::GetPictureSize(int port, int32_t* width, int32_t* height)
{
    GLIM_OK(kGetPictureSize, int32_t (*)(int32_t, int32_t*, int32_t*), port, port, width, height);
}
int CGlimmerUnitMgr::SetDisplayBuf(int port, uint32_t count) { GLIM_OK(kSetDisplayBuf, PortU32Fn, port, port, count); }
// The player fills in the port here, so there is no port yet to ask the error of, and -1 is
// passed.
int CGlimmerUnitMgr::GetPort(int32_t* port) { GLIM_OK(kGetPort, int32_t (*)(int32_t*), -1, port); }
int CGlimmerUnitMgr::FreePort(int port) { GLIM_OK(kFreePort, PortFn, port, port); }
int CGlimmerUnitMgr::GetJPEG(int port, uint8_t* buf, uint32_t size, uint32_t* jpegLen)
{
    GLIM_OK(kGetJPEG, int32_t (*)(int32_t, uint8_t*, uint32_t, uint32_t*), port, port, buf, size, jpegLen);
}
int CGlimmerUnitMgr::GetLastError(int port)
{
    // The player's uint32_t code comes back converted to int, or -1 when the entry cannot be
    // bound; the code is not mapped by 100 +.
    GLIM_VALUE(kGetLastError, uint32_t (*)(int32_t), -1, port);
}
int CGlimmerUnitMgr::RigisterDrawFun(int port, GlimDrawCallBack callback, void* user)
{
    GLIM_OK(kRigisterDrawFun, int32_t (*)(int32_t, GlimDrawCallBack, void*), port, port, callback, user);
}
int CGlimmerUnitMgr::Pause(int port, uint32_t pause) { GLIM_OK(kPause, PortU32Fn, port, port, pause); }
int CGlimmerUnitMgr::Fast(int port) { GLIM_OK(kFast, PortFn, port, port); }
int CGlimmerUnitMgr::Slow(int port) { GLIM_OK(kSlow, PortFn, port, port); }
// 0 is both the failure value and a possible real answer, here and for GetSpecialData and
// GetSourceBufferRemain.
uint32_t CGlimmerUnitMgr::GetPlayedTime(int port) { GLIM_VALUE(kGetPlayedTime, uint32_t (*)(int32_t), 0, port); }
uint32_t CGlimmerUnitMgr::GetSpecialData(int port) { GLIM_VALUE(kGetSpecialData, uint32_t (*)(int32_t), 0, port); }
int CGlimmerUnitMgr::ResetSourceBuffer(int port) { GLIM_OK(kResetSourceBuffer, PortFn, port, port); }
uint32_t CGlimmerUnitMgr::GetSourceBufferRemain(int port)
{
    GLIM_VALUE(kGetSourceBufferRemain, uint32_t (*)(int32_t), 0, port);
}
int CGlimmerUnitMgr::OneByOne(int port) { GLIM_OK(kOneByOne, PortFn, port, port); }
int CGlimmerUnitMgr::RefreshPlay(int port) { GLIM_OK(kRefreshPlay, PortFn, port, port); }
int CGlimmerUnitMgr::SetDisplayCallBack(int port, GlimDisplayCallBack callback)
{
    GLIM_OK(kSetDisplayCallBack, int32_t (*)(int32_t, GlimDisplayCallBack), port, port, callback);
}
int CGlimmerUnitMgr::SetTimerType(int port, uint32_t type, uint32_t reserved)
{
    GLIM_OK(kSetTimerType, int32_t (*)(int32_t, uint32_t, uint32_t), port, port, type, reserved);
}

}  // namespace rivulet
