// A player that records the operations a playback session calls on it,
// for tests that check the order and count of those calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "player/PlayerInterface.h"

// Each override records its own name under the mutex and then returns a fixed value or one of the
// public fields below, which tests set to steer the session.
class FakePlayer final : public IPlayerInterface {
public:
    // The port GetPort reports; tests pass it back to the stored draw function as the port of the
    // call.
    static constexpr int32_t kPort = 7;

    // Returns a copy, so callers walk the list while the player keeps recording.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    // Counts exact name matches; the end mark of InputData is recorded as "InputEnd", so it is
    // counted apart from ordinary input.
    int Count(const std::string& name)
    {
        auto all = Calls();
        return int(std::count(all.begin(), all.end(), name));
    }

    // Returned by GetSpecialData; -1 unless the creating test sets it.
    int32_t specialData = -1;
    // Returned by GetSourceBufferRemain.
    uint32_t sourceRemain = 0xFFFFFFFFu;
    // What InputData returns for the end mark.
    int endMark = 0;
    // What InputData returns for ordinary data.
    int inputResult = 0;
    // Atomic because the session's threads add to it while the test reads it.
    std::atomic<uint64_t> inputBytes{0};
    // Set by RigisterDrawFun and read by tests, which call it to stand in for the player drawing.
    std::atomic<PlayerDrawFun> drawFunction{nullptr};
    std::atomic<void*> drawUser{nullptr};

    int EnableOverlay(uint32_t ignored, uint32_t colourKey) override { Note(__func__); return 0; }
    int DisableOverlay() override { Note(__func__); return 0; }
    int OpenFile(const char* fileName) override { Note(__func__); return 0; }
    int CloseFile() override { Note(__func__); return 0; }
    int SetStreamOpenMode(uint32_t mode) override { Note(__func__); return 0; }
    int OpenStream(const uint8_t* header, uint32_t headerLen) override { Note(__func__); return 0; }
    int CloseStream() override { Note(__func__); return 0; }
    int SetSecretKey(int32_t keyType, const char* key, int32_t keyLen) override { Note(__func__); return 0; }
    int OpenStreamEx(const uint8_t* header, uint32_t headerLen) override { Note(__func__); return 0; }
    int CloseStreamEx() override { Note(__func__); return 0; }
    int Play(const PLAYER_PLAY_TARGET* target) override { Note(__func__); return 0; }
    int ReversePlay() override { Note(__func__); return 0; }
    int Stop() override { Note(__func__); return 0; }
    // A null buffer with length 0xFFFFFFFF is taken as the end mark: it is recorded as InputEnd,
    // adds nothing to inputBytes and returns endMark. Any other input adds its length and returns
    // inputResult.
    int InputData(const uint8_t* buffer, uint32_t len) override { if (buffer == nullptr && len == 0xFFFFFFFFu) { Note("InputEnd"); return endMark; } Note(__func__); inputBytes += len; return inputResult; }
    int InputAudioData(const uint8_t* buffer, uint32_t len) override { Note(__func__); return 0; }
    int SetAudioPreview(int32_t enable) override { Note(__func__); return 0; }
    int GetSystemTime(void* out) override { Note(__func__); return 0; }
    int SetPlayedTimeEx(uint32_t value) override { Note(__func__); return 0; }
    // Reports 704 by 288 whatever was loaded.
    int GetPictureSize(int32_t* width, int32_t* height) override { Note(__func__); *width = 704; *height = 288; return 0; }
    int GetYV12Image(uint8_t* buffer, uint32_t size) override { Note(__func__); return 0; }
    int SetDisplayPara(void* display) override { Note(__func__); return 0; }
    int RefreshPlay() override { Note(__func__); return 0; }
    int SetDisplayBuf(uint32_t count) override { Note(__func__); return 0; }
    int GetDisplayBuf(int32_t* count) override { Note(__func__); return 0; }
    int ThrowBFrameNum(uint32_t count) override { Note(__func__); return 0; }
    int PlaySound() override { Note(__func__); return 0; }
    int StopSound() override { Note(__func__); return 0; }
    int PlaySoundShare() override { Note(__func__); return 0; }
    int StopSoundShare() override { Note(__func__); return 0; }
    int GetSoundMode() override { Note(__func__); return 0; }
    int SetVolume(uint16_t volume) override { Note(__func__); return 0; }
    int GetVolume(uint16_t* volume) override { Note(__func__); return 0; }
    int CheckDiscontinuousFrameNum(int32_t value) override { Note(__func__); return 0; }
    // Fixed values, so tests can tell that a result came from the player.
    uint32_t GetPlayedTime() override { Note(__func__); return 9; }
    uint32_t GetPlayedFrames() override { Note(__func__); return 42; }
    int32_t GetSpecialData() override { Note(__func__); return specialData; }
    int SetDecCallBack(PlayerDecCallBack callback, void* user) override { Note(__func__); return 0; }
    int SetDisplayCallBack(PlayerDisplayCallBack callback, void* user) override { Note(__func__); return 0; }
    int RigisterDrawFun(PlayerDrawFun function, void* user) override
    {
        Note(__func__);
        // Stores the pair as given, so registering null clears what a test can read back.
        drawFunction = function;
        drawUser = user;
        return 0;
    }
    uint32_t GetSourceBufferRemain() override { Note(__func__); return sourceRemain; }
    int ResetSourceBuffer() override { Note(__func__); return 0; }
    int ResetBuffer(uint32_t bufferType) override { Note(__func__); return 0; }
    int Pause() override { Note(__func__); return 0; }
    int Resume() override { Note(__func__); return 0; }
    int Fast() override { Note(__func__); return 0; }
    int Slow() override { Note(__func__); return 0; }
    int OneByOne() override { Note(__func__); return 0; }
    float GetPlayPos() override { Note(__func__); return 0.0f; }
    int SetPlayPos(float position) override { Note(__func__); return 0; }
    uint32_t GetFileTime() override { Note(__func__); return 0; }
    uint32_t GetFileTotalFrames() override { Note(__func__); return 0; }
    int OneByOneBack() override { Note(__func__); return 0; }
    int SetFileEndCallback(PlayerFileEndCallBack callback, void* user) override { Note(__func__); return 0; }
    int ConvertToBmpFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type, const char* fileName) override { Note(__func__); return 0; }
    int ConvertToJpegFile(char* buffer, int32_t size, int32_t width, int32_t height, int32_t type, const char* fileName) override { Note(__func__); return 0; }
    // Writes kPort, which the session reports as the player's port.
    int GetPort(int32_t* port) override { Note(__func__); *port = kPort; return 0; }
    int GetChannelHandle(void** handle) override { Note(__func__); return 0; }
    uint32_t GetLastError() override { Note(__func__); return 0; }
    int GetBMP(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) override { Note(__func__); return 0; }
    int GetJPEG(uint8_t* buffer, uint32_t bufferSize, uint32_t* pictureSize) override { Note(__func__); return 0; }
    uint32_t GetSdkVersion() override { Note(__func__); return 0; }

private:
    // Records one call; every override passes its own name here except the end-mark branch of
    // InputData.
    void Note(const char* name)
    {
        std::lock_guard<std::mutex> lock(mu);
        calls.emplace_back(name);
    }
    std::mutex mu;
    std::vector<std::string> calls;
};
