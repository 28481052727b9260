// Replies of the simulated device to device control, PTZ and picture commands.
#include "devsim/control_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "devsim/devsim.h"
#include "wire.h"

namespace devsim {

std::vector<uint8_t> ControlReplies::DefaultCruise()
{
    std::vector<uint8_t> bytes(128);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// A tiny picture-shaped body: start and end markers around some bytes.
std::vector<uint8_t> ControlReplies::DefaultJpeg()
{
    std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0};
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(uint8_t(i * 31));
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

std::vector<uint8_t> BuildPtzProtocolReply(const std::vector<std::pair<uint32_t, std::string>>& protocols)
{
    constexpr size_t kEntries = 200;
    constexpr size_t kEntry = 20;
    std::vector<uint8_t> body(4 + kEntries * kEntry + 4);
    wire::PutBe32(body.data(), uint32_t(body.size()));
    size_t n = 0;
    for (const auto& [type, name] : protocols) {
        if (n == kEntries)
            break;
        uint8_t* e = body.data() + 4 + n * kEntry;
        wire::PutBe32(e, type);
        std::memcpy(e + 4, name.data(), std::min<size_t>(name.size(), 16));
        ++n;
    }
    wire::PutBe32(body.data() + 4 + kEntries * kEntry, uint32_t(n));
    return body;
}

void InstallControlCommands(Device& device, const ControlReplies& replies)
{
    auto answer = [](std::vector<uint8_t> body) {
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(body));
        return [shared](const Request&) {
            Reply reply;
            reply.body = *shared;
            return reply;
        };
    };
    for (uint32_t command : {kCmdSetVideoEffect, kCmdPtzControl, kCmdGetPtzCtrl, kCmdPtzControlWithSpeed,
                             kCmdPtzSelZoomIn, kCmdSetAlarmOut, kCmdTransPtz, kCmdRestoreConfig, kCmdSaveConfig,
                             kCmdReboot, kCmdShutdown, kCmdStartRecord, kCmdStopRecord, kCmdMakeKeyFrame,
                             kCmdMakeKeyFrameSub, kCmdFocusOnePush, kCmdResetLens})
        device.SetHandler(command, answer({}));

    device.SetHandler(kCmdGetVideoEffect, answer(replies.videoEffect));
    device.SetHandler(kCmdGetPtzProtocol, answer(BuildPtzProtocolReply(replies.ptzProtocols)));
    device.SetHandler(kCmdGetPtzCruise, answer(replies.cruise));
    device.SetHandler(kCmdCaptureJpeg, answer(replies.jpeg));
    device.SetHandler(kCmdGetAlarmOutNew, answer(replies.alarmOut));
    std::vector<uint8_t> oldAlarm;
    wire::AppendBe32(oldAlarm, replies.alarmOutOld);
    device.SetHandler(kCmdGetAlarmOutOld, answer(oldAlarm));
    device.SetHandler(kCmdWorkStateOld, answer(std::vector<uint8_t>(replies.workStateOldLength)));
    device.SetHandler(kCmdWorkStateNew, answer(std::vector<uint8_t>(replies.workStateNewLength)));
}

} // namespace devsim
