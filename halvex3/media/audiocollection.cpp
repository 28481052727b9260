/*
 * Captures microphone audio for a caller's callback. OpenAudioRecord runs slot_OpenAudioRecord on
 * the object's own thread, which opens the QMyIODevice, installs the callback and starts an Input
 * from the factory or from DefaultInput that writes into that device. Each write is passed to the
 * callback. Closing clears the callback, stops the input and closes the device. g_lock guards only
 * the instance pointer and the factory.
 */
#include "media/audiocollection.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

QMutex g_lock;
CAudioCollection* g_instance = nullptr;
CAudioCollection::InputFactory g_factory;

class QtInput final : public CAudioCollection::Input {
public:
    explicit QtInput(std::unique_ptr<QAudioSource> source) : m_source(std::move(source)) {}
    ~QtInput() override { Stop(); }
    void Stop() override
    {
        if (m_source)
            m_source->stop();
        m_source.reset();
    }

private:
    std::unique_ptr<QAudioSource> m_source;
};

// Null when there is no default input, when it rejects the 8 kHz mono 16-bit format, or when the
// source reports an error right after start.
std::unique_ptr<CAudioCollection::Input> DefaultInput(const QAudioFormat& format, QIODevice* device)
{
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull() || !input.isFormatSupported(format))
        return nullptr;
    auto source = std::make_unique<QAudioSource>(input, format);
    source->start(device);
    if (source->error() != QAudio::NoError)
        return nullptr;
    return std::make_unique<QtInput>(std::move(source));
}

} // namespace

void QMyIODevice::SetCallback(Callback callback, void* user)
{
    m_user = user;
    m_callback = callback;
}

qint64 QMyIODevice::readData(char*, qint64)
{
    return 0;
}

// The whole length is always reported as taken, so the source keeps writing even when no callback
// is set; a write longer than INT_MAX is dropped, since the callback takes an int length.
qint64 QMyIODevice::writeData(const char* data, qint64 length)
{
    const Callback callback = m_callback.load();
    void* user = m_user.load();
    if (callback && user && length > 0 && length <= INT_MAX)
        callback(const_cast<char*>(data), int(length), user);
    return length;
}

CAudioCollection::CAudioCollection()
{
    m_format = CaptureFormat();
    // Blocking queued: the caller waits for the answer, and the work is done
    // on the object's own thread whichever thread asked.
    connect(this, &CAudioCollection::sig_OpenAudioRecord, this, &CAudioCollection::slot_OpenAudioRecord,
            Qt::BlockingQueuedConnection);
    connect(this, &CAudioCollection::sig_CloseAudioRecord, this, &CAudioCollection::slot_CloseAudioRecord,
            Qt::BlockingQueuedConnection);
}

CAudioCollection::~CAudioCollection()
{
    // A direct call, so the destructor does not wait on a queued call; it does nothing when
    // capture is not open.
    slot_CloseAudioRecord(nullptr);
}

CAudioCollection* CAudioCollection::GetInstance()
{
    QMutexLocker lock(&g_lock);
    if (!g_instance)
        g_instance = new CAudioCollection;
    return g_instance;
}

CAudioCollection* CAudioCollection::ExistingInstance()
{
    QMutexLocker lock(&g_lock);
    return g_instance;
}

void CAudioCollection::ReleaseInstance()
{
    QMutexLocker lock(&g_lock);
    delete g_instance;
    g_instance = nullptr;
}

void CAudioCollection::SetInputFactory(InputFactory factory)
{
    QMutexLocker lock(&g_lock);
    g_factory = std::move(factory);
}

QAudioFormat CAudioCollection::CaptureFormat()
{
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16); // signed, in the machine's (little-endian) order
    return f;
}

bool CAudioCollection::OpenAudioRecord(QMyIODevice::Callback callback, long a, long b, long c, long d, void* user)
{
    bool result = false;
    // The function pointer travels through the signal as void*, matching the slot's parameter.
    void* cb = reinterpret_cast<void*>(callback);
    // A blocking queued call from the object's own thread would wait for
    // itself.
    if (QThread::currentThread() == thread())
        slot_OpenAudioRecord(cb, a, b, c, d, user, &result);
    else
        emit sig_OpenAudioRecord(cb, a, b, c, d, user, &result);
    return result;
}

void CAudioCollection::CloseAudioRecord()
{
    if (QThread::currentThread() == thread())
        slot_CloseAudioRecord(nullptr);
    else
        emit sig_CloseAudioRecord(nullptr);
}

void CAudioCollection::slot_OpenAudioRecord(void* callback, long, long, long, long, void* user, bool* result)
{
    if (result)
        *result = false;
    if (m_open)
        return;
    // Truncate makes each capture start with an empty device.
    if (!m_device.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return;
    // The callback is set before the input starts, so the input's first write already reaches it.
    m_device.SetCallback(reinterpret_cast<QMyIODevice::Callback>(callback), user);
    // The factory is copied under g_lock and called after the lock is released, so starting an
    // input never holds the global lock.
    InputFactory factory;
    {
        QMutexLocker lock(&g_lock);
        factory = g_factory;
    }
    m_input = factory ? factory(m_format, &m_device) : DefaultInput(m_format, &m_device);
    // On failure the device is closed again with no callback, so a later open can try again.
    if (!m_input) {
        m_device.SetCallback(nullptr, nullptr);
        m_device.close();
        return;
    }
    m_open = true;
    if (result)
        *result = true;
}

// The callback is cleared before the input stops, so writes still arriving during Stop are
// discarded; the device closes last.
void CAudioCollection::slot_CloseAudioRecord(bool*)
{
    if (!m_open)
        return;
    m_device.SetCallback(nullptr, nullptr);
    m_input->Stop();
    m_input.reset();
    m_open = false;
    m_device.close();
}

void CAudioCollection::slot_ReadBuffer() {}
