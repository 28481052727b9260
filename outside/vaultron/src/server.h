// The backup program's command side: one command line per connection on
// 127.0.0.1:9800, each answered with a command word, the connection then
// closed; the quit command ends the program.
#pragma once

#include <functional>
#include <string>

namespace vaultron {

constexpr unsigned short kPort = 9800;

// What the program was started with.
struct Options {
    std::string user;
    bool timeRecord = false;
};

// Reads the two arguments (<user> TimeRecord|NoTimeRecord); false on any
// other shape.
bool ParseArguments(int argc, const char* const* argv, Options* out);

// A user name makes a folder name: letters and digits only.
bool ValidUserName(const std::string& user);

enum class Command { None, Start, Pause, Resume, Quit, Restart };

// The recording state the commands switch.
class CommandState {
public:
    explicit CommandState(bool recording) : m_recording(recording) {}
    // The answer to one received line (line feed included). A line that is
    // no command word is answered with the word of the current state.
    std::string Answer(const std::string& line, Command* command = nullptr);
    bool Recording() const { return m_recording; }
    bool QuitRequested() const { return m_quit; }

private:
    bool m_recording;
    bool m_quit = false;
};

struct ServeHooks {
    // For each line, before its answer is sent (None for other lines).
    std::function<void(Command, const CommandState&)> onCommand;
    // Called about every `tickMs` while serving.
    std::function<void()> tick;
    int tickMs = 250;
    unsigned short port = kPort;
    // Set from a signal handler: ends serving like quit.
    volatile int* stopFlag = nullptr;
};

// Connections served at once; one more closes the oldest first.
constexpr int kMaxClients = 16;
// A command line is short; a peer that sends more without a line feed, or
// nothing for this long, is dropped unanswered.
constexpr size_t kMaxLine = 64;
constexpr int kReadTimeoutMs = 5000;

// Listens and serves until the quit command (or the stop flag): 0, or 1 when
// the port cannot be listened on (the reason on stderr).
int Serve(const Options& options, const ServeHooks& hooks = {});

} // namespace vaultron
