// The player library's microphone and its sound sink.
//
// Microphone: one capture at a time. Buffers of exactly the asked length go
// to the caller's callback on a capture thread of the library, from one of
// three sources, chosen when the capture opens:
//   - the file named by PLAYSDK_MIC_FILE (raw samples in the asked format,
//     or a PCM WAV file whose format is the asked one), handed out at the
//     pace a real input fills buffers and followed by silence at its end;
//   - the default audio input of the process's Qt application, captured with
//     QAudioSource on a thread with its own event loop, when an application
//     exists and the input accepts the format;
//   - otherwise silence, at the same pace.
// Close joins the capture thread: no callback runs after it returns. It is
// refused from inside a callback, where it could only deadlock.
//
// Sound sink: there is no sound card here; the 16-bit mono PCM that the
// library would play is appended to the file that PLAYSDK_SOUND_SINK named
// when sound was last switched on, so tests can hear what was played.
#pragma once

#include "playsdk.h"

#include <QAudioFormat>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QIODevice;

namespace playsdk {

inline constexpr const char* kMicFileVariable = "PLAYSDK_MIC_FILE";
inline constexpr const char* kSoundSinkVariable = "PLAYSDK_SOUND_SINK";

// What opened the capture (for tests and diagnostics).
enum class MicSource { None, File, Qt, Silence };

class CaptureSource;

// The audio input of the Qt source, opened on the capture thread: its device
// announces captured bytes with readyRead, in pieces of any size, until the
// input is destroyed (on the same thread).
class QtInput {
public:
    virtual ~QtInput() = default;
    virtual QIODevice* Device() = 0;
};
// Opens an input of the format whose buffers hold about `bufferBytes`; null
// when no input accepts the format. The default opens the default audio
// input with QAudioSource in pull mode.
using QtInputFactory = std::function<std::unique_ptr<QtInput>(const QAudioFormat& format, int bufferBytes)>;
// Replaces how the Qt source finds its input (tests); empty restores the
// default. Takes effect for the next capture opened.
void SetQtInputFactory(QtInputFactory factory);

class Microphone {
public:
    Microphone();
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    bool Open(PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes, void* user);
    bool Close();
    MicSource Source();

private:
    std::mutex mu_;
    std::unique_ptr<CaptureSource> source_;
    MicSource kind_ = MicSource::None;
};

// Reads a capture file: a WAV file must hold PCM with one channel and the
// given rate and bits; anything without a RIFF/WAVE header is taken as raw
// samples. Empty with *ok false when the file cannot be read or its format
// differs.
std::string ReadCaptureFile(const std::string& path, int bits, int rate, bool* ok);

class SoundSink {
public:
    // Takes the sink file from the environment (nothing when unset).
    void SwitchOn();
    void Write(const int16_t* samples, size_t count);
    ~SoundSink();

private:
    std::mutex mu_;
    std::FILE* file_ = nullptr;
};

SoundSink& Sink();

} // namespace playsdk
