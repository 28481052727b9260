/*
 * Reads the displayed picture size out of an H.264 sequence parameter set. ReadSpsPictureSize
 * finds the first start code followed by a type-7 NAL header in an Annex-B buffer, cuts the set at
 * the next start code and hands it to ReadSpsNalPictureSize. That function drops the header byte
 * and the emulation-prevention bytes into a private RBSP copy. ParseRbsp then walks the syntax
 * elements in order with BitReader, reading and range-checking everything before the frame size
 * and cropping fields and keeping only those. Any failed read or out-of-range value ends the walk
 * with false, and width and height are written only after the final size check passes.
 */
#include "SpsReader.h"

#include <vector>

namespace {

// Reads bits most significant first over a byte buffer, with m_pos counting bits from the start. A
// failed read may leave the position part-way through a field, so every caller gives up on the
// first false.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}

    bool Bit(uint32_t* value)
    {
        // Byte m_pos >> 3, bit 7 - (m_pos & 7): position 0 is the top bit of the first byte,
        // position 9 is bit 6 of the second.
        if (m_pos >= m_bits)
            return false;
        *value = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u;
        ++m_pos;
        return true;
    }
    bool Bits(int count, uint32_t* value)
    {
        uint32_t v = 0;
        // Each step shifts the value left and appends one bit. With count 0 the loop does not run
        // and the value is 0.
        for (int i = 0; i < count; ++i) {
            uint32_t b;
            if (!Bit(&b))
                return false;
            v = (v << 1) | b;
        }
        *value = v;
        return true;
    }
    // Exp-Golomb ue(v); codes longer than 32 bits are refused.
    bool Ue(uint32_t* value)
    {
        // Counts leading zeros up to the terminating 1. A 32nd zero is refused, so at most 31
        // suffix bits follow and the value stays at or below 2^32 - 2.
        int zeros = 0;
        uint32_t b = 0;
        while (true) {
            if (!Bit(&b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (zeros > 0 && !Bits(zeros, &rest))
            return false;
        *value = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
        return true;
    }
    bool Se(int32_t* value)
    {
        uint32_t code;
        if (!Ue(&code))
            return false;
        // Maps codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive. The sum is done in
        // 64 bits, so code + 1 cannot wrap.
        const int64_t magnitude = (int64_t{code} + 1) / 2;
        *value = static_cast<int32_t>((code & 1) ? magnitude : -magnitude);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

// Consumes one scaling list only to move past it. Once a delta drives `next` to 0, the rest of the
// list repeats `last` and no further bits are read. For example, last = 8 and delta = -8 give next
// = (8 - 8 + 256) % 256 = 0.
bool SkipScalingList(BitReader& br, int size)
{
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta;
            if (!br.Se(&delta) || delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Lists the profile_idc values whose set carries chroma format, bit depth and scaling-matrix
// fields. For every other profile those fields are absent and the 4:2:0 default set below stands.
bool HasChromaInfo(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

bool ParseRbsp(const uint8_t* rbsp, size_t length, int* width, int* height)
{
    BitReader br(rbsp, length);
    // Reads profile_idc, the constraint byte, level_idc and the set id, which must be 31 or less.
    uint32_t profile, constraints, level, id;
    if (!br.Bits(8, &profile) || !br.Bits(8, &constraints) || !br.Bits(8, &level) ||
        !br.Ue(&id) || id > 31)
        return false;

    uint32_t chromaFormat = 1;
    uint32_t separatePlanes = 0;
    if (HasChromaInfo(profile)) {
        uint32_t depthLuma, depthChroma, bypass, matrixPresent;
        if (!br.Ue(&chromaFormat) || chromaFormat > 3)
            return false;
        if (chromaFormat == 3 && !br.Bit(&separatePlanes))
            return false;
        if (!br.Ue(&depthLuma) || depthLuma > 6 || !br.Ue(&depthChroma) || depthChroma > 6 ||
            !br.Bit(&bypass) || !br.Bit(&matrixPresent))
            return false;
        if (matrixPresent) {
            // 4:4:4 carries twelve lists, others eight. The first six are 4x4 lists of 16 entries
            // and the rest are 8x8 lists of 64.
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                uint32_t present;
                if (!br.Bit(&present))
                    return false;
                if (present && !SkipScalingList(br, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }

    uint32_t log2MaxFrameNum, pocType;
    // These fields are read only to stay aligned. log2_max_frame_num and the POC fields are
    // checked for range but not kept.
    if (!br.Ue(&log2MaxFrameNum) || log2MaxFrameNum > 12 || !br.Ue(&pocType))
        return false;
    if (pocType == 0) {
        uint32_t log2MaxPocLsb;
        if (!br.Ue(&log2MaxPocLsb) || log2MaxPocLsb > 12)
            return false;
    } else if (pocType == 1) {
        uint32_t alwaysZero, cycle;
        int32_t ignored;
        if (!br.Bit(&alwaysZero) || !br.Se(&ignored) || !br.Se(&ignored) || !br.Ue(&cycle) ||
            cycle > 255)
            return false;
        // pocType 1 carries `cycle` signed offsets, capped at 255, which are read and dropped.
        for (uint32_t i = 0; i < cycle; ++i)
            if (!br.Se(&ignored))
                return false;
    } else if (pocType != 2) {
        return false;
    }

    uint32_t refFrames, gaps, widthMbs, heightUnits, frameMbsOnly, direct8x8, cropping;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (!br.Ue(&refFrames) || !br.Bit(&gaps) || !br.Ue(&widthMbs) || !br.Ue(&heightUnits) ||
        !br.Bit(&frameMbsOnly))
        return false;
    // The adaptive frame/field flag is present only for streams that may hold field pictures.
    if (!frameMbsOnly) {
        uint32_t adaptive;
        if (!br.Bit(&adaptive))
            return false;
    }
    if (!br.Bit(&direct8x8) || !br.Bit(&cropping))
        return false;
    if (cropping && (!br.Ue(&cropLeft) || !br.Ue(&cropRight) || !br.Ue(&cropTop) ||
                     !br.Ue(&cropBottom)))
        return false;
    // Far above any level's limit; keeps the arithmetic below in range.
    if (widthMbs >= 4096 || heightUnits >= 4096)
        return false;

    // Crop units follow the chroma sampling (H.264 7.4.2.1.1).
    const uint32_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
    int64_t cropUnitX = 1;
    // Monochrome or separately coded planes crop in whole luma samples horizontally and in field
    // pairs vertically when frameMbsOnly is 0.
    int64_t cropUnitY = 2 - frameMbsOnly;
    if (chromaArrayType != 0) {
        const int subWidth = chromaArrayType == 3 ? 1 : 2;
        const int subHeight = chromaArrayType == 1 ? 2 : 1;
        cropUnitX = subWidth;
        cropUnitY = subHeight * (2 - frameMbsOnly);
    }
    // A 1080p 4:2:0 progressive stream has widthMbs 119, heightUnits 67 and cropBottom 4. That
    // gives w = 16 * 120 = 1920 and h = 16 * 1 * 68 - 2 * 4 = 1080.
    const int64_t w = 16 * (int64_t{widthMbs} + 1) - cropUnitX * (int64_t{cropLeft} + cropRight);
    // When frameMbsOnly is 0, height units are field-pair rows of macroblocks, so the coded height
    // doubles.
    const int64_t h = 16 * (2 - int64_t{frameMbsOnly}) * (int64_t{heightUnits} + 1) -
                      cropUnitY * (int64_t{cropTop} + cropBottom);
    // Cropping that eats the whole picture or more is refused, not clamped.
    if (w <= 0 || h <= 0)
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

} // namespace

bool ReadSpsNalPictureSize(const uint8_t* nal, size_t length, int* width, int* height)
{
    // Two bytes at least: the NAL header plus one payload byte. The low five header bits must be
    // 7.
    if (nal == nullptr || length < 2 || (nal[0] & 0x1F) != 7 || width == nullptr ||
        height == nullptr)
        return false;
    // Remove emulation-prevention bytes (00 00 03 -> 00 00).
    std::vector<uint8_t> rbsp;
    rbsp.reserve(length);
    int zeros = 0;
    // Starts after the header byte, which is not part of the RBSP.
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = nal[i];
        // After two zero bytes a 03 is dropped and the zero count restarts, so 00 00 03 01 becomes
        // 00 00 01 and 00 00 03 00 00 03 loses both 03s.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    return ParseRbsp(rbsp.data(), rbsp.size(), width, height);
}

bool ReadSpsPictureSize(const uint8_t* data, size_t length, int* width, int* height)
{
    if (data == nullptr)
        return false;
    // Matches the three-byte form. A four-byte 00 00 00 01 is found at its last three bytes.
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7) {
            const size_t start = i + 3;
            size_t end = length;
            // The set ends at the next start code, if any.
            for (size_t j = start + 1; j + 2 < length; ++j) {
                // The set also ends at 00 00 00, which covers trailing zero padding and the lead
                // of a four-byte start code.
                if (data[j] == 0 && data[j + 1] == 0 && (data[j + 2] == 1 || data[j + 2] == 0)) {
                    end = j;
                    break;
                }
            }
            // Only the first set found is parsed: if it fails, a later one is not tried.
            return ReadSpsNalPictureSize(data + start, end - start, width, height);
        }
    }
    return false;
}

