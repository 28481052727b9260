#include "media/decodechannelmanager.h"
#include "media/mediareport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

struct Recorder : IMediaReporter {
    std::vector<std::pair<int, int>> got;
    void DecodeError(int port, int errorCode) override { got.emplace_back(port, errorCode); }
};

} // namespace

// The decode-channel manager reports through the installed receiver only; with
// none installed a report is dropped without harm, and a receiver installed
// again receives again (the control that the drop was not a broken path).
TEST(MediaReport, DecodeErrorsGoToTheInstalledReceiverOnly)
{
    CDecodeChannelManager* mgr = CDecodeChannelManager::GetInstance();
    uint32_t now = 5000;
    mgr->SetClock([&] { return now; });
    auto recorder = std::make_shared<Recorder>();
    using Got = std::vector<std::pair<int, int>>;

    SetMediaReporter(recorder);
    mgr->HandleDecodeError(3, 7);
    EXPECT_EQ(recorder->got, (Got{{3, 7}}));

    SetMediaReporter(nullptr);
    now += 100;
    mgr->HandleDecodeError(3, 8);
    EXPECT_EQ(recorder->got, (Got{{3, 7}}));

    SetMediaReporter(recorder);
    now += 100;
    mgr->HandleDecodeError(4, 9);
    EXPECT_EQ(recorder->got, (Got{{3, 7}, {4, 9}}));

    SetMediaReporter(nullptr);
    mgr->SetClock(nullptr);
}
