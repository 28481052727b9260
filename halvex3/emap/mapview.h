// The widget that shows the maps of one e-map document, one at a time, with
// a panning/zoom panel in its top-left corner and an overview thumbnail in
// its bottom-right corner. It builds a CMapScene for every SCENE element,
// places hot points dropped from the editor's device tree and picture list,
// and makes the hot point of an alarm blink, switching to its map when the
// map shown has no active alarm.
#pragma once

#include "emap/contralpanel.h"

#include <QGraphicsView>
#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QPointer>

#include <tinyxml2.h>

#include <cstdint>

class CMapScene;
class CThumbnail;
class QAbstractItemView;
class QListWidget;
class QMimeData;

class CMapView : public QGraphicsView {
    Q_OBJECT
public:
    CMapView(bool editing, QWidget* parent);
    ~CMapView() override;

    // Drops every map, keeps both sections and builds a map for every SCENE;
    // shows none.
    void setMapInfo(tinyxml2::XMLElement* mapInfo, tinyxml2::XMLElement* imgInfo);
    void showMap(int id);
    void removeMap(int id);
    tinyxml2::XMLElement* findPicture(int id) const;
    CMapScene* currentScene() const { return m_current; }
    QPoint currentCenter() const { return m_center; }
    bool dropElement(tinyxml2::XMLElement* element, int x, int y);
    bool dropElement(tinyxml2::XMLElement* element, const QPoint& at) { return dropElement(element, at.x(), at.y()); }
    void centerOnPoint(const QPoint& point);
    void centerOnPoint(qreal x, qreal y);

    // The only views whose drags place hot points: the editor's device tree
    // (device rows) and picture list (links). Drags from anywhere else are
    // refused.
    void setDropSources(QAbstractItemView* deviceTree, QListWidget* pictureList);
    // What a drop of `mime` started by `source` at viewport position `at`
    // does; true when the drop is accepted.
    bool handleDrop(const QMimeData* mime, QObject* source, const QPointF& at);

    double zoomLevel() const { return m_zoom; }
    const QMap<int, CMapScene*>& maps() const { return m_maps; }
    QPixmap* currentPicture() const { return m_currentPicture; }
    CThumbnail* thumbnail() const { return m_thumbnail; }
    const ContralPanel& panelForm() const { return m_form; }
    QWidget* panel() const { return m_panel; }
    bool isEditing() const { return m_editing; }

public slots:
    int setMapScene(tinyxml2::XMLElement* element, bool link = true, bool show = true);
    bool switchMapScene(tinyxml2::XMLElement* element);
    bool switchMapScene(CMapScene* map, QPointF at);
    bool switchMapScene(int id, QPointF at);

    void on_moveCenterUp();
    void on_moveCenterDown();
    void on_moveCenterLeft();
    void on_moveCenterRight();
    void translateto(const QPoint& point);
    void on_zoomLarger();
    void on_zoomSmaller();
    void on_zoomChanged(int level);

    // Alarm class 0 alarm input, 1 motion, 2 tampering, 3 loss, -1 every
    // alarm of the device; state 1 starts, anything else ends.
    void on_emapAlarm(quint32 device, int channel, int type, int state);
    void AllAlarmMiss(quint32 device);

signals:
    void mapChanged();
    void zoomChanged(int level);
    void itemClicked(int key);
    void itemRClicked(int key);
    void itemDoubleClicked(int key);
    void itemClicked(void* item);
    void itemRClicked(void* item);
    void itemDoubleClicked(void* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void discardMaps();
    void showScene(CMapScene* map, const QPointF& at);
    void updateThumbnailScale();
    QPointF visibleCentre() const;
    // The kept centre becomes the centre shown.
    void keepShownCentre();
    tinyxml2::XMLDocument* document() const;
    bool placeDeviceRows(const QMimeData* mime, const QPoint& at);

    ContralPanel m_form;
    double m_zoom = 50;
    QMap<int, CMapScene*> m_maps;
    QPixmap* m_currentPicture = nullptr;
    QWidget* m_panel = nullptr;
    CThumbnail* m_thumbnail = nullptr;
    tinyxml2::XMLElement* m_mapList = nullptr;
    tinyxml2::XMLElement* m_pictureList = nullptr;
    QPointF m_pressCentre;  // scene point in the middle of the viewport at the press
    bool m_editing = false;
    CMapScene* m_current = nullptr;
    QPoint m_center;  // scene point the view keeps in its middle
    QPointer<QAbstractItemView> m_deviceTree;
    QPointer<QListWidget> m_pictureWidget;
};
