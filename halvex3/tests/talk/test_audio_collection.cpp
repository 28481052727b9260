// The Qt capture service: it opens only when an input accepts 8 kHz mono
// 16-bit samples, hands what the input writes to the callback, opens once,
// and works on its own thread whichever thread asks.
#include "media/audiocollection.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

// An input that writes into the device on the test's demand, from the
// thread it was started on, and records the format it was asked for.
struct FakeInput : CAudioCollection::Input {
    static inline QIODevice* device = nullptr;
    static inline QAudioFormat format;
    static inline QThread* startedOn = nullptr;
    static inline std::atomic<int> stops{0};
    void Stop() override
    {
        ++stops;
        device = nullptr;
    }
};

struct Received {
    std::mutex mu;
    std::string bytes;
    static void Callback(char* data, int length, void* user)
    {
        auto* r = static_cast<Received*>(user);
        std::lock_guard lk(r->mu);
        r->bytes.append(data, size_t(length));
    }
};

class AudioCollection : public ::testing::Test {
protected:
    void TearDown() override
    {
        CAudioCollection::ReleaseInstance();
        CAudioCollection::SetInputFactory({});
    }
};

} // namespace

TEST_F(AudioCollection, OpensOnlyWithAnInputThatTakesTheFormat)
{
    const QAudioFormat format = CAudioCollection::CaptureFormat();
    EXPECT_EQ(format.sampleRate(), 8000);
    EXPECT_EQ(format.channelCount(), 1);
    EXPECT_EQ(format.sampleFormat(), QAudioFormat::Int16);
    Received r;
    CAudioCollection* c = CAudioCollection::GetInstance();
#if !defined(__SANITIZE_THREAD__)
    // The default input is found through the system's sound server library,
    // whose own threads the thread checker cannot follow (it is not built
    // for it): that probe runs in the other builds only.
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    const bool usable = !input.isNull() && input.isFormatSupported(format);
    EXPECT_EQ(c->OpenAudioRecord(&Received::Callback, 0, 0, 0, 0, &r), usable);
    EXPECT_EQ(c->IsOpen(), usable);
    c->CloseAudioRecord();
    EXPECT_FALSE(c->IsOpen());
#endif

    // An input that refuses (the factory finds none): false, nothing open.
    CAudioCollection::SetInputFactory([](const QAudioFormat&, QIODevice*) { return nullptr; });
    EXPECT_FALSE(c->OpenAudioRecord(&Received::Callback, 0, 0, 0, 0, &r));
    EXPECT_FALSE(c->IsOpen());
}

TEST_F(AudioCollection, WritesReachTheCallbackUntilClosedFromAnyThread)
{
    CAudioCollection::SetInputFactory([](const QAudioFormat& f, QIODevice* d) {
        FakeInput::device = d;
        FakeInput::format = f;
        FakeInput::startedOn = QThread::currentThread();
        return std::make_unique<FakeInput>();
    });
    CAudioCollection* c = CAudioCollection::GetInstance();
    Received r;
    // Opened from another thread: the work runs on the object's thread
    // while the asking thread waits for the answer.
    bool opened = false;
    std::thread asker([&] { opened = c->OpenAudioRecord(&Received::Callback, 1, 2, 3, 4, &r); });
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return c->IsOpen();
    }));
    asker.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(FakeInput::startedOn, c->thread());
    EXPECT_EQ(FakeInput::format, CAudioCollection::CaptureFormat());
    EXPECT_FALSE(c->OpenAudioRecord(&Received::Callback, 0, 0, 0, 0, &r)) << "open already";

    ASSERT_NE(FakeInput::device, nullptr);
    EXPECT_EQ(FakeInput::device->write("\x01\x02\x03\x04", 4), 4);
    EXPECT_EQ(FakeInput::device->write("\x05\x06", 2), 2);
    {
        std::lock_guard lk(r.mu);
        EXPECT_EQ(r.bytes, "\x01\x02\x03\x04\x05\x06");
    }
    QIODevice* device = FakeInput::device;
    std::thread closer([&] { c->CloseAudioRecord(); });
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return !c->IsOpen();
    }));
    closer.join();
    EXPECT_EQ(FakeInput::stops, 1);
    EXPECT_FALSE(device->isOpen());
    // Reopened: the device starts empty and writes reach the new callback.
    Received again;
    ASSERT_TRUE(c->OpenAudioRecord(&Received::Callback, 0, 0, 0, 0, &again));
    FakeInput::device->write("\x07\x08", 2);
    std::lock_guard lk(again.mu);
    EXPECT_EQ(again.bytes, "\x07\x08");
}
