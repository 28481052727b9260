// The software player library, loaded at Ondrel_InitLib, and one wrapper per
// entry. A wrapper of an entry that answers ok / not ok returns 0 or -1 and
// on -1 leaves 100 + the player's own error in the last error.
#pragma once

#include <cstdint>
#include <string>

#include "UnitLoader.h"

namespace rivulet {

using GlimDrawCallBack = void (*)(int32_t port, void* dc, void* user);
using GlimDisplayCallBack = void (*)(int32_t port, char* buf, int32_t size, int32_t width, int32_t height,
                                     int32_t stamp, int32_t type, int32_t reserved);

class CGlimmerUnitMgr {
public:
    enum Entry {
        kOpenStream, kCloseStream, kPlaySound, kStopSound, kSetVolume, kGetVolume, kPlay, kInputData,
        kStop, kSetStreamOpenMode, kGetPictureSize, kSetDisplayBuf, kGetPort, kFreePort, kGetJPEG,
        kGetLastError, kRigisterDrawFun, kPause, kFast, kSlow, kGetPlayedTime, kGetSpecialData,
        kResetSourceBuffer, kGetSourceBufferRemain, kOneByOne, kRefreshPlay, kSetDisplayCallBack,
        kSetTimerType, kEntryCount
    };
    static const char* const kNames[kEntryCount];

    CGlimmerUnitMgr();
    // 0, or -1 with last error 2.
    int LoadGlimmerLib(const std::string& path);
    int UnloadGlimmerLib();
    int LoadCount() { return m_loader.Count(); }
    bool IsLoaded() const { return m_loader.IsLoaded(); }

    int OpenStream(int port, const uint8_t* header, uint32_t headerLen, uint32_t bufferSize);
    int CloseStream(int port);
    int PlaySound(int port);
    int StopSound();
    int SetVolume(int port, uint16_t volume);
    uint16_t GetVolume(int port);
    int Play(int port, void* window);
    int InputData(int port, const uint8_t* data, uint32_t len);
    int Stop(int port);
    int SetStreamOpenMode(int port, uint32_t mode);
    int GetPictureSize(int port, int32_t* width, int32_t* height);
    int SetDisplayBuf(int port, uint32_t count);
    int GetPort(int32_t* port);
    int FreePort(int port);
    int GetJPEG(int port, uint8_t* buf, uint32_t size, uint32_t* jpegLen);
    int GetLastError(int port);
    int RigisterDrawFun(int port, GlimDrawCallBack callback, void* user);
    int Pause(int port, uint32_t pause);
    int Fast(int port);
    int Slow(int port);
    uint32_t GetPlayedTime(int port);
    uint32_t GetSpecialData(int port);
    int ResetSourceBuffer(int port);
    uint32_t GetSourceBufferRemain(int port);
    int OneByOne(int port);
    int RefreshPlay(int port);
    int SetDisplayCallBack(int port, GlimDisplayCallBack callback);
    int SetTimerType(int port, uint32_t type, uint32_t reserved);

private:
    // The entry, or null after logging "not loaded" or setting 27.
    void* Bind(Entry e);
    // 0 for a non-zero answer; else 100 + the player's error and -1.
    int Ok(int32_t answer, int errPort);

    CUnitLoader m_loader;
};

CGlimmerUnitMgr& GetGlimmerUnitMgr();

}  // namespace rivulet
