/*
 * Packs and unpacks the bits of one coded frame in the header's word layout. Writer and reader
 * share Place, which maps a running bit number to a byte and a bit. Both count capacity in whole
 * 16-bit words, so an odd trailing byte is never written by Put or FillTail, nor read by Get. The
 * constructor zeroes the frame, so PutBit only has to set 1 bits.
 */
#include "codec/G7221Frame.h"

namespace {

// Byte and bit of frame bit `n`: word n / 16 holds it at bit 15 - n % 16,
// and a word's high byte is stored second.
struct BitPlace {
    size_t byte;
    int bit;
};

BitPlace Place(size_t n)
{
    const size_t word = n / 16;
    const int inWord = 15 - static_cast<int>(n % 16);
    // Example: n = 3 is in word 0 at bit 12; that is the word's high byte, so byte 1, bit 4.
    return BitPlace{word * 2 + (inWord >= 8 ? 1 : 0), inWord & 7};
}

} // namespace

G7221FrameWriter::G7221FrameWriter(uint8_t* frame, size_t bytes)
    : frame_(frame), capacityBits_((bytes / 2) * 16)
{
    for (size_t i = 0; i < bytes; ++i)
        frame_[i] = 0;
}

void G7221FrameWriter::PutBit(int bit)
{
    // A bit past capacity is dropped rather than written, and the flag lets the caller see that
    // the frame did not fit.
    if (bits_ >= capacityBits_) {
        overflow_ = true;
        return;
    }
    const BitPlace p = Place(bits_++);
    if (bit)
        frame_[p.byte] = static_cast<uint8_t>(frame_[p.byte] | (1u << p.bit));
}

void G7221FrameWriter::Put(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        PutBit(static_cast<int>((value >> i) & 1u));
}

void G7221FrameWriter::FillTail()
{
    for (size_t n = bits_; n < capacityBits_; ++n) {
        const BitPlace p = Place(n);
        frame_[p.byte] = static_cast<uint8_t>(frame_[p.byte] | (1u << p.bit));
    }
}

G7221FrameReader::G7221FrameReader(const uint8_t* frame, size_t bytes)
    : frame_(frame), capacityBits_((bytes / 2) * 16)
{
}

uint32_t G7221FrameReader::Get(int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        int bit = 1;
        if (pos_ < capacityBits_) {
            const BitPlace p = Place(pos_++);
            bit = (frame_[p.byte] >> p.bit) & 1;
        } else {
            exhausted_ = true;
        }
        v = (v << 1) | static_cast<uint32_t>(bit);
    }
    return v;
}
