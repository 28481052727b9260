// The streams of a manager whose callbacks the device library hands straight
// to the host (playback, download, talk): they are filed by handle with their
// kind, so that closing the manager can stop each with its kind's stop entry
// before the host is told it is done.
#pragma once

#include <map>
#include <mutex>

class DirectStreams {
public:
    // Files a stream that started. False once closed: the caller stops the
    // stream itself and fails its start, so nothing of it reaches the host.
    bool Add(int handle, int kind)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed)
            return false;
        m_streams[handle] = kind;
        return true;
    }

    // Forgets a stream the host stopped.
    void Remove(int handle)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_streams.erase(handle);
    }

    // Refuses new streams from now on and hands over those filed (handle to
    // kind), each to be stopped by the caller.
    std::map<int, int> Close()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        std::map<int, int> streams;
        streams.swap(m_streams);
        return streams;
    }

private:
    std::mutex m_lock;
    std::map<int, int> m_streams;
    bool m_closed = false;
};
