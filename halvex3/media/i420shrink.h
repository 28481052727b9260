// Shrinking I420 pictures for display. Each output sample is the mean of the
// 2x2 source samples around its centre: two source rows are read per output
// row, so a 1080p picture shrinks to a small pane for a fraction of the cost
// of copying it whole, and the result is as smooth as a two-tap scaler's.
// Used once per picture where a pane shows a stream smaller than it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CI420Shrinker {
public:
    // Planes of a picture: Y, U, V with their row strides in bytes.
    struct Planes {
        const uint8_t* data[3] = {nullptr, nullptr, nullptr};
        int stride[3] = {0, 0, 0};
    };
    struct OutPlanes {
        uint8_t* data[3] = {nullptr, nullptr, nullptr};
        int stride[3] = {0, 0, 0};
    };

    // Shrinks a srcW x srcH picture to dstW x dstH. The output must not be
    // larger than the input in either direction; false (nothing written)
    // when it is or when a size is not positive.
    bool Shrink(const Planes& src, int srcW, int srcH, const OutPlanes& dst, int dstW, int dstH);

    // The same for a tightly packed I420 buffer into another (chroma planes
    // of (w + 1) / 2 x (h + 1) / 2 behind the luma plane).
    bool ShrinkPacked(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH);

    // Bytes of a tightly packed I420 picture of the size.
    static size_t PackedBytes(int width, int height);

private:
    // First source sample of the pair around each output sample's centre.
    static void MakeTable(int src, int dst, std::vector<int>& table);
    void Prepare(int srcW, int srcH, int dstW, int dstH);
    static void ShrinkPlane(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst, int dstStride,
                            int dstW, int dstH, const std::vector<int>& xs, const std::vector<int>& ys);

    int m_srcW = 0, m_srcH = 0, m_dstW = 0, m_dstH = 0;
    std::vector<int> m_lumaX, m_lumaY, m_chromaX, m_chromaY;
};
