/*
 * Loads device plug-ins only when first needed and passes device calls to their bound Orvo_
 * functions. Get looks the key up in the list that ReadList filled, opens the library, binds seven
 * functions, initialises it and registers OnAlarm. The map entry is kept whether or not these
 * steps succeed. Login records each session under the pair (key, login handle), so OnAlarm,
 * running on a plug-in thread, can map it back to a device id under the mutex. Stream bytes reach
 * the engine through the process-wide g_engine, with the stream token carried in the callback's
 * user pointer. Until SetEngine is called, both data and alarms are dropped.
 */
#include "pluginaccess.h"

#include <dlfcn.h>

#include <atomic>

namespace vaultron {

namespace {

// The stream callback carries the engine's token as its user value and finds
// the engine here: one access object per process.
std::atomic<Engine*> g_engine{nullptr};

// Stores the looked-up symbol, null included, and returns true only if it was found; the && chain
// in Get stops at the first missing name and leaves the later pointers null.
template <class F>
bool Bind(void* module, const char* name, F* out)
{
    *out = reinterpret_cast<F>(dlsym(module, name));
    return *out != nullptr;
}

} // namespace

PluginAccess::PluginAccess(std::string sdkFolder, std::function<void(const std::string&)> log)
    : m_sdkFolder(std::move(sdkFolder)), m_log(std::move(log))
{
}

// The alarm callback is unregistered before uninit, so that no alarm arrives while a plug-in is
// being torn down; clearing g_engine afterwards makes late stream callbacks drop their data.
PluginAccess::~PluginAccess()
{
    for (auto& [fac, p] : m_plugins) {
        if (p.initialised && p.setMessageCallback)
            p.setMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr);
        if (p.initialised && p.uninit)
            p.uninit();
        if (p.module)
            dlclose(p.module);
    }
    g_engine = nullptr;
}

std::string PluginAccess::ReadList()
{
    return ReadSdkInfo(m_sdkFolder + "/SDKInfo.xml", &m_list);
}

void PluginAccess::SetEngine(Engine* engine)
{
    std::lock_guard lock(m_mutex);
    m_engine = engine;
    g_engine = engine;
}

PluginAccess::Plugin* PluginAccess::Get(int fac)
{
    // An existing entry, whether loaded or failed, is answered from the map: the plug-in or null.
    const auto have = m_plugins.find(fac);
    if (have != m_plugins.end())
        return have->second.initialised ? &have->second : nullptr;
    Plugin& p = m_plugins[fac];  // a failed load is not tried again
    p.fac = fac;
    p.owner = this;
    const auto entry = m_list.find(fac);
    if (entry == m_list.end()) {
        if (m_log)
            m_log("no plug-in for device kind " + std::to_string(fac) + " in SDKInfo.xml");
        return nullptr;
    }
    // By absolute path only, never through the system's search path. Kept
    // mapped when closed: a plug-in pulls in libraries (the Qt core among
    // them) that are not made to be unloaded from a running process.
    const std::string path = m_sdkFolder + "/" + entry->second.path;
    p.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!p.module) {
        if (m_log) {
            const char* e = dlerror();
            m_log("plug-in not loaded: " + (e ? std::string(e) : path));
        }
        return nullptr;
    }
    const bool bound = Bind(p.module, "Orvo_InitSDK", &p.init) && Bind(p.module, "Orvo_UnInitSDK", &p.uninit) &&
                       Bind(p.module, "Orvo_LoginDevice", &p.login) && Bind(p.module, "Orvo_Logout", &p.logout) &&
                       Bind(p.module, "Orvo_StartRealPlay", &p.startRealPlay) &&
                       Bind(p.module, "Orvo_StopRealPlay", &p.stopRealPlay) &&
                       Bind(p.module, "Orvo_SetMessageCallback", &p.setMessageCallback);
    // init runs only when every function is bound; if it returns false, the module stays open and
    // the entry stays uninitialised, so later calls get null.
    if (!bound || !p.init(fac)) {
        if (m_log)
            m_log("plug-in " + path + (bound ? " did not initialise" : " lacks an Orvo_ function"));
        return nullptr;
    }
    p.initialised = true;
    // OnAlarm receives this map entry as its user value; std::map nodes stay where they are when
    // other keys are inserted, so the pointer holds until destruction.
    p.setMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&PluginAccess::OnAlarm), &p);
    return &p;
}

int PluginAccess::Login(const Device& device)
{
    Plugin* p = Get(device.fac);
    if (!p)
        return 0;
    LOGIN_DEVICE_INFO info{};
    info.channels = device.channels;
    const int login = p->login(device.address.c_str(), device.port, device.user.c_str(), device.password.c_str(),
                               &info, 0);
    // Zero counts as failure, the same value returned when there is no plug-in; only nonzero
    // handles are mapped for alarm lookup.
    if (login != 0) {
        std::lock_guard lock(m_mutex);
        m_loginDevice[{device.fac, login}] = device.id;
    }
    return login;
}

void PluginAccess::Logout(const Device& device, int session)
{
    Plugin* p = Get(device.fac);
    {
        std::lock_guard lock(m_mutex);
        // The mapping is erased even when the plug-in is unavailable, so a closed session no
        // longer routes alarms.
        m_loginDevice.erase({device.fac, session});
    }
    if (p)
        p->logout(session);
}

int PluginAccess::StartStream(const Device& device, int session, int channel, uint64_t token)
{
    Plugin* p = Get(device.fac);
    if (!p)
        return 0;
    // The token travels as the pointer's value, so token 7 becomes pointer value 7, and OnData
    // casts it back.
    return p->startRealPlay(session, channel, ORVO_STREAM_MAIN, 0, &PluginAccess::OnData,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(token)));
}

void PluginAccess::StopStream(const Device& device, int stream)
{
    if (Plugin* p = Get(device.fac))
        p->stopRealPlay(stream, 0, 0);
}

void PluginAccess::OnData(int, int, char* buffer, int length, void* user)
{
    // Runs on a plug-in thread and reads the engine through the atomic without taking the mutex.
    Engine* engine = g_engine.load();
    if (!engine || !buffer || length <= 0)
        return;
    engine->OnData(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)), reinterpret_cast<const uint8_t*>(buffer),
                   static_cast<size_t>(length));
}

void PluginAccess::OnAlarm(int login, int alarmClass, uint8_t* states, int length, void* user)
{
    auto* p = static_cast<Plugin*>(user);
    if (!p || !states || length <= 0)
        return;
    PluginAccess* self = p->owner;
    // Under the lock, so that an engine being detached is not entered.
    std::lock_guard lock(self->m_mutex);
    // A login handle alone may repeat across plug-ins, so the key pairs it with the plug-in's key.
    const auto it = self->m_loginDevice.find({p->fac, login});
    if (it != self->m_loginDevice.end() && self->m_engine)
        self->m_engine->OnAlarmState(it->second, alarmClass, states, static_cast<size_t>(length));
}

} // namespace vaultron
