// Stopping a picture or an audio upload halfway while the device still holds
// the link open: with a device that keeps reading, and with one that has
// stopped reading (its buffers full, the sender inside a send) while it
// still asks for chunks. Either way the stop returns at once with success,
// nothing more is sent (the device sees the link end), and the session and
// its handle are gone.
#include "request_fixture.h"

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "ZANSDK.h"
#include "audio/AudioUploadDownloadEngine.h"
#include "screenpic/PicUploadEngine.h"

namespace {

using namespace reqtest;

struct Transfer {
    const char* name;
    uint32_t nextChunk;   // the device status that asks for the next chunk
    bool firstByStatus;   // the first chunk waits for that status too
    int (*start)(int user, const char* path, int* session);
    int (*stop)(int session);
    int (*progress)(int session, int* percent);
    uint32_t (*sessions)();
};

const Transfer kTransfers[] = {
    {"picture", 24, false,
     [](int user, const char* path, int* session) {
         GetPicUploadEngine()->Init();
         const uint8_t param[kPicUploadParamSize] = {};
         return GetPicUploadEngine()->StartPicUpload(user, path, param, session);
     },
     [](int session) { return GetPicUploadEngine()->StopPicUpload(session); },
     [](int session, int* percent) { return GetPicUploadEngine()->GetPicUploadProgress(session, percent); },
     [] { return CPicUploadEngine::SessionCount(); }},
    {"audio", 3, true,
     [](int user, const char* path, int* session) {
         GetAudioUploadDownloadEngine()->Init();
         return GetAudioUploadDownloadEngine()->StartUploadAudio(user, 1, 0, path, session);
     },
     [](int session) { return GetAudioUploadDownloadEngine()->StopAudioTransfer(session); },
     [](int session, int* percent) {
         uint32_t value = 0;
         const int rc = GetAudioUploadDownloadEngine()->GetAudioTransferProgress(session, &value);
         *percent = int(value);
         return rc;
     },
     [] { return CAudioUploadDownloadEngine::SessionCount(); }},
};

class UploadStop : public RequestLinks {
protected:
    std::vector<uint32_t> Commands() const override { return {devsim::kCmdPicUpload, devsim::kCmdAudioUpload}; }
    halvex::test::TempDir dir;
};

// 12 MiB: more than the client's send buffer (at most 4 MiB here) and the
// device's fixed 16 KiB receive buffer hold, so a device that stops
// reading always stalls the sender before the end.
constexpr size_t kFileSize = 12u << 20;

TEST_F(UploadStop, StopHalfwayEndsTheSendingAndFreesTheSession)
{
    // The send bound lies far beyond the stop's: only the stop can end a
    // blocked send in time.
    SetRequestLinkRecvTimeout(20000);
    service->SetChunkForm(devsim::ChunkForm::LengthWithItself);
    service->SetReceiveBuffer(16 << 10);
    const std::string path = dir.file("upload.bin");
    halvex::test::WriteFile(path, std::string(kFileSize, '\x5A'));
    for (const Transfer& t : kTransfers) {
        for (const bool deviceReads : {true, false}) {
            SCOPED_TRACE(std::string(t.name) + (deviceReads ? ", device reading" : ", device stopped reading"));
            // Every chunk taken is acknowledged: the upload runs at full pace.
            service->SetChunkAck(devsim::StatusFrame(t.nextChunk));
            service->SetFirstFrame(t.firstByStatus ? std::optional(devsim::StatusFrame(t.nextChunk)) : std::nullopt);
            const size_t before = service->Chunks().size();
            const int opened = service->ChannelsOpened();
            int session = -1;
            ASSERT_EQ(t.start(user, path.c_str(), &session), 0) << LastError();
            ASSERT_TRUE(service->WaitForChannels(opened + 1, 5s));
            ASSERT_TRUE(service->WaitForChunks(before + 50, 10s));

            if (!deviceReads) {
                // The device stops reading but goes on asking for chunks;
                // each request also refreshes the picture's progress. The
                // sender is blocked in a send once the progress stands
                // still while requests keep coming.
                service->PauseReading(true);
                std::vector<uint8_t> requests;
                for (size_t i = 0; i < kFileSize / 1024 + 1; ++i) {
                    const auto frame = devsim::StatusFrame(t.nextChunk);
                    requests.insert(requests.end(), frame.begin(), frame.end());
                }
                ASSERT_TRUE(service->SendRaw(requests));
                int last = -1, steady = 0;
                ASSERT_TRUE(WaitUntil([&] {
                    service->SendStatus(t.nextChunk);
                    std::this_thread::sleep_for(20ms);
                    int now = -1;
                    t.progress(session, &now);
                    steady = now > 0 && now < 100 && now == last ? steady + 1 : 0;
                    last = now;
                    return steady >= 15;
                }, 20s)) << "progress " << last;
            }

            auto stopped = std::async(std::launch::async, t.stop, session);
            const bool inTime = stopped.wait_for(5s) == std::future_status::ready;
            if (!inTime)
                service->DropChannels();   // frees a sender blocked for good, so the test can end
            EXPECT_TRUE(inTime) << "the stop waited for the sender";
            EXPECT_EQ(stopped.get(), 0);

            // The device reads what is left and then meets the end of the
            // link: the client's side is closed, nothing more can come.
            service->PauseReading(false);
            EXPECT_TRUE(service->WaitForClosed(10s));
            size_t received = 0;
            const auto chunks = service->Chunks();
            for (size_t i = before; i < chunks.size(); ++i)
                received += chunks[i].size();
            EXPECT_GT(received, 0u);
            EXPECT_LT(received, kFileSize);

            int percent = 0;
            EXPECT_EQ(t.progress(session, &percent), -1);
            EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
            EXPECT_EQ(t.stop(session), -1);
            EXPECT_EQ(t.sessions(), 0u);
        }
    }
}

} // namespace
