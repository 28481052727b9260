// A prepared installation for the real Vaultron: a program folder in a
// temporary root (a copy of the program, the device plug-ins and their
// device libraries linked from the build, SDK/SDKInfo.xml), the user's
// folder with its files, a recording folder; the devsim program as the
// cameras; Vaultron run as a child with its messages in a file.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// Declared here so that Child::Start can copy the test's own environment into the child's before
// appending the extra entries.
extern char** environ;

namespace vaultron_rig {

using halvex::test::ReadFile;
using halvex::test::RuntimeDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

// The loopback port that every command helper below connects to; it is fixed rather than chosen at
// run time.
constexpr unsigned short kCommandPort = 9800;

inline int ConnectCommandPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kCommandPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Probe for WaitUntil: true while something accepts on the command port. The connection is closed
// at once, without sending a line.
inline bool CommandPortOpen()
{
    const int fd = ConnectCommandPort();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Sends `data` on a new connection; everything the program writes until it
// closes the connection (bounded).
inline std::string Exchange(const std::string& data)
{
    // A failed connect returns the text "<no connection>", so an assertion on the answer fails
    // with a readable value rather than an empty string.
    const int fd = ConnectCommandPort();
    if (fd < 0)
        return "<no connection>";
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[256];
    // Reads at most 100 chunks of 256 bytes (25600 bytes), each waiting up to 10 s, so a peer that
    // keeps writing cannot hold the test forever.
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        // On a poll timeout or error, "<timeout>" is appended to whatever was already read. A
        // program that neither answers nor closes therefore yields exactly "<timeout>".
        if (::poll(&p, 1, 10000) <= 0) {
            out += "<timeout>";
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returning 0 means the program closed the connection, which is the normal end. An
        // empty result therefore means the connection was closed without any answer.
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// A child process with its output in a file; killed when still running at
// the end.
class Child {
public:
    // Holds no process until Start succeeds: m_pid is -1 and m_reaped is true, so Kill and the
    // destructor do nothing.
    Child() = default;
    // Copying is deleted because two objects would otherwise kill and reap the same pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills a child that is still running and waits for it, so a failing test leaves no process
    // behind holding a port.
    ~Child() { Kill(); }

    // args[0] must be a path, since posix_spawn does not search PATH. extraEnv entries
    // ("NAME=value") follow the inherited ones. The child's standard input is /dev/null, and its
    // stdout and stderr both go to logFile, which is truncated on each start.
    bool Start(const std::vector<std::string>& args, const std::string& logFile,
               const std::vector<std::string>& extraEnv = {})
    {
        // The strings are copied because argv needs non-const char* from data(), and they must
        // live until posix_spawn returns.
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Both descriptors are opened with O_CLOEXEC. The dup2 file actions give the child plain
        // copies on 0, 1 and 2, so the originals can be closed right after the spawn.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, devnull, 0);
        posix_spawn_file_actions_adddup2(&actions, log, 1);
        posix_spawn_file_actions_adddup2(&actions, log, 2);
        // posix_spawn returns an error number instead of setting errno; any nonzero value means no
        // child was started.
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(log);
        ::close(devnull);
        if (rc != 0)
            m_pid = -1;
        // Reset so that Kill and WaitExit act on the new pid.
        m_reaped = false;
        return m_pid > 0;
    }
    // The exit status once it ended within the time, else -1.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        int status = 0;
        // With no child started, returns -1 at once, the same value as a timeout.
        if (m_pid <= 0)
            return -1;
        // Polls waitpid with WNOHANG until it reports this pid. After a timeout the child stays
        // unreaped, and Kill or the destructor handles it later.
        if (!WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout))
            return -1;
        m_reaped = true;
        // A normal exit gives its exit code; death by a signal gives 128 plus the signal number.
        // For example, SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // waitpid without WNOHANG blocks until the child has ended. With SIGTERM, the call therefore
    // returns only after the child has finished its own shutdown.
    void Kill(int signal = SIGKILL)
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, signal);
            ::waitpid(m_pid, nullptr, 0);
            m_reaped = true;
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    // True means there is nothing to kill or wait for.
    bool m_reaped = true;
};

// The Pallnet-family device serves recordings made by ffmpeg, made once per
// build folder under a file lock in the folder every suite shares.
inline bool PreparePallnetMedia(std::string* dir, std::string* error)
{
    // The script's modification time decides whether the media has to be made again.
    const std::string script = halvex::test::SourceDir() + "/tools/devsim/src/pallnet/make_pallnet_media.sh";
    *dir = RuntimeDir() + "/../tests/pallnet_media";
    // The lock file sits beside the folder (dir + ".lock"). Suites running at the same time
    // therefore take turns to check or make the media, and the lock is held for the whole
    // check-and-make step.
    const int lock = ::open((*dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the media folder";
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // The media counts as fresh only when index.txt exists and is not older than the script. A
    // changed script or a missing index causes a rebuild.
    struct stat made {}, source {};
    const bool fresh = ::stat((*dir + "/index.txt").c_str(), &made) == 0 && ::stat(script.c_str(), &source) == 0 &&
                       made.st_mtime >= source.st_mtime;
    bool ok = true;
    if (!fresh) {
        // Leftovers are removed first, so the script starts from an empty folder.
        halvex::test::RunCommand({"rm", "-rf", *dir});
        const auto r = halvex::test::RunCommand({"sh", script, *dir, "4", "4"}, {}, std::chrono::seconds(120));
        // On failure, the script's output becomes the error and the folder is removed, so the next
        // call does not take a partial folder for fresh media.
        ok = r.exitCode == 0;
        if (!ok) {
            *error = r.output;
            halvex::test::RunCommand({"rm", "-rf", *dir});
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // Also true when the media was already fresh; *dir is set in every case.
    return ok;
}

// The devsim program: a Quorlib-family camera of four channels (the account
// admin / 12345), with `pallnetMedia` also a Pallnet-family one, and a
// control port for their alarms.
class Devsim {
public:
    // The log lives in the given folder, and Start reads the assigned ports back from it.
    explicit Devsim(const std::string& folder) : m_log(folder + "/devsim.log") {}
    // Every port is requested as 0, so devsim picks free ones and reports them in its log. The
    // Pallnet device is added only when a media folder is given.
    bool Start(const std::string& pallnetMedia = {})
    {
        std::vector<std::string> args{RuntimeDir() + "/devsim", "--port", "0", "--control", "0", "--quorlib-port", "0",
                                      "--user", "admin", "--password", "12345"};
        if (!pallnetMedia.empty())
            args.insert(args.end(), {"--pallnet-port", "0", "--pallnet-media", pallnetMedia});
        if (!m_child.Start(args, m_log))
            return false;
        // Rereads the whole log on each poll, for up to 15 s. Success requires only quorPort and
        // controlPort, so pallnetPort may still be 0 when Start returns true.
        return WaitUntil(
            [&] {
                std::istringstream lines(ReadFile(m_log));
                for (std::string line; std::getline(lines, line);) {
                    unsigned port = 0, search = 0;
                    // Both conversions must match for the line to count. The search value is
                    // parsed but not kept.
                    if (std::sscanf(line.c_str(), "devsim quorlib listening on 127.0.0.1:%u search %u", &port,
                                    &search) == 2)
                        quorPort = static_cast<unsigned short>(port);
                    else if (std::sscanf(line.c_str(), "devsim pallnet listening on 127.0.0.1:%u search %u", &port,
                                         &search) == 2)
                        pallnetPort = static_cast<unsigned short>(port);
                    else if (std::sscanf(line.c_str(), "devsim control listening on 127.0.0.1:%u", &port) == 1)
                        controlPort = static_cast<unsigned short>(port);
                }
                return quorPort != 0 && controlPort != 0;
            },
            std::chrono::seconds(15));
    }
    // SIGTERM lets devsim end on its own; Kill then waits for it.
    ~Devsim() { m_child.Kill(SIGTERM); }

    // One control line, its answer line.
    std::string Command(const std::string& line)
    {
        // Each command uses a new connection to controlPort, which stays 0 until Start has read it
        // from the log.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(controlPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return "(no control connection)";
        }
        const std::string out = line + "\n";
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        std::string reply;
        char c = 0;
        // Reads one byte at a time, up to the first line feed, so nothing after the answer line is
        // consumed. Each byte waits up to 5 s; a close or a timeout ends the loop with whatever
        // has been read.
        while (reply.empty() || reply.back() != '\n') {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
                break;
            reply += c;
        }
        ::close(fd);
        // The trailing line feed is stripped; a partial reply is returned as it is.
        if (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        return reply;
    }

    // These ports stay 0 until Start finds them in devsim's log.
    unsigned short quorPort = 0;
    unsigned short pallnetPort = 0;
    unsigned short controlPort = 0;

private:
    std::string m_log;
    Child m_child;
};

// The installation: <root>/bin/Vaultron, <root>/User/velum, <root>/rec.
class Installation {
public:
    Installation()
    {
        namespace fs = std::filesystem;
        // The three paths under the temporary root are kept as public fields for the tests.
        bin = dir.file("bin");
        user = dir.file("User/velum");
        rec = dir.file("rec");
        fs::create_directories(bin + "/SDK");
        fs::create_directories(user);
        // A copy, so that the program finds its folder (and ../User) here.
        fs::copy_file(RuntimeDir() + "/Vaultron", bin + "/Vaultron");
        // Replaces the copy's permissions with owner read, write and execute, so it can be run.
        fs::permissions(bin + "/Vaultron", fs::perms::owner_all,
            fs::perm_options::replace | fs::perm_options::nofollow);
        // Every .so in the build folder is linked into bin. SDKInfo's "../libKELSDK.so", read from
        // bin/SDK, then resolves to bin/libKELSDK.so.
        for (const auto& e : fs::directory_iterator(RuntimeDir()))
            if (e.path().extension() == ".so")
                fs::create_symlink(e.path(), bin + "/" + e.path().filename().string());
        // Total Number matches the two entries. Their fac values are the plug-in keys that DevFac
        // in data.xml refers to.
        WriteFile(bin + "/SDK/SDKInfo.xml",
                  "<NetSDK>\n  <Total Number=\"2\">\n"
                  "    <NetSDKName path=\"../libKELSDK.so\" fac=\"0\" Dirpath=\"..\" Info=\"KELSDK\" decode=\"0\"/>\n"
                  "    <NetSDKName path=\"../libMURSDK.so\" fac=\"3\" Dirpath=\"..\" Info=\"MURSDK\" decode=\"0\"/>\n"
                  "  </Total>\n</NetSDK>\n<PlaySDK>\n  <Total Number=\"0\"/>\n</PlaySDK>\n");
        // The defaults are a 1 MB limit, TimePackInterval 15 and no time cover, with an empty plan
        // and periods twelve hours away. Tests rewrite these files as they need.
        WriteStorage(1, 15, false);
        WriteFile(user + "/backup.xml", Plan(1, {}));
        WriteFile(user + "/backupPeriod.xml", Periods(false));
    }

    // data.xml with the devsim cameras: device 1 "Gate 1" (Quorlib family,
    // plug-in key 0) and, with a port, device 2 "Yard" (Pallnet family, 3).
    void WriteDevices(unsigned short quorPort, unsigned short pallnetPort = 0)
    {
        auto device = [](int id, const char* name, unsigned short port, int fac) {
            return "    <Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
                   "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(port) +
                   "\" UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"4\" DigitChannel=\"0\" "
                   "AlarmChannel=\"2\" DevFac=\"" + std::to_string(fac) + "\" DevType=\"1\" OrgID=\"0\"/>\n";
        };
        // A pallnetPort of 0 leaves device 2 "Yard" out of the file.
        WriteFile(user + "/data.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceInfo>\n    <GlobalID ID=\"3\"/>\n" +
                                          device(1, "Gate 1", quorPort, 0) +
                                          (pallnetPort ? device(2, "Yard", pallnetPort, 3) : std::string()) +
                                          "</DeviceInfo>\n");
    }
    void WriteStorage(int64_t limitMb, int timePack, bool timeCover)
    {
        WriteFile(user + "/Config.ini", "[Storage]\nBackupRecordPath=\"" + rec +
                                            "\"\nMiniLimitSpace=" + std::to_string(limitMb) +
                                            "\nTimePackInterval=" + std::to_string(timePack) +
                                            "\nisTimeCover=" + (timeCover ? "true" : "false") + "\n");
    }
    // backup.xml recording the given channels of the given devices.
    struct PlanEntry {
        int dev;
        int channel;
        int type;  // 2 camera, 3 port
    };
    // The name is derived from the type: type 3 gives "Port<n>", any other type gives
    // "Channel<n>". For example, {1, 2, 2} gives DevID="1" ChannelNo="2" Name="Channel2"
    // channeltype="2".
    static std::string Plan(int packetTime, const std::vector<PlanEntry>& channels)
    {
        std::string list;
        for (const PlanEntry& e : channels)
            list += "        <Channel DevID=\"" + std::to_string(e.dev) + "\" ChannelNo=\"" + std::to_string(e.channel) +
                    "\" Name=\"" + (e.type == 3 ? "Port" : "Channel") + std::to_string(e.channel) +
                    "\" channeltype=\"" + std::to_string(e.type) + "\"/>\n";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BackupManager>\n    <Maininfo Name=\"test\" PacketTime=\"" +
               std::to_string(packetTime) +
               "\" Cover=\"0\" Reservetime=\"5\" Linkpackettime=\"1\"/>\n    <ChannelS>\n" + list +
               "    </ChannelS>\n</BackupManager>\n";
    }
    // backupPeriod.xml: the current half-hour and the next one selected, or
    // only a half-hour twelve hours away.
    static std::string Periods(bool now)
    {
        // Without `now`, the time is shifted twelve hours, so the selected half-hour lies away
        // from the current one.
        const time_t t = std::time(nullptr) + (now ? 0 : 12 * 3600);
        tm local{};
        localtime_r(&t, &local);
        // tm_wday counts from Sunday as 0; (wday + 6) % 7 makes Monday 0 and Sunday 6.
        const int today = (local.tm_wday + 6) % 7;
        // Seconds since midnight, rounded down to a half-hour. For example, 14:47:10 gives 53230,
        // which rounds down to 52200 (14:30).
        const int start = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 1800 * 1800;
        // With `now`, the period is one hour, capped at midnight (86400); otherwise it is one
        // half-hour, for example 52200 to 54000.
        const int end = now ? std::min(start + 3600, 86400) : start + 1800;
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BackupManager>\n    <Weeks>\n";
        for (int d = 0; d < 7; ++d) {
            xml += "        <Week WeekNo=\"" + std::to_string(d) + "\">\n";
            if (d == today)
                xml += "            <Period Status=\"2\" StartTime=\"" + std::to_string(start) + "\" EndTime=\"" +
                       std::to_string(end) + "\"/>\n";
            // When the cap at midnight applies, the next day's first half-hour is added. For
            // example, 23:40 gives 84600 to 86400 today and 0 to 1800 tomorrow.
            if (now && end == 86400 && d == (today + 1) % 7)
                xml += "            <Period Status=\"2\" StartTime=\"0\" EndTime=\"1800\"/>\n";
            xml += "        </Week>\n";
        }
        return xml + "    </Weeks>\n</BackupManager>\n";
    }

    // Recordings in the folder, sorted by name.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        // Uses the error_code overload, so a missing rec folder yields an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(rec, ec))
            out.push_back(e.path().filename().string());
        // Sorted because the order of directory entries is unspecified.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string IndexFile() const { return dir.file("User/StoryageInfo.db"); }
    std::string Program() const { return bin + "/Vaultron"; }

    // Declared before the paths and initialised before the constructor body runs, which uses it to
    // build them.
    halvex::test::TempDir dir;
    std::string bin;
    std::string user;
    std::string rec;
};

} // namespace vaultron_rig
