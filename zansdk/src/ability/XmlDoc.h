// An XML document with a current position: one element of the document, or
// none. Every ability parser and merge routine reads and edits documents
// through it; searches only walk forward over the following siblings, so the
// order in which callers look for names is part of the document format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

class CXmlDoc {
public:
    CXmlDoc();
    // Deep copy; the position is the copy's root element.
    CXmlDoc(const CXmlDoc& other);
    CXmlDoc& operator=(const CXmlDoc&) = delete;
    virtual ~CXmlDoc();

    // Clears the document and parses the text (whitespace collapsed). A text
    // that does not parse leaves the document empty; the position is none.
    void SetDoc(const char* text);
    // The same over exactly `length` bytes (no terminator needed).
    void SetDoc(const char* text, size_t length);
    // Prints the current element: 1006 without a position, 1001 when the text
    // and its NUL do not fit (buffer untouched), else 0 with the buffer
    // zero-filled over `size` bytes and *len the text length.
    int GetDoc(char* buf, uint32_t size, uint32_t* len) const;
    std::string GetSubDoc() const;

    bool ResetPos();
    bool FindElem(const char* name);
    bool IntoElem();
    bool OutOfElem();
    bool NextElem();
    bool PrevNode();

    std::string GetTagName() const;
    std::string GetData() const;
    bool SetElemData(const std::string& name, const char* text);
    std::string GetFirstAttrib() const;
    std::string GetAttrib(const std::string& name) const;
    bool SetAttrib(const char* name, const char* value);

    tinyxml2::XMLElement* AddElem(const std::string& name);
    bool AddChildElem(const std::string& name);
    bool AddChildElem(const std::string& name, const std::string& text);
    bool AddChildSubDoc(const CXmlDoc& other);
    bool RemoveElem();
    bool RemoveChildElem(const std::string& name);
    bool RemoveChildElemAt(uint32_t n);
    bool RemovePrevNode();
    bool RemoveNextElem();

    // The current element (null when none); for the merge routines.
    tinyxml2::XMLElement* Pos() const { return m_pos; }
    void SetPos(tinyxml2::XMLElement* element) { m_pos = element; }
    // Removes the current element; the position becomes `next`, which must
    // not lie inside the removed element.
    void DeleteCurrent(tinyxml2::XMLElement* next);

private:
    tinyxml2::XMLDocument m_doc;
    tinyxml2::XMLElement* m_pos = nullptr;
};
