/*
 * Opens the sound device behind capture and playback according to environment variables.
 * ZANSDK_AUDIO_BACKEND set to "silent" or "file" selects those devices; any other value, or none,
 * tries the ALSA device named by ZANSDK_AUDIO_DEVICE ("default" when unset). An ALSA device that
 * cannot be opened is replaced by a silent one and logged, while a file that cannot be opened
 * gives null and error 30. Each device moves one whole block per Read or Write, and capture always
 * fills the block.
 */
#include "wave/WaveBackend.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "wave/WaveHost.h"
#include "ByteOrder.h"

namespace {

constexpr uint32_t kErrAudioDevice = 30;

std::string EnvOr(const char* name, const char* fallback)
{
    // An unset variable and an empty one both give the fallback.
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

// ALSA prints its own complaints to stderr; the library prints nothing unless
// its log is on, so they go to the debug log instead.
void AlsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    WAVE_LOG(WAVE_LOG_DBG, "alsa %s:%d %s: %s (%d)", file != nullptr ? file : "", line,
             function != nullptr ? function : "", text, err);
}

void QuietAlsa()
{
    static std::once_flag once;
    // call_once installs the handler a single time, even when capture and playback are opened at
    // once from different threads.
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaErrorHandler); });
}

snd_pcm_t* OpenAlsa(const std::string& name, snd_pcm_stream_t stream, const WAVE_FORMAT& format,
                    uint32_t blockSize)
{
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name.c_str(), stream, 0);
    if (rc < 0) {
        WAVE_LOG(WAVE_LOG_DBG, "snd_pcm_open(%s) failed[syserr: %d]!", name.c_str(), rc);
        return nullptr;
    }
    // Samples are always requested as 16-bit little-endian, whatever bitsPerSample says, so a
    // frame is channels * 2 bytes.
    const unsigned frameBytes = format.channels * 2u;
    const snd_pcm_uframes_t period = blockSize / (frameBytes == 0 ? 2u : frameBytes);
    // A device buffer of a few blocks: the wave ring above does the queueing.
    const unsigned latencyUs = unsigned(uint64_t(blockSize) * 4 * 1000000 / (format.avgBytesPerSec == 0 ? 1 : format.avgBytesPerSec));
    // The 1 lets ALSA resample when the device lacks the rate.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                            format.samplesPerSec, 1, latencyUs);
    if (rc < 0) {
        WAVE_LOG(WAVE_LOG_DBG, "snd_pcm_set_params(%s) failed[syserr: %d]!", name.c_str(), rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    (void)period;
    return pcm;
}

// Under-runs and over-runs are recovered and the transfer tried once more.
int AlsaTransfer(snd_pcm_t* pcm, char* data, uint32_t bytes, uint32_t frameBytes, bool capture)
{
    // Only whole frames are moved, so bytes past the last full frame are neither read nor written.
    // For example, 320 bytes of stereo 16-bit audio are 80 frames.
    snd_pcm_uframes_t left = bytes / frameBytes;
    char* at = data;
    // The loop makes at most 8 calls. A short transfer continues past the frames already done.
    for (int attempt = 0; left > 0 && attempt < 8; ++attempt) {
        const snd_pcm_sframes_t n = capture ? snd_pcm_readi(pcm, at, left) : snd_pcm_writei(pcm, at, left);
        if (n < 0) {
            // Recovery runs silently (the 1). A stream that cannot be recovered fails the whole
            // transfer.
            if (snd_pcm_recover(pcm, int(n), 1) < 0)
                return -1;
            continue;
        }
        left -= snd_pcm_uframes_t(n);
        at += size_t(n) * frameBytes;
    }
    // When attempts run out, capture still hands over a full block padded with silence. Playback
    // drops the remainder and reports success.
    if (capture && left > 0)
        std::memset(at, 0, left * frameBytes);
    return 0;
}

class AlsaCapture final : public IWaveCaptureDevice {
public:
    AlsaCapture(snd_pcm_t* pcm, uint32_t frameBytes) : m_pcm(pcm), m_frameBytes(frameBytes) {}
    ~AlsaCapture() override { snd_pcm_close(m_pcm); }
    int Read(char* block, uint32_t bytes) override { return AlsaTransfer(m_pcm, block, bytes, m_frameBytes, true); }
    const char* Name() const override { return "alsa"; }

private:
    snd_pcm_t* m_pcm;
    uint32_t m_frameBytes;
};

class AlsaPlayback final : public IWavePlaybackDevice {
public:
    AlsaPlayback(snd_pcm_t* pcm, uint32_t frameBytes) : m_pcm(pcm), m_frameBytes(frameBytes) {}
    ~AlsaPlayback() override
    {
        // Dropping discards frames still queued in the device instead of waiting for them to play.
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
    }
    int Write(const char* block, uint32_t bytes) override
    {
        return AlsaTransfer(m_pcm, const_cast<char*>(block), bytes, m_frameBytes, false);
    }
    const char* Name() const override { return "alsa"; }

private:
    snd_pcm_t* m_pcm;
    uint32_t m_frameBytes;
};

class SilentCapture final : public IWaveCaptureDevice {
public:
    int Read(char* block, uint32_t bytes) override
    {
        std::memset(block, 0, bytes);
        return 0;
    }
    const char* Name() const override { return "silent"; }
};

class SilentPlayback final : public IWavePlaybackDevice {
public:
    int Write(const char*, uint32_t) override { return 0; }
    const char* Name() const override { return "silent"; }
};

// Raw 16-bit PCM, or a RIFF/WAVE file whose "data" chunk is read. After the
// end the capture gives silence.
class FileCapture final : public IWaveCaptureDevice {
public:
    explicit FileCapture(std::FILE* file) : m_file(file) { SkipWaveHeader(); }
    ~FileCapture() override { std::fclose(m_file); }
    int Read(char* block, uint32_t bytes) override
    {
        size_t got = 0;
        if (m_left != 0) {
            // m_left stays UINT64_MAX for a raw file, so reading continues until fread comes up
            // short.
            const size_t want = m_left < bytes ? size_t(m_left) : size_t(bytes);
            got = std::fread(block, 1, want, m_file);
            m_left -= got;
            // After a short read (end of file or an error), later reads skip the file and return
            // silence.
            if (got < want)
                m_left = 0;
        }
        std::memset(block + got, 0, bytes - got);
        return 0;
    }
    const char* Name() const override { return "file"; }

private:
    void SkipWaveHeader()
    {
        uint8_t riff[12];
        if (std::fread(riff, 1, 12, m_file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
            std::memcmp(riff + 8, "WAVE", 4) != 0) {
            // If the file is not RIFF/WAVE, the 12 bytes are given back and the whole file is read
            // as raw PCM.
            std::rewind(m_file);
            return;
        }
        uint8_t chunk[8];
        // Walk the chunks to "data"; a file without one reads as silence.
        for (int i = 0; i < 64 && std::fread(chunk, 1, 8, m_file) == 8; ++i) {
            const uint32_t size = byteorder::GetLe32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                m_left = size;
                return;
            }
            // Chunks are padded to an even size, so a 15-byte chunk occupies 16 bytes. At most 64
            // chunks are examined.
            if (std::fseek(m_file, long(size + (size & 1)), SEEK_CUR) != 0)
                break;
        }
        m_left = 0;
    }

    std::FILE* m_file;
    // UINT64_MAX means no length limit. SkipWaveHeader replaces it with the data chunk size, or
    // with 0 when no data chunk is found.
    uint64_t m_left = UINT64_MAX;
};

// A canonical 44-byte WAV header whose sizes are filled in at close.
class FilePlayback final : public IWavePlaybackDevice {
public:
    FilePlayback(std::FILE* file, const WAVE_FORMAT& format) : m_file(file), m_format(format) { WriteHeader(); }
    ~FilePlayback() override
    {
        WriteHeader();
        std::fclose(m_file);
    }
    int Write(const char* block, uint32_t bytes) override
    {
        if (std::fwrite(block, 1, bytes, m_file) != bytes)
            return -1;
        m_data += bytes;
        // The flush after each block keeps the file holding every block written so far.
        std::fflush(m_file);
        return 0;
    }
    const char* Name() const override { return "file"; }

private:
    void WriteHeader()
    {
        uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data, so
        // 3200 bytes of audio give 3236. The format tag is written as 1 whatever the caller's
        // formatTag.
        byteorder::PutLe32(h + 4, uint32_t(36 + m_data));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        byteorder::PutLe32(h + 16, 16);
        byteorder::PutLe16(h + 20, 1);
        byteorder::PutLe16(h + 22, m_format.channels);
        byteorder::PutLe32(h + 24, m_format.samplesPerSec);
        byteorder::PutLe32(h + 28, m_format.avgBytesPerSec);
        byteorder::PutLe16(h + 32, m_format.blockAlign);
        byteorder::PutLe16(h + 34, m_format.bitsPerSample);
        std::memcpy(h + 36, "data", 4);
        byteorder::PutLe32(h + 40, uint32_t(m_data));
        const long at = std::ftell(m_file);
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, m_file);
        // From the constructor the position starts at 0 and is left at 44, right after the header.
        // From the destructor it goes back to the end of the data.
        if (at > 44)
            std::fseek(m_file, at, SEEK_SET);
        std::fflush(m_file);
    }

    std::FILE* m_file;
    WAVE_FORMAT m_format;
    uint64_t m_data = 0;
};

void LogSilentFallback(const std::string& name, const char* what)
{
    WAVE_LOG(WAVE_LOG_INF, "Audio %s device [%s] cannot be opened: silent device in use", what, name.c_str());
}

} // namespace

std::unique_ptr<IWaveCaptureDevice> OpenAlsaCapture(const std::string& name, const WAVE_FORMAT& format,
                                                    uint32_t blockSize)
{
    snd_pcm_t* pcm = OpenAlsa(name, SND_PCM_STREAM_CAPTURE, format, blockSize);
    if (pcm == nullptr)
        return nullptr;
    return std::make_unique<AlsaCapture>(pcm, format.channels * 2u);
}

std::unique_ptr<IWavePlaybackDevice> OpenAlsaPlayback(const std::string& name, const WAVE_FORMAT& format,
                                                      uint32_t blockSize)
{
    snd_pcm_t* pcm = OpenAlsa(name, SND_PCM_STREAM_PLAYBACK, format, blockSize);
    if (pcm == nullptr)
        return nullptr;
    return std::make_unique<AlsaPlayback>(pcm, format.channels * 2u);
}

std::unique_ptr<IWaveCaptureDevice> OpenWaveCaptureDevice(const WAVE_FORMAT& format, uint32_t blockSize)
{
    const std::string backend = EnvOr("ZANSDK_AUDIO_BACKEND", "alsa");
    if (backend == "silent")
        return std::make_unique<SilentCapture>();
    if (backend == "file") {
        const std::string path = EnvOr("ZANSDK_AUDIO_CAPTURE_FILE", "");
        std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        // Unlike ALSA, a capture file that cannot be opened does not fall back to silence.
        if (file == nullptr) {
            WAVE_LOG(WAVE_LOG_DBG, "Audio capture file [%s] cannot be opened", path.c_str());
            WaveReportError(kErrAudioDevice);
            return nullptr;
        }
        return std::make_unique<FileCapture>(file);
    }
    const std::string name = EnvOr("ZANSDK_AUDIO_DEVICE", "default");
    if (auto device = OpenAlsaCapture(name, format, blockSize))
        return device;
    LogSilentFallback(name, "capture");
    return std::make_unique<SilentCapture>();
}

std::unique_ptr<IWavePlaybackDevice> OpenWavePlaybackDevice(const WAVE_FORMAT& format, uint32_t blockSize)
{
    const std::string backend = EnvOr("ZANSDK_AUDIO_BACKEND", "alsa");
    if (backend == "silent")
        return std::make_unique<SilentPlayback>();
    if (backend == "file") {
        const std::string path = EnvOr("ZANSDK_AUDIO_PLAYBACK_FILE", "");
        // "w+b" creates or truncates the file. The header written now is rewritten in place with
        // the real sizes at destruction.
        std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "w+b");
        if (file == nullptr) {
            WAVE_LOG(WAVE_LOG_DBG, "Audio playback file [%s] cannot be created", path.c_str());
            WaveReportError(kErrAudioDevice);
            return nullptr;
        }
        return std::make_unique<FilePlayback>(file, format);
    }
    const std::string name = EnvOr("ZANSDK_AUDIO_DEVICE", "default");
    if (auto device = OpenAlsaPlayback(name, format, blockSize))
        return device;
    LogSilentFallback(name, "playback");
    return std::make_unique<SilentPlayback>();
}
