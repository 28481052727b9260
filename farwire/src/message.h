// Message envelope ("Data_Param" header), the two message bases, the
// registry look-ups, the parser of received texts and the unknown-packet
// classes.
#pragma once

#include "base.h"
#include "framing.h"

#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace farwire {

class CQXMessage : public YQ_IAddRefAble {
public:
    virtual int Encode() = 0;
    virtual int GetKind() const = 0; // 1 request, 2 response
    // Answers the bytes taken (> 0), -1 (malformed or incomplete, strict),
    // -2 (body still on the way, lenient classes) or kParseBadLength (the
    // peer's Content-Length was refused).
    virtual int Decode(const char* text, int length) = 0;
    virtual int ParseDataParam(const char* line);
    virtual int BuildDataParam(char* output);

    virtual HTTPCommon& Framing() = 0;
    virtual const char* ClassName() const = 0;
    virtual bool IsUnknownPacket() const { return false; }

    char version[16] = "1.0.0.0";
    int unit = 0;
    int operationId = 0;
    uint32_t session = 0;
    uint32_t sequence = 0;
    uint32_t id = 0;
    char useless[4] = {};
};

class CQXMessageRequest : public CQXMessage, public HTTPRequest {
public:
    CQXMessageRequest() { method = 2; }
    int GetKind() const override { return 1; }
    HTTPCommon& Framing() override { return *this; }
    int OnUnknownHeader(const char* line) override { return ParseDataParam(line); }
    int AppendHeaders() override { return BuildDataParam(output); }

    // Writes "http://host:port/<operation>" (plus `suffix`) into `uri`;
    // false when it does not fit.
    bool WriteUrl(const char* suffix = "");

    char targetHost[64] = {};
    uint32_t targetPort = 0;
};

class CQXMessageResponse : public CQXMessage, public HTTPResponse {
public:
    int GetKind() const override { return 2; }
    HTTPCommon& Framing() override { return *this; }
    int OnUnknownHeader(const char* line) override { return ParseDataParam(line); }
    int AppendHeaders() override { return BuildDataParam(output); }
};

const char* UnitText(int unit);

// Parses a response body that is an XML document and returns its <body>
// element; null when the text does not parse (a debug line names the
// operation) or holds no such element.
const tinyxml2::XMLElement* ParseXmlBody(tinyxml2::XMLDocument& doc, const CQXMessageResponse& response);

// --- registry --------------------------------------------------------------

using MessageCreator = CQXMessage* (*)();

struct CQXRegistryEntry {
    uint32_t id;
    const char* operation;
    MessageCreator createRequest;
    MessageCreator createResponse;
};

// The constant table of 123 entries; entry 0 is "invalidOperation".
const CQXRegistryEntry* RegistryEntries();
int RegistrySize();
// Look-ups scan entries 1 and up, compare exactly, take the first match.
uint32_t OperationIdFromName(std::string_view name);          // 0 when unknown
const char* OperationNameFromId(uint32_t id);                 // "invalidOperation" when unknown
const CQXRegistryEntry* EntryFromName(std::string_view name); // null when unknown

// Cuts the message at the front of `text` (`length` bytes; never written).
// Answers a new message with reference count 0, or null. `consumed`
// receives the message's Decode answer whenever a message was tried.
CQXMessage* CQXParsePacket(const char* text, int length, int* consumed);

// --- unknown packets --------------------------------------------------------

class CQXUnknownPacketRequest : public CQXMessageRequest {
public:
    int Encode() override;
    int Decode(const char* text, int length) override;
    const char* ClassName() const override { return "CQXUnknownPacketRequest"; }
    bool IsUnknownPacket() const override { return true; }
};

class CQXUnknownPacketResponse : public CQXMessageResponse {
public:
    int Encode() override;
    int Decode(const char* text, int length) override;
    const char* ClassName() const override { return "CQXUnknownPacketResponse"; }
    bool IsUnknownPacket() const override { return true; }
};

CQXMessage* CreateUnknownRequest();
CQXMessage* CreateUnknownResponse();

// Shared by raw-body classes: framing parse under the lenient rule.
int DecodeLenient(HTTPCommon& framing, const char* text, int length);
// Framing parse under the strict rule.
int DecodeStrict(HTTPCommon& framing, const char* text, int length);

} // namespace farwire
