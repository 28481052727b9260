#include "monitor/PushSessionStarters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
