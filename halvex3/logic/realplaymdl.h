// CRealPlayMdl: the bus module (identifier 1) that plays live video. One live
// session per device channel (key "device:channel") decodes the channel's
// stream on one decode port into one or more panes. It logs devices in on
// demand (parking the open behind a request 202), keeps every channel's open
// state in the data store, records channels by hand into files cut at the
// pack interval, takes snapshots and watches the recording folder's free
// space.
//
// Window handles arrive in 32-bit payload integers as slot number + 1 (0 =
// none); the module turns them back into the pane's surface through the
// registry's window slots.
//
// A snapshot asked for before the channel decoded its first picture (an open
// that asks for one, or a capture right after it) waits for that picture: the
// decode channel wakes the module when it arrives, and a capture watch fails
// every snapshot still waiting after kFirstPictureWait with notification 14
// (-1). Alarm snapshots come with their own file name, always BMP.
//
// Threads: handlers run on the module thread; the disk-watch thread packs and
// stops recordings; the capture watch only queues its passes. Every session call, on either thread, holds the table
// lock from the lookup to its end, so the two never work on one session at
// once.
#pragma once

#include "logic/processbase.h"
#include "logic/workertimer.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CRealPlaySession;

class CRealPlayMdl : public CProcessBase {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDiskWatchPeriod{5000};
    // At or below this many MiB free the recording folder counts as full.
    static constexpr uint64_t kLowSpaceMiB = 1;
    // How long a snapshot waits for its channel's first picture, and the
    // period at which waiting ones are checked against it.
    static constexpr time_t kFirstPictureWait = 10;
    static constexpr std::chrono::milliseconds kCaptureCheckPeriod{1000};
    // Snapshots waiting at once; one more fails at once.
    static constexpr size_t kMaxWaitingCaptures = 64;

    // Free space, in MiB, of the file system that holds `folder`; false when
    // it cannot be read.
    using FreeSpaceReader = std::function<bool(const QString& folder, uint64_t* freeMiB)>;

    struct Options {
        WallClock clock;                            // default: the system clock
        std::shared_ptr<CWorkerTimer> diskTimer;    // default: real 5 s periods
        FreeSpaceReader freeSpace;                  // default: statvfs of the folder
        std::shared_ptr<CWorkerTimer> captureTimer; // default: real 1 s periods
    };

    explicit CRealPlayMdl(CProcessBase* router, Options options = {});
    // Stops the disk watch, then closes and deletes every session.
    ~CRealPlayMdl() override;

    // The pane surface of a payload window value (slot + 1); null for 0 or
    // a value outside the slots.
    static void* WindowOfPayload(int32_t value);

    // Session table (each under the table lock).
    bool HasSession(const std::string& key) const;
    int SessionPort(const std::string& key) const;
    bool SessionRecording(const std::string& key) const;
    size_t SessionCount() const;
    size_t WaitingCaptures() const;

    // Recording side.
    void StartDiskWatch();
    void StopDiskWatch();
    bool DiskWatchRunning() const { return m_watchRunning.load(); }
    // 0, or -1 when the manual-record folder is low or unreadable.
    int CheckDiskSpace();
    void PackRecords();
    void StopAllRecords(int reason);
    // Empty when the device is unknown or the path would leave the folder or
    // not fit a message text.
    QString MakeCaptureFileName(int32_t devId, int32_t channel, int fileType, time_t* captureTime);

protected:
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    int HandleOpenVideo(MDL_MSG* msg);
    int HandleCloseVideoByWndNo(MDL_MSG* msg);
    int HandleCloseVideoByCamera(MDL_MSG* msg);
    int HandleCloseDevice(MDL_MSG* msg);
    void HandleDeviceGone(MDL_MSG* msg);
    int HandleStartRecord(MDL_MSG* msg);
    int HandleStopRecord(MDL_MSG* msg);
    int HandleSvacSetting(MDL_MSG* msg);
    void HandleCapturePicture(MDL_MSG* msg);
    void HandleChannelCommand(MDL_MSG* msg);
    void OnLoginReply(const MDL_MSG& parked, int result);
    // Takes back the open parked behind a login for the pane of a payload
    // window value (0: none), or for every pane whose parked open `match`
    // names; a snapshot it asked for is reported not taken. True when one
    // was taken back.
    bool CancelParkedOpen(int32_t pane);
    bool CancelParkedOpens(const std::function<bool(int32_t devId, int32_t channel)>& match);
    void ReplyOk(const MDL_MSG* request);
    // The answer to a close that found no session: done when it took back a
    // parked open, else failed (-1).
    int CloseWithoutSession(const MDL_MSG* request, bool cancelledParked);
    void NotifyOpenResult(const MDL_MSG* msg, int result);
    void NotifyRecordState(int32_t devId, int32_t channel, int reason, const CRealPlaySession* s);
    void NotifyDiskFull();
    void NotifyCaptureResult(int result, int32_t devId, int32_t channel, int fileType, time_t when,
                             const QString& path);
    // Snapshot of a session (table lock held) into `path`, or into a name of
    // the module's own when it is empty; notification 14 follows, at once or,
    // when the channel has no picture yet, once it has one.
    void CaptureSession(CRealPlaySession* s, int32_t devId, int32_t channel, int fileType, int format,
                        const QString& path = QString());
    // The path an alarm snapshot names in its message text, when it lies
    // straight in the picture folder and names a BMP; else empty.
    QString AlarmSnapshotPath(const char* text);
    void HandlePictureReady(MDL_MSG* msg);
    void HandleCaptureCheck();
    void StartCaptureWatch();
    void StopCaptureWatch();
    // Stops a session's recording with notification 10 (table lock held).
    void StopSessionRecord(CRealPlaySession* s, int32_t devId, int32_t channel, int reason);
    void CloseDeviceSessions(int32_t devId, bool storeStatus);
    void DiskWatchLoop();
    void RemoveAllSessions();

    WallClock m_clock;
    std::shared_ptr<CWorkerTimer> m_diskTimer;
    FreeSpaceReader m_freeSpace;

    std::map<std::string, std::unique_ptr<CRealPlaySession>> m_sessions;
    mutable std::recursive_mutex m_tableLock;

    // The opens parked behind a login, by the payload window value of their
    // pane. A close of the pane, a close of the camera or device, or another
    // open into the pane takes the parked open back, so that the login's
    // end never opens a camera into a pane that has moved on. Module thread
    // only; at most one per pane.
    struct ParkedOpen {
        int parkId = 0;
        int32_t devId = 0;
        int32_t channel = 0;
    };
    std::map<int32_t, ParkedOpen> m_parkedOpens;

    // A snapshot waiting for its channel's next picture.
    struct WaitingCapture {
        std::string key;
        int32_t devId = 0;
        int32_t channel = 0;
        int fileType = 0;
        int format = 0;
        QString path;
        time_t when = 0;
        time_t deadline = 0;
    };
    // What the decode thread's callback reaches the module through; cut
    // off by the destructor before the module goes.
    struct PictureRelay {
        std::mutex lock;
        CRealPlayMdl* module = nullptr;
    };
    std::shared_ptr<PictureRelay> m_relay;
    std::shared_ptr<CWorkerTimer> m_captureTimer;
    mutable std::mutex m_captureLock;  // guards the three below
    std::vector<WaitingCapture> m_captures;
    std::thread m_captureWatch;
    bool m_captureWatchRunning = false;

    std::thread m_diskWatch;
    std::mutex m_watchLock;  // guards m_diskWatch
    std::atomic<bool> m_watchStop{false};
    std::atomic<bool> m_watchRunning{false};
};
