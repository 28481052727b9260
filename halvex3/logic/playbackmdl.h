// CPlayBackMdl: the bus module (identifier 3) that serves the recordings kept
// on devices. It runs record queries against a device plug-in and stores
// their results in the playback state store, and it starts, steers and stops
// remote playback and download sessions, one per device channel (key
// "device:channel"), reporting their progress and failures to the GUI as
// notification 7.
//
// A query the plug-in accepted but never answers is answered -1 once it is
// older than the query bound, by a sweep that runs once a second.
//
// Threads: handlers run on the module thread; query answers arrive on the
// plug-in's worker thread and session events on the sessions' threads, and
// both only post records. The session map has its own lock.
#pragma once

#include "logic/processbase.h"
#include "logic/workertimer.h"
#include "media/playbacksession.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class CPlayBackMdl : public CProcessBase, public IPlaybackListener {
    Q_OBJECT
public:
    static constexpr int kQueryTimeoutSeconds = 30;

    struct Options {
        WallClock clock;                         // default: the system clock
        std::shared_ptr<CWorkerTimer> sweepTimer;  // default: real 1 s periods
        CPlaybackSession::Options session;       // given to every session (clock as above when empty)
    };

    explicit CPlayBackMdl(CProcessBase* router, Options options = {});
    // Stops the thread and the sweep, then deletes every session.
    ~CPlayBackMdl() override;

    static QString SessionKey(int32_t devId, int32_t channel);

    // IPlaybackListener: notification 7 to the GUI.
    void OnPlaybackEvent(int event, CPlaybackSession* session, int value) override;

    // The plug-in's query callback; user is a query context.
    static void OnQueryResultProc(RECORD_FILE_INFO* items, int count, void* user);
    void OnQueryResult(RECORD_FILE_INFO* items, int count, int parkId);

    bool HasSession(int32_t devId, int32_t channel) const;
    size_t SessionCount() const;
    size_t OpenQueries() const;
    // One pass of the query sweep (what the sweep thread runs each period).
    void SweepQueries();

protected:
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    int QueryRecord(MDL_MSG* msg);
    int StartPlay(MDL_MSG* msg);
    int StopPlay(MDL_MSG* msg);
    int Pause(MDL_MSG* msg);
    int Seek(MDL_MSG* msg);
    int SetSpeed(MDL_MSG* msg);
    int ApplySvacSetting(MDL_MSG* msg);
    void ReplyWith(const MDL_MSG* request, int result);
    // The session of a key (map lock held by the caller), or null.
    CPlaybackSession* FindSession(const QString& key) const;
    void RemoveSession(const QString& key);
    void DeleteAllSessions();
    void SweepLoop();

    WallClock m_clock;
    std::shared_ptr<CWorkerTimer> m_sweepTimer;
    CPlaybackSession::Options m_sessionOptions;

    std::map<QString, CPlaybackSession*> m_sessions;
    mutable QMutex m_sessionLock;

    // Open queries: parked id -> time handed to the plug-in.
    std::map<int, time_t> m_queries;
    mutable std::mutex m_queryLock;

    // Shared with the query contexts, so that an answer arriving after the
    // module went finds no module instead of a dangling one.
    struct Alive {
        std::mutex lock;
        CPlayBackMdl* mdl = nullptr;
    };
    std::shared_ptr<Alive> m_alive;

    std::thread m_sweep;
};
