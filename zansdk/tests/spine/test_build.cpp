#include <gtest/gtest.h>

#include <dlfcn.h>

#include "testsupport.h"

// The shipped library must load by name from the runtime folder, with no
// unresolved symbols.
TEST(Spine, ZansdkLoadsFromRuntimeFolder)
{
    const std::string path = halvex::test::RuntimeDir() + "/libZANSDK.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    dlclose(h);
}
