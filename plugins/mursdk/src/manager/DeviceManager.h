// The MURSDK device manager: the Orvo_* interface over the Pallnet client
// library, with one re-framer per stream handle.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceLibraries.h"
#include "Orvo_Plugin.h"
#include "StreamReframer.h"
#include "closing_logouts.h"
#include "direct_streams.h"
#include "manager_holder.h"
#include "queryworker.h"

class CDeviceManager : public std::enable_shared_from_this<CDeviceManager> {
public:
    CDeviceManager();
    // Over the given entries instead of the libraries beside the plug-in
    // (tests); both must outlive the manager.
    CDeviceManager(const PallnetEntries& pallnet, const TovrinEntries& tovrin);
    ~CDeviceManager();

    // The singleton, created by the first export call and held by each call
    // for its length (see manager_holder.h).
    static std::shared_ptr<CDeviceManager> Instance();

    bool Init();
    // Ends what reaches the host: the message callbacks this manager set
    // are cleared and no report of its logins reaches the host once this
    // returns; every stream registered here (live, playback, download, talk)
    // is stopped and new ones are refused; a running record query is waited
    // for a bounded time (see CQueryWorker::Close); its logins are logged
    // out, waited for a bounded time (see ClosingLogouts). What still runs
    // holds the manager; the library is given back at its end.
    void Close();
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
    // The library's reports for every login; they reach the host through the
    // plug-in's message callbacks, never through a manager.
    static void OnDisconnect(int login, int a, int b, void*);
    static void OnMessage(int login, int kind, char* message, int length, void*);
    static void OnData(int handle, int dataType, char* buffer, int length, void* self);
    static void OnPosition(int handle, unsigned total, unsigned current, void* self);
    // Runs one record search on the search thread; returns its answer.
    CQueryWorker::Answer RecordQuery(const RECORD_QUERY_PARAM& q, RECORD_QUERY_CALLBACK cb, void* user) const;

    std::unique_ptr<CStreamReframer> TakeStream(int handle);
    // The streams whose callbacks go from the library straight to the host.
    enum DirectKind { kDirectTalk, kDirectPicture };
    // Starts a direct stream and files it (see DirectStreams::Open).
    int OpenDirect(DirectKind kind, const std::function<int()>& start);
    bool StopDirect(int handle, DirectKind kind);
    // A playback's data may arrive before its handle is known. While a start
    // runs (one at a time), what unknown handles deliver is held as copies;
    // once the start returns its handle, that handle's share is handed to the
    // new re-framer in order and the rest is dropped: data of another stream
    // (one just stopped, say) never reaches this one.
    int StartWithPending(std::unique_ptr<CStreamReframer> reframer, const std::function<int()>& start);
    // Holds an unknown handle's data or position while a start is pending;
    // false when nothing is pending for it.
    bool HoldEarly(int handle, int dataType, const char* buffer, int length, bool position, unsigned total,
                   unsigned current);

    const PallnetEntries& m_pallnet;
    const TovrinEntries& m_tovrin;
    std::map<int, std::unique_ptr<CStreamReframer>> m_streams;
    std::mutex m_streamMutex;
    bool m_closed = false; // under m_streamMutex
    DirectStreams m_direct;
    std::mutex m_initLock;
    int m_initCount = 0; // Pallnet_Init calls of this manager, given back at its end
    ClosingLogouts m_logouts;
    const int m_fac = 3;

    std::mutex m_startMutex;    // one playback start at a time
    // Bytes held for a pending start at most; data beyond it is dropped (the
    // re-framer resumes at the next frame it can find).
    static constexpr size_t kMaxEarlyBytes = 8u << 20;
    struct Early {
        int handle;
        bool position;
        int dataType;
        std::vector<char> bytes;
        unsigned total;
        unsigned current;
    };
    bool m_pending = false;   // a start is running: unknown handles are held
    int m_replaying = 0;      // the handle whose held data is being handed over
    std::condition_variable m_replayEnded; // m_replaying went back to 0
    // How long Close waits for a start handing over its held data.
    static constexpr int kReplayEndWaitMs = 2000;
    std::vector<Early> m_early;
    size_t m_earlyBytes = 0;
    CQueryWorker m_queryWorker; // last: ends before the members its search uses
};
