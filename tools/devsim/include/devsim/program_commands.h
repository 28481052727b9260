// Commands to the running devsim program, one per line on its standard input
// or its control port (--control),
// for end-to-end tests that need a device to misbehave on cue:
//   pallnet alarm <kind> <text>         push an alarm message to subscribed links
//   quorlib alarm <channel> <type> <state>
//   <family> drop                       close every link of that device at once
//   <family> stall on|off               stop / resume answering and sending
//   <family> ptz                        the PTZ calls the devices logged:
//                                       "ok" and one "channel,command,a,b,c,stop"
//                                       word per call (the last 64)
//   quorlib decoder ...                 a simulated decoder's bytes
//                                       (devsim/decoder_commands.h)
// A command reaches every device of the family the program runs.
// Each line gets one reply line: "ok" or "error: <reason>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devsim {

// What a command does to the devices; the program binds these to its
// devices, tests to recorders.
struct ProgramTargets {
    std::function<void(int kind, const std::vector<uint8_t>& message)> pallnetAlarm;
    std::function<void()> pallnetDrop;
    std::function<void(bool)> pallnetStall;
    std::function<void(int32_t channel, int32_t type, uint8_t state)> quorAlarm;
    std::function<void()> quorDrop;
    std::function<void(bool)> quorStall;
    // The Quorlib-family devices' open links: live, playback, download, talk.
    std::function<std::vector<int>()> quorLinks;
    // The PTZ calls logged, oldest first, each as "channel,command,a,b,c,stop".
    std::function<std::vector<std::string>()> pallnetPtz;
    std::function<std::vector<std::string>()> quorPtz;
    // Record 5 or 6 of the first Quorlib-family decoder; empty without one.
    std::function<std::vector<uint8_t>(int command)> quorDecoderRecord;
};

// Whether a line names a device family (its first word), i.e. is one of
// these commands, right or wrong.
bool IsFamilyCommand(const std::string& line);

// Runs one command line; returns the reply line (without a newline).
std::string RunProgramCommand(const std::string& line, const ProgramTargets& targets);

} // namespace devsim
