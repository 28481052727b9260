// CAudioCollection: microphone capture over Qt's audio input, beside the
// player library's own. A process-wide QObject living on the thread that
// first asked for it (the GUI thread in the program): any thread may open
// and close it, and the work always runs on the object's thread through a
// blocking queued call. It opens only when the default input accepts 8 kHz,
// one channel, signed 16-bit samples; the captured bytes are pushed into a
// QMyIODevice, which hands each write to the caller's callback.
#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <QObject>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>

// Where the captured bytes go: each write reaches the callback (data,
// length, user) when both are set.
class QMyIODevice : public QIODevice {
    Q_OBJECT
public:
    using Callback = void (*)(char* data, int length, void* user);

    explicit QMyIODevice(QObject* parent = nullptr) : QIODevice(parent) {}
    void SetCallback(Callback callback, void* user);

protected:
    qint64 readData(char* data, qint64 maxLength) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    // Written on the object's thread while the input is stopped, read on the
    // thread the input writes from.
    std::atomic<Callback> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};
};

class CAudioCollection : public QObject {
    Q_OBJECT
public:
    // A running input; stopping it ends every write into the device.
    class Input {
    public:
        virtual ~Input() = default;
        virtual void Stop() = 0;
    };
    // Starts an input of the format pushing into the device; null when no
    // input accepts the format. The default opens the default audio input
    // with QAudioSource.
    using InputFactory = std::function<std::unique_ptr<Input>(const QAudioFormat& format, QIODevice* device)>;

    static CAudioCollection* GetInstance();
    // The instance when one exists; never creates it.
    static CAudioCollection* ExistingInstance();
    static void ReleaseInstance();
    // Replaces how the input is found (tests); empty restores the default.
    static void SetInputFactory(InputFactory factory);

    // True when the capture started; false when it was open already or no
    // input accepts the format. The middle arguments are not used.
    bool OpenAudioRecord(QMyIODevice::Callback callback, long, long, long, long, void* user);
    void CloseAudioRecord();
    bool IsOpen() const { return m_open; }
    static QAudioFormat CaptureFormat();

signals:
    void sig_OpenAudioRecord(void* callback, long, long, long, long, void* user, bool* result);
    void sig_CloseAudioRecord(bool* result);

public slots:
    void slot_OpenAudioRecord(void* callback, long, long, long, long, void* user, bool* result);
    void slot_CloseAudioRecord(bool* result);
    void slot_ReadBuffer();

private:
    CAudioCollection();
    ~CAudioCollection() override;

    QAudioFormat m_format;
    std::unique_ptr<Input> m_input;
    QMyIODevice m_device;
    bool m_open = false;
};
