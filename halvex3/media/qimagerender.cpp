#include "media/qimagerender.h"

#include <QPaintEngine>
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

// Shows the last picture. Mouse events go through to the surface below,
// which handles region drags and menus. The picture is kept in I420 and
// converted at paint time: straight into the window's backing store when the
// paint covers the whole view one pixel to one pixel, so that no RGB copy of
// it is made and then copied again; through an image that is then drawn
// otherwise (partial exposes, grabs, scaled devices).
class QImageRender::FrameView : public QWidget {
public:
    FrameView(QWidget* parent, QImageRender* owner) : QWidget(parent), m_owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        if (!m_owner->PaintDirect(p, event->region(), size()))
            m_owner->PaintThroughImage(p);
    }

private:
    QImageRender* m_owner;
};

namespace {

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
        m_view = new FrameView(m_window, this);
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
    m_frame = QImage();
    m_keep.clear();
    m_keep.shrink_to_fit();
    m_held.reset();
    m_shown = Shown{};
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
    // Set from the logic thread while the window thread paints it.
    std::lock_guard<std::mutex> lock(m_outlineLock);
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
    return Draw(y, u, v, width, height, zoom, nullptr);
}

int QImageRender::RenderHeld(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                             const RenderRect* zoom, std::shared_ptr<const void> keep)
{
    return Draw(y, u, v, width, height, zoom, std::move(keep));
}

int QImageRender::Draw(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                       const RenderRect* zoom, std::shared_ptr<const void> keep)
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
        if (m_small.size() < need + kConvertSlack) {
            // The shown picture may lie in the old buffer.
            m_shown.valid = false;
            m_small.resize(need + kConvertSlack);
        }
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

    // The view converts the region when it paints, as often as it paints,
    // from where it lies: the shrunk copy, which stays until the next
    // picture, or planes the caller holds unchanged for us. Anything else is
    // copied, packed, with room behind it for the converter's reads.
    const bool shrunk = src[0] == m_small.data();
    if (shrunk || keep) {
        m_held = shrunk ? nullptr : std::move(keep);
        for (int p = 0; p < 3; ++p) {
            m_planes[p] = src[p];
            m_strides[p] = srcStride[p];
        }
    } else {
        m_held.reset();
        const int kcw = (cvW + 1) / 2, kch = (cvH + 1) / 2;
        const size_t yBytes = static_cast<size_t>(cvW) * cvH, cBytes = static_cast<size_t>(kcw) * kch;
        if (m_keep.size() < yBytes + 2 * cBytes + kConvertSlack)
            m_keep.resize(yBytes + 2 * cBytes + kConvertSlack);
        uint8_t* kept[3] = {m_keep.data(), m_keep.data() + yBytes, m_keep.data() + yBytes + cBytes};
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? cvW : kcw, ph = p == 0 ? cvH : kch;
            if (srcStride[p] == pw) {
                std::memcpy(kept[p], src[p], static_cast<size_t>(pw) * ph);
            } else {
                for (int r = 0; r < ph; ++r)
                    std::memcpy(kept[p] + static_cast<size_t>(r) * pw,
                                src[p] + static_cast<size_t>(r) * srcStride[p], static_cast<size_t>(pw));
            }
            m_planes[p] = kept[p];
            m_strides[p] = pw;
        }
    }
    m_shown = Shown{cvW, cvH, iw, ih, true};
    m_frameCurrent = false;

    auto* view = static_cast<FrameView*>(m_view.data());
    view->update();
    if (view->isHidden())
        view->show();
    return 0;
}

void QImageRender::Convert(uint8_t* dst, int dstStride)
{
    const uint8_t* src[4] = {m_planes[0], m_planes[1], m_planes[2], nullptr};
    const int srcStride[4] = {m_strides[0], m_strides[1], m_strides[2], 0};
    uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
    const int outStride[4] = {dstStride, 0, 0, 0};
    sws_scale(m_sws, src, srcStride, 0, m_shown.h, out, outStride);
}

void QImageRender::DrawOutline(QPainter& p)
{
    int x1, y1, x2, y2;
    {
        std::lock_guard<std::mutex> lock(m_outlineLock);
        if (!m_regionEnable)
            return;
        x1 = m_regionX1;
        y1 = m_regionY1;
        x2 = m_regionX2;
        y2 = m_regionY2;
    }
    p.setPen(QPen(QColor(0, 255, 0), 1, Qt::SolidLine));
    p.drawLine(x1, y1, x1, y2);
    p.drawLine(x1, y2, x2, y2);
    p.drawLine(x2, y2, x2, y1);
    p.drawLine(x2, y1, x1, y1);
}

bool QImageRender::PaintDirect(QPainter& p, const QRegion& region, const QSize& viewSize)
{
    // Only where the converter writes exactly the view's pixels: an image
    // of the view's size whose rows are whole blocks of the converter's
    // vector width (it writes past a row's end otherwise), a paint of the
    // whole view (a part of it may lie under a sibling that is not
    // repainted), and a backing store of 32-bit pixels reached by a shift.
    if (!m_sws || !m_shown.valid || m_shown.iw != viewSize.width() || m_shown.ih != viewSize.height() ||
        m_shown.iw % 16 != 0 || region != QRegion(0, 0, viewSize.width(), viewSize.height()))
        return false;
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate)
        return false;
    const int x = qRound(t.dx()), y = qRound(t.dy());
    if (x < 0 || y < 0 || x + m_shown.iw > image->width() || y + m_shown.ih > image->height())
        return false;
    // The converter writes opaque pixels (alpha 255), right for both formats.
    const qsizetype bpl = image->bytesPerLine();
    Convert(image->bits() + static_cast<qsizetype>(y) * bpl + static_cast<qsizetype>(x) * 4, static_cast<int>(bpl));
    DrawOutline(p);
    return true;
}

void QImageRender::PaintThroughImage(QPainter& p)
{
    if (!m_sws || !m_shown.valid)
        return;
    if (!m_frameCurrent) {
        if (m_frame.width() != m_shown.iw || m_frame.height() != m_shown.ih)
            m_frame = MakeImage(m_shown.iw, m_shown.ih);
        if (m_frame.isNull())
            return;
        Convert(m_frame.bits(), static_cast<int>(m_frame.bytesPerLine()));
        m_frameCurrent = true;
    }
    p.drawImage(0, 0, m_frame);
    DrawOutline(p);
}
