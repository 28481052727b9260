// Face and snapshot search on the simulated device: the four query
// commands, their answers [BE u32 length][BE u32 status][payload] and the
// device result records, written from the wire tables (big-endian numbers,
// the picture bytes right behind the record). The links themselves are a
// LongCfgService made with kFaceSearchCommands.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim {

inline constexpr uint32_t kFaceInquireCmd = 0x115018;
inline constexpr uint32_t kFaceSearchCmd = 0x11501B;
inline constexpr uint32_t kSnapInquireCmd = 0x115022;
inline constexpr uint32_t kSnapSearchCmd = 0x115024;
inline const std::vector<uint32_t> kFaceSearchCommands = {kFaceInquireCmd, kFaceSearchCmd, kSnapInquireCmd,
                                                          kSnapSearchCmd};

std::vector<uint8_t> FaceStatus(uint32_t status, const std::vector<uint8_t>& payload = {});
std::vector<uint8_t> FaceWord(uint32_t status, uint32_t value);

// Result records of query types 1-4 with `picture` appended. `seed` fills
// the values and texts; `score` (thousandths) is used by the two searches.
// Record sizes: 304, 308, 212, 220; the size word holds them.
std::vector<uint8_t> FaceResultRecord(int type, uint32_t seed, uint16_t score, const std::vector<uint8_t>& picture);

} // namespace devsim
