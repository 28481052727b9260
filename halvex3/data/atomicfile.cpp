#include "data/atomicfile.h"

#include <halvex/privatefiles.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex3 {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kTemporaryRandom = 6;
constexpr time_t kAbandonedSeconds = 60;

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.XXXXXX.tmp": the temporary of a save of <name>.
bool IsTemporaryOf(const std::string& entry, const std::string& name)
{
    constexpr size_t kSuffix = sizeof kTemporarySuffix - 1;
    if (entry.size() != name.size() + 1 + kTemporaryRandom + kSuffix || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - kSuffix, kSuffix, kTemporarySuffix) != 0)
        return false;
    for (size_t i = name.size() + 1; i < name.size() + 1 + kTemporaryRandom; ++i)
        if (!std::isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

// Removes the temporaries of `path` that saves killed in the middle left
// behind. A writer holds a lock on its temporary until it has renamed it,
// so a temporary whose lock can be taken has no writer any more; the age
// keeps clear of one created a moment ago and not yet locked.
void RemoveAbandonedTemporaries(const std::string& path)
{
    DIR* dir = ::opendir(halvex::FolderOf(path).c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const std::string name = NameOf(path);
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTemporaryOf(e->d_name, name))
            continue;
        struct stat seen {};
        if (::fstatat(dirFd, e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != ::geteuid() || now - seen.st_mtime < kAbandonedSeconds)
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {}, current {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_ino == seen.st_ino &&
            held.st_dev == seen.st_dev && ::fstatat(dirFd, e->d_name, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            current.st_ino == held.st_ino && current.st_dev == held.st_dev)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

void SyncFolderOf(const std::string& path)
{
    const std::string dir = halvex::FolderOf(path);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode)
{
    if (path.empty())
        return false;
    // The temporary and the renamed file enter the folder: it is the owner's
    // alone from now on, whoever made it.
    halvex::RestrictFolder(halvex::FolderOf(path).c_str());
    std::string tmpl = path + "." + std::string(kTemporaryRandom, 'X') + kTemporarySuffix;
    const int fd = ::mkostemps(tmpl.data(), sizeof kTemporarySuffix - 1, O_CLOEXEC);
    if (fd < 0)
        return false;
    // Locked until the rename: another save tells a live writer's temporary
    // from one whose writer was killed.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
              WriteAll(fd, data) && ::fsync(fd) == 0 && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        ::close(fd);
        return false;
    }
    ::close(fd);  // the data is on disk and in place: fsync reported any write error
    SyncFolderOf(path);
    RemoveAbandonedTemporaries(path);
    return true;
}

} // namespace halvex3
