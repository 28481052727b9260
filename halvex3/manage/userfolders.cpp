#include "manage/userfolders.h"

#include "data/datapaths.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#include <halvex/privatefiles.h>

namespace halvex3 {

bool IsValidUserName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]+$"));
    return pattern.match(name).hasMatch();
}

QString UserFolderPath(const QString& name)
{
    if (!IsValidUserName(name))
        return {};
    const QString root = UserRootDir();
    const QString typed = root + QLatin1Char('/') + name;
    const QFileInfo info(typed);
    if (info.isDir() && !info.isSymLink())
        return typed;
    return root + QLatin1Char('/') + name.toLower();
}

namespace {

namespace fs = std::filesystem;

// Adds owner rights to the entry itself: a link put in its place keeps its
// mode, and so does what it points at.
void AddOwnerRights(const fs::path& path, mode_t rights, bool folder)
{
    const halvex::UnfollowedEntry entry(path.c_str(), folder);
    const mode_t mode = entry.Stat().st_mode & 07777;
    if ((mode | rights) != mode)
        entry.SetMode(mode | rights);
}

void RemoveTree(const fs::path& dir)
{
    std::error_code ec;
    // Owner rights on the folder itself, so its entries can be removed.
    AddOwnerRights(dir, S_IRWXU, true);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec)
            continue;
        if (fs::is_directory(status)) {
            RemoveTree(entry);
        } else {
            if (!fs::is_symlink(status))
                AddOwnerRights(entry, S_IWUSR, false);
            fs::remove(entry, ec);
        }
    }
    fs::remove(dir, ec);
}

} // namespace

bool RemoveUserFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return false;
    // The folder must sit directly in ../User: its name is a valid account
    // name and its parent, resolved, is the user root.
    if (!IsValidUserName(info.fileName()) || info.isSymLink() || !info.isDir())
        return false;
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(UserRootDir()).canonicalFilePath();
    if (parent.isEmpty() || parent != root)
        return false;
    RemoveTree(fs::path(QFile::encodeName(info.absoluteFilePath()).toStdString()));
    return !QFileInfo::exists(info.absoluteFilePath());
}

} // namespace halvex3
