/*
 * Turns an XmlElement tree into text. PrintXmlDocument writes the declaration line and hands the
 * root to PrintElement, which appends to one shared string and recurses into children one depth
 * deeper. Attribute values and leaf text pass through XmlEscape; element and attribute names are
 * written as they are.
 */
#include "xmlwriter.h"

#include <cstdio>

namespace farwire {

std::string XmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control bytes, tab and newline included, become hex references: 0x0A gives "&#x0A;".
            // Bytes of 128 and above pass through unchanged because c is unsigned.
            if (c < 32) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "&#x%02X;", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

static void PrintElement(const XmlElement& e, int depth, std::string& out)
{
    std::string indent(static_cast<size_t>(depth) * 4, ' ');
    out += indent + "<" + e.name;
    for (const auto& [key, value] : e.attributes)
        out += " " + key + "=\"" + XmlEscape(value) + "\"";
    // A childless element self-closes when it has no text or only empty text, so Child("a", "")
    // prints "<a />".
    if (e.children.empty() && (!e.hasText || e.text.empty())) {
        out += " />\n";
        return;
    }
    if (e.children.empty()) {
        out += ">" + XmlEscape(e.text) + "</" + e.name + ">\n";
        return;
    }
    out += ">\n";
    for (const XmlElement& child : e.children)
        PrintElement(child, depth + 1, out);
    out += indent + "</" + e.name + ">\n";
}

std::string PrintXmlDocument(const XmlElement& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    PrintElement(root, 0, out);
    return out;
}

} // namespace farwire
