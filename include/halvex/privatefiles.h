// Files and folders of one user: what the programs create for the user who
// runs them (settings, databases, recordings, pictures, downloads) is for that
// user alone. Each file is created 0600 and each folder 0700 by the call that
// creates it, so there is never a moment in which another account could open
// it; the umask can only take bits away, never add any. A file or folder that
// already exists (made by an earlier installation, by hand or by another
// program) is limited the same way the moment it is opened for writing or
// written into. Only what is reached without a link is limited: a link in
// the user's folders (to a system file, to a shared folder) is written
// through, and what it points at keeps its mode; the folders above the last
// part of a path are the user's choice (a home reached through a link).
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Limiting takes bits away and never adds one: a folder is left with at most
// 0700 and a file with at most 0600 (a folder its owner made read-only stays
// read-only).
inline mode_t LimitedMode(mode_t mode, mode_t most)
{
    return mode & 07777 & most;
}

// What `path` names itself, never what a link there points at: opened as a
// bare reference (O_PATH) with O_NOFOLLOW, so a link at the end of the path
// yields the link, which no mode change below touches, and a device or pipe
// is not opened at all; a folder only with `folder` (O_DIRECTORY). Owns the
// descriptor.
class UnfollowedEntry {
public:
    UnfollowedEntry(const char* path, bool folder)
        : m_fd(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)))
    {
        if (m_fd < 0 || ::fstat(m_fd, &m_st) != 0)
            m_st = {};
    }
    ~UnfollowedEntry()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UnfollowedEntry(const UnfollowedEntry&) = delete;
    UnfollowedEntry& operator=(const UnfollowedEntry&) = delete;

    // The entry's stat; all zero when it could not be opened.
    const struct stat& Stat() const { return m_st; }

    // Sets the mode of the opened regular file or folder. A bare reference
    // refuses fchmod, so the change goes through the descriptor's entry in
    // /proc, which stands for the opened file itself whatever its path
    // names by now. A link is never changed.
    bool SetMode(mode_t mode) const
    {
        if (m_fd < 0 || !(S_ISREG(m_st.st_mode) || S_ISDIR(m_st.st_mode)))
            return false;
        char name[32] = "/proc/self/fd/";
        char digits[12];
        int n = 0;
        for (unsigned v = unsigned(m_fd); n == 0 || v != 0; v /= 10)
            digits[n++] = char('0' + v % 10);
        char* p = name + 14;
        while (n > 0)
            *p++ = digits[--n];
        *p = '\0';
        return ::chmod(name, mode) == 0;
    }

private:
    int m_fd;
    struct stat m_st {};
};

// Whether the folder `st` may be limited: one of the running user, without
// the sticky bit and not the root folder. A shared one such as /tmp stays as
// it is, whoever runs the program (root could change it).
inline bool IsOwnFolder(const struct stat& st)
{
    struct stat top {};
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & S_ISVTX) &&
           !(::stat("/", &top) == 0 && top.st_dev == st.st_dev && top.st_ino == st.st_ino);
}

// Limits a folder that is written into to its owner (at most 0700), when it
// is an own folder (IsOwnFolder) reached without a link: a link to a folder
// is written through, and the folder it points at keeps its mode. A failure
// leaves the folder as it was.
inline void RestrictFolder(const char* path)
{
    const UnfollowedEntry folder(path, true);
    const struct stat& st = folder.Stat();
    if (IsOwnFolder(st) && (st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFolderMode))
        folder.SetMode(LimitedMode(st.st_mode, kPrivateFolderMode));
}

// Whether the file `st` may be limited: a regular file of the running user.
// Devices, pipes and the like (/dev/null as a sink) keep their mode, and so
// does what belongs to another account.
inline bool IsOwnFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Limits the regular file open as `fd` to its owner (at most 0600), when it
// is an own file (IsOwnFile). Safe in a signal handler.
inline void RestrictOpenFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && IsOwnFile(st) && (st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFileMode))
        ::fchmod(fd, LimitedMode(st.st_mode, kPrivateFileMode));
}

// The folder of `path` ("." for a bare name).
inline std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates `path` and its missing parents, each new one 0700; `path` itself,
// the folder that is about to be written into, is limited to its owner when
// it exists (RestrictFolder). Parents that exist keep their mode (they may
// be the user's own, e.g. the home folder). True when `path` is a folder
// afterwards.
inline bool MakePrivateFolders(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        RestrictFolder(path.c_str());
        return S_ISDIR(st.st_mode);
    }
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// open(2) whose O_CREAT creates the file 0600. An existing regular file
// opened for writing is limited to its owner (RestrictOpenFile) when it was
// reached without a link; a link at the end of the path is written through
// and what it points at keeps its mode (a new file it names is still created
// 0600). One opened for reading keeps its mode. Safe in a signal handler.
inline int OpenPrivateFile(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
        if ((flags & O_ACCMODE) != O_RDONLY)
            RestrictOpenFile(fd);
        return fd;
    }
    if (errno != ELOOP || (flags & O_NOFOLLOW))
        return -1;
    return ::open(path, flags | O_CLOEXEC, kPrivateFileMode);
}

// fopen(3) for writing ("w", "wb", "a", "ab", with or without "+") whose
// file is the owner's alone, new or not (OpenPrivateFile). Null on failure,
// errno set.
inline std::FILE* OpenPrivateStream(const char* path, const char* mode)
{
    if (!path || !mode || (mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = false;
    for (const char* c = mode + 1; *c; ++c)
        plus = plus || *c == '+';
    const int flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    const int fd = OpenPrivateFile(path, flags);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f)
        ::close(fd);
    return f;
}

// Readies `path` for a writer that keeps the mode of the file it finds
// (SQLite, which also gives its journals the mode of the database; Qt's
// settings files; the device libraries that write downloads): creates it
// empty and 0600 when it does not exist, limits an existing regular file
// reached without a link to its owner (at most 0600), and limits the folder
// it lies in, where such writers also put their journals, temporaries and
// lock files (RestrictFolder). A link is left to be written through: what
// it points at keeps its mode, and is created 0600 when it is missing. True
// when the file exists afterwards.
inline bool CreatePrivateFile(const char* path)
{
    RestrictFolder(FolderOf(path).c_str());
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0 && errno != EEXIST)
        return false;
    if (fd < 0) {
        const UnfollowedEntry file(path, false);
        const struct stat& st = file.Stat();
        if (IsOwnFile(st) && (st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFileMode))
            file.SetMode(LimitedMode(st.st_mode, kPrivateFileMode));
        struct stat target {};
        if (!S_ISLNK(st.st_mode) || ::stat(path, &target) == 0 || errno != ENOENT)
            return true;
        // A link to nothing yet: the writer would create its target with
        // the umask's mode.
        fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0)
            return false;
    }
    ::close(fd);
    return true;
}

} // namespace halvex
