// Prints the small XML documents of message bodies in the layout peers
// expect: the declaration line, then the elements one per line, children
// indented by four spaces, empty elements as "<name a="v" />".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace farwire {

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    bool hasText = false;
    std::vector<XmlElement> children;

    XmlElement& Attr(std::string key, std::string value)
    {
        attributes.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    XmlElement& Child(std::string childName, std::string childText)
    {
        XmlElement e;
        e.name = std::move(childName);
        e.text = std::move(childText);
        e.hasText = true;
        children.push_back(std::move(e));
        return *this;
    }
};

std::string XmlEscape(const std::string& text);
std::string PrintXmlDocument(const XmlElement& root);

} // namespace farwire
