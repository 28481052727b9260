// Devices reached through the device plug-ins that SDK/SDKInfo.xml of the
// program folder names: each loaded with dlopen when a device of its key is
// first used, its Orvo_* functions bound by name, initialised with its key;
// stream bytes and alarm states handed to the engine. One instance per
// process (the plug-ins take one message callback each).
#pragma once

#include "engine.h"

#include <Orvo_Plugin.h>

#include <map>
#include <mutex>
#include <string>

namespace vaultron {

class PluginAccess : public DeviceAccess {
public:
    PluginAccess(std::string sdkFolder, std::function<void(const std::string&)> log);
    ~PluginAccess() override;
    PluginAccess(const PluginAccess&) = delete;
    PluginAccess& operator=(const PluginAccess&) = delete;

    // Reads SDK/SDKInfo.xml: "" or the reason.
    std::string ReadList();
    void SetEngine(Engine* engine);

    int Login(const Device& device) override;
    void Logout(const Device& device, int session) override;
    int StartStream(const Device& device, int session, int channel, uint64_t token) override;
    void StopStream(const Device& device, int stream) override;

private:
    struct Plugin {
        int fac = -1;
        void* module = nullptr;
        bool initialised = false;
        PFN_Orvo_InitSDK init = nullptr;
        PFN_Orvo_UnInitSDK uninit = nullptr;
        PFN_Orvo_LoginDevice login = nullptr;
        PFN_Orvo_Logout logout = nullptr;
        PFN_Orvo_StartRealPlay startRealPlay = nullptr;
        PFN_Orvo_StopRealPlay stopRealPlay = nullptr;
        PFN_Orvo_SetMessageCallback setMessageCallback = nullptr;
        PluginAccess* owner = nullptr;
    };

    Plugin* Get(int fac);
    static void OnData(int handle, int dataType, char* buffer, int length, void* user);
    static void OnAlarm(int login, int alarmClass, uint8_t* states, int length, void* user);

    std::string m_sdkFolder;
    std::function<void(const std::string&)> m_log;
    std::map<int, PluginEntry> m_list;
    std::map<int, Plugin> m_plugins;  // owned by the engine's thread

    // Read on the plug-ins' threads.
    std::mutex m_mutex;
    Engine* m_engine = nullptr;
    std::map<std::pair<int, int>, uint32_t> m_loginDevice;  // (fac, login) -> device
};

} // namespace vaultron
