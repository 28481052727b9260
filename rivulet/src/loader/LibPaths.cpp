/*
 * Computes and holds the absolute paths of the three outside libraries under one mutex.
 * SetLibraryPaths writes all three and LibraryPath reads one, both under the lock, so a reader
 * never sees a half-written set.
 */
#include "LibPaths.h"

#include <dlfcn.h>

#include <mutex>

#include "lux_init.h"

namespace rivulet {
namespace {

std::mutex g_pathLock;
// Indexed by the value of OutsideLib, in the same order as kFileNames.
std::string g_paths[3];

const char* const kFileNames[3] = {"libGlimmer.so", "libCordline.so", "libMorphex.so"};

std::string Join(const std::string& dir, const char* name)
{
    std::string path = dir + "/" + name;
    // kMaxLibPath counts the terminator, so a path of 259 characters fits and one of 260 becomes
    // empty.
    if (path.size() + 1 > kMaxLibPath)
        return {};
    return path;
}

}  // namespace

const char* LibraryFileName(OutsideLib lib) { return kFileNames[static_cast<int>(lib)]; }

std::string OwnModuleDirectory()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnModuleDirectory), &info) || !info.dli_fname)
        return {};
    std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return {};
    // A module at the root, e.g. "/libRivulet.so", gives slash 0, and "/" is kept.
    return file.substr(0, slash == 0 ? 1 : slash);
}

void SetLibraryPaths(const char* directory)
{
    std::string dir;
    if (directory && *directory) {
        dir = directory;
        // A lone "/" is kept, so the root is not turned into an empty directory.
        if (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
    } else {
        dir = OwnModuleDirectory();
    }
    std::lock_guard<std::mutex> lock(g_pathLock);
    for (int i = 0; i < 3; ++i)
        g_paths[i] = dir.empty() ? std::string() : Join(dir == "/" ? std::string() : dir, kFileNames[i]);
    LUX_OutputDebugString("Weirlink path:%s", g_paths[1].c_str());
}

std::string LibraryPath(OutsideLib lib)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    return g_paths[static_cast<int>(lib)];
}

}  // namespace rivulet
