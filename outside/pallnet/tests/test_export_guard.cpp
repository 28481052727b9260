// No C++ exception leaves a Pallnet_* entry: one thrown inside becomes the
// entry's failure value. The allocator of this program fails on demand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "failing_alloc.h"
#include "pallnet.h"

TEST(PallnetExportGuard, AnExceptionInsideAnEntryBecomesItsFailure)
{
    // The search builds its list of targets before it sends anything, so
    // the first allocation throws inside the entry.
    std::vector<uint8_t> buffer(PALLNET_SEARCH_RECORD);
    int returned = -1;
    int found = -1;
    {
        halvex::test::AllocationFailure noMemory;
        found = Pallnet_Search(buffer.data(), int(buffer.size()), &returned, 50);
    }
    EXPECT_EQ(found, 0);
}
