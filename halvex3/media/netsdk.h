// CNetSDK: the program's handle on one loaded device plug-in. One method per
// Orvo_* export; each looks its export up by name on every call, so a plug-in
// may lack any function and still load. A missing library or export makes
// the method return its failure value (0, false, or nothing) silently, so
// callers cannot tell "missing" from "refused by the plug-in".
//
// The object holds no state that changes after construction: the modules, the
// GUI and the session threads call it without a lock. CSDKManager owns it and
// calls UnInitSDK and closes the library (which stays mapped) before deleting
// it.
#pragma once

#include <cstdint>

// The records and callbacks of the plug-in interface pass through unchanged.
#include "Orvo_Plugin.h"

class CNetSDK {
public:
    // Stores both and calls Orvo_InitSDK(fac); its result is not kept.
    CNetSDK(int fac, void* module);
    CNetSDK(const CNetSDK&) = delete;
    CNetSDK& operator=(const CNetSDK&) = delete;

    int GetFac() const { return m_fac; }
    void* GetModule() const { return m_module; }

    bool InitSDK(int fac);
    void UnInitSDK();
    // Login handle, 0 = failure. The handle is printed as a diagnostic.
    int LoginDevice(const char* address, int port, const char* user, const char* password,
                    LOGIN_DEVICE_INFO* info, int reserved);
    void Logout(int login);
    // Real-play handle, 0 = failure; printed.
    int StartRealPlay(int login, int channel, int streamType, int reserved, REAL_DATA_CALLBACK callback,
                      void* user);
    // Printed. No stream callback for the handle arrives after it returns.
    int StopRealPlay(int realHandle, int login, int channel);
    // `format` is the device's first 16-byte talk-format entry. Talk handle,
    // 0 = failure; printed.
    int StartTalk(int login, void* format, TALK_DATA_CALLBACK callback, void* user);
    bool StopTalk(int talkHandle, int reserved);
    // Printed.
    int SendTalkData(int talkHandle, char* data, int length);
    bool GetDevConfig(int login, int configType, int channel, void* buffer, int timeoutMs, int selector,
                      bool raw);
    bool SetDevConfig(int login, int configType, int channel, void* buffer, int selector, bool raw);
    bool MakeKeyFrame(int login, int channel, int stream);
    bool SendPtzCtrl(int login, int channel, int ptzCommand, PTZ_CTRL_PARAM* param, void* extra, int mode,
                     bool flag);
    // 0 = query started; printed.
    int QueryRecrodFile(RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user);
    // Play handle, 0 = failure; printed.
    int PlaybackByRecordFile(int login, int channel, RECORD_FILE_INFO* item, PLAY_POS_CALLBACK posCallback,
                             REAL_DATA_CALLBACK dataCallback, void* user);
    // Download handle, 0 = failure; printed. The plug-in writes the file.
    int DownLoadByRecordFile(int login, int channel, RECORD_FILE_INFO* item, const char* localPath,
                             PLAY_POS_CALLBACK posCallback, void* user);
    // start and end are time_t values. Play handle, 0 = failure; printed.
    int PlaybackByTime(int login, int channel, int start, int end, PLAY_POS_CALLBACK posCallback,
                       REAL_DATA_CALLBACK dataCallback, void* user, int reserved = 0);
    // (handle, direction 1 = faster, value); the last two are passed as 0.
    bool PlaybackControl(int playHandle, int direction, int value, int reserved1 = 0, int reserved2 = 0);
    bool PausePlayback(int playHandle, int reserved1, int reserved2, bool pause);
    bool StopPlayback(int playHandle, int reserved1, int reserved2);
    bool StopDownLoad(int downloadHandle, int reserved1, int reserved2);
    // With position1 = -1, position2 is the byte offset to go to.
    bool SeekPlayBack(int playHandle, int position1, int position2, int reserved1, int reserved2);
    // `items` has room for ORVO_SEARCH_MAX_ITEMS; `count` is in/out.
    bool SearchDevice(SEARCH_DEVICE_INFO* items, int* count, int timeoutMs);
    // kind 0 alarm state, 3 exception; a null callback clears it.
    void SetMessageCallback(int kind, void* callback, void* user);
    void SynDeviceTime(int login);

private:
    template <typename Fn>
    Fn Bind(const char* name) const;

    void* m_module = nullptr;
    int m_fac = 0;
};
