/*
 * Builds the resizer. An outer layout holds an inner frame that hosts one widget, and eight size
 * handles are children of the resizer itself, placed around that frame. Handle positions are
 * refreshed on the resizer's own resize and, through the event filter, whenever the inner frame
 * moves or resizes. Each handle's mouse-release signal is forwarded as formWindowSizeChanged.
 */
#include "business/tvwallformresizer.h"

#include "business/tvwallsizehandle.h"

#include <QEvent>
#include <QFrame>
#include <QLayoutItem>
#include <QPalette>
#include <QResizeEvent>
#include <QVBoxLayout>

FormResizer::FormResizer(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(windowFlags() | Qt::SubWindow);
    setBackgroundRole(QPalette::Base);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_innerFrame = new QFrame;
    outer->addWidget(m_innerFrame);
    // The layout places the inner frame after the resizer's own resize
    // handler may have run; the handles follow the frame itself.
    m_innerFrame->installEventFilter(this);
    auto* inner = new QVBoxLayout(m_innerFrame);
    inner->setContentsMargins(0, 0, 0, 0);
    for (int direction = 0; direction < 8; ++direction) {
        auto* handle = new SizeHandleRect(this, direction, this);
        connect(handle, &SizeHandleRect::mouseButtonReleased, this, &FormResizer::formWindowSizeChanged);
        m_handleList.append(handle);
    }
    // Handles start in state 2 (blue). This first placement uses a frame the layout has not yet
    // sized; the event filter corrects it once the layout runs.
    setState(2);
    updateGeometry();
}

FormResizer::~FormResizer() = default;

void FormResizer::setFormWindow(QWidget* widget)
{
    QLayout* layout = m_innerFrame->layout();
    // Only the layout item wrapping the old widget is deleted; the widget itself stays alive.
    if (layout->count() > 0)
        delete layout->takeAt(0);
    m_hosted = widget;
    if (widget)
        layout->addWidget(widget);
}

void FormResizer::setState(int state)
{
    for (SizeHandleRect* handle : m_handleList)
        handle->setState(state);
}

void FormResizer::updateGeometry()
{
    const QRect g = m_innerFrame->geometry();
    const int x = g.x(), y = g.y(), w = g.width(), h = g.height();
    // The array index is the handle's direction: 0 is top-left, then the points go clockwise over
    // corners and edge midpoints. For a 200 x 100 frame at (0,0), direction 3 sits at (200,50).
    const QPoint at[8] = {
        {x, y}, {x + w / 2, y}, {x + w, y}, {x + w, y + h / 2},
        {x + w, y + h}, {x + w / 2, y + h}, {x, y + h}, {x, y + h / 2},
    };
    // Each handle's top-left goes 5 pixels up and left of its point, so direction 3 in the example
    // lands at (195,45).
    for (SizeHandleRect* handle : m_handleList)
        handle->move(at[handle->direction()] - QPoint(5, 5));
}

bool FormResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_innerFrame && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void FormResizer::resizeEvent(QResizeEvent* event)
{
    updateGeometry();
    QWidget::resizeEvent(event);
}
