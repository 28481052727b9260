// Synthetic I420 pictures for renderer tests: vertical bars of pure colours
// given as BT.601 limited-range YUV triples, with the RGB each should show
// computed here from the BT.601 equations (not through libswscale).
#pragma once

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct Yuv {
    uint8_t y, u, v;
};

// Red, green, blue, white.
inline const std::vector<Yuv>& BarColours()
{
    static const std::vector<Yuv> bars = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    return bars;
}

inline QColor ExpectedRgb(Yuv c)
{
    const double y = 1.164 * (c.y - 16);
    const double u = c.u - 128;
    const double v = c.v - 128;
    auto clip = [](double x) { return static_cast<int>(std::clamp(std::lround(x), 0L, 255L)); };
    return QColor(clip(y + 1.596 * v), clip(y - 0.392 * u - 0.813 * v), clip(y + 2.017 * u));
}

// A width x height I420 picture of equal vertical bars, one per colour.
inline std::vector<uint8_t> MakeBars(int width, int height, const std::vector<Yuv>& colours = BarColours())
{
    std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = pic.data();
    uint8_t* u = y + width * height;
    uint8_t* v = u + width * height / 4;
    const int n = static_cast<int>(colours.size());
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            y[r * width + c] = colours[c * n / width].y;
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            const Yuv& col = colours[(c * 2) * n / width];
            u[r * (width / 2) + c] = col.u;
            v[r * (width / 2) + c] = col.v;
        }
    return pic;
}

// One solid colour.
inline std::vector<uint8_t> MakeSolid(int width, int height, Yuv c)
{
    return MakeBars(width, height, {c});
}

inline bool Near(QColor a, QColor b, int tol = 6)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}
