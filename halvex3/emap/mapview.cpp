/*
 * Shows one map at a time out of the document's SCENE maps, which are kept by picture id in
 * m_maps, with a panel for panning and zooming and a thumbnail overview. m_center is the scene
 * point the view keeps in its middle. Pan buttons, thumbnail clicks, hand drags, scroll bars and
 * zoom all update it and keep the thumbnail in step. Drops from the device tree or the picture
 * list become hot points on the current map. Alarm notifications start or stop a hot point's
 * blinking, and switch maps when the shown map has no active alarm.
 */
#include "emap/mapview.h"

#include "data/datamanage.h"
#include "data/devicetreedrop.h"
#include "data/devicetreemodel.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mylistwidgetitem.h"
#include "base/mymimedata.h"
#include "emap/thumbnail.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineF>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QStandardItem>
#include <QTime>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <cstring>

using tinyxml2::XMLElement;

CMapView::CMapView(bool editing, QWidget* parent)
    : QGraphicsView(parent)
    , m_editing(editing)
{
    setMouseTracking(true);
    // Left drags on the background pan the view; mouseReleaseEvent then reads how far it scrolled.
    setDragMode(QGraphicsView::ScrollHandDrag);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral("QGraphicsView{border-top:1px solid rgb(176, 176, 176);}"));
    m_panel = new QWidget(this);
    m_form.setupUi(m_panel);
    m_panel->move(10, 10);
    m_thumbnail = new CThumbnail(this);
    // Level 50 is scale 1, and each level is a factor of 1.125: level 52 shows 1.125^2, about
    // 1.27.
    m_zoom = 50;
    m_form.slider->setRange(1, 100);
    m_form.slider->setValue(50);
    connect(m_form.up, &QToolButton::clicked, this, &CMapView::on_moveCenterUp);
    connect(m_form.right, &QToolButton::clicked, this, &CMapView::on_moveCenterRight);
    connect(m_form.down, &QToolButton::clicked, this, &CMapView::on_moveCenterDown);
    connect(m_form.left, &QToolButton::clicked, this, &CMapView::on_moveCenterLeft);
    connect(m_form.larger, &QToolButton::clicked, this, &CMapView::on_zoomLarger);
    connect(m_form.smaller, &QToolButton::clicked, this, &CMapView::on_zoomSmaller);
    connect(m_form.slider, &QSlider::valueChanged, this, &CMapView::on_zoomChanged);
    connect(m_thumbnail, &CThumbnail::translateto, this, &CMapView::translateto);
    // What the user scrolls with the bars or the keys: the centre is read
    // once the bar has moved (the action comes before the move). Moves the
    // view makes itself (a new size, a new scene) keep the kept centre.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QAbstractSlider::actionTriggered, this, &CMapView::keepShownCentre, Qt::QueuedConnection);
}

CMapView::~CMapView()
{
    // The scene is taken off the view before the maps are deleted, so the view never holds a freed
    // scene.
    setScene(nullptr);
    qDeleteAll(m_maps);
    m_maps.clear();
}

tinyxml2::XMLDocument* CMapView::document() const
{
    if (m_mapList)
        return m_mapList->GetDocument();
    return m_pictureList ? m_pictureList->GetDocument() : nullptr;
}

void CMapView::discardMaps()
{
    // The current pointers pointed into the deleted maps, so they are cleared with them.
    setScene(nullptr);
    for (CMapScene* map : std::as_const(m_maps))
        delete map;
    m_maps.clear();
    m_currentPicture = nullptr;
    m_current = nullptr;
    m_thumbnail->setPicture(QPixmap());
}

void CMapView::setMapInfo(XMLElement* mapInfo, XMLElement* imgInfo)
{
    discardMaps();
    m_mapList = mapInfo;
    m_pictureList = imgInfo;
    if (m_mapList) {
        for (XMLElement* e = m_mapList->FirstChildElement("SCENE"); e; e = e->NextSiblingElement())
            setMapScene(e, false, false);
    }
    if (m_currentPicture)
        m_thumbnail->setPicture(*m_currentPicture);
    if (m_current)
        m_thumbnail->setItems(m_current->items());
}

int CMapView::setMapScene(XMLElement* element, bool link, bool show)
{
    // A null element counts as success with nothing done; other refusals give -1.
    if (!element)
        return 0;
    // Linking needs the map list to append the element to.
    if (link && !m_mapList)
        return -1;
    if (!emap::HasAttr(element, "id"))
        return -1;
    const int id = emap::AttrInt(element, "id");
    XMLElement* picture = findPicture(id);
    if (!picture)
        return -1;
    auto* map = new CMapScene(this, m_editing);
    map->setId(id);
    QPixmap* loaded = map->loadPicture(emap::AttrText(picture, "image"));
    if (!loaded) {
        // Nothing of it is used; its hot points are not built.
        delete map;
        return -1;
    }
    // Set for every loaded map, shown or not, so after setMapInfo it holds the last picture
    // loaded.
    m_currentPicture = loaded;
    map->loadItems(element);
    if (show) {
        setScene(map);
        m_current = map;
    }
    // A map already registered under this id (two SCENEs of one picture in
    // a hand-written file) gives way to the later one.
    if (CMapScene* old = m_maps.value(id, nullptr)) {
        if (old == m_current) {
            m_current = nullptr;
            setScene(nullptr);
        }
        delete old;
    }
    m_maps.insert(id, map);
    map->setTableId(id);
    // An 800x600 picture is centred at (400, 300).
    m_center = QPoint(loaded->width() / 2, loaded->height() / 2);
    centerOnPoint(m_center);
    // Only a map that loaded is linked; on failure the element stays with the caller.
    if (link)
        m_mapList->InsertEndChild(element);
    connect(map, qOverload<int>(&CMapScene::itemClicked), this, qOverload<int>(&CMapView::itemClicked));
    connect(map, qOverload<void*>(&CMapScene::itemClicked), this, qOverload<void*>(&CMapView::itemClicked));
    connect(map, qOverload<int>(&CMapScene::itemDoubleClicked), this,
            qOverload<int>(&CMapView::itemDoubleClicked));
    connect(map, qOverload<void*>(&CMapScene::itemDoubleClicked), this,
            qOverload<void*>(&CMapView::itemDoubleClicked));
    connect(map, qOverload<int>(&CMapScene::itemRClicked), this, qOverload<int>(&CMapView::itemRClicked));
    connect(map, qOverload<void*>(&CMapScene::itemRClicked), this, qOverload<void*>(&CMapView::itemRClicked));
    // Any add or remove on the map refreshes the thumbnail's hot points.
    connect(map, &CMapScene::updateItems, m_thumbnail, &CThumbnail::updateItems);
    // Hot point moves also arrive here, because each item's itemMoved is forwarded as the scene's
    // itemChanged.
    connect(map, &CMapScene::itemChanged, this, &CMapView::mapChanged);
    return 0;
}

void CMapView::showScene(CMapScene* map, const QPointF& at)
{
    setScene(map);
    m_current = map;
    m_currentPicture = map->picture();
    // A null point means the picture's middle, so a hot point at exactly (0, 0) also centres the
    // middle.
    if (at.isNull())
        m_center = QPoint(m_currentPicture->width() / 2, m_currentPicture->height() / 2);
    else
        m_center = QPoint(qRound(at.x()), qRound(at.y()));
    m_thumbnail->setPicture(*m_currentPicture);
    updateThumbnailScale();
    centerOnPoint(m_center);
    m_thumbnail->setItems(map->items());
}

bool CMapView::switchMapScene(XMLElement* element)
{
    if (!element)
        return false;
    // An element outside the tree is owned by this call: it is freed on every path unless
    // setMapScene linked it into the map list.
    const bool unlinked = element->Parent() == nullptr;
    if (!emap::HasAttr(element, "id")) {
        if (unlinked)
            element->GetDocument()->DeleteNode(element);
        return false;
    }
    const int id = emap::AttrInt(element, "id");
    if (CMapScene* map = m_maps.value(id, nullptr)) {
        showScene(map, QPointF());
        if (unlinked)
            element->GetDocument()->DeleteNode(element);
    } else if (setMapScene(element, true, true) != 0 && unlinked) {
        element->GetDocument()->DeleteNode(element);
    }
    if (m_currentPicture)
        m_thumbnail->setPicture(*m_currentPicture);
    if (m_current)
        m_thumbnail->setItems(m_current->items());
    // True whenever the element had an id, even if its picture failed to load.
    return true;
}

bool CMapView::switchMapScene(CMapScene* map, QPointF at)
{
    if (!map)
        return false;
    showScene(map, at);
    return true;
}

bool CMapView::switchMapScene(int id, QPointF at)
{
    return switchMapScene(m_maps.value(id, nullptr), at);
}

void CMapView::showMap(int id)
{
    CMapScene* map = m_maps.value(id, nullptr);
    // Showing the map already shown does nothing.
    if (!map || map == m_current)
        return;
    showScene(map, QPointF());
}

void CMapView::removeMap(int id)
{
    CMapScene* map = m_maps.value(id, nullptr);
    if (!map)
        return;
    if (map == m_current) {
        setScene(nullptr);
        m_current = nullptr;
        m_currentPicture = nullptr;
        m_thumbnail->setPicture(QPixmap());
    }
    // m_currentPicture can point into this map even when another map is shown, since setMapScene
    // sets it on every load.
    if (m_currentPicture == map->picture())
        m_currentPicture = nullptr;
    // The SCENE element, with its hot points' elements, leaves the document before the map is
    // deleted.
    map->removeSceneElement();
    m_maps.remove(id);
    delete map;
}

XMLElement* CMapView::findPicture(int id) const
{
    if (!m_pictureList)
        return nullptr;
    // The first child of any name with a matching id wins.
    for (XMLElement* e = m_pictureList->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (emap::HasAttr(e, "id") && emap::AttrInt(e, "id") == id)
            return e;
    }
    return nullptr;
}

bool CMapView::dropElement(XMLElement* element, int x, int y)
{
    if (!emap::HasAttr(element, "id") || !m_current)
        return false;
    // A link back to the map shown, from the map the element names.
    const uint32_t id = std::strcmp(element->Name(), "IDEV") == 0 ? emap::AttrUInt(element, "id")
                                                                    : uint32_t(emap::AttrInt(element, "id"));
    // An id above INT32_MAX cannot be a key of m_maps, so the check is skipped.
    if (id <= uint32_t(INT32_MAX)) {
        if (CMapScene* target = m_maps.value(int(id), nullptr)) {
            if (target->items().contains(emap::MakeKey(uint32_t(m_current->id()), 0, 0)))
                return false;
        }
    }
    // Ownership of the element follows addItemFromElement: a placed IDEV joins the SCENE.
    const bool placed = m_current->addItemFromElement(element, x, y);
    if (placed)
        emit mapChanged();
    return placed;
}

void CMapView::centerOnPoint(const QPoint& point)
{
    centerOnPoint(qreal(point.x()), qreal(point.y()));
}

void CMapView::centerOnPoint(qreal x, qreal y)
{
    centerOn(x, y);
    // Beside the map's edge the view stops short of the point: the kept
    // centre is then what the view shows, so the next pan step moves it.
    const QPointF shown = visibleCentre();
    // The allowed gap is one scene pixel plus one screen pixel in scene units: at scale 0.5 that
    // is 1 + 2 = 3.
    if (QLineF(shown, QPointF(x, y)).length() > 1.0 + 1.0 / transform().m11())
        m_center = shown.toPoint();
    else
        m_center = QPoint(qRound(x), qRound(y));
    m_thumbnail->translate(m_center);
    m_thumbnail->update();
}

void CMapView::keepShownCentre()
{
    m_center = visibleCentre().toPoint();
    m_thumbnail->translate(m_center);
}

void CMapView::setDropSources(QAbstractItemView* deviceTree, QListWidget* pictureList)
{
    m_deviceTree = deviceTree;
    m_pictureWidget = pictureList;
}

// ---- panning and zooming --------------------------------------------------------------------

void CMapView::on_moveCenterUp()
{
    // A pan step is 50 scene pixels at any zoom.
    m_center.ry() -= 50;
    centerOnPoint(m_center);
}

void CMapView::on_moveCenterDown()
{
    m_center.ry() += 50;
    centerOnPoint(m_center);
}

void CMapView::on_moveCenterLeft()
{
    m_center.rx() += 50;
    centerOnPoint(m_center);
}

void CMapView::on_moveCenterRight()
{
    m_center.rx() -= 50;
    centerOnPoint(m_center);
}

void CMapView::translateto(const QPoint& point)
{
    centerOnPoint(point);
}

void CMapView::on_zoomLarger()
{
    // The slider does the zooming through on_zoomChanged; its range clamps the value, so at 100 a
    // further step changes nothing.
    m_form.slider->setValue(int(m_zoom + 1));
}

void CMapView::on_zoomSmaller()
{
    m_form.slider->setValue(int(m_zoom - 1));
}

void CMapView::updateThumbnailScale()
{
    // The scale is the picture's width at the current zoom over the view's width: a 1600-pixel
    // picture at level 50 in an 800-pixel view gives 2.
    if (m_currentPicture && !m_currentPicture->isNull() && width() > 0)
        m_thumbnail->scaled(m_currentPicture->width() * std::pow(1.125, m_zoom - 50) / width());
}

void CMapView::on_zoomChanged(int level)
{
    // Calls with the level already in use are ignored, and nothing zooms without a picture.
    if (level == m_zoom || level < 1 || level > 100 || !m_currentPicture)
        return;
    // The factor is relative to the transform in use: going from 50 to 53 multiplies it by
    // 1.125^3, about 1.42.
    const double factor = std::pow(1.125, level - m_zoom);
    scale(factor, factor);
    m_zoom = level;
    updateThumbnailScale();
    // The view zooms about its centre; zooming out beside the map's edge
    // moves what it shows into the map.
    centerOnPoint(m_center);
    emit zoomChanged(level);
}

void CMapView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // One notch of 120 gives -120 / 8 = -15 and -15 / 15 = -1, one level smaller; a delta of 60
    // gives -7 / 15 = 0 and no change.
    m_form.slider->setValue(int(m_zoom + (-delta / 8) / 15));
    event->accept();
}

QPointF CMapView::visibleCentre() const
{
    return mapToScene(viewport()->rect().center());
}

void CMapView::mousePressEvent(QMouseEvent* event)
{
    // Read before the base handler starts a hand drag, so the release can measure what it
    // scrolled.
    m_pressCentre = visibleCentre();
    QGraphicsView::mousePressEvent(event);
}

void CMapView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
    // The kept centre follows only what the hand drag scrolled, in scene
    // units: dragging a hot point scrolls nothing, and a zoomed view moves
    // fewer scene pixels than the pointer moved on the screen.
    const QPointF scrolled = visibleCentre() - m_pressCentre;
    // At scale 2, a 100-pixel drag scrolls 50 scene pixels, and the kept centre moves by 50.
    m_center += QPoint(qRound(scrolled.x()), qRound(scrolled.y()));
    m_thumbnail->translate(m_center);
}

void CMapView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // The overview sits in the view's own bottom-right corner.
    const int w = width();
    const int h = height();
    if (w > 0)
        m_thumbnail->setAspect(double(h) / w);
    m_thumbnail->move(w - m_thumbnail->width(), h - m_thumbnail->height());
    // centerOn is used directly, so the kept centre stays the same even when the edge of the map
    // stops the view short.
    centerOn(m_center);
    updateThumbnailScale();
    m_thumbnail->translate(m_center);
}

// ---- drops ------------------------------------------------------------------------------------

void CMapView::dragEnterEvent(QDragEnterEvent* event)
{
    QGraphicsView::dragEnterEvent(event);
    const QMimeData* mime = event->mimeData();
    // Only the two formats that handleDrop understands are accepted.
    if (mime && (mime->hasFormat(QLatin1String(treedrag::kModelFormat)) || mime->hasFormat(QStringLiteral("mydata"))))
        event->acceptProposedAction();
}

void CMapView::dragMoveEvent(QDragMoveEvent* event)
{
    QGraphicsView::dragMoveEvent(event);
    const QMimeData* mime = event->mimeData();
    if (mime && (mime->hasFormat(QLatin1String(treedrag::kModelFormat)) || mime->hasFormat(QStringLiteral("mydata"))))
        event->acceptProposedAction();
}

void CMapView::dropEvent(QDropEvent* event)
{
    if (handleDrop(event->mimeData(), event->source(), event->position())) {
        // The source is told the entry moved.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool CMapView::placeDeviceRows(const QMimeData* mime, const QPoint& at)
{
    // The record behind a row is looked up among the records of the tree's
    // own model by its value; a value that is no node of that model is
    // skipped and never used as an address.
    const treedrag::DropRows drop = treedrag::ReadDropRows(mime, m_deviceTree.data());
    tinyxml2::XMLDocument* doc = document();
    // A drop that cannot be decoded, or that has no document, still counts as handled.
    if (!drop.accepted || !doc)
        return true;
    for (const auto& found : drop.rows) {
        const TREE_NODE_INFO* node = found ? &*found : nullptr;
        // Only level-2 nodes are placed; other rows are skipped.
        if (!node || node->nLevel != 2)
            continue;
        const auto info = CDataManage::GetInstance()->GetDeviceInfo(node->lDevID);
        if (!info)
            continue;
        XMLElement* element = doc->NewElement("IDEV");
        emap::SetAttrUInt(element, "id", uint32_t(info->ID));
        emap::SetAttrUInt(element, "channel", uint32_t(node->nIndex));
        emap::SetAttrUInt(element, "channelType", uint32_t(node->nKind));
        // A refused element is freed here; a placed one now belongs to the SCENE.
        if (!dropElement(element, at))
            doc->DeleteNode(element);
    }
    return true;
}

bool CMapView::handleDrop(const QMimeData* mime, QObject* source, const QPointF& at)
{
    if (!mime)
        return false;
    const QPointF scenePos = mapToScene(at.toPoint());
    const QPoint place(qRound(scenePos.x()), qRound(scenePos.y()));
    if (mime->hasFormat(QLatin1String(treedrag::kModelFormat))) {
        // Tree drops are taken only from the tree registered through setDropSources.
        if (!m_deviceTree || source != m_deviceTree.data())
            return false;
        return placeDeviceRows(mime, place);
    }
    if (mime->hasFormat(QStringLiteral("mydata"))) {
        const auto* payload = qobject_cast<const MyMimeData*>(mime);
        if (!payload || !m_pictureWidget)
            return false;
        // Only an entry of the editor's own picture list, found by identity.
        const void* carried = payload->itemData();
        CMyListWidgetItem* entry = nullptr;
        for (int i = 0; i < m_pictureWidget->count() && !entry; ++i) {
            QListWidgetItem* item = m_pictureWidget->item(i);
            if (static_cast<const void*>(item) == carried)
                entry = dynamic_cast<CMyListWidgetItem*>(item);
        }
        if (!entry)
            return false;
        // The list's IMG element is not taken over, since the scene builds an IIMG link of its
        // own; the drop counts as handled whether or not it was placed.
        dropElement(entry->element(), place);
        return true;
    }
    return false;
}

// ---- alarms ------------------------------------------------------------------------------------

void CMapView::on_emapAlarm(quint32 device, int channel, int type, int state)
{
    // Type -1 ends every alarm of the device.
    if (type == -1) {
        AllAlarmMiss(device);
        return;
    }
    // Only types 0 to 3 are handled.
    if (type < 0 || type > 3)
        return;
    // Alarm inputs are hot points of type 0; motion, tampering and loss all
    // belong to the camera hot point of the channel.
    const int key = emap::MakeKey(device, type == 0 ? 0u : 1u, uint32_t(channel));
    CMapScene* owner = nullptr;
    CMapLabelItem* item = nullptr;
    // The shown map is searched first; otherwise the first map in ascending id order that holds
    // the key is used.
    if (m_current)
        item = dynamic_cast<CMapLabelItem*>(m_current->items().value(key, nullptr));
    if (item) {
        owner = m_current;
    } else {
        for (CMapScene* map : std::as_const(m_maps)) {
            item = dynamic_cast<CMapLabelItem*>(map->items().value(key, nullptr));
            if (item) {
                owner = map;
                break;
            }
        }
    }
    // No hot point anywhere: the operator keeps the map he watches.
    if (!item)
        return;
    // Minutes and seconds only, for the log lines below.
    const QString time = emap::Now().toString(QStringLiteral("mm:ss"));
    if (state == 1) {
        // The view jumps to the alarm only when another map holds it and the shown map has no
        // active alarm; it centres on the hot point's position.
        if (owner != m_current && (!m_current || m_current->activeAlarms() <= 0))
            switchMapScene(owner, item->pos());
        // A repeated start restarts the timer but counts the hot point once.
        if (!item->isBlinking())
            owner->setActiveAlarms(owner->activeAlarms() + 1);
        item->start();
        qCDebug(lcEMap).noquote() << time << "Alarm accept";
    } else {
        // setActiveAlarms keeps the count from going below 0.
        if (item->isBlinking())
            owner->setActiveAlarms(owner->activeAlarms() - 1);
        item->stop();
        qCDebug(lcEMap).noquote() << time << "Alarm miss";
    }
}

void CMapView::AllAlarmMiss(quint32 device)
{
    // Every map is searched, not only the one shown.
    for (CMapScene* map : std::as_const(m_maps)) {
        for (auto it = map->items().begin(); it != map->items().end(); ++it) {
            auto* item = dynamic_cast<CMapLabelItem*>(it.value());
            if (!item)
                continue;
            // The device comes from the hot point's own element: a device id
            // of 2^22 or more does not survive the key's upper bits.
            const tinyxml2::XMLElement* e = item->element();
            const bool ofDevice = e ? std::strcmp(e->Name(), "IDEV") == 0 && emap::AttrUInt(e, "id") == device
                                    : emap::KeyId(it.key()) == device;
            if (!ofDevice)
                continue;
            // A hot point counts off only if it was blinking, which keeps each map's count in
            // step.
            if (item->isBlinking())
                map->setActiveAlarms(map->activeAlarms() - 1);
            item->stop();
        }
    }
}
