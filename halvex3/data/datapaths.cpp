#include "data/datapaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <sys/stat.h>

namespace halvex3 {

namespace {
std::mutex g_dirMutex;
QString g_programDir;
} // namespace

QString ProgramDir()
{
    {
        std::lock_guard lock(g_dirMutex);
        if (!g_programDir.isEmpty())
            return g_programDir;
    }
    return QCoreApplication::applicationDirPath();
}

void SetProgramDir(const QString& dir)
{
    std::lock_guard lock(g_dirMutex);
    g_programDir = dir;
}

QString UserRootDir()
{
    return QDir::cleanPath(QDir(ProgramDir()).absoluteFilePath(QStringLiteral("../User")));
}

QString GlobalConfigPath()
{
    return UserRootDir() + QStringLiteral("/Config.ini");
}

bool MakePrivateDir(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir().absoluteFilePath(dir));
    if (QFileInfo(clean).isDir())
        return true;
    // Create each missing level ourselves so that every new folder gets 0700;
    // QDir::mkpath would leave them to the umask.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isDir())
            continue;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && !QFileInfo(path).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}

bool RestrictToOwner(const QString& file)
{
    const QByteArray native = QFile::encodeName(file);
    return ::chmod(native.constData(), 0600) == 0;
}

} // namespace halvex3
