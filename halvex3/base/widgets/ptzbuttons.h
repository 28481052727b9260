// The round PTZ direction pad: eight ring sectors around a centre button,
// each a full-size command button clipped to its shape, so that one picture
// of the whole pad shows every part in its own state.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <array>

#include "base/widgets/mytoolbutton.h"

class CPTZButtons : public QWidget {
    Q_OBJECT
public:
    explicit CPTZButtons(QWidget* parent = nullptr);

    using Ring = std::array<QPoint, 16>;
    // The 16 points of a ring of radius r around (63, 63): the axes at 0, 4,
    // 8 and 12, the three points between them in each quadrant.
    static Ring RingPoints(double r);

    CPushButton* m_btnUp = nullptr;
    CPushButton* m_btnUpRight = nullptr;
    CPushButton* m_btnUpLeft = nullptr;
    CPushButton* m_btnRight = nullptr;
    CPushButton* m_btnDown = nullptr;
    CPushButton* m_btnDownLeft = nullptr;
    CPushButton* m_btnDownRight = nullptr;
    CPushButton* m_btnLeft = nullptr;
    CPushButton* m_btnCenter = nullptr;

private:
    QSize m_size{127, 127};
};
