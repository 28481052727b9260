// Upgrade files: a run of blocks, each a scrambled header followed by its
// image. The header, once de-scrambled, names the devices the block is for
// (its match value) and the block's total length.
#pragma once

#include <cstdint>

inline constexpr uint32_t kUpgradeMagic = 0x564E515A;   // "ZQNV", little-endian
inline constexpr uint32_t kUpgradeHeaderMax = 0x100000;
inline constexpr uint32_t kUpgradeHeaderMin = 64;
inline constexpr uint32_t kErrNotUpgradeFormat = 39;

// XORs `count` bytes of a header (counted from its first byte) with the
// scramble key; the same call scrambles and de-scrambles. -1 for a null
// source or destination.
int DescrambleUpgradeData(const uint8_t* source, uint8_t* destination, uint32_t count);

// The part of the file at `fd` (of `fileLength` bytes) to send to a device
// that answered `deviceMatch` to the image query: the matching block, or
// the whole file. 0, or -1 with the last error set: 35 read failure, 41 no
// memory, 39 a header that does not hold together (length under 64 or over
// 1 MiB, a block shorter than its header or running past the file's end).
int SelectUpgradeBlock(int fd, uint64_t fileLength, uint32_t deviceMatch, uint64_t* offset, uint64_t* length);
