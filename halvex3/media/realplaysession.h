// CRealPlaySession: one live stream of one camera channel. It takes a free
// live decode port, opens the stream on the player library, asks the device
// plug-in to send, passes every received byte to the decoder unchanged and
// carries the per-stream operations of the live view: snapshot, manual
// recording, colour, sound and volume, outline, electronic zoom and the SVAC
// display settings.
//
// Threads: every operation runs on the live-video module's thread; the
// stream callback runs on the plug-in's receive thread and only reads the
// port to find the channel.
#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

class CDecodeChannel;

class CRealPlaySession {
public:
    // The plug-in's stream callback shape.
    using RealDataCallback = void (*)(int handle, int dataType, char* data, int length, void* user);

    CRealPlaySession(int deviceId, int channel);
    ~CRealPlaySession();
    CRealPlaySession(const CRealPlaySession&) = delete;
    CRealPlaySession& operator=(const CRealPlaySession&) = delete;

    bool Open(void* window, void* partnerWindow);
    // 0 when the stream was stopped, otherwise the number of windows that
    // still show it.
    int Close(void* window, void* partnerWindow);
    void AddDisplayWnd(void* window, void* partnerWindow);
    bool InputData(const char* data, int length);

    bool SetColor(int brightness, int contrast, int saturation, int hue);
    bool GetColor(int* brightness, int* contrast, int* saturation, int* hue);
    bool CapturePicture(const char* path, int type);
    bool PlaySound();
    bool StartRecord(int type);
    void StopRecord();
    void SetOutlineRect(void* window, int left, int top, int right, int bottom);
    void SetZoomRect(void* window, int left, int top, int right, int bottom, bool enable);
    // Level 0-10.
    bool SetVolume(int level);
    bool GetVolume(int* level);
    // The password is read from a field of `passwordField` bytes up to its
    // first zero; the region-of-interest flag travels beside it.
    bool ApplySvacSetting(int showType, const char* password, size_t passwordField, bool showRoiFrame, void* window,
                          void* partnerWindow);

    static void OnRealPlayData(int realHandle, int dataType, char* data, int length, void* user);

    // The manual-recording file name: "%02d_<device>_<channel+1>_<time>.h264",
    // with every character that could leave the folder or break the name
    // replaced.
    static QString RecordFileName(int fac, const QString& deviceName, int channel, const struct tm& when);

    void SetStreamType(int type) { m_streamType = type; }
    int StreamType() const { return m_streamType; }
    int Handle() const { return m_handle; }
    int Port() const { return m_port.load(); }
    bool IsRecording() const { return m_recording; }
    QString RecordFile() const { return m_recordFile; }
    QString RecordFolder() const { return m_recordFolder; }
    time_t RecordStart() const { return m_recordStart; }
    time_t RecordStop() const { return m_recordStop; }

private:
    // The decode channel of the session's port, or null.
    CDecodeChannel* Channel() const;
    // The channel of an open session (handle set), or null: an operation on
    // a session that failed to open must not reach the port that another
    // session may own by now.
    CDecodeChannel* OpenChannel() const;
    void ApplyStoredSvac(CDecodeChannel* ch);

    const int m_deviceId;
    const int m_channel;
    int m_handle = 0;
    // Plug-in key and login of the running stream, so that it can still be
    // stopped when the device has left the data store meanwhile.
    int m_openFac = -1;
    int m_openLogin = 0;
    int m_streamType = 0;
    std::atomic<int> m_port{-1};
    bool m_recording = false;
    time_t m_recordStart = 0;
    time_t m_recordStop = 0;
    QString m_recordFile;
    QString m_recordFolder;
};
