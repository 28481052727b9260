// A main window for tests: every operation the controllers call is recorded
// with its arguments and the thread it ran on, and also emitted as a queued
// signal whose receiver lives on the GUI thread and checks that it runs
// there (the way the live page's widgets are reached). PostCommand goes
// onto the real bus.
#pragma once

#include "logic/logicmdl.h"
#include "logic/mainwindowops.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/busdispatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct OpsCall {
    QString name;
    QStringList args;
    std::thread::id thread;
    CMD_MSG msg{};
};

// Lives on the GUI thread; counts where the calls delivered to it ran.
struct RecordingReceiver : QObject {
    std::atomic<int> onGui{0};
    std::atomic<int> offGui{0};
    void onCall()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onGui;
        else
            ++offGui;
    }
};

class RecordingOps : public CMainWindowOps {
public:

    std::vector<OpsCall> Calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::vector<OpsCall> CallsNamed(const QString& name) const
    {
        std::vector<OpsCall> out;
        for (const OpsCall& c : Calls())
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    int Count(const QString& name) const { return int(CallsNamed(name).size()); }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_calls.clear();
    }

    // Answers of the optional pages.
    std::atomic<bool> hasSidePanel{true}, hasRemoteCfg{false}, hasPlaybackDlg{false}, hasDevicePage{false};
    // Optional forwarding of NotifyDeviceLogined to a configuration controller.
    std::function<void(int32_t)> onDeviceLogined;
    std::function<void(ALARM_LINK_CONTEXT)> onHandleAlarm;
    // Runs before the call is recorded (e.g. to fill a pool record).
    std::function<void(const CMD_MSG&)> onInsertAlarmInfo;

    RecordingReceiver receiver;

    // False: PostCommand only records (controller tests without a bus).
    std::atomic<bool> forward{true};

    int PostCommand(CMD_MSG* msg) override
    {
        const int r = forward ? CBusDispatcher::PostCommand(msg) : 0;
        Record("PostCommand", {QString::number(msg->nCmdCode), QString::number(msg->nMsgKind)}, msg);
        return r;
    }
    void EmitSetWndBtnState(int w, int b, bool on) override { Record("EmitSetWndBtnState", {N(w), N(b), N(on)}); }
    void EmitSetWndMessage(int w, const QString& t) override { Record("EmitSetWndMessage", {N(w), t}); }
    void EmitRefreshWnd(int w) override { Record("EmitRefreshWnd", {N(w)}); }
    void EmitRefreshWndBtnStatus(int w) override { Record("EmitRefreshWndBtnStatus", {N(w)}); }
    void EmitFreshRtMonitor(int w) override { Record("EmitFreshRtMonitor", {N(w)}); }
    void EmitStartReconnectTimer() override { Record("EmitStartReconnectTimer", {}); }
    void EmitShowTipMessage(const QString& t) override { Record("EmitShowTipMessage", {t}); }
    void EmitSetAudioVoice(int v) override { Record("EmitSetAudioVoice", {N(v)}); }
    void EmitSetChannelImage(int32_t d, int c, int s) override { Record("EmitSetChannelImage", {N(d), N(c), N(s)}); }
    void EmitSetDevImage(int32_t d, int s, bool f) override { Record("EmitSetDevImage", {N(d), N(s), N(f)}); }
    void EmitCreateDevChannelItem(int32_t d, int n) override { Record("EmitCreateDevChannelItem", {N(d), N(n)}); }
    void EmitUpdateDevice(int32_t d) override { Record("EmitUpdateDevice", {N(d)}); }
    void EmitInsertDeviceToPlaybackDlg(int32_t d) override { Record("EmitInsertDeviceToPlaybackDlg", {N(d)}); }
    void EmitDelDeviceFromPlaybackDlg(int32_t d) override { Record("EmitDelDeviceFromPlaybackDlg", {N(d)}); }
    void NotifyDeviceLogined(int32_t d) override
    {
        Record("NotifyDeviceLogined", {N(d)});
        if (onDeviceLogined)
            onDeviceLogined(d);
    }
    void InsertAlarmInfo(CMD_MSG m) override
    {
        if (onInsertAlarmInfo)
            onInsertAlarmInfo(m);
        Record("InsertAlarmInfo", {N(m.nPayload[1])}, &m);
    }
    void InsertOperateInfo(CMD_MSG m) override
    {
        Record("InsertOperateInfo", {N(m.nPayload[1]), QString::fromUtf8(m.szText1)}, &m);
    }
    bool RTMonitorOnBusNotify(const CMD_MSG& m) override
    {
        Record("RTMonitorOnBusNotify", {N(m.nCmdCode)}, &m);
        return hasSidePanel;
    }
    bool RTMonitorOnBusReply(const CMD_MSG& req, const CMD_MSG& rep) override
    {
        Record("RTMonitorOnBusReply", {N(rep.nCmdCode), N(req.nSeqNo), N(rep.nResult)}, &rep);
        return hasSidePanel;
    }
    void EmitShowAlarmVideoDlg() override { Record("EmitShowAlarmVideoDlg", {}); }
    void AlarmVideoHandleAlarm(ALARM_LINK_CONTEXT c) override
    {
        Record("AlarmVideoHandleAlarm", {N(c.nId), N(c.lDevId), N(c.nChannel), N(c.nAlarmType)});
        if (onHandleAlarm)
            onHandleAlarm(c);
    }
    void EmitShowEmap() override { Record("EmitShowEmap", {}); }
    void EmapEmitAlarm(int32_t d, int c, int t, int s) override { Record("EmapEmitAlarm", {N(d), N(c), N(t), N(s)}); }
    void EmapEmitDeviceAlarm(int32_t d, int x) override { Record("EmapEmitDeviceAlarm", {N(d), N(x)}); }
    bool RemoteCfgCommandResult(int seq, int result) override
    {
        if (!hasRemoteCfg)
            return false;
        Record("RemoteCfgCommandResult", {N(seq), N(result)});
        return true;
    }
    bool PlaybackBusReply(const CMD_MSG& req, const CMD_MSG& rep) override
    {
        if (!hasPlaybackDlg)
            return false;
        Record("PlaybackBusReply", {N(rep.nCmdCode), N(req.nSeqNo)}, &rep);
        return true;
    }
    bool PlaybackBusNotify(const CMD_MSG& m) override
    {
        if (!hasPlaybackDlg)
            return false;
        Record("PlaybackBusNotify", {N(m.nCmdCode)}, &m);
        return true;
    }
    bool PlaybackSetWndMessage(int w, const QString& t) override
    {
        if (!hasPlaybackDlg)
            return false;
        Record("PlaybackSetWndMessage", {N(w), t});
        return true;
    }
    bool DeviceSearchResult(int r, int key) override
    {
        if (!hasDevicePage)
            return false;
        Record("DeviceSearchResult", {N(r), N(key)});
        return true;
    }

private:
    static QString N(long long v) { return QString::number(v); }
    void Record(const QString& name, QStringList args, const CMD_MSG* msg = nullptr)
    {
        OpsCall c;
        c.name = name;
        c.args = std::move(args);
        c.thread = std::this_thread::get_id();
        if (msg)
            c.msg = *msg;
        {
            std::lock_guard lock(m_lock);
            m_calls.push_back(c);
        }
        // What a queued signal to a GUI-thread receiver does.
        QMetaObject::invokeMethod(&receiver, [r = &receiver] { r->onCall(); }, Qt::AutoConnection);
    }

    mutable std::mutex m_lock;
    std::vector<OpsCall> m_calls;
};

// Gives the registry a router that is stopped and whose queue is full, as
// under a flood: every post from the GUI is refused. The registry owns it.
inline CLogicMdl* InstallFullBus(CRuntimeRegistry* registry)
{
    registry->SetLogicMdl(new CLogicMdl([](int, CLogicMdl*) -> CProcessBase* { return nullptr; }));
    CLogicMdl* logic = registry->GetLogicMdl();
    logic->Stop(1000);
    CMD_MSG filler = MakeCmdMsg(NTF_RP_SOUND_ON, MSG_NOTIFY);
    for (size_t i = 0; i <= CProcessBase::kMaxQueued && logic->PostFromGui(&filler) == 0; ++i) {
    }
    return logic;
}
