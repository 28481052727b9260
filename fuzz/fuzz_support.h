// Shared by the fuzz targets whose parser reads a file: one private folder
// per process, and the input written to a file in it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace fuzzsupport {

// A folder of its own, made at the first call and removed at exit.
inline const std::string& Folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/halvex-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        static std::string made = name;
        std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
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

// A fixed text field must keep its terminating zero whatever the file held.
template <size_t N>
inline void CheckTerminated(const char (&field)[N])
{
    if (::strnlen(field, N) >= N)
        std::abort();
}

} // namespace fuzzsupport
