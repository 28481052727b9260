// The wide-band speech codec's parameter record and its coded-frame bit
// layout: a frame's bits fill 16-bit words, earliest bit in bit 15, each word
// stored low byte first; bits left over at the end of a frame are 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct G7221_INIT_PARAM {
    uint32_t bitRate;     // 16000, 24000 or 32000; set by the caller
    uint32_t cpuFeatures; // bit 0 MMX, 1 SSE, 2 SSE2, 3 3DNow!; written by GetMemSize
    uint32_t stateSize;   // written by GetMemSize; read by Init as the buffer size
    void* state;          // the caller's state buffer
};
// 16 bytes with 4-byte pointers; the pointer's alignment makes it 24.
static_assert(sizeof(G7221_INIT_PARAM) == (sizeof(void*) == 8 ? 24 : 16));

inline constexpr int kG7221FrameSamples = 320;

// Bytes of one coded frame at `bitRate`, 0 for a rate the codec refuses.
constexpr size_t G7221FrameBytes(uint32_t bitRate)
{
    return bitRate == 16000 || bitRate == 24000 || bitRate == 32000 ? bitRate / 400 : 0;
}

// Appends bits to one coded frame of `bytes` bytes (an even count).
class G7221FrameWriter {
public:
    G7221FrameWriter(uint8_t* frame, size_t bytes);
    // The low `count` bits of `value`, most significant first; bits past
    // the end of the frame are dropped and counted as overflow.
    void Put(uint32_t value, int count);
    // Sets every bit not written to 1. Call once, at the end.
    void FillTail();
    size_t bitsWritten() const { return bits_; }
    bool overflowed() const { return overflow_; }

private:
    void PutBit(int bit);
    uint8_t* frame_;
    size_t capacityBits_;
    size_t bits_ = 0;
    bool overflow_ = false;
};

// Reads the bits of one coded frame in the order they were written. Past
// the end it gives 1 bits (the tail value) and reports exhaustion.
class G7221FrameReader {
public:
    G7221FrameReader(const uint8_t* frame, size_t bytes);
    uint32_t Get(int count);
    size_t bitsLeft() const { return capacityBits_ - pos_; }
    bool exhausted() const { return exhausted_; }

private:
    const uint8_t* frame_;
    size_t capacityBits_;
    size_t pos_ = 0;
    bool exhausted_ = false;
};
