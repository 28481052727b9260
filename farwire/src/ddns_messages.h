// The DDNS answers: small XML documents whose values are child elements of
// "body". (The DDNS requests follow the common form pattern and live in the
// catalogue table.)
#pragma once

#include "farwire.h"
#include "message.h"
#include "xmlwriter.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace farwire {

// Operation ids that each response's constructor stores in operationId, one per DDNS answer.
constexpr uint32_t kOpDdnsLogin = 200;
constexpr uint32_t kOpDdnsHeartBeat = 201;
constexpr uint32_t kOpDdnsQueryById = 202;
constexpr uint32_t kOpDdnsQuery = 203;
// Fixed capacity of devlist in Cu2DDNS_QueryDeviceRsp.
constexpr int kDevListMax = 64;

// Shared base of the DDNS answers: it overrides Encode and Decode, and each subclass supplies only
// Fill and Read for its own fields.
class DdnsResponse : public CQXMessageResponse {
public:
    ~DdnsResponse() override;
    int Encode() override;
    int Decode(const char* text, int length) override;

protected:
    // Writes the subclass's values as child elements under root; it is const, so encoding leaves
    // the message unchanged.
    virtual void Fill(XmlElement& root) const = 0;
    // Fills the subclass's fields from an already parsed element and answers an int status.
    virtual int Read(const tinyxml2::XMLElement& root) = 0;
};

class Cu2DDNS_LoginRsp : public DdnsResponse {
public:
    Cu2DDNS_LoginRsp() { operationId = kOpDdnsLogin; }
    const char* ClassName() const override { return "Cu2DDNS_LoginRsp"; }
    uint32_t type = 0;

protected:
    void Fill(XmlElement& root) const override;
    int Read(const tinyxml2::XMLElement& root) override;
};

class Cu2DDNS_HBRsp : public DdnsResponse {
public:
    Cu2DDNS_HBRsp() { operationId = kOpDdnsHeartBeat; }
    const char* ClassName() const override { return "Cu2DDNS_HBRsp"; }

protected:
    void Fill(XmlElement& root) const override;
    int Read(const tinyxml2::XMLElement& root) override;
};

class Cu2DDNS_QueryDeviceByIDRsp : public DdnsResponse {
public:
    Cu2DDNS_QueryDeviceByIDRsp() { operationId = kOpDdnsQueryById; }
    ~Cu2DDNS_QueryDeviceByIDRsp() override;
    const char* ClassName() const override { return "Cu2DDNS_QueryDeviceByIDRsp"; }
    // Device id as text, in a fixed 64-byte buffer.
    char devid[64] = {};
    uint32_t code = 0;
    FarwireDeviceInfo devinfo = {};

protected:
    void Fill(XmlElement& root) const override;
    int Read(const tinyxml2::XMLElement& root) override;
};

class Cu2DDNS_QueryDeviceRsp : public DdnsResponse {
public:
    Cu2DDNS_QueryDeviceRsp() { operationId = kOpDdnsQuery; }
    ~Cu2DDNS_QueryDeviceRsp() override;
    // Overrides Encode again, unlike the other three answers, which use DdnsResponse's.
    int Encode() override;
    const char* ClassName() const override { return "Cu2DDNS_QueryDeviceRsp"; }
    // Number of devlist entries in use, out of kDevListMax.
    uint32_t count = 0;
    FarwireDeviceInfo devlist[kDevListMax] = {};

protected:
    void Fill(XmlElement& root) const override;
    int Read(const tinyxml2::XMLElement& root) override;
};

CQXMessage* CreateDdnsLoginResponse();
CQXMessage* CreateDdnsHeartBeatResponse();
CQXMessage* CreateDdnsQueryByIdResponse();
CQXMessage* CreateDdnsQueryResponse();

// The "devinfo" element of a record, and reading one back.
XmlElement DevInfoElement(const FarwireDeviceInfo& info);
void ReadDevInfo(const tinyxml2::XMLElement& element, FarwireDeviceInfo& info);

} // namespace farwire
