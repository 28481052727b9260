// CConfigureMdl: the bus module (identifier 4) for everything but video:
// direct PTZ control, the SVAC capability of a channel (the detour of a live
// open), channel names, TV-wall decoder outputs and screen division, and the
// device time synchronisation and the LAN device search. Requests for a
// device that is not logged in are parked behind a login request to the login
// module. The data of configuration reads and writes (262, 263, 268, 269)
// lives in a registry buffer named by its token in payload integer 4: reads
// borrow it and give it back before the reply, writes take it for good.
//
// Threads: every handler runs on the module thread; state lives in the data
// store and the base's parked messages.
#pragma once

#include "logic/processbase.h"

class CConfigureMdl : public CProcessBase {
    Q_OBJECT
public:
    // Decoder channel configuration (type 5): a count and 32 records.
    static constexpr int kDecoderRecordSize = 6708;
    static constexpr int kDecoderChannels = 32;
    static constexpr int kDecoderConfigSize = 4 + kDecoderChannels * kDecoderRecordSize;  // 214,660
    static constexpr int kScreenDivisionSize = 2624;
    static constexpr int kEncodingSize = 52;
    static constexpr int kCapabilitySize = 224;

    explicit CConfigureMdl(CProcessBase* router);
    ~CConfigureMdl() override;

protected:
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    int ReadPresets(MDL_MSG* msg);
    int SetPreset(MDL_MSG* msg);
    int DeletePreset(MDL_MSG* msg);
    int ReadTours(MDL_MSG* msg);
    int AddTourPoint(MDL_MSG* msg);
    int DeleteTourPoint(MDL_MSG* msg);
    int DeleteTour(MDL_MSG* msg);
    int HandlePtzDirection(MDL_MSG* msg);
    int HandlePtzPreset(MDL_MSG* msg);
    int HandlePtzCommand(MDL_MSG* msg);
    int GetCodecInfo(MDL_MSG* msg);
    int GetDevConfig(MDL_MSG* msg);
    int SetDevConfig(MDL_MSG* msg);
    int GetDigiChTour(MDL_MSG* msg);
    int SetDigiChTour(MDL_MSG* msg);
    int RefreshChannelName(MDL_MSG* msg);
    int LinkWall(MDL_MSG* msg);
    int GetScreenDivision(MDL_MSG* msg);
    int SetScreenDivision(MDL_MSG* msg);
    void SyncDeviceTime(MDL_MSG* msg);
    void SearchDevice();
    void Reply(const MDL_MSG* request, int result, int param1 = 0, bool setParam1 = false);
};
