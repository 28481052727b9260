// The records a Quorlib-family device keeps when it plays a video decoder:
// command 5, the digital channel tours of its 32 outputs (214,660 bytes: a
// reserved word, then 32 outputs of 6,708 bytes, each with 32 entries of
// 208 bytes), and command 6, its display record (2,624 bytes: division at 4,
// window mask at 8, selected window byte at 12). Both are laid out here from
// the device's side, seeded with plausible settings and reserved bytes of a
// pattern, so a client that writes back what it read changes nothing.
//
// A read of command 5 answers the whole list whatever the channel; a write
// with channel 0..31 takes only that output's part of the list it carries,
// channel -1 the whole list. Every write is kept for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace devsim::quor {

class DecoderRecords {
public:
    static constexpr int kTourCommand = 5;
    static constexpr int kDisplayCommand = 6;
    static constexpr size_t kTourSize = 214660;
    static constexpr size_t kOutputSize = 6708;
    static constexpr size_t kEntrySize = 208;
    static constexpr size_t kDisplaySize = 2624;
    static constexpr size_t kKeptWrites = 16;

    struct Write {
        int command;
        int channel;
        std::vector<uint8_t> bytes;
    };

    DecoderRecords();

    static bool Knows(int command) { return command == kTourCommand || command == kDisplayCommand; }
    static size_t Size(int command);
    // Channels a request may name.
    static bool ValidChannel(int command, int channel);

    std::vector<uint8_t> Read(int command) const;
    // False (nothing changes) for a size other than the record's.
    bool Store(int command, int channel, const uint8_t* data, size_t size);
    // The latest writes, oldest first (at most kKeptWrites).
    std::vector<Write> Writes() const;

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_tours;
    std::vector<uint8_t> m_display;
    std::vector<Write> m_writes;
};

} // namespace devsim::quor
