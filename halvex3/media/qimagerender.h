// The renderer of every display window on Linux: keeps the shown part of
// each I420 picture (shrunk towards the drawing area's size) and converts it
// to RGB with libswscale when the child widget that shows it, over the
// pane's surface, paints: straight into the window's backing store where it
// can. The surface keeps painting its own background and frame around it;
// the child stays hidden until a picture has been drawn, so a renderer that
// cannot draw leaves the pane as it was.
// GUI thread only.
#pragma once

#include "media/i420shrink.h"
#include "media/videorender.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

struct SwsContext;

class QPainter;
class QRegion;
class QSize;

class QImageRender : public QObject, public VideoRender {
    Q_OBJECT
public:
    QImageRender();
    ~QImageRender() override;

    // target is the pane's surface widget, whichever way it is passed: Qt
    // windows are not native handles here, so useWinId changes nothing.
    int Init(void* target, int width, int height, bool useWinId) override;
    int Release() override;
    int Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
               const RenderRect* zoom) override;
    int RenderHeld(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, const RenderRect* zoom,
                   std::shared_ptr<const void> keep) override;
    int UpdateTargetRect() override;
    void SetOutlineRect(bool enable, int x1, int y1, int x2, int y2) override;
    void GetDisplaySize(int* width, int* height) override;
    bool AcceptsReducedPictures() const override { return true; }

    // The drawing area in the window's coordinates: its rectangle inset by
    // 2 pixels on every side, so the pane's frame stays visible.
    RenderRect TargetRect() const { return m_target; }
    // The widget that shows the pictures, null before Init or after Release.
    QWidget* View() const { return m_view; }

private:
    std::mutex m_outlineLock; // the outline fields: set by the logic thread, drawn by the window thread
    class FrameView;
    // The picture as the view shows it: the kept region's size, and the
    // size it is converted to.
    struct Shown {
        int w = 0, h = 0;
        int iw = 0, ih = 0;
        bool valid = false;
    };
    // Render and RenderHeld: keep null copies the planes unless they are
    // the shrunk copy.
    int Draw(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, const RenderRect* zoom,
             std::shared_ptr<const void> keep);
    // Converts the shown region into 32-bit pixels at dst.
    void Convert(uint8_t* dst, int dstStride);
    void DrawOutline(QPainter& p);
    // The view's paint: straight into the device when it allows it (false
    // when it does not), else through m_frame.
    bool PaintDirect(QPainter& p, const QRegion& region, const QSize& viewSize);
    void PaintThroughImage(QPainter& p);

    QPointer<QWidget> m_window;
    int m_width = 352;
    int m_height = 288;
    RenderRect m_target;
    QPointer<QWidget> m_view;
    SwsContext* m_sws = nullptr;
    // A shrunk copy of the picture, converted without scaling.
    CI420Shrinker m_shrinker;
    std::vector<uint8_t> m_small;
    // A copy of the shown region of the last picture, packed I420 with room
    // behind it, when it lies neither in m_small nor in held planes.
    std::vector<uint8_t> m_keep;
    // The shown region's planes (in m_small, m_keep or the caller's held
    // planes) and the reference that keeps held planes alive.
    const uint8_t* m_planes[3] = {nullptr, nullptr, nullptr};
    int m_strides[3] = {0, 0, 0};
    std::shared_ptr<const void> m_held;
    Shown m_shown;
    // The converted picture for paints that cannot convert in place, and
    // whether it holds the kept one.
    QImage m_frame;
    bool m_frameCurrent = false;
};
