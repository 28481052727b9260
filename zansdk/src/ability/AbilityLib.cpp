#include "AbilityLib.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "globalctrl/GlobalCtrl.h"

namespace {

constexpr int kMaxLocks = 500;

char g_szAbilityModulePath[kAbilityPathSize];
char g_abilityDirectory[kAbilityPathSize];
std::atomic<AbilityLogFunc> g_AbilityLogFunc{nullptr};

CLockArray& AbilityLocks()
{
    // Never destroyed: the SDK's threads may still log while the process
    // exits.
    static CLockArray* locks = new CLockArray(1);
    return *locks;
}

// The ability library starts and stops with the SDK.
struct AbilityLibRegistration {
    AbilityLibRegistration()
    {
        AbilityLocks();
        SetAbilityLibHooks(&SetAbilityLogFunc, &InitAbilityLib, &FiniAbilityLib);
    }
} g_registration;

// The device list of the local ability files, read from "LocalXml.zip" in
// the library directory. Reading the archive comes with the local ability
// files; until then no list is known and every lookup finds no local file.
bool LoadDeviceList(const char* listPath)
{
    char archive[kAbilityPathSize + 16];
    std::snprintf(archive, sizeof(archive), "%s/LocalXml.zip", g_abilityDirectory);
    struct stat st{};
    if (stat(archive, &st) != 0) {
        AbilityLog(1, "Init-- no local ability archive [%s]", archive);
        return false;
    }
    AbilityLog(3, "Init-- device list [%s] not loaded", listPath);
    return false;
}

} // namespace

CLockArray::CLockArray(int count)
{
    if (count < 1 || count > kMaxLocks)
        return;
    m_locks = new (std::nothrow) LUX_MUTEX_T[count];
    if (m_locks == nullptr)
        return;
    m_count = count;
    for (int i = 0; i < count; ++i)
        LUX_MutexCreate(&m_locks[i]);
    m_usable = true;
}

CLockArray::~CLockArray()
{
    if (m_locks != nullptr) {
        for (int i = 0; i < m_count; ++i)
            LUX_MutexDestroy(&m_locks[i]);
        delete[] m_locks;
    }
    m_usable = false;
}

int CLockArray::Lock(int index)
{
    if (!m_usable || index < 0 || index >= m_count)
        return -1;
    return LUX_MutexLock(&m_locks[index]);
}

int CLockArray::Unlock(int index)
{
    if (!m_usable || index < 0 || index >= m_count)
        return -1;
    return LUX_MutexUnlock(&m_locks[index]);
}

int SetAbilityLogFunc(AbilityLogFunc func)
{
    if (func == nullptr)
        return -1;
    CLockArray& locks = AbilityLocks();
    locks.Lock(0);
    g_AbilityLogFunc.store(func, std::memory_order_release);
    locks.Unlock(0);
    return 0;
}

void AbilityLog(int level, const char* format, ...)
{
    if (format == nullptr)
        return;
    char buffer[kAbilityLogBufferSize] = {};
    const size_t prefix = sizeof(kAbilityLogPrefix) - 1;
    std::memcpy(buffer, kAbilityLogPrefix, prefix);
    va_list args;
    va_start(args, format);
    // At most 1006 characters of message, so the text always ends with a
    // zero inside the buffer.
    char message[kAbilityLogBufferSize - 1 - prefix + 1];
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::memcpy(buffer + prefix, message, std::strlen(message));
    AbilityLogFunc func = g_AbilityLogFunc.load(std::memory_order_acquire);
    if (func != nullptr)
        func(level, buffer);
}

bool InitAbilityLib()
{
    AbilityLog(3, "Init-- start");
    std::memset(g_szAbilityModulePath, 0, sizeof(g_szAbilityModulePath));
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&InitAbilityLib), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/' && realpath(info.dli_fname, resolved) != nullptr &&
        std::strlen(resolved) < sizeof(g_szAbilityModulePath)) {
        std::memcpy(g_szAbilityModulePath, resolved, std::strlen(resolved) + 1);
    } else {
        LUX_GetCurExePath(g_szAbilityModulePath, static_cast<int32_t>(sizeof(g_szAbilityModulePath)));
    }

    char directory[kAbilityPathSize];
    std::memcpy(directory, g_szAbilityModulePath, sizeof(directory));
    for (char* p = directory; *p != '\0'; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    char* lastSlash = std::strrchr(directory, '/');
    if (lastSlash != nullptr)
        *lastSlash = '\0';
    std::memcpy(g_abilityDirectory, directory, sizeof(g_abilityDirectory));

    char listPath[kAbilityPathSize + 32];
    std::snprintf(listPath, sizeof(listPath), "%s/DeviceList.xml", directory);
    return LoadDeviceList(listPath);
}

bool FiniAbilityLib()
{
    return true;
}

const char* GetAbilityModulePath()
{
    return g_szAbilityModulePath;
}

const char* GetAbilityLibDirectory()
{
    return g_abilityDirectory;
}
