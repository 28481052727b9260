/*
 * Tests the dynamic-library layer against a test library whose absolute path is built in as
 * LUX_TESTLIB_PATH and which exports lux_test_answer returning 42. LUX_LoadLibrary must accept
 * only an absolute, existing path of acceptable length, and LUX_GetProcAddress must return null
 * for a missing symbol or a null argument. CLuxDynamicLib wraps a handle: copies and assignments
 * each hold their own reference, so the library stays usable after the first holder is deleted,
 * and a holder built from a raw handle recovers the library path.
 */
#include <gtest/gtest.h>

#include <string>

#include "lux_dynlib.h"
#include "testsupport.h"

namespace {

using AnswerFn = int (*)();
const std::string kLib = LUX_TESTLIB_PATH;

// Returns -1 for a null symbol, so a failed lookup shows as a wrong value instead of a call
// through null.
int CallAnswer(void* sym)
{
    return sym ? reinterpret_cast<AnswerFn>(sym)() : -1;
}

} // namespace

TEST(LuxDynLib, LoadsByAbsolutePathAndResolvesSymbols)
{
    LUX_MODULE_T m = LUX_LoadLibrary(kLib.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(CallAnswer(LUX_GetProcAddress(m, "lux_test_answer")), 42);
    EXPECT_EQ(LUX_GetProcAddress(m, "lux_test_missing"), nullptr);
    EXPECT_EQ(LUX_GetProcAddress(m, nullptr), nullptr);
    EXPECT_EQ(LUX_GetProcAddress(nullptr, "lux_test_answer"), nullptr);
    EXPECT_EQ(LUX_FreeLibrary(m), 0);
    EXPECT_EQ(LUX_FreeLibrary(nullptr), -1);
}

TEST(LuxDynLib, RefusesSearchPathRelativeAndOverlongNames)
{
    // Only the file name after the last slash, used to try loading without a directory and through
    // "./".
    const std::string base = kLib.substr(kLib.find_last_of('/') + 1);
    EXPECT_EQ(LUX_LoadLibrary(base.c_str()), nullptr) << "bare name through the search path";
    EXPECT_EQ(LUX_LoadLibrary(("./" + base).c_str()), nullptr) << "relative to the current directory";
    // Even a common system library name is refused because it is not an absolute path.
    EXPECT_EQ(LUX_LoadLibrary("libc.so.6"), nullptr);
    EXPECT_EQ(LUX_LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(LUX_LoadLibrary(""), nullptr);
    // One slash, 300 letters and ".so" make a 304-character path, which must be refused.
    const std::string longPath = "/" + std::string(300, 'a') + ".so";
    EXPECT_EQ(LUX_LoadLibrary(longPath.c_str()), nullptr);
    EXPECT_EQ(LUX_LoadLibrary("/nonexistent/libnothing.so"), nullptr);
}

TEST(LuxDynLib, HolderCopiesOwnTheirReference)
{
    CLuxDynamicLib empty;
    EXPECT_FALSE(empty.IsLoaded());
    EXPECT_EQ(empty.GetSymbol("lux_test_answer"), nullptr);

    CLuxDynamicLib* first = new CLuxDynamicLib(kLib.c_str());
    ASSERT_TRUE(first->IsLoaded());
    EXPECT_EQ(std::string(first->Path()), kLib) << "slashes kept";
    CLuxDynamicLib copy(*first);
    CLuxDynamicLib assigned;
    assigned = *first;
    delete first;
    // The library stays loaded for the copies.
    EXPECT_EQ(CallAnswer(copy.GetSymbol("lux_test_answer")), 42);
    EXPECT_EQ(CallAnswer(assigned.GetSymbol("lux_test_answer")), 42);
    EXPECT_EQ(copy.GetSymbol(nullptr), nullptr);

    // A holder built from a raw handle adopts it and still reports the full path, and copying it
    // keeps it loaded.
    CLuxDynamicLib adopted(LUX_LoadLibrary(kLib.c_str()));
    EXPECT_EQ(std::string(adopted.Path()), kLib);
    CLuxDynamicLib adoptedCopy(adopted);
    EXPECT_TRUE(adoptedCopy.IsLoaded());
}
