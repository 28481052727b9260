// Shared by the fuzz targets of the program's file readers: one private
// folder per process, the input written to a file in it, and Qt's messages
// dropped (a refused file is the normal case here, not news).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <QtGlobal>

namespace fuzzsupport {

// A folder of its own, made at the first call and removed at exit.
inline const std::string& Folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/halvex-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        static std::string made = name;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    return folder;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

inline void QuietQt()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// A fixed text field must keep its terminating zero whatever the file held.
template <size_t N>
inline void CheckTerminated(const char (&field)[N])
{
    if (::strnlen(field, N) >= N)
        std::abort();
}

} // namespace fuzzsupport
