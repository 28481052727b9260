// The renderer of every display window on Linux: converts I420 to RGB with
// libswscale into an image of the window's drawing area and shows it in a
// child widget of the pane's surface. The surface keeps painting its own
// background and frame around it; the child stays hidden until a picture has
// been drawn, so a renderer that cannot draw leaves the pane as it was.
// GUI thread only.
#pragma once

#include "media/i420shrink.h"
#include "media/videorender.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

struct SwsContext;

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
    QPointer<QWidget> m_window;
    int m_width = 352;
    int m_height = 288;
    RenderRect m_target;
    QPointer<QWidget> m_view;
    SwsContext* m_sws = nullptr;
    // A shrunk copy of the picture, converted without scaling.
    CI420Shrinker m_shrinker;
    std::vector<uint8_t> m_small;
    // The last rows of a picture converted in place, with room behind them.
    std::vector<uint8_t> m_tail;
    QImage m_frames[2];
    int m_current = 0;
};
