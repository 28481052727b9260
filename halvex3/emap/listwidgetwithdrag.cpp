/*
 * Gives the picture list a drag source and a right-press report: the left press records the point
 * that mouse moves are measured from, and once the pointer has travelled the platform's drag
 * distance, the current entry's text and item pointer leave in a MyMimeData through a move drag.
 */
#include "emap/listwidgetwithdrag.h"

#include "emap/mylistwidgetitem.h"
#include "base/mymimedata.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>

CListWidgetWithDrag::CListWidgetWithDrag(QWidget* parent)
    : QListWidget(parent)
{
}

void CListWidgetWithDrag::mousePressEvent(QMouseEvent* event)
{
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
    } else if (event->button() == Qt::RightButton) {
        if (auto* item = dynamic_cast<CMyListWidgetItem*>(currentItem()))
            emit itemRclicked(item);
    }
}

void CListWidgetWithDrag::mouseMoveEvent(QMouseEvent* event)
{
    // Manhattan distance: pressed at (10, 10) and now at (14, 13) gives 4 + 3 = 7 pixels.
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
        startEntryDrag();
    QListWidget::mouseMoveEvent(event);
}

Qt::DropAction CListWidgetWithDrag::startEntryDrag()
{
    QListWidgetItem* item = currentItem();
    if (!item)
        return Qt::IgnoreAction;
    auto* data = new MyMimeData;
    data->setText(item->text());
    data->setItemData(item);
    auto* drag = new QDrag(this);
    if (!item->icon().isNull())
        drag->setPixmap(item->icon().pixmap(25, 25, QIcon::Normal, QIcon::Off));
    drag->setMimeData(data);
    return drag->exec(Qt::MoveAction);
}
