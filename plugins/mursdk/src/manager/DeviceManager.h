// The MURSDK device manager: the Orvo_* interface over the Pallnet client
// library, with one re-framer per stream handle.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "DeviceLibraries.h"
#include "Orvo_Plugin.h"
#include "StreamReframer.h"
#include "mythread.h"

class CDeviceManager {
public:
    CDeviceManager();
    ~CDeviceManager();

    // The singleton, created by the first export call; Destroy deletes it.
    static CDeviceManager* Instance();
    static void Destroy();

    bool Init();
    void UnInit();
    int Login(const char* address, int port, const char* user, const char* password, LOGIN_DEVICE_INFO* info);
    bool Logout(int login);
    int StartRealPlay(int login, int channel, int stream, intptr_t window, REAL_DATA_CALLBACK cb, void* user);
    bool StopRealPlay(int real);
    int StartTalk(int login, const TALK_FORMAT_ENTRY* format, TALK_DATA_CALLBACK cb, void* user);
    bool StopTalk(int talk);
    int SendTalkData(int talk, const char* data, int len);
    bool GetDevConfig(int login, int type, int channel, void* buffer);
    bool SendPtz(int login, int channel, int command, const PTZ_CTRL_PARAM* param);
    int QueryRecordFile(const RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK cb, void* user);
    int PlaybackByFile(int login, const RECORD_FILE_INFO* item, PLAY_POS_CALLBACK pos, REAL_DATA_CALLBACK data,
                       void* user);
    int PlaybackByTime(int login, int channel, int64_t start, int64_t end, PLAY_POS_CALLBACK pos,
                       REAL_DATA_CALLBACK data, void* user);
    int Download(int login, const RECORD_FILE_INFO* item, const char* path, PLAY_POS_CALLBACK pos, void* user);
    bool Pause(int playback, bool pause);
    bool Seek(int playback, int posA, int posB);
    bool StopPlayback(int playback);
    bool StopDownload(int download);
    bool SearchDevice(SEARCH_DEVICE_INFO* items, int* count);
    void SetMessageCallback(int kind, void* callback, void* user);

    // Commands 0-14 and 39-48 pass unchanged; every other number is refused.
    static bool PtzCommandMap(int command);
    static int DeviceClassOf(const char* typeText);

private:
    static void OnDisconnect(int login, int a, int b, void* self);
    static void OnMessage(int login, int kind, char* message, int length, void* self);
    static void OnData(int handle, int dataType, char* buffer, int length, void* self);
    static void OnPosition(int handle, unsigned total, unsigned current, void* self);
    static int RecordQueryWorker(void* self);

    CStreamReframer* FindStream(int handle);
    std::unique_ptr<CStreamReframer> TakeStream(int handle);
    // A playback's data may arrive before its handle is known: the re-framer
    // waits as pending (one start at a time) and is filed under the first
    // unknown handle that delivers, or under the handle the start returns.
    int StartWithPending(std::unique_ptr<CStreamReframer> reframer, const std::function<int()>& start);

    const PallnetEntries& m_pallnet;
    ALARM_STATE_CALLBACK m_alarmCallback = nullptr;
    void* m_alarmUser = nullptr;
    std::map<int, std::unique_ptr<CStreamReframer>> m_streams;
    std::mutex m_streamMutex;
    CMyThread m_queryThread;
    EXCEPTION_CALLBACK m_exceptionCallback = nullptr;
    void* m_exceptionUser = nullptr;
    RECORD_QUERY_CALLBACK m_queryCallback = nullptr;
    void* m_queryUser = nullptr;
    const int m_fac = 3;

    std::mutex m_callbackMutex; // message callbacks
    std::mutex m_startMutex;    // one playback start at a time
    std::mutex m_queryMutex;    // one query start at a time
    std::unique_ptr<CStreamReframer> m_pending;
    int m_pendingAdopted = 0;
    RECORD_QUERY_PARAM m_query{};
};
