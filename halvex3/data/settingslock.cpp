#include "data/settingslock.h"

#include "data/datapaths.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace halvex3 {

namespace {

using Clock = std::chrono::steady_clock;

// Younger than this, an empty lock may belong to a live writer that has
// created it but not yet locked it (one system call apart).
constexpr auto kCreatorGrace = std::chrono::milliseconds(500);
constexpr auto kLookFor = std::chrono::seconds(2);
constexpr auto kPause = std::chrono::milliseconds(50);

enum class Verdict { Leave, Removed, LookAgain };

// Whether the lock's first line is a process number, as its writer puts it.
bool NamesAProcess(int fd)
{
    char head[32] = {};
    const ssize_t n = ::pread(fd, head, sizeof head - 1, 0);
    if (n <= 0)
        return false;
    char* end = nullptr;
    const long pid = std::strtol(head, &end, 10);
    return pid > 0 && end != head && (*end == '\n' || *end == '\0');
}

std::chrono::nanoseconds AgeOf(const struct stat& st)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
    // A time ahead of the clock counts by its distance, as Qt counts it.
    return age < age.zero() ? -age : age;
}

Verdict Look(const QByteArray& lockPath)
{
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return Verdict::Leave;  // no lock, or one that is not ours to judge
    Verdict verdict = Verdict::Leave;
    struct stat held {}, named {};
    // Its writer holds the flock for as long as it holds the lock; while this
    // process holds it instead, no Qt writer removes or replaces the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(lockPath.constData(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev && !NamesAProcess(fd)) {
        if (AgeOf(held) < kCreatorGrace)
            verdict = Verdict::LookAgain;
        else if (::unlink(lockPath.constData()) == 0)
            verdict = Verdict::Removed;
    }
    ::close(fd);  // also drops the flock
    return verdict;
}

} // namespace

void ClearAbandonedSettingsLock(const QString& settingsFile)
{
    if (settingsFile.isEmpty())
        return;
    const QByteArray lockPath = QFile::encodeName(settingsFile + QStringLiteral(".lock"));
    const auto end = Clock::now() + kLookFor;
    while (Look(lockPath) == Verdict::LookAgain && Clock::now() < end)
        std::this_thread::sleep_for(kPause);
}

void PrepareSettingsSave(const QString& settingsFile)
{
    if (settingsFile.isEmpty())
        return;
    CreatePrivateFile(settingsFile);  // also limits one written before files were made private
    ClearAbandonedSettingsLock(settingsFile);
}

} // namespace halvex3
