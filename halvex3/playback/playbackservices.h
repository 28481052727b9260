// What the playback pages reach outside themselves, as replaceable calls: the
// playback controller, the bus, the clock, message boxes, the file dialog,
// the desktop's URL handler, the local recording index, the storage folders,
// the decode channels' play position and the two timers' periods. An empty
// member keeps the program's own behaviour (described beside it). Set before
// the pages are built; tests put fakes here.
#pragma once

#include "data/playbackdatamanage.h"
#include "logic/busmsg.h"
#include "base/language.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

class CPlayBackDlg;
class CStoryageInfoDB;
class QUrl;
class QWidget;

// The playback controller as the pages use it. The program's instance
// forwards to the process-wide controller; tests give a recording fake.
class CPlaybackControl {
public:
    virtual ~CPlaybackControl() = default;

    virtual void SetPlayBackDlg(CPlayBackDlg* dlg) = 0;
    virtual bool IsSyncPlay() const = 0;
    // The new play id is written back into the record.
    virtual bool PlayByFile(PLAYBACK_FILE_INFO* info) = 0;
    virtual void PlayByTimeList(std::vector<PLAYBACK_TIME_INFO>& list) = 0;
    virtual bool PlayLocalFile(const PLAYBACK_FILE_INFO& info, bool newPlayId) = 0;
    // The new handle is written back into the record's play id.
    virtual bool DownloadByFile(PLAYBACK_FILE_INFO* info, const QString& localPath) = 0;
    virtual bool DownloadByTime(PLAYBACK_TIME_INFO* info, const QString& localPath) = 0;
    virtual bool StopDownloadByFile(int32_t handle) = 0;
    virtual bool StopDownloadByTime(int32_t handle) = 0;
    // stop set: stops; clear: moves on to item `index` (-1 the next).
    virtual bool StopPlayByFile(int32_t playId, bool stop, int index) = 0;
    virtual bool StopPlayByTime(int32_t playId) = 0;
    virtual void StopWindow(int window) = 0;
    virtual void StopAll() = 0;
    virtual bool Pause(int window) = 0;
    virtual bool Seek(int window, int perMille) = 0;
    virtual bool Fast(int window) = 0;
    virtual bool Slow(int window) = 0;
    virtual bool CapturePicture(int window, const QString& path, int type) = 0;
    virtual bool SetClipRecord(int window, const QString& path, int fileType, bool start) = 0;
    virtual int OnReply(const CMD_MSG& request, const CMD_MSG& reply) = 0;
    virtual int OnNotify(const CMD_MSG& msg) = 0;
};

struct PLAYBACK_SERVICES {
    // Absent: the program's controller.
    CPlaybackControl* control = nullptr;
    // Posts a request; absent: the main window's PostCommand.
    std::function<int(CMD_MSG*)> post;
    // Absent: the current local time.
    std::function<QDateTime()> now;
    // One file to open (parent, caption, folder, filter); empty when
    // cancelled. Absent: QFileDialog::getOpenFileName.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        openFileName;
    // Hands a URL to the desktop; absent: QDesktopServices::openUrl.
    std::function<bool(const QUrl& url)> openUrl;
    // Absent: CStoryageInfoDB::GetInstance().
    CStoryageInfoDB* index = nullptr;
    // Folders 1 pictures, 2 manual recordings, 3 downloads; absent: the
    // data store's storage settings.
    std::function<QString(int kind)> folder;
    // Play position (0.0 to 1.0) of a decode port; absent: the decode
    // channel's own.
    std::function<float(int port)> playPos;
    // The window-display dialog in playback mode; absent: CSVACWndSet.
    std::function<void(QWidget* parent)> openSvacDialog;
    // Periods of the download scheduler and the local position timer; 0
    // starts no timer (the owner calls the tick itself).
    int schedulerMs = 1000;
    int positionMs = 1000;
};

namespace pbsvc {

enum FolderKind { FolderPicture = 1, FolderClip = 2, FolderDownload = 3 };

// Replaces the services of pages built from now on.
void SetServices(PLAYBACK_SERVICES services);
const PLAYBACK_SERVICES& Services();

// Each resolves its member or falls back to the program's behaviour.
CPlaybackControl* Control();
int Post(CMD_MSG* msg);
QDateTime Now();
QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
bool OpenUrl(const QUrl& url);
CStoryageInfoDB* Index();
QString Folder(int kind);
float PlayPos(int port);
void OpenSvacDialog(QWidget* parent);

} // namespace pbsvc
