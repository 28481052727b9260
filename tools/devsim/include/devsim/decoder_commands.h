// The program's "quorlib decoder" command, for end-to-end tests that check
// what a client wrote into the simulated decoder:
//   quorlib decoder <output 0-31> <entry 0-31>   "ok" and the entry's 208
//                                                bytes of the tour list, hex
//   quorlib decoder <output 0-31> settings       "ok" and the output's first
//                                                52 bytes, hex
//   quorlib decoder display                      "ok" and the display
//                                                record's first 32 bytes, hex
// The bytes come from the first device that plays a decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devsim {

// `record(command)` gives the decoder's record of command 5 or 6 (empty
// when no device plays a decoder).
std::string RunDecoderCommand(const std::vector<std::string>& args,
                              const std::function<std::vector<uint8_t>(int command)>& record);

} // namespace devsim
