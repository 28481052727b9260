// The sound devices behind wave capture and playback. Which one is chosen is
// read from the environment each time a capture or playback object is made:
//   ZANSDK_AUDIO_BACKEND        alsa (default) | silent | file
//   ZANSDK_AUDIO_DEVICE         ALSA device name, default "default"
//   ZANSDK_AUDIO_CAPTURE_FILE   file back-end: 16-bit mono PCM, raw or WAV
//   ZANSDK_AUDIO_PLAYBACK_FILE  file back-end: WAV file written on playback
// When ALSA cannot open its device the silent device is used instead (one
// information log line says so). Every device here only moves bytes: the
// pacing by the wave clock, the ring and the gain belong to the callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wave/Wave.h"

class IWaveCaptureDevice {
public:
    virtual ~IWaveCaptureDevice() = default;
    // Fills `bytes` bytes of `block`; 0, or -1 on a device error.
    virtual int Read(char* block, uint32_t bytes) = 0;
    virtual const char* Name() const = 0;
};

class IWavePlaybackDevice {
public:
    virtual ~IWavePlaybackDevice() = default;
    // Plays `bytes` bytes; 0, or -1 on a device error.
    virtual int Write(const char* block, uint32_t bytes) = 0;
    virtual const char* Name() const = 0;
};

// Null with last error 30 when the chosen device cannot be opened (the file
// back-end without its file; ALSA never fails: it falls back to silence).
std::unique_ptr<IWaveCaptureDevice> OpenWaveCaptureDevice(const WAVE_FORMAT& format, uint32_t blockSize);
std::unique_ptr<IWavePlaybackDevice> OpenWavePlaybackDevice(const WAVE_FORMAT& format, uint32_t blockSize);

// The ALSA devices by name, without the fallback; null when the device
// cannot be opened or set to the format.
std::unique_ptr<IWaveCaptureDevice> OpenAlsaCapture(const std::string& name, const WAVE_FORMAT& format,
                                                    uint32_t blockSize);
std::unique_ptr<IWavePlaybackDevice> OpenAlsaPlayback(const std::string& name, const WAVE_FORMAT& format,
                                                      uint32_t blockSize);
