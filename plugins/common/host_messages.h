// The host's message callbacks (alarm states and exceptions) of a plug-in.
// The device library reports these for every login at once, whichever
// manager made it, so they are kept in the plug-in's static memory and the
// library calls reach them without a manager: a manager that ends while the
// library still runs for a newer one leaves nothing behind that a late
// report could reach. Each callback remembers the manager that set it, and
// each login the manager that made it; both go when that manager closes.
#pragma once

#include "manager_holder.h"

#include <Orvo_Plugin.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

class HostMessages {
public:
    template <class Callback>
    struct Target {
        Callback callback = nullptr;
        void* user = nullptr;
    };

    // How long Forget waits for host callbacks still running. Beyond it
    // Forget gives up and such a callback is left to return; no new one
    // starts.
    static constexpr int kCallEndWaitMs = 2000;

    // Kind ORVO_MESSAGE_ALARM_STATE or ORVO_MESSAGE_EXCEPTION; others are ignored.
    void Set(const void* owner, int kind, void* callback, void* user)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (kind == ORVO_MESSAGE_ALARM_STATE) {
            m_alarm = {reinterpret_cast<ALARM_STATE_CALLBACK>(callback), user};
            m_alarmOwner = owner;
        } else if (kind == ORVO_MESSAGE_EXCEPTION) {
            m_exception = {reinterpret_cast<EXCEPTION_CALLBACK>(callback), user};
            m_exceptionOwner = owner;
        }
    }

    // A login `owner` made: the library's reports naming it reach the host
    // until it is removed or its manager closes. One entry per open login.
    void AddLogin(const void* owner, int login)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logins[login] = owner;
    }

    // AddLogin unless the owner has closed: `closed`, the owner's flag, is
    // read under `ownerLock`, the lock its closing sets it under before it
    // calls Forget, so a login is either found by Forget or refused here.
    // False when refused: the caller ends the login itself.
    bool AddLoginIfOpen(const void* owner, int login, std::mutex& ownerLock, const bool& closed)
    {
        std::lock_guard<std::mutex> lock(ownerLock);
        if (closed)
            return false;
        AddLogin(owner, login);
        return true;
    }

    void RemoveLogin(int login)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logins.erase(login);
    }

    // Ends what `owner` left with the host: the callbacks it set (and nobody
    // replaced since) are cleared, and reports naming its logins reach the
    // host no more; those logins are returned, for the owner to end. Waits
    // up to kCallEndWaitMs for host callbacks still running, so that none
    // runs once it returned (from within a callback it cannot wait for
    // itself and does not wait).
    std::vector<int> Forget(const void* owner)
    {
        std::vector<int> logins;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_alarmOwner == owner)
            m_alarm = {};
        if (m_exceptionOwner == owner)
            m_exception = {};
        for (auto it = m_logins.begin(); it != m_logins.end();) {
            if (it->second == owner) {
                logins.push_back(it->first);
                it = m_logins.erase(it);
            } else {
                ++it;
            }
        }
        if (t_inCallback == 0)
            m_callEnded.wait_for(lock, std::chrono::milliseconds(kCallEndWaitMs), [this] { return m_running == 0; });
        return logins;
    }

    // Runs `call(target)` with the host's alarm (exception) callback while
    // one is set and `login` is an open login of a manager; false when not.
    template <class Call>
    bool ToAlarm(int login, Call&& call)
    {
        return Deliver(m_alarm, login, call);
    }

    template <class Call>
    bool ToException(int login, Call&& call)
    {
        return Deliver(m_exception, login, call);
    }

    Target<ALARM_STATE_CALLBACK> Alarm()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_alarm;
    }

    Target<EXCEPTION_CALLBACK> Exception()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_exception;
    }

private:
    template <class Callback, class Call>
    bool Deliver(const Target<Callback>& slot, int login, Call& call)
    {
        Target<Callback> target;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!slot.callback || m_logins.count(login) == 0)
                return false;
            target = slot;
            ++m_running;
        }
        struct Running {
            HostMessages& self;
            Running(HostMessages& s) : self(s) { ++t_inCallback; }
            ~Running()
            {
                --t_inCallback;
                {
                    std::lock_guard<std::mutex> lock(self.m_lock);
                    --self.m_running;
                }
                self.m_callEnded.notify_all();
            }
        } running(*this);
        call(target);
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_callEnded; // m_running went down
    Target<ALARM_STATE_CALLBACK> m_alarm;
    Target<EXCEPTION_CALLBACK> m_exception;
    const void* m_alarmOwner = nullptr;
    const void* m_exceptionOwner = nullptr;
    std::map<int, const void*> m_logins; // open login -> the manager that made it
    int m_running = 0;                   // host callbacks running now
    static inline thread_local int t_inCallback = 0; // on this thread, inside a callback
};

// The plug-in's one set.
inline HostMessages& PluginHostMessages()
{
    return PluginStatic<HostMessages>();
}
