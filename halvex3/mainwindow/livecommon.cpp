/*
 * Helpers for the live page: they find the main window's operations, post bus commands through
 * them, and check picture paths. PicturePathIn first refuses a name that leads out of the folder,
 * then a path too long for a bus text. Each refusal stores a text key and returns an empty string.
 */
#include "mainwindow/livecommon.h"

#include "logic/mainwindowops.h"
#include "mainwindow/mainwidget.h"
#include "base/language.h"
#include "data/datapaths.h"

#include <QDir>
#include <QFileInfo>

namespace livepage {

CMainWindowOps* Ops()
{
    if (CMainWindowOps* ops = CMainWindowOps::Instance())
        return ops;
    return g_pMainWidget;
}

int Post(CMD_MSG* msg)
{
    CMainWindowOps* ops = Ops();
    return ops ? ops->PostCommand(msg) : -1;
}

bool FitsMsgText(const QString& path)
{
    return path.toUtf8().size() < kMsgTextSize;
}

bool StaysInFolder(const QString& file, const QString& folder)
{
    const QFileInfo f(file);
    // Both sides go through cleanPath, so "pics/./a.jpg" matches "pics". A name such as "../a.jpg"
    // makes absolutePath the folder's parent, so the comparison fails.
    return !f.fileName().isEmpty() && f.fileName() != QLatin1String(".") && f.fileName() != QLatin1String("..") &&
           QDir::cleanPath(f.absolutePath()) == QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool PictureFolderReady(const QString& folder, const char** refusal)
{
    if (folder.isEmpty() || !halvex3::MakePrivateDir(folder)) {
        *refusal = "Tip.The directory is not exist!";
        return false;
    }
    return true;
}

QString PicturePathIn(const QString& folder, const QString& name, const char** refusal)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!StaysInFolder(path, folder)) {
        *refusal = "Tip.The file name is not allowed!";
        return {};
    }
    if (!FitsMsgText(path)) {
        *refusal = "Tip.The file path is too long!";
        return {};
    }
    return path;
}

} // namespace livepage
