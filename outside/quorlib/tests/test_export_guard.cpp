// No C++ exception leaves a Quor_* entry: one thrown inside becomes the
// entry's failure value. The allocator of this program fails on demand.
#include <gtest/gtest.h>

#include "failing_alloc.h"
#include "quorlib.h"
#include "testsupport.h"

TEST(QuorlibExportGuard, AnExceptionInsideAnEntryBecomesItsFailure)
{
    ASSERT_EQ(Quor_Init(nullptr, nullptr), 1);
    // Nobody listens on the port.
    const uint16_t port = halvex::test::FreeTcpPort();
    // Positive control: with allocations working the login gets as far as
    // the connection, which is refused (error 2).
    int error = -1;
    EXPECT_EQ(Quor_Login("127.0.0.1", port, "admin", "secret", nullptr, 0, &error), 0);
    EXPECT_EQ(error, 2);

    // The session is made before the connection: the allocation throws
    // inside the entry.
    int login = -1;
    {
        halvex::test::AllocationFailure noMemory;
        login = Quor_Login("127.0.0.1", port, "admin", "secret", nullptr, 0, &error);
    }
    EXPECT_EQ(login, 0);
    Quor_Cleanup();
}
