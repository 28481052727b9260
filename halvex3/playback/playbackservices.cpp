/*
 * Holds one process-wide PLAYBACK_SERVICES record and resolves each of its members for the
 * playback pages. A member that is set is called; an empty one falls back to the program's own
 * singleton or to a Qt call. SetServices replaces the whole record by move, and each resolver
 * reads the record at call time, so a replacement affects every call made after it. Folder reads
 * the storage settings and swaps an empty path, or one written by another system, for a subfolder
 * of the user's folder.
 */
#include "playback/playbackservices.h"

#include "playback/playbackhandlecontrol.h"

#include "data/datamanage.h"
#include "data/storyageinfodb.h"
#include "logic/mainwindowops.h"
#include "playback/svacwndset.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"
#include "base/language.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>


namespace {

PLAYBACK_SERVICES& Store()
{
    // A function-local static is built on first use, so a resolver called while other statics are
    // still being set up finds a default record with every member empty.
    static PLAYBACK_SERVICES services;
    return services;
}

// A folder written by another system ("D:\Record") or left empty means
// nothing here: the default under the user's folder is taken instead.
bool UsableFolder(const QString& folder)
{
    // Built once and reused; it matches a drive letter and colon at the start, so both "D:\Record"
    // and "C:" are rejected.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return !folder.isEmpty() && !drive.match(folder).hasMatch() && !folder.contains(QLatin1Char('\\'));
}

} // namespace

namespace pbsvc {

void SetServices(PLAYBACK_SERVICES services)
{
    Store() = std::move(services);
}

const PLAYBACK_SERVICES& Services()
{
    return Store();
}

CPlaybackControl* Control()
{
    return Store().control ? Store().control : ProgramControl();
}

int Post(CMD_MSG* msg)
{
    if (Store().post)
        return Store().post(msg);
    if (CMainWindowOps* ops = CMainWindowOps::Instance())
        return ops->PostCommand(msg);
    // -1 when no poster is set and the main window does not exist.
    return -1;
}

QDateTime Now()
{
    return Store().now ? Store().now() : QDateTime::currentDateTime();
}

QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    if (Store().openFileName)
        return Store().openFileName(parent, caption, folder, filter);
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

bool OpenUrl(const QUrl& url)
{
    if (Store().openUrl)
        return Store().openUrl(url);
    if (QDesktopServices::openUrl(url))
        return true;
    // A platform without desktop services (offscreen, minimal) hands the URL
    // to the desktop's own opener, as the desktop platforms do.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

CStoryageInfoDB* Index()
{
    return Store().index ? Store().index : CStoryageInfoDB::GetInstance();
}

QString Folder(int kind)
{
    if (Store().folder)
        return Store().folder(kind);
    CDataManage* store = CDataManage::GetInstance();
    STORAGE_CONFIG storage;
    store->GetStorageConfig(&storage);
    QString folder;
    QString fallback;
    switch (kind) {
    case FolderPicture:
        folder = storage.PicturePath;
        fallback = QStringLiteral("/Picture");
        break;
    case FolderClip:
        folder = storage.HandleRecordPath;
        fallback = QStringLiteral("/ManuRecord");
        break;
    case FolderDownload:
        folder = storage.RemoteRecordPath;
        fallback = QStringLiteral("/RemoteRecord");
        break;
    // An unknown kind returns an empty string, after the storage settings have already been read.
    default: return QString();
    }
    // Example: kind 2 with a stored "D:\Clips" fails UsableFolder and gives the user folder plus
    // "/ManuRecord"; a stored "/data/clips" is kept as it is.
    return UsableFolder(folder) ? folder : store->GetUserFolder() + fallback;
}

float PlayPos(int port)
{
    if (Store().playPos)
        return Store().playPos(port);
    CDecodeChannel* channel = CDecodeChannelManager::GetInstance()->GetChannel(port);
    // A port with no channel reads as position 0.
    return channel ? channel->GetPlayPos() : 0.0f;
}

void OpenSvacDialog(QWidget* parent)
{
    if (Store().openSvacDialog) {
        Store().openSvacDialog(parent);
        return;
    }
    // Made in playback mode and run modally, so the call returns only when the dialog closes.
    CSVACWndSet dialog(true, parent);
    dialog.exec();
}

} // namespace pbsvc
