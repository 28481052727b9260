/*
 * Checks ConvertCommandStatusToErrorCode and MapCommandStatus: listed device statuses map to fixed
 * SDK error numbers with result 0, statuses inside kept ranges pass through with their own number,
 * and any other status gives -1 and kUnknownStatusError. The error is preset to 12345 on each
 * call, so a path that never writes it shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "protocol/StatusConvertErrorCode.h"

TEST(CommandStatus, TableEntriesAndKeptRanges)
{
    const struct {
        uint32_t status;
        uint32_t error;
        int result;
    } cases[] = {
        {1, 0, 0},      {3, 1, 0},       {4, 2, 0},       {5, 13, 0},     {6, 6, 0},
        {9, 16, 0},     {10, 16, 0},     {13, 23, 0},     {14, 11, 0},    {17, 14, 0},
        {18, 5, 0},     {30, 47, 0},     {33, 29, 0},     {34, 55, 0},    {35, 55, 0},
        {39, 0, 0},     {42, 90, 0},     {54, 86, 0},     {57, 91, 0},    {64, 87, 0},
        {67, 99, 0},    {100, 0, 0},
        // Device errors that share the SDK's numbers keep them.
        {150, 150, 0},  {198, 198, 0},   {200, 200, 0},   {250, 250, 0},  {399, 399, 0},
        {800, 800, 0},  {802, 802, 0},   {901, 901, 0},   {912, 912, 0},  {951, 951, 0},
        {1201, 1201, 0}, {1216, 1216, 0},
    };
    for (const auto& c : cases) {
        uint32_t error = 12345;
        EXPECT_EQ(ConvertCommandStatusToErrorCode(c.status, &error), c.result) << "status " << c.status;
        EXPECT_EQ(error, c.error) << "status " << c.status;
    }
}

// An unknown status is a failure: it must neither read as "No error" (0)
// nor take the meaning of an SDK code that shares its number (2, 19, 199 …).
TEST(CommandStatus, UnknownStatusesGiveOneDistinctError)
{
    // Includes values just outside the ends of each kept range, such as 149, 199, 400, 799, 803,
    // 900, 913, 950, 952, 1200 and 1217, and the largest uint32_t.
    for (uint32_t status : {0u, 2u, 19u, 20u, 21u, 24u, 29u, 40u, 41u, 55u, 56u, 58u, 59u, 65u, 66u, 68u,
                            99u, 101u, 149u, 199u, 400u, 799u, 803u, 900u, 913u, 950u, 952u, 1200u, 1217u,
                            0xFFFFFFFFu}) {
        uint32_t error = 12345;
        EXPECT_EQ(ConvertCommandStatusToErrorCode(status, &error), -1) << "status " << status;
        EXPECT_EQ(error, kUnknownStatusError) << "status " << status;
    }
    // A zero here would make an unknown status read as success.
    EXPECT_NE(kUnknownStatusError, 0u);
}

TEST(CommandStatus, OnlySuccessAndLoginStepsMapToNoError)
{
    // Scans 0 to 2000 through MapCommandStatus; only 1, 39 and 100 may carry error 0.
    for (uint32_t status = 0; status <= 2000; ++status) {
        const CommandStatusError m = MapCommandStatus(status);
        if (m.error == 0) {
            EXPECT_TRUE(status == 1 || status == 39 || status == 100) << "status " << status;
        }
    }
}
