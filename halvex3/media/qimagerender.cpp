#include "media/qimagerender.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Shows the last converted picture. Mouse events go through to the surface
// below, which handles region drags and menus.
class FrameView : public QWidget {
public:
    explicit FrameView(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void SetFrame(const QImage& img)
    {
        m_img = img;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, m_img);
    }

private:
    QImage m_img;
};

// libswscale's vector code reads and writes a little past the end of a
// row; the last row of a buffer needs this much room behind it.
constexpr size_t kConvertSlack = 256;

// An RGB32 image whose buffer has that room behind its last row.
QImage MakeImage(int w, int h)
{
    const qsizetype stride = static_cast<qsizetype>(w) * 4;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h) + kConvertSlack;
    auto* data = static_cast<uchar*>(std::aligned_alloc(64, (bytes + 63) & ~size_t{63}));
    if (!data)
        return QImage();
    return QImage(data, w, h, stride, QImage::Format_RGB32, [](void* p) { std::free(p); }, data);
}

bool SameRect(const RenderRect& a, const RenderRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

QImageRender::QImageRender() = default;

QImageRender::~QImageRender()
{
    Release();
}

int QImageRender::Init(void* target, int width, int height, bool /*useWinId*/)
{
    if (!target)
        return -1;
    if (!IsValidPictureSize(width, height))
        return -2;
    m_window = static_cast<QWidget*>(target);
    m_width = width;
    m_height = height;
    if (!m_view)
        m_view = new FrameView(m_window);
    // A fresh view needs its geometry even when the rectangle did not change.
    m_target = RenderRect{};
    UpdateTargetRect();
    return 0;
}

int QImageRender::Release()
{
    if (m_sws) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
    }
    delete m_view.data();
    m_view = nullptr;
    m_frames[0] = QImage();
    m_frames[1] = QImage();
    m_target = RenderRect{};
    return 0;
}

int QImageRender::UpdateTargetRect()
{
    if (!m_window)
        return -1;
    const QRect client = m_window->rect();
    const RenderRect t{client.left() + 2, client.top() + 2, client.left() + client.width() - 2,
                       client.top() + client.height() - 2};
    if (SameRect(t, m_target))
        return 0;
    m_target = t;
    if (!m_view || t.right <= t.left || t.bottom <= t.top)
        return -1;
    m_view->setGeometry(t.left, t.top, t.right - t.left, t.bottom - t.top);
    return 0;
}

void QImageRender::SetOutlineRect(bool enable, int x1, int y1, int x2, int y2)
{
    m_regionEnable = enable;
    m_regionX1 = x1;
    m_regionY1 = y1;
    m_regionX2 = x2;
    m_regionY2 = y2;
}

void QImageRender::GetDisplaySize(int* width, int* height)
{
    if (width)
        *width = m_target.right - m_target.left;
    if (height)
        *height = m_target.bottom - m_target.top;
}

int QImageRender::Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                         const RenderRect* zoom)
{
    if (!y || !u || !v || width <= 0 || height <= 0)
        return 0;
    // The planes are read as width x height I420; a size the layout cannot
    // describe would read past the caller's buffer.
    if (!IsValidPictureSize(width, height))
        return -1;
    if (!m_view) {
        QWidget* window = m_window;
        Release();
        m_width = width;
        m_height = height;
        if (Init(window, width, height, false) < 0)
            return -1;
    } else if (width != m_width || height != m_height) {
        // A new picture size needs new scaling tables, not a new view.
        m_width = width;
        m_height = height;
        if (m_sws) {
            sws_freeContext(m_sws);
            m_sws = nullptr;
        }
    }
    if (m_window->window()->isMinimized())
        return 0;
    if (UpdateTargetRect() < 0 || !m_view)
        return 0;
    const int tw = m_target.right - m_target.left;
    const int th = m_target.bottom - m_target.top;
    if (tw <= 0 || th <= 0)
        return 0;

    // The source region: the zoom rectangle, kept inside the picture and
    // started on even pixels so that the half-size chroma planes line up. A
    // region that is empty once clipped shows the whole picture.
    int sx = 0, sy = 0, sw = width, sh = height;
    if (zoom) {
        int x1 = std::clamp(std::min(zoom->left, zoom->right), 0, width) & ~1;
        int y1 = std::clamp(std::min(zoom->top, zoom->bottom), 0, height) & ~1;
        int x2 = std::clamp(std::max(zoom->left, zoom->right), 0, width);
        int y2 = std::clamp(std::max(zoom->top, zoom->bottom), 0, height);
        if (x2 - x1 >= 2 && y2 - y1 >= 2) {
            sx = x1;
            sy = y1;
            sw = x2 - x1;
            sh = y2 - y1;
        }
    }

    const int cw = width / 2;
    const uint8_t* src[4] = {y + static_cast<size_t>(sy) * width + sx,
                             u + static_cast<size_t>(sy / 2) * cw + sx / 2,
                             v + static_cast<size_t>(sy / 2) * cw + sx / 2, nullptr};
    int srcStride[4] = {width, cw, cw, 0};

    // Three ways to the drawing area, cheapest first:
    //  - a region of the drawing area's size (or one pixel more, which the
    //    view clips) is converted without scaling, the fast path of
    //    libswscale;
    //  - a smaller drawing area gets the region shrunk by the 2x2 mean to its
    //    size rounded up to even, then converted without scaling: scaling
    //    and converting in one libswscale step costs about as much as
    //    decoding the picture;
    //  - an enlarged picture takes libswscale's bilinear filter in one step.
    // The image may thus be a pixel wider or higher than the area.
    int iw = tw, ih = th, cvW = sw, cvH = sh;
    int filter = SWS_BILINEAR;
    const bool fits = (sw == tw || sw == tw + 1) && (sh == th || sh == th + 1);
    if (fits) {
        iw = sw;
        ih = sh;
    } else if (tw < sw && th < sh) {
        iw = std::min(sw, (tw + 1) & ~1);
        ih = std::min(sh, (th + 1) & ~1);
        const size_t need = CI420Shrinker::PackedBytes(iw, ih);
        if (m_small.size() < need + kConvertSlack)
            m_small.resize(need + kConvertSlack);
        const int scw = (iw + 1) / 2;
        CI420Shrinker::Planes in;
        CI420Shrinker::OutPlanes out;
        for (int p = 0; p < 3; ++p) {
            in.data[p] = src[p];
            in.stride[p] = srcStride[p];
        }
        out.data[0] = m_small.data();
        out.data[1] = out.data[0] + static_cast<size_t>(iw) * ih;
        out.data[2] = out.data[1] + static_cast<size_t>(scw) * ((ih + 1) / 2);
        out.stride[0] = iw;
        out.stride[1] = out.stride[2] = scw;
        if (!m_shrinker.Shrink(in, sw, sh, out, iw, ih))
            return -1;
        for (int p = 0; p < 3; ++p) {
            src[p] = out.data[p];
            srcStride[p] = out.stride[p];
        }
        cvW = iw;
        cvH = ih;
    } else if (tw < sw || th < sh) {
        // Smaller one way and larger the other: the two-tap filter, as for
        // any picture made smaller.
        filter = SWS_FAST_BILINEAR;
    }
    m_sws = sws_getCachedContext(m_sws, cvW, cvH, AV_PIX_FMT_YUV420P, iw, ih, AV_PIX_FMT_RGB32, filter, nullptr,
                                 nullptr, nullptr);
    if (!m_sws)
        return -1;
    // Two images in turn: the view keeps the one shown last while the other
    // is written, so no picture is copied to detach it from the view.
    m_current ^= 1;
    QImage& frame = m_frames[m_current];
    if (frame.width() != iw || frame.height() != ih || frame.isDetached() == false)
        frame = MakeImage(iw, ih);
    if (frame.isNull())
        return -1;

    uint8_t* dst[4] = {frame.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(frame.bytesPerLine()), 0, 0, 0};
    const bool unscaled = cvW == iw && cvH == ih;
    if (!unscaled || src[0] == m_small.data() || cvH < 4) {
        sws_scale(m_sws, src, srcStride, 0, cvH, dst, dstStride);
    } else {
        // The caller's buffer ends with the picture: its last two rows go
        // through a copy with room behind it.
        const int head = (cvH - 2) & ~1;
        sws_scale(m_sws, src, srcStride, 0, head, dst, dstStride);
        const int tailRows = cvH - head;
        const int cRows = (tailRows + 1) / 2;
        const size_t yBytes = static_cast<size_t>(srcStride[0]) * tailRows;
        const size_t cBytes = static_cast<size_t>(srcStride[1]) * cRows;
        if (m_tail.size() < yBytes + 2 * cBytes + kConvertSlack)
            m_tail.resize(yBytes + 2 * cBytes + kConvertSlack);
        std::memcpy(m_tail.data(), src[0] + static_cast<size_t>(head) * srcStride[0], yBytes);
        std::memcpy(m_tail.data() + yBytes, src[1] + static_cast<size_t>(head / 2) * srcStride[1], cBytes);
        std::memcpy(m_tail.data() + yBytes + cBytes, src[2] + static_cast<size_t>(head / 2) * srcStride[2],
                    cBytes);
        const uint8_t* tail[4] = {m_tail.data(), m_tail.data() + yBytes, m_tail.data() + yBytes + cBytes, nullptr};
        sws_scale(m_sws, tail, srcStride, head, tailRows, dst, dstStride);
    }

    if (m_regionEnable) {
        QPainter p(&frame);
        p.setPen(QPen(QColor(0, 255, 0), 1, Qt::SolidLine));
        p.drawLine(m_regionX1, m_regionY1, m_regionX1, m_regionY2);
        p.drawLine(m_regionX1, m_regionY2, m_regionX2, m_regionY2);
        p.drawLine(m_regionX2, m_regionY2, m_regionX2, m_regionY1);
        p.drawLine(m_regionX2, m_regionY1, m_regionX1, m_regionY1);
    }

    auto* view = static_cast<FrameView*>(m_view.data());
    view->SetFrame(frame);
    if (view->isHidden())
        view->show();
    return 0;
}
