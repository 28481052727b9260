/*
 * Shrinks I420 pictures by giving each output sample the rounded mean of a 2x2 source block, whose
 * top-left corner comes from per-axis tables. Shrink checks the sizes and Prepare rebuilds the
 * luma and chroma tables only when a size changes. ShrinkPlane then runs once on luma and twice on
 * chroma at halved, rounded-up sizes. ShrinkPacked only lays the planes over two contiguous
 * buffers.
 */
#include "media/i420shrink.h"

#include <algorithm>

size_t CI420Shrinker::PackedBytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Example: 5x3 needs 15 luma bytes plus two 3x2 chroma planes, 27 in all.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

void CI420Shrinker::MakeTable(int src, int dst, std::vector<int>& table)
{
    // Output sample o covers source [o * src / dst, (o + 1) * src / dst); its
    // centre lies at (2o + 1) * src / (2 * dst) - 0.5 in sample positions, and
    // the pair starts at the sample left of (or on) it.
    table.resize(static_cast<size_t>(dst));
    // The pair's first sample may be at most src - 2 so that its neighbour exists; a one-sample
    // axis gives 0.
    const int64_t last = std::max(0, src - 2);
    for (int o = 0; o < dst; ++o) {
        // Example: src 4, dst 2 gives (4 - 2) / 4 = 0 and (12 - 2) / 4 = 2, so the pairs are 0-1
        // and 2-3.
        const int64_t first = ((2 * int64_t{o} + 1) * src - dst) / (2 * int64_t{dst});
        table[static_cast<size_t>(o)] = static_cast<int>(std::clamp<int64_t>(first, 0, last));
    }
}

void CI420Shrinker::Prepare(int srcW, int srcH, int dstW, int dstH)
{
    // Shrink rejects zero sizes, so the first call always rebuilds.
    if (srcW == m_srcW && srcH == m_srcH && dstW == m_dstW && dstH == m_dstH)
        return;
    MakeTable(srcW, dstW, m_lumaX);
    MakeTable(srcH, dstH, m_lumaY);
    MakeTable((srcW + 1) / 2, (dstW + 1) / 2, m_chromaX);
    MakeTable((srcH + 1) / 2, (dstH + 1) / 2, m_chromaY);
    m_srcW = srcW;
    m_srcH = srcH;
    m_dstW = dstW;
    m_dstH = dstH;
}

void CI420Shrinker::ShrinkPlane(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst, int dstStride,
                                int dstW, int dstH, const std::vector<int>& xs, const std::vector<int>& ys)
{
    // A plane one sample wide or high pairs each sample with itself.
    const int dx = srcW > 1 ? 1 : 0;
    // With src = 2 dst the table gives 2x for every x, so the fast path reads the same pairs.
    const bool halves = srcW == 2 * dstW;
    for (int y = 0; y < dstH; ++y) {
        const uint8_t* r0 = src + static_cast<size_t>(ys[static_cast<size_t>(y)]) * srcStride;
        // ys[y] is at most srcH - 2, so the next row exists whenever srcH > 1.
        const uint8_t* r1 = srcH > 1 ? r0 + srcStride : r0;
        uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
        if (halves) {
            // Exactly half as wide: neighbouring pairs, a loop the compiler vectorises.
            for (int x = 0; x < dstW; ++x)
                out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
        } else {
            for (int x = 0; x < dstW; ++x) {
                const int i = xs[static_cast<size_t>(x)];
                // Adding 2 rounds the mean to nearest: 10, 11, 11, 12 gives 46 >> 2 = 11.
                out[x] = static_cast<uint8_t>((r0[i] + r0[i + dx] + r1[i] + r1[i + dx] + 2) >> 2);
            }
        }
    }
}

bool CI420Shrinker::Shrink(const Planes& src, int srcW, int srcH, const OutPlanes& dst, int dstW, int dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || dstW > srcW || dstH > srcH)
        return false;
    Prepare(srcW, srcH, dstW, dstH);
    ShrinkPlane(src.data[0], src.stride[0], srcW, srcH, dst.data[0], dst.stride[0], dstW, dstH, m_lumaX, m_lumaY);
    const int scw = (srcW + 1) / 2, sch = (srcH + 1) / 2, dcw = (dstW + 1) / 2, dch = (dstH + 1) / 2;
    for (int p = 1; p < 3; ++p)
        ShrinkPlane(src.data[p], src.stride[p], scw, sch, dst.data[p], dst.stride[p], dcw, dch, m_chromaX,
                    m_chromaY);
    return true;
}

bool CI420Shrinker::ShrinkPacked(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH)
{
    // Only this path checks the buffers for null; Shrink itself does not check plane pointers.
    if (!src || !dst || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return false;
    const size_t sLuma = static_cast<size_t>(srcW) * srcH, dLuma = static_cast<size_t>(dstW) * dstH;
    const int scw = (srcW + 1) / 2, dcw = (dstW + 1) / 2;
    const size_t sChroma = static_cast<size_t>(scw) * ((srcH + 1) / 2);
    const size_t dChroma = static_cast<size_t>(dcw) * ((dstH + 1) / 2);
    Planes in;
    in.data[0] = src;
    in.data[1] = src + sLuma;
    in.data[2] = src + sLuma + sChroma;
    in.stride[0] = srcW;
    in.stride[1] = in.stride[2] = scw;
    OutPlanes out;
    out.data[0] = dst;
    out.data[1] = dst + dLuma;
    out.data[2] = dst + dLuma + dChroma;
    out.stride[0] = dstW;
    out.stride[1] = out.stride[2] = dcw;
    return Shrink(in, srcW, srcH, out, dstW, dstH);
}
