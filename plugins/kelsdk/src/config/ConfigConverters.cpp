/*
 * Translates device configuration between a host buffer layout and the device's raw command
 * records, chosen by a numeric config type in ReadConfig and WriteConfig. Per-channel types are
 * described as PerChannelShape tables built from the field lists in ConfigTables. The generic read
 * fetches one record, or 32 records for channel -1, fills the shape's header and converts each
 * channel's fields with MoveField. Writes are read-modify-write: the current record is fetched,
 * host fields are laid over it and the whole record is sent back, so device bytes that no field
 * maps keep their values. The Generation passed by reference is learned lazily on a type-7 read
 * and then chooses which encoding command and offsets a later write uses.
 */
#include "ConfigConverters.h"
#include "ConfigTables.h"

#include <Orvo_Plugin.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "le_bytes.h"

namespace kelsdk {
namespace {

using Bytes = std::vector<uint8_t>;

// Timeout used wherever the caller's timeout is not passed through; WriteNetwork and the name
// write in WriteOsd also use it for writes.
constexpr int kReadTimeoutFixed = 1000;
constexpr int kWriteTimeout = 2000;

// Reads one device record and insists on its full size: a short record would
// otherwise be converted as if whole.
bool ReadRecord(ConfigDevice& device, int command, int channel, Bytes& record, int timeoutMs)
{
    int returned = 0;
    const int result = device.Read(command, channel, record.data(), int(record.size()), &returned,
                                   timeoutMs);
    // Both conditions are needed: a positive result with fewer bytes, say 96 of a 100-byte record,
    // still fails.
    return result > 0 && returned == int(record.size());
}

bool ValidChannel(int channel)
{
    // -1 selects all 32 channels at once; 0 to 31 select one channel; anything else is rejected
    // before the device is contacted.
    return channel == -1 || (channel >= 0 && channel < 32);
}

enum class Direction { ToHost, ToDevice };

// Expands a little-endian 32-bit word into 32 one-byte flags, bit i into host[i]; a word of 5
// gives host[0] = 1, host[2] = 1 and zeros elsewhere.
void MaskToHost(uint8_t* host, const uint8_t* device)
{
    const uint32_t word = uint32_t(int32_t(le_bytes::GetLe32(device)));
    for (int i = 0; i < 32; ++i)
        host[i] = uint8_t((word >> i) & 1u);
}

// Inverse of MaskToHost, but any nonzero byte counts as set: host[0] = 1 and host[31] = 7 give
// 0x80000001.
void MaskToDevice(uint8_t* device, const uint8_t* host)
{
    uint32_t word = 0;
    for (int i = 0; i < 32; ++i)
        if (host[i] != 0)
            word |= 1u << i;
    le_bytes::PutLe32(device, uint32_t(int32_t(word)));
}

// Moves one field between a host entry and a device record.
void MoveField(FieldKind kind, uint8_t* host, uint8_t* device, int channel, Direction dir)
{
    const bool toHost = dir == Direction::ToHost;
    switch (kind) {
    // Only fills the host entry with the channel number; the device side is never touched, which
    // lets ConvertChannel pass a scratch pointer here.
    case FieldKind::Channel:
        if (toHost)
            le_bytes::PutLe32(host, uint32_t(channel));
        break;
    case FieldKind::Word:
        if (toHost)
            std::memcpy(host, device, 4);
        else
            std::memcpy(device, host, 4);
        break;
    // Widens the device byte to a host word; writing back keeps only the low byte, so a host value
    // of 300 becomes 44.
    case FieldKind::ByteWord:
        if (toHost)
            le_bytes::PutLe32(host, uint32_t(device[0]));
        else
            device[0] = uint8_t(int32_t(le_bytes::GetLe32(host)));
        break;
    case FieldKind::Byte:
        if (toHost)
            host[0] = device[0];
        else
            device[0] = host[0];
        break;
    case FieldKind::Text32: {
        uint8_t* to = toHost ? host : device;
        const uint8_t* from = toHost ? device : host;
        // Copies up to the first NUL within 32 bytes and zero-fills the rest; text with no NUL in
        // its 32 bytes is copied whole and stays unterminated.
        const size_t n = strnlen(reinterpret_cast<const char*>(from), 32);
        std::memcpy(to, from, n);
        std::memset(to + n, 0, 32 - n);
        break;
    }
    case FieldKind::Mask:
        if (toHost)
            MaskToHost(host, device);
        else
            MaskToDevice(device, host);
        break;
    // 32 rows, each a 4-byte device mask expanding to 32 host bytes, so 128 device bytes map to
    // 1024 host bytes.
    case FieldKind::Matrix:
        for (int r = 0; r < 32; ++r) {
            if (toHost)
                MaskToHost(host + 32 * r, device + 4 * r);
            else
                MaskToDevice(device + 4 * r, host + 32 * r);
        }
        break;
    case FieldKind::Schedule:
        // Host and device segments share the same stride; only each segment's first word differs
        // in form.
        for (int s = 0; s < kScheduleSegments; ++s) {
            uint8_t* h = host + kScheduleSegmentSize * s;
            uint8_t* d = device + kScheduleSegmentSize * s;
            if (toHost) {
                // The device word becomes a single 0/1 flag byte; host bytes 1 to 3 of the segment
                // are left as they were.
                h[0] = int32_t(le_bytes::GetLe32(d)) != 0 ? 1 : 0;
                std::memcpy(h + 4, d + 4, 24);
            } else {
                // Only h[0] is widened on the way out, so host bytes 1 to 3 are ignored when
                // writing.
                le_bytes::PutLe32(d, uint32_t(h[0]));
                std::memcpy(d + 4, h + 4, 24);
            }
        }
        break;
    }
}

// ---- per-channel record shape -------------------------------------------
//
// One device record per channel (32 of them for all channels) and one host
// entry per channel (two for the encoding type: main and sub stream).

struct FieldRef {
    FieldKind kind;
    // Offsets are relative to the entry and record, not to the buffer start.
    int host;   // offset in the host entry, -1 when absent
    int device; // offset in the device record, -1 when absent
};

struct EntryGroup {
    // Channel c's entry starts at base + stride * c in the host buffer.
    int base;      // host offset of entry 0
    int stride;    // host entry size
    std::vector<FieldRef> fields;
};

struct PerChannelShape {
    CommandInfo command;
    std::vector<EntryGroup> groups;
    // -2 means the timeout the caller passed to ReadPerChannel is used.
    int readTimeout;      // -2: the caller's
    // Timeout for the read that precedes every write, since writes are read-modify-write.
    int writeReadTimeout;
    int writeTimeout;
    // Called once per successful read, before any channel is converted, with the requested channel
    // (possibly -1) and the selector.
    void (*header)(uint8_t* host, int channel, int selector);
};

void ConvertChannel(const PerChannelShape& shape, uint8_t* host, uint8_t* device, int channel,
                    Direction dir)
{
    for (const EntryGroup& group : shape.groups) {
        uint8_t* entry = host + group.base + group.stride * channel;
        for (const FieldRef& f : group.fields) {
            // A field missing on the host is skipped; one missing on the device is skipped too,
            // except Channel fields, which need no device bytes.
            if (f.host < 0 || (f.device < 0 && f.kind != FieldKind::Channel))
                continue;
            // Scratch target for Channel fields without a device offset; MoveField never reads or
            // writes it for that kind.
            static uint8_t none[4];
            MoveField(f.kind, entry + f.host, f.device < 0 ? none : device + f.device, channel,
                      dir);
        }
    }
}

bool ReadPerChannel(ConfigDevice& device, const PerChannelShape& shape, uint8_t* host,
                    int channel, int timeoutMs, int selector)
{
    if (!ValidChannel(channel))
        return false;
    // For channel -1 the device returns 32 records back to back; with a record size of 100 the
    // buffer is 3200 bytes and channel i starts at i * 100.
    const int count = channel == -1 ? 32 : 1;
    Bytes record(size_t(shape.command.size) * count);
    const int timeout = shape.readTimeout == -2 ? timeoutMs : shape.readTimeout;
    // On a failed or short read the host buffer is left untouched, because the header runs only
    // after this succeeds.
    if (!ReadRecord(device, shape.command.command, channel, record, timeout))
        return false;
    if (shape.header)
        shape.header(host, channel, selector);
    for (int i = 0; i < count; ++i) {
        const int ch = channel == -1 ? i : channel;
        ConvertChannel(shape, host, record.data() + size_t(shape.command.size) * i, ch,
                       Direction::ToHost);
    }
    return true;
}

bool WritePerChannel(ConfigDevice& device, const PerChannelShape& shape, const uint8_t* host,
                     int channel)
{
    if (!ValidChannel(channel))
        return false;
    const int count = channel == -1 ? 32 : 1;
    Bytes record(size_t(shape.command.size) * count);
    // The current record is fetched first so that device bytes no field maps are written back with
    // their present values.
    if (!ReadRecord(device, shape.command.command, channel, record, shape.writeReadTimeout))
        return false;
    for (int i = 0; i < count; ++i) {
        const int ch = channel == -1 ? i : channel;
        // The cast is not written through: with Direction::ToDevice MoveField only reads host
        // bytes.
        ConvertChannel(shape, const_cast<uint8_t*>(host),
                       record.data() + size_t(shape.command.size) * i, ch, Direction::ToDevice);
    }
    return device.Write(shape.command.command, channel, record.data(), int(record.size()),
                        shape.writeTimeout) > 0;
}

// ---- the shapes ----------------------------------------------------------

constexpr int kEncodingEntry = 176;
// Main entries start after the 4-byte channel header; 32 entries of 176 bytes end at 4 + 32 * 176
// = 5636, where the sub-stream entries begin.
constexpr int kEncodingMain = 4;
constexpr int kEncodingSub = 5636;

PerChannelShape EncodingShape(Generation generation)
{
    const bool older = generation == Generation::Older;
    EntryGroup main{kEncodingMain, kEncodingEntry, {}};
    EntryGroup sub{kEncodingSub, kEncodingEntry, {}};
    for (const EncodingField& f : kEncodingFields) {
        // Host offsets count in 4-byte words; the device offset comes from the column for the
        // detected generation.
        main.fields.push_back({f.kind, 4 * f.hostWord, older ? f.olderMain : f.newerMain});
        sub.fields.push_back({f.kind, 4 * f.hostWord, older ? f.olderSub : f.newerSub});
    }
    // Uses the caller's read timeout but fixed timeouts for the write path.
    return PerChannelShape{older ? kCmdEncodingOlder : kCmdEncodingNewer,
                           {main, sub},
                           -2,
                           kReadTimeoutFixed,
                           kWriteTimeout,
                           [](uint8_t* host, int channel, int) { le_bytes::PutLe32(host, uint32_t(channel)); }};
}

PerChannelShape ChannelParamShape()
{
    // Entries start after two header words, channel and 32, at offsets 0 and 4.
    EntryGroup entries{8, 280, {}};
    for (const SimpleField& f : kChannelParamFields)
        entries.fields.push_back({f.kind, f.host, f.device});
    // Fixed 2000 timeouts for every step, so the caller's timeout is ignored for this type.
    return PerChannelShape{kCmdChannelParam, {entries}, 2000, 2000, 2000,
                           [](uint8_t* host, int channel, int) {
                               le_bytes::PutLe32(host, uint32_t(channel));
                               le_bytes::PutLe32(host + 4, uint32_t(32));
                           }};
}

constexpr int kAlarm25Entry = 1340;
constexpr int kAlarm26Entry = 2952;
constexpr int kAlarm26Arrays = 16;

// Type 25 (selector ignored) or type 26 by selector; false for a selector
// type 26 does not know.
bool AlarmShape(int type, int selector, PerChannelShape* shape)
{
    CommandInfo command{};
    int devColumn = 2;
    int kind = 0;
    // Any type other than 25 takes the type-26 path; ReadConfig and WriteConfig call this only
    // with 25 or 26.
    if (type == 25) {
        command = kCmdAlarm27;
    } else {
        switch (selector) {
        case 0: command = kCmdAlarm24; devColumn = 0; kind = 0; break;
        case 1: command = kCmdAlarm26; devColumn = 1; kind = 2; break;
        case 2: command = kCmdAlarm25; devColumn = 2; kind = 1; break;
        default: return false;
        }
    }
    // Type 26 holds three arrays of 32 entries after a 16-byte header: selector 0 at 16, selector
    // 2 at 16 + 32 * 2952 = 94480, and selector 1 at 16 + 2 * 94464 = 188944.
    EntryGroup entries{type == 25 ? 8 : kAlarm26Arrays + kind * 32 * kAlarm26Entry,
                       type == 25 ? kAlarm25Entry : kAlarm26Entry,
                       {}};
    for (const AlarmField& f : kAlarmFields) {
        // Column 2 (dev25) is the default, so type 25 reads its device offsets from dev25 while
        // using kCmdAlarm27.
        const int dev = devColumn == 0 ? f.dev24 : devColumn == 1 ? f.dev26 : f.dev25;
        const int host = type == 25 ? f.host25 : f.host26;
        entries.fields.push_back({f.kind, host, dev});
    }
    *shape = PerChannelShape{command, {entries}, -2, kReadTimeoutFixed, kWriteTimeout, nullptr};
    if (type == 25) {
        shape->header = [](uint8_t* host, int channel, int) {
            le_bytes::PutLe32(host, uint32_t(channel));
            le_bytes::PutLe32(host + 4, uint32_t(32));
        };
    } else {
        shape->header = [](uint8_t* host, int channel, int sel) {
            // Clears kType26Size bytes from the buffer start before the selected array is filled.
            std::memset(host, 0, kType26Size);
            le_bytes::PutLe32(host, uint32_t(channel));
            // Records the same array index used for the host base: selector 0 gives 0, selector 1
            // gives 2, selector 2 gives 1.
            le_bytes::PutLe32(host + 8, uint32_t(sel == 0 ? 0 : sel == 1 ? 2 : 1));
        };
    }
    return true;
}

// ---- single-shape types --------------------------------------------------

bool ReadChannelNames(ConfigDevice& device, int channel, uint8_t* host)
{
    Bytes names(kCmdNames.size);
    // The channel is passed to the device, but the host always receives all 32 entries.
    if (!ReadRecord(device, kCmdNames.command, channel, names, kReadTimeoutFixed))
        return false;
    for (int i = 0; i < 32; ++i) {
        // Each 36-byte host entry is the channel index followed by 32 name bytes taken at the
        // device's name stride.
        le_bytes::PutLe32(host + 36 * i, uint32_t(i));
        std::memcpy(host + 36 * i + 4, names.data() + dev::kNameStride * i, 32);
    }
    return true;
}

// Fills five fixed words without contacting the device and never fails.
bool ReadTalkFormats(uint8_t* host)
{
    le_bytes::PutLe32(host, uint32_t(1));
    le_bytes::PutLe32(host + 4, uint32_t(2));
    le_bytes::PutLe32(host + 8, uint32_t(16));
    le_bytes::PutLe32(host + 12, uint32_t(8000));
    le_bytes::PutLe32(host + 16, uint32_t(0));
    return true;
}

bool LearnGeneration(ConfigDevice& device, Generation& generation)
{
    // Once known, the generation is kept and the device is not asked again.
    if (generation != Generation::Unknown)
        return true;
    Bytes info(kCmdDeviceInfo.size);
    // On failure the generation stays Unknown, so the next type-7 read tries again.
    if (!ReadRecord(device, kCmdDeviceInfo.command, 0, info, kReadTimeoutFixed))
        return false;
    // Byte-wise comparison of the version text, as the devices number them.
    char version[65] = {};
    // The 65th byte stays zero, so strcmp stops even when all 64 version bytes are used.
    std::memcpy(version, info.data() + dev::kInfoVersion, 64);
    generation = std::strcmp(version, kNewerVersion) >= 0 ? Generation::Newer : Generation::Older;
    return true;
}

bool ReadIdentity(ConfigDevice& device, uint8_t* host, int timeoutMs)
{
    Bytes info(kCmdDeviceInfo.size);
    if (!ReadRecord(device, kCmdDeviceInfo.command, 0, info, timeoutMs))
        return false;
    // Zeroes the whole type-21 buffer first so bytes outside the two copied fields are zero.
    std::memset(host, 0, kType21Size);
    std::memcpy(host, info.data() + dev::kInfoName, 64);
    std::memcpy(host + 256, info.data() + dev::kInfoVersion, 64);
    return true;
}

void DottedText(uint8_t* host, const uint8_t* device)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", device[0], device[1], device[2], device[3]);
    // The 20-byte host field is zero-filled, so the text is NUL-terminated.
    std::memset(host, 0, 20);
    std::memcpy(host, text, std::strlen(text));
}

bool ReadNetwork(ConfigDevice& device, uint8_t* host, int timeoutMs)
{
    Bytes net(kCmdNetwork.size);
    // Only this record is required; the flags and extra records are optional.
    if (!ReadRecord(device, kCmdNetwork.command, -1, net, timeoutMs))
        return false;
    Bytes flags(kCmdNetworkFlags.size);
    Bytes extra(kCmdNetworkExtra.size);
    bool haveExtra = false;
    // The extra record is fetched only when the flags record was read and its kFlagsExtra word is
    // nonzero.
    if (ReadRecord(device, kCmdNetworkFlags.command, -1, flags, timeoutMs) &&
        int32_t(le_bytes::GetLe32(flags.data() + dev::kFlagsExtra)) != 0)
        haveExtra = ReadRecord(device, kCmdNetworkExtra.command, -1, extra, timeoutMs);
    // Three 20-byte text addresses fill host offsets 0, 20 and 40.
    for (int i = 0; i < 3; ++i)
        DottedText(host + 20 * i, net.data() + dev::kNetAddress[i]);
    std::memcpy(host + 60, net.data() + dev::kNetMac, 32);
    std::memcpy(host + 92, net.data() + dev::kNetPortA, 4);
    std::memcpy(host + 96, net.data() + dev::kNetPortB, 4);
    // Host word 100 is always set to 1, independent of the device.
    le_bytes::PutLe32(host + 100, uint32_t(1));
    // Bytes 104 to 107 become 0 whenever the extra record was not read.
    for (int i = 0; i < 4; ++i)
        host[104 + i] = haveExtra && int32_t(le_bytes::GetLe32(extra.data() + dev::kExtraStride * i)) != 0 ? 1 : 0;
    return true;
}

bool WriteNetwork(ConfigDevice& device, int channel, const uint8_t* host)
{
    // Every address must parse before anything is written.
    uint8_t addresses[3][4];
    for (int i = 0; i < 3; ++i)
        if (!ParseDotted(reinterpret_cast<const char*>(host + 20 * i), 20, addresses[i]))
            return false;
    Bytes net(kCmdNetwork.size);
    // Read-modify-write: unmapped fields of the network record keep their current device values.
    if (!ReadRecord(device, kCmdNetwork.command, -1, net, -1))
        return false;
    for (int i = 0; i < 3; ++i)
        std::memcpy(net.data() + dev::kNetAddress[i], addresses[i], 4);
    std::memcpy(net.data() + dev::kNetMac, host + 60, 32);
    std::memcpy(net.data() + dev::kNetPortA, host + 92, 4);
    std::memcpy(net.data() + dev::kNetPortB, host + 96, 4);
    // The main record is written even if the extra record later fails; nothing undoes this write.
    const bool first = device.Write(kCmdNetwork.command, channel, net.data(), int(net.size()),
                                    kReadTimeoutFixed) > 0;
    Bytes extra(kCmdNetworkExtra.size);
    bool second = false;
    // The extra record is updated only if it can be read; otherwise the result is false while the
    // first write stays on the device.
    if (ReadRecord(device, kCmdNetworkExtra.command, -1, extra, kReadTimeoutFixed)) {
        for (int i = 0; i < 4; ++i)
            le_bytes::PutLe32(extra.data() + dev::kExtraStride * i, uint32_t(host[104 + i]));
        second = device.Write(kCmdNetworkExtra.command, channel, extra.data(), int(extra.size()),
                              kReadTimeoutFixed) > 0;
    }
    // Success only when both records reached the device.
    return first && second;
}

constexpr int kOsdEntry = 72;

bool ReadOsd(ConfigDevice& device, int channel, uint8_t* host, int timeoutMs)
{
    Bytes osd(kCmdOsd.size);
    Bytes names(kCmdNames.size);
    // The timeout is split across the two reads, for example 3000 gives 1500 each; a negative
    // value passes through unchanged.
    const int half = timeoutMs < 0 ? timeoutMs : timeoutMs / 2;
    if (!ReadRecord(device, kCmdOsd.command, -1, osd, half) ||
        !ReadRecord(device, kCmdNames.command, -1, names, half))
        return false;
    // Any channel outside 0 to 31, including -1, fills all 32 entries.
    const bool one = channel >= 0 && channel < 32;
    le_bytes::PutLe32(host, uint32_t(32));
    // The channel word at offset 4 is written only for a single channel and left untouched
    // otherwise.
    if (one)
        le_bytes::PutLe32(host + 4, uint32_t(channel));
    for (int ch = one ? channel : 0; ch < (one ? channel + 1 : 32); ++ch) {
        // A single channel is placed at its own position, not in the first slot.
        uint8_t* entry = host + 8 + kOsdEntry * ch;
        const uint8_t* rec = osd.data() + dev::kOsdStride * ch;
        le_bytes::PutLe32(entry, uint32_t(ch));
        std::memcpy(entry + 4, names.data() + dev::kNameStride * ch, 32);
        std::memcpy(entry + 36, rec + dev::kOsdNamePos, 16);
        std::memcpy(entry + 52, rec + dev::kOsdTimePos, 16);
        // Bytes 68 and 69 of each entry are always set to 1, independent of the device.
        entry[68] = 1;
        entry[69] = 1;
    }
    return true;
}

bool WriteOsd(ConfigDevice& device, int channel, const uint8_t* host)
{
    Bytes osd(kCmdOsd.size);
    Bytes names(kCmdNames.size);
    if (!ReadRecord(device, kCmdOsd.command, -1, osd, kReadTimeoutFixed) ||
        !ReadRecord(device, kCmdNames.command, -1, names, kReadTimeoutFixed))
        return false;
    // As in ReadOsd, an out-of-range channel updates all 32 entries.
    const bool one = channel >= 0 && channel < 32;
    for (int ch = one ? channel : 0; ch < (one ? channel + 1 : 32); ++ch) {
        const uint8_t* entry = host + 8 + kOsdEntry * ch;
        uint8_t* rec = osd.data() + dev::kOsdStride * ch;
        std::memcpy(names.data() + dev::kNameStride * ch, entry + 4, 32);
        std::memcpy(rec + dev::kOsdNamePos, entry + 36, 16);
        std::memcpy(rec + dev::kOsdTimePos, entry + 52, 16);
    }
    // The names record is written only if the OSD write succeeded; a failed names write leaves the
    // OSD change in place.
    return device.Write(kCmdOsd.command, -1, osd.data(), int(osd.size()), kWriteTimeout) > 0 &&
           device.Write(kCmdNames.command, -1, names.data(), int(names.size()),
                        kReadTimeoutFixed) > 0;
}

bool WriteClock(ConfigDevice& device)
{
    Bytes clock(kCmdClock.size);
    int returned = 0;
    // The record length the device reports is kept; at least the 32 bytes filled below are
    // required, and no more than the buffer holds.
    if (device.Read(kCmdClock.command, 0, clock.data(), int(clock.size()), &returned,
                    kReadTimeoutFixed) <= 0 ||
        returned < 32 || returned > int(clock.size()))
        return false;
    // Uses local time through POSIX localtime_r.
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    uint8_t* p = clock.data();
    le_bytes::PutLe32(p, uint32_t(local.tm_year + 1900));
    // The month stays zero-based as struct tm gives it, while the year is made absolute with
    // +1900.
    le_bytes::PutLe32(p + 4, uint32_t(local.tm_mon));
    le_bytes::PutLe32(p + 8, uint32_t(local.tm_mday));
    le_bytes::PutLe32(p + 12, uint32_t(local.tm_wday));
    le_bytes::PutLe32(p + 16, uint32_t(local.tm_hour));
    le_bytes::PutLe32(p + 20, uint32_t(local.tm_min));
    le_bytes::PutLe32(p + 24, uint32_t(local.tm_sec));
    // An unknown DST state (negative tm_isdst) is sent as 0.
    le_bytes::PutLe32(p + 28, uint32_t(local.tm_isdst > 0 ? 1 : 0));
    // Only the bytes the device returned are written back.
    return device.Write(kCmdClock.command, 0, clock.data(), returned, kWriteTimeout) > 0;
}

bool ReadCapability(ConfigDevice& device, int channel, uint8_t* host, int timeoutMs)
{
    // Both reads are optional here: the result is true even when neither succeeds.
    if (channel == 0) {
        Bytes info(kCmdDeviceInfo.size);
        Bytes flags(kCmdNetworkFlags.size);
        const bool haveInfo = ReadRecord(device, kCmdDeviceInfo.command, 0, info, timeoutMs);
        const bool haveFlags = ReadRecord(device, kCmdNetworkFlags.command, 0, flags, timeoutMs);
        std::memset(host, 0, kType28Size0);
        // Byte 0 reports whether the device info record was read; bytes 1, 4 and 8 are always 1.
        host[0] = haveInfo ? 1 : 0;
        host[1] = 1;
        if (haveInfo) {
            host[7] = int32_t(le_bytes::GetLe32(info.data() + dev::kInfoFeatureFlag)) != 0 ? 1 : 0;
            // Bytes 2 and 3 are set together whenever the output-kind word is anything but 1.
            const bool differs = int32_t(le_bytes::GetLe32(info.data() + dev::kInfoOutputKind)) != 1;
            host[2] = differs ? 1 : 0;
            host[3] = differs ? 1 : 0;
        }
        host[4] = 1;
        host[6] = haveFlags && int32_t(le_bytes::GetLe32(flags.data() + dev::kFlagsExtra)) != 0 ? 1 : 0;
        host[8] = 1;
        return true;
    }
    // Here the capability record is required, while the flags record only adds bits.
    if (channel == 2) {
        Bytes cap(kCmdCapability.size);
        if (!ReadRecord(device, kCmdCapability.command, 0, cap, timeoutMs))
            return false;
        Bytes flags(kCmdNetworkFlags.size);
        const bool haveFlags = ReadRecord(device, kCmdNetworkFlags.command, 0, flags, timeoutMs);
        std::memset(host, 0, kType28Size2);
        host[0] = 17;
        host[1] = 1;
        // Bit 0 is always set; with both flags present bits is 7, stored little-endian as host[2]
        // = 7, host[3] = 0.
        uint16_t bits = 1;
        if (haveFlags && int32_t(le_bytes::GetLe32(flags.data() + dev::kFlagsBit2)) != 0)
            bits |= 2;
        if (haveFlags && int32_t(le_bytes::GetLe32(flags.data() + dev::kFlagsBit4)) != 0)
            bits |= 4;
        host[2] = uint8_t(bits);
        host[3] = uint8_t(bits >> 8);
        std::memcpy(host + 4, cap.data() + dev::kCapWord, 4);
        std::memcpy(host + 8, cap.data() + dev::kCapText, 20);
        return true;
    }
    // Only channels 0 and 2 are supported.
    return false;
}

} // namespace

bool ParseDotted(const char* text, size_t size, uint8_t out[4])
{
    // The text must hold a NUL within size bytes; a field filled to its full size is rejected.
    const size_t n = strnlen(text, size);
    if (n == size)
        return false;
    int part = 0;
    // -1 marks a part with no digits yet, so "1..2.3" and a leading or trailing dot are rejected.
    int value = -1;
    // Runs one step past the text so the end acts as a final separator.
    for (size_t i = 0; i <= n; ++i) {
        const char c = i < n ? text[i] : '\0';
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 255)
                return false;
        } else if (c == '.' || c == '\0') {
            // A dot after the fourth part or an end before it rejects the text; on any failure out
            // may already hold the earlier parts.
            if (value < 0 || part > 3 || (c == '.' && part == 3) || (c == '\0' && part != 3))
                return false;
            out[part++] = uint8_t(value);
            value = -1;
        } else {
            return false;
        }
    }
    return part == 4;
}

bool ReadConfig(ConfigDevice& device, Generation& generation, int type, int channel, void* buffer,
                int timeoutMs, int selector)
{
    auto* host = static_cast<uint8_t*>(buffer);
    switch (type) {
    // Type 1 accepts any channel value; only the per-channel types validate it.
    case 1: return ReadChannelNames(device, channel, host);
    case 2: return ReadTalkFormats(host);
    case 7:
        // The channel is checked before learning the generation, so an invalid channel never
        // triggers the device-info read.
        if (!ValidChannel(channel) || !LearnGeneration(device, generation))
            return false;
        return ReadPerChannel(device, EncodingShape(generation), host, channel, timeoutMs, 0);
    case 21: return ReadIdentity(device, host, timeoutMs);
    case 22: return ReadNetwork(device, host, timeoutMs);
    case 23: return ReadOsd(device, channel, host, timeoutMs);
    // Only types 25 and 26 use the selector; it is passed as 0 elsewhere.
    case 24: return ReadPerChannel(device, ChannelParamShape(), host, channel, timeoutMs, 0);
    case 25:
    case 26: {
        PerChannelShape shape;
        if (!AlarmShape(type, selector, &shape))
            return false;
        return ReadPerChannel(device, shape, host, channel, timeoutMs, selector);
    }
    case 27: {
        // The clock is only ever set; reading asks the device and reports false.
        Bytes clock(kCmdClock.size);
        int returned = 0;
        device.Read(kCmdClock.command, 0, clock.data(), int(clock.size()), &returned,
                    kReadTimeoutFixed);
        return false;
    }
    case 28: return ReadCapability(device, channel, host, timeoutMs);
    default: return false;
    }
}

bool WriteConfig(ConfigDevice& device, Generation generation, int type, int channel,
                 const void* buffer, int selector)
{
    const auto* host = static_cast<const uint8_t*>(buffer);
    // Types without a case here, including 1, 2, 21 and 28, are read-only and return false.
    switch (type) {
    case 7:
        // Before any read the generation is unknown; the newer commands are used.
        return WritePerChannel(device,
                               EncodingShape(generation == Generation::Older ? Generation::Older
                                                                             : Generation::Newer),
                               host, channel);
    case 22: return WriteNetwork(device, channel, host);
    case 23: return WriteOsd(device, channel, host);
    case 24: return WritePerChannel(device, ChannelParamShape(), host, channel);
    case 25:
    case 26: {
        PerChannelShape shape;
        if (!AlarmShape(type, selector, &shape))
            return false;
        return WritePerChannel(device, shape, host, channel);
    }
    // Buffer and channel are ignored; the device clock is set to the current local time.
    case 27: return WriteClock(device);
    default: return false;
    }
}

} // namespace kelsdk
