// Alarm channels on the simulated device: the client's set-up request
// (0x111020, or 0x30400 from older clients) is answered with status 1 and
// the connection stays the channel. The device then sends the frames a test
// hands it, [BE u32 length][BE u32 type][record], keep-alive frames
// (00 00 00 08 00 00 00 02) at a chosen period, and reads what the client
// sends back (the 20-byte answers to type 137). Misbehaviour on demand:
// silence (no keep-alives), a dropped connection, short or oversize frames
// (raw bytes through SendRaw).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdAlarmSetupOld = 0x30400;
inline constexpr uint32_t kCmdAlarmSetup = 0x111020;
inline constexpr uint32_t kAlarmKeepAliveType = 2;

// One frame: type and record; the length word counts the 8 header bytes.
std::vector<uint8_t> AlarmFrame(uint32_t type, const std::vector<uint8_t>& record);
// A snapshot chunk (type 0x20001): number, length, 12 bytes, then the data.
std::vector<uint8_t> SnapshotChunk(uint32_t number, const std::vector<uint8_t>& data);

class AlarmService {
public:
    // Installs the set-up handlers on `device`, which must outlive the service.
    explicit AlarmService(Device& device);
    ~AlarmService();
    AlarmService(const AlarmService&) = delete;
    AlarmService& operator=(const AlarmService&) = delete;

    // Period of keep-alive frames on channels opened from now on and on the
    // open ones; 0: the device stays silent.
    void SetKeepAlive(std::chrono::milliseconds period);
    // Status the next set-up requests are answered with (default 1).
    void SetSetupStatus(uint32_t status);

    // Sends bytes on the newest open channel (false when none is open).
    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool SendFrame(uint32_t type, const std::vector<uint8_t>& record);
    // Closes every open channel (a dropped link).
    void DropChannels();

    int OpenChannels() const;
    int ChannelsOpened() const;
    bool WaitForChannels(int opened, std::chrono::milliseconds timeout) const;
    // The set-up requests' commands and bodies, oldest first.
    std::vector<Request> Setups() const;
    // Bytes the client sent on the channels after the set-up, in 20-byte
    // answers (a shorter rest stays pending).
    std::vector<std::vector<uint8_t>> Answers() const;
    bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
