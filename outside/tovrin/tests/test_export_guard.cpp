// No C++ exception leaves a Tovrin_* entry: one thrown inside becomes the
// entry's failure value. The allocator of this program fails on demand.
#include <gtest/gtest.h>

#include <cstdint>

#include "failing_alloc.h"
#include "tovrin.h"

TEST(TovrinExportGuard, AnExceptionInsideAnEntryBecomesItsFailure)
{
    const uint8_t bytes[64] = {0x1A, 0x45, 0xDF, 0xA3};
    // Positive control: a reader takes the bytes while allocations work.
    void* reader = Tovrin_Create(0, 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Tovrin_Feed(reader, bytes, int(sizeof bytes)), 0);
    Tovrin_Destroy(reader);

    // A fresh reader has no buffer yet: keeping the bytes allocates, and
    // that throws inside the entry.
    reader = Tovrin_Create(0, 0);
    ASSERT_NE(reader, nullptr);
    int fed = 0;
    {
        halvex::test::AllocationFailure noMemory;
        fed = Tovrin_Feed(reader, bytes, int(sizeof bytes));
    }
    EXPECT_EQ(fed, -1);
    Tovrin_Destroy(reader);
}
