// Replies of the simulated device to device control, PTZ and picture commands.
#include "devsim/control_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "devsim/devsim.h"
#include "wire.h"

namespace devsim {

// Makes 128 bytes where byte i is (i * 7 + 1) mod 256. For example bytes 0 to 2 are 1, 8 and 15,
// and byte 37 is 260 mod 256, which is 4. Every call returns the same bytes.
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
    // Four opening bytes, then 1000 bytes of (i * 31) mod 256, then two closing bytes, for 1006
    // bytes in all.
    std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0};
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(uint8_t(i * 31));
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

// Builds a body of fixed size, 4 + 200 * 20 + 4 = 4008 bytes, whatever the list length. The body
// opens with its own length as a big-endian word, followed by 200 slots of 20 bytes and then the
// count. Each slot holds a type word and up to 16 name bytes; the rest stays zero, and a name of
// 16 or more bytes fills the field with no zero after it. Entries past 200 are dropped.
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
    // The count sits at offset 4004, right after the last slot. It is the number of slots filled,
    // so an empty list gives 0.
    wire::PutBe32(body.data() + 4 + kEntries * kEntry, uint32_t(n));
    return body;
}

// Builds an 11704-byte body. The status is at 0, and 33 items of three words fill bytes 4 to 399.
// Then come 64 entries of 172 bytes from offset 400, the last one ending at 400 + 64 * 172 =
// 11408. tableC takes 160 bytes and tableD 96, then the final word sits at 11664 and the flags
// byte at 11668. Bytes after 11668 stay zero.
std::vector<uint8_t> BuildWorkStateReply(const WorkState& state)
{
    std::vector<uint8_t> body(11704);
    uint8_t* p = body.data();
    wire::PutBe32(p, state.status);
    for (size_t i = 0; i < 33; ++i)
        for (size_t k = 0; k < 3; ++k)
            wire::PutBe32(p + 4 + i * 12 + k * 4, state.items[i][k]);
    for (size_t e = 0; e < 64; ++e) {
        const WorkState::Entry& from = state.entries[e];
        // Inside an entry, six 24-byte slots start at offset 12. Each slot holds a 4-byte IPv4
        // address and then a 16-byte IPv6 address, which leaves 4 zero bytes per slot; the last
        // slot spans bytes 132 to 155. Bytes 161 to 171 stay zero.
        uint8_t* w = p + 400 + e * 172;
        std::memcpy(w, from.state, 4);
        wire::PutBe32(w + 4, from.value1);
        wire::PutBe32(w + 8, from.value2);
        for (size_t k = 0; k < 6; ++k) {
            std::memcpy(w + 12 + k * 24, from.ipv4[k], 4);
            std::memcpy(w + 16 + k * 24, from.ipv6[k], 16);
        }
        wire::PutBe32(w + 156, from.value3);
        w[160] = from.last;
    }
    std::memcpy(p + 11408, state.tableC, 160);
    std::memcpy(p + 11568, state.tableD, 96);
    wire::PutBe32(p + 11664, state.final);
    p[11668] = state.flags;
    return body;
}

// Appends rather than places. The body is the status, then 8 items (form700) or 16 items of three
// words, then 16 entries of 36 bytes each: state, two words and six IPv4 addresses. It ends with
// 16 bytes of tableC, 4 bytes of tableD and the final word. That is 4 + 96 + 576 + 24 = 700 bytes
// for the 8-item form, or 796 bytes with 16 items.
std::vector<uint8_t> BuildWorkStateReplyOld(const WorkState& state, bool form700)
{
    const size_t items = form700 ? 8 : 16;
    std::vector<uint8_t> body;
    wire::AppendBe32(body, state.status);
    for (size_t i = 0; i < items; ++i)
        for (size_t k = 0; k < 3; ++k)
            wire::AppendBe32(body, state.items[i][k]);
    for (size_t e = 0; e < 16; ++e) {
        const WorkState::Entry& from = state.entries[e];
        body.insert(body.end(), from.state, from.state + 4);
        wire::AppendBe32(body, from.value1);
        wire::AppendBe32(body, from.value2);
        for (size_t k = 0; k < 6; ++k)
            body.insert(body.end(), from.ipv4[k], from.ipv4[k] + 4);
    }
    body.insert(body.end(), state.tableC, state.tableC + 16);
    body.insert(body.end(), state.tableD, state.tableD + 4);
    wire::AppendBe32(body, state.final);
    return body;
}

// Looks only at the two PTZ control commands. The payload opens with a channel word and a code
// word whose top bit marks a stop, in which case the code is the word's complement. For example,
// the word 0xFFFFFFE1 gives stop with code 0x1E, which is 30.
std::vector<PtzCall> DecodePtzCalls(const std::vector<Request>& requests, size_t* malformed)
{
    std::vector<PtzCall> calls;
    size_t bad = 0;
    for (const Request& r : requests) {
        const uint32_t command = r.header.command;
        if (command != kCmdPtzControl && command != kCmdPtzControlWithSpeed)
            continue;
        const std::vector<uint8_t>& p = r.payload;
        PtzCall call;
        call.wireCommand = command;
        // A payload under 8 bytes is counted in bad and produces no call.
        if (p.size() < 8) {
            ++bad;
            continue;
        }
        call.channel = wire::Be32(p.data());
        const uint32_t word = wire::Be32(p.data() + 4);
        call.stop = (word & 0x80000000u) != 0;
        call.code = call.stop ? ~word : word;
        // The speed variant needs exactly 12 bytes. Plain control accepts 8 or 12 bytes and counts
        // any other size as malformed.
        if (command == kCmdPtzControlWithSpeed) {
            if (p.size() != 12) {
                ++bad;
                continue;
            }
            call.speed = wire::Be32(p.data() + 8);
        } else if (p.size() == 12 && call.code >= 30 && call.code <= 38) {
            call.cruise = p[8];
            call.point = p[9];
            call.value = uint32_t(p[10]) << 8 | p[11];
        } else if (p.size() == 12) {
            call.value = wire::Be32(p.data() + 8);
        } else if (p.size() != 8) {
            ++bad;
            continue;
        }
        calls.push_back(call);
    }
    // malformed may be null, in which case the count is simply not reported.
    if (malformed)
        *malformed = bad;
    return calls;
}

void InstallControlCommands(Device& device, const ControlReplies& replies)
{
    // Puts the body once into a shared, immutable vector. Each call then copies it into a fresh
    // Reply, and copies of the returned handler all share that one vector.
    auto answer = [](std::vector<uint8_t> body) {
        auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(body));
        return [shared](const Request&) {
            Reply reply;
            reply.body = *shared;
            return reply;
        };
    };
    // Each of these commands is answered with an empty body.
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
    // The old alarm-out reply is a single big-endian word.
    std::vector<uint8_t> oldAlarm;
    wire::AppendBe32(oldAlarm, replies.alarmOutOld);
    device.SetHandler(kCmdGetAlarmOutOld, answer(oldAlarm));
    // Only a configured length of exactly 700 selects the 8-item form. The resize then cuts or
    // zero-pads either form to the configured length.
    std::vector<uint8_t> workOld = BuildWorkStateReplyOld(replies.workState, replies.workStateOldLength == 700);
    workOld.resize(replies.workStateOldLength);
    device.SetHandler(kCmdWorkStateOld, answer(std::move(workOld)));
    std::vector<uint8_t> workNew = BuildWorkStateReply(replies.workState);
    // A shorter configured length cuts the 11704-byte body, and a longer one pads it with zeros.
    workNew.resize(replies.workStateNewLength);
    device.SetHandler(kCmdWorkStateNew, answer(std::move(workNew)));
}

} // namespace devsim
