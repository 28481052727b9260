// Searches on the simulated device: every record-file and log search
// command is accepted with status 1, then the device sends the follow-up
// packets planned for that command on the same connection
// ([u32 length][u32 type][u32 count][items], big-endian; type 25 progress,
// 26 end, 27 items). Each request body is kept for the test to compare.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kSearchProgress = 25;
inline constexpr uint32_t kSearchEnd = 26;
inline constexpr uint32_t kSearchItems = 27;

// One step of a planned search.
struct SearchStep {
    enum class Kind { Packet, Gate, Pause };
    Kind kind = Kind::Packet;
    uint32_t type = kSearchProgress;
    uint32_t count = 0;                  // the count word of an item packet
    std::vector<uint8_t> items;          // bytes after the count word
    std::optional<uint32_t> lengthField; // written instead of the true length
    std::chrono::milliseconds pause{0};

    static SearchStep Progress();
    static SearchStep End();
    // `count` items of `itemSize` bytes each, item i filled by `fill`.
    static SearchStep Items(uint32_t count, std::vector<uint8_t> bytes);
    // Waits until Release() (a device still searching).
    static SearchStep Gate();
    static SearchStep Pause(std::chrono::milliseconds ms);
};

struct SearchPlan {
    std::vector<SearchStep> steps;
    // After the steps: keep the connection open (silent) until the client
    // leaves, or drop it.
    bool dropAfter = false;
    uint32_t replyStatus = 1;
};

// Commands the service answers.
std::vector<uint32_t> SearchCommands();

class SearchService {
public:
    // Installs the handlers on `device`, which must outlive the service.
    explicit SearchService(Device& device);
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // The plan for the next searches of `command` (an empty plan: end at once).
    void SetPlan(uint32_t command, SearchPlan plan);
    // Opens every gate, now and later.
    void Release();
    // Request bodies received for `command`, oldest first.
    std::vector<std::vector<uint8_t>> Requests(uint32_t command) const;
    // Searches whose connection is still open.
    size_t Running() const;

    // Plays `plan` on a connected socket (the device's end of a connection
    // it opened for a push-mode search). Returns when done.
    void Play(int fd, const SearchPlan& plan, int stopFd = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devsim

namespace devsim {

// The search, upgrade, format and serial services of the devsim program,
// installed on `device` with their defaults; alive while the result is.
std::shared_ptr<void> InstallSearchAndTransferServices(Device& device);

} // namespace devsim
