/*
 * Runs the configuration module. Each bus request names a device in payload 6. The module finds
 * that device in the data store and the network plug-in of its make, then makes the plug-in call:
 * PTZ control, or a configuration read or write. It updates the store where the call changes
 * device state and posts a reply. Handlers reply themselves on success and return -1 without
 * replying on failure. Requests for an offline device are parked behind a login and resumed in
 * OnReply. Configuration buffers come from the runtime registry by token: lent for reads, taken
 * for writes.
 */
#include "logic/configuremdl.h"

#include "base/language.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/decoderentry.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "logic/operationnotice.h"
#include "logic/runtimeregistry.h"
#include "media/netsdk.h"
#include "media/sdkmanager.h"

#include <QDateTime>
#include <QSettings>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The wait passed to most plug-in configuration reads.
constexpr int kConfigTimeoutMs = 1000;
constexpr int kTypeDecoderChannels = 5;
constexpr int kTypeScreenDivision = 6;
// Types 5 and 6 have no converter in any plug-in: they travel as the
// device's own records.
constexpr bool kRaw = true;
constexpr int kTypeEncoding = 8;
constexpr int kTypeCapability = 9;

// A known device, its plug-in, and (when asked) a login handle.
struct Target {
    DEVICE_INFO dev;
    CNetSDK* net;
};

// With needLogin, a device without a login handle is also refused. The result holds a copy of the
// device record as it was at the time of the call.
std::optional<Target> FindTarget(int32_t devId, bool needLogin)
{
    const auto dev = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!dev || (needLogin && dev->LoginHandle == 0))
        return std::nullopt;
    CNetSDK* net = CSDKManager::GetInstance()->GetNetSDK(dev->DevFac);
    if (!net)
        return std::nullopt;
    return Target{*dev, net};
}

} // namespace

CConfigureMdl::CConfigureMdl(CProcessBase* router) : CProcessBase(router, false) {}

CConfigureMdl::~CConfigureMdl()
{
    Stop(-1);
}

int CConfigureMdl::OnRequest(MDL_MSG* msg)
{
    switch (msg->nCmdCode) {
    case REQ_CFG_GET_PRESETS: return ReadPresets(msg);
    case REQ_CFG_SET_PRESET: return SetPreset(msg);
    case REQ_CFG_DEL_PRESET: return DeletePreset(msg);
    case REQ_CFG_GET_TOURS: return ReadTours(msg);
    case REQ_CFG_ADD_TOUR_POINT: return AddTourPoint(msg);
    case REQ_CFG_DEL_TOUR_POINT: return DeleteTourPoint(msg);
    case REQ_CFG_DEL_TOUR: return DeleteTour(msg);
    case REQ_CFG_PTZ_DIRECTION: return HandlePtzDirection(msg);
    case REQ_CFG_PTZ_PRESET: return HandlePtzPreset(msg);
    case REQ_CFG_PTZ_OTHER: return HandlePtzCommand(msg);
    case REQ_CFG_READ_CONFIG: return GetDevConfig(msg);
    case REQ_CFG_WRITE_CONFIG: return SetDevConfig(msg);
    case REQ_CFG_READ_CHANNEL_NAMES: return RefreshChannelName(msg);
    case REQ_CFG_GET_DECODER_TOUR: return GetDigiChTour(msg);
    case REQ_CFG_SET_DECODER_TOUR: return SetDigiChTour(msg);
    case REQ_CFG_DECODER_OUTPUT: return LinkWall(msg);
    case REQ_CFG_GET_SCREEN_DIVISION: return GetScreenDivision(msg);
    case REQ_CFG_SET_SCREEN_DIVISION: return SetScreenDivision(msg);
    case REQ_CFG_GET_SVAC_INFO: return GetCodecInfo(msg);
    // Unknown codes fail with -1.
    default: return -1;
    }
}

int CConfigureMdl::OnNotify(MDL_MSG* msg)
{
    // Notifications get no reply, and the return value is always 0.
    if (msg->nCmdCode == NTF_CFG_SYNC_TIME)
        SyncDeviceTime(msg);
    else if (msg->nCmdCode == NTF_CFG_LAN_SEARCH)
        SearchDevice();
    return 0;
}

int CConfigureMdl::OnReply(MDL_MSG* reply, MDL_MSG* request)
{
    MDL_MSG parked;
    // Only a login reply for a parked request resumes it; anything else, or a park id that is no
    // longer held, is ignored.
    if (TakeParked(request->nParkId, &parked) != 0 || reply->nCmdCode != REQ_LOGIN_DEVICE)
        return 0;
    // Login results 0 and 1 both count as logged in; any other result fails the parked request
    // with -1.
    if (reply->nResult != 0 && reply->nResult != 1) {
        Reply(&parked, -1);
        return 0;
    }
    int r = -1;
    if (parked.nCmdCode == REQ_CFG_PTZ_OTHER)
        r = HandlePtzCommand(&parked);
    else if (parked.nCmdCode == REQ_CFG_GET_SVAC_INFO)
        r = GetCodecInfo(&parked);
    // The handlers reply only on success, so any other result is answered here with that result.
    if (r != 0)
        Reply(&parked, r);
    return 0;
}

void CConfigureMdl::Reply(const MDL_MSG* request, int result, int param1, bool setParam1)
{
    MDL_MSG reply;
    MakeReply(request, &reply, result);
    // Only the screen-division read sets payload 1; other replies keep what MakeReply put there.
    if (setParam1)
        reply.nPayload[1] = param1;
    PostMessage(&reply);
}

// ---- PTZ ------------------------------------------------------------------------

// ---- presets and cruise tours ----------------------------------------------------------
// Mode 1 commands; the store changes only after the device took the command.

namespace {
constexpr int kPtzReadPresets = 3, kPtzReadTours = 4, kPtzSetPreset = 11, kPtzDelPreset = 12,
              kPtzAddTourPoint = 13, kPtzDelTourPoint = 14, kPtzDelTour = 15;
constexpr int kPtzPresetMode = 1;

// All words and padding start at zero, so a command leaves every word it does not set at 0.
PTZ_CTRL_PARAM ZeroedParam()
{
    PTZ_CTRL_PARAM p;
    std::memset(&p, 0, sizeof p);
    return p;
}
} // namespace

int CConfigureMdl::ReadPresets(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.padding[0] = 1;
    auto list = std::make_unique<PTZ_PRESET_LIST>();
    // Zeroed, so entries the device does not fill read as empty in the store.
    std::memset(list.get(), 0, sizeof *list);
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzReadPresets, &p, list.get(), kPtzPresetMode, false))
        return -1;
    // The store's list changes only after the plug-in call succeeded; on failure the old list
    // stays.
    CDataManage::GetInstance()->SetPtzPresetList(ChannelKey(t->dev.ID, channel), *list);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::SetPreset(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    const int preset = msg->nPayload[7];
    PTZ_POINT point;
    std::memset(&point, 0, sizeof point);
    // Each field is cut to one byte: preset 300, for example, is stored as 44.
    point.channel = uint8_t(channel);
    point.preset = uint8_t(preset);
    point.stayTime = uint8_t(msg->nPayload[1]);
    point.speed = uint8_t(msg->nPayload[2]);
    // At most 31 bytes of the name, never read past the message's text.
    std::memcpy(point.name, msg->szText1, std::min(sizeof point.name, sizeof msg->szText1));
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.p4 = preset;
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzSetPreset, &p, &point, kPtzPresetMode, false))
        return -1;
    // The store gets the same point that was sent, name included.
    CDataManage::GetInstance()->SetPtzPreset(ChannelKey(t->dev.ID, channel), &point);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::DeletePreset(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    const int preset = msg->nPayload[7];
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.p4 = preset;
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzDelPreset, &p, nullptr, kPtzPresetMode, false))
        return -1;
    PTZ_POINT point;
    std::memset(&point, 0, sizeof point);
    point.channel = uint8_t(channel);
    point.preset = uint8_t(preset);
    CDataManage* store = CDataManage::GetInstance();
    const std::string key = ChannelKey(t->dev.ID, channel);
    // The preset is dropped from the preset list and from every stored tour that uses it, so the
    // store keeps matching the device.
    store->DelPtzPreset(key, &point);
    store->DelPresetFromTours(key, &point);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::ReadTours(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.padding[0] = 1;
    auto list = std::make_unique<PTZ_TOUR_LIST>();
    std::memset(list.get(), 0, sizeof *list);
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzReadTours, &p, list.get(), kPtzPresetMode, false))
        return -1;
    CDataManage::GetInstance()->SetPtzTourList(ChannelKey(t->dev.ID, channel), list.get());
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::AddTourPoint(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    PTZ_CTRL_PARAM p = ZeroedParam();
    // The plug-in interface reads word 2 as the stay time and word 3 as the
    // speed; filled the other way round, every point would reach the
    // device with the two swapped.
    p.p0 = msg->nPayload[1];   // tour
    p.p4 = msg->nPayload[2];   // preset
    p.p8 = msg->nPayload[8];   // stay time
    p.p12 = msg->nPayload[7];  // speed
    p.p16 = msg->nPayload[9];  // point number
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzAddTourPoint, &p, nullptr, kPtzPresetMode, false))
        return -1;
    PTZ_TOUR_POINT tp;
    std::memset(&tp, 0, sizeof tp);
    tp.wChannel = uint16_t(channel);
    // The stored tour point is built from the words that were sent, so the store matches what the
    // device received.
    tp.wTour = uint16_t(p.p0);
    tp.point.channel = uint8_t(channel);
    tp.point.point = uint8_t(p.p16);
    tp.point.preset = uint8_t(p.p4);
    tp.point.stayTime = uint8_t(p.p8);
    tp.point.speed = uint8_t(p.p12);
    CDataManage::GetInstance()->AddPtzTourPoint(ChannelKey(t->dev.ID, channel), &tp);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::DeleteTourPoint(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    const int tour = msg->nPayload[1];
    const int preset = msg->nPayload[2];
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.p0 = tour;
    p.p4 = preset;
    p.p16 = msg->nPayload[9];
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzDelTourPoint, &p, nullptr, kPtzPresetMode, false))
        return -1;
    CDataManage* store = CDataManage::GetInstance();
    const std::string key = ChannelKey(t->dev.ID, channel);
    PTZ_TOUR_POINT tp;
    std::memset(&tp, 0, sizeof tp);
    tp.wChannel = uint16_t(channel);
    tp.wTour = uint16_t(tour);
    // When the preset is stored, its full point lets the store match the tour entry; otherwise
    // only the preset number is set.
    if (const auto stored = store->GetPtzPreset(key, preset))
        tp.point = *stored;
    else
        tp.point.preset = uint8_t(preset);
    store->DelPtzTourPoint(key, &tp, -1);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::DeleteTour(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int32_t channel = msg->nPayload[0];
    PTZ_CTRL_PARAM p = ZeroedParam();
    p.p0 = msg->nPayload[1];
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, kPtzDelTour, &p, nullptr, kPtzPresetMode, false))
        return -1;
    // Removes the tour numbered by payload 1 from the store.
    CDataManage::GetInstance()->DelPtzTour(ChannelKey(t->dev.ID, channel), p.p0);
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::HandlePtzDirection(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    PTZ_CTRL_PARAM p;
    std::memset(&p, 0, sizeof p);
    // Payload 0 is the channel and payload 1 the PTZ command. Payload 2 goes into both parameter
    // words, and payload 8 sets the stop flag. Unlike the preset commands, these run in mode 0.
    p.p0 = msg->nPayload[2];
    p.p4 = msg->nPayload[2];
    p.stop = msg->nPayload[8] != 0 ? 1 : 0;
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, msg->nPayload[0], msg->nPayload[1], &p, nullptr, 0, false))
        return -1;
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::HandlePtzPreset(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    PTZ_CTRL_PARAM p;
    std::memset(&p, 0, sizeof p);
    // Like a direction command, except that payload 2 goes only into p4.
    p.p4 = msg->nPayload[2];
    p.stop = msg->nPayload[8] != 0 ? 1 : 0;
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, msg->nPayload[0], msg->nPayload[1], &p, nullptr, 0, false))
        return -1;
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::HandlePtzCommand(MDL_MSG* msg)
{
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    if (!store->GetDeviceInfo(devId))
        return -1;
    // A known device in state 0 is parked behind a login. OnReply runs this handler again once the
    // login answers.
    if (store->GetDeviceState(devId) == 0)
        return ParkBehindLogin(msg, MDL_CONFIGURE);
    // No login handle is required here; the state check above stands in for it.
    const auto t = FindTarget(devId, false);
    if (!t)
        return -1;
    const int command = msg->nPayload[1];
    const int value = msg->nPayload[2];
    PTZ_CTRL_PARAM p;
    std::memset(&p, 0, sizeof p);
    // Where payload 2 goes depends on the command: for 10 into p4; for 13 into p0, with the stop
    // flag; for 41 to 48, 52 and 53 into p0. Any other command is sent with all words zero.
    if (command == 10) {
        p.p4 = value;
    } else if (command == 13) {
        p.p0 = value;
        p.stop = msg->nPayload[8] != 0 ? 1 : 0;
    } else if ((command >= 41 && command <= 48) || command == 52 || command == 53) {
        p.p0 = value;
    }
    const int32_t channel = msg->nPayload[0];
    if (!t->net->SendPtzCtrl(t->dev.LoginHandle, channel, command, &p, nullptr, 0, false))
        return -1;
    // Some commands record an action in the store's run state. Command 13 records action 3, or
    // action 0 when payload 8 is set. Command 39 records 4, 43 records 1, 47 records 2, and 40, 44
    // and 48 record 0. Other commands leave the run state alone.
    int action = -1;
    switch (command) {
    case 13: action = p.stop ? 0 : 3; break;
    case 39: action = 4; break;
    case 40: case 44: case 48: action = 0; break;
    case 43: action = 1; break;
    case 47: action = 2; break;
    default: break;
    }
    if (action >= 0) {
        // Starts from zero when the store has no state for the channel. Only nAction changes; the
        // other fields keep their stored values.
        PTZ_RUN_STATE run{};
        store->GetPtzRunState(ChannelKey(devId, channel), &run);
        run.nAction = action;
        store->SetPtzRunState(ChannelKey(devId, channel), run);
    }
    Reply(msg, 0);
    return 0;
}

// ---- configuration ------------------------------------------------------------------

int CConfigureMdl::GetCodecInfo(MDL_MSG* msg)
{
    // Decides from the channel's encoding record (type 8) and capability record (type 9) whether
    // the channel supports SVAC, and stores that flag in its SVAC information. An offline device
    // is parked behind a login, as for the PTZ commands.
    CDataManage* store = CDataManage::GetInstance();
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const int32_t channel = msg->nPayload[0];
    if (!store->GetDeviceInfo(devId))
        return -1;
    if (store->GetDeviceState(devId) == 0)
        return ParkBehindLogin(msg, MDL_CONFIGURE);
    const auto t = FindTarget(devId, false);
    if (!t)
        return -1;
    unsigned char encoding[kEncodingSize] = {};
    unsigned char capability[kCapabilitySize] = {};
    // The encoding read waits kConfigTimeoutMs; the capability read passes -1 as its wait.
    if (!t->net->GetDevConfig(t->dev.LoginHandle, kTypeEncoding, channel, encoding, kConfigTimeoutMs, 0, false) ||
        !t->net->GetDevConfig(t->dev.LoginHandle, kTypeCapability, channel, capability, -1, 0, false))
        return -1;
    // Three fields decide: the little-endian words at bytes 4 and 8 of the encoding record, and
    // byte 136 of the capability record.
    const bool svac = qFromLittleEndian<qint32>(encoding + 4) == 8 && qFromLittleEndian<qint32>(encoding + 8) != 10 &&
                      capability[136] != 0;
    SVAC_CHANNEL_INFO info{};
    // Other fields of an existing entry are kept; a missing entry starts zeroed, with its device
    // and channel filled in.
    if (store->GetChannelSvacInfo(devId, channel, &info) != 0) {
        std::memset(&info, 0, sizeof info);
        info.lDevId = devId;
        info.nChannel = channel;
    }
    info.bySvacSupported = svac ? 1 : 0;
    store->SetChannelSvacInfo(devId, channel, info);
    Reply(msg, 0);
    return 0;
}

// ---- configuration through request buffers --------------------------------------

namespace {

constexpr int kPayloadBuffer = 4;

// The smallest buffer a read or write of a type the host knows may use: the
// plug-in fills or reads the whole record of the type.
size_t KnownRecordSize(int type)
{
    // A type not listed needs only one byte, so any non-empty buffer passes the size check.
    switch (type) {
    case ORVO_CONFIG_CHANNEL_NAME: return sizeof(CHANNEL_NAME_CONFIG);
    case ORVO_CONFIG_TALK_FORMAT: return sizeof(TALK_FORMAT_LIST);
    case kTypeDecoderChannels: return CConfigureMdl::kDecoderConfigSize;
    case kTypeScreenDivision: return CConfigureMdl::kScreenDivisionSize;
    case kTypeEncoding: return CConfigureMdl::kEncodingSize;
    case kTypeCapability: return CConfigureMdl::kCapabilitySize;
    default: return 1;
    }
}

// A read's buffer, borrowed from the registry for the handler's run. Give()
// hands it back before the reply is posted; otherwise it goes back when the
// handler ends, still before the automatic reply.
class BorrowedBuffer {
public:
    explicit BorrowedBuffer(int token) : m_token(token)
    {
        // m_held stays false when the registry does not lend the token, and Holds then fails.
        m_held = CRuntimeRegistry::GetInstance()->LendBuffer(token, &m_data);
    }
    ~BorrowedBuffer() { Give(); }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
    bool Holds(size_t atLeast) const { return m_held && m_data.size() >= atLeast; }
    unsigned char* Data() { return m_data.data(); }
    void Give()
    {
        // A second call does nothing: after the first call m_held is false, so the destructor's
        // call after an explicit Give returns nothing twice.
        if (m_held)
            CRuntimeRegistry::GetInstance()->ReturnBuffer(m_token, std::move(m_data));
        m_held = false;
    }

private:
    int m_token;
    bool m_held = false;
    std::vector<unsigned char> m_data;
};

// A write's buffer: taken whatever the outcome, so that no write leaves its
// copy behind in the registry (the writer is not told about the reply).
std::vector<unsigned char> TakeWriteBuffer(int token)
{
    std::vector<unsigned char> data;
    // A token of 0 or less gives an empty vector, which the writers refuse.
    if (token > 0)
        CRuntimeRegistry::GetInstance()->TakeBuffer(token, &data);
    return data;
}

} // namespace

int CConfigureMdl::GetDevConfig(MDL_MSG* msg)
{
    BorrowedBuffer buffer(msg->nPayload[kPayloadBuffer]);
    const int type = msg->nPayload[7];
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], false);
    // The buffer must hold at least the type's record, since the plug-in fills the whole record.
    if (!t || !buffer.Holds(KnownRecordSize(type)))
        return -1;
    // Payload 1 is the channel; payload 0 is passed through as the extra value.
    if (!t->net->GetDevConfig(t->dev.LoginHandle, type, msg->nPayload[1], buffer.Data(), kConfigTimeoutMs,
                              msg->nPayload[0], false))
        return -1;
    // Handed back before the reply, because the registry will not give up a lent copy.
    // TakeDevConfig runs after the reply and can only take the copy once it is back.
    buffer.Give();
    Reply(msg, 0);
    return 0;
}

int CConfigureMdl::SetDevConfig(MDL_MSG* msg)
{
    std::vector<unsigned char> data = TakeWriteBuffer(msg->nPayload[kPayloadBuffer]);
    const int type = msg->nPayload[7];
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], false);
    if (!t || data.empty() || data.size() < KnownRecordSize(type))
        return -1;
    if (!t->net->SetDevConfig(t->dev.LoginHandle, type, msg->nPayload[1], data.data(), msg->nPayload[0], false))
        return -1;
    MDL_MSG reply;
    MakeReply(msg, &reply, 0);
    // The copy was taken at the start, so the reply carries no buffer token.
    reply.nPayload[kPayloadBuffer] = 0;
    PostMessage(&reply);
    return 0;
}

int CConfigureMdl::GetDigiChTour(MDL_MSG* msg)
{
    BorrowedBuffer buffer(msg->nPayload[kPayloadBuffer]);
    const int32_t channel = msg->nPayload[7];
    // A channel names one of the 32 records it copies; negative reads all.
    if (channel >= kDecoderChannels || !buffer.Holds(kDecoderConfigSize))
        return -1;
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    if (channel < 0) {
        if (!t->net->GetDevConfig(t->dev.LoginHandle, kTypeDecoderChannels, -1, buffer.Data(), kConfigTimeoutMs,
                                  0, kRaw))
            return -1;
    } else {
        // A one-channel read goes into a scratch copy. Only that channel's record moves into the
        // lent buffer; the rest keeps the caller's bytes.
        std::vector<unsigned char> read(kDecoderConfigSize, 0);
        if (!t->net->GetDevConfig(t->dev.LoginHandle, kTypeDecoderChannels, channel, read.data(), kConfigTimeoutMs,
                                  0, kRaw))
            return -1;
        // Channel 3, for example, starts at 4 + 3 × kDecoderRecordSize.
        const size_t at = 4 + size_t(channel) * kDecoderRecordSize;
        std::memcpy(buffer.Data() + at, read.data() + at, kDecoderRecordSize);
    }
    buffer.Give();
    // Tour reads and writes answer 1 on success, which is what the controller checks for.
    Reply(msg, 1);
    return 0;
}

int CConfigureMdl::SetDigiChTour(MDL_MSG* msg)
{
    std::vector<unsigned char> data = TakeWriteBuffer(msg->nPayload[kPayloadBuffer]);
    const int32_t channel = msg->nPayload[7];
    if (channel >= kDecoderChannels || data.size() < size_t(kDecoderConfigSize))
        return -1;
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    // Any negative channel is sent as -1 and writes the whole configuration.
    if (!t->net->SetDevConfig(t->dev.LoginHandle, kTypeDecoderChannels, channel < 0 ? -1 : channel, data.data(), 0,
                              kRaw))
        return -1;
    Reply(msg, 1);
    return 0;
}

int CConfigureMdl::RefreshChannelName(MDL_MSG* msg)
{
    const int32_t devId = msg->nPayload[kPayloadDevice];
    const auto t = FindTarget(devId, false);
    if (!t)
        return -1;
    CHANNEL_NAME_CONFIG names;
    std::memset(&names, 0, sizeof names);
    // Channel -1 reads the names of all channels in one record.
    if (!t->net->GetDevConfig(t->dev.LoginHandle, ORVO_CONFIG_CHANNEL_NAME, -1, &names, kConfigTimeoutMs, 0, false))
        return -1;
    CDataManage::GetInstance()->SetChannelNameConfig(devId, names);
    Reply(msg, 0);
    return 0;
}

namespace {

// The operator's text for a device field the decoder's entry cannot hold.
const char* TooLongKey(halvex3::DecoderField field)
{
    switch (field) {
    case halvex3::DecoderField::Address: return "Tip.Alarm link to TVWall failed: the address is too long!";
    case halvex3::DecoderField::UserName: return "Tip.Alarm link to TVWall failed: the user name is too long!";
    case halvex3::DecoderField::Password: return "Tip.Alarm link to TVWall failed: the password is too long!";
    case halvex3::DecoderField::None: break;
    }
    // None, and any other value, gives no key.
    return nullptr;
}

} // namespace

int CConfigureMdl::LinkWall(MDL_MSG* msg)
{
    const int32_t channel = msg->nPayload[7];
    // The channel may come from alarmlink.xml as written: it indexes a
    // record of the buffer, so it must name one of the 32.
    if (channel < 0 || channel >= kDecoderChannels)
        return -1;
    const auto decoder = FindTarget(msg->nPayload[kPayloadDevice], true);
    const auto source = CDataManage::GetInstance()->GetDeviceInfo(msg->nPayload[8]);
    if (!decoder || !source)
        return -1;
    // Nothing runs on this path for the operator to watch, so a refusal is
    // told in the notice list.
    if (const char* key = TooLongKey(halvex3::DecoderFieldTooLong(*source))) {
        MDL_MSG n = MakeMdlMsg(NTF_ALARM_TEXT, MSG_NOTIFY, MDL_CONFIGURE, MDL_GUI);
        halvex3::FillOperationNotice(&n, QStringLiteral("[%1] ").arg(DeviceName(*source)) + Text(key),
                                     QDateTime::currentSecsSinceEpoch());
        PostMessage(&n);
        return -1;
    }
    // The decoder's record for the channel is read first, so that fields not set below keep the
    // device's values when it is written back.
    std::vector<unsigned char> buffer(kDecoderConfigSize, 0);
    if (!decoder->net->GetDevConfig(decoder->dev.LoginHandle, kTypeDecoderChannels, channel, buffer.data(),
                                    kConfigTimeoutMs, 0, kRaw))
        return -1;
    unsigned char* r = buffer.data() + 4 + size_t(channel) * kDecoderRecordSize;
    // A text that fits, then zeroes to the end of its field.
    const auto putText = [](unsigned char* field, size_t size, std::string_view text) {
        std::memset(field, 0, size);
        std::memcpy(field, text.data(), text.size());
    };
    using Fields = halvex3::DecoderEntryFields;
    // Fixed little-endian values go at fixed offsets of the record. Then come the source device's
    // address, port, user name and password, and at byte 224 the source channel from payload 9.
    qToLittleEndian<quint32>(1, r + 0);
    qToLittleEndian<quint32>(0, r + 8);
    qToLittleEndian<quint32>(0, r + 16);
    qToLittleEndian<quint32>(1, r + 52);
    putText(r + 88, Fields::kAddressSize, halvex3::FieldText(source->Adress));
    qToLittleEndian<quint32>(uint32_t(source->Port), r + 152);
    putText(r + 156, Fields::kUserSize, halvex3::FieldText(source->UserName));
    putText(r + 188, Fields::kPasswordSize, halvex3::FieldText(source->PassWord));
    qToLittleEndian<quint32>(0, r + 220);
    qToLittleEndian<quint32>(uint32_t(msg->nPayload[9]), r + 224);
    qToLittleEndian<quint32>(0, r + 240);
    if (!decoder->net->SetDevConfig(decoder->dev.LoginHandle, kTypeDecoderChannels, channel, buffer.data(), 0,
                                    kRaw))
        return -1;
    // Success answers 1.
    Reply(msg, 1);
    return 0;
}

int CConfigureMdl::GetScreenDivision(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    std::vector<unsigned char> record(kScreenDivisionSize, 0);
    if (!t->net->GetDevConfig(t->dev.LoginHandle, kTypeScreenDivision, -1, record.data(), kConfigTimeoutMs, 0,
                              kRaw))
        return -1;
    // Answers 1, with payload 1 set to the little-endian word at byte 4 of the record; the
    // controller turns that word into the stored screen division.
    Reply(msg, 1, qFromLittleEndian<qint32>(record.data() + 4), true);
    return 0;
}

int CConfigureMdl::SetScreenDivision(MDL_MSG* msg)
{
    const auto t = FindTarget(msg->nPayload[kPayloadDevice], true);
    if (!t)
        return -1;
    const int window = msg->nPayload[1];
    // The window selects one bit of a 32-bit mask.
    if (msg->nPayload[0] == 1 && (window < 0 || window >= 32))
        return -1;
    std::vector<unsigned char> record(kScreenDivisionSize, 0);
    if (!t->net->GetDevConfig(t->dev.LoginHandle, kTypeScreenDivision, -1, record.data(), kConfigTimeoutMs, 0,
                              kRaw))
        return -1;
    if (msg->nPayload[0] == 1) {
        qToLittleEndian<quint32>(0, record.data() + 4);
        qToLittleEndian<quint32>(uint32_t(1) << window, record.data() + 8);
        record[12] = uint8_t(window);
    } else {
        // Other kinds enable one bit per device channel: 16 channels give 0xFFFF. For 32 or more,
        // all bits are set directly, since 1 << 32 would be undefined.
        const int channels = std::clamp(t->dev.TotalChannel, 0, 32);
        qToLittleEndian<quint32>(2, record.data() + 4);
        qToLittleEndian<quint32>(channels >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << channels) - 1, record.data() + 8);
        record[12] = 0;
    }
    record[16] = 0;
    if (!t->net->SetDevConfig(t->dev.LoginHandle, kTypeScreenDivision, -1, record.data(), 0, kRaw))
        return -1;
    Reply(msg, 0);
    return 0;
}

void CConfigureMdl::SyncDeviceTime(MDL_MSG* msg)
{
    // A device not found or not logged in is skipped without a word, as notifications get no
    // reply.
    if (const auto t = FindTarget(msg->nPayload[kPayloadDevice], true))
        t->net->SynDeviceTime(t->dev.LoginHandle);
}

void CConfigureMdl::SearchDevice()
{
    // The credentials given to found devices are settings (defaults as the
    // devices ship), not constants of the program.
    QSettings global(halvex3::GlobalConfigPath(), QSettings::IniFormat);
    const QByteArray user = global.value(QStringLiteral("Security/SearchUserName"), QStringLiteral("velum"))
                                .toString()
                                .toUtf8();
    const QByteArray password = global.value(QStringLiteral("Security/SearchPassword"), QStringLiteral("velum"))
                                    .toString()
                                    .toUtf8();
    CSDKManager* host = CSDKManager::GetInstance();
    CDataManage* store = CDataManage::GetInstance();
    bool answered = false;
    // The plug-ins are walked by key rather than through the host's shared
    // cursor, which the login module's construction also uses.
    for (int key = 0; key < CSDKManager::kKeyCount; ++key) {
        CNetSDK* net = host->GetNetSDK(key);
        if (!net)
            continue;
        std::vector<SEARCH_DEVICE_INFO> items(ORVO_SEARCH_MAX_ITEMS);
        // Passed in as the list's capacity and returned as how many entries the plug-in filled;
        // the count is then clamped to 0 through ORVO_SEARCH_MAX_ITEMS.
        int count = ORVO_SEARCH_MAX_ITEMS;
        // 3000 is passed to the plug-in as the search's wait; a plug-in whose search fails sends
        // no notice.
        if (!net->SearchDevice(items.data(), &count, 3000))
            continue;
        const int used = std::clamp(count, 0, int(ORVO_SEARCH_MAX_ITEMS));
        for (int i = 0; i < used; ++i) {
            const SEARCH_DEVICE_INFO& it = items[size_t(i)];
            DEVICE_INFO d;
            std::memset(&d, 0, sizeof d);
            // Each text is copied only up to its zero or its source field's size; the MAC copy
            // stops at most one byte short of its source field.
            std::memcpy(d.DevName, it.address, strnlen(it.address, sizeof it.address));
            std::memcpy(d.Adress, it.address2, strnlen(it.address2, sizeof it.address2));
            std::memcpy(d.MAC, it.mac, strnlen(it.mac, sizeof it.mac - 1));
            d.Port = it.port;
            d.DevType = it.deviceClass;
            d.DevFac = it.fac;
            // A setting the record cannot hold whole is left out rather than
            // cut into another account's name or a wrong password.
            if (size_t(user.size()) < sizeof d.UserName)
                halvex3::SetField(d.UserName, std::string_view(user.constData(), size_t(user.size())));
            // The password is set only for make 6; other found devices keep an empty password.
            if (it.fac == 6 && size_t(password.size()) < sizeof d.PassWord)
                halvex3::SetField(d.PassWord, std::string_view(password.constData(), size_t(password.size())));
            store->AddSearchDevice(d);
        }
        MDL_MSG n = MakeMdlMsg(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY, MDL_CONFIGURE, MDL_GUI);
        // The first plug-in that answers sends result 1 and later ones send 0. If keys 0 and 2
        // answer, the notices are result 1 with key 0, then result 0 with key 2.
        n.nResult = answered ? 0 : 1;
        n.nPayload[0] = key;
        PostMessage(&n);
        answered = true;
    }
    // When no plug-in answered, one notice goes out with result -1 and no key.
    if (!answered) {
        MDL_MSG n = MakeMdlMsg(NTF_LAN_SEARCH_RESULT, MSG_NOTIFY, MDL_CONFIGURE, MDL_GUI);
        n.nResult = -1;
        PostMessage(&n);
    }
}
