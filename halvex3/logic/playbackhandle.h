// CPlayBackHandle: the GUI-side controller of the four playback windows and
// of the downloads of device recordings. For recordings on a device it stores
// the playback's record in the playback state store, fills the window's slot
// in the registry (slots 45-48) and posts requests 403-408 to the playback
// module; for local record files it drives the window's decode port (64 + w)
// itself. It interprets the replies to 403 and 404 and keeps the windows, the
// state store and the download list in step with them.
//
// Threads: the pages call it on the GUI thread; OnReply and OnNotify may be
// called on the dispatcher thread. Every slot access holds the registry's
// slot lock, the sync flag and the dialog pointer are atomic, so a call from
// either thread is safe. The player's end-of-file callback never acts on its
// own thread: it is handed to the GUI thread by a queued call.
#pragma once

#include "data/playbackdatamanage.h"
#include "logic/busmsg.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CPlayBackDlgOps;
class CPlayWndInfo;

class CPlayBackHandle {
public:
    static CPlayBackHandle* GetInstance();
    // The controller when one exists; never creates it.
    static CPlayBackHandle* ExistingInstance();
    static void ReleaseInstance();

    // The dialog registers itself when it is built and clears (null) when it
    // goes; the caller keeps it alive meanwhile.
    void SetPlayBackDlg(CPlayBackDlgOps* dlg);
    CPlayBackDlgOps* GetPlayBackDlg() const;

    // Where requests go; by default the main window's PostCommand. Tests may
    // put their own (null restores the default).
    void SetPoster(std::function<int(CMD_MSG*)> poster);

    // ---- remote playback (device recordings) --------------------------------
    // Plays the record's current item in its window (and partner window).
    // The record gets a new play id, written back into *info. True.
    bool PlayByFile(PLAYBACK_FILE_INFO* info);
    // Plays a time range in the record's window; false when the window does
    // not exist. The new play id is written back into *info.
    bool PlayByTime(PLAYBACK_TIME_INFO* info);
    // PlayByTime for each record in order; a non-empty list sets the sync-play
    // flag. The play ids are written back into the list.
    void PlayByTimeList(std::vector<PLAYBACK_TIME_INFO>& list);

    // ---- downloads ------------------------------------------------------------
    // Downloads the record's current item (by time) or the time range into
    // localPath. The record gets a new play id, written back into *info.
    // A path that does not fit the request (more than 255 bytes of UTF-8) or
    // is empty is refused: false, and the dialog's row of the play id shows
    // status 4 with "Tip.Path too long!". True once the request is posted.
    bool DownloadByFile(PLAYBACK_FILE_INFO* info, const QString& localPath);
    bool DownloadByTime(PLAYBACK_TIME_INFO* info, const QString& localPath);
    static constexpr int kMaxLocalPathBytes = 255;

    // ---- stop -----------------------------------------------------------------
    // stop set: stops the playback of the play id. stop clear: moves on to
    // item `index` of its list (-1 = the next one). False when the play id is
    // unknown or its window no longer shows it.
    bool StopPlayByFile(int32_t playId, bool stop, int index = -1);
    bool StopPlayByTime(int32_t playId);
    bool StopDownloadByFile(int32_t playId);
    bool StopDownloadByTime(int32_t playId);
    // Stops whatever window 0-3 shows.
    void StopWindow(int window);
    // StopWindow for windows 0-3, clears the sync-play flag.
    void StopAll();

    // ---- steering ---------------------------------------------------------------
    bool Pause(int window);
    bool Seek(int window, int perMille);
    // One speed step; false at 8192 (fast) or 128 (slow), while paused, for an
    // idle window, or when the window's decode port refused the step.
    bool Fast(int window);
    bool Slow(int window);
    // The (direction, level) the device is told for a new speed; false for a
    // speed outside 128-8192.
    static bool SpeedToControl(int speed, int* direction, int* level);

    // ---- local files ------------------------------------------------------------
    // Plays the record's current item (a local file) on port 64 + window.
    // True when the port plays.
    bool PlayLocalFile(PLAYBACK_FILE_INFO info, bool newPlayId);
    // The player's end-of-file callback (player thread): queues OnFileEnd to
    // the GUI thread.
    static void FileEndProc(int port, void* user);
    // End of a local file on a port (GUI thread): next item or reset.
    void OnFileEnd(int port);

    // ---- pictures and clips -----------------------------------------------------
    // Snapshot of the window (the pair's primary port); the port's result.
    bool CapturePicture(int window, const QString& path, int type);
    bool SetClipRecord(int window, const QString& path, int fileType, bool start);

    // ---- SVAC display -------------------------------------------------------------
    void ApplySvacSetting(int window, int showType);
    void ApplyLocalSvacSetting(int window, int port, bool noPartner);

    // ---- bus results ---------------------------------------------------------------
    // 403 and 404 are handled; others ignored. 0.
    int OnReply(const CMD_MSG& request, const CMD_MSG& reply);
    // Ignores every notification. 0.
    int OnNotify(const CMD_MSG& msg);

    bool IsSyncPlay() const { return m_syncPlay.load(); }

    // The text GetResultMessage gives for a 403 result.
    static QString StartResultText(int32_t result);

private:
    CPlayBackHandle() = default;

    int Post(CMD_MSG* msg);
    int32_t NewPlayId();
    void OnStartReply(const CMD_MSG& request, const CMD_MSG& reply);
    void OnStopReply(const CMD_MSG& request, const CMD_MSG& reply);
    // Partner slot of a slot (lock held), null when unpaired.
    static CPlayWndInfo* Partner(CPlayWndInfo* w);
    bool SpeedStep(int window, bool faster);
    int PrimaryPort(int window);
    void EmitReset(int window);
    void EmitStatus(int32_t playId, int status, const QString& text);
    bool PostDownload(int32_t playId, int mode, const QString& localPath);

    std::atomic<bool> m_syncPlay{false};
    std::atomic<CPlayBackDlgOps*> m_dlg{nullptr};
    std::function<int(CMD_MSG*)> m_poster;
};
