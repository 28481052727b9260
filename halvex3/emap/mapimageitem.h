// A link hot point: a tag labelled "Map:<name>" that leads to the map of
// another picture (its IIMG element names the target picture).
#pragma once

#include "emap/maplabelitem.h"

class CMapImageItem : public CMapLabelItem {
    Q_OBJECT
public:
    CMapImageItem(tinyxml2::XMLElement* element, bool editable, QGraphicsItem* parent = nullptr);

    void drawIcon(QPainter* painter) override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
};
