/*
 * Wraps a tinyxml2 document with a single cursor, m_pos, that every navigation, read and edit
 * method uses. IntoElem and NextElem move the cursor only on success, while OutOfElem and the
 * removals can leave it on none. Reads on a null cursor return empty text. New nodes are created
 * by this object's own XMLDocument, which owns and frees them, and the adding methods move the
 * cursor onto what they added. Printing goes through a fresh XMLPrinter, so GetDoc and GetSubDoc
 * emit the current element as a standalone fragment.
 */
#include "XmlDoc.h"

#include <cstring>

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

constexpr int kBufferTooSmall = 1001;
constexpr int kNoElement = 1006;

std::string Print(const XMLElement* element)
{
    if (element == nullptr)
        return {};
    // A fresh printer starts at depth 0: four spaces per level, "\n" line
    // breaks, no declaration.
    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    element->Accept(&printer);
    // CStrSize counts the terminating NUL, so one byte is dropped. An empty printer yields an
    // empty string.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

} // namespace

// Entities are processed and whitespace is collapsed, so text read back with GetData is trimmed
// and single-spaced.
CXmlDoc::CXmlDoc() : m_doc(true, tinyxml2::COLLAPSE_WHITESPACE) {}

CXmlDoc::CXmlDoc(const CXmlDoc& other) : m_doc(true, tinyxml2::COLLAPSE_WHITESPACE)
{
    // The cursor is not copied. The copy starts at its own root element, or none for an empty
    // document.
    other.m_doc.DeepCopy(&m_doc);
    m_pos = m_doc.RootElement();
}

CXmlDoc::~CXmlDoc() = default;

void CXmlDoc::SetDoc(const char* text)
{
    SetDoc(text, text == nullptr ? 0 : std::strlen(text));
}

void CXmlDoc::SetDoc(const char* text, size_t length)
{
    m_doc.Clear();
    m_pos = nullptr;
    if (text == nullptr || length == 0)
        return;
    // Clearing after a failed parse leaves the same empty document as a null or zero-length text.
    if (m_doc.Parse(text, length) != tinyxml2::XML_SUCCESS)
        m_doc.Clear();
}

int CXmlDoc::GetDoc(char* buf, uint32_t size, uint32_t* len) const
{
    if (m_pos == nullptr)
        return kNoElement;
    // Only the subtree at the cursor is printed, not the whole document.
    const std::string text = Print(m_pos);
    // A 10-character text needs size >= 11; with size 10 nothing is written.
    if (buf == nullptr || text.size() + 1 > size)
        return kBufferTooSmall;
    std::memset(buf, 0, size);
    std::memcpy(buf, text.data(), text.size());
    if (len != nullptr)
        *len = static_cast<uint32_t>(text.size());
    return 0;
}

std::string CXmlDoc::GetSubDoc() const
{
    return Print(m_pos);
}

bool CXmlDoc::ResetPos()
{
    m_pos = m_doc.RootElement();
    return m_pos != nullptr;
}

bool CXmlDoc::FindElem(const char* name)
{
    // With no cursor the search starts at the root element. It tests the current element first and
    // then only its following siblings, never children or earlier siblings. On failure the cursor
    // stays where it was.
    if (m_pos == nullptr)
        m_pos = m_doc.RootElement();
    if (m_pos == nullptr || name == nullptr)
        return false;
    for (XMLElement* e = m_pos; e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), name) == 0) {
            m_pos = e;
            return true;
        }
    }
    return false;
}

bool CXmlDoc::IntoElem()
{
    if (m_pos == nullptr)
        return false;
    XMLElement* child = m_pos->FirstChildElement();
    if (child == nullptr)
        return false;
    m_pos = child;
    return true;
}

bool CXmlDoc::OutOfElem()
{
    if (m_pos == nullptr)
        return false;
    XMLNode* parent = m_pos->Parent();
    // The root's parent is the document node, which is not an element. Stepping out of the root
    // therefore leaves no cursor and returns false.
    m_pos = parent != nullptr ? parent->ToElement() : nullptr;
    return m_pos != nullptr;
}

bool CXmlDoc::NextElem()
{
    if (m_pos == nullptr)
        return false;
    XMLElement* next = m_pos->NextSiblingElement();
    if (next == nullptr)
        return false;
    m_pos = next;
    return true;
}

bool CXmlDoc::PrevNode()
{
    if (m_pos == nullptr)
        return false;
    // Any previous node counts here, not only elements.
    XMLNode* prev = m_pos->PreviousSibling();
    if (prev == nullptr)
        return false;
    m_pos = prev->ToElement();
    return true;
}

std::string CXmlDoc::GetTagName() const
{
    return m_pos != nullptr ? std::string(m_pos->Name()) : std::string();
}

std::string CXmlDoc::GetData() const
{
    if (m_pos == nullptr)
        return {};
    const XMLNode* first = m_pos->FirstChild();
    // Only a leading text child is read: for <a><b/>x</a> the result is empty.
    if (first == nullptr || first->ToText() == nullptr)
        return {};
    return first->Value();
}

bool CXmlDoc::SetElemData(const std::string& name, const char* text)
{
    // The search moves the cursor onto the named element, which is where the text is then written.
    if (!FindElem(name.c_str()))
        return false;
    const char* value = text != nullptr ? text : "";
    XMLNode* first = m_pos->FirstChild();
    if (first != nullptr && first->ToText() != nullptr) {
        first->SetValue(value);
    } else {
        // Never rename a child element: the text goes in as a new first
        // child node.
        tinyxml2::XMLText* node = m_doc.NewText(value);
        m_pos->InsertFirstChild(node);
    }
    return true;
}

std::string CXmlDoc::GetFirstAttrib() const
{
    if (m_pos == nullptr || m_pos->FirstAttribute() == nullptr)
        return {};
    // This is the first attribute in document order, whatever its name.
    return m_pos->FirstAttribute()->Value();
}

std::string CXmlDoc::GetAttrib(const std::string& name) const
{
    if (m_pos == nullptr)
        return {};
    const char* value = m_pos->Attribute(name.c_str());
    return value != nullptr ? std::string(value) : std::string();
}

bool CXmlDoc::SetAttrib(const char* name, const char* value)
{
    if (m_pos == nullptr || name == nullptr)
        return false;
    m_pos->SetAttribute(name, value != nullptr ? value : "");
    return true;
}

XMLElement* CXmlDoc::AddElem(const std::string& name)
{
    // The new element is appended to the document, but the cursor goes to the first element. That
    // is the new one only when the document had no element before.
    m_doc.InsertEndChild(m_doc.NewElement(name.c_str()));
    m_pos = m_doc.RootElement();
    return m_pos;
}

bool CXmlDoc::AddChildElem(const std::string& name)
{
    if (m_pos == nullptr)
        return false;
    // The new child is appended after any existing children and becomes the cursor.
    m_pos = m_pos->InsertNewChildElement(name.c_str());
    return true;
}

bool CXmlDoc::AddChildElem(const std::string& name, const std::string& text)
{
    if (!AddChildElem(name))
        return false;
    // The cursor stays on the new child, so callers step out before adding siblings.
    m_pos->InsertEndChild(m_doc.NewText(text.c_str()));
    return true;
}

bool CXmlDoc::AddChildSubDoc(const CXmlDoc& other)
{
    if (m_pos == nullptr || other.m_pos == nullptr)
        return false;
    // The subtree is cloned into this document's memory so it does not depend on the other
    // document. The cursor moves to the clone.
    XMLNode* copy = other.m_pos->DeepClone(&m_doc);
    m_pos->InsertEndChild(copy);
    m_pos = copy->ToElement();
    return true;
}

bool CXmlDoc::RemoveElem()
{
    if (m_pos == nullptr)
        return false;
    XMLNode* parent = m_pos->Parent();
    XMLElement* element = m_pos;
    // The cursor moves to the parent before the element is freed. Removing a top-level element
    // leaves no cursor.
    m_pos = parent != nullptr ? parent->ToElement() : nullptr;
    if (parent != nullptr)
        parent->DeleteChild(element);
    return true;
}

void CXmlDoc::DeleteCurrent(XMLElement* next)
{
    if (m_pos == nullptr)
        return;
    XMLNode* parent = m_pos->Parent();
    XMLElement* element = m_pos;
    m_pos = next;
    if (parent != nullptr)
        parent->DeleteChild(element);
}

bool CXmlDoc::RemoveChildElem(const std::string& name)
{
    if (m_pos == nullptr)
        return false;
    XMLElement* child = m_pos->FirstChildElement(name.c_str());
    if (child == nullptr)
        return false;
    m_pos->DeleteChild(child);
    return true;
}

bool CXmlDoc::RemoveChildElemAt(uint32_t n)
{
    if (m_pos == nullptr)
        return false;
    // Counting is 1-based and 0 is treated as 1. A count past the last child deletes nothing but
    // still returns true.
    if (n == 0)
        n = 1;
    XMLElement* child = m_pos->FirstChildElement();
    for (uint32_t i = 1; child != nullptr && i < n; ++i)
        child = child->NextSiblingElement();
    if (child != nullptr)
        m_pos->DeleteChild(child);
    return true;
}

bool CXmlDoc::RemovePrevNode()
{
    if (m_pos == nullptr)
        return false;
    // The previous node may be of any kind, and the cursor stays where it is.
    XMLNode* prev = m_pos->PreviousSibling();
    if (prev == nullptr)
        return false;
    m_pos->Parent()->DeleteChild(prev);
    return true;
}

bool CXmlDoc::RemoveNextElem()
{
    if (m_pos == nullptr)
        return false;
    XMLElement* next = m_pos->NextSiblingElement();
    if (next == nullptr)
        return false;
    m_pos->Parent()->DeleteChild(next);
    return true;
}
