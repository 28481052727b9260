// The byte ring and FIFO between the threads that format log lines and the
// one writer thread that outputs them. Not locked itself: the log module
// guards it with its queue lock. Only the writer takes lines out, and a line
// stays readable in place until the writer pops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class CLogRing {
public:
    explicit CLogRing(uint32_t capacity);
    ~CLogRing();

    CLogRing(const CLogRing&) = delete;
    CLogRing& operator=(const CLogRing&) = delete;

    // Allocates the buffer when it is not there yet; false when the heap
    // refuses it.
    bool Allocate();
    // Drops every queued line and frees the buffer.
    void Release();
    bool Allocated() const { return buffer_ != nullptr; }

    // Copies `len` bytes (the line with its terminating zero) into the ring
    // and queues them. False when they do not fit into the free part, so no
    // unread line is ever written over.
    bool Push(const char* line, uint32_t len);
    // The oldest line, still in the ring; false when the queue is empty.
    bool Front(const char** text, uint32_t* len) const;
    // Takes the oldest line out and gives its bytes back.
    void Pop();
    void Clear();

    bool Empty() const { return queue_.empty(); }
    size_t Queued() const { return queue_.size(); }
    uint32_t Capacity() const { return capacity_; }
    uint32_t FreeBytes() const { return free_; }

private:
    struct Record {
        uint32_t pos;
        uint32_t len;
        // Bytes this line holds: its length, plus the tail of the ring that
        // was skipped when the line wrapped to the start. The tail only comes
        // back when the line is taken, after every older line.
        uint32_t held;
    };

    char* buffer_ = nullptr;
    uint32_t capacity_;
    uint32_t writePos_ = 0;
    uint32_t free_;
    std::deque<Record> queue_;
};
