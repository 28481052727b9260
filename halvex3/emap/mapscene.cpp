/*
 * Holds one map: the background picture, the hot point items built from a SCENE element's IDEV and
 * IIMG children, and a key-to-item map used for lookups, for refusing duplicates and for removal.
 * addItemFromElement refuses elements until loadItems has stored the SCENE element it appends to.
 * Removing a hot point frees both the item and its XML element and announces the new item map
 * through updateItems.
 */
#include "emap/mapscene.h"

#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/mapimageitem.h"
#include "emap/maplabelitem.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsSceneDragDropEvent>

#include <cstring>

using tinyxml2::XMLElement;

CMapScene::CMapScene(QObject* parent, bool editable)
    : QGraphicsScene(parent)
    , m_editable(editable)
{
}

CMapScene::~CMapScene() = default;

QPixmap* CMapScene::loadPicture(const QString& fileName)
{
    m_picture = QPixmap::fromImage(emap::LoadMapImage(fileName));
    if (m_picture.isNull()) {
        qCDebug(lcEMap).noquote() << tr("Load picture from %1 false!").arg(fileName);
        return nullptr;
    }
    // A 500-pixel margin on every side: an 800x600 picture gives a scene rectangle from (-500,
    // -500), 1800 by 1600.
    setSceneRect(-500, -500, m_picture.width() + 1000, m_picture.height() + 1000);
    m_background = addPixmap(m_picture);
    m_background->setPos(0, 0);
    return &m_picture;
}

void CMapScene::loadItems(XMLElement* sceneElement)
{
    // A null element builds nothing and is still kept.
    for (XMLElement* child = sceneElement ? sceneElement->FirstChildElement() : nullptr; child;
         child = child->NextSiblingElement()) {
        CMapLabelItem* item = nullptr;
        if (std::strcmp(child->Name(), "IDEV") == 0)
            item = new CMapLabelItem(child, m_editable);
        else if (std::strcmp(child->Name(), "IIMG") == 0)
            item = new CMapImageItem(child, m_editable);
        else
            continue;
        item->setPos(emap::AttrInt(child, "posx"), emap::AttrInt(child, "posy"));
        addItem(item);
        item->connectToScene();
        // Children without an id are shown but never keyed, so lookups, duplicate checks and
        // removeAll do not reach them.
        if (emap::HasAttr(child, "id")) {
            const int key = emap::MakeKey(emap::AttrUInt(child, "id"), emap::AttrUInt(child, "channelType", 0),
                                          emap::AttrUInt(child, "channel", 0));
            m_items.insert(key, item);
            item->setKey(key);
        }
    }
    m_sceneElement = sceneElement;
}

bool CMapScene::addItemFromElement(XMLElement* element, int x, int y)
{
    // A null element only re-announces the items and counts as placed.
    if (!element) {
        emit updateItems(m_items);
        return true;
    }
    if (!emap::HasAttr(element, "id") || !m_sceneElement)
        return false;
    // IIMG and IMG ids are signed; their bits make the same key.
    const uint32_t id = std::strcmp(element->Name(), "IDEV") == 0 ? emap::AttrUInt(element, "id")
                                                                    : uint32_t(emap::AttrInt(element, "id"));
    const int key = emap::MakeKey(id, emap::AttrUInt(element, "channelType", 1), emap::AttrUInt(element, "channel", 0));
    // A key already in use is refused, and the element stays with the caller.
    if (m_items.contains(key))
        return false;
    CMapLabelItem* item = nullptr;
    if (std::strcmp(element->Name(), "IDEV") == 0) {
        // The dropped IDEV itself becomes part of the SCENE, with its position written before the
        // item reads it.
        emap::SetAttrInt(element, "posx", x);
        emap::SetAttrInt(element, "posy", y);
        item = new CMapLabelItem(element, m_editable);
        item->setPos(x, y);
        addItem(item);
        item->connectToScene();
        m_sceneElement->InsertEndChild(element);
    } else if (std::strcmp(element->Name(), "IMG") == 0) {
        const int target = emap::AttrInt(element, "id");
        // A picture cannot link to its own map.
        if (emap::AttrInt(m_sceneElement, "id") == target)
            return false;
        XMLElement* link = m_sceneElement->GetDocument()->NewElement("IIMG");
        emap::SetAttrInt(link, "id", target);
        emap::SetAttrInt(link, "posx", x);
        emap::SetAttrInt(link, "posy", y);
        if (const char* name = element->Attribute("name"))
            link->SetAttribute("name", name);
        m_sceneElement->InsertEndChild(link);
        item = new CMapImageItem(link, m_editable);
        item->setPos(x, y);
        addItem(item);
        item->connectToScene();
    }
    if (item) {
        m_items.insert(key, item);
        item->setKey(key);
    }
    emit updateItems(m_items);
    return true;
}

void CMapScene::removeSceneElement()
{
    if (!m_sceneElement)
        return;
    tinyxml2::XMLNode* parent = m_sceneElement->Parent();
    if (parent)
        parent->DeleteChild(m_sceneElement);
    else
        m_sceneElement->GetDocument()->DeleteNode(m_sceneElement);
    m_sceneElement = nullptr;
    // The hot points' elements went with it.
    for (QGraphicsItem* item : QGraphicsScene::items()) {
        if (auto* label = dynamic_cast<CMapLabelItem*>(item))
            label->detachElement();
    }
}

void CMapScene::removeItem(int key)
{
    // An unknown key gives null, which only emits the two signals below.
    removeItem(static_cast<QGraphicsItem*>(m_items.value(key, nullptr)));
}

void CMapScene::removeItem(QGraphicsItem* item)
{
    if (auto* label = dynamic_cast<CMapLabelItem*>(item)) {
        label->removeElement();
        const auto it = m_items.find(label->key());
        // The entry is erased only while it still points at this label, so another item under the
        // same key stays.
        if (it != m_items.end() && it.value() == label)
            m_items.erase(it);
    }
    if (item && item->scene() == this) {
        QGraphicsScene::removeItem(item);
        // The item may be in the middle of its own mouse handler (its close
        // mark asked for this), so it goes when control is back in the loop.
        if (auto* widget = dynamic_cast<QGraphicsWidget*>(item))
            widget->deleteLater();
        else
            delete item;
    }
    emit itemChanged();
    emit updateItems(m_items);
}

void CMapScene::removeAll()
{
    // Each item was stored under the key it holds, so every pass erases one entry and the loop
    // ends.
    while (!m_items.isEmpty())
        removeItem(static_cast<QGraphicsItem*>(m_items.first()));
}

void CMapScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event)
{
    // Accepting every move keeps a drag alive over empty parts of the map; the view decides what
    // is dropped.
    event->accept();
}
