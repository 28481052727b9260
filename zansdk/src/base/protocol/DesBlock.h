// The DES block operation (FIPS 46-3): key schedule and one 64-bit block.
// It exists only because the device protocol's block cipher is built from it;
// it is not offered as protection of anything.
#pragma once

#include <cstdint>

struct DesSchedule {
    uint64_t subkeys[16];   // 48-bit round keys, in the order they are applied
};

// Builds the round keys from an 8-byte key (parity bits ignored); with
// `decrypt` the keys are applied in reverse order.
void DesSetKey(const uint8_t key[8], bool decrypt, DesSchedule* schedule);

// Initial permutation, 16 rounds, final permutation on a block read as a
// big-endian 64-bit number.
uint64_t DesProcessBlock(const DesSchedule& schedule, uint64_t block);
