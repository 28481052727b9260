/*
 * Holds the two records a simulated decoder serves, a tour record and a display record, as byte
 * vectors that the constructor fills with recognisable contents. Read returns a copy of a whole
 * record. Store replaces either a whole record or one output's slice and keeps the latest
 * kKeptWrites writes for inspection. All three share one mutex, so a reader never sees a record
 * part-way through a store. Integers are stored little-endian.
 */
#include "devsim/decoder_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devsim::quor {

namespace {

// Writes little-endian; for example 8000 becomes 40 1F 00 00.
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// Zero-fills the field and copies at most size - 1 bytes, so the field always ends with a zero
// byte.
void PutText(std::vector<uint8_t>& b, size_t at, size_t size, const char* text)
{
    std::memset(b.data() + at, 0, size);
    std::memcpy(b.data() + at, text, std::min(size - 1, std::strlen(text)));
}

// Deterministic filler: byte i is ((seed * 31 + i * 7) XOR (i >> 3)) mod 256.
void Pattern(std::vector<uint8_t>& b, size_t at, size_t size, uint32_t seed)
{
    for (size_t i = 0; i < size; ++i)
        b[at + i] = uint8_t((seed * 31 + i * 7) ^ (i >> 3));
}

// The device's own view of an output's settings and entries.
constexpr size_t kOutEnable = 0, kOutReserved = 4, kOutLinkMode = 8, kOutStay = 12, kOutCurrent = 16,
                 kOutPolicy = 20, kOutAV = 24, kOutReserved2 = 28, kOutCount = 48, kOutEntries = 52;
// Entry fields: a 32-byte name, a 64-byte address, 32-byte user and password fields, and 16
// reserved bytes at 192, for 208 bytes per entry.
constexpr size_t kEntEnable = 0, kEntName = 4, kEntAddress = 36, kEntPort = 100, kEntUser = 104,
                 kEntPassword = 136, kEntType = 168, kEntChannel = 172, kEntStream = 176, kEntPreset = 180,
                 kEntPresetOn = 184, kEntProtocol = 188, kEntReserved = 192;

} // namespace

DecoderRecords::DecoderRecords() : m_tours(kTourSize, 0), m_display(kDisplaySize, 0)
{
    Pattern(m_tours, 0, 4, 0xD5);
    for (size_t c = 0; c < 32; ++c) {
        const size_t o = 4 + c * kOutputSize;
        Put32(m_tours, o + kOutEnable, int32_t(c % 2));
        Pattern(m_tours, o + kOutReserved, 4, uint32_t(c) + 1);
        Put32(m_tours, o + kOutLinkMode, c % 3 == 1 ? 1 : 0);
        Put32(m_tours, o + kOutStay, int32_t(5 + c));
        Put32(m_tours, o + kOutCurrent, int32_t(c % 4));
        Put32(m_tours, o + kOutPolicy, int32_t(c % 5) - 2);
        Put32(m_tours, o + kOutAV, int32_t(c % 3));
        Pattern(m_tours, o + kOutReserved2, 20, uint32_t(c) + 100);
        Put32(m_tours, o + kOutCount, 8);
        for (size_t e = 0; e < 32; ++e) {
            const size_t at = o + kOutEntries + e * kEntrySize;
            Pattern(m_tours, at + kEntReserved, 16, uint32_t(c * 32 + e));
            if (e >= 2)
                continue;
            char text[64];
            Put32(m_tours, at + kEntEnable, 1);
            std::snprintf(text, sizeof text, "out%zu-cam%zu", c + 1, e + 1);
            PutText(m_tours, at + kEntName, 32, text);
            std::snprintf(text, sizeof text, "10.0.%zu.%zu", c, e + 1);
            PutText(m_tours, at + kEntAddress, 64, text);
            Put32(m_tours, at + kEntPort, int32_t(8000 + e));
            PutText(m_tours, at + kEntUser, 32, "admin");
            std::snprintf(text, sizeof text, "pw%zu", c);
            PutText(m_tours, at + kEntPassword, 32, text);
            Put32(m_tours, at + kEntType, 0);
            Put32(m_tours, at + kEntChannel, int32_t(e));
            Put32(m_tours, at + kEntStream, 0);
            Put32(m_tours, at + kEntPreset, 0);
            Put32(m_tours, at + kEntPresetOn, 0);
            Put32(m_tours, at + kEntProtocol, 0);
        }
    }
    Pattern(m_display, 0, kDisplaySize, 0x66);
    Put32(m_display, 4, 2);      // all windows
    Put32(m_display, 8, 0xF);    // windows 0..3
    m_display[12] = 0;
    m_display[16] = 1;
}

size_t DecoderRecords::Size(int command)
{
    // Unknown commands give 0.
    return command == kTourCommand ? kTourSize : command == kDisplayCommand ? kDisplaySize : 0;
}

// For the tour record, -1 means the whole record and 0 to 31 means one output. The display record
// accepts any channel.
bool DecoderRecords::ValidChannel(int command, int channel)
{
    if (command == kTourCommand)
        return channel >= -1 && channel < 32;
    return command == kDisplayCommand;
}

std::vector<uint8_t> DecoderRecords::Read(int command) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (command == kTourCommand)
        return m_tours;
    if (command == kDisplayCommand)
        return m_display;
    return {};
}

bool DecoderRecords::Store(int command, int channel, const uint8_t* data, size_t size)
{
    if (!Knows(command) || size != Size(command) || !ValidChannel(command, channel))
        return false;
    std::lock_guard<std::mutex> g(m_lock);
    // The data must be a full record even when only one output changes. That output's kOutputSize
    // bytes are taken from the same offset, 4 + channel * kOutputSize, in data.
    if (command == kDisplayCommand) {
        std::memcpy(m_display.data(), data, size);
    } else if (channel < 0) {
        std::memcpy(m_tours.data(), data, size);
    } else {
        const size_t at = 4 + size_t(channel) * kOutputSize;
        std::memcpy(m_tours.data() + at, data + at, kOutputSize);
    }
    // The oldest write is dropped once kKeptWrites are already kept.
    if (m_writes.size() == kKeptWrites)
        m_writes.erase(m_writes.begin());
    m_writes.push_back({command, channel, std::vector<uint8_t>(data, data + size)});
    return true;
}

std::vector<DecoderRecords::Write> DecoderRecords::Writes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_writes;
}

} // namespace devsim::quor
