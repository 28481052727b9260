// No C++ exception leaves an Ondrel_* export: one thrown inside becomes the
// export's failure value with last error 7. The allocator of this program
// fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Rivulet.h"

namespace {
std::atomic<bool> g_failAllocations{false};
} // namespace

void* operator new(std::size_t size)
{
    if (g_failAllocations.load())
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(RivuletExportGuard, AnExceptionInsideAnExportBecomesItsFailureWithError7)
{
    // The download's job and its record are made on the heap: with every
    // allocation failing, the export must still answer.
    g_failAllocations = true;
    const int index = Ondrel_StartDownload("http://127.0.0.1:9/file", nullptr, "/nonexistent/x", nullptr);
    g_failAllocations = false;
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Ondrel_GetLastError(), ONDREL_ERR_MEMORY);
}
