// The streams of a manager whose callbacks the device library hands straight
// to the host (playback, download, talk): they are filed by handle with their
// kind, so that closing the manager can stop each with its kind's stop entry
// before the host is told it is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

class DirectStreams {
public:
    using Stop = std::function<void(int handle, int kind)>;

    // How long Close waits for starts still running. Beyond it Close gives
    // up; such a start still stops its stream and fails when it returns,
    // but the stream may call the host until then.
    static constexpr int kStartEndWaitMs = 2000;

    // Runs `start` (a handle > 0, or a failure) and files the stream it
    // started. Once closed, no start runs and a start that comes back
    // afterwards is stopped with `stop` and fails: 0 is returned.
    int Open(int kind, const std::function<int()>& start, const Stop& stop)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_closed)
                return 0;
            ++m_starting;
        }
        struct Ended {
            DirectStreams& self;
            ~Ended()
            {
                {
                    std::lock_guard<std::mutex> lock(self.m_lock);
                    --self.m_starting;
                }
                self.m_startEnded.notify_all();
            }
        } ended{*this};
        const int handle = start();
        if (handle <= 0)
            return 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_closed) {
                m_streams[handle] = kind;
                return handle;
            }
        }
        // Closed while the stream opened: stopped before the host knows it.
        stop(handle, kind);
        return 0;
    }

    // Forgets a stream the host stopped.
    void Remove(int handle)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_streams.erase(handle);
    }

    // Refuses new streams from now on, stops each one filed with `stop`, and
    // waits up to kStartEndWaitMs for starts still running to stop theirs.
    // False when a start was still running at the limit.
    bool Close(const Stop& stop)
    {
        std::map<int, int> streams;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            streams.swap(m_streams);
        }
        for (const auto& [handle, kind] : streams)
            stop(handle, kind);
        std::unique_lock<std::mutex> lock(m_lock);
        return m_startEnded.wait_for(lock, std::chrono::milliseconds(kStartEndWaitMs),
                                     [this] { return m_starting == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_startEnded; // m_starting went down
    std::map<int, int> m_streams;         // handle -> kind
    int m_starting = 0;                   // starts running in Open
    bool m_closed = false;
};
