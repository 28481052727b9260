#include "monitor/PushSessionStarters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

int DuplicatePushSocket(int socket)
{
    if (socket < 0)
        return -1;
    return fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

void ReleasePushSocketCopy(int original, int copy)
{
    if (copy < 0)
        return;
    // An engine whose link failed may have closed the copy already, and
    // the number may have been handed out again at once. While `original`
    // is open its socket cannot go away, so the copy is still ours exactly
    // when it names the same socket.
    struct stat mine{};
    struct stat theirs{};
    if (fstat(original, &mine) != 0 || fstat(copy, &theirs) != 0)
        return;
    if (mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino)
        close(copy);
}

bool WaitForPushSession(int (*userOf)(int), bool (*occupied)(int), int index)
{
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
        if (userOf(index) != -1)
            return true;
        if (!occupied(index))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
