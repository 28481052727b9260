// Files and folders of one user: what the programs create for the user who
// runs them (settings, databases, recordings, pictures, downloads) is for that
// user alone. Each file is created 0600 and each folder 0700 by the call that
// creates it, so there is never a moment in which another account could open
// it; the umask can only take bits away, never add any. A file or folder that
// already exists (made by an earlier installation, by hand or by another
// program) is limited the same way the moment it is opened for writing or
// written into.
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

// Limits a folder that is written into to its owner (at most 0700). Only a
// folder of the running user, without the sticky bit and not the root
// folder: a shared one such as /tmp stays as it is, whoever runs the program
// (root could change it). A failure leaves the folder as it was.
inline void RestrictFolder(const char* path)
{
    struct stat st {}, top {};
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) ||
        (::stat("/", &top) == 0 && top.st_dev == st.st_dev && top.st_ino == st.st_ino))
        return;
    if ((st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFolderMode))
        ::chmod(path, LimitedMode(st.st_mode, kPrivateFolderMode));
}

// Limits the regular file open as `fd` to its owner (at most 0600). Devices,
// pipes and the like (/dev/null as a sink) keep their mode.
inline void RestrictOpenFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFileMode))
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
// opened for writing is limited to its owner (RestrictOpenFile); one opened
// for reading keeps its mode.
inline int OpenPrivateFile(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY)
        RestrictOpenFile(fd);
    return fd;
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
// empty and 0600 when it does not exist, limits an existing regular file to
// its owner (at most 0600), and limits the folder it lies in, where such
// writers also put their journals, temporaries and lock files
// (RestrictFolder). True when the file exists afterwards.
inline bool CreatePrivateFile(const char* path)
{
    RestrictFolder(FolderOf(path).c_str());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 07777) != LimitedMode(st.st_mode, kPrivateFileMode))
        ::chmod(path, LimitedMode(st.st_mode, kPrivateFileMode));
    return true;
}

} // namespace halvex
