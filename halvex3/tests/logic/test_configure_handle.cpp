// The configuration controller without a bus: its requests and how replies
// become signals and screen-division entries.
#include "../mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "logic/configurehandle.h"
#include "logic/configuremdl.h"
#include "logic/runtimeregistry.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>
#include <vector>

namespace {

class ConfigureHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        handle = CConfigureHandle::GetInstance();
        // Each signal is logged as its name followed by its value, so a single list checks both
        // the order and the arguments of everything the controller emits.
        QObject::connect(handle, &CConfigureHandle::sig_deviceLogined, [this](long d) { Seen("logined", d); });
        QObject::connect(handle, &CConfigureHandle::updateDigiChTourCfg, [this](bool ok) { Seen("tour", ok); });
        QObject::connect(handle, &CConfigureHandle::digiChTourSeted, [this](bool ok) { Seen("tourSet", ok); });
        QObject::connect(handle, &CConfigureHandle::refreshDecodeScreenDiv, [this](ulong d) { Seen("div", long(d)); });
        QObject::connect(handle, &CConfigureHandle::sig_RefreshChannelName, [this](long d) { Seen("names", d); });
    }
    // The ops pointer is cleared and the singletons are released, so the next test gets a fresh
    // controller and store.
    void TearDown() override
    {
        CMainWindowOps::SetInstance(nullptr);
        CConfigureHandle::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
    void Seen(const char* what, long value) { seen.push_back(QString("%1 %2").arg(what).arg(value)); }
    // Builds a request with the device in nPayload[6], then copies it into the reply so both share
    // sequence and payload; only kind, result and nPayload[1] differ.
    void Reply(int code, int result, int32_t device, int param1 = 0)
    {
        CMD_MSG q = MakeCmdMsg(code, MSG_REQUEST);
        q.nPayload[6] = device;
        CMD_MSG r = q;
        r.nMsgKind = MSG_REPLY;
        r.nResult = result;
        r.nPayload[1] = param1;
        handle->OnReply(q, r);
    }

    RecordingOps ops;
    CConfigureHandle* handle = nullptr;
    QStringList seen;
};

TEST_F(ConfigureHandle, RepliesBecomeSignalsAndDivisions)
{
    CDataManage* store = CDataManage::GetInstance();
    // The store reads divisions of logged-in decoders only.
    store->SetDeviceState(7, 2);
    store->SetDeviceState(8, 2);
    // With a good result and nPayload[1] set to 2, device 7 reads a division of 4.
    Reply(271, 1, 7, 2);
    EXPECT_EQ(store->GetDecoderScreenDiv(7), 4);
    // A failed reply puts the division back to 1 and still emits a division signal, which is why
    // the expected list holds "div 7" twice.
    Reply(271, -1, 7, 0);
    EXPECT_EQ(store->GetDecoderScreenDiv(7), 1);
    // A 270 reply also refreshes device 8, which reads 1.
    Reply(270, 1, 8);
    EXPECT_EQ(store->GetDecoderScreenDiv(8), 1);
    // Only one of the two 266 replies for device 5 yields "names 5" in the expected list.
    Reply(266, -1, 5);
    Reply(266, 0, 5);
    // For 268 and 269 the result reaches the page as a bool: a failure gives 0 and a success gives
    // 1.
    Reply(268, -1, 0);
    Reply(268, 1, 0);
    Reply(269, -1, 0);
    Reply(269, 1, 0);
    EXPECT_EQ(seen, (QStringList{"div 7", "div 7", "div 8", "names 5", "tour 0", "tour 1", "tourSet 0", "tourSet 1"}));

    // The login hook posts 271 before it tells the pages.
    seen.clear();
    // This check runs inside the signal, so it proves the command was posted before the pages hear
    // of the login.
    QObject::connect(handle, &CConfigureHandle::sig_deviceLogined,
                     [this] { EXPECT_EQ(ops.Count("PostCommand"), 1); });
    handle->OnDeviceLogined(9);
    ASSERT_EQ(ops.Count("PostCommand"), 1);
    EXPECT_EQ(ops.CallsNamed("PostCommand")[0].msg.nCmdCode, 271);
    EXPECT_EQ(ops.CallsNamed("PostCommand")[0].msg.nPayload[6], 9);
    EXPECT_EQ(seen, QStringList{"logined 9"});

    // Requests carry their payload places.
    ops.Clear();
    // The arguments 3, 2, 9 and 5 land in nPayload[8], [9], [6] and [7].
    handle->LinkWall(3, 2, 9, 5);
    handle->SetScreenDivision(9, 1, 4);
    const auto calls = ops.CallsNamed("PostCommand");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].msg.nCmdCode, 270);
    EXPECT_EQ(calls[0].msg.nPayload[6], 9);
    EXPECT_EQ(calls[0].msg.nPayload[7], 5);
    EXPECT_EQ(calls[0].msg.nPayload[8], 3);
    EXPECT_EQ(calls[0].msg.nPayload[9], 2);
    EXPECT_EQ(calls[1].msg.nPayload[0], 1);
    EXPECT_EQ(calls[1].msg.nPayload[1], 4);
}

TEST_F(ConfigureHandle, ConfigurationBuffersTravelAsCopies)
{
    using Bytes = std::vector<unsigned char>;
    constexpr size_t kAll = CConfigureMdl::kDecoderConfigSize, kRecord = CConfigureMdl::kDecoderRecordSize;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Returns the newest posted message, which carries the registry key of the copied buffer in
    // nPayload[4].
    const auto lastPosted = [&] { return ops.CallsNamed("PostCommand").back().msg; };
    const auto replyTo = [](const CMD_MSG& q, int result) {
        CMD_MSG r = q;
        r.nMsgKind = MSG_REPLY;
        r.nResult = result;
        return r;
    };
    // Stays true only while every tour signal arrives on the application's main thread.
    bool onGui = true;
    QObject::connect(handle, &CConfigureHandle::updateDigiChTourCfg, [&] {
        onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
    });

    // 268: the module fills record 3 of the copy; the page's buffer changes
    // only when the reply is handled on the controller's thread.
    Bytes page(kAll, 0x11);
    handle->GetDigiChTour(9, 3, page.data());
    CMD_MSG q = lastPosted();
    EXPECT_EQ(q.nCmdCode, REQ_CFG_GET_DECODER_TOUR);
    EXPECT_EQ(q.nPayload[6], 9);
    EXPECT_EQ(q.nPayload[7], 3);
    Bytes lent;
    ASSERT_TRUE(registry->LendBuffer(q.nPayload[4], &lent));
    EXPECT_EQ(lent, page);
    // Record 3 spans bytes 4+3*kRecord up to 4+4*kRecord, after a 4-byte lead, and only that
    // record is overwritten.
    std::fill(lent.begin() + 4 + 3 * kRecord, lent.begin() + 4 + 4 * kRecord, 0xAB);
    registry->ReturnBuffer(q.nPayload[4], lent);
    // The reply is handled on a foreign thread, so the page must stay 0x11 until the event loop
    // delivers the copy.
    std::thread([&] { handle->OnReply(q, replyTo(q, 1)); }).join();
    EXPECT_EQ(page, Bytes(kAll, 0x11));
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return !seen.isEmpty();
    }));
    EXPECT_EQ(page, lent);
    EXPECT_TRUE(onGui);

    // A failed read leaves the page alone; a forgotten one too. Either way
    // the copy is freed.
    const Bytes before = page;
    // Index -1 is passed straight into the request.
    handle->GetDigiChTour(9, -1, page.data());
    q = lastPosted();
    handle->OnReply(q, replyTo(q, -1));
    handle->GetDigiChTour(9, -1, page.data());
    CMD_MSG q2 = lastPosted();
    // After ForgetBuffer the successful reply still signals "tour 1" but no longer writes into the
    // page.
    handle->ForgetBuffer(page.data());
    handle->OnReply(q2, replyTo(q2, 1));
    EXPECT_EQ(page, before);
    EXPECT_EQ(seen, (QStringList{"tour 1", "tour 0", "tour 1"}));
    // The failed read and the forgotten read each leave no buffer behind in the registry.
    EXPECT_EQ(registry->BufferCount(), 0u);

    // 269 and 263 copy the bytes when posted.
    Bytes config(kAll, 0x22);
    handle->SetDigiChTour(9, 2, config.data());
    q = lastPosted();
    // The bytes are overwritten after posting, so the 0x22 found in the registry shows the copy
    // was made at post time.
    std::fill(config.begin(), config.end(), 0x33);
    ASSERT_TRUE(registry->TakeBuffer(q.nPayload[4], &lent));
    EXPECT_EQ(lent, Bytes(kAll, 0x22));
    // 64 bytes of config are copied; 7, 1 and 23 go to nPayload[0], [1] and [7].
    const int writeSeq = handle->SetDevConfig(5, 1, 23, config.data(), 64, 7);
    q = lastPosted();
    EXPECT_EQ(writeSeq, q.nSeqNo);
    EXPECT_EQ(q.nCmdCode, REQ_CFG_WRITE_CONFIG);
    EXPECT_EQ(q.nPayload[0], 7);
    EXPECT_EQ(q.nPayload[1], 1);
    EXPECT_EQ(q.nPayload[7], 23);
    ASSERT_TRUE(registry->TakeBuffer(q.nPayload[4], &lent));
    EXPECT_EQ(lent, Bytes(64, 0x33));

    // 262: taken back by its sequence number (0 here, as nothing stamps
    // one) once the module gave it back.
    Bytes host(64, 0);
    const int readSeq = handle->GetDevConfig(5, 1, 23, host.data(), int(host.size()), 0);
    q = lastPosted();
    EXPECT_EQ(readSeq, q.nSeqNo);
    ASSERT_TRUE(registry->LendBuffer(q.nPayload[4], &lent));
    // Gives -1 while the buffer is still lent out, and the host buffer is left untouched.
    EXPECT_EQ(handle->TakeDevConfig(readSeq, host.data(), int(host.size())), -1);  // still with the module
    lent[5] = 0x44;
    registry->ReturnBuffer(q.nPayload[4], lent);
    EXPECT_EQ(handle->TakeDevConfig(readSeq, host.data(), int(host.size())), 0);
    EXPECT_EQ(host[5], 0x44);
    // The first successful take consumed the copy, so a second take with the same sequence fails.
    EXPECT_EQ(handle->TakeDevConfig(readSeq, host.data(), int(host.size())), -1);
    EXPECT_EQ(registry->BufferCount(), 0u);

    // No room for a copy: nothing is posted.
    std::vector<int> held;
    // The registry is filled to kMaxBuffers, so the controller cannot store a copy and must refuse
    // the request.
    while (registry->BufferCount() < CRuntimeRegistry::kMaxBuffers)
        held.push_back(registry->AddBuffer(Bytes(1, 0)));
    const int posts = ops.Count("PostCommand");
    EXPECT_EQ(handle->GetDevConfig(5, 1, 23, host.data(), int(host.size()), 0), -1);
    EXPECT_EQ(ops.Count("PostCommand"), posts);
    // TearDown does not release the registry, so it is released here to leave no held buffers for
    // later tests.
    CRuntimeRegistry::ReleaseInstance();
}

} // namespace
