// Collects what a stream callback delivers, in order, for tests of the
// preview engine and the live-view exports. The callback may run on any
// thread; `closed` lets a test count deliveries that arrive after a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvex::test {

struct StreamSink {
    std::mutex mu;
    std::vector<std::pair<uint32_t, std::string>> blocks;
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};

    static void Callback(int32_t, uint32_t type, char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<StreamSink*>(user);
        if (self->closed.load())
            ++self->afterClose;
        std::lock_guard<std::mutex> lock(self->mu);
        self->blocks.emplace_back(type, std::string(data, length));
    }
    size_t Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& b : blocks)
            n += b.first == type;
        return n;
    }
    size_t Bytes(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& b : blocks)
            n += b.first == type ? b.second.size() : 0;
        return n;
    }
    std::vector<std::pair<uint32_t, std::string>> Take()
    {
        std::lock_guard<std::mutex> lock(mu);
        return blocks;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mu);
        blocks.clear();
    }
};

} // namespace halvex::test
