// The plug-in's device manager: logs in through the device library, keeps
// the host's callbacks per live stream and the alarm states per login, runs
// record queries on its own thread and converts configuration records.
#pragma once

#include "QuorApi.h"

#include "ConfigConverters.h"
#include "closing_logouts.h"
#include "direct_streams.h"
#include "manager_holder.h"
#include "queryworker.h"

#include <Orvo_Plugin.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CDeviceManager : public std::enable_shared_from_this<CDeviceManager> {
public:
    CDeviceManager();
    ~CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    bool Init(int fac);
    // Ends what reaches the host: the message callbacks this manager set
    // are cleared and no report of its logins reaches the host once this
    // returns; every stream registered here (live, playback, download, talk)
    // is stopped and new ones are refused; a running record query is waited
    // for a bounded time (see CQueryWorker::Close); its logins are logged
    // out, waited for a bounded time (see ClosingLogouts). What still runs
    // holds the manager; the device library is given back at its end.
    void Close();

    int Login(const char* address, int port, const char* user, const char* password,
              LOGIN_DEVICE_INFO* info);
    bool Logout(int login);

    int StartRealPlay(int login, int channel, int stream, REAL_DATA_CALLBACK callback, void* user);
    bool StopRealPlay(int real);

    int StartTalk(int login, TALK_DATA_CALLBACK callback, void* user);
    bool StopTalk(int talk);
    int SendTalkData(int talk, char* data, int len);

    bool GetConfig(int login, int type, int channel, void* buffer, int timeoutMs, int selector,
                   bool raw);
    bool SetConfig(int login, int type, int channel, void* buffer, int selector, bool raw);

    bool Ptz(int login, int channel, int command, const PTZ_CTRL_PARAM* param, bool manage);

    int QueryRecordFile(const RECORD_QUERY_PARAM* query, RECORD_QUERY_CALLBACK callback, void* user);

    int PlaybackByTime(int login, int channel, int64_t start, int64_t end, PLAY_POS_CALLBACK pos,
                       REAL_DATA_CALLBACK data, void* user);
    int Download(int login, const RECORD_FILE_INFO* item, const char* path, PLAY_POS_CALLBACK pos,
                 void* user);
    bool PlaybackAction(int playback, int action, int value);
    bool StopPlayback(int playback);
    bool StopDownload(int download);

    bool SearchDevice(SEARCH_DEVICE_INFO* items, int* count);
    void SetMessageCallback(int kind, void* callback, void* user);
    bool SynDeviceTime(int login);

private:
    static void OnData(int real, int dataType, char* buffer, int length, void* user);
    // The library's reports for every login; they reach the host through the
    // plug-in's message callbacks, never through a manager.
    static void OnAlarm(int login, const char* message, int length, void* user);
    static void OnException(int login, int code, int handle, void* user);
    // Logs a login out at close: its alarm states go with it.
    void EndLogin(int login);
    // Runs one record search on the search thread; returns its answer.
    CQueryWorker::Answer RecordQuery(const RECORD_QUERY_PARAM& q, RECORD_QUERY_CALLBACK callback,
                                     void* user) const;

    // The streams whose callbacks go from the library straight to the host.
    enum DirectKind { kDirectPlayback, kDirectDownload, kDirectTalk };
    // Starts a direct stream and files it (see DirectStreams::Open).
    int OpenDirect(DirectKind kind, const std::function<int()>& start);
    bool StopDirect(int handle, DirectKind kind);

    struct StreamTarget {
        REAL_DATA_CALLBACK callback;
        void* user;
    };

    QuorApi m_api;
    std::mutex m_streamLock;
    std::map<int, StreamTarget> m_streams;
    bool m_closed = false; // under m_streamLock
    DirectStreams m_direct;
    std::mutex m_initLock;
    int m_initCount = 0; // Quor_Init calls of this manager, given back at its end
    ClosingLogouts m_logouts;
    int m_fac = 0;
    kelsdk::Generation m_generation = kelsdk::Generation::Unknown;
    CQueryWorker m_queryWorker; // last: ends before the members its search uses
};

// The singleton: created by the first export call and held by each call
// for its length (see manager_holder.h).
std::shared_ptr<CDeviceManager> Manager();
