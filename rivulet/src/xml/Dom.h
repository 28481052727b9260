// A small forgiving XML reader for device answers: a complete text in
// memory becomes a tree of reference-counted nodes walked by element name.
// A missing end tag is a warning and the tree stays usable; errors report
// line and column. No validation, namespaces or DTD processing.
//
// A tree is used by one thread at a time (the counts are not atomic);
// separate parses on separate threads build separate trees.
#pragma once

#include <string>
#include <vector>

namespace rivulet {

enum DomError {
    DOM_NO_ERROR = 0,
    DOM_WARNING_UNMATCHED_END_TAG = 1,
    DOM_ERROR_MISSING_START_TAG_NAME = 4,
    DOM_ERROR_MISSING_END_TAG_NAME = 5,
    DOM_ERROR_UNMATCHED_END_TAG = 7,
    DOM_ERROR_UNMATCHED_CLEAR_TAG_END = 8,
    DOM_ERROR_UNEXPECTED_TOKEN = 9,
    DOM_ERROR_NO_ELEMENTS = 11,
    DOM_ERROR_UNKNOWN_ENTITY = 14
};

const char* DomErrorText(int error);

struct DomResult {
    int error = 0;
    int line = 0;
    int column = 0;
};

struct DomNodeData;

class DomNode {
public:
    // Elements nested deeper than this end the parse with error 9, so a
    // hostile document cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;

    DomNode() = default;
    DomNode(const DomNode& other);
    DomNode& operator=(const DomNode& other);
    ~DomNode();

    // The top of the tree: the only element (or declaration) when the
    // document holds just that, else the nameless document node; the empty
    // node on an error other than warning 1.
    static DomNode ParseString(const char* xml, DomResult* result);

    // The first child named `name` (case ignored) at or after *position,
    // which then moves behind it.
    DomNode GetChildNode(const char* name, int* position) const;
    // The (n + 1)-th child named `name`.
    DomNode GetChildNode(const char* name, int n) const;
    const char* GetText(int i) const;
    bool IsEmpty() const { return m_data == nullptr; }
    const char* GetName() const;
    int ChildCount() const;
    DomNode Child(int i) const;
    int TextCount() const;
    int ClearCount() const;
    const char* GetClear(int i) const;
    int AttributeCount() const;
    const char* AttributeName(int i) const;
    // Null for an attribute without value.
    const char* AttributeValue(int i) const;
    bool IsDeclaration() const;

private:
    explicit DomNode(DomNodeData* data);
    DomNodeData* m_data = nullptr;
    friend struct DomNodeData;
};

// The element `name` of a parsed answer: the top node itself when it has
// that name, else the top node's child of that name (an answer with an XML
// declaration has its root element there).
DomNode DomFindElement(const DomNode& top, const char* name);

}  // namespace rivulet
