// The player library loaded by name, its entries bound as the SDK binds them.
#pragma once

#include "glimmer.h"
#include "media_fixture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// GlimApi gives one member pointer per bound entry, typed by decltype of the declaration in
// glimmer.h, so a changed signature there changes the pointer type too. When the library or a
// symbol is missing, the pointer stays null and the failure is only a non-fatal expectation, so
// callers must check lib before calling through any pointer.
struct GlimApi {
    void* lib = nullptr;
// The member takes the same name as the library function; the leading :: makes decltype refer to
// the global declaration and not to the member being declared.
#define GLIM_ENTRY(name) decltype(&::name) name = nullptr;
    GLIM_ENTRY(Glim4_GetPort)
    GLIM_ENTRY(Glim4_FreePort)
    GLIM_ENTRY(Glim4_GetLastError)
    GLIM_ENTRY(Glim4_OpenStream)
    GLIM_ENTRY(Glim4_CloseStream)
    GLIM_ENTRY(Glim4_InputData)
    GLIM_ENTRY(Glim4_InputAudioData)
    GLIM_ENTRY(Glim4_Play)
    GLIM_ENTRY(Glim4_Stop)
    GLIM_ENTRY(Glim4_Pause)
    GLIM_ENTRY(Glim4_Fast)
    GLIM_ENTRY(Glim4_OneByOne)
    GLIM_ENTRY(Glim4_SetDisplayCallBack)
    GLIM_ENTRY(Glim4_RigisterDrawFun)
    GLIM_ENTRY(Glim4_SetDecCallBack)
    GLIM_ENTRY(Glim4_SetFileEndCallback)
    GLIM_ENTRY(Glim4_GetSourceBufferRemain)
    GLIM_ENTRY(Glim4_ResetSourceBuffer)
    GLIM_ENTRY(Glim4_GetPlayedFrames)
    GLIM_ENTRY(Glim4_GetPictureSize)
    GLIM_ENTRY(Glim4_GetBMP)
    GLIM_ENTRY(Glim4_GetJPEG)
    GLIM_ENTRY(Glim4_ConvertToBmpFile)
    GLIM_ENTRY(Glim4_ConvertToJpegFile)
    GLIM_ENTRY(Glim4_GetSpecialData)
    GLIM_ENTRY(Glim4_SetDisplayBuf)
    GLIM_ENTRY(Glim4_ThrowBFrameNum)
    GLIM_ENTRY(Glim4_SetPlayPos)
    GLIM_ENTRY(Glim4_OpenFile)
    GLIM_ENTRY(Glim4_CloseFile)
    GLIM_ENTRY(Glim4_GetFileTotalFrames)
    GLIM_ENTRY(Glim4_GetSdkVersion)
    GLIM_ENTRY(Glim4_SetVolume)
    GLIM_ENTRY(Glim4_GetVolume)
    GLIM_ENTRY(Glim4_SetTimerType)
#undef GLIM_ENTRY

    GlimApi()
    {
        // The library is opened with RTLD_NOW | RTLD_LOCAL, so unresolved symbols fail here at
        // load time and not later at the first call.
        lib = mediatest::LoadLibrary("libGlimmer.so");
// #name turns the member name into the exported symbol's string, and Bind casts the dlsym result
// to that member's own pointer type.
#define GLIM_BIND(name) name = mediatest::Bind<decltype(name)>(lib, #name);
        GLIM_BIND(Glim4_GetPort)
        GLIM_BIND(Glim4_FreePort)
        GLIM_BIND(Glim4_GetLastError)
        GLIM_BIND(Glim4_OpenStream)
        GLIM_BIND(Glim4_CloseStream)
        GLIM_BIND(Glim4_InputData)
        GLIM_BIND(Glim4_InputAudioData)
        GLIM_BIND(Glim4_Play)
        GLIM_BIND(Glim4_Stop)
        GLIM_BIND(Glim4_Pause)
        GLIM_BIND(Glim4_Fast)
        GLIM_BIND(Glim4_OneByOne)
        GLIM_BIND(Glim4_SetDisplayCallBack)
        GLIM_BIND(Glim4_RigisterDrawFun)
        GLIM_BIND(Glim4_SetDecCallBack)
        GLIM_BIND(Glim4_SetFileEndCallback)
        GLIM_BIND(Glim4_GetSourceBufferRemain)
        GLIM_BIND(Glim4_ResetSourceBuffer)
        GLIM_BIND(Glim4_GetPlayedFrames)
        GLIM_BIND(Glim4_GetPictureSize)
        GLIM_BIND(Glim4_GetBMP)
        GLIM_BIND(Glim4_GetJPEG)
        GLIM_BIND(Glim4_ConvertToBmpFile)
        GLIM_BIND(Glim4_ConvertToJpegFile)
        GLIM_BIND(Glim4_GetSpecialData)
        GLIM_BIND(Glim4_SetDisplayBuf)
        GLIM_BIND(Glim4_ThrowBFrameNum)
        GLIM_BIND(Glim4_SetPlayPos)
        GLIM_BIND(Glim4_OpenFile)
        GLIM_BIND(Glim4_CloseFile)
        GLIM_BIND(Glim4_GetFileTotalFrames)
        GLIM_BIND(Glim4_GetSdkVersion)
        GLIM_BIND(Glim4_SetVolume)
        GLIM_BIND(Glim4_GetVolume)
        GLIM_BIND(Glim4_SetTimerType)
#undef GLIM_BIND
    }
    // Closing the library leaves every bound pointer dangling, so no entry may be called after
    // this object is destroyed.
    ~GlimApi()
    {
        if (lib)
            dlclose(lib);
    }
};

// What the display and decode callbacks saw, per port.
struct Seen {
    // mu guards width, height, type, first and audio; the two counters are atomic so a test can
    // read them without taking the lock.
    std::mutex mu;
    std::atomic<int> pictures{0};
    std::atomic<int> audioSamples{0};
    int width = 0;
    int height = 0;
    int type = 0;
    std::string first;   // the first picture's bytes
    std::vector<int16_t> audio;
};

// There is one Seen per port, indexed directly by the port number the callbacks receive, so that
// number must lie in [0, GLIM4_MAX_PORT). Because the variable is inline, every translation unit
// shares this single array.
inline Seen g_seen[GLIM4_MAX_PORT];

// Display callback. It copies the bytes of only the first picture since the last reset. width,
// height and type are overwritten by every picture, so they describe the latest one. The unnamed
// parameters are ignored.
inline void OnDisplay(int32_t port, char* buf, int32_t size, int32_t w, int32_t h, int32_t, int32_t type, int32_t)
{
    Seen& s = g_seen[port];
    std::lock_guard lk(s.mu);
    // The count is read before it is raised at the end, and both happen under the lock, so only
    // the very first call makes the copy.
    if (s.pictures == 0)
        s.first.assign(buf, size_t(size));
    s.width = w;
    s.height = h;
    s.type = type;
    ++s.pictures;
}

// Decode callback. It keeps only frames of type GLIM4_T_AUDIO16. size is in bytes, so 320 bytes
// become 160 samples, and an odd trailing byte is dropped.
inline void OnDecode(int32_t port, char* buf, int32_t size, GLIM4_FRAME_INFO* info, int32_t, int32_t)
{
    if (info->type != GLIM4_T_AUDIO16)
        return;
    Seen& s = g_seen[port];
    std::lock_guard lk(s.mu);
    auto* pcm = reinterpret_cast<int16_t*>(buf);
    s.audio.insert(s.audio.end(), pcm, pcm + size / 2);
    s.audioSamples += size / 2;
}

// Callers reset before each new stream on a port so counts from an earlier stream do not carry
// over. The lock keeps the reset from interleaving with a callback still running.
inline void ResetSeen(int port)
{
    Seen& s = g_seen[port];
    std::lock_guard lk(s.mu);
    s.pictures = 0;
    s.audioSamples = 0;
    s.first.clear();
    s.audio.clear();
    s.width = s.height = s.type = 0;
}
