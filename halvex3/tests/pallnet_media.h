// The Pallnet-family simulated device serves recordings made by ffmpeg. They
// are made once per build folder, under a file lock, in the folder every
// suite that plays them shares.
#pragma once

#include "testsupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace halvex3test {

inline bool PreparePallnetMedia(std::string* dir, std::string* error)
{
    using halvex::test::RunCommand;
    const std::string script = halvex::test::SourceDir() + "/tools/devsim/src/pallnet/make_pallnet_media.sh";
    *dir = halvex::test::RuntimeDir() + "/../tests/pallnet_media";
    const int lock = ::open((*dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the media folder";
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    struct stat made {}, source {};
    const bool fresh = ::stat((*dir + "/index.txt").c_str(), &made) == 0 && ::stat(script.c_str(), &source) == 0 &&
                       made.st_mtime >= source.st_mtime;
    bool ok = true;
    if (!fresh) {
        RunCommand({"rm", "-rf", *dir});
        const auto r = RunCommand({"sh", script, *dir, "4", "4"}, {}, std::chrono::seconds(120));
        ok = r.exitCode == 0;
        if (!ok) {
            *error = r.output;
            RunCommand({"rm", "-rf", *dir});
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

} // namespace halvex3test
