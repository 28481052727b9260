// The software player: every operation forwards to the software player
// library's entry for the player's port. Objects live in blocks of their own
// pool and are made only by CreateSoftDecodePlayer.
#pragma once

#include <atomic>
#include <cstdint>

#include "PlayerInterface.h"

inline constexpr int32_t kSoftPlayerMaxPorts = 512;
inline constexpr uint32_t kSoftPlayerStreamBuffer = 2097152;

class ISoftDecodePlayer final : public IPlayerInterface {
public:
    ISoftDecodePlayer();
    ~ISoftDecodePlayer() override;

    int EnableOverlay(uint32_t ignored, uint32_t colourKey) override;
    int DisableOverlay() override;
    int OpenFile(const char* fileName) override;
    int CloseFile() override;
    int SetStreamOpenMode(uint32_t mode) override;
    int OpenStream(const uint8_t* header, uint32_t headerLen) override;
    int CloseStream() override;
    int SetSecretKey(int32_t keyType, const char* key, int32_t keyLen) override;
    int OpenStreamEx(const uint8_t* header, uint32_t headerLen) override;
    int CloseStreamEx() override;
    int Play(const PLAYER_PLAY_TARGET* target) override;
    int ReversePlay() override;
    int Stop() override;
    int InputData(const uint8_t* buffer, uint32_t len) override;
    int InputAudioData(const uint8_t* buffer, uint32_t len) override;
    int SetAudioPreview(int32_t) override { return kPlayerNotOffered; }
    int GetSystemTime(void* out) override;
    int SetPlayedTimeEx(uint32_t value) override;
    int GetPictureSize(int32_t* width, int32_t* height) override;
    int GetYV12Image(uint8_t*, uint32_t) override { return kPlayerNotOffered; }
    int SetDisplayPara(void*) override { return kPlayerNotOffered; }
    int RefreshPlay() override;
    int SetDisplayBuf(uint32_t count) override;
    int GetDisplayBuf(int32_t* count) override;
    int ThrowBFrameNum(uint32_t count) override;
    int PlaySound() override;
    int StopSound() override;
    int PlaySoundShare() override;
    int StopSoundShare() override;
    int GetSoundMode() override;
    int SetVolume(uint16_t volume) override;
    int GetVolume(uint16_t* volume) override;
    int CheckDiscontinuousFrameNum(int32_t value) override;
    uint32_t GetPlayedTime() override;
    uint32_t GetPlayedFrames() override;
    int32_t GetSpecialData() override;
    int SetDecCallBack(PlayerDecCallBack callback, void* user) override;
    int SetDisplayCallBack(PlayerDisplayCallBack callback, void* user) override;
    int RigisterDrawFun(PlayerDrawFun function, void* user) override;
    uint32_t GetSourceBufferRemain() override;
    int ResetSourceBuffer() override;
    int ResetBuffer(uint32_t bufferType) override;
    int Pause() override;
    int Resume() override;
    int Fast() override;
    int Slow() override;
    int OneByOne() override;
    float GetPlayPos() override;
    int SetPlayPos(float position) override;
    uint32_t GetFileTime() override;
    uint32_t GetFileTotalFrames() override;
    int OneByOneBack() override;
    int SetFileEndCallback(PlayerFileEndCallBack callback, void* user) override;
    int ConvertToBmpFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                         const char* fileName) override;
    int ConvertToJpegFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                          const char* fileName) override;
    int GetPort(int32_t* port) override;
    int GetChannelHandle(void**) override { return kPlayerNotOffered; }
    uint32_t GetLastError() override;
    int GetBMP(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) override;
    int GetJPEG(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) override;
    uint32_t GetSdkVersion() override;

    // Takes a port from the library; 0, or -1 with error 51.
    int AcquirePort();

    // The library's callbacks reach the player through these.
    static void SoftDecCallBackProxy(int32_t port, char* buffer, int32_t size, void* frameInfo, int32_t reserved1,
                                     int32_t reserved2);
    static void SoftDisplayCallBackProxy(int32_t port, char* buffer, int32_t size, int32_t width, int32_t height,
                                         int32_t stamp, int32_t type, int32_t reserved);
    static void SoftFileEndCallBackProxy(int32_t port, void* user);

    // The exclusive sound of the process (held by any software player).
    static bool ExclusiveSoundHeld();
    // Stops the exclusive sound whichever player holds it; the library's
    // stop takes no port. 0, or -1 with the error set.
    static int StopExclusiveSound();

private:
    // Sets error 500 + the library's error for this port; -1.
    int LibraryFailed();

    // The callbacks are read on the library's threads while the session may
    // change them, so each word is atomic. A session that swaps a callback
    // while pictures flow may see one call with the old user value.
    std::atomic<PlayerFileEndCallBack> m_fileEndCallBack{nullptr};
    std::atomic<void*> m_fileEndUser{nullptr};
    std::atomic<PlayerDecCallBack> m_decCallBack{nullptr};
    std::atomic<void*> m_decUser{nullptr};
    std::atomic<PlayerDisplayCallBack> m_displayCallBack{nullptr};
    std::atomic<void*> m_displayUser{nullptr};
    int32_t m_sharedSound = 0;
};

// The player registered under a library port, or null.
ISoftDecodePlayer* SoftPlayerByPort(int32_t port);
