/*
 * Builds and parses the XML bodies of the four DDNS reply messages. Encode makes a body element
 * carrying the useless attribute, lets the subclass Fill add its children, prints the tree into
 * the fixed body buffer and then calls Build. Decode runs DecodeStrict on the framed text, parses
 * the body with tinyxml2, copies useless back and passes the root to the subclass Read. Device
 * records go out through DevInfoElement and come back through ReadDevInfo under the same attribute
 * names. Destructors wipe the buffers that held message text.
 */
#include "ddns_messages.h"

#include "base.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace farwire {

namespace {

// The value of a child element: the text of its first child. Missing
// element: false. Element without a child: true, value left unchanged.
bool ChildText(const tinyxml2::XMLElement& root, const char* name, const char*& value)
{
    const tinyxml2::XMLElement* e = root.FirstChildElement(name);
    if (!e)
        return false;
    const tinyxml2::XMLNode* first = e->FirstChild();
    // An element with no child sets value to nullptr, so every caller tests v first and keeps the
    // member's earlier value in that case.
    value = first ? first->Value() : nullptr;
    return true;
}

// If the attribute is absent, field keeps its previous content. Present text is handed to CopyText
// with the field's full size.
void CopyAttribute(const tinyxml2::XMLElement& e, const char* name, char* field, size_t size)
{
    if (const char* v = e.Attribute(name))
        CopyText(size, v, field);
}

// As with CopyAttribute, an absent attribute leaves the old number in place.
void NumberAttribute(const tinyxml2::XMLElement& e, const char* name, uint32_t& field)
{
    if (const char* v = e.Attribute(name))
        field = ReadUnsigned32(v);
}

// The value is reinterpreted as signed before printing, so 4294967295 is written as -1 while 65535
// stays 65535.
std::string Signed(uint32_t v)
{
    return std::to_string(static_cast<int32_t>(v));
}

} // namespace

XmlElement DevInfoElement(const FarwireDeviceInfo& info)
{
    XmlElement e;
    e.name = "devinfo";
    e.Attr("devid", info.devid).Attr("trueip", info.trueip).Attr("lanip", info.lanip);
    e.Attr("webport", Signed(info.webport)).Attr("mediaport", Signed(info.mediaport));
    e.Attr("mobileport", Signed(info.mobileport)).Attr("webupnpport", Signed(info.webupnpport));
    e.Attr("mediaupnpport", Signed(info.mediaupnpport)).Attr("mobileupnpport", Signed(info.mobileupnpport));
    e.Attr("username", info.username).Attr("userpsw", info.userpsw).Attr("status", Signed(info.status));
    return e;
}

// Attributes missing from e keep whatever the record held before, so reading into a reused record
// can mix old and new values.
void ReadDevInfo(const tinyxml2::XMLElement& e, FarwireDeviceInfo& info)
{
    CopyAttribute(e, "devid", info.devid, sizeof info.devid);
    CopyAttribute(e, "trueip", info.trueip, sizeof info.trueip);
    CopyAttribute(e, "lanip", info.lanip, sizeof info.lanip);
    NumberAttribute(e, "webport", info.webport);
    NumberAttribute(e, "mediaport", info.mediaport);
    NumberAttribute(e, "mobileport", info.mobileport);
    NumberAttribute(e, "webupnpport", info.webupnpport);
    NumberAttribute(e, "mediaupnpport", info.mediaupnpport);
    NumberAttribute(e, "mobileupnpport", info.mobileupnpport);
    CopyAttribute(e, "username", info.username, sizeof info.username);
    CopyAttribute(e, "userpsw", info.userpsw, sizeof info.userpsw);
    NumberAttribute(e, "status", info.status);
}

DdnsResponse::~DdnsResponse()
{
    WipeMemory(body, sizeof body);
    WipeMemory(output, sizeof output);
}

int DdnsResponse::Encode()
{
    XmlElement root;
    root.name = "body";
    root.Attr("useless", useless);
    Fill(root);
    std::string text = PrintXmlDocument(root);
    // One byte must remain for the terminator, so a printed text exactly kBodySize long is refused
    // with -1 before anything is copied.
    if (text.size() >= static_cast<size_t>(kBodySize))
        return -1;
    std::memcpy(body, text.data(), text.size());
    body[text.size()] = '\0';
    contentType = 1;
    contentLength = static_cast<int>(text.size());
    int rc = Build();
    // The temporary copy is wiped after Build whatever rc is. body still holds the text.
    WipeMemory(text.data(), text.size());
    return rc;
}

int DdnsResponse::Decode(const char* text, int length)
{
    // A negative result from DecodeStrict is passed straight back. Otherwise taken is the value
    // returned once the XML has been read.
    int taken = DecodeStrict(*this, text, length);
    if (taken < 0)
        return taken;
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = ParseXmlBody(doc, *this);
    if (!root)
        return -1;
    if (const char* v = root->Attribute("useless"))
        CopyText(sizeof useless, v, useless);
    if (Read(*root) < 0)
        return -1;
    return taken;
}

void Cu2DDNS_LoginRsp::Fill(XmlElement& root) const
{
    root.Child("msgtype", "LoginResponse").Child("type", std::to_string(type));
}

// Both children must be present, but v is reused, so only the type text survives and the content
// of msgtype is never compared.
int Cu2DDNS_LoginRsp::Read(const tinyxml2::XMLElement& root)
{
    const char* v = nullptr;
    if (!ChildText(root, "msgtype", v) || !ChildText(root, "type", v))
        return -1;
    if (v)
        type = ReadUnsigned32(v);
    return 0;
}

void Cu2DDNS_HBRsp::Fill(XmlElement& root) const
{
    root.Child("msgtype", "HeartBeat").Child("heartbeat", "Response");
}

int Cu2DDNS_HBRsp::Read(const tinyxml2::XMLElement& root)
{
    const char* v = nullptr;
    return ChildText(root, "msgtype", v) && ChildText(root, "heartbeat", v) ? 0 : -1;
}

Cu2DDNS_QueryDeviceByIDRsp::~Cu2DDNS_QueryDeviceByIDRsp()
{
    WipeMemory(&devinfo, sizeof devinfo);
}

void Cu2DDNS_QueryDeviceByIDRsp::Fill(XmlElement& root) const
{
    root.Child("msgtype", "QueryResponseByID").Child("devid", devid).Child("code", std::to_string(code));
    // devinfo is written only for code 0. Read mirrors this and returns before looking for devinfo
    // when code is anything else.
    if (code == 0)
        root.children.push_back(DevInfoElement(devinfo));
}

int Cu2DDNS_QueryDeviceByIDRsp::Read(const tinyxml2::XMLElement& root)
{
    const char* v = nullptr;
    if (!ChildText(root, "msgtype", v))
        return -1;
    if (!ChildText(root, "devid", v))
        return -1;
    if (v)
        CopyText(sizeof devid, v, devid);
    if (!ChildText(root, "code", v))
        return -1;
    if (v)
        code = ReadUnsigned32(v);
    if (code != 0)
        return 0;
    const tinyxml2::XMLElement* info = root.FirstChildElement("devinfo");
    if (!info)
        return -1;
    ReadDevInfo(*info, devinfo);
    return 0;
}

Cu2DDNS_QueryDeviceRsp::~Cu2DDNS_QueryDeviceRsp()
{
    WipeMemory(devlist, sizeof devlist);
}

int Cu2DDNS_QueryDeviceRsp::Encode()
{
    // The list holds 64 records; a larger count cannot be written truthfully.
    if (count > static_cast<uint32_t>(kDevListMax))
        return -1;
    return DdnsResponse::Encode();
}

void Cu2DDNS_QueryDeviceRsp::Fill(XmlElement& root) const
{
    root.Child("msgtype", "QueryResponse").Child("count", std::to_string(count));
    if (count > 0) {
        XmlElement list;
        list.name = "devlist";
        for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kDevListMax); ++i)
            list.children.push_back(DevInfoElement(devlist[i]));
        root.children.push_back(std::move(list));
    }
}

int Cu2DDNS_QueryDeviceRsp::Read(const tinyxml2::XMLElement& root)
{
    const char* v = nullptr;
    if (!ChildText(root, "msgtype", v) || !ChildText(root, "count", v))
        return -1;
    if (v)
        count = ReadUnsigned32(v);
    // Viewed as signed, counts of 0x80000000 and above act like zero and no list is read, although
    // count keeps the raw value.
    if (static_cast<int32_t>(count) < 1)
        return 0;
    const tinyxml2::XMLElement* list = root.FirstChildElement("devlist");
    if (!list)
        return -1;
    // At most kDevListMax records are read and any extra ones are ignored. count is not checked
    // against how many were read: count 3 with two devinfo elements leaves devlist[2] unchanged.
    int n = 0;
    for (const tinyxml2::XMLElement* e = list->FirstChildElement("devinfo"); e && n < kDevListMax;
         e = e->NextSiblingElement("devinfo"))
        ReadDevInfo(*e, devlist[n++]);
    return 0;
}

// The nothrow form of new returns nullptr when allocation fails instead of throwing.
CQXMessage* CreateDdnsLoginResponse() { return new (std::nothrow) Cu2DDNS_LoginRsp; }
CQXMessage* CreateDdnsHeartBeatResponse() { return new (std::nothrow) Cu2DDNS_HBRsp; }
CQXMessage* CreateDdnsQueryByIdResponse() { return new (std::nothrow) Cu2DDNS_QueryDeviceByIDRsp; }
CQXMessage* CreateDdnsQueryResponse() { return new (std::nothrow) Cu2DDNS_QueryDeviceRsp; }

} // namespace farwire
