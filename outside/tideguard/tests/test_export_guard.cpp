// No C++ exception leaves a varn_qos_* entry. Packets are handed to the
// client's raw-data callback on the caller's thread; one that throws ends
// the delivery with the library's failure code instead of unwinding
// through the library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>

#include "testsupport.h"
#include "tideguard.h"

namespace {

void Throwing(int32_t, uint8_t*, uint32_t, void*)
{
    throw std::runtime_error("callback failed");
}

void Counting(int32_t, uint8_t*, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
}

template <typename F>
F Bind(void* lib, const char* name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

} // namespace

TEST(TideguardExportGuard, AnExceptionInsideAnEntryBecomesItsFailure)
{
    void* lib = dlopen((halvex::test::RuntimeDir() + "/libTideguard.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = Bind<decltype(&varn_qos_lib_init)>(lib, "varn_qos_lib_init");
    auto fini = Bind<decltype(&varn_qos_lib_fini)>(lib, "varn_qos_lib_fini");
    auto create = Bind<decltype(&varn_qos_client_create)>(lib, "varn_qos_client_create");
    auto destroy = Bind<decltype(&varn_qos_client_destroy)>(lib, "varn_qos_client_destroy");
    auto setRaw = Bind<decltype(&varn_qos_client_set_cb_for_raw_data)>(lib, "varn_qos_client_set_cb_for_raw_data");
    auto add = Bind<decltype(&varn_qos_client_add_pacekt)>(lib, "varn_qos_client_add_pacekt");
    ASSERT_TRUE(init && fini && create && destroy && setRaw && add);

    ASSERT_EQ(init(), VARN_QOS_E_OK);
    VARN_QOS_CLIENT_PARAM param{};
    const int32_t client = create(&param);
    ASSERT_GE(client, 0);
    uint8_t packet[12] = {0x80};
    // Positive control: the packet reaches a callback that returns.
    int delivered = 0;
    ASSERT_EQ(setRaw(client, &Counting, &delivered), VARN_QOS_E_OK);
    EXPECT_EQ(add(client, packet, sizeof packet), VARN_QOS_E_OK);
    EXPECT_EQ(delivered, 1);

    ASSERT_EQ(setRaw(client, &Throwing, nullptr), VARN_QOS_E_OK);
    EXPECT_EQ(add(client, packet, sizeof packet), VARN_QOS_E_FAILED);
    // The client's lock was released on the way out: it can still be changed.
    EXPECT_EQ(setRaw(client, &Counting, &delivered), VARN_QOS_E_OK);

    EXPECT_EQ(destroy(client), VARN_QOS_E_OK);
    EXPECT_EQ(fini(), VARN_QOS_E_OK);
    dlclose(lib);
}
