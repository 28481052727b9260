/*
 * Supplies the library's shared helpers: a debug line writer switched by the environment,
 * intrusive reference counting, recycling pools, bounded C-text copying and searching, decimal
 * parsing, a growable text buffer and memory wiping. A packet whose count reaches zero returns to
 * one process-wide pool with its used bytes wiped; a row returns to the pool that made it, or is
 * deleted when it has none. Each pool guards its list with a mutex, so taking and returning may
 * happen on different threads.
 */
#include "base.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace farwire {

bool DebugEnabled()
{
    // Read once, on the first call, so later changes to the variable have no effect; any nonempty
    // value but 0 turns output on.
    static const bool enabled = [] {
        const char* v = std::getenv("FARWIRE_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

void DebugLine(const char* format, ...)
{
    if (!DebugEnabled())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // At most 510 characters are kept, leaving room for the newline; the line then goes out in one
    // write, bypassing stdio buffering.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[len++] = '\n';
    [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, line, len);
}

int YQ_IAddRefAble::AddRef()
{
    return ++refCount_;
}

int YQ_IAddRefAble::Release()
{
    int n = --refCount_;
    if (n > 0)
        return n;
    delete this;
    return 0;
}

// --- packets -------------------------------------------------------------

YQDataPacket::~YQDataPacket() = default;

// A pooled packet keeps its buffer, so only a first use or an earlier failed allocation allocates;
// on failure capacity drops to 0 and false is returned.
bool YQDataPacket::Prepare()
{
    length = 0;
    offset = 0;
    if (capacity < kSize) {
        data.reset(new (std::nothrow) char[kSize]);
        if (!data) {
            capacity = 0;
            return false;
        }
        capacity = kSize;
    }
    limit = kSize;
    return true;
}

int YQDataPacket::Release()
{
    int n = --refCount_;
    if (n > 0)
        return n;
    refCount_ = 0;
    PacketPool::Instance().Put(this);
    return 0;
}

PacketPool& PacketPool::Instance()
{
    // Never destroyed: packets may still be released by threads that end
    // during process exit.
    static PacketPool* pool = new PacketPool;
    return *pool;
}

// Allocation happens outside the lock; the packet comes with one reference, and a new one has no
// buffer until Prepare gives it one. Null when allocation fails.
YQDataPacket* PacketPool::Take()
{
    YQDataPacket* packet = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!pool_.empty()) {
            packet = pool_.front();
            pool_.pop_front();
        }
    }
    if (!packet)
        packet = new (std::nothrow) YQDataPacket;
    if (packet)
        packet->AddRef();
    return packet;
}

void PacketPool::Put(YQDataPacket* packet)
{
    // Received bytes may hold credentials; do not leave them in the pool.
    if (packet->data && packet->length > 0)
        WipeMemory(packet->data.get(), static_cast<size_t>(packet->length));
    std::lock_guard<std::mutex> guard(lock_);
    packet->length = 0;
    packet->offset = 0;
    try {
        pool_.push_back(packet);
    } catch (const std::bad_alloc&) {
        // Released from destructors too, so it must not throw: a packet the
        // pool has no room for is freed instead.
        delete packet;
    }
}

size_t PacketPool::Size()
{
    std::lock_guard<std::mutex> guard(lock_);
    return pool_.size();
}

// --- send-queue rows -----------------------------------------------------

void DataRow::SetOwner(YQ_IAddRefAble* newOwner)
{
    // The new owner gains its reference before the old one loses its, so setting the same owner
    // again cannot drop its count to zero.
    if (newOwner)
        newOwner->AddRef();
    if (owner)
        owner->Release();
    owner = newOwner;
}

// A row made by a pool goes back to it with no owner and done cleared; a row without one is
// deleted.
int DataRow::Release()
{
    int n = --refCount_;
    if (n > 0)
        return n;
    refCount_ = 0;
    SetOwner(nullptr);
    if (pool) {
        done = 0;
        pool->Put(this);
    } else {
        delete this;
    }
    return 0;
}

DataRowPool::~DataRowPool()
{
    for (DataRow* row : rows_)
        delete row;
}

DataRow* DataRowPool::Take()
{
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        if (!rows_.empty()) {
            DataRow* row = rows_.front();
            rows_.pop_front();
            return row;
        }
    }
    DataRow* row = new (std::nothrow) DataRow;
    if (row)
        row->pool = this;
    return row;
}

void DataRowPool::Put(DataRow* row)
{
    std::lock_guard<CThreadMutex> guard(lock_);
    rows_.push_back(row);
}

// --- text ----------------------------------------------------------------

int FindChar(char c, const char* text)
{
    const char* p = std::strchr(text, c);
    return p ? static_cast<int>(p - text) : -1;
}

// n counts from 1: FindNthChar('/', "a/b/c", 2) is 3, and n of 0 or less never matches.
int FindNthChar(char c, const char* text, int n)
{
    for (int i = 0; text[i]; ++i)
        if (text[i] == c && --n == 0)
            return i;
    return -1;
}

int FindText(const char* needle, const char* text)
{
    const char* p = std::strstr(text, needle);
    return p ? static_cast<int>(p - text) : -1;
}

// Copies up to n characters and up to size - 1, stopping at a NUL: n 10, size 4 and "hello" give
// "hel" and 3.
int CopyBounded(size_t n, const char* source, size_t size, char* destination)
{
    if (size == 0)
        return 0;
    size_t limit = std::min(n, size - 1);
    size_t i = 0;
    for (; i < limit && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
    return static_cast<int>(i);
}

int CopyText(size_t size, const char* source, char* destination)
{
    return CopyBounded(std::numeric_limits<size_t>::max(), source, size, destination);
}

// The destination is taken as 9216 bytes, text and NUL; with 9210 characters held, "abcdefgh" adds
// 5 and answers 5.
int AppendText9216(char* destination, const char* source)
{
    size_t have = strnlen(destination, 9216);
    if (have >= 9215)
        return 0;
    size_t room = 9215 - have;
    size_t add = strnlen(source, room);
    std::memcpy(destination + have, source, add);
    destination[have + add] = '\0';
    return static_cast<int>(add);
}

bool IsTrimChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\b';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsTrimChar(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimChar(text.back()))
        text.remove_suffix(1);
    return text;
}

// No checks: each character adds its code minus 48 in wrapping 32-bit arithmetic, so "42" gives 42
// and "1a" gives 59.
int LaxDecimal(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text)
        value = value * 10u + static_cast<uint32_t>(static_cast<unsigned char>(c) - 48u);
    return static_cast<int>(value);
}

bool StrictDecimal(std::string_view text, int64_t max, int64_t& value)
{
    // Eighteen digits at most keep v below 10^18, so it cannot overflow; signs and spaces are
    // refused, and value is untouched on failure.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return false;
    value = v;
    return true;
}

namespace {
// Skips leading white space, takes an optional sign, then digits up to the first other character;
// empty or digitless text gives 0.
template <typename T>
T ReadUnsigned(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    T value = 0;
    bool overflow = false;
    constexpr T kMax = std::numeric_limits<T>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        T digit = static_cast<T>(text[i] - '0');
        // Tests value * 10 + digit > kMax without overflowing: in 32 bits "4294967296" reaches
        // 429496729 with digit 6, above 429496728, so the result is the maximum, even with a minus
        // sign.
        if (value > (kMax - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return kMax;
    // A minus sign wraps the value: "-1" gives the type's maximum.
    return negative ? static_cast<T>(T(0) - value) : value;
}
} // namespace

uint32_t ReadUnsigned32(std::string_view text)
{
    return ReadUnsigned<uint32_t>(text);
}

uint64_t ReadUnsigned64(std::string_view text)
{
    return ReadUnsigned<uint64_t>(text);
}

void GrowableText::Reserve(int capacity, int growth)
{
    Clear();
    text_ = static_cast<char*>(std::calloc(static_cast<size_t>(capacity), 1));
    capacity_ = text_ ? capacity : 0;
    growth_ = growth;
}

void GrowableText::AppendInt64(int64_t value)
{
    // Grows by growth_, plus 30 when growth_ is under 31, leaving at least 30 bytes free, so the
    // longest value, 20 characters and a NUL, always fits; a failed realloc keeps the old text and
    // appends nothing.
    if (capacity_ - length_ <= 30) {
        int grown = capacity_ + growth_ + (growth_ < 31 ? 30 : 0);
        char* bigger = static_cast<char*>(std::realloc(text_, static_cast<size_t>(grown)));
        if (!bigger)
            return;
        text_ = bigger;
        capacity_ = grown;
    }
    int n = std::snprintf(text_ + length_, static_cast<size_t>(capacity_ - length_), "%lld",
                          static_cast<long long>(value));
    if (n > 0)
        length_ += n;
}

void GrowableText::Clear()
{
    std::free(text_);
    text_ = nullptr;
    capacity_ = length_ = growth_ = 0;
}

void WipeMemory(void* data, size_t size)
{
    // explicit_bzero is not removed by the optimizer the way a memset of memory about to die may
    // be; null or zero size does nothing.
    if (data && size)
        explicit_bzero(data, size);
}

} // namespace farwire
