// The map editor's picture list: a left-button drag carries the current
// entry in a MyMimeData; a right press reports the current entry.
#pragma once

#include <QListWidget>
#include <QPoint>

class CMyListWidgetItem;

class CListWidgetWithDrag : public QListWidget {
    Q_OBJECT
public:
    explicit CListWidgetWithDrag(QWidget* parent = nullptr);

    // Starts the drag of the current entry; how it ended (IgnoreAction when
    // there is no current entry).
    Qt::DropAction startEntryDrag();

signals:
    void itemRclicked(CMyListWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_pressPos;
};
