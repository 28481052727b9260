// The small routines every merged ability section is built from. Each takes
// the target (the local template) first and the source (the device answer)
// second, looks names up forward from the current positions and leaves both
// positions on the element it handled, so the next routine of a list
// searches on from there.
#pragma once

#include "XmlDoc.h"

bool CopyElemData(CXmlDoc& target, CXmlDoc& source, const char* name);
bool CopyElemDataOrRemoveZero(CXmlDoc& target, CXmlDoc& source, const char* name);
bool CopyChildData(CXmlDoc& target, CXmlDoc& source, const char* name, const char* child1,
                   const char* child2 = nullptr, const char* child3 = nullptr);
bool MergeChildData(CXmlDoc& target, CXmlDoc& source, const char* name, const char* child1,
                    const char* child2 = nullptr, const char* child3 = nullptr);
bool MergeElemData(CXmlDoc& target, CXmlDoc& source, const char* name);
bool DuplicateElem(CXmlDoc& doc, const char* name);
bool AddChildIntElem(CXmlDoc& doc, const char* name, int value);

// Steps both documents into their current elements; when only one of them
// could step, it steps back so both stay on the same level.
bool IntoBoth(CXmlDoc& target, CXmlDoc& source);

// Removes the current element the way MergeChildData does: the position
// moves to the element that followed it, or stays on the one before it when
// it was the last; an element with no sibling node is left in place.
void RemoveKeepingPlace(CXmlDoc& doc);
