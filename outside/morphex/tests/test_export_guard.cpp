// No C++ exception leaves an export of the stand-in libraries: one thrown
// inside becomes the export's failure value. The allocator of this program
// refuses small blocks on demand, for every library in the process.
#include "glim_api.h"
#include "morphex.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_failSmallAllocations{false};
} // namespace

void* operator new(std::size_t size)
{
    if (g_failSmallAllocations.load() && size < 64)
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    g_failSmallAllocations = true;
    const int32_t failed = create(&handle, &param);
    g_failSmallAllocations = false;
    EXPECT_EQ(failed, MORVEX_ERR_MEMORY);
    EXPECT_EQ(handle, nullptr);
    dlclose(lib);
}
