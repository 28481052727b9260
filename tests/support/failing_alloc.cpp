#include "failing_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_failBelow{0};
thread_local std::size_t t_failBelow = 0;

bool Fails(std::size_t size)
{
    return size < g_failBelow.load(std::memory_order_relaxed) || size < t_failBelow;
}
} // namespace

namespace halvex::test {

AllocationFailure::AllocationFailure(Scope scope, std::size_t below) : m_scope(scope)
{
    if (scope == Scope::kAllThreads)
        g_failBelow = below;
    else
        t_failBelow = below;
}

AllocationFailure::~AllocationFailure()
{
    if (m_scope == Scope::kAllThreads)
        g_failBelow = 0;
    else
        t_failBelow = 0;
}

} // namespace halvex::test

// GCC pairs the inlined operator new with its malloc and warns at the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (Fails(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms are replaced too: they must fail on demand like the
// others, and a sanitizer's own allocator would otherwise serve them while
// the delete above hands the block to free (a mismatch it reports).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (Fails(size))
        return nullptr;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
