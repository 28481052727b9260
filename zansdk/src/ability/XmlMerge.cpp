/*
 * Implements the merge steps that copy values from a device answer into a local template. Each
 * step looks an element up with FindElem in both documents, searching forward from each cursor. It
 * then copies text, removes the template element, or descends one level into both. Steps that
 * remove an element reposition the target cursor so later forward searches in the same list still
 * find their names.
 */
#include "XmlMerge.h"

#include <string>

using tinyxml2::XMLElement;

bool CopyElemData(CXmlDoc& target, CXmlDoc& source, const char* name)
{
    if (!target.FindElem(name) || !source.FindElem(name))
        return false;
    const std::string text = source.GetData();
    target.SetElemData(name, text.c_str());
    return true;
}

bool CopyElemDataOrRemoveZero(CXmlDoc& target, CXmlDoc& source, const char* name)
{
    if (!target.FindElem(name) || !source.FindElem(name))
        return false;
    const std::string text = source.GetData();
    // A value of "0" deletes the template element. The cursor goes to the parent and IntoElem puts
    // it on the parent's first child, so the next search restarts from the start of that level.
    if (text == "0") {
        target.RemoveElem();
        target.IntoElem();
    } else {
        target.SetElemData(name, text.c_str());
    }
    return true;
}

bool CopyChildData(CXmlDoc& target, CXmlDoc& source, const char* name, const char* child1, const char* child2,
                   const char* child3)
{
    // A name missing from either side, or an element with no child, is skipped. The step still
    // returns true so the caller's list goes on.
    if (!target.FindElem(name) || !source.FindElem(name))
        return true;
    if (!IntoBoth(target, source))
        return true;
    for (const char* child : {child1, child2, child3}) {
        if (child != nullptr)
            CopyElemData(target, source, child);
    }
    // Stepping out returns each cursor to the named element, since the copied children were found
    // beneath it.
    target.OutOfElem();
    source.OutOfElem();
    return true;
}

void RemoveKeepingPlace(CXmlDoc& doc)
{
    XMLElement* element = doc.Pos();
    if (element == nullptr)
        return;
    XMLElement* next = element->NextSiblingElement();
    if (element->PreviousSibling() != nullptr) {
        XMLElement* prev = element->PreviousSiblingElement();
        doc.DeleteCurrent(next != nullptr ? next : prev);
        return;
    }
    if (next != nullptr)
        doc.DeleteCurrent(next);
}

bool MergeChildData(CXmlDoc& target, CXmlDoc& source, const char* name, const char* child1, const char* child2,
                    const char* child3)
{
    if (!target.FindElem(name))
        return true;
    if (source.FindElem(name)) {
        if (IntoBoth(target, source)) {
            for (const char* child : {child1, child2, child3}) {
                if (child != nullptr)
                    CopyElemData(target, source, child);
            }
            target.OutOfElem();
            source.OutOfElem();
        }
        return true;
    }
    // The template has the section but the answer does not, so the template's section is dropped.
    RemoveKeepingPlace(target);
    return true;
}

bool MergeElemData(CXmlDoc& target, CXmlDoc& source, const char* name)
{
    if (!target.FindElem(name))
        return false;
    if (source.FindElem(name)) {
        const std::string text = source.GetData();
        target.SetElemData(name, text.c_str());
    } else {
        // The answer lacks the element, so it is removed from the template and the cursor goes
        // back to the first element of that level.
        target.RemoveElem();
        target.IntoElem();
    }
    return true;
}

bool DuplicateElem(CXmlDoc& doc, const char* name)
{
    if (!doc.FindElem(name))
        return true;
    CXmlDoc copy;
    // The element is printed and reparsed to get an independent copy, which is appended as the
    // last child of its parent. The cursor ends on the parent's first child.
    const std::string text = doc.GetSubDoc();
    copy.SetDoc(text.c_str());
    if (!copy.ResetPos() || !doc.OutOfElem())
        return true;
    doc.AddChildSubDoc(copy);
    doc.OutOfElem();
    doc.IntoElem();
    return true;
}

bool AddChildIntElem(CXmlDoc& doc, const char* name, int value)
{
    // A zero value adds nothing. Otherwise the cursor returns to the parent, so the next call adds
    // a sibling.
    if (value == 0)
        return false;
    if (!doc.AddChildElem(name, std::to_string(value)))
        return false;
    doc.OutOfElem();
    return true;
}

bool IntoBoth(CXmlDoc& target, CXmlDoc& source)
{
    if (!target.IntoElem())
        return false;
    if (!source.IntoElem()) {
        target.OutOfElem();
        return false;
    }
    return true;
}
