// No C++ exception leaves an export of the shipped library: one thrown
// inside becomes the export's failure value with error 41. The allocator of
// this program fails on demand, for every library in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ZANSDK.h"
#include "testsupport.h"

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

TEST(ExportGuard, AnExceptionInsideAnExportBecomesItsFailureWithError41)
{
    ASSERT_EQ(ZAN_Init(), 1);
    // Positive control: the export works while allocations do.
    const uint16_t port = halvex::test::FreeTcpPort();
    const int32_t good = ZAN_StartListen("127.0.0.1", port, nullptr, nullptr);
    ASSERT_GE(good, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_StopListen(good), 1);

    g_failAllocations = true;
    const int32_t failed = ZAN_StartListen("127.0.0.1", port, nullptr, nullptr);
    g_failAllocations = false;
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_ALLOC_RESOURCE));
    EXPECT_EQ(ZAN_Cleanup(), 1);
}
