/*
 * Captures mono 8- or 16-bit audio and hands it to the caller in buffers of a fixed length, on a
 * capture thread. Microphone::Open chooses one CaptureSource. If an environment variable names a
 * file, a PacedSource replays that file's samples at real-time pace and then silence. Otherwise,
 * when a Qt application exists, a QtSource reads the default input (or the input from an installed
 * factory) on a thread with its own event loop. Failing both, a PacedSource delivers silence only.
 * Close moves the source out under the lock and stops it outside the lock. SoundSink appends
 * 16-bit samples to a file named by another variable.
 */
#include "microphone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace playsdk {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Ends the capture and joins its thread.
    virtual void Stop() = 0;
    virtual bool OnCaptureThread() const = 0;
};

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// 8-bit PCM is unsigned, so its silence is 0x80; 16-bit PCM is signed, so its silence is 0.
char SilentByte(int bits) { return char(bits == 8 ? 0x80 : 0); }

// Hands out the bytes it holds, then silence, one buffer per period, as a
// real input would fill them.
class PacedSource final : public CaptureSource {
public:
    PacedSource(std::string data, PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes, void* user)
    {
        // Period is the time one buffer covers. Example: bufferBytes 1600, rate 8000, 16 bits
        // gives 1600*1000000/(8000*2) = 100000 µs. Open's range checks keep the divisor nonzero.
        const auto period =
            std::chrono::microseconds(int64_t(bufferBytes) * 1000000 / (int64_t(rate) * (bits / 8)));
        thread_ = std::thread([this, data = std::move(data), cb, bits, bufferBytes, user, period] {
            std::vector<char> buf(static_cast<size_t>(bufferBytes));
            size_t offset = 0;
            // Deadlines are advanced from this start time rather than from when each callback
            // ends, so a slow callback causes no drift. If a callback overruns a period, the next
            // wait returns at once.
            auto due = std::chrono::steady_clock::now();
            std::unique_lock lk(mu_);
            for (;;) {
                due += period;
                // Returns true once quit_ is set, which ends the thread before another buffer is
                // handed out.
                if (cv_.wait_until(lk, due, [&] { return quit_; }))
                    return;
                // The lock is dropped during the callback so Stop can set quit_ meanwhile; the
                // loop sees it at its next wait.
                lk.unlock();
                // n counts the recorded bytes still available for this buffer. Example: 2500 bytes
                // of data with 1000-byte buffers gives 1000, then 1000, then 500 followed by 500
                // silent bytes, and after that only silence.
                const size_t n = offset < data.size() ? std::min(buf.size(), data.size() - offset) : 0;
                std::memcpy(buf.data(), data.data() + offset, n);
                std::memset(buf.data() + n, SilentByte(bits), buf.size() - n);
                offset += n;
                // The buffer is the caller's to change during the call.
                cb(buf.data(), bufferBytes, user);
                lk.lock();
            }
        });
    }
    ~PacedSource() override { Stop(); }

    void Stop() override
    {
        {
            std::lock_guard lk(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        // Skips the join when Stop runs a second time, for instance an explicit Stop followed by
        // the destructor.
        if (thread_.joinable())
            thread_.join();
    }
    // Close uses this to refuse closing from inside the callback, where joining would mean the
    // thread waiting on itself.
    bool OnCaptureThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::thread thread_;
};

std::mutex g_factoryLock;
// Empty by default. When set, it supplies the input in place of the default device. It is read
// under g_factoryLock by each new capture thread.
QtInputFactory g_factory;

// The default audio input, read in pull mode.
class AudioSourceInput final : public QtInput {
public:
    static std::unique_ptr<QtInput> Open(const QAudioFormat& format, int bufferBytes)
    {
        const QAudioDevice input = QMediaDevices::defaultAudioInput();
        // The default input must accept this exact format; no conversion is tried.
        if (input.isNull() || !input.isFormatSupported(format))
            return nullptr;
        auto in = std::unique_ptr<AudioSourceInput>(new AudioSourceInput(input, format));
        // The device buffer is set to four caller buffers.
        in->source_.setBufferSize(bufferBytes * 4);
        // In pull mode, start() returns the QIODevice to read from. A null device or an error
        // state counts as failure.
        in->io_ = in->source_.start();
        if (!in->io_ || in->source_.error() != QAudio::NoError)
            return nullptr;
        return in;
    }
    ~AudioSourceInput() override { source_.stop(); }
    QIODevice* Device() override { return io_; }

private:
    AudioSourceInput(const QAudioDevice& input, const QAudioFormat& format) : source_(input, format) {}
    QAudioSource source_;
    QIODevice* io_ = nullptr;
};

// The Qt input, on a thread with its own event loop, where the input
// delivers what it captured; cut into buffers of the asked length.
class QtSource final : public CaptureSource {
public:
    // False when no input accepts the format; nothing runs then.
    bool Start(PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes, void* user)
    {
        // The promise carries the capture thread's setup result back. Start blocks on get() until
        // Run has either failed or is about to enter its loop.
        std::promise<bool> started;
        std::future<bool> result = started.get_future();
        // The promise is captured by reference. Run sets it on both of its paths, while Start is
        // still waiting on the future.
        thread_.reset(QThread::create([this, &started, cb, bits, rate, bufferBytes, user] {
            Run(started, cb, bits, rate, bufferBytes, user);
        }));
        thread_->start();
        if (!result.get()) {
            // Run has already returned on this path; wait joins the thread before the QThread is
            // destroyed.
            thread_->wait();
            thread_.reset();
            return false;
        }
        return true;
    }
    ~QtSource() override { Stop(); }

    void Stop() override
    {
        if (!thread_)
            return;
        // loop_ was stored before the promise was fulfilled, so it is set whenever thread_ exists.
        QEventLoop* loop = loop_;
        // The quit is queued to the loop's own thread, so quit() runs on the thread that is
        // executing the loop.
        QMetaObject::invokeMethod(loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
        thread_->wait();
        thread_.reset();
    }
    bool OnCaptureThread() const override { return thread_ && QThread::currentThread() == thread_.get(); }

private:
    void Run(std::promise<bool>& started, PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate,
                    int bufferBytes, void* user)
    {
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(1);
        // Open allows only 8 or 16 bits, so any value that is not 16 here is 8.
        format.setSampleFormat(bits == 16 ? QAudioFormat::Int16 : QAudioFormat::UInt8);
        QtInputFactory factory;
        {
            std::lock_guard lk(g_factoryLock);
            // A copy is taken under the lock so that a concurrent SetQtInputFactory cannot change
            // the factory mid-use.
            factory = g_factory;
        }
        std::unique_ptr<QtInput> input =
            factory ? factory(format, bufferBytes) : AudioSourceInput::Open(format, bufferBytes);
        QIODevice* io = input ? input->Device() : nullptr;
        if (!io) {
            started.set_value(false);
            return;
        }
        std::string pending;
        // Runs on the capture thread, because io is the context object. It appends what arrived
        // and hands out whole buffers from the front, keeping the rest. Example: bufferBytes 320
        // and 700 bytes pending gives two callbacks and keeps 60 bytes.
        QObject::connect(io, &QIODevice::readyRead, io, [&] {
            const QByteArray got = io->readAll();
            pending.append(got.constData(), size_t(got.size()));
            size_t at = 0;
            for (; pending.size() - at >= size_t(bufferBytes); at += size_t(bufferBytes))
                cb(pending.data() + at, bufferBytes, user);
            pending.erase(0, at);
        });
        // Stop posts the loop's quit; a quit posted before exec() starts
        // waits in the thread's queue, so it is never lost.
        QEventLoop loop;
        // Set before set_value so that Stop, which can run only after Start returns, finds the
        // loop.
        loop_ = &loop;
        started.set_value(true);
        loop.exec();
        // The input goes on this thread, where it was made.
        input.reset();
    }

    std::unique_ptr<QThread> thread_;
    QEventLoop* loop_ = nullptr; // set by the capture thread before Start returns true
};

} // namespace

// Affects only QtSources started afterwards; a capture already running keeps the input it has.
void SetQtInputFactory(QtInputFactory factory)
{
    std::lock_guard lk(g_factoryLock);
    g_factory = std::move(factory);
}

// Sets *ok only on success. A file shorter than 12 bytes, or one without RIFF/WAVE tags, is taken
// whole as raw samples. A WAVE file is walked chunk by chunk, and the data chunk is returned only
// after a fmt chunk matching the mono rate and bits. A file with no data chunk fails.
std::string ReadCaptureFile(const std::string& path, int bits, int rate, bool* ok)
{
    *ok = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(all.data());
    if (all.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        *ok = true; // raw samples
        return all;
    }
    bool formatSeen = false;
    size_t at = 12;
    while (at + 8 <= all.size()) {
        const size_t size = Le32(p + at + 4);
        const size_t body = at + 8;
        if (size > all.size() - body) {
            // A data chunk cut short (a recording that was not closed) is
            // read as far as it goes; any other chunk cut short is broken.
            if (std::memcmp(p + at, "data", 4) != 0 || !formatSeen)
                return {};
            *ok = true;
            return all.substr(body);
        }
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (size < 16)
                return {};
            const uint16_t tag = Le16(p + body);
            // The fields are read at these fmt offsets: format tag at 0 (PCM or extensible),
            // channels at 2, sample rate at 4, bits per sample at 14.
            if ((tag != 1 && tag != 0xFFFE) || Le16(p + body + 2) != 1 || Le32(p + body + 4) != uint32_t(rate) ||
                Le16(p + body + 14) != bits)
                return {};
            formatSeen = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!formatSeen)
                return {};
            *ok = true;
            return all.substr(body, size);
        }
        // Chunk bodies are padded to an even length. Example: a 7-byte body places the next chunk
        // header at body + 8.
        at = body + size + (size & 1);
    }
    return {};
}

Microphone::Microphone() = default;

Microphone::~Microphone()
{
    std::lock_guard lk(mu_);
    source_.reset();
}

bool Microphone::Open(PLAYAPI_AUDIO_CAPTURE_CB cb, int bits, int rate, int bufferBytes, void* user)
{
    // bufferBytes must hold at least one sample (1 or 2 bytes) and at most 1 MiB. The rate must be
    // 8000..48000.
    if (!cb || (bits != 8 && bits != 16) || rate < 8000 || rate > 48000 || bufferBytes < bits / 8 ||
        bufferBytes > (1 << 20))
        return false;
    std::lock_guard lk(mu_);
    // Only one capture at a time; a second Open fails until Close.
    if (source_)
        return false;
    // A named file takes precedence. If the file cannot be used, Open fails instead of falling
    // back to an input.
    if (const char* file = std::getenv(kMicFileVariable); file && *file) {
        bool ok = false;
        std::string data = ReadCaptureFile(file, bits, rate, &ok);
        if (!ok)
            return false;
        source_ = std::make_unique<PacedSource>(std::move(data), cb, bits, rate, bufferBytes, user);
        kind_ = MicSource::File;
        return true;
    }
    if (QCoreApplication::instance()) {
        auto qt = std::make_unique<QtSource>();
        if (qt->Start(cb, bits, rate, bufferBytes, user)) {
            source_ = std::move(qt);
            kind_ = MicSource::Qt;
            return true;
        }
    }
    // The silence source cannot fail, so valid arguments with no file set succeed even when no
    // input device exists.
    source_ = std::make_unique<PacedSource>(std::string(), cb, bits, rate, bufferBytes, user);
    kind_ = MicSource::Silence;
    return true;
}

bool Microphone::Close()
{
    std::unique_ptr<CaptureSource> source;
    {
        std::lock_guard lk(mu_);
        // Refused on the capture thread, since Stop would join the thread it is running on.
        if (!source_ || source_->OnCaptureThread())
            return false;
        source = std::move(source_);
        kind_ = MicSource::None;
    }
    // Joined outside the lock: a callback that asks for the source meanwhile
    // must not wait on it.
    source->Stop();
    return true;
}

MicSource Microphone::Source()
{
    std::lock_guard lk(mu_);
    return kind_;
}

void SoundSink::SwitchOn()
{
    // The variable is read on each call. Any previous file is closed and the file is reopened in
    // append mode, so repeated PlaySound calls add to it rather than truncate it.
    const char* path = std::getenv(kSoundSinkVariable);
    std::lock_guard lk(mu_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (path && *path)
        file_ = std::fopen(path, "ab");
}

void SoundSink::Write(const int16_t* samples, size_t count)
{
    std::lock_guard lk(mu_);
    if (!file_ || count == 0)
        return;
    // Little-endian on every machine this library is built for.
    if (std::fwrite(samples, sizeof *samples, count, file_) != count || std::fflush(file_) != 0) {
        // A sink that cannot be written is given up rather than left torn.
        std::fclose(file_);
        file_ = nullptr;
    }
}

SoundSink::~SoundSink()
{
    if (file_)
        std::fclose(file_);
}

// A function-local static, built on first use; its initialization is thread-safe under C++ rules.
SoundSink& Sink()
{
    static SoundSink sink;
    return sink;
}

} // namespace playsdk
