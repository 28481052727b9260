// No C++ exception leaves an Ondrel_* export: one thrown inside becomes the
// export's failure value with last error 7. The allocator of this program
// fails on demand.
#include <gtest/gtest.h>

#include "Rivulet.h"
#include "failing_alloc.h"

TEST(RivuletExportGuard, AnExceptionInsideAnExportBecomesItsFailureWithError7)
{
    // The download's job and its record are made on the heap: with every
    // allocation failing, the export must still answer.
    int index = 0;
    {
        halvex::test::AllocationFailure noMemory;
        index = Ondrel_StartDownload("http://127.0.0.1:9/file", nullptr, "/nonexistent/x", nullptr);
    }
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Ondrel_GetLastError(), ONDREL_ERR_MEMORY);
}
