// The main window's operations that the logic controllers call: posting onto
// the bus, the signals that reach the live page, the device tree, the notice
// lists, the alarm pop-up and the electronic map, and the device-login hook of
// the configuration controller.
//
// The logic layer never includes the main window; the main window (or a
// test) implements this interface and registers itself as the process-wide
// instance. Threads: the controllers call every operation on the dispatcher
// thread (some also on the GUI thread or the plan runner's thread). An
// implementation keeps to copying data and emitting queued signals; no
// widget is touched from these calls.
#pragma once

#include "data/deviceinfo.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"

#include <QString>

#include <cstdint>

class CMainWindowOps {
public:
    virtual ~CMainWindowOps() = default;

    // The registered instance, or null before the main window exists.
    static CMainWindowOps* Instance();
    // Registers (or with null, clears) the process-wide instance. The
    // caller keeps it alive until it clears it again.
    static void SetInstance(CMainWindowOps* ops);

    // The GUI's only way onto the bus: a request is stamped with a new
    // sequence number (written back into `msg`) and kept for its reply.
    virtual int PostCommand(CMD_MSG* msg) = 0;

    // ---- live page ---------------------------------------------------------
    // Button 1 record, 3 audio.
    virtual void EmitSetWndBtnState(int window, int button, bool on) = 0;
    virtual void EmitSetWndMessage(int window, const QString& text) = 0;
    virtual void EmitRefreshWnd(int window) = 0;
    // The slot's tool-bar state is read from the registry's slot `window`.
    virtual void EmitRefreshWndBtnStatus(int window) = 0;
    virtual void EmitFreshRtMonitor(int window) = 0;
    virtual void EmitStartReconnectTimer() = 0;
    virtual void EmitShowTipMessage(const QString& text) = 0;
    virtual void EmitSetAudioVoice(int volume) = 0;

    // ---- device tree and device lists -----------------------------------
    // The tree item is the one the data store keeps for the device; the
    // device identifier finds it on the GUI side. State 0 playing / on line.
    virtual void EmitSetChannelImage(int32_t devId, int channel, int state) = 0;
    virtual void EmitSetDevImage(int32_t devId, int state, bool flag) = 0;
    virtual void EmitCreateDevChannelItem(int32_t devId, int channelCount) = 0;
    virtual void EmitUpdateDevice(int32_t devId) = 0;
    virtual void EmitInsertDeviceToPlaybackDlg(int32_t devId) = 0;
    virtual void EmitDelDeviceFromPlaybackDlg(int32_t devId) = 0;
    // Hands the device to the configuration controller's login hook.
    virtual void NotifyDeviceLogined(int32_t devId) = 0;

    // ---- notice lists -------------------------------------------------------
    virtual void InsertAlarmInfo(CMD_MSG msg) = 0;
    virtual void InsertOperateInfo(CMD_MSG msg) = 0;

    // ---- side panel, alarm pop-up, map, other pages -------------------------
    // The live page's side panel; false when it does not exist.
    virtual bool RTMonitorOnBusNotify(const CMD_MSG& msg) = 0;
    virtual bool RTMonitorOnBusReply(const CMD_MSG& request, const CMD_MSG& reply) = 0;
    virtual void EmitShowAlarmVideoDlg() = 0;
    // The alarm pop-up takes over the context (and its action copy).
    virtual void AlarmVideoHandleAlarm(ALARM_LINK_CONTEXT context) = 0;
    virtual void EmitShowEmap() = 0;
    virtual void EmapEmitAlarm(int32_t devId, int channel, int alarmType, int alarmState) = 0;
    virtual void EmapEmitDeviceAlarm(int32_t devId, int ignored) = 0;
    // Remote-configuration page; false when it does not exist.
    virtual bool RemoteCfgCommandResult(int seqNo, int result) = 0;
    // Playback dialog; false when it does not exist.
    virtual bool PlaybackBusReply(const CMD_MSG& request, const CMD_MSG& reply) = 0;
    virtual bool PlaybackBusNotify(const CMD_MSG& msg) = 0;
    virtual bool PlaybackSetWndMessage(int window, const QString& text) = 0;
    // Device-management page; false when it does not exist.
    virtual bool DeviceSearchResult(int result, int sdkKey) = 0;

    // ---- what the pages ask of the window ----------------------------------
    // Adds, changes or removes a device in the store, the tree and the
    // device lists; 0 on success. Without a window's lists nothing changes
    // and adding or changing answers -1.
    virtual int AddDevice(DEVICE_INFO info);
    virtual int ModifyDevice(DEVICE_INFO info);
    virtual void DelDevice(DEVICE_INFO info);
    // A page's command word to the backup program (0 start to 4 restart).
    virtual void SendBackUpProgress(int command);
    // Closes the window and starts the program again.
    virtual void Restart();
};
