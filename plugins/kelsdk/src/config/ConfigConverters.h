// Configuration converters: translate between the host's configuration
// records (numbered by configuration type) and the device library's
// configuration commands. Reading fills the host record from device records;
// writing reads the device record with the same command, replaces the fields
// that reading would fill and writes the record back.
//
// Every field mapping is data (the tables in ConfigTables.h); one converter
// exists per record shape, not per type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelsdk {

// The device side of a conversion: the library's configuration read and
// write entries for one login. Both return the library's result (> 0 is
// success).
class ConfigDevice {
public:
    virtual ~ConfigDevice() = default;
    virtual int Read(int command, int channel, void* buffer, int size, int* returned,
                     int timeoutMs) = 0;
    virtual int Write(int command, int channel, const void* buffer, int length,
                      int timeoutMs) = 0;
};

// Device generation for the video-encoding type, learnt from the version
// text on the first read.
enum class Generation : int32_t { Unknown = -1, Older = 0, Newer = 1 };

// Host record sizes.
inline constexpr int kType7Size = 11268;
inline constexpr int kType21Size = 512;
inline constexpr int kType22Size = 108;
inline constexpr int kType23Size = 8 + 32 * 72;
inline constexpr int kType24Size = 8 + 32 * 280;
inline constexpr int kType25Size = 42888;
inline constexpr int kType26Size = 283408;
inline constexpr int kType28Size0 = 9;
inline constexpr int kType28Size2 = 140;

// The first version text that uses the newer encoding command.
inline constexpr char kNewerVersion[] = "V2.62.R07";

// Reads configuration `type` into `buffer`. `timeoutMs` is the caller's
// time-out after the 0 → 2000 rule. `generation` is the login manager's flag.
bool ReadConfig(ConfigDevice& device, Generation& generation, int type, int channel,
                void* buffer, int timeoutMs, int selector);

// Writes configuration `type` from `buffer` by read-modify-write.
bool WriteConfig(ConfigDevice& device, Generation generation, int type, int channel,
                 const void* buffer, int selector);

// Dotted text "a.b.c.d" (each 0-255) to the four bytes a, b, c, d; false when
// the text is not exactly that.
bool ParseDotted(const char* text, size_t size, uint8_t out[4]);

} // namespace kelsdk
