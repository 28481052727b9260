// CPlaySDK: the program's handle on one loaded player library. One method per
// PlayApi_* export, each looked up by name on every call: a missing library or
// export makes the call report false (0 for the int results, 0.0 for
// GetPlayPos) and nothing else happens.
//
// A port is one decoding context of the library: 0-79 are the decode
// channels, 99 and 100 the voice-talk audio. No state changes after
// construction, so the GUI, module and player threads call it without a lock.
#pragma once

// Callbacks handed to the player library; any of them may run on a thread of
// the library.
// Decoded I420 picture: port, picture, length, width, height, two values the
// program does not read, user pointer. Valid only during the call.
typedef void (*PLAY_DECODE_CALLBACK)(int port, unsigned char* picture, int length, int width, int height,
                                     int reserved1, int reserved2, void* user);
// The same picture plane by plane (Y, U, V) with the row stride of each,
// in the player's own buffers: port, planes, strides, width, height, picture
// number, user pointer. Valid only during the call.
typedef void (*PLAY_PLANES_CALLBACK)(int port, const unsigned char* const* planes, const int* strides, int width,
                                     int height, int number, void* user);
typedef void (*PLAY_FILE_END_CALLBACK)(int port, void* user);
typedef void (*PLAY_FILE_REF_CALLBACK)(int port, void* user);
typedef void (*PLAY_DECODE_PASSWORD_CALLBACK)(int port, int errorCode, void* user);
typedef void (*PLAY_AUDIO_CAPTURE_CALLBACK)(char* buffer, int length, void* user);

class CPlaySDK {
public:
    CPlaySDK(int playerId, void* module);
    CPlaySDK(const CPlaySDK&) = delete;
    CPlaySDK& operator=(const CPlaySDK&) = delete;

    int GetPlayerId() const { return m_playerId; }
    void* GetModule() const { return m_module; }

    bool InitDDraw(void* wnd);
    bool SetStreamOpenMode(int port, int mode);
    bool OpenStream(int port, unsigned char* header, int headerLength, int bufferBytes);
    bool CloseStream(int port);
    bool StartPlay(int port, void* wnd);
    bool StopPlay(int port);
    bool PlayFast(int port);
    bool PlaySlow(int port);
    bool PlayPause(int port, bool pause);
    bool PlayOneByOneForhead(int port);
    bool PlayOneByOneBack(int port);
    float GetPlayPos(int port);
    bool SetPlayPos(int port, float position);
    bool PlaySound(int port);
    bool StopSoundShare(int port);
    bool StopSound();
    bool InputData(int port, const void* data, int length);
    bool OpenAudioRecord(PLAY_AUDIO_CAPTURE_CALLBACK callback, int bitsPerSample, int sampleRate,
                         int bufferBytes, int reserved, void* user);
    bool CloseAudioRecord();
    bool SetDisplayCallBack(int port, PLAY_DECODE_CALLBACK callback, void* user);
    // Pictures plane by plane instead of packed; false when the library has
    // no such entry (its pictures then keep coming packed).
    bool SetDecodePlanesCallBack(int port, PLAY_PLANES_CALLBACK callback, void* user);
    // `path` is UTF-8; type 0 JPEG, anything else BMP.
    bool CatchPic(int port, const char* path, int pictureType);
    bool SetColor(int port, int region, int brightness, int contrast, int saturation, int hue);
    bool GetColor(int port, int region, int* brightness, int* contrast, int* saturation, int* hue);
    int GetBufferValue(int port, int bufferType);
    int GetSourceBufferRemain(int port);
    bool ResetBuffer(int port, int bufferType);
    bool ResetSourceBuffer(int port);
    bool RefreshPlay(int port);
    // Code 1: 24 bytes, six ints Y M D h m s of the picture shown.
    bool QueryInfo(int port, int code, char* buffer, int length, int* returnedLength);
    bool StartDataRecord(int port, const char* path, int recordType);
    bool StopDataRecord(int port);
    bool OpenFile(int port, const char* path);
    bool CloseFile(int port);
    bool SetFileRefCallBack(int port, PLAY_FILE_REF_CALLBACK callback, void* user);
    bool SetFileEndCallBack(int port, PLAY_FILE_END_CALLBACK callback, void* user);
    // 0-65535.
    bool SetVolume(int port, int volume);
    int GetVolume(int port);
    bool SetDisplayBuf(int port, int frameCount);
    bool SetParam(int port, int paramType, void* block);
    bool SetNeedDecodePasswordCallbackFun(int port, PLAY_DECODE_PASSWORD_CALLBACK callback, void* user);
    bool OpenFileEx(int port, const char* path, PLAY_FILE_END_CALLBACK fileEnd, PLAY_DECODE_CALLBACK decode,
                    void* user);
    bool OpenStreamEx(int port, int bufferBytes, int mode, PLAY_DECODE_CALLBACK decode, int flag, void* user);

private:
    template <typename Fn>
    Fn Bind(const char* name) const;

    void* m_module = nullptr;
    int m_playerId = 0;
    // The stream input runs once per received frame of every stream; its
    // entry is looked up once (null when the library lacks it).
    using InputDataFn = bool (*)(int, unsigned char*, int);
    InputDataFn m_inputData = nullptr;
};
