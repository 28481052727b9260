// The simulated device's ability lists: device commands 0x1110D0 (the
// compression choices of one channel), 0x111164 (the same under a 140-byte
// condition) and 0x1110D1 (resolutions of one channel). The answer is the
// device's variable-length list: u32 block count, then per block a 40-byte
// head {u32 type, 32 bytes, u32 item count} and 52 bytes per item {u32 code,
// 32-byte name, u32 second value, 12 bytes}, all big-endian. Per command the
// test sets the blocks (for every channel or for one), raw bytes, or a
// failure status; a command nothing was set for answers status 13. Every
// request body is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdAbilityList = 0x1110D0;
inline constexpr uint32_t kCmdAbilityListCond = 0x111164;
inline constexpr uint32_t kCmdAbilityListResolution = 0x1110D1;

struct ListItem {
    int32_t code = 0;
    std::string name;        // at most 32 bytes go out; 32 leave no terminator
    uint32_t second = 0;
};

struct ListBlock {
    uint32_t type = 0;
    std::vector<ListItem> items;
};

// The device's wire form of a list answer.
std::vector<uint8_t> WriteAbilityList(const std::vector<ListBlock>& blocks);

struct ListRequest {
    uint32_t command = 0;
    std::vector<uint8_t> body;
};

class AbilityLists {
public:
    // Any channel.
    static constexpr int64_t kAnyChannel = -1;

    AbilityLists() = default;
    AbilityLists(const AbilityLists&) = delete;
    AbilityLists& operator=(const AbilityLists&) = delete;

    // Answers the three commands on `device`; must outlive its handlers.
    void Install(Device& device);

    // The channel is the first word of the request body (0x1110D0, 0x1110D1)
    // or its second word (0x111164).
    void SetBlocks(uint32_t command, const std::vector<ListBlock>& blocks, int64_t channel = kAnyChannel);
    void SetRaw(uint32_t command, std::vector<uint8_t> bytes, int64_t channel = kAnyChannel);
    // 13 is "not supported", 57 "channel not supported".
    void SetStatus(uint32_t command, uint32_t status, int64_t channel = kAnyChannel);

    std::vector<ListRequest> Requests() const;
    void ClearRequests();

private:
    Reply Answer(uint32_t command, const Request& request);

    struct Entry {
        uint32_t status = kStatusOk;
        std::vector<uint8_t> body;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<uint32_t, int64_t>, Entry> answers_;
    std::vector<ListRequest> requests_;
};

} // namespace devsim
