/*
 * Keeps a fixed-size overview of the current map picture and converts between map and overview
 * coordinates with one scale per axis. setAspect must come before setPicture, because the picture
 * is scaled to the height current at that moment. The view then feeds it the zoom ratio through
 * scaled, the shown centre through translate and hot-point positions through setItems. Clicks and
 * drags are mapped back through toMap and emitted as translateto.
 */
#include "emap/thumbnail.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QToolButton>

#include <cmath>

CThumbnail::CThumbnail(QWidget* parent)
    : QWidget(parent)
{
    reset();
}

void CThumbnail::reset()
{
    // The folded state: only the corner button shows, and the frame covers the whole 200 x 150
    // overview again.
    setFixedSize(15, 15);
    m_width = 200;
    m_height = 150;
    m_picture = QPixmap();
    m_ratio = 1;
    m_xScale = 1;
    m_yScale = 1;
    m_frame[0] = QPoint(0, 0);
    m_frame[1] = QPoint(200, 0);
    m_frame[2] = QPoint(200, 150);
    m_frame[3] = QPoint(0, 150);
    m_framePos = QPoint(0, 0);
    m_dots.clear();
    // reset also runs on every null picture, so the button is created and connected only once.
    if (!m_button) {
        m_button = new QToolButton(this);
        m_button->setCheckable(true);
        m_button->setFixedSize(15, 15);
        m_button->setChecked(false);
        m_button->setStyleSheet(QStringLiteral("QToolButton{border:0px;background-image:url(:/images/topleft.png)}"
                                               "QToolButton:checked{background-image:url(:/images/bottomright.png)}"));
        m_button->setWindowOpacity(0.8);
        connect(m_button, &QToolButton::clicked, this, &CThumbnail::showHide);
    }
}

void CThumbnail::setPicture(const QPixmap& picture)
{
    if (picture.isNull()) {
        reset();
        return;
    }
    // The picture is stretched to the overview, so each axis gets its own scale; a 1000 x 750
    // picture on 200 x 150 gives 0.2 and 0.2.
    m_picture = picture.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_xScale = double(m_width) / picture.width();
    m_yScale = double(m_height) / picture.height();
}

void CThumbnail::setItems(const QMap<int, QGraphicsWidget*>& items)
{
    m_dots.clear();
    for (QGraphicsWidget* item : items) {
        if (!item)
            continue;
        const QPointF p = item->pos();
        // Positions are rounded, scaled, then truncated: a hot point at (512.6, 300) with scale
        // 0.2 becomes the dot (102, 60).
        m_dots.append(QPoint(int(std::trunc(qRound(p.x()) * m_xScale)), int(std::trunc(qRound(p.y()) * m_yScale))));
    }
}

void CThumbnail::setAspect(double aspect)
{
    // A width of 200 and aspect 0.75 give a height of 150.
    m_height = int(std::trunc(m_width * aspect));
}

void CThumbnail::scaled(double ratio)
{
    if (m_picture.isNull())
        return;
    m_ratio = ratio;
    // Zoomed out, the whole map fits the view and the frame covers the overview; at ratio 2 the
    // frame shrinks to 100 x 75.
    if (ratio < 1) {
        m_frame[1] = QPoint(m_width, 0);
        m_frame[2] = QPoint(m_width, m_height);
        m_frame[3] = QPoint(0, m_height);
    } else {
        const int w = int(std::trunc(m_width / ratio));
        const int h = int(std::trunc(m_height / ratio));
        m_frame[1] = QPoint(w, 0);
        m_frame[2] = QPoint(w, h);
        m_frame[3] = QPoint(0, h);
    }
    m_frame[0] = QPoint(0, 0);
}

void CThumbnail::translate(int x, int y)
{
    if (m_ratio < 1 || m_picture.isNull()) {
        m_framePos = QPoint(0, 0);
        return;
    }
    // This centres the frame on the scaled point; integer halving truncates. Centre (500, 375) at
    // scale 0.2 with a 100 x 75 frame puts the corner at (50, 38).
    m_framePos = QPoint(int(std::trunc(x * m_xScale - m_frame[2].x() / 2)),
                        int(std::trunc(y * m_yScale - m_frame[2].y() / 2)));
}

void CThumbnail::translate(const QPoint& centre)
{
    translate(centre.x(), centre.y());
}

void CThumbnail::showHide(bool unfold)
{
    if (unfold) {
        // The extra pixel keeps the frame's right and bottom edges, drawn at m_width and m_height,
        // inside the widget.
        setFixedSize(m_width + 1, m_height + 1);
    } else {
        setFixedSize(15, 15);
        hide();
        show();
    }
}

void CThumbnail::updateItems(QMap<int, QGraphicsWidget*>& items)
{
    setItems(items);
    update();
}

void CThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the frame is shifted; the dots are drawn after restore, in unshifted overview
    // coordinates.
    painter.save();
    if (!m_picture.isNull())
        painter.drawPixmap(QRect(0, 0, m_width, m_height), m_picture);
    painter.translate(m_framePos);
    painter.setPen(QColor(Qt::green));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(m_frame, 4, Qt::OddEvenFill);
    painter.restore();
    QPen pen = painter.pen();
    pen.setWidth(3);
    pen.setColor(QColor(Qt::red));
    painter.setPen(pen);
    for (const QPoint& dot : m_dots)
        painter.drawEllipse(dot, 3, 3);
}

QPoint CThumbnail::toMap(const QPointF& overview) const
{
    // This inverts setPicture's scales, so a press at (100, 60) with scale 0.2 asks for map point
    // (500, 300).
    return QPoint(qRound(overview.x() / m_xScale), qRound(overview.y() / m_yScale));
}

void CThumbnail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit translateto(toMap(event->position()));
}

void CThumbnail::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        emit translateto(toMap(event->position()));
}

void CThumbnail::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The corner of the view it belongs to (the view places it there on its
    // own resizes as well).
    if (const QWidget* area = parentWidget())
        move(area->width() - width(), area->height() - height());
}
