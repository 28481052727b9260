/*
 * Resolves the program folder, the User folder beside it and the global config path, with a
 * mutex-guarded override for the program folder, and wraps the halvex private-file helpers for
 * owner-only folders and files. The copy opens its target exclusively through those helpers,
 * streams the source in 64 KiB chunks and removes the target when any step fails.
 */
#include "data/datapaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <halvex/privatefiles.h>

#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex3 {

namespace {
std::mutex g_dirMutex;
QString g_programDir;
} // namespace

QString ProgramDir()
{
    {
        std::lock_guard lock(g_dirMutex);
        // An empty override counts as unset; the lock is dropped before asking Qt.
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
    // For a program folder /opt/app/bin this gives /opt/app/User.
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
    return halvex::MakePrivateFolders(QFile::encodeName(QDir::cleanPath(QDir().absoluteFilePath(dir))).toStdString());
}

bool CreatePrivateFile(const QString& file)
{
    return !file.isEmpty() && halvex::CreatePrivateFile(QFile::encodeName(file).constData());
}

bool CopyToPrivateFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray native = QFile::encodeName(target);
    // O_EXCL fails on an existing target, so the file unlinked below is one this call created.
    const int fd = halvex::OpenPrivateFile(native.constData(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return false;
    QFile out;
    bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    constexpr qint64 kChunk = 64 * 1024;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
    if (out.isOpen())
        out.close();
    else
        ::close(fd);
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

} // namespace halvex3
