// Drag payload that carries the dragged object by pointer within this
// process: a picture-list entry of the map editor or a device-tree item.
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

class MyMimeData : public QMimeData {
    Q_OBJECT
public:
    MyMimeData();

    void setItemData(void* item) { m_item = item; }
    void* itemData() const { return m_item; }

    // True for "mydata"; otherwise what the plain mime data answers (for
    // example for a text set on it).
    bool hasFormat(const QString& mimeType) const override;

private:
    void* m_item = nullptr;
    QStringList m_formats;
};
