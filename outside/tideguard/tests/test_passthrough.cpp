// The QoS library loaded by name: packets pass straight to the raw-data
// callback; results follow the library's negative-code convention.
#include "testsupport.h"
#include "tideguard.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Binds each entry through dlopen and dlsym, as the library is loaded by name. Members initialise
// in declaration order, so lib is opened before the Get calls below; without the library every
// pointer is null and each test stops at its lib assertion.
struct Api {
    void* lib = dlopen((halvex::test::RuntimeDir() + "/libTideguard.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F Get(const char* name)
    {
        return reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
    }
    decltype(&varn_qos_lib_init) init = Get<decltype(init)>("varn_qos_lib_init");
    decltype(&varn_qos_lib_fini) fini = Get<decltype(fini)>("varn_qos_lib_fini");
    decltype(&varn_qos_client_create) create = Get<decltype(create)>("varn_qos_client_create");
    decltype(&varn_qos_client_destroy) destroy = Get<decltype(destroy)>("varn_qos_client_destroy");
    decltype(&varn_qos_client_add_pacekt) add = Get<decltype(add)>("varn_qos_client_add_pacekt");
    decltype(&varn_qos_client_set_cb_for_raw_data) setRaw = Get<decltype(setRaw)>("varn_qos_client_set_cb_for_raw_data");
    decltype(&varn_qos_client_set_mode) setMode = Get<decltype(setMode)>("varn_qos_client_set_mode");
    decltype(&varn_qos_get_qos_info) info = Get<decltype(info)>("varn_qos_get_qos_info");
    decltype(&varn_qos_get_err_string) errString = Get<decltype(errString)>("varn_qos_get_err_string");
    decltype(&varn_qos_lib_get_version) version = Get<decltype(version)>("varn_qos_lib_get_version");
    // Closes the handle the struct opened; each test gets its own handle.
    ~Api()
    {
        if (lib)
            dlclose(lib);
    }
};

// Strings built from pointer and length keep embedded zero bytes, so packets compare byte for
// byte.
struct Received {
    std::vector<std::string> packets;
    int32_t index = -1;
};

// Runs on the thread calling add; the bytes are copied before it returns.
void OnRaw(int32_t index, uint8_t* data, uint32_t len, void* user)
{
    auto* r = static_cast<Received*>(user);
    r->index = index;
    r->packets.emplace_back(reinterpret_cast<char*>(data), len);
}

TEST(TideguardExports, ExactlyTheTenEntries)
{
    // Lists the library's defined dynamic symbols, so an extra or missing exported function fails
    // the comparison.
    auto r = halvex::test::RunCommand({"nm", "-D", "--defined-only", halvex::test::RuntimeDir() + "/libTideguard.so"});
    std::set<std::string> got;
    size_t pos = 0;
    // A defined text symbol line ends in " T name"; the name runs from three characters past the
    // marker to the line end.
    while ((pos = r.output.find(" T ", pos)) != std::string::npos) {
        size_t end = r.output.find('\n', pos);
        got.insert(r.output.substr(pos + 3, end - pos - 3));
        pos = end;
    }
    const std::set<std::string> expected = {
        "varn_qos_lib_init", "varn_qos_lib_fini", "varn_qos_client_create", "varn_qos_client_destroy",
        "varn_qos_client_add_pacekt", "varn_qos_client_set_cb_for_raw_data", "varn_qos_client_set_mode",
        "varn_qos_get_qos_info", "varn_qos_get_err_string", "varn_qos_lib_get_version"};
    EXPECT_EQ(got, expected);
}

TEST(Tideguard, PacketsPassStraightToTheRawCallback)
{
    Api a;
    ASSERT_NE(a.lib, nullptr);
    ASSERT_EQ(a.init(), 0);
    int ctx = 0;
    // The preview session's record: its packet callback, its context, 8, 10, 0.
    VARN_QOS_CLIENT_PARAM p{nullptr, &ctx, 8, 10, 0};
    int32_t idx = a.create(&p);
    ASSERT_GE(idx, 0);
    // Receive mode is set to show delivery does not change with it: packets still pass straight
    // through.
    ASSERT_EQ(a.setMode(idx, VARN_QOS_MODE_RECEIVE), 0);
    Received got;
    ASSERT_EQ(a.setRaw(idx, &OnRaw, &got), 0);

    // A 4-byte packet holding a zero byte, a 1400-byte one and a single zero byte; each is
    // delivered, in order, before its add returns.
    std::vector<std::string> sent = {std::string("\x80\x60\x00\x01", 4), std::string(1400, 'x'), std::string(1, '\0')};
    for (const auto& s : sent)
        ASSERT_EQ(a.add(idx, reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())), 0);
    EXPECT_EQ(got.packets, sent);
    // The callback gets the client index it was registered for.
    EXPECT_EQ(got.index, idx);
    VARN_QOS_INFO info{};
    ASSERT_EQ(a.info(idx, &info), 0);
    // Both counters are 3 because the callback was set before the first add.
    EXPECT_EQ(info.packets, 3u);
    EXPECT_EQ(info.delivered, 3u);
    EXPECT_EQ(info.mode, uint32_t(VARN_QOS_MODE_RECEIVE));

    // Destroyed: nothing more is delivered and the index is unknown.
    ASSERT_EQ(a.destroy(idx), 0);
    uint8_t b = 1;
    // The slot is null after destroy, so Find reports VARN_QOS_E_NO_SESSION and the callback is
    // not reached.
    EXPECT_EQ(a.add(idx, &b, 1), VARN_QOS_E_NO_SESSION);
    EXPECT_EQ(got.packets.size(), 3u);
    // Inits and finis are paired in each test, so the count ends at zero whenever the library
    // stays loaded between tests.
    EXPECT_EQ(a.fini(), 0);
}

TEST(Tideguard, ErrorsAreNegativeCodesWithTexts)
{
    Api a;
    ASSERT_NE(a.lib, nullptr);
    VARN_QOS_CLIENT_PARAM p{nullptr, nullptr, 8, 10, 0};
    uint8_t b = 1;
    // Before init, create returns -1 (VARN_QOS_E_FAILED), while the other entries report
    // VARN_QOS_E_NOT_INIT.
    EXPECT_EQ(a.create(&p), -1); // before init
    EXPECT_EQ(a.add(0, &b, 1), VARN_QOS_E_NOT_INIT);
    EXPECT_EQ(a.fini(), VARN_QOS_E_NOT_INIT);
    // Two inits make the count 2, which the fini checks below rely on.
    ASSERT_EQ(a.init(), 0);
    ASSERT_EQ(a.init(), 0);
    // A null param also gives -1.
    EXPECT_EQ(a.create(nullptr), -1);
    int32_t idx = a.create(&p);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(a.add(idx, nullptr, 4), VARN_QOS_E_INVALID_ARG);
    // Indexes outside 0 to 511 are rejected before the table is read.
    EXPECT_EQ(a.add(-1, &b, 1), VARN_QOS_E_INVALID_ARG);
    EXPECT_EQ(a.add(VARN_QOS_MAX_CLIENTS, &b, 1), VARN_QOS_E_INVALID_ARG);
    EXPECT_EQ(a.setMode(idx, 7), VARN_QOS_E_INVALID_ARG);
    // With no callback the packet is counted, not delivered, and the call still succeeds.
    EXPECT_EQ(a.add(idx, &b, 1), 0); // no callback yet: taken and dropped
    // Clients are bounded.
    int created = 1;
    // Starts at 1 for idx; the cap of 1000 ends the loop should creation never fail, and the table
    // holds 512.
    while (created < 1000 && a.create(&p) >= 0)
        ++created;
    EXPECT_EQ(created, VARN_QOS_MAX_CLIENTS);
    // One fini of two keeps the library initialised; the second ends every client.
    EXPECT_EQ(a.fini(), 0);
    // After one of two finis the count is 1 and the client still accepts packets.
    EXPECT_EQ(a.add(idx, &b, 1), 0);
    EXPECT_EQ(a.fini(), 0);
    // The second fini cleared every client; with the count at zero, VARN_QOS_E_NOT_INIT comes
    // before any index check.
    EXPECT_EQ(a.add(idx, &b, 1), VARN_QOS_E_NOT_INIT);

    EXPECT_STREQ(a.errString(VARN_QOS_E_INVALID_ARG), "invalid arguments");
    EXPECT_STREQ(a.errString(VARN_QOS_E_NOT_INIT), "lib not initialized");
    // A code with no text of its own falls to the default.
    EXPECT_STREQ(a.errString(12345), "unknown error");
    EXPECT_EQ(a.version(), VARN_QOS_VERSION);
}

} // namespace
