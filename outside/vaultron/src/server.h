// The backup program's command side: one command line per connection on
// 127.0.0.1:9800, each answered with a command word, the connection then
// closed; the quit command ends the program.
#pragma once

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

// The recording state the commands switch.
class CommandState {
public:
    explicit CommandState(bool recording) : m_recording(recording) {}
    // The answer to one received line (line feed included). A line that is
    // no command word is answered with the word of the current state.
    std::string Answer(const std::string& line);
    bool Recording() const { return m_recording; }
    bool QuitRequested() const { return m_quit; }

private:
    bool m_recording;
    bool m_quit = false;
};

// Listens and serves until the quit command: 0, or 1 when the port cannot
// be listened on (the reason on stderr).
int Serve(const Options& options);

} // namespace vaultron
