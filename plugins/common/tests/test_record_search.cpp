// The record search of the plug-ins that have one, loaded by path as the host
// loads them. A search's answer runs on the plug-in's search thread; a host
// that starts its next search as soon as it has the answer (while that thread
// is still returning from it) must have the search accepted and answered.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <Orvo_Plugin.h>

#include "orvo_test_plugin.h"

namespace {

using namespace std::chrono_literals;
using orvotest::Plugin;

// One search's answer, as the host sees it.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    int count = 0;
    // Set: the answer starts a search itself, from the search thread.
    Plugin* searchFromAnswer = nullptr;
    RECORD_QUERY_PARAM query{};
    Answer* nested = nullptr;
    int nestedResult = 1;

    bool Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

void OnAnswer(RECORD_FILE_INFO*, int count, void* user)
{
    auto* a = static_cast<Answer*>(user);
    int result = 1;
    if (a->searchFromAnswer)
        result = a->searchFromAnswer->Orvo_QueryRecrodFile(&a->query, &OnAnswer, a->nested);
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->count = count;
        a->nestedResult = result;
        ++a->calls;
        a->cv.notify_all(); // under the lock: the test may drop `a` once it sees the call
    }
    // The host is told; the search thread is still busy with this answer.
    std::this_thread::sleep_for(50ms);
}

class RecordSearch : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin.Load(GetParam(), &error)) << error;
        ASSERT_TRUE(plugin.Orvo_InitSDK(1));
        // A login the device library does not know: the library fails the
        // search at once and the plug-in answers it with -1, no device needed.
        query.login = 4242;
        query.channel = 1;
        query.startTime = 0;
        query.endTime = 0x7FFFFFFF;
        query.recordKind = 0xFF;
        query.maxItems = 10;
    }
    void TearDown() override { plugin.Orvo_UnInitSDK(); }

    Plugin plugin;
    RECORD_QUERY_PARAM query{};
};

TEST_P(RecordSearch, SearchStartedRightAfterTheAnswerIsAcceptedAndAnswered)
{
    Answer answers[4];
    ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&query, &OnAnswer, &answers[0]), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(answers[i].Wait(10s));
        EXPECT_EQ(answers[i].count, -1);
        if (i + 1 < 4) {
            ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&query, &OnAnswer, &answers[i + 1]), 0);
        }
    }
}

// From the answer itself the plug-in cannot wait for its own search thread:
// that search is refused at once (no hang) and never answered, and the next
// search from the host is accepted.
TEST_P(RecordSearch, SearchFromTheAnswerIsRefusedWithoutHanging)
{
    Answer inner, outer, after;
    outer.searchFromAnswer = &plugin;
    outer.query = query;
    outer.nested = &inner;
    ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&query, &OnAnswer, &outer), 0);
    ASSERT_TRUE(outer.Wait(10s));
    EXPECT_EQ(outer.nestedResult, -1);
    ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&query, &OnAnswer, &after), 0);
    ASSERT_TRUE(after.Wait(10s)); // positive control for the refused one
    std::lock_guard<std::mutex> lock(inner.mu);
    EXPECT_EQ(inner.calls, 0);
}

// The result room comes from the host: a count no memory can hold is
// answered (here -1, from the library), never a crash of the process.
TEST_P(RecordSearch, HugeResultRoomIsAnsweredNotACrash)
{
    query.maxItems = 0x7FFFFFFF;
    Answer answer;
    ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&query, &OnAnswer, &answer), 0);
    ASSERT_TRUE(answer.Wait(10s));
    EXPECT_EQ(answer.count, -1);
}

INSTANTIATE_TEST_SUITE_P(Plugins, RecordSearch, ::testing::Values("libMURSDK.so", "libKELSDK.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(3, 6);
                         });

} // namespace
