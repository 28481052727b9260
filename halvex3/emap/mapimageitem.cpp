/*
 * A link hot point that keeps the label item's geometry, blinking and painting, but shows its own
 * text and always the camera picture.
 */
#include "emap/mapimageitem.h"

#include "emap/emapdocument.h"
#include "emap/emapservices.h"

#include <QPainter>
#include <QPixmap>

CMapImageItem::CMapImageItem(tinyxml2::XMLElement* element, bool editable, QGraphicsItem* parent)
    : CMapLabelItem(element, editable, parent)
{
    // Replaces the device text that the base constructor's updateText set.
    setText(tr("%1:%2").arg(Text("Map"), emap::AttrText(element, "name")));
}

void CMapImageItem::drawIcon(QPainter* painter)
{
    painter->drawPixmap(iconPos(), QPixmap(QStringLiteral(":/images/map_camera.png")));
}

void CMapImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    CMapLabelItem::paint(painter, option, widget);
}
