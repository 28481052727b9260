/*
 * Starts the ability library and answers ability queries. A static registration object hands the
 * SDK the log-setting, start and stop hooks when the library is loaded. InitAbilityLib then fixes
 * the module path and its directory and loads the device list. GetAbilityXml sends each request,
 * by its ability type, to a family parser. The log function is stored atomically under lock 0 of a
 * one-lock array and read without the lock. The path buffers and the device list are plain globals
 * with no lock; they are written by InitAbilityLib, SetAbilityLibDirectory and
 * LoadAbilityDeviceList.
 */
#include "AbilityLib.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <string>

#include "AbilityInternal.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_text.h"

namespace {

// Upper bound on the mutex count CLockArray accepts; a larger count leaves the array unusable.
constexpr int kMaxLocks = 500;

// Zero-initialised as a global, so GetAbilityModulePath gives an empty string before
// InitAbilityLib runs.
char g_szAbilityModulePath[kAbilityPathSize];
// The directory searched for the device list; InitAbilityLib derives it from the module path and
// SetAbilityLibDirectory replaces it.
char g_abilityDirectory[kAbilityPathSize];
// Atomic so AbilityLog can read it without taking lock 0; while it is null, AbilityLog drops every
// message.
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
        // Creates the lock array during static initialisation, so it exists before the hooks can
        // reach SetAbilityLogFunc.
        AbilityLocks();
        SetAbilityLibHooks(&SetAbilityLogFunc, &InitAbilityLib, &FiniAbilityLib);
    }
} g_registration;

// The device list of the local ability files, "DeviceList.xml" of
// "LocalXml.zip" in the library directory. Written only while the library
// starts; every query works on a copy.
CXmlDoc& DeviceListDoc()
{
    // Never destroyed: queries may still run while the process exits.
    static CXmlDoc* list = new CXmlDoc();
    return *list;
}

} // namespace

CLockArray::CLockArray(int count)
{
    // An out-of-range count and a failed allocation both return with m_usable false and m_count 0,
    // so Lock and Unlock then give -1 for every index.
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
    // The lock orders concurrent setters only; AbilityLog relies on the acquire load alone.
    locks.Lock(0);
    g_AbilityLogFunc.store(func, std::memory_order_release);
    locks.Unlock(0);
    return 0;
}

void AbilityLog(int level, const char* format, ...)
{
    if (format == nullptr)
        return;
    // Zero-filled because the message is copied in without its own terminator, so the text must
    // already end in a zero.
    char buffer[kAbilityLogBufferSize] = {};
    // 17 characters: sizeof counts the array's terminating zero, which is dropped.
    const size_t prefix = sizeof(kAbilityLogPrefix) - 1;
    std::memcpy(buffer, kAbilityLogPrefix, prefix);
    va_list args;
    va_start(args, format);
    // At most 1006 characters of message, so the text always ends with a
    // zero inside the buffer.
    char message[kAbilityLogBufferSize - 1 - prefix + 1];
    // A longer message is truncated here, so strlen(message) is at most 1006, and 17 + 1006 leaves
    // byte 1023 as the terminator.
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
    // dladdr names the file that holds this function, i.e. the loaded library. Only an absolute
    // name that realpath resolves and that fits with its zero is taken; otherwise the running
    // program's path is used.
    if (dladdr(reinterpret_cast<void*>(&InitAbilityLib), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/' && realpath(info.dli_fname, resolved) != nullptr &&
        std::strlen(resolved) < sizeof(g_szAbilityModulePath)) {
        std::memcpy(g_szAbilityModulePath, resolved, std::strlen(resolved) + 1);
    } else {
        LUX_GetCurExePath(g_szAbilityModulePath, static_cast<int32_t>(sizeof(g_szAbilityModulePath)));
    }

    char directory[kAbilityPathSize];
    // Copies the whole buffer, zero tail included; the module path was zeroed before being
    // written, so the copy is terminated.
    std::memcpy(directory, g_szAbilityModulePath, sizeof(directory));
    // Backslashes become '/' so the last separator is found either way. Cutting there drops the
    // file name and leaves no trailing '/', e.g. /opt/sdk/lib/libx.so becomes /opt/sdk/lib.
    for (char* p = directory; *p != '\0'; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    char* lastSlash = std::strrchr(directory, '/');
    if (lastSlash != nullptr)
        *lastSlash = '\0';
    std::memcpy(g_abilityDirectory, directory, sizeof(g_abilityDirectory));

    return LoadAbilityDeviceList();
}

bool SetAbilityLibDirectory(const char* directory)
{
    // Rejects names of 1024 bytes or more, so the copy below never cuts one short.
    if (directory == nullptr || std::strlen(directory) >= sizeof(g_abilityDirectory))
        return false;
    LUX_CopyTextField(g_abilityDirectory, sizeof(g_abilityDirectory), directory, sizeof(g_abilityDirectory));
    return true;
}

bool LoadAbilityDeviceList()
{
    CXmlDoc& list = DeviceListDoc();
    // Cleared before any check, so a skipped or failed load leaves an empty list rather than the
    // previous one.
    list.SetDoc("");
    if (g_abilityDirectory[0] == '\0')
        return false;
    const std::string path = std::string(g_abilityDirectory) + "/DeviceList.xml";
    const bool loaded = LoadLocalXmlZip(list, path);
    if (!loaded) {
        list.SetDoc("");
        AbilityLog(1, "Init-- device list [%s] not loaded", path.c_str());
    }
    return loaded;
}

namespace ability {

const CXmlDoc& DeviceList()
{
    return DeviceListDoc();
}

} // namespace ability

int GetAbilityXml(const ABILITY_DEVICE_INFO* info, ABILITY_PARAM* param)
{
    using namespace ability;
    if (param == nullptr)
        return kAbilityTypeError;
    const uint32_t type = param->dwAbilityType;
    const uint32_t status = param->dwStatus;
    char* out = param->pOutBuf;
    // A null output buffer counts as size 0, so no parser writes through it.
    const uint32_t size = out != nullptr ? param->dwOutBufSize : 0;
    const std::string input = AnswerText(param->pInBuf, param->pInBuf != nullptr ? param->dwInBufLen : 0);
    // Every type but 17 needs the device description to find its local file.
    static const ABILITY_DEVICE_INFO kNoDevice{};
    // Type 17 gets the raw pointer instead, so only that parser can see a null info.
    const ABILITY_DEVICE_INFO* device = info != nullptr ? info : &kNoDevice;
    // The answer is read in full before anything is written: for text
    // answers the output buffer is the answer buffer.
    auto answer = [param]() { return AnswerText(param->pDevAnswer, param->dwAnswerLen); };

    // For the local-only types 12 to 16, any status other than 'not supported' returns success
    // without building anything. Past this test those types always reach their parser with 'not
    // supported'.
    if (type >= 12 && type <= 16 && status != static_cast<uint32_t>(kAbilityNotSupported))
        return kAbilityOk;
    switch (type) {
    case 1:
        return ParseSoftHardware(device, status, answer(), out, size);
    case 2:
        return ParseNetwork(device, status, answer(), out, size);
    case 3:
        return ParseEncodeAllV10(device, status, param->pDevAnswer, param->dwAnswerLen, out, size, input);
    case 4:
        return ParseEncodeCurrent(device, status, answer(), out, size);
    case 5:
        return ParseFrontParamV10(device, status, answer(), out, size);
    case 7:
        return ParseRaid(device, status, out, size);
    case 8:
        return ParseEncodeAllV20(device, status, param->pDevAnswer, param->dwAnswerLen, out, size, input,
                                 param->byStructFlag != 0);
    case 9:
        return ParseFrontParamV20(device, status, answer(), out, size);
    case 12:
        return ParseLocalSection(device, kAbilityNotSupported, out, size, "UserManager--", "UserAbility");
    case 13:
        // The request input stands in for the answer text here. With the status forced to 'not
        // supported', ParseNetwork reads only the local section, so that text goes unused.
        return ParseNetwork(device, kAbilityNotSupported, input, out, size);
    case 14:
        return ParseVideoPicAbility(device, kAbilityNotSupported, input, out, size);
    case 15:
        return ParseLocalSection(device, kAbilityNotSupported, out, size, "JpegCap--", "JpegCaptureAbility");
    case 16:
        return ParseLocalSection(device, kAbilityNotSupported, out, size, "Serial--", "SerialAbility");
    case 17:
        return ParseVideoPlatformAbility(info, status, param->pDevAnswer, param->dwAnswerLen, param->pInBuf,
                                         param->dwInBufLen, out, size, param->byStructFlag != 0);
    case 609:
        return ParseDecoderAbility(device, status, param->pDevAnswer, param->dwAnswerLen, input, out, size,
                                   param->byStructFlag != 0);
    // Types without a case, such as 6, 10 and 11, end here.
    default:
        AbilityLog(1, "ability type[%u] not support", type);
        return kAbilityTypeError;
    }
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
