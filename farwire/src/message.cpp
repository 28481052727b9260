/*
 * Shared message plumbing: the Data_Param header line, which carries version, operation, session,
 * sequence, unit and id as '&'-separated key=value pairs; look-ups between operation names and ids
 * in the registry; CQXParsePacket, which picks a message type from the head and lets it decode the
 * text; and helpers for strict or lenient body checks and XML body parsing.
 */
#include "message.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace farwire {

namespace {
// Unit codes 1 to 10 map to these names by index + 1; 0 means unknown.
constexpr const char* kUnits[] = {"SS", "MTS", "BLS", "DMS", "WEB", "VMS", "OP_CLIENT", "DAS", "OP_DECODE", "SMS"};
}

const char* UnitText(int unit)
{
    // For example, 4 gives "DMS". Out-of-range codes give "UnKnown", which ParseDataParam reads
    // back as 0 because it is not in the table.
    return unit >= 1 && unit <= 10 ? kUnits[unit - 1] : "UnKnown";
}

int CQXMessage::BuildDataParam(char* output)
{
    std::string param;
    char piece[128];
    // Each piece goes through a 128-byte buffer, so an overlong version or operation name is cut
    // there; only the id piece ends without a '&'.
    std::snprintf(piece, sizeof piece, "%s=%s&", "version", version);
    param += piece;
    std::snprintf(piece, sizeof piece, "%s=%s&", "operation", OperationNameFromId(static_cast<uint32_t>(operationId)));
    param += piece;
    std::snprintf(piece, sizeof piece, "%s=%u&", "session", session);
    param += piece;
    std::snprintf(piece, sizeof piece, "%s=%u&", "sequence", sequence);
    param += piece;
    std::snprintf(piece, sizeof piece, "%s=%s&", "unit", UnitText(unit));
    param += piece;
    std::snprintf(piece, sizeof piece, "%s=%u", "id", id);
    param += piece;
    std::string line = "Data_Param:" + param + "\r\n";
    AppendText9216(output, line.c_str());
    return 0;
}

int CQXMessage::ParseDataParam(const char* line)
{
    std::string_view text(line);
    // The line must contain "Data_Param" and a colon after its first character; pieces without '='
    // and unknown keys are skipped.
    if (text.find("Data_Param") == std::string_view::npos || text.size() < 2)
        return -1;
    size_t colon = text.find(':', 1);
    if (colon == std::string_view::npos)
        return -1;
    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view piece;
        // With no '&' left, or one at the very front, the remainder is taken as the last piece.
        if (amp == 0 || amp == std::string_view::npos) {
            piece = rest;
            rest = {};
        } else {
            piece = rest.substr(0, amp);
            rest.remove_prefix(amp + 1);
        }
        // Each piece is cut at 127 characters before it is split at '='.
        piece = piece.substr(0, std::min<size_t>(piece.size(), 127));
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(piece.substr(0, eq));
        std::string_view value = Trim(piece.substr(eq + 1));
        if (key == "unit") {
            // An unlisted unit name leaves unit at 0.
            unit = 0;
            for (int i = 0; i < 10; ++i)
                if (value == kUnits[i])
                    unit = i + 1;
        } else if (key == "version") {
            std::string v(value);
            CopyBounded(15, v.c_str(), sizeof version, version);
        } else if (key == "session") {
            session = ReadUnsigned32(value);
        } else if (key == "sequence") {
            sequence = ReadUnsigned32(value);
        } else if (key == "id") {
            id = ReadUnsigned32(value);
        } else if (key == "operation") {
            // An unknown operation name gives 0.
            operationId = static_cast<int>(OperationIdFromName(value));
        }
    }
    return 0;
}

bool CQXMessageRequest::WriteUrl(const char* suffix)
{
    int n = std::snprintf(uri, sizeof uri, "http://%s:%d/%s%s", targetHost, static_cast<int>(targetPort),
                          OperationNameFromId(static_cast<uint32_t>(operationId)), suffix);
    // Answers false when snprintf fails or the URL is cut; uri then holds the cut text.
    return n > 0 && n < static_cast<int>(sizeof uri);
}

// --- registry look-ups ---------------------------------------------------

uint32_t OperationIdFromName(std::string_view name)
{
    const CQXRegistryEntry* e = EntryFromName(name);
    return e ? e->id : 0;
}

const char* OperationNameFromId(uint32_t id)
{
    const CQXRegistryEntry* entries = RegistryEntries();
    // Both searches start at 1, so registry entry 0 is never matched; an unknown id gives
    // "invalidOperation".
    for (int i = 1; i < RegistrySize(); ++i)
        if (entries[i].id == id)
            return entries[i].operation;
    return "invalidOperation";
}

const CQXRegistryEntry* EntryFromName(std::string_view name)
{
    const CQXRegistryEntry* entries = RegistryEntries();
    for (int i = 1; i < RegistrySize(); ++i)
        if (name == entries[i].operation)
            return &entries[i];
    return nullptr;
}

// --- parser --------------------------------------------------------------

CQXMessage* CQXParsePacket(const char* text, int length, int* consumed)
{
    if (!text || length <= 0)
        return nullptr;
    int end = -1;
    for (int i = 0; i + 3 < length; ++i)
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
            end = i;
            break;
        }
    if (end <= 0)
        return nullptr;
    // The copy used for classification holds at most 1023 bytes and ends at the first NUL, so
    // "operation=" followed by '&' must appear inside it for a typed message to be chosen.
    int copy = std::min(end + 4, 1023);
    std::string head(text, static_cast<size_t>(copy));
    head.resize(strnlen(head.c_str(), head.size())); // read as the C text it is
    std::string_view view = Trim(head);
    bool response;
    // Only a head starting with HTTP (a response) or with GET or POST (a request) is accepted;
    // otherwise nullptr is answered and consumed is left untouched.
    if (view.substr(0, 4) == "HTTP")
        response = true;
    else if (view.substr(0, 3) == "GET" || view.substr(0, 4) == "POST")
        response = false;
    else
        return nullptr;

    CQXMessage* message = nullptr;
    size_t op = view.find("operation=");
    if (op != std::string_view::npos) {
        size_t start = op + 10;
        size_t amp = view.find('&', start);
        if (amp != std::string_view::npos) {
            const CQXRegistryEntry* entry = EntryFromName(view.substr(start, amp - start));
            if (entry)
                message = response ? entry->createResponse() : entry->createRequest();
        }
    }
    if (!message)
        message = response ? CreateUnknownResponse() : CreateUnknownRequest();
    if (!message)
        return nullptr;
    // Decode reads the whole text, not the copy. consumed is set even when the answer is negative,
    // such as -2 for a short body, and the message is then deleted.
    int taken = message->Decode(text, length);
    if (consumed)
        *consumed = taken;
    if (taken > 0)
        return message;
    delete message;
    return nullptr;
}

// --- decoding helpers ------------------------------------------------------

int DecodeStrict(HTTPCommon& framing, const char* text, int length)
{
    int taken = framing.Parse(text, length);
    if (taken == kParseBadLength)
        return kParseBadLength;
    if (taken < 0)
        return -1;
    // A short body fails here, and the failure is not told apart from a bad head.
    if (framing.receivedBodyLength < framing.contentLength)
        return -1;
    return taken;
}

int DecodeLenient(HTTPCommon& framing, const char* text, int length)
{
    int taken = framing.Parse(text, length);
    if (taken == kParseBadLength)
        return kParseBadLength;
    if (taken < 0)
        return -1;
    // A short body answers -2 only when the declared length is below 8192. For example, with
    // Content-Length 10000, Parse copies 8192 bytes and the message is accepted with its body cut.
    if (framing.contentLength < kBodySize && framing.receivedBodyLength < framing.contentLength)
        return -2;
    return taken;
}

// --- unknown packets -------------------------------------------------------

int CQXUnknownPacketRequest::Encode()
{
    // Fails when the URL does not fit in uri.
    if (!WriteUrl())
        return -1;
    return Build();
}

int CQXUnknownPacketRequest::Decode(const char* text, int length)
{
    return DecodeLenient(*this, text, length);
}

int CQXUnknownPacketResponse::Encode()
{
    return Build();
}

int CQXUnknownPacketResponse::Decode(const char* text, int length)
{
    return DecodeLenient(*this, text, length);
}

CQXMessage* CreateUnknownRequest()
{
    // Answers nullptr when allocation fails, and CQXParsePacket then answers nullptr too.
    return new (std::nothrow) CQXUnknownPacketRequest;
}

CQXMessage* CreateUnknownResponse()
{
    return new (std::nothrow) CQXUnknownPacketResponse;
}

const tinyxml2::XMLElement* ParseXmlBody(tinyxml2::XMLDocument& doc, const CQXMessageResponse& response)
{
    // Only the received body bytes are parsed. On failure, the operation name and the parser's
    // error are logged; otherwise the first "body" child is answered, or nullptr when there is
    // none.
    if (doc.Parse(response.body, static_cast<size_t>(response.receivedBodyLength)) != tinyxml2::XML_SUCCESS) {
        DebugLine("Error in %s: %s", OperationNameFromId(static_cast<uint32_t>(response.operationId)), doc.ErrorStr());
        return nullptr;
    }
    return doc.FirstChildElement("body");
}

} // namespace farwire
