// Building blocks of the DDNS client: reference counting, pooled receive
// packets, locks, pooled send-queue rows and bounded text helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace farwire {

// Diagnostic lines of the library. A library must not write into the
// terminal of the program that loads it: the lines go to stderr only while
// the environment variable FARWIRE_DEBUG holds a value other than "" or "0".
bool DebugEnabled();
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Base of every message, packet and queue entry. A new object has count 0;
// the Release that brings the count to 0 destroys it (or, for pooled
// objects, returns it to its pool).
class YQ_IAddRefAble {
public:
    YQ_IAddRefAble() = default;
    YQ_IAddRefAble(const YQ_IAddRefAble&) = delete;
    YQ_IAddRefAble& operator=(const YQ_IAddRefAble&) = delete;
    virtual ~YQ_IAddRefAble() = default;
    virtual int AddRef();
    virtual int Release();
    int RefCount() const { return refCount_.load(); }

protected:
    std::atomic<int> refCount_{0};
};

// A block of received bytes on its way from the socket to the worker step.
class YQDataPacket : public YQ_IAddRefAble {
public:
    static constexpr int kSize = 102400;
    ~YQDataPacket() override;
    int Release() override;
    bool Prepare();

    std::unique_ptr<char[]> data;
    int length = 0;
    int offset = 0;
    int limit = 0;
    int capacity = 0;
};

// Process-wide pool of packets; packets are reused, never freed while the
// library is loaded.
class PacketPool {
public:
    static PacketPool& Instance();
    YQDataPacket* Take();          // one reference held for the caller
    void Put(YQDataPacket* packet); // called by the packet's last release
    size_t Size();

private:
    std::mutex lock_;
    std::deque<YQDataPacket*> pool_;
};

class CNewMutex : public YQ_IAddRefAble {
public:
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
};

class CNullMutex : public CNewMutex {
public:
    int Lock() override { return 0; }
    int Unlock() override { return 0; }
};

// Re-entrant for the thread that holds it.
class CThreadMutex : public CNewMutex {
public:
    int Lock() override { mutex_.lock(); return 0; }
    int Unlock() override { mutex_.unlock(); return 0; }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class DataRowPool;

// One entry of a transport's send queue. `owner`, when set, is kept alive
// (one reference) until the row is finished or dropped, so queued text can
// be sent from the owner's own buffer.
class DataRow : public YQ_IAddRefAble {
public:
    int Release() override;
    void SetOwner(YQ_IAddRefAble* newOwner);

    int remaining = 0;
    int entryTag = 0;
    int socketHandle = -1;
    int sendSequence = 0;
    int done = 0;
    const char* data = nullptr;
    DataRowPool* pool = nullptr;
    YQ_IAddRefAble* owner = nullptr;
};

class DataRowPool {
public:
    ~DataRowPool();
    DataRow* Take();
    void Put(DataRow* row);

private:
    CThreadMutex lock_;
    std::deque<DataRow*> rows_;
};

// --- bounded text operations -------------------------------------------

int FindChar(char c, const char* text);
int FindNthChar(char c, const char* text, int n);
int FindText(const char* needle, const char* text);
// Copies at most min(n, size - 1) characters and a NUL; answers the count.
int CopyBounded(size_t n, const char* source, size_t size, char* destination);
int CopyText(size_t size, const char* source, char* destination);
// Appends to a text in a 9216-byte buffer, never beyond 9215 characters.
int AppendText9216(char* destination, const char* source);

// Characters removed by trimming: space, tab, LF, FF, CR, backspace.
bool IsTrimChar(char c);
std::string_view Trim(std::string_view text);

// Lax decimal as the framing reads numbers: every character counts as a
// digit (c - '0'); wraps instead of overflowing.
int LaxDecimal(std::string_view text);
// Strict decimal: digits only, no sign, at most `max`; false otherwise.
bool StrictDecimal(std::string_view text, int64_t max, int64_t& value);
// Unsigned 32-bit reading of form values and attributes: leading white
// space and a sign accepted, stops at the first non-digit, saturates at
// 4294967295, a minus sign negates modulo 2^32.
uint32_t ReadUnsigned32(std::string_view text);
uint64_t ReadUnsigned64(std::string_view text);

// Growable text with a 64-bit number append.
class GrowableText {
public:
    ~GrowableText() { Clear(); }
    void Reserve(int capacity, int growth);
    void AppendInt64(int64_t value);
    void Clear();
    std::string Take() const { return text_ ? std::string(text_, static_cast<size_t>(length_)) : std::string(); }
    int capacity() const { return capacity_; }
    int length() const { return length_; }
    void SetLengthForTest(int length) { length_ = length; }

private:
    char* text_ = nullptr;
    int capacity_ = 0;
    int length_ = 0;
    int growth_ = 0;
};

// Overwrites memory that held secrets; not optimised away.
void WipeMemory(void* data, size_t size);

} // namespace farwire
