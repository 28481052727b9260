// No C++ exception leaves an export of the stand-in libraries: one thrown
// inside becomes the export's failure value. The allocator of this program
// refuses small blocks on demand, for every library in the process.
#include "glim_api.h"
#include "morphex.h"
#include "failing_alloc.h"

TEST(MorphexExportGuard, AnExceptionInsideAnExportBecomesItsFailure)
{
    void* lib = mediatest::LoadLibrary("libMorphex.so");
    ASSERT_NE(lib, nullptr);
    auto create = mediatest::Bind<decltype(&MORVEX_Create)>(lib, "MORVEX_Create");
    auto release = mediatest::Bind<decltype(&MORVEX_Release)>(lib, "MORVEX_Release");
    MORVEX_CREATE_PARAM param{};
    param.targetFormat = MORVEX_FORMAT_PS;
    void* handle = nullptr;
    // Positive control: a converter is made while allocations work.
    ASSERT_EQ(create(&handle, &param), MORVEX_OK);
    ASSERT_EQ(release(handle), MORVEX_OK);

    handle = nullptr;
    int32_t failed = 0;
    {
        halvex::test::AllocationFailure noSmallBlocks(halvex::test::AllocationFailure::Scope::kAllThreads, 64);
        failed = create(&handle, &param);
    }
    EXPECT_EQ(failed, MORVEX_ERR_MEMORY);
    EXPECT_EQ(handle, nullptr);
    dlclose(lib);
}
