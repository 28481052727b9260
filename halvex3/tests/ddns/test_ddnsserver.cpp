// The DDNS lookup over the real libFarwire.so, loaded by absolute path from
// the runtime folder, against the DDNS test server on loopback.
#include "logic/ddnslookup.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The server runs as a child started with posix_spawn (which the thread
// sanitizer follows, unlike a raw clone) and is stopped by its pid.
pid_t g_server = -1;
int g_port = 0;
FarwireLibrary* g_library = nullptr;

struct Result {
    bool ok = false;
    int error = -1;
    FarwireDeviceInfo info{};
};

// The library keeps the callback context of its first initialisation, so
// every lookup over it goes through the process-wide record, as in the
// program.
bool CanConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

Result Lookup(const QString& name, const QString& password, const char* device,
              int port = g_port, const QString& host = "127.0.0.1")
{
    DDNS_SETTINGS* settings = GetDDNSSettings();
    settings->SetServer(host, port, name, password);
    Result r;
    r.ok = settings->QueryDDNSDeviceById(device, &r.info, &r.error);
    return r;
}

} // namespace

class DdnsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_library = new FarwireLibrary;
        const std::string path = halvex::test::RuntimeDir() + "/" + kFarwireLibraryName;
        ASSERT_TRUE(g_library->Load(path)) << path << ": " << g_library->error();
        GetDDNSSettings()->SetFarwireApi(g_library->api());
        // Long enough for loopback, short enough for the stalled cases.
        GetDDNSSettings()->SetAnswerTimeoutMs(1500);

        g_port = halvex::test::FreeTcpPort();
        const std::string script = halvex::test::SourceDir() + "/tools/ddnssim/ddnssim.py";
        const std::string port = std::to_string(g_port);
        std::vector<std::string> argv = {"python3", script, "--port", port, "--stall-seconds", "3"};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&g_server, "python3", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);

        // Ready once it accepts a connection.
        ASSERT_TRUE(halvex::test::WaitUntil([] { return CanConnect(g_port); }, std::chrono::seconds(20)))
            << "the DDNS test server did not start";
    }

    static void TearDownTestSuite()
    {
        if (g_server > 0) {
            kill(g_server, SIGKILL);
            waitpid(g_server, nullptr, 0);
            g_server = -1;
        }
        GetDDNSSettings()->SetFarwireApi(nullptr);
        // The library object only holds the bound functions; it stays loaded.
        delete g_library;
        g_library = nullptr;
    }

    void TearDown() override { EXPECT_EQ(GetDDNSSettings()->PendingLookups(), 0u); }
};

TEST_F(DdnsServerTest, RegisteredDeviceResolvesToAddressAndCredentials)
{
    const Result r = Lookup("admin", "secret", "DEV-0001");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, 1);
    EXPECT_STREQ(r.info.devid, "DEV-0001");
    EXPECT_STREQ(r.info.trueip, "203.0.113.7");
    EXPECT_EQ(r.info.mediaport, 8000u);
    EXPECT_STREQ(r.info.username, "camuser");
    EXPECT_STREQ(r.info.userpsw, "cam&<pw>\"");
    EXPECT_EQ(r.info.status, 1u);
}

TEST_F(DdnsServerTest, RefusalsAndTimeOutsGiveTheirErrors)
{
    const int closedPort = halvex::test::FreeTcpPort();
    struct Case {
        const char* name;
        QString user, password;
        const char* device;
        int port; // 0: the server's
        int error;
    };
    const Case cases[] = {
        {"wrong password", "admin", "nope", "DEV-0001", 0, 5},
        {"unknown account", "nobody", "x", "DEV-0001", 0, 5},
        {"unknown device", "viewer", "view-pass", "DEV-9999", 0, 8},
        {"login never answered", "fault-stall", "x", "DEV-0001", 0, 6},
        {"query never answered", "admin", "secret", "fault-stall", 0, 9},
        {"nothing listens", "admin", "secret", "DEV-0001", closedPort, 3},
        {"negative port", "admin", "secret", "DEV-0001", -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Lookup(c.user, c.password, c.device, c.port ? c.port : g_port);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        QString text;
        GetDDNSErrorText(r.error, &text);
        EXPECT_TRUE(text.startsWith("DDNS")) << text.toStdString();
    }
}

TEST_F(DdnsServerTest, ConcurrentLookupsKeepTheirOwnAnswers)
{
    // Lookups from several threads at once, each on its own client handle;
    // half ask for a device that does not exist.
    GetDDNSSettings()->SetServer("127.0.0.1", g_port, "admin", "secret");
    std::atomic<int> found{0}, missing{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                FarwireDeviceInfo info{};
                int error = -1;
                const bool exists = (t + i) % 2 == 0;
                const bool ok = GetDDNSSettings()->QueryDDNSDeviceById(exists ? "DEV-0001" : "DEV-NONE", &info, &error);
                if (exists && ok && error == 1 && std::string(info.trueip) == "203.0.113.7")
                    ++found;
                else if (!exists && !ok && error == 8)
                    ++missing;
                else
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(found, 6);
    EXPECT_EQ(missing, 6);
}
