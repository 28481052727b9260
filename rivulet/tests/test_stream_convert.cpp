// The recording converter over a fake conversion library: the order of its
// calls, what each failure undoes, and the output path through the shared
// converter table.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "ConvertHandleTable.h"
#include "LastError.h"
#include "LibPaths.h"
#include "StreamConvert.h"

using namespace rivulet;

namespace {

struct FakeMorphex {
    explicit FakeMorphex(const std::string& variant)
    {
        SetLibraryPaths((std::string(RIVULET_FAKES_DIR) + "/" + variant).c_str());
        loaded = CStreamConvert::LoadConvertLib() == 0;
        handle = dlopen(LibraryPath(OutsideLib::Morphex).c_str(), RTLD_NOW | RTLD_NOLOAD);
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "Fake_Reset"));
        calls = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "Fake_Calls"));
        answer = reinterpret_cast<void (*)(const char*, long)>(dlsym(handle, "Fake_SetAnswer"));
        lastArg = reinterpret_cast<long (*)(const char*, int)>(dlsym(handle, "Fake_LastArg"));
        emit = reinterpret_cast<void (*)(uint32_t)>(dlsym(handle, "Fake_Emit"));
        reset();
    }
    ~FakeMorphex()
    {
        dlclose(handle);
        CStreamConvert::UnloadConvertLib();
    }
    bool loaded = false;
    void* handle = nullptr;
    void (*reset)();
    int (*calls)(const char*);
    void (*answer)(const char*, long);
    long (*lastArg)(const char*, int);
    void (*emit)(uint32_t);
};

const uint8_t kHeader[40] = {1, 2, 3};

void CountBytes(ConvertChunk* chunk, void* user) { *static_cast<uint64_t*>(user) += chunk->len; }

}  // namespace

TEST(RivuletStreamConvert, RunsAndDeliversChunksToItsOwner)
{
    FakeMorphex fake("full");
    ASSERT_TRUE(fake.loaded);
    SetLastError(77);
    CStreamConvert convert;
    uint64_t bytes = 0;
    convert.SetDataCallBack(&CountBytes, &bytes);
    ASSERT_EQ(convert.GreateHead("/tmp/x.mp4", kHeader, 5, 0), 0);
    EXPECT_TRUE(convert.Running());
    // No target file unless asked for; the slot number travels as user value.
    EXPECT_EQ(fake.lastArg("MORVEX_Start", 2), 0);
    EXPECT_EQ(fake.lastArg("MORVEX_RegisterOutputDataCallBack", 0), convert.TableIndex());
    EXPECT_EQ(CConvertHandleTable::Get(convert.TableIndex()), &convert);
    fake.emit(100);
    fake.emit(28);
    EXPECT_EQ(bytes, 128u);
    EXPECT_EQ(convert.Convert(kHeader, 40), 0);
    EXPECT_EQ(fake.lastArg("MORVEX_InputData", 2), 40);
    EXPECT_EQ(convert.ManualSwitch("/tmp/y.mp4"), 0);
    fake.answer("MORVEX_InputData", 5);
    EXPECT_EQ(convert.Convert(kHeader, 40), -1);

    const int index = convert.TableIndex();
    EXPECT_EQ(convert.Stop(), 0);
    EXPECT_FALSE(convert.Running());
    EXPECT_EQ(CConvertHandleTable::Get(index), nullptr);
    EXPECT_EQ(fake.calls("MORVEX_Release"), 1);
    // After the stop a late chunk reaches nobody.
    fake.emit(5);
    EXPECT_EQ(bytes, 128u);
    EXPECT_EQ(convert.Convert(kHeader, 40), -1);
    // With the target flag the file name reaches the library.
    ASSERT_EQ(convert.GreateHead("/tmp/z.ps", kHeader, 1, 1), 0);
    EXPECT_EQ(fake.lastArg("MORVEX_Start", 2), 1);
    // A second head stops the running converter first.
    ASSERT_EQ(convert.GreateHead("/tmp/z.ps", kHeader, 1, 0), 0);
    EXPECT_EQ(fake.calls("MORVEX_Stop"), 2);
    EXPECT_EQ(convert.Stop(), 0);
    EXPECT_EQ(GetLastError(), 77);
}

TEST(RivuletStreamConvert, FailuresUndoWhatWasDone)
{
    FakeMorphex fake("full");
    ASSERT_TRUE(fake.loaded);
    struct Case {
        const char* failing;
        int stops;
        int releases;
    } cases[] = {
        {"MORVEX_Create", 0, 0},
        {"MORVEX_Start", 0, 1},
        {"MORVEX_RegisterOutputDataCallBack", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        fake.reset();
        fake.answer(c.failing, 0x80000003L);
        CStreamConvert convert;
        EXPECT_EQ(convert.GreateHead(nullptr, kHeader, 2, 0), -1);
        EXPECT_FALSE(convert.Running());
        EXPECT_EQ(convert.TableIndex(), -1);
        EXPECT_EQ(fake.calls("MORVEX_Stop"), c.stops);
        EXPECT_EQ(fake.calls("MORVEX_Release"), c.releases);
    }
    // A failing stop keeps the handle; the owner still deletes the object,
    // which leaves nothing in the table.
    fake.reset();
    int index = -1;
    {
        CStreamConvert convert;
        ASSERT_EQ(convert.GreateHead(nullptr, kHeader, 2, 0), 0);
        index = convert.TableIndex();
        fake.answer("MORVEX_Stop", 1);
        EXPECT_EQ(convert.Stop(), -1);
        EXPECT_TRUE(convert.Running());
    }
    EXPECT_EQ(CConvertHandleTable::Get(index), nullptr);
}

TEST(RivuletStreamConvert, MissingEntriesAndLibrary)
{
    {
        FakeMorphex fake("partial");
        ASSERT_TRUE(fake.loaded);
        CStreamConvert convert;
        ASSERT_EQ(convert.GreateHead(nullptr, kHeader, 2, 0), 0);
        EXPECT_EQ(convert.ManualSwitch("/tmp/next.ts"), -1);
        EXPECT_EQ(convert.Stop(), 0);
    }
    // Library gone: every operation fails and calls nothing.
    SetLibraryPaths("/no/such/folder");
    EXPECT_EQ(CStreamConvert::LoadConvertLib(), -1);
    CStreamConvert convert;
    EXPECT_EQ(convert.GreateHead(nullptr, kHeader, 2, 0), -1);
    EXPECT_EQ(convert.Convert(kHeader, 40), -1);
    EXPECT_EQ(convert.Stop(), -1);
    EXPECT_EQ(convert.Release(), -1);
}
