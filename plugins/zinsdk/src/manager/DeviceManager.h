// The plug-in's device manager: logs in to devices through ZANSDK, keeps one
// ChannelBean per live stream (its depacketizer and the host's callback) and
// translates the host's PTZ commands into ZANSDK calls.
//
// ZANSDK hands out handles >= 0 with -1 for failure; the plug-in interface
// uses 0 for failure. Every handle given to the host is the ZANSDK value
// plus 1, and PTZ channels are passed to ZANSDK plus 1 (it counts them from
// 1 there).
#pragma once

#include "RTPTransListener.h"
#include "RtpPipeline.h"

#include <Orvo_Plugin.h>
#include <closing_logouts.h>
#include <manager_holder.h>
#include <ZANSDK.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// One live stream: the packets of the stream go through its pipeline and
// every finished frame goes to the host's callback under the host's handle.
class ChannelBean : public RTPTransListener {
public:
    ChannelBean(int key, REAL_DATA_CALLBACK callback, void* user);
    ChannelBean(const ChannelBean&) = delete;
    ChannelBean& operator=(const ChannelBean&) = delete;

    void OnFrame(int dataType, char* buffer, int length) override;
    // One buffer of the stream; RTP packets (data type 4) are used, the
    // stream header (1) starts the pipeline over.
    void Input(int dataType, const char* buffer, int length);

    int Key() const { return m_key; }

private:
    REAL_DATA_CALLBACK m_callback;
    void* m_user;
    CRtpPipeline m_pipeline;
    int m_key;
};

// A ZANSDK PTZ call chosen for a direct (mode != 1) command.
struct PtzTarget {
    enum Call { None, Speed, Preset, Cruise, Track };
    Call call = None;
    int code = -1;
};

// Direct PTZ command -> ZANSDK call and code. `p0` selects the auxiliary of
// commands 52 and 53. An unknown command gives call None with code -2;
// commands that are accepted but sent nowhere give None with code -1.
PtzTarget PtzCommandMap(int command, int p0);

// PTZ speed of the speed calls: half the host's value, from 1 to 7.
uint32_t PtzSpeed(int32_t p4);

class CDeviceManager : public std::enable_shared_from_this<CDeviceManager> {
public:
    CDeviceManager() = default;
    ~CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    bool InitSDK(int fac);
    int LoginDevice(const char* address, int port, const char* user, const char* password,
                    LOGIN_DEVICE_INFO* info);
    bool Logout(int login);
    int StartRealPlay(int login, int channel, int stream, REAL_DATA_CALLBACK callback, void* user);
    bool StopRealPlay(int real);
    bool SendPtzCtrl(int login, int command, int channel, void* extra, PTZ_CTRL_PARAM* param,
                     bool manage, bool stop);
    bool GetDevConfig(int login, int type, int channel, void* buffer);
    void SetMessageCallback(int kind, void* callback, void* user);

    int Fac() const { return m_fac; }
    // Number of live streams registered; for diagnostics.
    size_t StreamCount();

    // Clears the host's message callbacks this manager set, stops the
    // streams still registered and refuses new ones, and logs its logins
    // out, waited for a bounded time (see ClosingLogouts; logouts still
    // running hold the manager). Every successful ZAN_Init of this manager
    // is given back at its end.
    void Close();

private:
    static void DataDispatch(int32_t handle, uint32_t dataType, char* buffer, uint32_t length,
                             void* user);
    bool ManagePtz(int user, int channel, int command, PTZ_CTRL_PARAM* param);
    bool DirectPtz(int user, int channel, int command, PTZ_CTRL_PARAM* param);

    std::map<int, std::unique_ptr<ChannelBean>> m_channels;
    std::mutex m_channelLock;
    bool m_closed = false; // under m_channelLock
    int m_fac = 6;
    // Successful ZAN_Init calls not yet given back with ZAN_Cleanup.
    int m_initCount = 0;
    std::mutex m_initLock;
    ClosingLogouts m_logouts;
};

// The plug-in's manager, created on first use and held by the caller for
// the length of its call (see manager_holder.h).
std::shared_ptr<CDeviceManager> GetDeviceManager();

// Size of the on-screen text record (configuration type 23).
inline constexpr int kOsdConfigSize = 8 + 32 * 72;
