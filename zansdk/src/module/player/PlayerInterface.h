// The local player of a session: one abstract interface over the software
// player library and the decode card. A session creates its player through a
// creation function, drives it only through these operations and gives it
// back through the matching destruction function.
//
// Results are 0 for success and -1 for failure unless an operation says
// otherwise; -2 means the player does not offer the operation (nothing is
// called and no error is set). Failures set the calling thread's last error.
#pragma once

#include <cstdint>

// Error codes the players set.
inline constexpr uint32_t kPlayerErrOrder = 12;          // library-level entry missing
inline constexpr uint32_t kPlayerErrParameter = 17;
inline constexpr uint32_t kPlayerErrPlayerFailed = 51;   // no port, or a library-level call failed
inline constexpr uint32_t kPlayerErrEntryMissing = 65;   // the library lacks the entry
inline constexpr uint32_t kPlayerErrLibraryBase = 500;   // + the library's own error code

inline constexpr int kPlayerNotOffered = -2;

// Frame information handed to the decode callback (the software player's
// layout, passed through unchanged).
struct PLAYER_FRAME_INFO {
    int32_t width;      // 0 for audio
    int32_t height;
    int32_t stamp;      // milliseconds since the stream started
    int32_t type;       // 3: I420 picture, 101: 16-bit PCM
    int32_t frameRate;  // 0 when unknown
    uint32_t frameNum;
};
static_assert(sizeof(PLAYER_FRAME_INFO) == 24, "PLAYER_FRAME_INFO layout");

// Where a player shows its pictures: the window first (null: none), then the
// six display values that the decode card reads.
struct PLAYER_PLAY_TARGET {
    void* window;
    int32_t display[6];
};
// 32 bytes on 64-bit (a pointer then six 32-bit values).
static_assert(sizeof(PLAYER_PLAY_TARGET) == 32, "PLAYER_PLAY_TARGET layout");

// Callbacks the sessions register.
using PlayerDecCallBack = void (*)(char* buffer, int32_t size, PLAYER_FRAME_INFO* info, void* user);
using PlayerDisplayCallBack = void (*)(char* buffer, int32_t size, int32_t width, int32_t height, int32_t stamp,
                                       int32_t type, void* user);
using PlayerFileEndCallBack = void (*)(void* user);
using PlayerDrawFun = void (*)(int32_t port, void* dc, void* user);

// The operations are declared in their fixed slot order (the destructor is
// slot 0); the decode-card player relies on the same order.
class IPlayerInterface {
public:
    virtual ~IPlayerInterface() = default;

    virtual int EnableOverlay(uint32_t ignored, uint32_t colourKey) = 0;                        // 1
    virtual int DisableOverlay() = 0;                                                           // 2
    virtual int OpenFile(const char* fileName) = 0;                                             // 3
    virtual int CloseFile() = 0;                                                                // 4
    virtual int SetStreamOpenMode(uint32_t mode) = 0;                                           // 5
    virtual int OpenStream(const uint8_t* header, uint32_t headerLen) = 0;                      // 6
    virtual int CloseStream() = 0;                                                              // 7
    virtual int SetSecretKey(int32_t keyType, const char* key, int32_t keyLen) = 0;             // 8
    virtual int OpenStreamEx(const uint8_t* header, uint32_t headerLen) = 0;                    // 9
    virtual int CloseStreamEx() = 0;                                                            // 10
    virtual int Play(const PLAYER_PLAY_TARGET* target) = 0;                                     // 11
    virtual int ReversePlay() = 0;                                                              // 12
    virtual int Stop() = 0;                                                                     // 13
    virtual int InputData(const uint8_t* buffer, uint32_t len) = 0;                             // 14
    virtual int InputAudioData(const uint8_t* buffer, uint32_t len) = 0;                        // 15
    virtual int SetAudioPreview(int32_t enable) = 0;                                            // 16
    virtual int GetSystemTime(void* out) = 0;                                                   // 17
    virtual int SetPlayedTimeEx(uint32_t value) = 0;                                            // 18
    virtual int GetPictureSize(int32_t* width, int32_t* height) = 0;                            // 19
    virtual int GetYV12Image(uint8_t* buffer, uint32_t size) = 0;                               // 20
    virtual int SetDisplayPara(void* display) = 0;                                              // 21
    virtual int RefreshPlay() = 0;                                                              // 22
    virtual int SetDisplayBuf(uint32_t count) = 0;                                              // 23
    virtual int GetDisplayBuf(int32_t* count) = 0;                                              // 24
    virtual int ThrowBFrameNum(uint32_t count) = 0;                                             // 25
    virtual int PlaySound() = 0;                                                                // 26
    virtual int StopSound() = 0;                                                                // 27
    virtual int PlaySoundShare() = 0;                                                           // 28
    virtual int StopSoundShare() = 0;                                                           // 29
    virtual int GetSoundMode() = 0;                                                             // 30
    virtual int SetVolume(uint16_t volume) = 0;                                                 // 31
    virtual int GetVolume(uint16_t* volume) = 0;                                                // 32
    virtual int CheckDiscontinuousFrameNum(int32_t value) = 0;                                  // 33
    virtual uint32_t GetPlayedTime() = 0;                                                       // 34
    virtual uint32_t GetPlayedFrames() = 0;                                                     // 35
    virtual int32_t GetSpecialData() = 0;                                                       // 36
    virtual int SetDecCallBack(PlayerDecCallBack callback, void* user) = 0;                     // 37
    virtual int SetDisplayCallBack(PlayerDisplayCallBack callback, void* user) = 0;             // 38
    virtual int RigisterDrawFun(PlayerDrawFun function, void* user) = 0;                        // 39
    virtual uint32_t GetSourceBufferRemain() = 0;                                               // 40
    virtual int ResetSourceBuffer() = 0;                                                        // 41
    virtual int ResetBuffer(uint32_t bufferType) = 0;                                           // 42
    virtual int Pause() = 0;                                                                    // 43
    virtual int Resume() = 0;                                                                   // 44
    virtual int Fast() = 0;                                                                     // 45
    virtual int Slow() = 0;                                                                     // 46
    virtual int OneByOne() = 0;                                                                 // 47
    virtual float GetPlayPos() = 0;                                                             // 48
    virtual int SetPlayPos(float position) = 0;                                                 // 49
    virtual uint32_t GetFileTime() = 0;                                                         // 50
    virtual uint32_t GetFileTotalFrames() = 0;                                                  // 51
    virtual int OneByOneBack() = 0;                                                             // 52
    virtual int SetFileEndCallback(PlayerFileEndCallBack callback, void* user) = 0;             // 53
    virtual int ConvertToBmpFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                                 const char* fileName) = 0;                                     // 54
    virtual int ConvertToJpegFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type,
                                  const char* fileName) = 0;                                    // 55
    virtual int GetPort(int32_t* port) = 0;                                                     // 56
    virtual int GetChannelHandle(void** handle) = 0;                                            // 57
    virtual uint32_t GetLastError() = 0;                                                        // 58
    virtual int GetBMP(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) = 0;        // 59
    virtual int GetJPEG(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) = 0;       // 60
    virtual uint32_t GetSdkVersion() = 0;                                                       // 61

    int32_t PlayerIndex() const { return m_index; }

protected:
    IPlayerInterface() = default;
    IPlayerInterface(const IPlayerInterface&) = delete;
    IPlayerInterface& operator=(const IPlayerInterface&) = delete;

    // The library port of the software player, the card channel of the
    // decode card; -1 while the player holds none.
    int32_t m_index = -1;
};

// The software player (library "Glimmer"). Null when the library cannot be
// loaded, no pool block is left or no port is available (error 51).
IPlayerInterface* CreateSoftDecodePlayer();
// 0, or -1 with error 17 for null or a player of another kind.
int DestroySoftDecodePlayer(IPlayerInterface* player);
