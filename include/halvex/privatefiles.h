// Files and folders of one user: what the programs create for the user who
// runs them (settings, databases, recordings, pictures, downloads) is for that
// user alone. Each file is created 0600 and each folder 0700 by the call that
// creates it, so there is never a moment in which another account could open
// it; the umask can only take bits away, never add any.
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

// Creates `path` and its missing parents, each new one 0700. Folders that
// exist keep their mode (they may be the user's own, e.g. the home folder).
// True when `path` is a folder afterwards.
inline bool MakePrivateFolders(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// open(2) whose O_CREAT creates the file 0600. An existing file is opened as
// it is.
inline int OpenPrivateFile(const char* path, int flags)
{
    return ::open(path, flags | O_CLOEXEC, kPrivateFileMode);
}

// fopen(3) for writing ("w", "wb", "a", "ab", with or without "+") whose new
// file is 0600 from the start. Null on failure, errno set.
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

// Creates `path` empty and 0600 when it does not exist, for a writer that
// keeps the mode of the file it finds (SQLite, which also gives its journals
// the mode of the database; Qt's settings files). True when it exists
// afterwards.
inline bool CreatePrivateFile(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

} // namespace halvex
