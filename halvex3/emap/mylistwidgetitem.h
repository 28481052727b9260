// An entry of the map editor's picture list: icon, name and the picture's IMG
// element in the editor's document.
#pragma once

#include <QListWidgetItem>

#include <tinyxml2.h>

class CMyListWidgetItem : public QListWidgetItem {
public:
    CMyListWidgetItem(const QIcon& icon, const QString& text);

    void setElement(tinyxml2::XMLElement* element) { m_element = element; }
    tinyxml2::XMLElement* element() const { return m_element; }

private:
    tinyxml2::XMLElement* m_element = nullptr;
};
