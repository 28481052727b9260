/*
 * Builds and reads the wire form of every operation in the catalogue. ParseFieldList turns a
 * compact field spec into FieldDefs, and FieldStore keeps one value per field, found by key:
 * repeated number slots, one-byte flags or text. Text keyed "useless" lives instead in the owning
 * message's own buffer. Encode writes the store into a form body, URL query or XML document,
 * chosen by the shape flags, and ends in Build. Decode first runs DecodeStrict or DecodeLenient,
 * then fills the store from form pieces, the URL query or XML attributes, and ends in FinishRead.
 * Destructors wipe the text and the buffers.
 */
#include "catalogue.h"

#include "xmlwriter.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace farwire {

// Spec items are "key:type[mods]" separated by ';'. The mods are '!' (signed attribute), '~' (not
// decoded), '=N' (initial value) and '*N' (repeat). Example "ids:u32*4~": mod index 3, name "u32",
// mods "*4~". The '*' reads digits up to index 2, so repeat is 4. Then i becomes 1, the loop steps
// to '~', and decode becomes false.
std::vector<FieldDef> ParseFieldList(const char* spec)
{
    std::vector<FieldDef> fields;
    std::string_view rest(spec);
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        std::string_view item = rest.substr(0, semi);
        // An item with no ';' after it empties rest, so the loop ends after it.
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        size_t colon = item.find(':');
        FieldDef f;
        f.key = std::string(item.substr(0, colon));
        std::string_view type = item.substr(colon + 1);
        // A '=' directly after the colon makes the rest a literal constant, and no modifiers are
        // parsed. "ver:=2" gives a Const field with the text "2".
        if (type.front() == '=') {
            f.type = FieldType::Const;
            f.constant = std::string(type.substr(1));
            fields.push_back(std::move(f));
            continue;
        }
        size_t mod = type.find_first_of("!~=*");
        std::string_view name = type.substr(0, mod);
        std::string_view mods = mod == std::string_view::npos ? std::string_view() : type.substr(mod);
        // A name matching none of these and not starting with 'c' keeps the default U32. "c33"
        // gives a text buffer of 33 bytes.
        if (name == "u8") f.type = FieldType::U8;
        else if (name == "u16") f.type = FieldType::U16;
        else if (name == "u32") f.type = FieldType::U32;
        else if (name == "s8") f.type = FieldType::S8;
        else if (name == "s16") f.type = FieldType::S16;
        else if (name == "u64") f.type = FieldType::U64;
        else if (name == "t64") f.type = FieldType::Low64;
        else if (name == "f32") f.type = FieldType::Mask32, f.size = 32;
        else if (name == "f256") f.type = FieldType::Flags256, f.size = 256;
        else if (name.front() == 'c') f.type = FieldType::Text, f.size = std::atoi(std::string(name.substr(1)).c_str());
        for (size_t i = 0; i < mods.size(); ++i) {
            if (mods[i] == '!') {
                f.writeSigned = true;
            } else if (mods[i] == '~') {
                f.decode = false;
            } else if (mods[i] == '=' || mods[i] == '*') {
                char which = mods[i];
                size_t j = i + 1;
                while (j < mods.size() && mods[j] >= '0' && mods[j] <= '9')
                    ++j;
                // A modifier with no digits after it reads as 0, so a bare "*" sets repeat to 0
                // and the field writes no pieces.
                unsigned long v = std::strtoul(std::string(mods.substr(i + 1, j - i - 1)).c_str(), nullptr, 10);
                if (which == '=')
                    f.initial = v;
                else
                    f.repeat = static_cast<int>(v);
                // The loop's ++i then lands on the first character after the digits.
                i = j - 1;
            }
        }
        fields.push_back(std::move(f));
    }
    return fields;
}

// The pieces are views into `text`, so the text must outlive the result. Example "a=1&&b=2": the
// first piece is "a=1". The rest is "&b=2", where amp is 0, so it becomes the last piece with key
// "&b" and value "2".
std::vector<FormPiece> SplitForm(std::string_view text)
{
    std::vector<FormPiece> pieces;
    while (!text.empty()) {
        size_t amp = text.find('&');
        FormPiece piece{};
        if (amp == 0 || amp == std::string_view::npos) {
            piece.raw = text;
            piece.last = true;
            text = {};
        } else {
            piece.raw = text.substr(0, amp);
            text.remove_prefix(amp + 1);
        }
        // A piece with no '=' keeps an empty key and value; only raw holds its text.
        size_t eq = piece.raw.find('=');
        if (eq != std::string_view::npos) {
            piece.key = Trim(piece.raw.substr(0, eq));
            piece.value = Trim(piece.raw.substr(eq + 1));
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// --- field store -------------------------------------------------------------

namespace {

// Stored numbers are cut to this mask. U32, Low64 and every non-number type fall to 32 bits.
uint64_t WidthMask(FieldType type)
{
    switch (type) {
    case FieldType::U8:
    case FieldType::S8: return 0xFFu;
    case FieldType::U16:
    case FieldType::S16: return 0xFFFFu;
    case FieldType::U64: return ~uint64_t(0);
    default: return 0xFFFFFFFFu;
    }
}

// The member widened to 32 bits: signed members with their sign.
uint32_t Widened(FieldType type, uint64_t v)
{
    // Example: an S8 holding 0xFF widens to 0xFFFFFFFF. Decimal prints that as "-1" when signed
    // and as "4294967295" when unsigned.
    if (type == FieldType::S8)
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    if (type == FieldType::S16)
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    return static_cast<uint32_t>(v);
}

std::string Decimal(uint32_t v, bool asSigned)
{
    char buf[24];
    if (asSigned)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(v));
    else
        std::snprintf(buf, sizeof buf, "%u", v);
    return buf;
}

// These are the only types SetNumber accepts; Text, Const, Mask32 and Flags256 are refused.
bool IsNumber(FieldType t)
{
    return t == FieldType::U8 || t == FieldType::U16 || t == FieldType::U32 || t == FieldType::S8
        || t == FieldType::S16 || t == FieldType::Low64 || t == FieldType::U64;
}

} // namespace

// Each field gets `repeat` number slots preset to `initial`. Mask32 and Flags256 also get 32 or
// 256 flag bytes. `useless` is kept as a pointer, so its buffer must outlive the store and hold at
// least 4 bytes.
FieldStore::FieldStore(const MessageShape& shape, char* useless) : shape_(&shape), useless_(useless)
{
    values_.resize(shape.fields.size());
    for (size_t i = 0; i < shape.fields.size(); ++i) {
        const FieldDef& f = shape.fields[i];
        values_[i].numbers.assign(static_cast<size_t>(f.repeat), f.initial);
        if (f.type == FieldType::Mask32 || f.type == FieldType::Flags256)
            values_[i].flags.assign(static_cast<size_t>(f.size), 0);
    }
}

// This is a linear search, and the first match wins, so a duplicated key only ever reaches its
// first field.
int FieldStore::IndexOf(std::string_view key) const
{
    for (size_t i = 0; i < shape_->fields.size(); ++i)
        if (shape_->fields[i].key == key)
            return static_cast<int>(i);
    return -1;
}

// Example: SetNumber("port", 0x12345) on a U16 field stores 0x2345. An unknown key, a non-number
// type or an index outside the repeat slots answers false and changes nothing.
bool FieldStore::SetNumber(std::string_view key, uint64_t value, int index)
{
    int i = IndexOf(key);
    if (i < 0 || !IsNumber(shape_->fields[static_cast<size_t>(i)].type))
        return false;
    auto& numbers = values_[static_cast<size_t>(i)].numbers;
    if (index < 0 || index >= static_cast<int>(numbers.size()))
        return false;
    numbers[static_cast<size_t>(index)] = value & WidthMask(shape_->fields[static_cast<size_t>(i)].type);
    return true;
}

// It answers 0 both for a stored zero and for an unknown key or index.
uint64_t FieldStore::Number(std::string_view key, int index) const
{
    int i = IndexOf(key);
    if (i < 0)
        return 0;
    const auto& numbers = values_[static_cast<size_t>(i)].numbers;
    return index >= 0 && index < static_cast<int>(numbers.size()) ? numbers[static_cast<size_t>(index)] : 0;
}

// This goes through ReadValue, so the same cut at NUL and at size - 1 applies.
bool FieldStore::SetText(std::string_view key, std::string_view value)
{
    int i = IndexOf(key);
    if (i < 0 || shape_->fields[static_cast<size_t>(i)].type != FieldType::Text)
        return false;
    ReadValue(static_cast<size_t>(i), 0, value);
    return true;
}

std::string FieldStore::Text(std::string_view key) const
{
    int i = IndexOf(key);
    if (i < 0)
        return {};
    // "useless" answers the shared buffer, not values_.
    if (key == "useless")
        return useless_;
    return values_[static_cast<size_t>(i)].text;
}

// There is no type check, but fields other than Mask32 and Flags256 have no flag bytes, so every
// index fails for them.
bool FieldStore::SetFlag(std::string_view key, int index, uint8_t value)
{
    int i = IndexOf(key);
    if (i < 0)
        return false;
    auto& flags = values_[static_cast<size_t>(i)].flags;
    if (index < 0 || index >= static_cast<int>(flags.size()))
        return false;
    flags[static_cast<size_t>(index)] = value;
    return true;
}

uint8_t FieldStore::Flag(std::string_view key, int index) const
{
    int i = IndexOf(key);
    if (i < 0)
        return 0;
    const auto& flags = values_[static_cast<size_t>(i)].flags;
    return index >= 0 && index < static_cast<int>(flags.size()) ? flags[static_cast<size_t>(index)] : 0;
}

// Examples: Mask32 with flags 0 and 3 set gives "9". Flags256 with flags 0 and 2 set gives "101",
// and with none set gives "0". A U64 holding all ones prints "-1". Other numbers print piece r
// unsigned after widening, so an S8 holding -1 is written as "4294967295".
std::string FieldStore::FormValue(size_t i, int r) const
{
    const FieldDef& f = shape_->fields[i];
    const Value& v = values_[i];
    switch (f.type) {
    case FieldType::Text:
        return f.key == "useless" ? std::string(useless_) : v.text;
    case FieldType::Const:
        return f.constant;
    case FieldType::U64: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.numbers[0]));
        return buf;
    }
    case FieldType::Mask32: {
        uint32_t mask = 0;
        for (size_t b = 0; b < 32; ++b)
            mask |= static_cast<uint32_t>(v.flags[b] & 1u) << b;
        return Decimal(mask, false);
    }
    case FieldType::Flags256: {
        size_t last = 0;
        bool any = false;
        for (size_t b = 0; b < v.flags.size(); ++b)
            if (v.flags[b]) {
                last = b;
                any = true;
            }
        if (!any)
            return "0";
        std::string digits;
        // Digits run from flag 0 to the last set flag, and any non-zero byte writes '1'.
        for (size_t b = 0; b <= last; ++b)
            digits += v.flags[b] ? '1' : '0';
        return digits;
    }
    default:
        return Decimal(Widened(f.type, v.numbers[static_cast<size_t>(r)]), false);
    }
}

// Only piece 0 is written, and numbers use "%d" just where writeSigned is set.
std::string FieldStore::AttributeValue(size_t i) const
{
    const FieldDef& f = shape_->fields[i];
    if (f.type == FieldType::Text || f.type == FieldType::U64 || f.type == FieldType::Const)
        return FormValue(i, 0);
    return Decimal(Widened(f.type, values_[i].numbers[0]), f.writeSigned);
}

// This is the inverse of FormValue, one case per type.
void FieldStore::ReadValue(size_t i, int r, std::string_view value)
{
    const FieldDef& f = shape_->fields[i];
    Value& v = values_[i];
    switch (f.type) {
    case FieldType::Text: {
        // Read as the C text it is, cut to the field.
        value = value.substr(0, std::min(value.find('\0'), static_cast<size_t>(f.size - 1)));
        if (f.key == "useless") {
            // Four bytes are cleared and at most three copied, so the buffer always ends in a NUL.
            std::memset(useless_, 0, 4);
            std::memcpy(useless_, value.data(), std::min<size_t>(value.size(), 3));
        } else {
            v.text = std::string(value);
        }
        break;
    }
    case FieldType::Const:
        break;
    case FieldType::U64:
        // The text is kept, up to 63 characters, until FinishRead parses it.
        v.text = std::string(value.substr(0, std::min<size_t>(value.size(), 63)));
        break;
    case FieldType::Mask32: {
        uint32_t mask = ReadUnsigned32(value);
        for (size_t b = 0; b < 32; ++b)
            v.flags[b] = static_cast<uint8_t>((mask >> b) & 1u);
        break;
    }
    case FieldType::Flags256:
        // Any character but '0' sets a flag. Flags past the end of the text keep their old values,
        // so "101" changes only flags 0 to 2.
        for (size_t b = 0; b < value.size() && b < v.flags.size(); ++b)
            v.flags[b] = value[b] == '0' ? 0 : 1;
        break;
    default:
        // Example: "-1" for an S8 reads as 4294967295 and is masked to 0xFF, which Widened turns
        // back into -1. A piece index past the repeat slots is ignored.
        if (r >= 0 && r < static_cast<int>(v.numbers.size()))
            v.numbers[static_cast<size_t>(r)] = ReadUnsigned32(value) & WidthMask(f.type);
        break;
    }
}

// This must follow the ReadValue calls of a decode. Without it, U64 fields keep their previous
// number and hold the raw text instead.
void FieldStore::FinishRead()
{
    for (size_t i = 0; i < shape_->fields.size(); ++i)
        if (shape_->fields[i].type == FieldType::U64) {
            values_[i].numbers[0] = ReadUnsigned64(values_[i].text);
            values_[i].text.clear();
        }
}

// Only text values are overwritten; numbers, flags and the `useless` buffer are left as they are.
void FieldStore::Wipe()
{
    for (Value& v : values_)
        WipeMemory(v.text.data(), v.text.size());
}

// --- requests ----------------------------------------------------------------

namespace {

// `useless` as the useless-only requests read it: the trimmed text after the
// first '=' of the body, when the body names "useless" at all.
void ReadUselessOnly(std::string_view body, char* useless)
{
    if (body.find("useless") == std::string_view::npos)
        return;
    size_t eq = body.find('=');
    if (eq == std::string_view::npos)
        return;
    // Only the 63 characters after the first '=' of the whole body are looked at, whichever key
    // that '=' belongs to. "useless= ab" gives "ab".
    std::string_view v = Trim(body.substr(eq + 1, 63));
    std::memset(useless, 0, 4);
    std::memcpy(useless, v.data(), std::min<size_t>(v.size(), 3));
}

// The view stops at the first NUL or at length, whichever comes first.
std::string_view CText(const char* data, size_t length)
{
    return {data, strnlen(data, length)};
}

} // namespace

// Method 0 is used for GET and 2 otherwise. When both payload flags are set, the raw-record size
// of 272 bytes wins.
CatalogueRequest::CatalogueRequest(const OperationDef& def) : def_(def), store_(def.request, useless)
{
    operationId = static_cast<int>(def.id);
    method = (def.request.flags & kGet) ? 0 : 2;
    if (def.request.flags & kMsgNotify)
        payload_.assign(kNotifyDataSize, 0);
    if (def.request.flags & kRawRecords)
        payload_.assign(kDnsRecordBytes, 0);
}

CatalogueRequest::~CatalogueRequest()
{
    // Requests may carry passwords; wipe what they held.
    store_.Wipe();
    WipeMemory(body, sizeof body);
    WipeMemory(output, sizeof output);
}

// Every field, and every repeat of it, gives "key=value" in table order. Example: a with repeat 2
// holding 1 and 2, then b holding x, gives "a=1&a=2&b=x", or "a=1&a=2&b=x&" with kTrailingAmp. The
// text is appended, not replaced.
int CatalogueRequest::EncodeBody(std::string& text)
{
    const auto& fields = def_.request.fields;
    const uint32_t flags = def_.request.flags;
    std::vector<std::pair<std::string, std::string>> pieces;
    for (size_t i = 0; i < fields.size(); ++i)
        for (int r = 0; r < fields[i].repeat; ++r)
            pieces.emplace_back(fields[i].key, store_.FormValue(i, r));
    for (size_t p = 0; p < pieces.size(); ++p) {
        text += pieces[p].first + "=" + pieces[p].second;
        if (p + 1 < pieces.size() || (flags & kTrailingAmp))
            text += "&";
    }
    return 0;
}

// The first matching flag decides, in this order: raw body, config query, file query, field query,
// notify, raw records, plain form. kRawBody writes the URL without a suffix and sends the body as
// the sender filled it.
int CatalogueRequest::Encode()
{
    const uint32_t flags = def_.request.flags;
    std::string urlSuffix;
    std::string text;
    int bodyLength = -1; // -1: the body text's length
    if (flags & kRawBody) {
        if (!WriteUrl())
            return -1;
        return Build();
    }
    if (flags & kQueryConfig) {
        char query[64];
        // The stored number is printed as a signed 32-bit value.
        std::snprintf(query, sizeof query, "?%s=%d", "configtype", static_cast<int32_t>(store_.Number("configtype")));
        urlSuffix = query;
        text = std::string("useless=") + useless;
    } else if (flags & kQueryFile) {
        // The first three table fields fill id, type and filename, in that order.
        urlSuffix = "?id=" + store_.FormValue(0, 0) + "&type=" + store_.FormValue(1, 0) + "&filename=" + store_.FormValue(2, 0);
        text = std::string("useless=") + useless;
    } else if (flags & kQueryFields) {
        urlSuffix = "?";
        // The fields go into the URL after "?" and the body stays empty, so the content length is
        // 0.
        EncodeBody(urlSuffix);
    } else if (flags & kMsgNotify) {
        uint64_t size = store_.Number("size");
        if (size > static_cast<uint64_t>(kNotifyDataSize))
            return -1;
        text = "msgtype=" + store_.FormValue(0, 0) + "&size=" + store_.FormValue(1, 0) + "&data=";
        text.append(reinterpret_cast<const char*>(payload_.data()), static_cast<size_t>(size));
        // The length is set here because the raw data may hold NUL bytes, where the strnlen below
        // would stop. A size above 256 has already failed with -1.
        bodyLength = static_cast<int>(text.size());
    } else if (flags & kRawRecords) {
        text.assign(reinterpret_cast<const char*>(payload_.data()), payload_.size());
        bodyLength = static_cast<int>(text.size());
    } else {
        if (flags & kUrlQuestion)
            urlSuffix = "?";
        EncodeBody(text);
    }
    if (!WriteUrl(urlSuffix.c_str()))
        return -1;
    // The body must leave room for the closing NUL, so text of kBodySize bytes or more fails.
    if (text.size() >= static_cast<size_t>(kBodySize))
        return -1;
    std::memcpy(body, text.data(), text.size());
    body[text.size()] = '\0';
    contentType = 5;
    contentLength = bodyLength >= 0 ? bodyLength : static_cast<int>(strnlen(body, kBodySize));
    return Build();
}

// A negative count from the framing is passed back unchanged. The shape flags then choose where
// the fields come from, in this order: useless-only, raw records, config query, then form pieces.
int CatalogueRequest::Decode(const char* text, int length)
{
    const uint32_t flags = def_.request.flags;
    if (flags & kRawBody)
        return DecodeLenient(*this, text, length);
    int taken = DecodeStrict(*this, text, length);
    if (taken < 0)
        return taken;
    std::string_view bodyText = CText(body, static_cast<size_t>(receivedBodyLength));
    const auto& fields = def_.request.fields;

    if (flags & kUselessOnly) {
        ReadUselessOnly(bodyText, useless);
        return taken;
    }
    if (flags & kRawRecords) {
        std::memcpy(payload_.data(), body, static_cast<size_t>(kDnsRecordBytes));
        return taken;
    }
    // This reads from the request line, not the body. Example "GET /x?configtype=3 HTTP/1.1": the
    // query is cut at the space to "configtype=3", and field 0 gets "3".
    if (flags & kQueryConfig) {
        std::string_view message = CText(text, static_cast<size_t>(taken));
        size_t q = message.find('?');
        if (q != std::string_view::npos) {
            std::string_view query = message.substr(q + 1, 127);
            if (query.find("configtype") != std::string_view::npos) {
                query = query.substr(0, query.find(' '));
                size_t eq = query.find('=');
                if (eq != std::string_view::npos)
                    store_.ReadValue(0, 0, Trim(query.substr(eq + 1)));
            }
        }
        ReadUselessOnly(bodyText, useless);
        return taken;
    }
    std::string_view source = bodyText;
    // These requests carry their pieces in the URI after '?'; a URI without '?' fails with -1.
    if (flags & (kQueryFile | kQueryFields)) {
        std::string_view target(uri);
        size_t q = target.find('?');
        if (q == std::string_view::npos)
            return -1;
        source = target.substr(q + 1);
    }
    // This counts the pieces read so far for each repeated field. With repeat 2, "a=1&a=2&a=3"
    // keeps 1 and 2 and drops 3. For a field with repeat 1 the position stays 0, so the last piece
    // wins.
    std::vector<int> position(fields.size(), 0);
    for (const FormPiece& piece : SplitForm(source)) {
        if ((flags & kMsgNotify) && piece.last && piece.raw.substr(0, 4) == "data") {
            // The raw bytes after "data=": at most the announced size, which
            // must fit the 256-byte member and the bytes that arrived.
            size_t start = static_cast<size_t>(piece.raw.data() - body) + 5;
            uint64_t size = store_.Number("size");
            // Example: 40 body bytes with "data=" at offset 30 give start 35 and 5 available
            // bytes, so a size of 6 fails.
            size_t available = start <= static_cast<size_t>(receivedBodyLength) ? receivedBodyLength - start : 0;
            if (size > static_cast<uint64_t>(kNotifyDataSize) || size > available)
                return -1;
            std::memcpy(payload_.data(), body + start, static_cast<size_t>(size));
            continue;
        }
        // Pieces without '=' are skipped, and so are fields marked not to decode, which keep their
        // values.
        if (piece.raw.find('=') == std::string_view::npos)
            continue;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != piece.key || !fields[i].decode)
                continue;
            if (position[i] < fields[i].repeat) // extra repeated pieces are dropped
                store_.ReadValue(i, position[i], piece.value);
            if (fields[i].repeat > 1)
                ++position[i];
            break;
        }
    }
    store_.FinishRead();
    return taken;
}

// --- responses -----------------------------------------------------------------

CatalogueResponse::CatalogueResponse(const OperationDef& def) : def_(def), store_(def.response, useless)
{
    operationId = static_cast<int>(def.id);
    // The buffer holds 128 records of 36 bytes, 4608 bytes in all.
    if (def.response.flags & kPointRecords)
        pointRecords.assign(static_cast<size_t>(kPointRecordMax * kPointRecordSize), 0);
}

CatalogueResponse::~CatalogueResponse()
{
    store_.Wipe();
    WipeMemory(body, sizeof body);
    WipeMemory(output, sizeof output);
}

// Point records send min(pointCount, 128) × 36 raw bytes. kFormXml sends "xml=" plus the text.
// Otherwise a <body> element is built, with one attribute per field, or a groups count with up to
// 32 groupid children.
int CatalogueResponse::Encode()
{
    const uint32_t flags = def_.response.flags;
    if (flags & kRawBody)
        return Build();
    std::string text;
    if (flags & kPointRecords) {
        size_t count = std::min<size_t>(pointCount, kPointRecordMax);
        text.assign(reinterpret_cast<const char*>(pointRecords.data()), count * kPointRecordSize);
        contentType = 5;
    } else if (flags & kFormXml) {
        text = "xml=" + store_.Text("xml");
    } else {
        XmlElement root;
        root.name = "body";
        if (flags & kGroupList) {
            // The count is written as stored, however many children follow.
            root.Attr("groups", std::to_string(groups));
            for (size_t i = 0; i < groupIds.size() && i < static_cast<size_t>(kGroupMax); ++i)
                root.Child("groupid", std::to_string(groupIds[i]));
        } else {
            for (size_t i = 0; i < def_.response.fields.size(); ++i)
                root.Attr(def_.response.fields[i].key, store_.AttributeValue(i));
        }
        text = PrintXmlDocument(root);
        contentType = 1;
    }
    // The body must leave room for the closing NUL, so text of kBodySize bytes or more fails.
    if (text.size() >= static_cast<size_t>(kBodySize))
        return -1;
    std::memcpy(body, text.data(), text.size());
    body[text.size()] = '\0';
    contentLength = static_cast<int>(text.size());
    return Build();
}

int CatalogueResponse::Decode(const char* text, int length)
{
    const uint32_t flags = def_.response.flags;
    // kLenient and kRawBody use the lenient completeness rule, and kRawBody stops after framing.
    int taken = (flags & (kLenient | kRawBody)) ? DecodeLenient(*this, text, length) : DecodeStrict(*this, text, length);
    if (taken < 0 || (flags & kRawBody))
        return taken;
    if (flags & kPointRecords) {
        size_t copy = std::min<size_t>(static_cast<size_t>(receivedBodyLength), pointRecords.size());
        std::memcpy(pointRecords.data(), body, copy);
        // Example: contentLength 100 gives 2 records and the 28 remaining bytes are ignored. The
        // cap at 128 keeps the count within uint8_t.
        pointCount = static_cast<uint8_t>(std::min(contentLength / kPointRecordSize, kPointRecordMax));
        return taken;
    }
    if (flags & kFormXml) {
        for (const FormPiece& piece : SplitForm(CText(body, static_cast<size_t>(receivedBodyLength))))
            if (piece.key == "xml")
                store_.ReadValue(0, 0, piece.value);
        return taken;
    }
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = ParseXmlBody(doc, *this);
    if (!root)
        return -1;
    // At most min(groups, 32) children are read. With groups=5 and 3 children there are 3 ids, and
    // a child with no text gives 0.
    if (flags & kGroupList) {
        groups = 0;
        if (const char* v = root->Attribute("groups"))
            groups = ReadUnsigned32(v);
        groupIds.clear();
        for (const tinyxml2::XMLElement* item = root->FirstChildElement("groupid");
             item && groupIds.size() < std::min<size_t>(groups, kGroupMax);
             item = item->NextSiblingElement("groupid")) {
            const tinyxml2::XMLNode* first = item->FirstChild();
            groupIds.push_back(first && first->Value() ? ReadUnsigned32(first->Value()) : 0);
        }
        return taken;
    }
    // Attributes that are absent leave the initial or earlier values in place.
    for (size_t i = 0; i < def_.response.fields.size(); ++i)
        if (const char* v = root->Attribute(def_.response.fields[i].key.c_str()))
            store_.ReadValue(i, 0, v);
    store_.FinishRead();
    return taken;
}

// Null comes back for an unknown id or a failed allocation. A new object starts with reference
// count 0.
CQXMessage* CreateCatalogueRequest(uint32_t id)
{
    const OperationDef* def = FindOperationDef(id);
    return def ? new (std::nothrow) CatalogueRequest(*def) : nullptr;
}

CQXMessage* CreateCatalogueResponse(uint32_t id)
{
    const OperationDef* def = FindOperationDef(id);
    return def ? new (std::nothrow) CatalogueResponse(*def) : nullptr;
}

} // namespace farwire
