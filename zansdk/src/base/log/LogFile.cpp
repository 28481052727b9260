/*
 * Writes the SDK log into size-limited files in one folder, default under XDG_STATE_HOME or the
 * home folder. Each CLogFile method takes lock_, so Enable, Disable and Write never interleave.
 * Write opens a working file on demand. When the next write would pass the size limit, it renames
 * the working file to an archive and moves on to the next index. Cyclic mode reuses a fixed set of
 * archive names; timed mode stamps each archive with the wall-clock time.
 */
#include "log/LogFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kFilePrefix = "PrivateSdkLog_";
constexpr uint32_t kCyclicFiles = 10;

// An absolute HOME wins; otherwise the password database entry of the real user is used, and an
// empty result means no home folder is known.
std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

// mkdir -p; existing folders are fine.
void CreateDirectories(const std::string& dir)
{
    // Starts at 1 so a leading '/' never yields an empty prefix; each slash-ended prefix and the
    // full path are created in turn, stopping at the first failure other than EEXIST.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                return;
        }
    }
}

} // namespace

std::string DefaultLogDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const std::string home = HomeDirectory();
        // Without a home folder the log goes below the current folder.
        base = home.empty() ? std::string(".local/state") : home + "/.local/state";
    }
    if (base.back() != '/')
        base += '/';
    return base + "halvex/sdklog/";
}

CLogFile::~CLogFile()
{
    std::lock_guard<std::mutex> guard(lock_);
    CloseLocked();
}

int CLogFile::Enable(const char* directory, uint32_t sizeLimit, int cyclic)
{
    std::string dir = directory ? std::string(directory) : DefaultLogDirectory();
    // The length is checked before backslashes become slashes and a trailing slash is added, so
    // the stored path can be one byte longer than the limit.
    if (dir.size() > kMaxDirectoryLength)
        return -6;
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    if (dir.empty() || dir.back() != '/')
        dir += '/';

    std::lock_guard<std::mutex> guard(lock_);
    // A working file open in another folder would later be renamed under the
    // new one and lost; close it so the next line starts in the new folder.
    if (dir != directory_)
        CloseLocked();
    directory_ = dir;
    // A size limit of 0 selects kDefaultSizeLimit.
    sizeLimit_ = sizeLimit ? sizeLimit : kDefaultSizeLimit;
    CreateDirectories(directory_);
    cyclic_ = cyclic != 0;
    on_ = true;
    return 0;
}

void CLogFile::Disable()
{
    std::lock_guard<std::mutex> guard(lock_);
    CloseLocked();
    directory_.clear();
    sizeLimit_ = 0;
    // Cyclic mode is the state a later Enable starts from only if it passes a non-zero flag;
    // Enable always overwrites it.
    cyclic_ = true;
    on_ = false;
}

bool CLogFile::IsOn() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return on_;
}

std::string CLogFile::Directory() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return directory_;
}

void CLogFile::CloseLocked()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    fileSize_ = 0;
}

std::string CLogFile::WorkingName() const
{
    return directory_ + kFilePrefix + std::to_string(index_ + 1) + "_W.log";
}

std::string CLogFile::CyclicArchiveName() const
{
    return directory_ + kFilePrefix + std::to_string(index_ + 1) + ".log";
}

std::string CLogFile::TimedArchiveName() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%02d%02d_%02d%02d%02d%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000));
    return directory_ + kFilePrefix + std::to_string(index_ + 1) + stamp + ".log";
}

int CLogFile::Write(const char* data, size_t len)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!on_)
        return 0;

    // Rotation needs an open file, so a single line longer than the limit still goes into a fresh
    // file.
    if (fd_ >= 0 && fileSize_ + len > sizeLimit_) {
        const std::string working = WorkingName();
        CloseLocked();
        const std::string archive = cyclic_ ? CyclicArchiveName() : TimedArchiveName();
        std::rename(working.c_str(), archive.c_str());
        if (cyclic_) {
            // After index 9 the next is 1, not 0: with ten files the wrap reuses names 2 to 10,
            // and name 1 serves only before the first wrap.
            index_ = (index_ + 1) % kCyclicFiles;
            if (index_ == 0)
                index_ = 1;
        } else {
            ++index_;
        }
    }

    if (fd_ < 0) {
        // Removes the archive that bears the current number, so a cyclic run replaces its oldest
        // file rather than keeping two of them.
        unlink(CyclicArchiveName().c_str());
        fd_ = open(WorkingName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return -8;
        fileSize_ = 0;
    }

    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd_, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Only the bytes actually written count, and a failed or short write still returns 0.
    fileSize_ += done;
    return 0;
}
