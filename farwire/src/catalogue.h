// The message catalogue: one table row per operation with the fields of its
// request and response and the rules in which a row differs from the common
// pattern (form body for requests, XML attributes for responses). Two
// generic classes read and write every row.
#pragma once

#include "message.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace farwire {

enum class FieldType : uint8_t {
    U8, U16, U32, S8, S16, // numbers of that width
    Text,                  // char[size]
    Const,                 // a fixed value written, read and ignored
    U64,                   // 64-bit, travels as its signed decimal text
    Low64,                 // 64-bit member that travels as its low 32 bits
    Mask32,                // 32 one-byte flags sent as one bit mask
    Flags256,              // 256 one-byte flags sent as a text of digits
};

struct FieldDef {
    std::string key;
    FieldType type = FieldType::U32;
    int size = 0;             // texts: buffer size (holds size - 1 characters)
    int repeat = 1;           // pieces written under the same key
    bool writeSigned = false; // response attribute written with "%d"
    bool decode = true;       // false: written but not read
    uint64_t initial = 0;
    std::string constant;
};

// Rules in which a row differs from the common pattern.
enum ShapeFlag : uint32_t {
    kGet = 1u << 0,            // request method GET
    kUrlQuestion = 1u << 1,    // URL ends in '?', fields in the POST body
    kTrailingAmp = 1u << 2,    // every piece ends in '&', the last one too
    kUselessOnly = 1u << 3,    // request read as `useless` only
    kQueryConfig = 1u << 4,    // configtype in the URL query, body `useless`
    kQueryFile = 1u << 5,      // id, type, filename in the URL, body `useless`
    kQueryFields = 1u << 6,    // all fields in the URL query, no body
    kRawBody = 1u << 7,        // body as the sender filled it
    kMsgNotify = 1u << 8,      // msgtype, size, then size raw bytes
    kRawRecords = 1u << 9,     // four 68-byte records as the body
    kLenient = 1u << 10,       // lenient completeness rule
    kPointRecords = 1u << 11,  // packed 36-byte records
    kGroupList = 1u << 12,     // "groups" with "groupid" children
    kFormXml = 1u << 13,       // response body as the form piece xml=
    kResultOnly = 1u << 14,    // response carries only `useless`
};

struct MessageShape {
    const char* className = "";
    uint32_t flags = 0;
    std::vector<FieldDef> fields;
};

struct OperationDef {
    uint32_t id;
    MessageShape request;
    MessageShape response;
};

const std::vector<OperationDef>& OperationDefs();
const OperationDef* FindOperationDef(uint32_t id);

constexpr int kNotifyDataSize = 256;
constexpr int kDnsRecordBytes = 4 * 68;
constexpr int kPointRecordSize = 36;
constexpr int kPointRecordMax = 128;
constexpr int kGroupMax = 32;

// Field values of one message, addressed by key.
class FieldStore {
public:
    FieldStore(const MessageShape& shape, char* useless);

    const MessageShape& Shape() const { return *shape_; }
    int IndexOf(std::string_view key) const;
    bool SetNumber(std::string_view key, uint64_t value, int index = 0);
    uint64_t Number(std::string_view key, int index = 0) const;
    bool SetText(std::string_view key, std::string_view value);
    std::string Text(std::string_view key) const;
    bool SetFlag(std::string_view key, int index, uint8_t value);
    uint8_t Flag(std::string_view key, int index) const;

    // Text form of field `i` (piece `r` of a repeated field).
    std::string FormValue(size_t i, int r) const;
    std::string AttributeValue(size_t i) const;
    // Reads a received value into field `i` (piece `r`).
    void ReadValue(size_t i, int r, std::string_view value);
    void FinishRead();
    void Wipe();

private:
    struct Value {
        std::vector<uint64_t> numbers;
        std::string text;
        std::vector<uint8_t> flags;
    };
    const MessageShape* shape_;
    char* useless_;
    std::vector<Value> values_;
};

class CatalogueRequest : public CQXMessageRequest {
public:
    explicit CatalogueRequest(const OperationDef& def);
    ~CatalogueRequest() override;
    int Encode() override;
    int Decode(const char* text, int length) override;
    const char* ClassName() const override { return def_.request.className; }

    FieldStore& Fields() { return store_; }
    const FieldStore& Fields() const { return store_; }
    // "msgNotify" data and "dnsNotify" records.
    std::vector<uint8_t>& Payload() { return payload_; }

private:
    int EncodeBody(std::string& text);
    const OperationDef& def_;
    FieldStore store_;
    std::vector<uint8_t> payload_;
};

class CatalogueResponse : public CQXMessageResponse {
public:
    explicit CatalogueResponse(const OperationDef& def);
    ~CatalogueResponse() override;
    int Encode() override;
    int Decode(const char* text, int length) override;
    const char* ClassName() const override { return def_.response.className; }

    FieldStore& Fields() { return store_; }
    const FieldStore& Fields() const { return store_; }
    // "cuQueryPoint": count records of 36 bytes.
    uint8_t pointCount = 0;
    std::vector<uint8_t> pointRecords;
    // "cuGetUserGroups": groups and the ids read (at most 32).
    uint32_t groups = 0;
    std::vector<uint32_t> groupIds;

private:
    const OperationDef& def_;
    FieldStore store_;
};

CQXMessage* CreateCatalogueRequest(uint32_t id);
CQXMessage* CreateCatalogueResponse(uint32_t id);

template <uint32_t Id>
CQXMessage* CatalogueRequestCreator()
{
    return CreateCatalogueRequest(Id);
}
template <uint32_t Id>
CQXMessage* CatalogueResponseCreator()
{
    return CreateCatalogueResponse(Id);
}

// Walks a form text piece by piece: a piece runs up to the next '&'; when
// the next '&' is the first character of the rest, or there is none, the
// whole rest is the last piece.
struct FormPiece {
    std::string_view key;
    std::string_view value;
    std::string_view raw;
    bool last;
};
std::vector<FormPiece> SplitForm(std::string_view text);

} // namespace farwire
