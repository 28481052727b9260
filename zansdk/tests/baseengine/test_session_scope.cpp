// An operation run on a session leaves it however it ends: one that throws
// (the exports turn the exception into a failure value) must leave the
// slot's lock, the session's callers and its turn as a returning one does,
// or the next operation and the session's stop wait for ever.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"

namespace {

using namespace std::chrono_literals;

class ToySession : public CBaseSession<ToySession> {
public:
    int GetUserID() override { return 0; }
    int Stop() override
    {
        m_users.CloseAndWait(100ms, "ToyStop", 0);
        return 0;
    }
    int Fini() override { return 0; }
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeTurn(std::chrono::milliseconds wait) { return m_users.TakeTurn(wait); }
    void GiveTurn() { m_users.GiveTurn(); }

private:
    SessionUsers m_users;
};

// Module id 22 belongs to no module of the library.
class ToyEngine : public CBaseModule<ToySession, 22, ToySession, 4> {};

// Runs `work` on a thread of its own; true when it returned within `limit`.
// A thread still running then is let go, so a hang fails the test instead of
// holding it.
bool ReturnsWithin(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        work();
        done->store(true);
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    if (!done->load()) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

int OpenToySession()
{
    return ToyEngine::OpenSession(
        0, [](ToySession*, int) { return 0; }, [](ToySession*, int) { return 0; });
}

struct ThrowingCase {
    const char* name;
    std::function<int(int index)> run; // runs an operation that throws
};

class SessionScope : public ::testing::TestWithParam<ThrowingCase> {
protected:
    void SetUp() override { ToyEngine::EngineInit(); }
};

TEST_P(SessionScope, AnOperationThatThrowsLeavesTheSessionFreeForTheNextAndForTheStop)
{
    const int index = OpenToySession();
    ASSERT_GE(index, 0);
    EXPECT_THROW(GetParam().run(index), std::runtime_error);

    // The next operation in turn, from another thread, gets the slot's lock
    // and the turn at once.
    int next = -1;
    ASSERT_TRUE(ReturnsWithin(
        [&] { next = ToyEngine::UseSessionInTurn(index, 2s, [](ToySession*) { return 7; }); }, 10s))
        << "the next operation waits for the slot's lock";
    EXPECT_EQ(next, 7) << "the next operation did not get the turn";

    // The stop, from another thread, finds nobody inside.
    int closed = -1;
    ASSERT_TRUE(ReturnsWithin([&] { closed = ToyEngine::CloseSession(index); }, 10s))
        << "the session's stop waits for a caller that left by an exception";
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(ToyEngine::GetSession(index), nullptr);
}

int Throw(ToySession*)
{
    throw std::runtime_error("operation failed");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SessionScope,
    ::testing::Values(ThrowingCase{"WithSession", [](int i) { return ToyEngine::WithSession(i, &Throw); }},
                      ThrowingCase{"UseSession", [](int i) { return ToyEngine::UseSession(i, &Throw); }},
                      ThrowingCase{"UseSessionInTurn",
                                   [](int i) { return ToyEngine::UseSessionInTurn(i, 1s, &Throw); }}),
    [](const ::testing::TestParamInfo<ThrowingCase>& info) { return std::string(info.param.name); });

} // namespace
