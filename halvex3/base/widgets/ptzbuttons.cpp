/*
 * Builds the round direction pad from nine buttons. Each button covers the whole 127-pixel square
 * at the origin and is masked down to its own shape. RingPoints samples a circle about (63, 63)
 * every 22.5 degrees, once for the outer radius 62 and once for the inner 25. Sector joins three
 * outer points and the same three inner ones into a 45-degree band centred on its direction, and
 * the centre button is the inner ring traced in angle order.
 */
#include "base/widgets/ptzbuttons.h"

#include <QPolygon>
#include <QRegion>

#include <cmath>

namespace {

// Middle pixel of the 127-pixel square (0 to 126); every ring point is measured from it.
constexpr int kCentre = 63;

CPushButton* MakePart(QWidget* pad, const QPolygon& shape)
{
    auto* button = new CPushButton(pad);
    button->setFixedSize(127, 127);
    button->move(0, 0);
    // Every part has the same size and origin, so ring points in pad coordinates serve directly as
    // mask coordinates; the mask limits both painting and mouse hits to the polygon.
    button->setMask(QRegion(shape, Qt::OddEvenFill));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPolygon Sector(const CPTZButtons::Ring& outer, const CPTZButtons::Ring& inner, int a, int b, int c)
{
    QPolygon shape;
    // The outer points run forward and the inner points backward, so the outline goes once round
    // the band without crossing itself.
    shape << outer[a] << outer[b] << outer[c] << inner[c] << inner[b] << inner[a];
    return shape;
}

} // namespace

CPTZButtons::Ring CPTZButtons::RingPoints(double r)
{
    Ring p;
    const double step = 3.1415927 / 8;
    double angle = 0;
    // Clockwise from the top the points run 0, 1, 2, 3, 4, 7, 6, 5, 8 to 12, 15, 14, 13, because
    // in the second and fourth quadrants j = 1 lies next to the vertical axis. For r = 62 and j =
    // 1: x = 24, y = 57, so p[1] = (87, 6) and p[5] = (87, 120).
    for (int j = 1; j <= 3; ++j) {
        angle += step;
        const int x = int(std::lround(r * std::sin(angle)));
        const int y = int(std::lround(r * std::cos(angle)));
        p[j] = QPoint(kCentre + x, kCentre - y);
        p[4 + j] = QPoint(kCentre + x, kCentre + y);
        p[8 + j] = QPoint(kCentre - x, kCentre + y);
        p[12 + j] = QPoint(kCentre - x, kCentre - y);
    }
    p[0] = QPoint(kCentre, int(kCentre - r));
    p[4] = QPoint(int(r + kCentre), kCentre);
    p[8] = QPoint(kCentre, int(r + kCentre));
    p[12] = QPoint(int(kCentre - r), kCentre);
    return p;
}

CPTZButtons::CPTZButtons(QWidget* parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral(
        "QToolButton{background-image:url(:/resources/images/PTZButton.png);}"
        "QToolButton:hover{background-image:url(:/resources/images/PTZButton_hover.png);}"
        "QToolButton:pressed,QToolButton:checked{background-image:url(:/resources/images/PTZButton_press.png);}"));
    setFixedSize(m_size);
    const Ring outer = RingPoints(62.0);
    const Ring inner = RingPoints(25.0);

    m_btnUp = MakePart(this, Sector(outer, inner, 13, 0, 1));
    m_btnUpRight = MakePart(this, Sector(outer, inner, 1, 2, 3));
    // Indices follow that angle order, hence 3, 4, 7 for the band from 67.5 to 112.5 degrees.
    m_btnRight = MakePart(this, Sector(outer, inner, 3, 4, 7));
    m_btnDownRight = MakePart(this, Sector(outer, inner, 7, 6, 5));
    m_btnDown = MakePart(this, Sector(outer, inner, 5, 8, 9));
    m_btnDownLeft = MakePart(this, Sector(outer, inner, 9, 10, 11));
    m_btnLeft = MakePart(this, Sector(outer, inner, 11, 12, 15));
    m_btnUpLeft = MakePart(this, Sector(outer, inner, 13, 14, 15));

    QPolygon centre;
    for (int i : {0, 1, 2, 3, 4, 7, 6, 5, 8, 9, 10, 11, 12, 15, 14, 13})
        centre << inner[i];
    m_btnCenter = MakePart(this, centre);
    m_btnCenter->setCheckable(true);
    m_btnCenter->setToggle(true);
}
