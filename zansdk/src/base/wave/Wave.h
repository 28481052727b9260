// Local audio for the voice sessions: capture of fixed-size PCM blocks handed
// to a callback, and playback of fixed-size PCM blocks. Both keep a ring of
// blocks covering about 240 ms. The sound device behind them is chosen when
// an object is created (see WaveBackend.h): ALSA, a silent device when ALSA
// cannot open one, or files for tests. Failures are reported to the host
// library as the calling thread's last error: 17 parameter, 30 audio device,
// 41 allocation.
#pragma once

#include <cstdint>

// The caller's audio format (18 bytes, as devices and callers lay it out).
#pragma pack(push, 2)
struct WAVE_FORMAT {
    uint16_t formatTag;       // 1 = PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;       // carried, never read
};
#pragma pack(pop)
static_assert(sizeof(WAVE_FORMAT) == 18, "WAVE_FORMAT is 18 bytes");

inline constexpr uint32_t kWaveFormatPcm = 1;
inline constexpr uint32_t kWaveRingMs = 240;

// Called on the capture thread with one filled block; the result is ignored.
// It must return quickly and must not call the functions of this header.
using WaveInCallBack = int (*)(char* data, uint32_t length, void* user);

// Blocks in the ring: bytes per second / block size * 240 / 1000, in integer
// arithmetic and in that order (12 for 16000 B/s and 320-byte blocks).
uint32_t WaveBlockCount(uint32_t avgBytesPerSec, uint32_t blockSize);

struct CWaveIn;
struct CWaveOut;

// A running capture, or null (17 null format or callback or a zero block
// size, 30 device, 41 memory).
CWaveIn* WaveIn_Create(const WAVE_FORMAT* format, uint32_t blockSize, WaveInCallBack callback, void* user);
// Stops and frees; no callback runs once it returned. 0; -1 with 17 for null.
int WaveIn_Destroy(CWaveIn* in);

// An open playback object, or null.
CWaveOut* WaveOut_Create(const WAVE_FORMAT* format, uint32_t blockSize);
int WaveOut_Destroy(CWaveOut* out);
// Queues one block (min(block size, length) bytes; the whole block size is
// always played). 0; -1 when the block at the write counter is still queued
// ("no free block!", the data is lost), for null data or no blocks; -1 with
// 17 for a null object.
int WaveOut_Write(CWaveOut* out, const char* data, uint32_t length);
// Software gain of the low 16 bits of `volume` on both channels; 0xFFFF
// (the default) is unity, 0 silence. No mixer is touched. 0; -1 with 17 for
// a null object.
int WaveOut_SetVolume(CWaveOut* out, uint32_t volume);
// Blocks written and blocks played so far (for tests and diagnostics).
uint32_t WaveOut_Written(const CWaveOut* out);
uint32_t WaveOut_Played(const CWaveOut* out);
// The back-end in use: "alsa", "silent" or "file".
const char* WaveIn_DeviceName(const CWaveIn* in);
const char* WaveOut_DeviceName(const CWaveOut* out);

// The clock that paces every back-end. Tests install a clock they advance by
// hand; null restores the steady clock.
class IWaveClock {
public:
    virtual ~IWaveClock() = default;
    virtual int64_t NowUs() = 0;
    // Longest real-time wait before the clock is read again: the steady clock
    // waits out the whole remainder, a hand-driven one polls.
    virtual int64_t MaxWaitUs() = 0;
};
void WaveSetClock(IWaveClock* clock);
IWaveClock* WaveGetClock();

// What the wave layer reports, and to whom: the library that links it
// installs its own last-error store and log (each library keeps its own),
// so the layer depends on neither. Either function may be null; until a
// host is installed nothing is reported.
struct WAVE_HOST {
    void (*setLastError)(uint32_t code);
    // One diagnostic line, already formatted; level 1 error, 2 debug, 3 information.
    void (*log)(int level, const char* sourceFile, int line, const char* text);
};
// Copies the two functions; null uninstalls both.
void WaveSetHost(const WAVE_HOST* host);
