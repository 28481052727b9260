// CConfigureHandle: the GUI-side controller of the configuration module. It
// posts the requests for channel names, decoder outputs and screen division
// and turns their replies into signals for the pages. Replies and the
// device-login hook run on the dispatcher thread, so the pages receive the
// signals through queued connections.
#pragma once

#include <QObject>

#include <cstdint>

struct CMD_MSG;

class CConfigureHandle : public QObject {
    Q_OBJECT
public:
    // Created on first use; lives until ReleaseInstance.
    static CConfigureHandle* GetInstance();
    static void ReleaseInstance();

    void RefreshChannelName(int32_t devId);
    void GetScreenDivision(int32_t decoderId);
    void LinkWall(int32_t sourceDevId, int sourceChannel, int32_t decoderId, int decoderChannel);
    void SetScreenDivision(int32_t decoderId, int kind, int window);
    void LoginDevice(int32_t devId);
    // Posts 271 for the device, then emits sig_deviceLogined.
    void OnDeviceLogined(int32_t devId);
    int OnReply(const CMD_MSG& request, const CMD_MSG& reply);

signals:
    void sig_deviceLogined(long devId);
    void updateCfgInfo();
    void updateDigiChTourCfg(bool ok);
    void digiChTourSeted(bool ok);
    void linkWallResponse(bool ok);
    void refreshDecodeScreenDiv(ulong decoderId);
    void sig_RefreshChannelName(long devId);

private:
    CConfigureHandle() = default;
};
