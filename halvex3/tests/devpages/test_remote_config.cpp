// Remote configuration end to end: the main window's host page with the
// real libConfigure.so page, the real configuration module and device
// plug-ins, and simulated devices on loopback. What the operator reads in
// the component's page comes from the device; a byte edited there and
// written lands at the device in that field and nowhere else.
#include "devpages_fixture.h"

#include "devsim/devsim.h"
#include "devsim/quorlib_device.h"
#include "logic/realplayhandle.h"
#include "manage/subremotecfg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace devpages;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostEnv);

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Le32(const Bytes& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                   uint32_t(b[at + 3]) << 24);
}

class RemoteConfig : public PageTest {
protected:
    void TearDown() override
    {
        PageTest::TearDown();
        if (quor)
            quor->Stop();
    }

    // Logs the device in through the live-view controller, as a double
    // click in the device tree does, and opens its configuration.
    void OpenLoggedIn(int32_t id)
    {
        CRealPlayHandle::GetInstance()->LoginDevice(id);
        ASSERT_TRUE(Wait([&] { return store->GetDeviceState(id) == 2; }, std::chrono::seconds(20)));
        DEVICE_INFO dev = *store->GetDeviceInfo(id);
        window->slot_ShowRemoteConfigure(&dev);
        ASSERT_NE(window->RemoteCfgPage(), nullptr);
        ASSERT_EQ(window->CurrentPage(), window->RemoteCfgPage());
        page = window->RemoteCfgPage()->findChild<QWidget*>(QStringLiteral("ConfigurePage"));
        ASSERT_NE(page, nullptr) << "the component put no page into the host";
        EXPECT_TRUE(page->isVisible());
    }
    template <class T>
    T* Part(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QString Status() const { return Part<QLabel>("status")->text(); }
    // Reads a record through the component's own controls.
    bool Read(int type, int channel)
    {
        Part<QSpinBox>("type")->setValue(type);
        Part<QSpinBox>("channel")->setValue(channel);
        Part<QPushButton>("read")->click();
        return Status() == QStringLiteral("Done");
    }
    Bytes Shown() const
    {
        QString digits = Part<QPlainTextEdit>("hex")->toPlainText();
        digits.remove(QLatin1Char(' '));
        const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
        return Bytes(bytes.begin(), bytes.end());
    }
    // Overwrites bytes of the shown record as the operator types them.
    void Edit(size_t at, const Bytes& with)
    {
        Bytes record = Shown();
        std::copy(with.begin(), with.end(), record.begin() + std::ptrdiff_t(at));
        const QByteArray raw(reinterpret_cast<const char*>(record.data()), qsizetype(record.size()));
        Part<QPlainTextEdit>("hex")->setPlainText(QString::fromLatin1(raw.toHex(' ')));
    }

    std::unique_ptr<devsim::quor::Device> quor;
    QWidget* page = nullptr;
};

TEST_F(RemoteConfig, AByteEditedInTheComponentChangesThatFieldAtTheDevice)
{
    devsim::quor::Config qc;
    qc.analogChannels = 8;
    qc.alarmIn = 4;
    quor = std::make_unique<devsim::quor::Device>(qc);
    std::string error;
    ASSERT_TRUE(quor->Start(&error)) << error;
    devicesXml = DeviceXml(1, "Quor", "127.0.0.1", quor->Port(), kKelKey, 1);
    globalId = 2;
    Build();
    OpenLoggedIn(1);

    // The refresh read the device's own counts (type 0, answered by the host).
    EXPECT_TRUE(Part<QLabel>("counts")->text().contains(QStringLiteral("alarm inputs 4")))
        << Part<QLabel>("counts")->text().toStdString();

    // Type 24, channel 4: the channel name is the device record's first 32
    // bytes; the host record holds it 4 bytes into the channel's entry.
    constexpr size_t kEntry = 8 + 280 * 4, kName = kEntry + 4;
    const Bytes deviceBefore = quor->Record(21, 4);
    const Bytes otherBefore = quor->Record(21, 5);
    ASSERT_TRUE(Read(24, 4)) << Status().toStdString();
    const Bytes read = Shown();
    ASSERT_EQ(read.size(), size_t(CSubRemoteCfg::RecordSize(24)));
    EXPECT_TRUE(std::equal(deviceBefore.begin(), deviceBefore.begin() + 32, read.begin() + kName));
    EXPECT_EQ(Part<QLabel>("size")->text(), QString::number(read.size()));

    Edit(kName, {'y', 'a', 'r', 'd', 0});
    Part<QPushButton>("write")->click();
    EXPECT_EQ(Status(), QStringLiteral("Done"));
    // The name is a text field: what follows its end is written as zeros;
    // every other byte of the record, and the next channel, stay.
    Bytes expected = deviceBefore;
    std::fill(expected.begin(), expected.begin() + 32, 0);
    std::memcpy(expected.data(), "yard", 4);
    EXPECT_EQ(quor->Record(21, 4), expected);
    EXPECT_EQ(quor->Record(21, 5), otherBefore);

    // Read again: the device gives back what was written.
    ASSERT_TRUE(Read(24, 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Shown().data() + kName)), "yard");
    // A channel the plug-in refuses fails without touching the shown record.
    const Bytes shown = Shown();
    EXPECT_FALSE(Read(24, 40));
    EXPECT_EQ(Shown(), shown);
    EXPECT_EQ(CRuntimeRegistry::GetInstance()->BufferCount(), 0u);
}

TEST_F(RemoteConfig, TheOwnFamilysPluginAnswersItsOnScreenTextRecordOnly)
{
    devsim::Config dc;
    dc.port = halvex::test::FreeTcpPort();
    devsim::Device device(dc);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    devicesXml = DeviceXml(1, "Cam", "127.0.0.1", dc.port, kZinKey, 1);
    globalId = 2;
    Build();
    OpenLoggedIn(1);

    ASSERT_TRUE(Read(23, 0)) << Status().toStdString();
    const Bytes record = Shown();
    ASSERT_EQ(record.size(), size_t(CSubRemoteCfg::RecordSize(23)));
    EXPECT_EQ(Le32(record, 0), 32);
    EXPECT_EQ(Le32(record, 4), 0);

    // Every other type, and any write, answers -1 through the bus.
    for (int type : {1, 7, 24}) {
        EXPECT_FALSE(Read(type, 0)) << type;
        EXPECT_EQ(Status(), QStringLiteral("Failed"));
        EXPECT_EQ(Shown(), record) << type;
    }
    Part<QSpinBox>("type")->setValue(23);
    Part<QPushButton>("write")->click();
    EXPECT_EQ(Status(), QStringLiteral("Failed"));
    EXPECT_EQ(CRuntimeRegistry::GetInstance()->BufferCount(), 0u);
}

} // namespace
