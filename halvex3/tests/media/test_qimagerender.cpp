// The Qt image renderer drawing synthetic I420 bars into real widgets on the
// offscreen platform; colours are checked against BT.601 values.
#include "i420bars.h"
#include "media/qimagerender.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Tests compare pixels with this colour exactly, to tell the ones the renderer left alone from the
// ones it drew.
const QColor kBackground(10, 20, 30);

// Widget the renderer draws into. Its palette fills it with kBackground, and it is shown at once,
// so a grab returns both the surface's own pixels and whatever the renderer put there.
class Surface : public QWidget {
public:
    Surface(int w, int h)
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, kBackground);
        setPalette(pal);
        setAutoFillBackground(true);
        resize(w, h);
        show();
    }
    // Grabs the whole widget to read one pixel, so tests that check several pixels grab once and
    // keep the image instead.
    QColor At(int x, int y) { return grab().toImage().pixelColor(x, y); }
};

// Owns one I420 frame: a full-size Y plane followed by quarter-size U and V planes. For 320x240, Y
// takes 76,800 bytes, U starts at 76,800 and V at 96,000 (76,800 * 5 / 4), 115,200 bytes in all.
struct Picture {
    int w, h;
    std::vector<uint8_t> data;
    explicit Picture(int width, int height, std::vector<uint8_t> d) : w(width), h(height), data(std::move(d)) {}
    const uint8_t* Y() const { return data.data(); }
    const uint8_t* U() const { return data.data() + w * h; }
    const uint8_t* V() const { return data.data() + w * h * 5 / 4; }
};

// Passes the three planes and the size to Render and returns its result. The tests expect 0 for a
// picture drawn or ignored and a negative value for a refusal; a null zoom asks for no zoom
// region.
int Draw(QImageRender& r, const Picture& p, const RenderRect* zoom = nullptr)
{
    return r.Render(p.Y(), p.U(), p.V(), p.w, p.h, zoom);
}

// Bar colours from left to right in the picture; the zoom test names indexes 0 to 3 red, green,
// blue and white.
const auto& kBars = BarColours();

} // namespace

TEST(QImageRender, DrawsBarsIntoTheInsetTargetRect)
{
    Surface s(700, 500);
    QImageRender r;
    // Init returning 0 is the precondition for every later Render on this renderer.
    ASSERT_EQ(r.Init(&s, 320, 240, true), 0);
    int dw = 0, dh = 0;
    // The display area is the surface less a 2-pixel frame on each side: 700 - 4 = 696 wide and
    // 500 - 4 = 496 high, covering x 2..697 and y 2..497. TargetRect gives right and bottom as
    // exclusive edges, 698 and 498.
    r.GetDisplaySize(&dw, &dh);
    EXPECT_EQ(dw, 696);
    EXPECT_EQ(dh, 496);
    const RenderRect t = r.TargetRect();
    EXPECT_EQ(t.left, 2);
    EXPECT_EQ(t.top, 2);
    EXPECT_EQ(t.right, 698);
    EXPECT_EQ(t.bottom, 498);

    // Nothing drawn yet: the surface shows its own background everywhere.
    EXPECT_EQ(s.At(350, 250), kBackground);

    Picture bars(320, 240, MakeBars(320, 240));
    ASSERT_EQ(Draw(r, bars), 0);
    QImage img = s.grab().toImage();
    // The 2-pixel frame stays the surface's.
    for (QPoint p : {QPoint(0, 0), QPoint(1, 250), QPoint(699, 499), QPoint(350, 1), QPoint(350, 498)})
        EXPECT_EQ(img.pixelColor(p), kBackground) << p.x() << "," << p.y();
    for (int i = 0; i < 4; ++i) {
        // Samples the middle of each quarter of the area: 696 / 8 = 87, so i = 0 gives x = 89,
        // then 263, 437 and 611. Rows 3, 250 and 496 check the top, middle and bottom of the area.
        const int x = 2 + (2 * i + 1) * 696 / 8;
        for (int y : {3, 250, 496})
            EXPECT_TRUE(Near(img.pixelColor(x, y), ExpectedRgb(kBars[i])))
                << "bar " << i << " at " << x << "," << y << " got " << img.pixelColor(x, y).name().toStdString();
    }
}

TEST(QImageRender, ZoomRegionFillsTheTarget)
{
    // A 404x304 surface gives a 400x300 area at x 2..401, so x = 4 lies just inside its left edge
    // and x = 399 just inside its right edge.
    Surface s(404, 304);
    QImageRender r;
    ASSERT_EQ(r.Init(&s, 320, 240, true), 0);
    Picture bars(320, 240, MakeBars(320, 240)); // bars 80 pixels wide
    const QColor red = ExpectedRgb(kBars[0]), green = ExpectedRgb(kBars[1]), blue = ExpectedRgb(kBars[2]),
                 white = ExpectedRgb(kBars[3]);

    // Zoom rectangles are left, top, right, bottom in picture pixels. With 80-pixel bars, 80..160
    // is the second bar and 80..240 the second and third, so the left and right samples land on
    // different bars.
    struct Case {
        const char* name;
        RenderRect zoom;
        QColor left, right; // colour near the target's left and right edges
    } cases[] = {
        {"second bar only", {80, 0, 160, 240}, green, green},
        {"two bars", {80, 40, 240, 200}, green, blue},
        // Outside the picture: kept inside it.
        {"clipped to picture", {-50, -50, 80, 10000}, red, red},
        {"corners swapped", {240, 240, 160, 0}, blue, blue},
        // Empty region: the whole picture.
        {"empty", {100, 100, 100, 100}, red, white},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Draw(r, bars, &c.zoom), 0) << c.name;
        QImage img = s.grab().toImage();
        // Rows 4, 150 and 299 sample the top, middle and bottom of the area, which spans rows
        // 2..301.
        for (int y : {4, 150, 299}) {
            EXPECT_TRUE(Near(img.pixelColor(4, y), c.left)) << c.name << " y=" << y;
            EXPECT_TRUE(Near(img.pixelColor(399, y), c.right)) << c.name << " y=" << y;
        }
    }
}

TEST(QImageRender, OutlineIsDrawnOverThePictureOnlyWhenEnabled)
{
    Surface s(700, 500);
    QImageRender r;
    ASSERT_EQ(r.Init(&s, 320, 240, true), 0);
    Picture red(320, 240, MakeSolid(320, 240, kBars[0]));
    const QColor outline(0, 255, 0);

    // The outline lies at x 10 and 100, y 10 and 120 of the area, so its lines land on surface
    // columns 12 and 102 and rows 12 and 122. The points checked include two corners.
    r.SetOutlineRect(true, 10, 10, 100, 120);
    ASSERT_EQ(Draw(r, red), 0);
    QImage img = s.grab().toImage();
    // Outline coordinates are those of the drawing area, 2 pixels in.
    for (QPoint p : {QPoint(12, 60), QPoint(102, 60), QPoint(50, 12), QPoint(50, 122), QPoint(12, 12),
                     QPoint(102, 122)})
        EXPECT_EQ(img.pixelColor(p), outline) << p.x() << "," << p.y();
    // Pixels one step either side of a line, and inside the rectangle, keep the picture's red, so
    // the outline is one pixel wide and not filled.
    for (QPoint p : {QPoint(50, 60), QPoint(11, 60), QPoint(13, 60), QPoint(103, 60), QPoint(50, 123)})
        EXPECT_TRUE(Near(img.pixelColor(p), ExpectedRgb(kBars[0]))) << p.x() << "," << p.y();

    // The same rectangle with drawing switched off: the next draw shows no trace of the earlier
    // outline.
    r.SetOutlineRect(false, 10, 10, 100, 120);
    ASSERT_EQ(Draw(r, red), 0);
    img = s.grab().toImage();
    for (QPoint p : {QPoint(12, 60), QPoint(102, 60), QPoint(50, 12)})
        EXPECT_TRUE(Near(img.pixelColor(p), ExpectedRgb(kBars[0]))) << p.x() << "," << p.y();
}

TEST(QImageRender, FollowsPictureSizeChangesAndWindowResizes)
{
    Surface s(700, 500);
    QImageRender r;
    ASSERT_EQ(r.Init(&s, 352, 288, true), 0);
    ASSERT_EQ(Draw(r, Picture(352, 288, MakeBars(352, 288))), 0);
    // After a draw at the Init size the renderer has a view widget.
    QWidget* firstView = r.View();
    ASSERT_NE(firstView, nullptr);

    // A new stream size makes the drawing resources anew.
    Picture blue(704, 576, MakeSolid(704, 576, kBars[2]));
    // The 704x576 frame differs from the 352x288 given to Init, yet the draw succeeds. Blue
    // reaches both (5,5) and (694,494), so the larger picture is scaled to fit the same area.
    ASSERT_EQ(Draw(r, blue), 0);
    EXPECT_TRUE(Near(s.At(5, 5), ExpectedRgb(kBars[2])));
    EXPECT_TRUE(Near(s.At(694, 494), ExpectedRgb(kBars[2])));

    // After the surface shrinks to 400x300, the next draw takes the new size. The area becomes
    // 396x296 and ends at pixel 397,297, while 398,298 is frame.
    s.resize(400, 300);
    ASSERT_EQ(Draw(r, blue), 0);
    int dw = 0, dh = 0;
    r.GetDisplaySize(&dw, &dh);
    EXPECT_EQ(dw, 396);
    EXPECT_EQ(dh, 296);
    QImage img = s.grab().toImage();
    EXPECT_TRUE(Near(img.pixelColor(397, 297), ExpectedRgb(kBars[2])));
    EXPECT_EQ(img.pixelColor(398, 298), kBackground);
}

TEST(QImageRender, RefusesBadPicturesWithoutDrawing)
{
    Surface s(200, 200);
    QImageRender r;
    // Init gives a negative result for a null surface, an odd width (351) and a zero width. The
    // valid call after these refusals must still succeed.
    EXPECT_LT(r.Init(nullptr, 352, 288, true), 0);
    EXPECT_LT(r.Init(&s, 351, 288, true), 0);
    EXPECT_LT(r.Init(&s, 0, 288, true), 0);
    ASSERT_EQ(r.Init(&s, 352, 288, true), 0);

    // A small buffer: a renderer that trusted the size would read far past it.
    std::vector<uint8_t> small(64, 128);
    const uint8_t* p = small.data();
    struct Case {
        const uint8_t *y, *u, *v;
        int w, h, result;
    } cases[] = {
        {nullptr, p, p, 4, 4, 0},  {p, nullptr, p, 4, 4, 0},        {p, p, nullptr, 4, 4, 0},
        {p, p, p, 0, 4, 0},        {p, p, p, 4, -4, 0},             {p, p, p, 5, 4, -1},
        {p, p, p, 4, 3, -1},       {p, p, p, 100000, 100000, -1},   {p, p, p, 8194, 2, -1},
        {p, p, p, INT32_MAX, 2, -1},
    };
    // A null plane or a zero or negative dimension gives 0, a picture ignored without error. An
    // odd width or height, or one of the large sizes, gives -1. Only the 4x4 entries fit in the 64
    // bytes (16 + 4 + 4 = 24).
    for (const Case& c : cases)
        EXPECT_EQ(r.Render(c.y, c.u, c.v, c.w, c.h, nullptr), c.result) << c.w << "x" << c.h;
    // Whatever the result, nothing reached the surface.
    EXPECT_EQ(s.At(100, 100), kBackground);
}

TEST(QImageRender, MinimisedOrDestroyedWindowDrawsNothing)
{
    Picture bars(320, 240, MakeBars(320, 240));
    {
        Surface s(300, 200);
        QImageRender r;
        ASSERT_EQ(r.Init(&s, 320, 240, true), 0);
        // On a minimised surface the draw still reports success, but the renderer's view stays
        // hidden.
        s.showMinimized();
        EXPECT_EQ(Draw(r, bars), 0);
        ASSERT_NE(r.View(), nullptr);
        EXPECT_TRUE(r.View()->isHidden());
    }
    {
        QImageRender r;
        // The surface is owned here so it can be destroyed while the renderer lives on. Afterwards
        // View() reports null and a draw returns a negative result.
        auto s = std::make_unique<Surface>(300, 200);
        ASSERT_EQ(r.Init(s.get(), 320, 240, true), 0);
        ASSERT_EQ(Draw(r, bars), 0);
        s.reset();
        EXPECT_EQ(r.View(), nullptr);
        EXPECT_LT(Draw(r, bars), 0);
    }
}

using namespace halvex::test;

// ffmpeg scales and converts the same picture on its own; our widget must show
// the same image within a few levels.
TEST(QImageRender, MatchesFfmpegScaledReference)
{
    if (!HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg not installed");
    // Bars over a vertical luma ramp, so that scaling has something to do.
    std::vector<Yuv> colours;
    // Eight bar colours whose Y, U and V step by 25, 20 and -18: bar 0 is (30, 60, 200) and bar 7
    // is (205, 200, 74).
    for (int i = 0; i < 8; ++i)
        colours.push_back(Yuv{static_cast<uint8_t>(30 + 25 * i), static_cast<uint8_t>(60 + 20 * i),
                              static_cast<uint8_t>(200 - 18 * i)});
    std::vector<uint8_t> pic = MakeBars(320, 240, colours);
    // Adds r / 12 to each luma sample, from 0 on row 0 to 19 on row 239, capped at 235. Only the Y
    // plane, the first 320 * 240 bytes, changes.
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c)
            pic[r * 320 + c] = static_cast<uint8_t>(std::min(235, pic[r * 320 + c] + r / 12));

    TempDir dir;
    {
        std::ofstream f(dir.file("in.yuv"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
    }
    // ffmpeg scales the same raw frame to the 696x496 area with bilinear filtering and writes BGRA
    // bytes: the reference the widget is compared with.
    const CommandResult res = RunCommand({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                          "320x240", "-i", dir.file("in.yuv"), "-vf", "scale=696:496:flags=bilinear",
                                          "-pix_fmt", "bgra", "-f", "rawvideo", "-y", dir.file("out.bgra")});
    ASSERT_EQ(res.exitCode, 0) << res.output;
    std::ifstream f(dir.file("out.bgra"), std::ios::binary);
    std::vector<uint8_t> ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 696 * 496 pixels of 4 bytes each make 1,380,864 bytes.
    ASSERT_EQ(ref.size(), 696u * 496u * 4u);

    Surface s(700, 500);
    QImageRender r;
    ASSERT_EQ(r.Init(&s, 320, 240, true), 0);
    Picture p(320, 240, pic);
    ASSERT_EQ(Draw(r, p), 0);
    const QImage img = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < 496; ++y)
        for (int x = 0; x < 696; ++x) {
            // Reference pixel x,y starts at byte (y * 696 + x) * 4, in blue, green, red, alpha
            // order. The widget pixel is shifted by the 2-pixel frame.
            const uint8_t* b = &ref[(static_cast<size_t>(y) * 696 + x) * 4];
            const QColor c = img.pixelColor(x + 2, y + 2);
            // A pixel's difference is its largest channel difference; alpha is not compared.
            const int d = std::max({std::abs(c.blue() - b[0]), std::abs(c.green() - b[1]), std::abs(c.red() - b[2])});
            worst = std::max(worst, d);
        }
    // The worst difference over all 696 * 496 pixels must stay within 4 levels.
    EXPECT_LE(worst, 4);
}

// A window's own paint converts the picture straight into its backing store
// where the area allows it (rows of whole vector blocks) and through an
// image elsewhere: either way the window shows what a grab shows, the
// outline included, and the 2-pixel frame around the area is left alone
// (a converter writing past its rows would paint into it).
TEST(QImageRender, WindowPaintMatchesTheGrabAndKeepsTheFrame)
{
    // Two area sizes: 320x180, which matches the picture, and 330x186, which does not. Each
    // surface is 4 pixels larger to hold the frame.
    for (const QSize area : {QSize(320, 180), QSize(330, 186)}) {
        Surface s(area.width() + 4, area.height() + 4);
        // The window must be exposed before its backing store is read below.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
        QImageRender r;
        ASSERT_EQ(r.Init(&s, 320, 180, true), 0);
        r.SetOutlineRect(true, 10, 10, 100, 120);
        Picture bars(320, 180, MakeBars(320, 180));
        ASSERT_EQ(Draw(r, bars), 0);
        // The window's own paint, as the screen would get it: done once the
        // outline shows in the backing store.
        auto* store = s.backingStore();
        ASSERT_NE(store, nullptr);
        // Returns an RGB32 copy of the backing store's paint device. When that device is absent or
        // not an image it returns a null image, whose zero width makes the wait below keep
        // polling.
        auto shownImage = [&] {
            QPaintDevice* device = store->paintDevice();
            return device && device->devType() == QInternal::Image
                       ? static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32)
                       : QImage();
        };
        s.update();
        // Polls for up to 5,000 ms until the store shows the outline's green at 12,60, on the left
        // line at area column 10. The size checks keep pixelColor inside the image.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage img = shownImage();
                return img.width() > 12 && img.height() > 60 && img.pixelColor(12, 60) == QColor(0, 255, 0);
            },
            5000))
            << area.width();
        const QImage shown = shownImage();
        const QImage grabbed = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The backing store may be larger than the widget, so only its top-left part of the grab's
        // size is compared, and it must equal the grab exactly.
        ASSERT_GE(shown.width(), grabbed.width());
        ASSERT_GE(shown.height(), grabbed.height());
        EXPECT_EQ(shown.copy(0, 0, grabbed.width(), grabbed.height()), grabbed) << area.width();
        for (int i = 0; i < 4; ++i) {
            // Middle of each quarter again: for the 330-wide area x is 43, 125, 208 and 290.
            const int x = 2 + (2 * i + 1) * area.width() / 8;
            EXPECT_TRUE(Near(shown.pixelColor(x, 150), ExpectedRgb(kBars[i]))) << area.width() << " bar " << i;
        }
        // Every 7th row of the two outer columns on each side must keep kBackground exactly.
        for (int y = 0; y < s.height(); y += 7)
            for (int x : {0, 1, s.width() - 2, s.width() - 1})
                EXPECT_EQ(shown.pixelColor(x, y), kBackground) << area.width() << ": " << x << "," << y;
    }
}
