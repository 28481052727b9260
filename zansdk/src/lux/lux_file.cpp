/*
 * Implements the portable file, copy, move and directory-listing calls over POSIX descriptors and
 * statx, with LUX_FILE_T being the raw descriptor. Delete-on-close is kept in a process-wide map
 * from descriptor to path, filled by LUX_OpenFile and consumed by LUX_CloseFile under one mutex.
 * End of file is a per-thread flag set by LUX_ReadFile and read by LUX_FileIsEOF. Directory
 * handles prefetch their first matching entry at open, and LUX_FindFile hands that one out before
 * reading further.
 */
#include "lux_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr int64_t kUsPerSec = 1000000;

int64_t ToLuxTime(const struct statx_timestamp& ts)
{
    // Converts to microseconds; for example 2 s and 500000000 ns give 2500000.
    return ts.tv_sec * kUsPerSec + ts.tv_nsec / 1000;
}

// Shared by every descriptor on the thread, so LUX_FileIsEOF reports this thread's most recent
// LUX_ReadFile, whichever file it read.
thread_local bool t_lastReadHitEof = false;

// Files opened with delete-on-close, by descriptor.
std::mutex& DeleteLock()
{
    static std::mutex m;
    return m;
}

std::map<int, std::string>& DeleteOnClose()
{
    // Allocated once and never destroyed, so closes that run during program exit still find the
    // map.
    static std::map<int, std::string>& m = *new std::map<int, std::string>();
    return m;
}

bool IsHiddenName(const char* base)
{
    return base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
}

uint32_t ModeWord(mode_t mode, bool hidden)
{
    // Only the owner write bit decides between read-write and read-only.
    uint32_t m = (mode & S_IWUSR) ? LUX_FMODE_READWRITE : LUX_FMODE_READONLY;
    if (hidden)
        m |= LUX_FMODE_HIDDEN;
    return m;
}

} // namespace

LUX_FILE_T LUX_OpenFile(const char* name, uint32_t openFlags, uint32_t attributes)
{
    if (!name || !*name)
        return LUX_INVALID_FILE;
    const bool rd = openFlags & LUX_FOPEN_READ;
    const bool wr = openFlags & LUX_FOPEN_WRITE;
    const bool create = openFlags & LUX_FOPEN_CREATE;
    const bool trunc = openFlags & LUX_FOPEN_TRUNCATE;
    const bool excl = openFlags & LUX_FOPEN_EXCL;
    if (excl && !create)
        return LUX_INVALID_FILE; // refused before touching the file system

    int flags = O_CLOEXEC;
    // Without the write flag the file opens read-only even if the read flag is also missing.
    flags |= (rd && wr) ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
    if (create) {
        flags |= O_CREAT;
        // With exclusive creation the truncate flag is dropped.
        if (excl)
            flags |= O_EXCL;
        else if (trunc)
            flags |= O_TRUNC;
    } else if (trunc) {
        if (!wr)
            return LUX_INVALID_FILE; // emptying a file needs write access
        flags |= O_TRUNC;
    }
    // Applies only when the file is created, further reduced by the process umask.
    const mode_t mode = (attributes & LUX_FATTR_READONLY) ? 0444 : 0666;

    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return LUX_INVALID_FILE;

    // Append seeks to the end once at open; it is not O_APPEND, so a later seek moves where writes
    // land.
    if ((openFlags & LUX_FOPEN_APPEND) && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return LUX_INVALID_FILE;
    }
    if (attributes & LUX_FATTR_DELETE_ON_CLOSE) {
        std::lock_guard<std::mutex> g(DeleteLock());
        // The name is stored as given, so a relative path is resolved against the current
        // directory at close time.
        DeleteOnClose()[fd] = name;
    }
    return fd;
}

int LUX_CloseFile(LUX_FILE_T file)
{
    if (file < 0)
        return LUX_ERROR;
    std::string toDelete;
    {
        std::lock_guard<std::mutex> g(DeleteLock());
        auto it = DeleteOnClose().find(file);
        if (it != DeleteOnClose().end()) {
            toDelete = it->second;
            DeleteOnClose().erase(it);
        }
        // Closing under the lock means a concurrent open that gets the same descriptor number
        // registers it only after this entry is gone; EINTR from close counts as closed.
        if (::close(file) != 0 && errno != EINTR)
            return LUX_ERROR;
    }
    if (!toDelete.empty())
        ::unlink(toDelete.c_str());
    return LUX_OK;
}

int LUX_ReadFile(LUX_FILE_T file, void* buffer, uint32_t count, uint32_t* done)
{
    if (done)
        *done = 0;
    if (file < 0 || (!buffer && count > 0))
        return LUX_ERROR;
    ssize_t n;
    do {
        n = ::read(file, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return LUX_ERROR;
    // Only a zero-byte result for a non-empty request sets the mark; any successful read, even of
    // zero bytes, clears it, and a failed read leaves it as it was.
    t_lastReadHitEof = (n == 0 && count > 0);
    if (done)
        *done = static_cast<uint32_t>(n);
    return LUX_OK;
}

int LUX_WriteFile(LUX_FILE_T file, const void* data, uint32_t count, uint32_t* done)
{
    if (done)
        *done = 0;
    if (file < 0 || (!data && count > 0))
        return LUX_ERROR;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t total = 0;
    // write may take part of the buffer, so this loops; a result of 0 counts as failure so the
    // loop cannot spin.
    while (total < count) {
        ssize_t n = ::write(file, p + total, count - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (done)
                *done = total;
            return LUX_ERROR; // e.g. disk full: the caller sees the short count
        }
        total += static_cast<uint32_t>(n);
    }
    if (done)
        *done = total;
    return LUX_OK;
}

int LUX_SeekFile(LUX_FILE_T file, int64_t offset, int32_t origin, int64_t* newPosition)
{
    if (file < 0)
        return LUX_ERROR;
    int whence;
    // Origin 0, 1 and 2 mean from the start, from the current position and from the end.
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return LUX_ERROR;
    }
    const off_t pos = ::lseek(file, static_cast<off_t>(offset), whence);
    if (pos < 0)
        return LUX_ERROR;
    if (newPosition)
        *newPosition = pos;
    return LUX_OK;
}

int LUX_FlushFile(LUX_FILE_T file)
{
    if (file < 0)
        return LUX_ERROR;
    return ::fsync(file) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_FileIsEOF(LUX_FILE_T file)
{
    return (file >= 0 && t_lastReadHitEof) ? 1 : 0;
}

int LUX_GetFileInfo(LUX_FILE_T file, LUX_FILE_INFO* info)
{
    if (!info)
        return LUX_ERROR;
    // Zeroed before the descriptor check, so the caller sees zeros on every failure.
    std::memset(info, 0, sizeof *info);
    if (file < 0)
        return LUX_ERROR;
    struct statx sx {};
    if (::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return LUX_ERROR;

    const mode_t m = sx.stx_mode;
    if (S_ISREG(m))
        info->type = LUX_FTYPE_DISK;
    else if (S_ISCHR(m))
        info->type = LUX_FTYPE_CHAR;
    else if (S_ISFIFO(m) || S_ISSOCK(m))
        info->type = LUX_FTYPE_PIPE;
    else
        info->type = LUX_FTYPE_OTHER;

    // Hidden means a dot name; the descriptor's name comes from /proc.
    bool hidden = false;
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    // readlink adds no terminator, so one byte is kept for it; a target without a slash is checked
    // whole.
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    if (len > 0) {
        target[len] = '\0';
        const char* slash = std::strrchr(target, '/');
        hidden = IsHiddenName(slash ? slash + 1 : target);
    }

    info->owner = sx.stx_uid;
    info->group = sx.stx_gid;
    info->mode = ModeWord(m, hidden);
    // Shifts the major number up by 20 and ORs in the minor, then keeps 32 bits; for example major
    // 8, minor 1 gives 8388609.
    info->volumeSerial = static_cast<uint32_t>((static_cast<uint64_t>(sx.stx_dev_major) << 20) | sx.stx_dev_minor);
    info->links = sx.stx_nlink;
    info->index = sx.stx_ino;
    info->size = sx.stx_size;
    info->lastAccess = ToLuxTime(sx.stx_atime);
    // Falls back to the status-change time when the file system reports no birth time.
    info->creation = (sx.stx_mask & STATX_BTIME) ? ToLuxTime(sx.stx_btime) : ToLuxTime(sx.stx_ctime);
    info->lastWrite = ToLuxTime(sx.stx_mtime);
    return LUX_OK;
}

int LUX_DeleteFile(const char* name)
{
    if (!name)
        return LUX_ERROR;
    return ::unlink(name) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_CopyFile(const char* source, const char* destination, int32_t failIfExists)
{
    if (!source || !destination)
        return LUX_ERROR;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return LUX_ERROR;
    struct stat st {};
    // Only regular files are copied; a directory or device source is refused.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return LUX_ERROR;
    }
    // Copying a file onto itself would truncate it first.
    struct stat dst {};
    // Same device and inode means both names reach one file, also through hard or symbolic links.
    if (::stat(destination, &dst) == 0 && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
        ::close(in);
        return LUX_ERROR;
    }
    // Without failIfExists an existing destination is emptied and keeps its own permissions, since
    // the mode applies only on creation.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int out = ::open(destination, flags, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return LUX_ERROR;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        uint32_t written = 0;
        if (LUX_WriteFile(out, buf, static_cast<uint32_t>(n), &written) != LUX_OK) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // The copy keeps the source's last-write time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(destination); // no half copy left behind
    return ok ? LUX_OK : LUX_ERROR;
}

int LUX_MoveFile(const char* source, const char* destination)
{
    if (!source || !destination)
        return LUX_ERROR;
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting.
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return LUX_OK;
    if (errno != EINVAL && errno != ENOSYS)
        return LUX_ERROR;
    // File systems without the no-replace rename.
    struct stat st {};
    // lstat makes even a dangling symbolic link count as existing; this check and the rename are
    // two separate steps.
    if (::lstat(destination, &st) == 0)
        return LUX_ERROR;
    return ::rename(source, destination) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_AccessFile(const char* name, int32_t mode)
{
    // Only existence (0), write (2), read (4) and read-write (6) pass; mode 3, with the execute
    // bit, or 8 is refused.
    if (!name || (mode & 1) || (mode & ~7))
        return LUX_ERROR;
    return ::access(name, mode) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_MakeDir(const char* path)
{
    if (!path)
        return LUX_ERROR;
    return ::mkdir(path, 0777) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_RemoveDir(const char* path)
{
    if (!path)
        return LUX_ERROR;
    return ::rmdir(path) == 0 ? LUX_OK : LUX_ERROR;
}

// ---------------------------------------------------------------------------

struct LuxDir {
    DIR* dir = nullptr;
    std::string pattern;     // empty: every entry
    struct dirent* pending = nullptr; // first match, not handed out yet
};

namespace {

struct dirent* NextMatch(LuxDir* d)
{
    for (;;) {
        // Cleared so a caller can tell the end of the stream, errno still 0, from a read error.
        errno = 0;
        struct dirent* e = ::readdir(d->dir);
        if (!e)
            return nullptr;
        // Flags 0 let * and ? match a leading dot, so "*" also lists hidden entries and . and ..
        if (d->pattern.empty() || ::fnmatch(d->pattern.c_str(), e->d_name, 0) == 0)
            return e;
    }
}

} // namespace

LUX_DIR_T LUX_OpenDir(const char* path)
{
    if (!path || !*path)
        return nullptr;
    std::string dirPath = path;
    std::string pattern;
    const size_t slash = dirPath.find_last_of('/');
    const std::string last = slash == std::string::npos ? dirPath : dirPath.substr(slash + 1);
    if (last.find_first_of("*?[") != std::string::npos) {
        pattern = last;
        dirPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : dirPath.substr(0, slash));
    }
    auto* d = new (std::nothrow) LuxDir;
    if (!d)
        return nullptr;
    d->dir = ::opendir(dirPath.c_str());
    if (!d->dir) {
        delete d;
        return nullptr;
    }
    d->pattern = pattern;
    // Prefetching makes a listing with no match fail at open with null instead of on the first
    // find.
    d->pending = NextMatch(d);
    if (!d->pending) {
        ::closedir(d->dir);
        delete d;
        return nullptr;
    }
    return d;
}

int LUX_FindFile(LUX_DIR_T dir, LUX_DIR_ENTRY* entry)
{
    if (!dir || !entry)
        return LUX_ERROR;
    struct dirent* e = dir->pending ? dir->pending : NextMatch(dir);
    dir->pending = nullptr;
    if (!e)
        return LUX_ERROR;

    std::memset(entry, 0, sizeof *entry);
    std::snprintf(entry->name, sizeof entry->name, "%s", e->d_name);
    struct statx sx {};
    // Relative to the open directory and without following links, so a symbolic link is reported
    // as a link; regular files fall into LUX_DTYPE_OTHER.
    if (::statx(::dirfd(dir->dir), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        const mode_t m = sx.stx_mode;
        if (S_ISLNK(m))
            entry->type = LUX_DTYPE_LINK;
        else if (S_ISDIR(m))
            entry->type = LUX_DTYPE_DIR;
        else if (S_ISCHR(m) || S_ISBLK(m))
            entry->type = LUX_DTYPE_DEVICE;
        else
            entry->type = LUX_DTYPE_OTHER;
        entry->mode = ModeWord(m, IsHiddenName(e->d_name));
        entry->size = sx.stx_size;
        entry->lastAccess = ToLuxTime(sx.stx_atime);
        entry->creation = (sx.stx_mask & STATX_BTIME) ? ToLuxTime(sx.stx_btime) : ToLuxTime(sx.stx_ctime);
        entry->lastWrite = ToLuxTime(sx.stx_mtime);
    } else {
        // Gone between listing and stat: the name and the listed type remain.
        entry->type = e->d_type == DT_DIR ? LUX_DTYPE_DIR : (e->d_type == DT_LNK ? LUX_DTYPE_LINK : LUX_DTYPE_OTHER);
    }
    return LUX_OK;
}

int LUX_CloseDir(LUX_DIR_T dir)
{
    if (!dir)
        return LUX_ERROR;
    ::closedir(dir->dir);
    delete dir;
    return LUX_OK;
}
