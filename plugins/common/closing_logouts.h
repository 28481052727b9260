// The logouts of a manager that closes. A logout waits for the device's
// answer up to the library's own limit, so a closing manager must not log
// its logins out one after the other on the caller's thread: they run on a
// few threads of their own, at most kThreads at once, and closing waits for
// them at most kWaitMs from their start. Beyond it they run on to their own
// end, each thread holding the manager (`keep`) until then, so the manager,
// and with it the device library, ends only after the last logout returned.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

class ClosingLogouts {
public:
    using Logout = std::function<void(int login)>;

    static constexpr int kWaitMs = 1000;
    static constexpr size_t kThreads = 8;

    ClosingLogouts() = default;
    ClosingLogouts(const ClosingLogouts&) = delete;
    ClosingLogouts& operator=(const ClosingLogouts&) = delete;
    ~ClosingLogouts()
    {
        for (std::thread& thread : m_threads)
            thread.detach();
    }

    // Starts logging every login out with `logout`; a logout whose thread
    // cannot start runs on the caller's thread. Returns when closing stops
    // waiting for them (kWaitMs from now): the caller does its other closing
    // work meanwhile and then waits with WaitUntil.
    std::chrono::steady_clock::time_point Start(const std::vector<int>& logins, const Logout& logout,
                                                const std::shared_ptr<const void>& keep)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->pending.insert(m_state->pending.end(), logins.begin(), logins.end());
        }
        const size_t threads = std::min(kThreads, logins.size());
        for (size_t i = 0; i < threads; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_state->lock);
                ++m_state->running;
            }
            try {
                m_threads.emplace_back([state = m_state, work = Logout(logout), held = keep]() mutable {
                    Work(*state, work, held);
                });
            } catch (const std::system_error&) {
                Logout own = logout;
                std::shared_ptr<const void> none;
                Work(*m_state, own, none);
            }
        }
        return deadline;
    }

    // Waits for the logouts until `deadline`; true when every one returned.
    // Threads that ended are joined (they only return from here on); beyond
    // the deadline they are let go, to end on their own.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(m_state->lock);
            ended = m_state->ended.wait_until(lock, deadline, [this] { return m_state->running == 0; });
        }
        for (std::thread& thread : m_threads) {
            if (ended)
                thread.join();
            else
                thread.detach();
        }
        m_threads.clear();
        return ended;
    }

    // Waits for logouts still running, without limit: the end of a manager
    // that no thread holds (one not shared), before what they use goes. On a
    // logout thread (where a held manager ends) there is nothing left to
    // wait for: what the threads still do touches only their shared state.
    void Wait()
    {
        if (t_logoutOf == m_state.get())
            return;
        std::unique_lock<std::mutex> lock(m_state->lock);
        m_state->ended.wait(lock, [this] { return m_state->running == 0; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended; // running went down to 0
        std::deque<int> pending;
        size_t running = 0; // threads that may still take a login
    };

    // Takes logins until none is left. The thread then lets go of what it
    // holds (the manager may end here) before it counts as ended, so a
    // closing that saw every logout end also ends the manager itself.
    static void Work(State& state, Logout& logout, std::shared_ptr<const void>& keep)
    {
        t_logoutOf = &state;
        for (;;) {
            int login = 0;
            {
                std::lock_guard<std::mutex> lock(state.lock);
                if (state.pending.empty())
                    break;
                login = state.pending.front();
                state.pending.pop_front();
            }
            logout(login);
        }
        logout = nullptr;
        keep.reset();
        t_logoutOf = nullptr;
        std::lock_guard<std::mutex> lock(state.lock);
        if (--state.running == 0)
            state.ended.notify_all();
    }

    static inline thread_local const State* t_logoutOf = nullptr; // the logouts this thread runs
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<std::thread> m_threads; // started and neither joined nor let go yet
};
