// Device control, PTZ and picture commands of the simulated device: each is
// answered with status 1 and the reply body a client expects of it. Every
// request is recorded like any other, so tests read back the exact bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

class Device;
struct Request;

inline constexpr uint32_t kCmdGetVideoEffect = 0x30007;
inline constexpr uint32_t kCmdSetVideoEffect = 0x30008;
inline constexpr uint32_t kCmdCaptureJpeg = 0x30009;
inline constexpr uint32_t kCmdPtzControl = 0x30200;
inline constexpr uint32_t kCmdGetPtzCtrl = 0x30201;
inline constexpr uint32_t kCmdPtzControlWithSpeed = 0x30203;
inline constexpr uint32_t kCmdGetPtzCruise = 0x30210;
inline constexpr uint32_t kCmdPtzSelZoomIn = 0x30290;
inline constexpr uint32_t kCmdSetAlarmOut = 0x30401;
inline constexpr uint32_t kCmdGetAlarmOutOld = 0x30402;
inline constexpr uint32_t kCmdTransPtz = 0x30601;
inline constexpr uint32_t kCmdRestoreConfig = 0x30700;
inline constexpr uint32_t kCmdSaveConfig = 0x30800;
inline constexpr uint32_t kCmdReboot = 0x30900;
inline constexpr uint32_t kCmdShutdown = 0x30A00;
inline constexpr uint32_t kCmdStartRecord = 0x30D00;
inline constexpr uint32_t kCmdStopRecord = 0x30D01;
inline constexpr uint32_t kCmdWorkStateOld = 0x40000;
inline constexpr uint32_t kCmdMakeKeyFrame = 0x90100;
inline constexpr uint32_t kCmdMakeKeyFrameSub = 0x90101;
inline constexpr uint32_t kCmdGetAlarmOutNew = 0x111010;
inline constexpr uint32_t kCmdWorkStateNew = 0x111070;
inline constexpr uint32_t kCmdGetPtzProtocol = 0x111080;
inline constexpr uint32_t kCmdFocusOnePush = 0x113003;
inline constexpr uint32_t kCmdResetLens = 0x113004;

// The running state a device reports. The wire forms hold addresses as four
// bytes in the device's order (the text form reads them back to front).
struct WorkState {
    struct Entry {
        uint8_t state[4] = {};
        uint32_t value1 = 0;
        uint32_t value2 = 0;
        uint8_t ipv4[6][4] = {};
        uint8_t ipv6[6][16] = {};   // the newest form only
        uint32_t value3 = 0;        // the newest form only
        uint8_t last = 0;           // the newest form only
    };
    uint32_t status = 0;
    uint32_t items[33][3] = {};     // 33 in the newest form, 16 in the 796-byte one, 8 in the 700-byte one
    Entry entries[64];              // 64 in the newest form, 16 in the old ones
    uint8_t tableC[160] = {};       // 16 bytes in the old forms
    uint8_t tableD[96] = {};        // 4 bytes in the old forms
    uint32_t final = 0;
    uint8_t flags = 0;              // the newest form only: bit 0 flag 0, bit 1 flag 1
};

// The answer to 0x111070 (11704 bytes) and the two answers to 0x40000
// (796 bytes from 0x010214CF on, 700 bytes before), big-endian words.
std::vector<uint8_t> BuildWorkStateReply(const WorkState& state);
std::vector<uint8_t> BuildWorkStateReplyOld(const WorkState& state, bool form700);

// What the device answers to the commands that return data.
struct ControlReplies {
    std::vector<uint8_t> videoEffect{26, 0, 128, 255};     // brightness, contrast, saturation, hue bytes
    std::vector<std::pair<uint32_t, std::string>> ptzProtocols{{3, "PELCO_P"}, {8, "PELCO_D"}};
    std::vector<uint8_t> cruise = DefaultCruise();          // up to 128 bytes
    std::vector<uint8_t> jpeg = DefaultJpeg();
    std::vector<uint8_t> alarmOut{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};   // 16 bytes, bit per output
    uint32_t alarmOutOld = 0x0000000A;                      // big-endian word, bit per output
    WorkState workState;                                    // all zero unless set
    size_t workStateOldLength = 796;                        // 700 for devices before 0x010214CF
    size_t workStateNewLength = 11704;                      // a shorter answer is cut, a longer one zero-padded

    static std::vector<uint8_t> DefaultCruise();
    static std::vector<uint8_t> DefaultJpeg();
};

// A PTZ command as the device reads it from a request (big-endian words).
// 0x30200 carries the channel and a command word, then for the preset codes
// (8 set, 9 delete, 39 go to) a 32-bit preset number and for the cruise
// codes (30-38) a cruise byte, a point byte and a 16-bit value; 0x30203
// carries the channel, the command word and a speed word. A stop travels as
// the complement of the command word.
struct PtzCall {
    uint32_t wireCommand = 0;  // kCmdPtzControl or kCmdPtzControlWithSpeed
    uint32_t channel = 0;      // as sent (the client counts from 1)
    uint32_t code = 0;
    bool stop = false;
    uint32_t speed = 0;        // 0x30203 only
    uint32_t value = 0;        // preset number, or a cruise point's 16-bit value
    uint8_t cruise = 0;        // cruise codes only
    uint8_t point = 0;
};

// The PTZ commands among `requests`, in order. A PTZ request whose length
// fits none of the forms is left out (`malformed` counts them).
std::vector<PtzCall> DecodePtzCalls(const std::vector<Request>& requests, size_t* malformed = nullptr);

// The 4008-byte protocol list body: BE length, 200 entries {BE type, name[16]}, BE count.
std::vector<uint8_t> BuildPtzProtocolReply(const std::vector<std::pair<uint32_t, std::string>>& protocols);

// Answers every control command on `device` (a Device installs the defaults
// itself; call again to change the replies).
void InstallControlCommands(Device& device, const ControlReplies& replies = {});

} // namespace devsim
