// The simulated device's configuration records, written from the device's
// side of each exchange.
#include "devsim/config_store.h"

#include "wire.h"

namespace devsim {

namespace {

using H = RecordHeader;

// The device-side table, transcribed on its own: what arrives under which
// command and how long each record is.
const std::vector<ConfigRecordSpec> kSpecs = {
    // sdk get/set, caller size, device get/set, wire size, channel get/set, header
    // User lists of three generations.
    {124, 125, 5252, 0x20800, 0x20801, 1028, false, false, H::Long},
    {202, 203, 5444, 0x20802, 0x20803, 1220, false, false, H::Long},
    {1006, 1007, 25348, 0x110030, 0x110031, 7812, false, false, H::Long},
    // Network interfaces of three generations, and the further network
    // record that the oldest generation's clients read beside it.
    {102, 103, 376, 0x20100, 0x20101, 264, false, false, H::Long},
    {1000, 1001, 1956, 0x110000, 0x110001, 492, false, false, H::Long},
    {1161, 1162, 3848, 0x111082, 0x111083, 852, false, false, H::Long},
    {0, 0, 0, 0x20110, 0x20111, 680, false, false, H::Long},
    {1145, 1146, 456, 0x1111FA, 0x1111FB, 216, false, false, H::Long},
    {1147, 0, 68, 0x111071, 0, 68, false, false, H::Long, RecordForm::Condition},
    {1170, 1171, 360, 0x111300, 0x111301, 124, false, false, H::Short},
    {1172, 0, 608, 0x111304, 0, 132, false, false, H::None},
    {1173, 1174, 1836, 0x111305, 0x111306, 492, false, false, H::Short},
    {1175, 0, 12, 0x11130A, 0, 12, false, false, H::Short},
    {0, 1176, 48, 0, 0x11130B, 48, false, false, H::Short},
    {8000, 8001, 104, 0x111800, 0x111801, 104, false, false, H::Short},
    {8002, 8003, 748, 0x111802, 0x111803, 692, false, false, H::Short},
    {8004, 8005, 224, 0x111804, 0x111805, 88, false, false, H::Short},
    {8006, 8007, 116, 0x111806, 0x111807, 60, false, false, H::Short},
    {8008, 8009, 148, 0x111808, 0x111809, 68, false, false, H::Short},
    {8010, 8011, 212, 0x111810, 0x111811, 92, false, false, H::Short},
    {8012, 8013, 20, 0x111812, 0x111813, 20, false, false, H::Short},
    {8014, 8015, 340, 0x111814, 0x111815, 100, false, false, H::Short},
    // Stream records, per channel; the second pair's set is the lower
    // SDK number and the higher device command.
    {1102, 1103, 48, 0x1110C4, 0x1110C5, 48, true, true, H::Long},
    {1107, 1106, 76, 0x1110C8, 0x1110C9, 72, true, true, H::Long},
    // Auxiliary alarms and further per-channel options. The records of
    // 0x20140 (counted entries) and 0x20141 (mode blocks) are not kept here.
    {309, 308, 8, 0x20143, 0x20144, 8, false, false, H::Long},
    {3209, 3210, 15332, 0x11300B, 0x11300C, 15332, true, true, H::Long},
    {3211, 3212, 68, 0x11300D, 0x11300E, 68, true, true, H::Long},
    {3218, 3219, 36, 0x113015, 0x113016, 36, true, true, H::Long},
    {3221, 0, 44, 0x113018, 0, 44, false, false, H::Long},
    {3232, 3233, 1048, 0x113021, 0x113022, 1048, true, true, H::Long},
    {3234, 3235, 36, 0x113023, 0x113024, 36, true, true, H::Long},
};

// Status for a request body of the wrong length.
constexpr uint32_t kStatusBadLength = kStatusVersion;

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

const std::vector<ConfigRecordSpec>& ConfigRecordSpecs()
{
    return kSpecs;
}

const ConfigRecordSpec* FindConfigSpecByCommand(uint32_t command)
{
    for (const ConfigRecordSpec& s : kSpecs) {
        if ((s.getCommand != 0 && s.getCommand == command) || (s.setCommand != 0 && s.setCommand == command))
            return &s;
    }
    return nullptr;
}

std::vector<uint8_t> SeedConfigRecord(const ConfigRecordSpec& spec, uint32_t key)
{
    std::vector<uint8_t> bytes(spec.wireSize);
    uint32_t state = Mix((spec.getCommand != 0 ? spec.getCommand : spec.setCommand) ^ Mix(key));
    for (uint8_t& b : bytes) {
        state = Mix(state + 0x9E3779B9u);
        b = uint8_t(state);
    }
    if (spec.header == RecordHeader::Long) {
        wire::PutBe32(bytes.data(), spec.wireSize);
    } else if (spec.header == RecordHeader::Short) {
        bytes[0] = uint8_t(spec.wireSize >> 8);
        bytes[1] = uint8_t(spec.wireSize);
        bytes[2] = 1;
        bytes[3] = 0;
    }
    return bytes;
}

std::vector<uint8_t>& ConfigStore::Slot(const ConfigRecordSpec& spec, uint32_t command, uint32_t key)
{
    auto [it, inserted] = records_.try_emplace({command, key});
    if (inserted)
        it->second = SeedConfigRecord(spec, key);
    return it->second;
}

std::vector<uint8_t> ConfigStore::Record(uint32_t command, uint32_t key)
{
    const ConfigRecordSpec* spec = FindConfigSpecByCommand(command);
    if (spec == nullptr)
        return {};
    std::lock_guard lock(mutex_);
    return Slot(*spec, spec->getCommand != 0 ? spec->getCommand : spec->setCommand, key);
}

void ConfigStore::SetRecord(uint32_t command, uint32_t key, std::vector<uint8_t> bytes)
{
    const ConfigRecordSpec* spec = FindConfigSpecByCommand(command);
    if (spec == nullptr)
        return;
    std::lock_guard lock(mutex_);
    records_[{spec->getCommand != 0 ? spec->getCommand : spec->setCommand, key}] = std::move(bytes);
}

uint16_t ConfigStore::RtspPort() const
{
    std::lock_guard lock(mutex_);
    return rtspPort_;
}

void ConfigStore::SetRtspPort(uint16_t port)
{
    std::lock_guard lock(mutex_);
    rtspPort_ = port;
}

Reply ConfigStore::Get(const ConfigRecordSpec& spec, const Request& request)
{
    const size_t expected = spec.form == RecordForm::Condition || spec.channelOnGet ? 4 : 0;
    if (request.payload.size() != expected)
        return Reply{kStatusBadLength, {}, {}};
    const uint32_t key = expected == 4 ? wire::Be32(request.payload.data()) : kNoChannel;
    std::lock_guard lock(mutex_);
    Reply reply;
    reply.body = Slot(spec, spec.getCommand, key);
    return reply;
}

Reply ConfigStore::Set(const ConfigRecordSpec& spec, const Request& request)
{
    const size_t prefix = spec.channelOnSet ? 4 : 0;
    if (request.payload.size() != prefix + spec.wireSize)
        return Reply{kStatusBadLength, {}, {}};
    const uint32_t key = prefix == 4 ? wire::Be32(request.payload.data()) : kNoChannel;
    std::lock_guard lock(mutex_);
    const uint32_t slot = spec.getCommand != 0 ? spec.getCommand : spec.setCommand;
    records_[{slot, key}].assign(request.payload.begin() + long(prefix), request.payload.end());
    return Reply{};
}

void ConfigStore::Install(Device& device)
{
    for (const ConfigRecordSpec& spec : kSpecs) {
        const ConfigRecordSpec* s = &spec;
        if (spec.getCommand != 0)
            device.SetHandler(spec.getCommand, [this, s](const Request& r) { return Get(*s, r); });
        if (spec.setCommand != 0)
            device.SetHandler(spec.setCommand, [this, s](const Request& r) { return Set(*s, r); });
    }
    device.SetHandler(kCmdGetRtspConfig, [this](const Request& r) {
        if (!r.payload.empty())
            return Reply{kStatusBadLength, {}, {}};
        Reply reply;
        reply.body.assign(kRtspConfigSize, 0);
        wire::PutBe32(reply.body.data(), kRtspConfigSize);
        const uint16_t port = RtspPort();
        reply.body[4] = uint8_t(port >> 8);
        reply.body[5] = uint8_t(port);
        return reply;
    });
    device.SetHandler(kCmdSetRtspConfig, [this](const Request& r) {
        if (r.payload.size() != kRtspConfigSize || wire::Be32(r.payload.data()) != kRtspConfigSize)
            return Reply{kStatusBadLength, {}, {}};
        SetRtspPort(uint16_t(r.payload[4] << 8 | r.payload[5]));
        return Reply{};
    });
}

} // namespace devsim
