// Full-grid repaint of a live pane grid against a QPainter reference, and the
// process memory across many re-layouts (each replaces the grid layout).
#include "media/qimagerender.h"
#include "panegrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// 36 panes each get a 176x144 picture.
constexpr int kPanes = 36;
constexpr int kPicW = 176;
constexpr int kPicH = 144;

// The second field of statm is resident pages, turned into KiB by the page size: 4096-byte pages
// give 4 KiB each.
long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A grey ramp picture in I420, different per pane.
std::vector<uint8_t> Picture(int seed)
{
    // An I420 buffer of w*h*3/2 bytes (38016 for 176x144) with neutral 128 chroma; luma
    // (x+y+7*seed) % 220 + 16 stays within 16..235.
    std::vector<uint8_t> pic(kPicW * kPicH * 3 / 2, 128);
    for (int y = 0; y < kPicH; ++y)
        for (int x = 0; x < kPicW; ++x)
            pic[y * kPicW + x] = static_cast<uint8_t>(16 + (x + y + seed * 7) % 220);
    return pic;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Cycles default to 20 and are never fewer than 1.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // With zero margins the grid alone fills the 1280x960 host.
    auto* grid = new CPanegrid(&host, WND_MONITOR, kPanes);
    layout->addWidget(grid);
    host.resize(1280, 960);
    grid->SetShowWndNo(kPanes);
    host.show();
    // Processing events applies the show and the layout before the renderers ask for the pane
    // surfaces.
    QCoreApplication::processEvents();

    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::unique_ptr<QImageRender>> renderers;
    for (int i = 0; i < kPanes; ++i) {
        pictures.push_back(Picture(i));
        renderers.push_back(std::make_unique<QImageRender>());
        renderers.back()->Init(grid->GetHWND(i), kPicW, kPicH, false);
    }
    // Draws the first n pictures into their panes; U starts at w*h (25344) and V at w*h*5/4
    // (31680).
    auto renderShown = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const uint8_t* y = pictures[i].data();
            renderers[i]->Render(y, y + kPicW * kPicH, y + kPicW * kPicH * 5 / 4, kPicW, kPicH, nullptr);
        }
    };
    // One cycle steps the layout from 1 to 36 panes; posted events are sent right after each
    // layout change, so activation, messages and renders work on the new layout, and each step
    // sets a message on pane n-1 and clears pane n-2 (pane 0 when n is 1).
    auto cycle = [&]() {
        for (int n = 1; n <= kPanes; ++n) {
            grid->SetShowWndNo(n);
            QCoreApplication::sendPostedEvents();
            grid->SetActiveWnd(n - 1);
            grid->SetMessage(n - 1, QStringLiteral("pane %1").arg(n));
            grid->SetMessage(n > 1 ? n - 2 : 0, QString());
            renderShown(n);
            // repaint() paints at once rather than queuing, so the painting falls inside the timed
            // step.
            host.repaint();
        }
    };

    // Warm-up: style, font and pixmap caches fill during the first cycles.
    for (int i = 0; i < 10; ++i)
        cycle();
    // The memory baseline is taken after the warm-up, so cache filling is not counted as growth.
    const long rssWarm = RssKiB();

    QElapsedTimer t;
    t.start();
    std::vector<long> rssSteps;
    for (int i = 0; i < cycles; ++i) {
        cycle();
        // Resident size is sampled every 20th cycle; the default 20 cycles give one sample.
        if ((i + 1) % 20 == 0)
            rssSteps.push_back(RssKiB());
    }
    // Milliseconds per step: 20 cycles make 720 steps, so the elapsed time is divided by 720.
    const double perStep = double(t.nsecsElapsed()) / 1e6 / (cycles * kPanes);
    // Memory across the cycles, before the reference allocates its images.
    const long rssEnd = RssKiB();

    // The full repaint of all 36 panes with pictures, and the reference:
    // QPainter composing 36 images of the panes' drawing sizes into one image
    // of the grid's size.
    grid->SetShowWndNo(kPanes);
    QCoreApplication::sendPostedEvents();
    renderShown(kPanes);
    // Pending updates are flushed before timing, so the first timed repaint does not carry queued
    // work.
    QCoreApplication::processEvents();
    const int repaints = 200;
    t.restart();
    for (int i = 0; i < repaints; ++i)
        host.repaint();
    const double gridMs = double(t.nsecsElapsed()) / 1e6 / repaints;

    std::vector<QImage> images;
    std::vector<QPoint> at;
    for (int i = 0; i < kPanes; ++i) {
        auto* surface = static_cast<QWidget*>(grid->GetHWND(i));
        int w = 0, h = 0;
        renderers[i]->GetDisplaySize(&w, &h);
        // Each image has its renderer's display size, at least 1x1, and is placed at the point
        // (2,2) of its pane surface mapped into host coordinates.
        QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
        img.fill(QColor(20 + i, 60, 90));
        images.push_back(img);
        at.push_back(surface->mapTo(&host, QPoint(2, 2)));
    }
    QImage canvas(host.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const int compositions = 2000;  // short each: many, to steady the figure
    t.restart();
    for (int i = 0; i < compositions; ++i) {
        // A new painter for each composition, so starting and ending one is counted in the
        // reference as well.
        QPainter p(&canvas);
        for (int k = 0; k < kPanes; ++k)
            p.drawImage(at[k], images[k]);
    }
    const double refMs = double(t.nsecsElapsed()) / 1e6 / compositions;

    std::printf("panes %d, picture %dx%d, window %dx%d, %d cycles through layouts 1-36\n", kPanes, kPicW, kPicH,
                host.width(), host.height(), cycles);
    std::printf("step (re-layout, activate, messages, 1-36 renders, repaint): %.3f ms\n", perStep);
    std::printf("full-grid repaint (36 panes): %.3f ms; QPainter reference (36 images): %.3f ms; ratio %.2f\n",
                gridMs, refMs, gridMs / refMs);
    std::printf("RSS every 20 cycles (KiB):");
    for (long r : rssSteps)
        std::printf(" %ld", r);
    std::printf("\n");
    // Growth compares the post-warm-up size with the size after all cycles, taken before the
    // reference images were allocated.
    std::printf("RSS after warm-up: %ld KiB; after the cycles: %ld KiB; growth %ld KiB\n", rssWarm, rssEnd, rssEnd - rssWarm);
    return 0;
}
