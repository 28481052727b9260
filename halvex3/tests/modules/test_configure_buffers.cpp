// Configuration reads and writes whose data travels in registry buffers
// named by token: the decoder channel records (268, 269) through the scripted
// plug-in, and the generic reads and writes of the remote-configuration host
// (262, 263) through the real Quorlib-family plug-in against the simulated
// device, whose stored record shows what was written.
#include "modules_fixture.h"

#include "devsim/quorlib_device.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"
#include "logic/runtimeregistry.h"

#include <memory>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kRecord = CConfigureMdl::kDecoderRecordSize;
constexpr size_t kAll = CConfigureMdl::kDecoderConfigSize;

int32_t Le32(const Bytes& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                   uint32_t(b[at + 3]) << 24);
}

void PutLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

class ConfigureBuffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppWithKelsdk() = true;
        AppFolder::Get();
        ScriptLogin(4, 2, 0);
        ClearScriptedLog();
        GuiCollector::Get().Clear();
        store = CDataManage::GetInstance();
        registry = CRuntimeRegistry::GetInstance();
        logic = NewConfigureRouter();
        DEVICE_INFO d = MakeDevice("Decoder", "127.0.0.2", 8000, kScriptedKey, 16);
        decoder = store->AddDevice(&d);
        ASSERT_GT(decoder, 0);
    }
    void TearDown() override
    {
        logic.reset();
        CDataManage::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        quor.reset();
    }
    int Request(int code, int32_t device, const std::function<void(CMD_MSG&)>& fill, CMD_MSG* replyOut = nullptr)
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        m.nSeqNo = ++seq;
        m.nPayload[6] = device;
        fill(m);
        return halvex3test::PostAndAwait(*logic, GuiCollector::Get(), m, replyOut);
    }
    Bytes Take(int token)
    {
        Bytes out;
        EXPECT_TRUE(registry->TakeBuffer(token, &out)) << token;
        return out;
    }

    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    std::unique_ptr<devsim::quor::Device> quor;
    int32_t decoder = 0;
    int seq = 0;
};

TEST_F(ConfigureBuffers, DecoderChannelRecordsTravelInRegistryBuffers)
{
    ASSERT_EQ(Request(REQ_LOGIN_DEVICE, decoder, [](CMD_MSG&) {}), 0);
    // The scripted plug-in answers every type 5 read with bytes 0xAB.
    const auto read = [&](int channel, const Bytes& start, int* token) {
        *token = registry->AddBuffer(start);
        return Request(REQ_CFG_GET_DECODER_TOUR, decoder, [&](CMD_MSG& m) {
            m.nPayload[4] = *token;
            m.nPayload[7] = channel;
        });
    };
    int token = 0;
    ASSERT_EQ(read(3, Bytes(kAll, 0x11), &token), 1);
    Bytes got = Take(token);
    ASSERT_EQ(got.size(), kAll);
    for (size_t i = 0; i < kAll; ++i) {
        const bool inRecord3 = i >= 4 + 3 * kRecord && i < 4 + 4 * kRecord;
        ASSERT_EQ(got[i], inRecord3 ? 0xAB : 0x11) << "byte " << i;
    }
    // A negative channel reads all records straight into the buffer.
    ASSERT_EQ(read(-1, Bytes(kAll, 0x11), &token), 1);
    EXPECT_EQ(Take(token), Bytes(kAll, 0xAB));
    EXPECT_NE(ScriptedLog().find("GetDevConfig " + std::to_string(store->GetDeviceInfo(decoder)->LoginHandle) +
                                 " 5 -1 1000"),
              std::string::npos);

    // Refusals leave the requester's bytes untouched and still its to take:
    // a channel past the 32 records, a buffer too small for the record.
    ASSERT_EQ(read(32, Bytes(kAll, 0x11), &token), -1);
    EXPECT_EQ(Take(token), Bytes(kAll, 0x11));
    ASSERT_EQ(read(0, Bytes(1000, 0x11), &token), -1);
    EXPECT_EQ(Take(token), Bytes(1000, 0x11));
    // A token that names nothing (or an address someone put there).
    EXPECT_EQ(Request(REQ_CFG_GET_DECODER_TOUR, decoder, [](CMD_MSG& m) { m.nPayload[4] = 0x7654321; }), -1);

    // A write takes its copy for good, whatever the outcome.
    Bytes config(kAll, 0);
    for (size_t i = 0; i < kAll; ++i)
        config[i] = uint8_t(i * 7);
    token = registry->AddBuffer(config);
    ASSERT_EQ(Request(REQ_CFG_SET_DECODER_TOUR, decoder, [&](CMD_MSG& m) {
                  m.nPayload[4] = token;
                  m.nPayload[7] = 2;
              }),
              1);
    EXPECT_EQ(ScriptedLastSet(), config);
    token = registry->AddBuffer(config);
    EXPECT_EQ(Request(REQ_CFG_SET_DECODER_TOUR, 999, [&](CMD_MSG& m) { m.nPayload[4] = token; }), -1);
    EXPECT_EQ(registry->BufferCount(), 0u);

    // A decoder that is not logged in is refused (no login detour here).
    DEVICE_INFO d = MakeDevice("Offline", "127.0.0.3", 8001, kScriptedKey);
    const int32_t offline = store->AddDevice(&d);
    ASSERT_GT(offline, 0);
    token = registry->AddBuffer(Bytes(kAll, 0x11));
    EXPECT_EQ(Request(REQ_CFG_GET_DECODER_TOUR, offline, [&](CMD_MSG& m) { m.nPayload[4] = token; }), -1);
    EXPECT_EQ(Take(token), Bytes(kAll, 0x11));
}

#ifdef MODULES_HAVE_KELSDK
TEST_F(ConfigureBuffers, GenericReadAndWriteReachTheDevice)
{
    quor = std::make_unique<devsim::quor::Device>(devsim::quor::Config{});
    std::string error;
    ASSERT_TRUE(quor->Start(&error)) << error;
    DEVICE_INFO d = MakeDevice("Quor", "127.0.0.1", quor->Port(), 0);
    const int32_t dev = store->AddDevice(&d);
    ASSERT_GT(dev, 0);
    ASSERT_EQ(Request(REQ_LOGIN_DEVICE, dev, [](CMD_MSG&) {}), 0);

    // Type 7 (encoding) of channel 2: the plug-in reads the device's record.
    constexpr size_t kEncodingSize = 11268, kMain = 4 + 176 * 2;
    const auto get = [&](int* token) {
        *token = registry->AddBuffer(Bytes(kEncodingSize, 0));
        return Request(REQ_CFG_READ_CONFIG, dev, [&](CMD_MSG& m) {
            m.nPayload[1] = 2;
            m.nPayload[4] = *token;
            m.nPayload[7] = 7;
        });
    };
    int token = 0;
    ASSERT_EQ(get(&token), 0);
    Bytes host = Take(token);
    ASSERT_EQ(host.size(), kEncodingSize);
    const Bytes before = quor->Record(68, 2);
    ASSERT_GE(before.size(), 8u);
    EXPECT_EQ(Le32(host, kMain + 8), Le32(before, 4));

    // The write goes out from the posted copy; its reply clears integer 4.
    PutLe32(host, kMain + 8, 0x0BADF00D);
    token = registry->AddBuffer(host);
    CMD_MSG reply{};
    ASSERT_EQ(Request(
                  REQ_CFG_WRITE_CONFIG, dev,
                  [&](CMD_MSG& m) {
                      m.nPayload[1] = 2;
                      m.nPayload[4] = token;
                      m.nPayload[7] = 7;
                  },
                  &reply),
              0);
    EXPECT_EQ(reply.nPayload[4], 0);
    Bytes expected = before;
    PutLe32(expected, 4, 0x0BADF00D);
    EXPECT_EQ(quor->Record(68, 2), expected);
    ASSERT_EQ(get(&token), 0);
    EXPECT_EQ(Le32(Take(token), kMain + 8), 0x0BADF00D);

    // A plug-in refusal (channel 32) and an unknown device answer -1; the
    // read's bytes stay for the requester, the write's are gone.
    token = registry->AddBuffer(Bytes(kEncodingSize, 0x5A));
    EXPECT_EQ(Request(REQ_CFG_READ_CONFIG, dev, [&](CMD_MSG& m) {
                  m.nPayload[1] = 32, m.nPayload[4] = token, m.nPayload[7] = 7;
              }),
              -1);
    EXPECT_EQ(Take(token), Bytes(kEncodingSize, 0x5A));
    token = registry->AddBuffer(host);
    EXPECT_EQ(Request(REQ_CFG_WRITE_CONFIG, 999, [&](CMD_MSG& m) { m.nPayload[4] = token, m.nPayload[7] = 7; }), -1);
    EXPECT_EQ(registry->BufferCount(), 0u);
    // A buffer smaller than a record the host knows (type 1, 1,152 bytes).
    token = registry->AddBuffer(Bytes(100, 0));
    EXPECT_EQ(Request(REQ_CFG_READ_CONFIG, dev, [&](CMD_MSG& m) { m.nPayload[4] = token, m.nPayload[7] = 1; }), -1);
    EXPECT_EQ(Take(token), Bytes(100, 0));
}
#endif

} // namespace
