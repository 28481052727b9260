/*
 * Turns an XML text into a tree of reference-counted DomNodeData records and gives read access to
 * it through DomNode handles. A recursive Parser pulls tokens from Next. ParseElement gathers runs
 * of plain tokens into text items, recurses into each child element and passes mismatched end tags
 * up the recursion. Each DomNode holds one reference, and a parent holds one on each child.
 * ParseString picks the node to return and turns the first error or warning position into a line
 * and column. The accessors index the node's per-kind vectors and give null or an empty node when
 * out of range.
 */
#include "Dom.h"

#include <strings.h>

#include <cstring>

namespace rivulet {

// Items of each kind live in their own vector; order keeps document order as pairs of (kind, index
// into that kind's vector).
struct DomNodeData {
    enum ItemKind { kChild, kText, kClear, kAttribute };
    struct Clear {
        std::string content;
        const char* open;
        const char* close;
    };
    struct Attribute {
        std::string name;
        std::string value;
        bool hasValue;
    };

    std::string name;
    bool hasName = false;
    bool declaration = false;
    // A non-owning back pointer; the references run from parent to child only.
    DomNodeData* parent = nullptr;
    std::vector<DomNodeData*> children;
    std::vector<std::string> texts;
    std::vector<Clear> clears;
    std::vector<Attribute> attributes;
    std::vector<std::pair<ItemKind, int>> order;
    // Counts the DomNode handles on this record plus one held by its parent.
    int refs = 0;

    void AddRef() { ++refs; }
    // At zero the record removes itself from its parent's lists and drops its reference on each
    // child. It clears each child's parent pointer first, so a child freed here does not try to
    // detach from a record that is being deleted. A child with handles elsewhere survives as a
    // parentless root.
    void Release()
    {
        if (--refs > 0)
            return;
        if (parent != nullptr)
            parent->Detach(this);
        for (DomNodeData* c : children) {
            c->parent = nullptr;
            c->Release();
        }
        children.clear();
        delete this;
    }
    // Removes the child and its order entry, then lowers the later child indexes in order.
    // Example: with children A, B, C, removing B (i = 1) drops (kChild, 1) and turns (kChild, 2)
    // into (kChild, 1), so every kChild entry still indexes children.
    void Detach(DomNodeData* child)
    {
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i] != child)
                continue;
            children.erase(children.begin() + long(i));
            for (size_t k = 0; k < order.size(); ++k) {
                if (order[k].first == kChild && order[k].second == int(i)) {
                    order.erase(order.begin() + long(k));
                    break;
                }
            }
            for (auto& o : order)
                if (o.first == kChild && o.second > int(i))
                    --o.second;
            return;
        }
    }
    void AddChild(DomNodeData* child)
    {
        child->parent = this;
        child->AddRef();  // the parent's reference
        // The index is taken before push_back, so it is the new child's position.
        order.emplace_back(kChild, int(children.size()));
        children.push_back(child);
    }
    void AddText(std::string text)
    {
        order.emplace_back(kText, int(texts.size()));
        texts.push_back(std::move(text));
    }
    void AddClear(std::string content, const char* open, const char* close)
    {
        order.emplace_back(kClear, int(clears.size()));
        clears.push_back({std::move(content), open, close});
    }
    void AddAttribute(std::string attrName, const std::string* value)
    {
        order.emplace_back(kAttribute, int(attributes.size()));
        // hasValue tells a bare name such as <a flag> from <a flag="">, whose value is empty.
        attributes.push_back({std::move(attrName), value ? *value : std::string(), value != nullptr});
    }
    // Called once an element's content is finished, to return spare vector capacity.
    void Trim()
    {
        children.shrink_to_fit();
        texts.shrink_to_fit();
        clears.shrink_to_fit();
        attributes.shrink_to_fit();
        order.shrink_to_fit();
    }
};

namespace {

struct ClearTag {
    const char* open;
    const char* close;
};
// Section openers whose body is kept verbatim. Next tests them before ordinary '<', so an opener
// such as <pre> or <script> (in any case) starts a section and never becomes an element.
const ClearTag kClearTags[] = {
    {"<![CDATA[", "]]>"}, {"<PRE>", "</PRE>"}, {"<Script>", "</Script>"}, {"<!--", "-->"}, {"<!DOCTYPE", ">"}};

// Bytes of the character at p by its lead byte; never past a zero byte, so
// a cut multi-byte character cannot step over the end of the text.
int CharLength(const char* p)
{
    const auto b = static_cast<unsigned char>(*p);
    int n = 1;
    if (b == 0)
        return 0;
    // Bytes 0x80 to 0xC1 and 0xF5 and above count as one byte, so stray continuation bytes are
    // stepped over one at a time.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4;
    for (int i = 1; i < n; ++i)
        if (p[i] == '\0')
            return i;
    return n;
}

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

enum TokenKind { kEnd, kClearOpen, kQuoted, kEndTagOpen, kDeclOpen, kTagOpen, kShortClose, kEquals, kTagClose, kText };

// start and end span the token in the source text; clear is the kClearTags index, set only for
// kClearOpen.
struct Token {
    TokenKind kind = kEnd;
    const char* start = nullptr;
    const char* end = nullptr;
    int clear = -1;
    std::string Text() const { return std::string(start, size_t(end - start)); }
};

// Decodes the five named entities and numeric ones (one byte each). False
// for an unknown entity or a numeric one that is not a number.
bool DecodeEntities(const char* s, size_t length, std::string* out)
{
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string result;
    result.reserve(length);
    size_t i = 0;
    while (i < length) {
        // CharLength gives 0 only at a zero byte inside the span; counting it as one byte keeps
        // the loop moving.
        const int n = CharLength(s + i) == 0 ? 1 : CharLength(s + i);
        if (s[i] != '&') {
            // Clamps a multi-byte character cut off by length, so nothing past the span is copied.
            const size_t take = i + size_t(n) <= length ? size_t(n) : length - i;
            result.append(s + i, take);
            i += take;
            continue;
        }
        if (i + 1 < length && s[i + 1] == '#') {
            // The search for ';' stays within the span, so a numeric entity cannot end beyond
            // length.
            const char* semi = static_cast<const char*>(std::memchr(s + i, ';', length - i));
            if (semi == nullptr)
                return false;
            size_t p = i + 2;
            const size_t end = size_t(semi - s);
            const bool hex = p < end && (s[p] == 'x' || s[p] == 'X');
            if (hex)
                ++p;
            unsigned value = 0;
            for (; p < end; ++p) {
                const char c = s[p];
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    return false;
                // Only the low byte is kept: "&#321;" gives 321 % 256 = 65, which is 'A'.
                value = (value * (hex ? 16 : 10) + unsigned(digit)) % 256;
            }
            result.push_back(char(value));
            i = end + 1;
            continue;
        }
        bool known = false;
        for (const auto& e : kNamed) {
            const size_t len = std::strlen(e.name);
            // The comparison ignores case, so "&AMP;" also decodes to '&'.
            if (i + len <= length && strncasecmp(s + i, e.name, len) == 0) {
                result.push_back(e.c);
                i += len;
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    *out = std::move(result);
    return true;
}

// Holds a cursor into the text and keeps only the first error and the first warning, each with its
// position. handedUp carries the name of an end tag that did not match the element it ended.
class Parser {
public:
    explicit Parser(const char* text) : m_text(text), m_pos(text) {}

    // What a finished element hands to its parent.
    enum Outcome { kComplete, kHandUp, kStop };

    Outcome ParseElement(DomNodeData* node, bool insideTag, int depth);

    int error = 0;
    const char* errorPos = nullptr;
    int warning = 0;
    const char* warningPos = nullptr;
    std::string handedUp;

private:
    Token Next();
    // Later failures are ignored. The position kept is the cursor after the token that caused the
    // failure.
    void Fail(int code)
    {
        if (error == 0) {
            error = code;
            errorPos = m_pos;
        }
    }
    void Warn()
    {
        if (warning == 0) {
            warning = DOM_WARNING_UNMATCHED_END_TAG;
            warningPos = m_pos;
        }
    }
    bool Flush(DomNodeData* node, const char* pendingStart, const char* until);
    Outcome ParseAttributes(DomNodeData* node, bool* contentFollows);

    const char* m_text;
    const char* m_pos;
};

// Skips whitespace, then tries in order: end of text, a section opener, a quoted string, the three
// '<' forms, "/>", '=' or '>'. Anything else becomes a text run that stops at whitespace, '<',
// '>', '=' or "/>".
Token Parser::Next()
{
    while (IsSpace(*m_pos))
        ++m_pos;
    Token t;
    t.start = m_pos;
    const char* p = m_pos;
    if (*p == '\0') {
        t.kind = kEnd;
        t.end = p;
        return t;
    }
    for (int i = 0; i < int(std::size(kClearTags)); ++i) {
        const size_t len = std::strlen(kClearTags[i].open);
        if (strncasecmp(p, kClearTags[i].open, len) == 0) {
            t.kind = kClearOpen;
            t.clear = i;
            m_pos = p + len;
            t.end = m_pos;
            return t;
        }
    }
    if (*p == '"' || *p == '\'') {
        const char quote = *p;
        const char* q = p + 1;
        while (*q != '\0' && *q != '<' && *q != quote)
            q += CharLength(q);
        // A quote with no partner before '<' or the end of text is read as plain text, so "it's"
        // in content stays one text token.
        if (*q == quote) {
            t.kind = kQuoted;
            m_pos = q + 1;
            t.end = m_pos;
            return t;
        }
        // Not a quote after all: plain text starting at it.
        q = p + 1;
        while (*q != '\0' && !IsSpace(*q) && *q != '<' && *q != '>' && *q != '=' && !(q[0] == '/' && q[1] == '>'))
            q += CharLength(q);
        t.kind = kText;
        m_pos = t.end = q;
        return t;
    }
    if (p[0] == '<') {
        // "</" and "<?" consume two characters; an ordinary tag consumes only '<', leaving its
        // name as the next token.
        t.kind = p[1] == '/' ? kEndTagOpen : p[1] == '?' ? kDeclOpen : kTagOpen;
        m_pos = p + (t.kind == kTagOpen ? 1 : 2);
        t.end = m_pos;
        return t;
    }
    if (p[0] == '/' && p[1] == '>') {
        t.kind = kShortClose;
        m_pos = t.end = p + 2;
        return t;
    }
    if (*p == '=' || *p == '>') {
        t.kind = *p == '=' ? kEquals : kTagClose;
        m_pos = t.end = p + 1;
        return t;
    }
    const char* q = p + CharLength(p);  // a leading '/' is text
    while (*q != '\0' && !IsSpace(*q) && *q != '<' && *q != '>' && *q != '=' && !(q[0] == '/' && q[1] == '>'))
        q += CharLength(q);
    t.kind = kText;
    m_pos = t.end = q;
    return t;
}

// One text item is made from the raw source, from the first pending token up to the next markup.
// Whitespace inside is kept and trailing whitespace is dropped: "a  b <x>" yields "a  b". Leading
// whitespace was already skipped by Next.
bool Parser::Flush(DomNodeData* node, const char* pendingStart, const char* until)
{
    if (pendingStart == nullptr)
        return true;
    const char* end = until;
    while (end > pendingStart && IsSpace(end[-1]))
        --end;
    std::string text;
    if (!DecodeEntities(pendingStart, size_t(end - pendingStart), &text)) {
        Fail(DOM_ERROR_UNKNOWN_ENTITY);
        return false;
    }
    node->AddText(std::move(text));
    return true;
}

// State 0 expects a name or the end of the tag. State 1 holds a name and accepts '=', another name
// or the end, and a name with no '=' becomes a value-less attribute. State 2 expects the value,
// quoted or bare.
Parser::Outcome Parser::ParseAttributes(DomNodeData* node, bool* contentFollows)
{
    int state = 0;
    std::string pending;
    auto addPending = [&] {
        // In a declaration the closing '?' arrives as a separate token "?" after a quoted value,
        // or stuck to a last bare name. It is trimmed, and a name left empty by this is not added.
        if (node->declaration && !pending.empty() && pending.back() == '?')
            pending.pop_back();
        if (!(node->declaration && pending.empty()))
            node->AddAttribute(pending, nullptr);
    };
    for (;;) {
        const Token t = Next();
        if (state == 0) {
            if (t.kind == kText) {
                pending = t.Text();
                state = 1;
            } else if (t.kind == kTagClose) {
                *contentFollows = true;
                return kComplete;
            } else if (t.kind == kShortClose) {
                *contentFollows = false;
                return kComplete;
            } else {
                Fail(DOM_ERROR_UNEXPECTED_TOKEN);
                return kStop;
            }
        } else if (state == 1) {
            if (t.kind == kText) {
                addPending();
                pending = t.Text();
            } else if (t.kind == kTagClose || t.kind == kShortClose) {
                addPending();
                *contentFollows = t.kind == kTagClose;
                return kComplete;
            } else if (t.kind == kEquals) {
                state = 2;
            } else {
                Fail(DOM_ERROR_UNEXPECTED_TOKEN);
                return kStop;
            }
        } else {
            if (t.kind != kText && t.kind != kQuoted) {
                Fail(DOM_ERROR_UNEXPECTED_TOKEN);
                return kStop;
            }
            std::string raw = t.Text();
            // A bare last value in a declaration carries the '?': version=1.0?> gives "1.0".
            if (node->declaration && !raw.empty() && raw.back() == '?')
                raw.pop_back();
            if (t.kind == kQuoted && raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw.back() == raw[0])
                raw = raw.substr(1, raw.size() - 2);
            std::string value;
            if (!DecodeEntities(raw.data(), raw.size(), &value)) {
                Fail(DOM_ERROR_UNKNOWN_ENTITY);
                return kStop;
            }
            node->AddAttribute(pending, &value);
            state = 0;
        }
    }
}

// When insideTag, the attributes are read first, and "/>" or a failure ends the element there.
// Otherwise each token is handled until an end tag, the end of text or a failure. Each child
// element recurses with depth + 1, and text, sections and children are appended in document order.
Parser::Outcome Parser::ParseElement(DomNodeData* node, bool insideTag, int depth)
{
    if (insideTag) {
        bool contentFollows = false;
        const Outcome o = ParseAttributes(node, &contentFollows);
        if (o != kComplete || !contentFollows) {
            node->Trim();
            return o;
        }
    }
    // Only the document node has no name. For it, any end tag is an error rather than a warning.
    const bool isDocument = !node->hasName;
    const char* pendingStart = nullptr;
    for (;;) {
        const Token t = Next();
        switch (t.kind) {
        case kText:
        case kQuoted:
        case kEquals:
        case kTagClose:
        case kShortClose:
            if (pendingStart == nullptr)
                pendingStart = t.start;
            break;
        case kTagOpen:
        case kDeclOpen: {
            if (!Flush(node, pendingStart, t.start))
                return kStop;
            pendingStart = nullptr;
            const Token name = Next();
            if (name.kind != kText) {
                Fail(DOM_ERROR_MISSING_START_TAG_NAME);
                return kStop;
            }
            if (depth + 1 > DomNode::kMaxDepth) {
                Fail(DOM_ERROR_UNEXPECTED_TOKEN);
                return kStop;
            }
            auto* child = new DomNodeData;
            child->name = name.Text();
            child->hasName = true;
            child->declaration = t.kind == kDeclOpen;
            node->AddChild(child);
            const Outcome o = ParseElement(child, true, depth + 1);
            if (o == kStop) {
                node->Trim();
                return kStop;
            }
            // The child ended at an end tag with another name, and its own end tag counts as
            // missing (warning 1). If that name is this node's, this node is complete too;
            // otherwise it goes further up. Example: in <a><b></a>, b hands up "a" and a
            // completes.
            if (o == kHandUp) {
                if (isDocument) {
                    Fail(DOM_ERROR_UNMATCHED_END_TAG);
                    return kStop;
                }
                node->Trim();
                if (strcasecmp(handedUp.c_str(), node->name.c_str()) == 0)
                    return kComplete;
                return kHandUp;
            }
            break;
        }
        case kEndTagOpen: {
            if (!Flush(node, pendingStart, t.start))
                return kStop;
            pendingStart = nullptr;
            const Token name = Next();
            // An end tag needs a name and then '>'; </> or </a b> fail with error 5.
            const Token close = name.kind == kText ? Next() : name;
            if (name.kind != kText || close.kind != kTagClose) {
                Fail(DOM_ERROR_MISSING_END_TAG_NAME);
                return kStop;
            }
            node->Trim();
            if (!isDocument && strcasecmp(name.Text().c_str(), node->name.c_str()) == 0)
                return kComplete;
            if (isDocument) {
                Fail(DOM_ERROR_UNMATCHED_END_TAG);
                return kStop;
            }
            Warn();
            handedUp = name.Text();
            return kHandUp;
        }
        case kClearOpen: {
            if (!Flush(node, pendingStart, t.start))
                return kStop;
            pendingStart = nullptr;
            const ClearTag& tag = kClearTags[t.clear];
            // The section body is copied with no entity decoding, and the cursor moves past the
            // closing string.
            const char* close = std::strstr(m_pos, tag.close);
            if (close == nullptr) {
                Fail(DOM_ERROR_UNMATCHED_CLEAR_TAG_END);
                return kStop;
            }
            node->AddClear(std::string(m_pos, size_t(close - m_pos)), tag.open, tag.close);
            m_pos = close + std::strlen(tag.close);
            break;
        }
        // The end of text inside an open element is a warning, except for a declaration, which has
        // no end tag. kStop then unwinds every level without adding errors.
        case kEnd:
            if (!isDocument && !node->declaration)
                Warn();
            node->Trim();
            return kStop;
        }
    }
}

// Lines and columns start at 1. Columns count characters rather than bytes, and a tab counts as
// one.
void LineColumn(const char* text, const char* pos, int* line, int* column)
{
    int l = 1, c = 1;
    for (const char* p = text; p < pos && *p != '\0';) {
        if (*p == '\n') {
            ++l;
            c = 1;
            ++p;
            continue;
        }
        ++c;
        p += CharLength(p);
    }
    *line = l;
    *column = c;
}

}  // namespace

// The numbers are the DomError values.
const char* DomErrorText(int error)
{
    switch (error) {
    case 0: return "No error";
    case 1: return "Warning: Unmatched end tag";
    case 4: return "Error: Missing start tag name";
    case 5: return "Error: Missing end tag name";
    case 7: return "Error: Unmatched end tag";
    case 8: return "Error: Unmatched clear tag end";
    case 9: return "Error: Unexpected token found";
    case 11: return "Error: No elements found";
    case 14: return "Error: Unknown character entity";
    default: return "Unknown error";
    }
}

DomNode::DomNode(DomNodeData* data) : m_data(data)
{
    if (m_data)
        m_data->AddRef();
}

DomNode::DomNode(const DomNode& other) : DomNode(other.m_data) {}

// The new record gets its reference before the old one is released, so self-assignment cannot free
// the record.
DomNode& DomNode::operator=(const DomNode& other)
{
    if (other.m_data)
        other.m_data->AddRef();
    if (m_data)
        m_data->Release();
    m_data = other.m_data;
    return *this;
}

DomNode::~DomNode()
{
    if (m_data)
        m_data->Release();
}

// An input that ends with only a warning still returns its tree, and the warning is reported in
// result.
DomNode DomNode::ParseString(const char* xml, DomResult* result)
{
    if (xml == nullptr) {
        if (result)
            *result = {DOM_ERROR_NO_ELEMENTS, 0, 0};
        return DomNode();
    }
    auto* document = new DomNodeData;
    // top owns the document record, so the record is freed on return unless top itself is
    // returned.
    DomNode top(document);
    Parser parser(xml);
    parser.ParseElement(document, false, 0);
    const int error = parser.error != 0 ? parser.error : parser.warning;
    if (result) {
        result->error = error;
        if (error != 0)
            LineColumn(xml, parser.error != 0 ? parser.errorPos : parser.warningPos, &result->line, &result->column);
    }
    if (parser.error != 0)
        return DomNode();
    // The handle on the only child is made before top releases the document, so the child outlives
    // it as a parentless root.
    if (document->order.size() == 1 && document->children.size() == 1)
        return DomNode(document->children[0]);
    return top;
}

// A linear scan starting at *position. Afterwards *position sits just past the match, so repeated
// calls walk children of the same name: with children a, b, a, the first call returns index 0
// (position 1) and the next returns index 2 (position 3).
DomNode DomNode::GetChildNode(const char* name, int* position) const
{
    if (!m_data || name == nullptr)
        return DomNode();
    int start = position ? *position : 0;
    if (start < 0)
        start = 0;
    for (int i = start; i < int(m_data->children.size()); ++i) {
        if (strcasecmp(m_data->children[size_t(i)]->name.c_str(), name) == 0) {
            if (position)
                *position = i + 1;
            return DomNode(m_data->children[size_t(i)]);
        }
    }
    return DomNode();
}

// Makes n + 1 calls through the position form; a negative n makes none and gives the empty node.
DomNode DomNode::GetChildNode(const char* name, int n) const
{
    int position = 0;
    DomNode found;
    for (int i = 0; i <= n; ++i) {
        found = GetChildNode(name, &position);
        if (found.IsEmpty())
            break;
    }
    return found;
}

const char* DomNode::GetText(int i) const
{
    if (!m_data || i < 0 || i >= int(m_data->texts.size()))
        return nullptr;
    return m_data->texts[size_t(i)].c_str();
}

// The document node has no name, so it gives null.
const char* DomNode::GetName() const { return (m_data && m_data->hasName) ? m_data->name.c_str() : nullptr; }
int DomNode::ChildCount() const { return m_data ? int(m_data->children.size()) : 0; }
DomNode DomNode::Child(int i) const
{
    if (!m_data || i < 0 || i >= int(m_data->children.size()))
        return DomNode();
    return DomNode(m_data->children[size_t(i)]);
}
int DomNode::TextCount() const { return m_data ? int(m_data->texts.size()) : 0; }
int DomNode::ClearCount() const { return m_data ? int(m_data->clears.size()) : 0; }
const char* DomNode::GetClear(int i) const
{
    if (!m_data || i < 0 || i >= int(m_data->clears.size()))
        return nullptr;
    return m_data->clears[size_t(i)].content.c_str();
}
int DomNode::AttributeCount() const { return m_data ? int(m_data->attributes.size()) : 0; }
const char* DomNode::AttributeName(int i) const
{
    if (!m_data || i < 0 || i >= int(m_data->attributes.size()))
        return nullptr;
    return m_data->attributes[size_t(i)].name.c_str();
}
const char* DomNode::AttributeValue(int i) const
{
    if (!m_data || i < 0 || i >= int(m_data->attributes.size()) || !m_data->attributes[size_t(i)].hasValue)
        return nullptr;
    return m_data->attributes[size_t(i)].value.c_str();
}
bool DomNode::IsDeclaration() const { return m_data && m_data->declaration; }

// Looks only at the top node and its direct children; deeper elements are not searched.
DomNode DomFindElement(const DomNode& top, const char* name)
{
    if (top.IsEmpty() || name == nullptr)
        return DomNode();
    const char* own = top.GetName();
    if (own != nullptr && strcasecmp(own, name) == 0)
        return top;
    return top.GetChildNode(name, 0);
}

}  // namespace rivulet
