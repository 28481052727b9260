// The playback pages offscreen on a real data store, registry and playback
// state store, with a recording stand-in for the playback controller, the
// bus poster, the clock, the message boxes, the file dialog and the desktop
// URL handler. Timers are off: tests run the scheduler and the position
// timer by hand.
#pragma once

#include "base/translatedbox.h"
#include "testsupport.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "logic/runtimeregistry.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Ends the test when a peer program is missing (fails under CI=true).
#define REQUIRE_PROGRAM(name)                                  \
    do {                                                       \
        if (!::halvex::test::HasProgram(name))                 \
            HALVEX_PEER_MISSING(std::string(name) + " missing"); \
    } while (0)

namespace pbt {

using halvex::test::TempDir;

// Records what the pages ask of the controller; answers as configured.
class FakeControl : public CPlaybackControl {
public:
    struct Download {
        int32_t handle = 0;
        bool byFile = true;
        QString path;
        PLAYBACK_FILE_INFO file;
        PLAYBACK_TIME_INFO time{};
    };

    void SetPlayBackDlg(CPlayBackDlg* d) override { dlg = d; }
    bool IsSyncPlay() const override { return sync; }
    // Gives the played file the next id from nextId and writes it back into the caller's struct,
    // so the page sees the id. With nextId at its start value of 1000 the first id is 1001. The
    // call always succeeds.
    bool PlayByFile(PLAYBACK_FILE_INFO* info) override
    {
        info->nPlayId = ++nextId;
        playedFiles.push_back(*info);
        calls.push_back("PlayByFile");
        return true;
    }
    // Numbers each entry in list order, so three entries starting from 1000 get 1001, 1002 and
    // 1003. playedTimes is replaced by the whole list, not appended to.
    void PlayByTimeList(std::vector<PLAYBACK_TIME_INFO>& list) override
    {
        for (PLAYBACK_TIME_INFO& t : list)
            t.nPlayId = ++nextId;
        playedTimes = list;
        calls.push_back("PlayByTimeList");
    }
    // Records the file without assigning an id, whatever newPlayId says.
    bool PlayLocalFile(const PLAYBACK_FILE_INFO& info, bool newPlayId) override
    {
        localFiles.push_back(info);
        calls.push_back("PlayLocalFile");
        return true;
    }
    // An id is assigned and the download is recorded even when downloadResult is false, so a
    // refused download still uses up an id.
    bool DownloadByFile(PLAYBACK_FILE_INFO* info, const QString& path) override
    {
        info->nPlayId = ++nextId;
        downloads.push_back({info->nPlayId, true, path, *info, {}});
        calls.push_back("DownloadByFile");
        return downloadResult;
    }
    // Same as DownloadByFile, with the time part kept and the file part left default.
    bool DownloadByTime(PLAYBACK_TIME_INFO* info, const QString& path) override
    {
        info->nPlayId = ++nextId;
        downloads.push_back({info->nPlayId, false, path, {}, *info});
        calls.push_back("DownloadByTime");
        return downloadResult;
    }
    // Each stop is logged as "name:handle" through Log and always reports success.
    bool StopDownloadByFile(int32_t h) override { return Log("StopDownloadByFile", h); }
    bool StopDownloadByTime(int32_t h) override { return Log("StopDownloadByTime", h); }
    // The stop flag picks the ":stop" or ":next" label; index is not recorded.
    bool StopPlayByFile(int32_t id, bool stop, int index) override
    {
        return Log(stop ? "StopPlayByFile:stop" : "StopPlayByFile:next", id);
    }
    bool StopPlayByTime(int32_t id) override { return Log("StopPlayByTime", id); }
    void StopWindow(int w) override { Log("StopWindow", w); }
    // Stopping everything also clears sync, so IsSyncPlay reports false afterwards.
    void StopAll() override
    {
        Log("StopAll", 0);
        sync = false;
    }
    // Toggles only a window in state 2 or 3: play state 2 becomes 1 and any other value becomes 2,
    // so 1 goes to 2 and back to 1. A partner copies the new value. The call returns true even
    // when no window matched.
    bool Pause(int w) override
    {
        Log("Pause", w);
        // The slot lock is held for the whole scope, so the state and its partner change together.
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        if (CPlayWndInfo* s = r->GetPlaybackWndInfo(w)) {
            if (s->nState == 2 || s->nState == 3) {
                s->nPlayState = s->nPlayState == 2 ? 1 : 2;
                if (s->pPartner)
                    s->pPartner->nPlayState = s->nPlayState;
            }
        }
        return true;
    }
    // The value goes into the label, so seeking window 1 to 500 logs "Seek500:1".
    bool Seek(int w, int v) override { return Log("Seek" + std::to_string(v), w); }
    bool Fast(int w) override { return Step(w, true); }
    bool Slow(int w) override { return Step(w, false); }
    // Records the path, ignores the last argument, and always succeeds.
    bool CapturePicture(int w, const QString& path, int) override
    {
        paths.push_back(path);
        return Log("Capture", w);
    }
    // Records the path on both start and stop; only the result is configurable, through
    // clipResult.
    bool SetClipRecord(int w, const QString& path, int, bool start) override
    {
        paths.push_back(path);
        Log(start ? "ClipStart" : "ClipStop", w);
        return clipResult;
    }
    // Logs "OnReply" with the request's command code, and the request's first payload word as the
    // value; the reply itself is ignored.
    int OnReply(const CMD_MSG& q, const CMD_MSG&) override
    {
        Log("OnReply" + std::to_string(q.nCmdCode), q.nPayload[0]);
        return 0;
    }
    int OnNotify(const CMD_MSG&) override { return 0; }

    // Counts logged calls that begin with prefix; rfind at position 0 is a prefix test. For
    // example, "Stop" matches "StopAll:0", "StopWindow:2" and "StopPlayByTime:5".
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& c : calls)
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    CPlayBackDlg* dlg = nullptr;
    bool sync = false;
    // Configured result of both download calls; tests set it to false to make downloads fail.
    bool downloadResult = true;
    bool clipResult = true;
    // Ids start after this value and are shared by plays and downloads.
    int32_t nextId = 1000;
    // Every call in order, as "label:value" or as a bare name for plays, local plays and
    // downloads.
    std::vector<std::string> calls;
    std::vector<QString> paths;
    std::vector<PLAYBACK_FILE_INFO> playedFiles;
    std::vector<PLAYBACK_TIME_INFO> playedTimes;
    std::vector<PLAYBACK_FILE_INFO> localFiles;
    std::vector<Download> downloads;

private:
    // Returns true so the stop, seek and capture overrides can return its result directly.
    bool Log(const std::string& what, int value)
    {
        calls.push_back(what + ":" + std::to_string(value));
        return true;
    }
    // The controller's speed rule: one step, refused at the limits and
    // while paused; the partner follows.
    bool Step(int w, bool faster)
    {
        // Logged before any check, so refused steps still show in calls.
        Log(faster ? "Fast" : "Slow", w);
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        CPlayWndInfo* s = r->GetPlaybackWndInfo(w);
        // A step is refused for a missing window, a window not in state 2 or 3, or a paused window
        // (play state 2).
        if (!s || (s->nState != 2 && s->nState != 3) || s->nPlayState == 2)
            return false;
        // From the normal speed of 1024, three faster steps reach 8192 and a fourth is refused;
        // three slower steps reach 128.
        if ((faster && s->nSpeed >= 8192) || (!faster && s->nSpeed <= 128))
            return false;
        s->nSpeed = faster ? s->nSpeed * 2 : s->nSpeed / 2;
        if (s->pPartner)
            s->pPartner->nSpeed = s->nSpeed;
        return true;
    }
};

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders = QString::fromStdString(tmp.path());
        PLAYBACK_SERVICES s;
        s.control = &control;
        // Stamps sequence numbers from 1 upward, keeps a copy of each message, and always reports
        // 0.
        s.post = [this](CMD_MSG* m) {
            m->nSeqNo = ++seq;
            posted.push_back(*m);
            return 0;
        };
        // Reads the member at call time, so a test moves the clock by assigning now.
        s.now = [this] { return now; };
        // Message-box warnings are kept as "title|text" strings.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings.push_back((title + "|" + text).toStdString());
        };
        // Records the filter and returns chosenFile, which is empty unless a test sets it.
        s.openFileName = [this](QWidget*, const QString&, const QString&, const QString& filter) {
            fileFilters.push_back(filter);
            return chosenFile;
        };
        s.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        // Any kind other than picture or clip maps to the RemoteRecord folder under the temporary
        // root.
        s.folder = [this](int kind) {
            return folders + (kind == pbsvc::FolderPicture ? "/Picture"
                              : kind == pbsvc::FolderClip  ? "/ManuRecord"
                                                           : "/RemoteRecord");
        };
        // Records which decode port was asked and returns the fixed playPos.
        s.playPos = [this](int port) {
            posPorts.push_back(port);
            return playPos;
        };
        s.openSvacDialog = [this](QWidget*) { ++svacDialogs; };
        s.schedulerMs = 0;
        s.positionMs = 0;
        customise(s);
        pbsvc::SetServices(s);
        ResetWindows();
    }

    // Restores default services and box answers, clears the window slots, and releases the data
    // store singleton.
    void TearDown() override
    {
        pbsvc::SetServices({});
        halvex3::BoxAnswers() = {};
        ResetWindows();
        CDataManage::ReleaseInstance();
    }

    // Hook for subclasses to change services before they are installed.
    virtual void customise(PLAYBACK_SERVICES&) {}

    // Resets all four playback windows under the lock, then sets each field explicitly: idle,
    // normal speed 1024, no partner and no device.
    static void ResetWindows()
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        for (int w = 0; w < 4; ++w) {
            CPlayWndInfo* s = r->GetPlaybackWndInfo(w);
            s->Reset();
            s->nState = 0;
            s->nPlayState = 0;
            s->nSpeed = 1024;
            s->nPlayId = 0;
            s->bRecording = 0;
            s->pPartner = nullptr;
            s->bPrimary = 0;
            s->lDevId = 0;
            s->nChannel = 0;
        }
    }

    // A device in the store; logged in when `handle` is not 0.
    int32_t AddDevice(const char* name, const char* address, int fac = 1, int channels = 4, int32_t handle = 7)
    {
        DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
        std::snprintf(d.Adress, sizeof d.Adress, "%s", address);
        d.Port = 37777;
        d.DevFac = fac;
        d.TotalChannel = channels;
        d.DevType = 1;
        CDataManage* store = CDataManage::GetInstance();
        const int32_t id = store->AddDevice(&d);
        SetLogin(id, handle);
        return id;
    }

    static void SetLogin(int32_t id, int32_t handle)
    {
        CDataManage* store = CDataManage::GetInstance();
        store->UpdateDevice(id, [handle](DEVICE_INFO& d) { d.LoginHandle = handle; });
        // Device state 2 goes with a nonzero handle, and 0 otherwise.
        store->SetDeviceState(id, handle ? 2 : 0);
    }

    // Sets a playback window's slot as a playback of the device channel.
    static void SetWindow(int w, int state, int32_t devId = 0, int channel = 0, int32_t playId = 0)
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        CPlayWndInfo* s = r->GetPlaybackWndInfo(w);
        s->nState = state;
        // Any nonzero window state starts out with play state 1.
        s->nPlayState = state ? 1 : 0;
        s->lDevId = devId;
        s->nChannel = channel;
        s->nPlayId = playId;
    }

    // Links the two slots both ways; the first becomes primary and the second copies its state and
    // play id.
    static void Pair(int first, int second)
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        CPlayWndInfo* a = r->GetPlaybackWndInfo(first);
        CPlayWndInfo* b = r->GetPlaybackWndInfo(second);
        a->pPartner = b;
        b->pPartner = a;
        a->bPrimary = 1;
        b->bPrimary = 0;
        b->nState = a->nState;
        b->nPlayId = a->nPlayId;
    }

    static CPlayWndInfo Window(int w)
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        // Returns a copy taken under the lock; pPartner in the copy still points into the
        // registry.
        return *r->GetPlaybackWndInfo(w);
    }

    // The item's channel field holds the device id, while the channel number goes into
    // deviceChannel truncated to 8 bits. Times are truncated to 32 bits.
    static RECORD_FILE_INFO Item(int32_t devId, int channel, int64_t start, int64_t end, uint32_t size,
                                 bool picture = false, const char* name = "rec")
    {
        RECORD_FILE_INFO i;
        std::memset(&i, 0, sizeof i);
        i.channel = devId;
        i.deviceChannel = static_cast<uint8_t>(channel);
        i.otherKind = picture ? 1 : 0;
        i.startTime = static_cast<int32_t>(start);
        i.endTime = static_cast<int32_t>(end);
        i.size = size;
        std::snprintf(i.fileName, sizeof i.fileName, "%s", name);
        return i;
    }

    static int64_t Local(int y, int mo, int d, int h, int mi, int s)
    {
        // Seconds since the epoch for a local wall-clock time.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
    }

    // Runs queued calls and signals until none is left (bounded).
    static void Drain()
    {
        // Twenty passes at most, so a callback that keeps requeueing cannot hang a test.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // Messages with the code, in posting order.
    std::vector<CMD_MSG> Posted(int code) const
    {
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : posted)
            if (m.nCmdCode == code)
                out.push_back(m);
        return out;
    }

    TempDir tmp;
    QString folders;
    FakeControl control;
    std::vector<CMD_MSG> posted;
    int seq = 0;
    // A fixed instant, so tests do not depend on the wall clock.
    QDateTime now = QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59));
    std::vector<std::string> warnings;
    std::vector<QString> fileFilters;
    QString chosenFile;
    std::vector<QUrl> opened;
    std::vector<int> posPorts;
    // Fraction returned for every position query.
    float playPos = 0.0f;
    int svacDialogs = 0;
};

} // namespace pbt
