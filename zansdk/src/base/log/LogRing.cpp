#include "log/LogRing.h"

#include <cstdlib>
#include <cstring>

CLogRing::CLogRing(uint32_t capacity) : capacity_(capacity), free_(capacity) {}

CLogRing::~CLogRing()
{
    Release();
}

bool CLogRing::Allocate()
{
    if (!buffer_)
        buffer_ = static_cast<char*>(std::malloc(capacity_ ? capacity_ : 1));
    return buffer_ != nullptr;
}

void CLogRing::Release()
{
    Clear();
    std::free(buffer_);
    buffer_ = nullptr;
}

bool CLogRing::Push(const char* line, uint32_t len)
{
    if (!buffer_ || len > free_)
        return false;
    uint32_t pos = writePos_;
    uint32_t held = len;
    const uint32_t tail = capacity_ - writePos_;
    if (tail < len) {
        // Wrapping leaves the tail unused until this line is read; it counts
        // as used, or the next line could land on lines not yet read.
        held = tail + len;
        if (held > free_)
            return false;
        pos = 0;
    }
    std::memcpy(buffer_ + pos, line, len);
    queue_.push_back(Record{pos, len, held});
    writePos_ = pos + len;
    free_ -= held;
    return true;
}

bool CLogRing::Front(const char** text, uint32_t* len) const
{
    if (queue_.empty())
        return false;
    *text = buffer_ + queue_.front().pos;
    *len = queue_.front().len;
    return true;
}

void CLogRing::Pop()
{
    if (queue_.empty())
        return;
    free_ += queue_.front().held;
    queue_.pop_front();
    // An empty ring starts over at the beginning, so a long line never has
    // to wrap around an empty tail.
    if (queue_.empty())
        writePos_ = 0;
}

void CLogRing::Clear()
{
    queue_.clear();
    writePos_ = 0;
    free_ = capacity_;
}
