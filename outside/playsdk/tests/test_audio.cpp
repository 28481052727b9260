// The player library's microphone sources (a file named by the environment,
// the Qt application's input, silence) and its sound sink, loaded by name
// like the program loads it; the sink is judged against ffmpeg's G.711
// decoders and the capture-file reader against broken WAV headers.
#include "microphone.h"
#include "playsdk_fixture.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

using namespace playtest;
using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

namespace {

// What the capture callback was handed, buffer by buffer.
struct Capture {
    std::mutex mu;
    std::vector<std::string> buffers;
    static void Callback(char* buf, int len, void* user)
    {
        auto* c = static_cast<Capture*>(user);
        std::lock_guard lk(c->mu);
        c->buffers.emplace_back(buf, size_t(len));
        buf[0] = 0x7F; // the caller may change its buffer (after the copy above)
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lk(mu);
        return buffers;
    }
    size_t Count()
    {
        std::lock_guard lk(mu);
        return buffers.size();
    }
};

std::string Le16(int v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string Le32s(uint32_t v)
{
    std::string s;
    PutLe32(s, v);
    return s;
}

// A WAV file: RIFF header, a 16-byte fmt chunk and the data chunk.
std::string Wav(const std::string& samples, int rate, int bits, int channels = 1, uint32_t dataSize = 0)
{
    std::string fmt = Le16(1) + Le16(channels) + Le32s(uint32_t(rate)) +
                      Le32s(uint32_t(rate * channels * bits / 8)) + Le16(channels * bits / 8) + Le16(bits);
    std::string body = "WAVE" + std::string("fmt ") + Le32s(16) + fmt + "data" +
                       Le32s(dataSize ? dataSize : uint32_t(samples.size())) + samples;
    return "RIFF" + Le32s(uint32_t(body.size())) + body;
}

std::string Noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen() & 0xFF);
    return s;
}

class MicFile {
public:
    explicit MicFile(const std::string& path) { setenv(playsdk::kMicFileVariable, path.c_str(), 1); }
    ~MicFile() { unsetenv(playsdk::kMicFileVariable); }
};

} // namespace

TEST(PlaySdkMicrophone, FileSourceHandsOutTheFileInAskedBuffersThenSilence)
{
    TempDir dir;
    const std::string samples = Noise(2000, 7); // not a whole number of buffers
    for (bool wav : {false, true}) {
        SCOPED_TRACE(wav ? "wav" : "raw");
        const std::string path = dir.file(wav ? "in.wav" : "in.raw");
        WriteFile(path, wav ? Wav(samples, 8000, 16) : samples);
        MicFile env(path);
        Capture cap;
        ASSERT_TRUE(api().OpenAudioRecord(&Capture::Callback, 16, 8000, 960, 0, &cap));
        // 960 bytes are 60 ms at 8 kHz: four buffers take about a quarter second.
        ASSERT_TRUE(WaitUntil([&] { return cap.Count() >= 4; }, std::chrono::seconds(5)));
        ASSERT_TRUE(api().CloseAudioRecord());
        const auto got = cap.Take();
        std::string joined;
        for (const std::string& b : got) {
            ASSERT_EQ(b.size(), 960u);
            joined += b;
        }
        // Each buffer is the file's own bytes, whatever the callback did to
        // the one before.
        EXPECT_EQ(joined.substr(0, 2000), samples) << "the file, whole and in order";
        EXPECT_EQ(joined.substr(2000, 880), std::string(880, '\0')) << "silence after its end";
        EXPECT_EQ(cap.Count(), got.size()) << "nothing after the close returned";
    }
}

TEST(PlaySdkMicrophone, CaptureFileReaderRefusesBrokenOrOtherFormats)
{
    TempDir dir;
    const std::string pcm = Noise(64, 3);
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string expect;
    };
    std::string fmtBeyond = Wav(pcm, 8000, 16);
    fmtBeyond[16] = char(0xFF); // fmt chunk size beyond the file
    std::string dataFirst = "RIFF" + Le32s(4 + 8 + 4) + "WAVE" + "data" + Le32s(4) + "abcd";
    std::string pcmFloat = Wav(pcm, 8000, 16);
    pcmFloat[20] = 3; // format tag 3
    const std::vector<Case> cases = {
        {"raw samples", pcm, true, pcm},
        {"wav", Wav(pcm, 8000, 16), true, pcm},
        {"data chunk cut short", Wav(pcm, 8000, 16, 1, 1000), true, pcm},
        {"other rate", Wav(pcm, 16000, 16), false, ""},
        {"other sample size", Wav(pcm, 8000, 8), false, ""},
        {"two channels", Wav(pcm, 8000, 16, 2), false, ""},
        {"not PCM", pcmFloat, false, ""},
        {"fmt chunk beyond the file", fmtBeyond, false, ""},
        {"data before fmt", dataFirst, false, ""},
        {"header only", Wav("", 8000, 16).substr(0, 20), false, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("c.wav");
        WriteFile(path, c.bytes);
        bool ok = !c.ok;
        const std::string got = playsdk::ReadCaptureFile(path, 16, 8000, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(got, c.expect) << c.name;
    }
    bool ok = true;
    EXPECT_EQ(playsdk::ReadCaptureFile(dir.file("missing"), 16, 8000, &ok), "");
    EXPECT_FALSE(ok);
    // Through the library: a file it cannot take opens nothing.
    WriteFile(dir.file("stereo.wav"), Wav(pcm, 8000, 16, 2));
    MicFile env(dir.file("stereo.wav"));
    Capture cap;
    EXPECT_FALSE(api().OpenAudioRecord(&Capture::Callback, 16, 8000, 320, 0, &cap));
    EXPECT_FALSE(api().CloseAudioRecord());
}

TEST(PlaySdkMicrophone, QtApplicationWithoutAnInputFallsBackToSilence)
{
    static int argc = 1;
    static char name[] = "playsdk_audio";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const bool input = !QMediaDevices::defaultAudioInput().isNull();
    Capture cap;
    ASSERT_TRUE(api().OpenAudioRecord(&Capture::Callback, 16, 8000, 320, 0, &cap));
    EXPECT_FALSE(api().OpenAudioRecord(&Capture::Callback, 16, 8000, 320, 0, &cap)) << "one capture at a time";
    ASSERT_TRUE(WaitUntil([&] { return cap.Count() >= 3; }, std::chrono::seconds(5)));
    ASSERT_TRUE(api().CloseAudioRecord());
    for (const std::string& b : cap.Take()) {
        ASSERT_EQ(b.size(), 320u);
        if (!input) {
            EXPECT_EQ(b, std::string(320, '\0'));
        }
    }
}

namespace {

// An audio input fed by the test: bytes handed to it arrive on the thread
// it lives on (the capture thread), announced with readyRead, as a Qt audio
// input's captured bytes do.
class FedDevice final : public QIODevice {
public:
    FedDevice() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }
    void Feed(const QByteArray& bytes)
    {
        buffer_ += bytes;
        emit readyRead();
    }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, buffer_.size());
        std::memcpy(data, buffer_.constData(), size_t(n));
        buffer_.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray buffer_;
};

struct FedInput final : playsdk::QtInput {
    static inline std::atomic<FedDevice*> device{nullptr};
    static inline std::atomic<QThread*> destroyedOn{nullptr};
    FedDevice fed;
    FedInput() { device = &fed; }
    ~FedInput() override
    {
        device = nullptr;
        destroyedOn = QThread::currentThread();
    }
    QIODevice* Device() override { return &fed; }
};

// Hands the bytes to the fed input on its own thread.
void Feed(const std::string& bytes)
{
    FedDevice* d = FedInput::device.load();
    ASSERT_NE(d, nullptr);
    const QByteArray copy(bytes.data(), qsizetype(bytes.size()));
    QMetaObject::invokeMethod(d, [d, copy] { d->Feed(copy); }, Qt::QueuedConnection);
}

} // namespace

// The Qt source without a sound card: the audio input is replaced by a fed
// device (the real QAudioSource needs an input device, which this machine
// does not have). What the source does around it is real: the input opened
// with the asked format on a capture thread with its own event loop, bytes
// arriving in pieces of any size cut into buffers of exactly the asked
// length with nothing lost or repeated, the input destroyed on that thread
// by the close, and silence when no input takes the format.
TEST(PlaySdkMicrophone, QtInputIsReadOnItsOwnThreadAndCutIntoTheAskedBuffers)
{
    static int argc = 1;
    static char name[] = "playsdk_audio";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QAudioFormat asked;
    int askedBytes = 0;
    std::atomic<QThread*> openedOn{nullptr};
    playsdk::SetQtInputFactory([&](const QAudioFormat& format, int bufferBytes) -> std::unique_ptr<playsdk::QtInput> {
        asked = format;
        askedBytes = bufferBytes;
        openedOn = QThread::currentThread();
        return std::make_unique<FedInput>();
    });
    playsdk::Microphone mic;
    Capture cap;
    ASSERT_TRUE(mic.Open(&Capture::Callback, 16, 8000, 320, &cap));
    EXPECT_EQ(mic.Source(), playsdk::MicSource::Qt);
    EXPECT_EQ(asked.sampleRate(), 8000);
    EXPECT_EQ(asked.channelCount(), 1);
    EXPECT_EQ(asked.sampleFormat(), QAudioFormat::Int16);
    EXPECT_EQ(askedBytes, 320);
    ASSERT_NE(openedOn.load(), nullptr);
    EXPECT_NE(openedOn.load(), QThread::currentThread());

    const std::string sent = Noise(1600, 11);
    size_t at = 0;
    // 1280 bytes in uneven pieces, then 10 that make no buffer yet.
    for (size_t piece : {100, 333, 700, 147, 10}) {
        Feed(sent.substr(at, piece));
        at += piece;
    }
    ASSERT_TRUE(WaitUntil([&] { return cap.Count() >= 4; }, std::chrono::seconds(5)));
    // The 10 held back make the fifth buffer with the rest.
    Feed(sent.substr(at));
    ASSERT_TRUE(WaitUntil([&] { return cap.Count() >= 5; }, std::chrono::seconds(5)));
    ASSERT_TRUE(mic.Close());
    EXPECT_EQ(FedInput::destroyedOn.load(), openedOn.load()) << "the input goes on its own thread";
    EXPECT_EQ(FedInput::device.load(), nullptr);
    const auto got = cap.Take();
    ASSERT_EQ(got.size(), 5u) << "nothing after the close returned";
    std::string joined;
    for (const std::string& b : got) {
        EXPECT_EQ(b.size(), 320u);
        joined += b;
    }
    EXPECT_EQ(joined, sent);

    // 8-bit captures ask for unsigned samples.
    ASSERT_TRUE(mic.Open(&Capture::Callback, 8, 8000, 160, &cap));
    EXPECT_EQ(asked.sampleFormat(), QAudioFormat::UInt8);
    EXPECT_EQ(askedBytes, 160);
    ASSERT_TRUE(mic.Close());

    // No input takes the format: the capture falls back to silence.
    playsdk::SetQtInputFactory([](const QAudioFormat&, int) { return std::unique_ptr<playsdk::QtInput>(); });
    ASSERT_TRUE(mic.Open(&Capture::Callback, 16, 8000, 320, &cap));
    EXPECT_EQ(mic.Source(), playsdk::MicSource::Silence);
    ASSERT_TRUE(mic.Close());
    playsdk::SetQtInputFactory({});
}

TEST(PlaySdkSoundSink, PlayedAudioEqualsFfmpegDecodingAndNothingWithoutSound)
{
    if (!halvex::test::HasProgram("ffmpeg")) {
        if (halvex::test::UnderCi())
            FAIL() << "ffmpeg missing";
        GTEST_SKIP() << "ffmpeg missing";
    }
    TempDir dir;
    const std::string sink = dir.file("sink.pcm");
    setenv(playsdk::kSoundSinkVariable, sink.c_str(), 1);
    const int port = 98;
    ASSERT_TRUE(api().OpenStream(port, nullptr, 0, 1024000));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    auto feed = [&](const std::string& payload, uint8_t codec) {
        std::string frames;
        for (size_t at = 0; at < payload.size(); at += 320)
            frames += AudioFrame(payload.substr(at, 320), codec);
        ASSERT_TRUE(api().InputData(port, reinterpret_cast<unsigned char*>(frames.data()), int(frames.size())));
        ASSERT_TRUE(WaitUntil([&] { return api().GetBufferValue(port, 3) == 0; }));
    };
    // Sound off: played into nothing.
    feed(Noise(640, 1), 14);
    ASSERT_TRUE(api().PlaySound(port));
    std::string expected;
    for (auto [codec, format] : {std::pair<uint8_t, const char*>{14, "alaw"}, {10, "mulaw"}}) {
        const std::string coded = Noise(1600, codec);
        WriteFile(dir.file("in.g711"), coded);
        auto r = halvex::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", format, "-ar", "8000", "-ac", "1",
                                           "-i", dir.file("in.g711"), "-f", "s16le", dir.file("out.pcm")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        expected += ReadFile(dir.file("out.pcm"));
        feed(coded, codec);
    }
    // 16-bit PCM as it is; 8-bit PCM centred on 128 and widened.
    const std::string pcm16 = Noise(320, 5);
    feed(pcm16, 12);
    expected += pcm16;
    feed(std::string("\x80\x00\xFF", 3), 7);
    expected += Le16(0) + Le16(-128 * 256) + Le16(127 * 256);
    ASSERT_TRUE(api().StopSound());
    feed(Noise(640, 2), 14);
    EXPECT_TRUE(api().StopPlay(port));
    EXPECT_TRUE(api().CloseStream(port));
    unsetenv(playsdk::kSoundSinkVariable);
    const std::string got = ReadFile(sink);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the sink holds what ffmpeg decodes, nothing played with sound off";
}
