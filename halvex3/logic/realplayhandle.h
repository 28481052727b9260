// CRealPlayHandle: the GUI-side controller of live video. It fills the
// registry's window slots and posts the bus records that open and close live
// video, log devices in and out, record, take snapshots, set sound, colour
// and the SVAC display, and steer PTZ cameras; and it handles the replies and
// notifications that come back (on the dispatcher thread).
//
// Threads: callers are the GUI thread, the plan runner's thread and the
// dispatcher thread. Every slot access holds the registry's slot lock; widgets
// are reached only through the main window's operations (queued signals).
// The parked-open map has its own lock.
#pragma once

#include "logic/busmsg.h"
#include "logic/workertimer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

struct RECORD_FILE_INFO;
class CAlarmLinkAction;
class CPlayWndInfo;

class CRealPlayHandle {
public:
    static CRealPlayHandle* GetInstance();
    static void ReleaseInstance();

    // The recording index the result handling writes to, and its cleanup.
    // By default the shared StoryageInfo.db index; tests put their own
    // (an empty one: nothing is indexed).
    struct RecordIndex {
        std::function<int(const RECORD_FILE_INFO& item)> insert;
        std::function<void()> startCleanup;
    };
    void SetRecordIndex(RecordIndex index);
    static RecordIndex StoreRecordIndex();
    // The map setting of a linked action; by default its Emap value
    // (absent: no map blinking).
    void SetActionEmapReader(std::function<int(const CAlarmLinkAction&)> reader);
    void SetClock(WallClock clock);

    // ---- live video ------------------------------------------------------------
    void OpenVideo(int32_t devId, int32_t channel, int streamType, int window, int opener, bool checkFirst);
    void CloseWndVideo(int window, int opener = 1);
    void CloseVideoByCamera(int32_t devId, int32_t channel);
    void CloseDevice(int32_t devId);
    void LoginDevice(int32_t devId);
    void StartTalk(int32_t devId, int32_t channel);
    void StopTalk(int32_t devId);
    void StartRecord(int window);
    void StopRecord(int window);
    // False when the window plays nothing, or when the bus refused the
    // request (its failure is then in the notice bar already).
    bool CapturePicture(int window, const QString& path, int format);
    // False when the window has no slot or the bus refused the request; a
    // refused sound leaves the window and its partner not sounding, with
    // their sound buttons off.
    bool OpenSound(int window);
    // False when the active window plays nothing or the bus refused it.
    bool SetColor(int brightness, int contrast, int saturation, int hue);
    bool GetColorOfWnd(int window);
    // False when the window has no slot or the bus refused the request.
    bool SetVolume(int window, int volume);
    bool GetVolume(int window);
    void PtzControl(int command, int value);
    void ApplySvacSetting(int32_t devId, int32_t channel, int window, int showType);
    void NotifyDeviceGone(int32_t devId);

    // Posts a notification through the main window; true when posted. One
    // the bus refused (its queue full, or no logic module) gets no answer,
    // so the operator is told now in the notice bar, the way failed opens
    // and snapshots are: a snapshot as a failed snapshot, an open as an
    // open that could not be made (with its linked snapshot failed),
    // anything else as a command not sent, naming its camera or device.
    bool PostOrShow(CMD_MSG* msg);

    int ParkOpenRequest(const CMD_MSG& msg);
    int TakeOpenRequest(int id, CMD_MSG* out);
    size_t ParkedOpens() const;

    // ---- results (dispatcher thread) ---------------------------------------------
    void OnReply(const CMD_MSG& request, const CMD_MSG& reply);
    void OnNotify(const CMD_MSG& msg);

    // Registry slot number of a live window (0-35) or alarm window (opener
    // 2: 36-44); -1 outside.
    static int SlotOf(int window, int opener);

private:
    CRealPlayHandle();

    int Post(CMD_MSG* msg);
    // OpenVideo under `token`, or under a new one for 0 (the continuation of
    // an open that waited for the channel's SVAC information keeps its own).
    void StartOpen(int32_t devId, int32_t channel, int streamType, int window, int opener, bool checkFirst,
                   int32_t token);
    void OperateRecord(int32_t devId, bool success);
    void OnDeviceState(const CMD_MSG& msg);
    void OnVideoOpenResult(const CMD_MSG& msg);
    void OnAlarmLink(const CMD_MSG& msg);
    void OnWndRefresh(const CMD_MSG& msg);
    void OnRecordState(const CMD_MSG& msg);
    void OnCaptureResult(const CMD_MSG& msg);
    // An open whose notification the bus refused: no result will come, so
    // the window (and its partner, -1 for none) is left idle and the
    // operator is told.
    void OpenNotPosted(int window, int slot, int partner, int32_t token, int32_t devId, int32_t channel);
    // What PostOrShow tells of a refused notification.
    void ShowNotPosted(const CMD_MSG& refused);
    // A line in the notice bar's operation list.
    void ShowOperationNotice(const QString& text);
    // The same, led by the camera's label (channel < 0: the device's name;
    // nothing for a device no longer in the store).
    void ShowSourceNotice(int32_t devId, int32_t channel, const QString& text);
    void OnSvacReply(const CMD_MSG& request, const CMD_MSG& reply);
    void ShowDeviceOnline(int32_t devId);
    void RefreshIdleLiveWindows();
    // Slot (lock held) -> number within its group.
    static int SlotNumber(const CPlayWndInfo* w);
    time_t Now() const;

    mutable std::mutex m_parkLock;
    std::map<int, CMD_MSG> m_parked;
    int m_parkSeq = 0;

    mutable std::mutex m_hookLock;
    RecordIndex m_index;
    std::function<int(const CAlarmLinkAction&)> m_emapReader;
    WallClock m_clock;
};
