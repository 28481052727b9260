// Holds a chosen thread inside a link it found through the command table,
// through the table's test seam, so a test can end the link under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/CommandTable.h"
#include "link/LinkEnv.h"

namespace linkhold {

// The first lookup of the armed thread waits there until released (or a
// bound passed, so a failed test cannot hang). Installs the hook while it
// lives.
class LinkHold {
public:
    LinkHold()
    {
        Current() = this;
        SetLinkUseHookForTest(&LinkHold::Hook);
    }
    // Any thread of the library may be inside the hook: the hold ends only
    // once none is.
    ~LinkHold()
    {
        Release();
        SetLinkUseHookForTest(nullptr);
        Current() = nullptr;
        while (Inside() != 0)
            std::this_thread::yield();
    }
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

    // Called on the thread to hold, before its operation.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(mu_);
        target_ = std::this_thread::get_id();
    }
    bool WaitHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return held_; });
    }
    // The id of the link the held thread found.
    int HeldId()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return heldId_;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    // The hold the hook serves, and the threads inside the hook. A thread
    // counts itself in before it looks for the hold, so a hold it finds
    // waits for it to leave.
    static std::atomic<LinkHold*>& Current()
    {
        static std::atomic<LinkHold*> current{nullptr};
        return current;
    }
    static std::atomic<int>& Inside()
    {
        static std::atomic<int> inside{0};
        return inside;
    }
    static void Hook(int id)
    {
        ++Inside();
        if (LinkHold* h = Current())
            h->Hold(id);
        --Inside();
    }
    void Hold(int id)
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (std::this_thread::get_id() != target_ || held_)
            return;
        held_ = true;
        heldId_ = id;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::thread::id target_;
    bool held_ = false;
    bool released_ = false;
    int heldId_ = -1;
};

// True once the link of `id` is stopped: a send on it is refused before it
// reaches the network, with no error of its own (a network failure sets one).
// The probe may put a byte on a link that still runs.
inline bool LinkStopped(int id)
{
    char probe = 0;
    SendBuffer one = {&probe, 1};
    LinkSetLastError(0);
    return SendCommandContentWithoutRecv(id, &one, 100) == -1 && LinkGetLastError() == 0;
}

} // namespace linkhold
