// The drawing interface of one display window: the frame renderer hands each
// decoded I420 picture to a VideoRender, which scales it (or the zoomed part
// of it) into the window and draws the selection outline over it.
#pragma once

#include <cstdint>
#include <memory>

// A rectangle by its corners, in picture pixels for a zoom region.
struct RenderRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class VideoRender {
public:
    virtual ~VideoRender() = default;

    // Binds the renderer to a window and a picture size; 0 or a negative code.
    virtual int Init(void* target, int width, int height, bool useWinId) = 0;
    // Frees every drawing resource.
    virtual int Release() = 0;
    // Draws one I420 picture; zoom null shows the whole picture. 0 or a
    // negative code.
    virtual int Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                       const RenderRect* zoom) = 0;
    // The same for planes that the caller leaves unchanged until the next
    // draw or Release, and that `keep` keeps alive for as long as the
    // renderer holds it: a renderer may show them from there instead of
    // copying them. By default they are copied as Render copies them.
    virtual int RenderHeld(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                           const RenderRect* zoom, std::shared_ptr<const void> keep)
    {
        (void)keep;
        return Render(y, u, v, width, height, zoom);
    }
    // Follows moves and resizes of the window.
    virtual int UpdateTargetRect() = 0;
    // The outline drawn over the picture, in coordinates of the drawn area.
    virtual void SetOutlineRect(bool enable, int x1, int y1, int x2, int y2) = 0;
    // The size of the area the picture fills.
    virtual void GetDisplaySize(int* width, int* height) = 0;
    // True when the renderer may be handed pictures already shrunk towards
    // its display size instead of the stream's full size (the frame renderer
    // then copies less and the renderer scales less). Zoomed pictures are
    // always handed over whole.
    virtual bool AcceptsReducedPictures() const { return false; }

protected:
    // The display region (outline), off and empty until set.
    bool m_regionEnable = false;
    int m_regionX1 = 0;
    int m_regionY1 = 0;
    int m_regionX2 = 0;
    int m_regionY2 = 0;
};

// Largest picture side the renderers accept. Sizes come from a decoder fed by
// a device; anything larger is treated as corrupt rather than allocated.
constexpr int kMaxPictureSide = 8192;

// A picture size that the I420 layout of the decoders can describe exactly:
// positive, even in both directions (the chroma planes are half size) and not
// absurdly large.
inline bool IsValidPictureSize(int width, int height)
{
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && width <= kMaxPictureSide &&
           height <= kMaxPictureSide;
}
