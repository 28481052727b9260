// DIGI_CH_TOUR_LIST: a decoder's digital channel tours, the 214,660-byte
// record of configuration type 5, kept as the decoder's bytes. Fields are
// little-endian int32 and zero-terminated texts at fixed offsets; every
// access goes through the offsets below with explicit byte order, so bytes
// the client does not use (reserved fields, other outputs) stay as read.
#pragma once

#include "data/decoderentry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct DIGI_CH_TOUR_LIST {
    static constexpr size_t kOutputs = 32;
    static constexpr size_t kEntries = 32;
    static constexpr size_t kOutputSize = 6708;  // DIGI_CH_TOUR_CFG
    static constexpr size_t kEntrySize = 208;    // DIGI_CH_TOUR_ITEM
    static constexpr size_t kSize = 4 + kOutputs * kOutputSize;

    // DIGI_CH_TOUR_CFG fields, from the output's start.
    enum OutputField : size_t {
        OutEnable = 0,
        OutLinkMode = 8,
        OutStayTime = 12,
        OutCurEntry = 16,
        OutDecodePolicy = 20,
        OutAVDecode = 24,
        OutEntryCount = 48,
        OutEntries = 52,
    };
    // DIGI_CH_TOUR_ITEM fields, from the entry's start.
    enum EntryField : size_t {
        EntEnable = 0,
        EntName = 4,         // 32 bytes, UTF-8
        EntAddress = 36,     // 64 bytes
        EntPort = 100,
        EntUserName = 104,   // 32 bytes
        EntPassword = 136,   // 32 bytes
        EntDevType = 168,
        EntChannel = 172,
        EntStreamType = 176,
        EntPreset = 180,
        EntPresetEnable = 184,
        EntTransProtocol = 188,
    };
    static constexpr size_t kNameSize = 32;
    static constexpr size_t kAddressSize = halvex3::DecoderEntryFields::kAddressSize;
    static constexpr size_t kUserSize = halvex3::DecoderEntryFields::kUserSize;
    static constexpr size_t kPasswordSize = halvex3::DecoderEntryFields::kPasswordSize;

    std::array<uint8_t, kSize> bytes{};

    static constexpr size_t OutputAt(size_t output) { return 4 + output * kOutputSize; }
    static constexpr size_t EntryAt(size_t output, size_t entry)
    {
        return OutputAt(output) + OutEntries + entry * kEntrySize;
    }

    void* data() { return bytes.data(); }
    int32_t Get(size_t at) const;
    void Set(size_t at, int32_t value);
    int32_t Out(size_t output, OutputField f) const { return Get(OutputAt(output) + f); }
    void SetOut(size_t output, OutputField f, int32_t v) { Set(OutputAt(output) + f, v); }
    int32_t Ent(size_t output, size_t entry, EntryField f) const { return Get(EntryAt(output, entry) + f); }
    void SetEnt(size_t output, size_t entry, EntryField f, int32_t v) { Set(EntryAt(output, entry) + f, v); }
    // The zero-terminated text of a field (the whole field when it has no
    // terminator).
    std::string Text(size_t at, size_t size) const;
    // Stores `text` (which the caller made fit: at most size - 1 bytes) and
    // zeroes the rest of the field.
    void SetText(size_t at, size_t size, const std::string& text);
};

static_assert(DIGI_CH_TOUR_LIST::kSize == 214660);
static_assert(DIGI_CH_TOUR_LIST::OutEntries + DIGI_CH_TOUR_LIST::kEntries * DIGI_CH_TOUR_LIST::kEntrySize ==
              DIGI_CH_TOUR_LIST::kOutputSize);
static_assert(DIGI_CH_TOUR_LIST::EntTransProtocol + 4 + 16 == DIGI_CH_TOUR_LIST::kEntrySize);
static_assert(sizeof(DIGI_CH_TOUR_LIST) == DIGI_CH_TOUR_LIST::kSize);
