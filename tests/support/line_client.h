// A client of a line-based text port on 127.0.0.1, such as the simulated
// device's control port: one command line out, one answer line back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace halvex::test {

class LineClient {
public:
    // Connects to 127.0.0.1:`port`.
    explicit LineClient(uint16_t port);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends `line` and an end of line; returns the answer line without its
    // end. When no whole answer comes, what did arrive followed by
    // "(not connected)", "(send failed)", "(closed)" or, after `timeout`,
    // "(no answer)": texts no command answers with.
    std::string Ask(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd_ = -1;
};

} // namespace halvex::test
