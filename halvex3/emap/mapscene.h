// One map in memory: the picture of a SCENE element of the document as the
// background of a graphics scene, with its hot points keyed by
// id x 1024 + channel type x 512 + channel. It places dropped elements,
// removes hot points (with their elements) and forwards the hot points'
// click signals.
#pragma once

#include <QGraphicsScene>
#include <QMap>
#include <QPixmap>

#include <tinyxml2.h>

class QGraphicsPixmapItem;
class QGraphicsWidget;
class QGraphicsSceneDragDropEvent;

class CMapScene : public QGraphicsScene {
    Q_OBJECT
public:
    CMapScene(QObject* parent, bool editable);
    ~CMapScene() override;

    // Loads the picture of the maps folder; null when it cannot be loaded.
    QPixmap* loadPicture(const QString& fileName);
    // Builds the hot points of a SCENE element and keeps the element.
    void loadItems(tinyxml2::XMLElement* sceneElement);
    // Places a dropped IDEV element (taken over on success) or a picture's
    // IMG element (as a new IIMG link) at (x, y). False when refused.
    bool addItemFromElement(tinyxml2::XMLElement* element, int x, int y);
    // Takes the SCENE element out of the document and destroys it.
    void removeSceneElement();

    QPixmap* picture() { return &m_picture; }
    QMap<int, QGraphicsWidget*>& items() { return m_items; }
    int id() const { return m_pictureId; }
    void setId(int id) { m_pictureId = id; }
    int tableId() const { return m_tableId; }
    void setTableId(int id) { m_tableId = id; }
    tinyxml2::XMLElement* sceneElement() const { return m_sceneElement; }
    bool isEditable() const { return m_editable; }
    // Hot points of this map that blink (kept by the view).
    int activeAlarms() const { return m_activeAlarms; }
    void setActiveAlarms(int count) { m_activeAlarms = count < 0 ? 0 : count; }

public slots:
    void removeItem(int key);
    void removeItem(QGraphicsItem* item);
    void removeAll();

signals:
    void itemClicked();
    void itemClicked(int key);
    void itemClicked(void* item);
    void itemRClicked();
    void itemRClicked(int key);
    void itemRClicked(void* item);
    void itemDoubleClicked();
    void itemDoubleClicked(int key);
    void itemDoubleClicked(void* item);
    void itemChanged();
    void updateItems(QMap<int, QGraphicsWidget*>& items);

protected:
    void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;

private:
    QPixmap m_picture;
    QGraphicsPixmapItem* m_background = nullptr;
    tinyxml2::XMLElement* m_sceneElement = nullptr;
    QMap<int, QGraphicsWidget*> m_items;
    bool m_editable = false;
    int m_tableId = -1;
    int m_pictureId = 0;
    int m_activeAlarms = 0;
};
