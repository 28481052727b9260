// The host's message callbacks (alarm states and exceptions) of a plug-in.
// The device library reports these for every login at once, whichever
// manager made it, so they are kept in the plug-in's static memory and the
// library calls reach them without a manager: a manager that ends while the
// library still runs for a newer one leaves nothing behind that a late
// report could reach. Each callback remembers the manager that set it and
// goes with that manager.
#pragma once

#include "manager_holder.h"

#include <Orvo_Plugin.h>

#include <mutex>

class HostMessages {
public:
    template <class Callback>
    struct Target {
        Callback callback = nullptr;
        void* user = nullptr;
    };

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

    // Clears the callbacks `owner` set and nobody replaced since.
    void Forget(const void* owner)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_alarmOwner == owner)
            m_alarm = {};
        if (m_exceptionOwner == owner)
            m_exception = {};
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
    std::mutex m_lock;
    Target<ALARM_STATE_CALLBACK> m_alarm;
    Target<EXCEPTION_CALLBACK> m_exception;
    const void* m_alarmOwner = nullptr;
    const void* m_exceptionOwner = nullptr;
};

// The plug-in's one set.
inline HostMessages& PluginHostMessages()
{
    return PluginStatic<HostMessages>();
}
