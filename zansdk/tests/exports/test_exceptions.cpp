// No C++ exception leaves an export of the shipped library: one thrown
// inside becomes the export's failure value with error 41. The allocator of
// this program fails on demand, for every library in the process.
#include <memory>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "failing_alloc.h"
#include "testsupport.h"

// The PTZ protocol query makes its reply buffer before it looks at the
// user, so a failing allocator throws inside the export itself: only the
// export's guard stands between std::bad_alloc and the caller.
TEST(ExportGuard, AnExceptionInsideAnExportBecomesItsFailureWithError41)
{
    ASSERT_EQ(ZAN_Init(), 1);
    auto list = std::make_unique<PTZ_PROTOCOL_LIST>();
    // Positive control: with allocations working the query gets as far as
    // the user, whom nobody logged in.
    EXPECT_EQ(ZAN_GetPTZProtocol(0, list.get()), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_USERNOTEXIST));

    ZAN_BOOL failed = 1;
    {
        halvex::test::AllocationFailure noMemory;
        failed = ZAN_GetPTZProtocol(0, list.get());
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_ALLOC_RESOURCE));
    EXPECT_EQ(ZAN_Cleanup(), 1);
}

// The listen engine makes its session without throwing and reports the
// missing memory itself.
TEST(ExportGuard, AListenServerWithoutMemoryFailsWithError41)
{
    ASSERT_EQ(ZAN_Init(), 1);
    // Positive control: the export works while allocations do.
    const uint16_t port = halvex::test::FreeTcpPort();
    const int32_t good = ZAN_StartListen("127.0.0.1", port, nullptr, nullptr);
    ASSERT_GE(good, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_StopListen(good), 1);

    int32_t failed = 0;
    {
        halvex::test::AllocationFailure noMemory;
        failed = ZAN_StartListen("127.0.0.1", port, nullptr, nullptr);
    }
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_ALLOC_RESOURCE));
    EXPECT_EQ(ZAN_Cleanup(), 1);
}
