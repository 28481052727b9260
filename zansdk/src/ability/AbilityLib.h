// The ability library's frame: start-up and release, its lock array and the
// log channel it writes through. The SDK's first initialisation hands it the
// log function and starts it; the last release stops it.
#pragma once

#include <cstdint>

#include "lux.h"

struct ABILITY_DEVICE_INFO;
struct ABILITY_PARAM;

// The log function the ability library writes through: (level, text).
using AbilityLogFunc = void (*)(int level, const char* text);

inline constexpr int kAbilityPathSize = 1024;
inline constexpr int kAbilityLogBufferSize = 1024;
inline constexpr char kAbilityLogPrefix[] = "AbilityAnalyze---";

// A fixed array of runtime mutexes. Usable only when created with a count of
// 1 to 500 and every mutex could be made.
class CLockArray {
public:
    explicit CLockArray(int count);
    ~CLockArray();
    CLockArray(const CLockArray&) = delete;
    CLockArray& operator=(const CLockArray&) = delete;

    bool IsUsable() const { return m_usable; }
    int Count() const { return m_count; }
    // -1 when the array is not usable or the index is outside 0..count-1.
    int Lock(int index);
    int Unlock(int index);

private:
    bool m_usable = false;
    int m_count = 0;
    LUX_MUTEX_T* m_locks = nullptr;
};

// Null gives -1 and keeps the function set before; otherwise stores it under
// lock 0 and gives 0.
int SetAbilityLogFunc(AbilityLogFunc func);
// Finds the library directory and loads the device list of the local
// ability files from it; true when the list was loaded.
bool InitAbilityLib();
// Nothing to release; true.
bool FiniAbilityLib();

// The library's only log channel: "AbilityAnalyze---" and the formatted
// message, cut so that the whole text fits into 1024 bytes with its zero.
void AbilityLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The path InitAbilityLib found (the SDK library's file, or the running
// program's when that cannot be told); empty before.
const char* GetAbilityModulePath();
// The directory of that path, without a trailing '/'.
const char* GetAbilityLibDirectory();

// Sets the library directory (without a trailing '/') in which
// "LocalXml.zip" is looked for; false when it does not fit.
bool SetAbilityLibDirectory(const char* directory);
// (Re)loads the device list from the archive in the library directory.
// Called by InitAbilityLib; never while queries run.
bool LoadAbilityDeviceList();

// Builds the ability section for the request's type into its output buffer.
// 0: the buffer holds the NUL-terminated section (or the device answer left
// in it); otherwise a device status passed on, 17, 23 or 1001-1006.
int GetAbilityXml(const ABILITY_DEVICE_INFO* info, ABILITY_PARAM* param);
